// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogLimiter.h"

#include "Printing.h"

#include <QtTest/QTest>

#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// One line offered at a moment (ms from the start), or a sweep when key is empty.
struct Step
{
    // An offset rather than a clock reading: the test adds it to one start time, so no row has to
    // wait.
    int AtMs;
    std::string Key;
};

} // namespace

// Lets a vector of steps be a test data column. The macro has to stand outside any namespace and
// before the first use of the type.
Q_DECLARE_METATYPE(std::vector<Step>)

class TestLogLimiter : public QObject
{
    Q_OBJECT

private slots:
    void repeatsAreCountedOncePerSecond_data();
    void repeatsAreCountedOncePerSecond();
    void keysAreBounded();
};

void TestLogLimiter::repeatsAreCountedOncePerSecond_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<std::string>("written"); // "+key" for a line, "key=N" for a summary

    QTest::newRow("different events all pass")
        << std::vector<Step>{{0, "connection from a"}, {1, "login refused from a"}, {2, "connection from b"}}
        << std::string("+connection from a +login refused from a +connection from b ");
    // The line at 0 passes, and those at 10 and 999 are held. The sweep at 999 is too early, the
    // one at 1000 writes k=2, and the one at 1500 has nothing left to count.
    QTest::newRow("a repeat within the second is held, counted when it is over")
        << std::vector<Step>{{0, "k"}, {10, "k"}, {999, "k"}, {999, ""}, {1000, ""}, {1500, ""}}
        << std::string("+k k=2 ");
    // The sweep at 1000 finds nothing held and forgets the key, so the line at 1200 counts as new.
    QTest::newRow("after a quiet second the next line passes again")
        << std::vector<Step>{{0, "k"}, {1000, ""}, {1200, "k"}} << std::string("+k +k ");
    // After the count at 1000 a new second begins, so the lines at 1100 and 1900 are held until
    // 2000. The sweep at 3000 follows a quiet second and frees the key for 3001.
    QTest::newRow("a flood gives one count a second")
        << std::vector<Step>{{0, "k"},    {100, "k"}, {600, "k"}, {1000, ""}, {1100, "k"},
                             {1900, "k"}, {2000, ""}, {2100, ""}, {3000, ""}, {3001, "k"}}
        << std::string("+k k=2 k=2 +k ");
    // Time alone does not release a key; only a sweep does. The line at 1500 therefore joins the
    // count.
    QTest::newRow("a line after the second, before the sweep, waits for the count")
        << std::vector<Step>{{0, "k"}, {500, "k"}, {1500, "k"}, {1500, ""}} << std::string("+k k=2 ");
    QTest::newRow("keys are apart") << std::vector<Step>{{0, "a"}, {1, "b"}, {2, "a"},
                                                         {3, "a"}, {4, "b"}, {1004, ""}}
                                    << std::string("+a +b a=2 b=1 ");
}

void TestLogLimiter::repeatsAreCountedOncePerSecond()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(std::string, written);

    LogLimiter limiter;
    const Clock::time_point start = Clock::now();
    std::string seen;
    for (const Step& step : steps) {
        const Clock::time_point now = start + std::chrono::milliseconds(step.AtMs);
        if (step.Key.empty()) {
            // With false as second argument, the sweep reports only keys whose second is over.
            limiter.Sweep(now, false, [&](std::string_view key, std::uint64_t count, double seconds) {
                QVERIFY(seconds >= 1.0);
                seen += std::string(key) + "=" + std::to_string(count) + " ";
            });
        } else if (limiter.Admit(step.Key, "overflow", now)) {
            seen += "+" + step.Key + " ";
        }
    }
    QCOMPARE(seen, written);
}

void TestLogLimiter::keysAreBounded()
{
    // Many addresses at once: beyond the bound each event's addresses share one key, and
    // everything is counted.
    LogLimiter limiter;
    const Clock::time_point start = Clock::now();
    // Three times the bound, with two events per address, makes six times MaxKeys distinct keys
    // offered.
    const int addresses = 3 * int(LogLimiter::MaxKeys);
    int admitted = 0;
    for (int i = 0; i < addresses; ++i) {
        const std::string address = "10.0." + std::to_string(i);
        for (const std::string event : {"connection from ", "login refused from "})
            admitted += limiter.Admit(event + address, event + "further addresses", start) ? 1 : 0;
    }
    // The first MaxKeys lines pass under their own keys. After that each of the two events passes
    // once under its shared key, which comes on top of the bound.
    QCOMPARE(admitted, int(LogLimiter::MaxKeys) + 2);
    std::uint64_t held = 0;
    std::string overflowCounts;
    // Passing true reports the held counts at once, although no time has passed since the start.
    limiter.Sweep(start, true, [&](std::string_view key, std::uint64_t count, double) {
        held += count;
        if (key.ends_with("further addresses"))
            overflowCounts += std::string(key) + "=" + std::to_string(count) + " ";
    });
    // Each line offered was either admitted or counted, so none is lost.
    QCOMPARE(held, std::uint64_t(2 * addresses - admitted));
    // The first MaxKeys / 2 addresses have keys of their own; each event of the others was
    // written once under its shared key.
    const std::string beyond = std::to_string(addresses - int(LogLimiter::MaxKeys) / 2 - 1);
    QCOMPARE(overflowCounts, "connection from further addresses=" + beyond +
                                 " login refused from further addresses=" + beyond + " ");
    // The forced sweep reported the counts but kept the keys; a later sweep with nothing held
    // removes them.
    QVERIFY(!limiter.Empty());
    limiter.Sweep(start + std::chrono::seconds(5), false, [](std::string_view, std::uint64_t, double) {});
    QVERIFY(limiter.Empty());
}

QTEST_APPLESS_MAIN(TestLogLimiter)
#include "TestLogLimiter.moc"
