// SPDX-License-Identifier: GPL-3.0-or-later
#include "Allowance.h"

#include "Printing.h"

#include <QtTest/QTest>

#include <cstdint>
#include <string>
#include <vector>

namespace {

/// One check of the month's totals and the threshold it should tell (0: nothing).
struct Step
{
    // Passed to Check as the name of the month; a text that differs from the last one starts a new
    // month.
    std::string Period;
    std::uint64_t Received;
    std::uint64_t Sent;
    int Told;
    bool Restart = false; // a new watch from the last mark before this step, as at the next start
};
using Steps = std::vector<Step>;

// Decimal, so against the 100 GB allowance used below each GB counts as one percent.
constexpr std::uint64_t GB = 1'000'000'000;

} // namespace

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, which needs these
// declarations at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Allowance)
Q_DECLARE_METATYPE(Steps)

class TestAllowance : public QObject
{
    Q_OBJECT

private slots:
    void percentCountsTheChosenDirection_data();
    void percentCountsTheChosenDirection();
    void eachThresholdOncePerMonth_data();
    void eachThresholdOncePerMonth();
    void unreadableMarkTellsAgain_data();
    void unreadableMarkTellsAgain();
};

void TestAllowance::percentCountsTheChosenDirection_data()
{
    QTest::addColumn<Allowance>("allowance");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("sent");
    QTest::addColumn<int>("percent");
    const std::uint64_t max = UINT64_MAX;
    QTest::newRow("both") << Allowance{100 * GB, AllowanceDirection::Both} << quint64(50 * GB)
                          << quint64(30 * GB) << 80;
    QTest::newRow("received") << Allowance{100 * GB, AllowanceDirection::Received} << quint64(50 * GB)
                              << quint64(30 * GB) << 50;
    QTest::newRow("sent") << Allowance{100 * GB, AllowanceDirection::Sent} << quint64(50 * GB)
                          << quint64(30 * GB) << 30;
    // One byte short of 80 % must give 79: rounding up would tell the threshold before it is
    // reached.
    QTest::newRow("truncated below 80")
        << Allowance{100 * GB, AllowanceDirection::Both} << quint64(80 * GB - 1) << quint64(0) << 79;
    // 7 of 3 is 233.3 %, cut to 233; the result is not capped at 100.
    QTest::newRow("over 100") << Allowance{3, AllowanceDirection::Both} << quint64(7) << quint64(0) << 233;
    // An allowance of 0 means none is set and gives 0 percent, whatever was used, instead of a
    // division by zero.
    QTest::newRow("none set") << Allowance{0, AllowanceDirection::Both} << quint64(7) << quint64(0) << 0;
    // UINT64_MAX is divisible by 5, so this is exactly 80 %. Multiplying the amount by 100 in 64
    // bits would wrap around.
    QTest::newRow("huge, no overflow")
        << Allowance{max, AllowanceDirection::Received} << quint64(max / 5 * 4) << quint64(0) << 80;
    // Dividing by 100 drops a remainder of 15, which with the 1000 leaves the amount 1012 bytes
    // below 80 %. Neighbouring doubles are 2048 apart at this size, so floating point could lose
    // the difference.
    QTest::newRow("huge, just below")
        << Allowance{max, AllowanceDirection::Received} << quint64(max / 100 * 80 - 1000) << quint64(0) << 79;
}

void TestAllowance::percentCountsTheChosenDirection()
{
    QFETCH(Allowance, allowance);
    QFETCH(quint64, received);
    QFETCH(quint64, sent);
    QFETCH(int, percent);
    QCOMPARE(allowance.Percent(received, sent), percent);
}

void TestAllowance::eachThresholdOncePerMonth_data()
{
    QTest::addColumn<Steps>("steps");
    const std::string dec = "2026-12-01";
    const std::string jan = "2027-01-01";
    QTest::newRow("80 then 100, each once")
        << Steps{{dec, 10 * GB, 0, 0}, {dec, 79 * GB, 0, 0},    {dec, 80 * GB, 0, 80}, {dec, 85 * GB, 0, 0},
                 {dec, 99 * GB, 0, 0}, {dec, 100 * GB, 0, 100}, {dec, 150 * GB, 0, 0}};
    // 60 + 50 GB passes both thresholds in one step. Only the higher one is told, and the 80 must
    // not follow later.
    QTest::newRow("straight to 100 tells 100 only")
        << Steps{{dec, 0, 0, 0}, {dec, 60 * GB, 50 * GB, 100}, {dec, 120 * GB, 0, 0}};
    QTest::newRow("a new month tells again")
        << Steps{{dec, 90 * GB, 0, 80}, {jan, 1 * GB, 0, 0}, {jan, 81 * GB, 0, 80}, {jan, 101 * GB, 0, 100}};
    QTest::newRow("a restart remembers what was told") << Steps{{dec, 85 * GB, 0, 80},
                                                                {dec, 86 * GB, 0, 0, true},
                                                                {dec, 100 * GB, 0, 100},
                                                                {dec, 101 * GB, 0, 0, true}};
    // The mark carries its month: the 100 told in December does not silence the 80 in January.
    QTest::newRow("a restart in the next month forgets")
        << Steps{{dec, 100 * GB, 0, 100}, {jan, 85 * GB, 0, 80, true}};
}

// The steps of a row share one watch and run in order, because what a check tells depends on what
// was told before.
void TestAllowance::eachThresholdOncePerMonth()
{
    QFETCH(Steps, steps);
    const Allowance allowance{100 * GB, AllowanceDirection::Both};
    AllowanceWatch watch;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // The new watch knows only the mark's text, so whatever has to survive a restart must be
        // in it.
        if (step.Restart)
            watch = AllowanceWatch(watch.Mark());
        QVERIFY2(watch.Check(allowance, step.Period, step.Received, step.Sent) == step.Told,
                 qPrintable(QStringLiteral("step %1").arg(i)));
    }
    // Without an allowance nothing is told, and the mark stays.
    const std::string mark = watch.Mark();
    // With an allowance of 100 GB this new month and 500 GB would tell 100.
    QCOMPARE(watch.Check(Allowance{}, "2030-01-01", 500 * GB, 0), 0);
    QCOMPARE(watch.Mark(), mark);
}

// A mark is the month, a space and the highest threshold told. One that cannot be read in full
// counts as nothing told: a repeated message is preferred to a missing one.
void TestAllowance::unreadableMarkTellsAgain_data()
{
    QTest::addColumn<std::string>("mark");
    QTest::addColumn<int>("told");
    QTest::newRow("readable") << std::string("2026-12-01 80") << 0;
    QTest::newRow("empty") << std::string() << 80;
    QTest::newRow("no number") << std::string("2026-12-01 x") << 80;
    QTest::newRow("trailing text") << std::string("2026-12-01 80x") << 80;
    QTest::newRow("other month") << std::string("2026-11-01 100") << 80;
}

void TestAllowance::unreadableMarkTellsAgain()
{
    QFETCH(std::string, mark);
    QFETCH(int, told);
    AllowanceWatch watch(mark);
    // 85 of 100 bytes is 85 %, so only the mark decides between 0 and 80.
    QCOMPARE(watch.Check(Allowance{100, AllowanceDirection::Both}, "2026-12-01", 85, 0), told);
    // The same in every row: a readable mark is kept, any other is replaced.
    QCOMPARE(watch.Mark(), std::string("2026-12-01 80"));
}

QTEST_APPLESS_MAIN(TestAllowance)
#include "TestAllowance.moc"
