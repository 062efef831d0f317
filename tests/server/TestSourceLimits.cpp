// SPDX-License-Identifier: GPL-3.0-or-later
// Places for connections that have not logged in, per source and in all, and the penalty for
// failed logins, on a clock the test moves by hand.
#include "SourceLimits.h"

#include <QtTest/QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

SourceAddress Address(const char* text)
{
    return *SourceAddress::Parse(text);
}

SourceLimits::Options Small()
{
    SourceLimits::Options options;
    options.MaxPending = 6;
    options.MaxPendingPerSource = 3;
    return options;
}

} // namespace

class TestSourceLimits : public QObject
{
    Q_OBJECT

private slots:
    void placesPerSourceAndInAll();
    void fullPoolMakesRoomForAFairerShare();
    void ipv6CountsByItsSlash64();
    void failuresDelayTheSourceOnly();
    void penaltyEndsWithSuccessOrTime();
    void trackedSourcesStayBounded();
};

void TestSourceLimits::placesPerSourceAndInAll()
{
    SourceLimits limits(Small());
    const SourceAddress a = Address("127.0.0.2");
    const SourceAddress b = Address("127.0.0.3");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(limits.Admit(a), SourceLimits::Admission::Admitted);
    QCOMPARE(limits.Admit(a), SourceLimits::Admission::SourceFull);
    QCOMPARE(limits.Pending(a), std::size_t(3));

    // Mapped and plain IPv4 are the same source.
    QCOMPARE(limits.Admit(Address("::ffff:127.0.0.2")), SourceLimits::Admission::SourceFull);

    for (int i = 0; i < 3; ++i)
        QCOMPARE(limits.Admit(b), SourceLimits::Admission::Admitted);
    QCOMPARE(limits.Pending(), std::size_t(6));
    QCOMPARE(limits.Admit(Address("127.0.0.4")), SourceLimits::Admission::PoolFull);

    limits.Release(a);
    QCOMPARE(limits.Pending(a), std::size_t(2));
    QCOMPARE(limits.Admit(Address("127.0.0.4")), SourceLimits::Admission::Admitted);
    limits.Release(Address("10.9.9.9")); // holds nothing: nothing changes
    QCOMPARE(limits.Pending(), std::size_t(6));
}

void TestSourceLimits::fullPoolMakesRoomForAFairerShare()
{
    SourceLimits limits(Small());
    const SourceAddress a = Address("127.0.0.2");
    const SourceAddress b = Address("127.0.0.3");
    const SourceAddress c = Address("127.0.0.4");
    for (int i = 0; i < 3; ++i)
        limits.Admit(a);
    limits.Admit(b);
    limits.Admit(b);
    limits.Admit(c);
    QCOMPARE(limits.Admit(Address("127.0.0.5")), SourceLimits::Admission::PoolFull);

    // A newcomer takes a place from the source holding the most.
    QCOMPARE(limits.Crowding(Address("127.0.0.5")), std::optional<SourceAddress>(a));
    // c holds one, a three: a gives one up for c as well.
    QCOMPARE(limits.Crowding(c), std::optional<SourceAddress>(a));
    // b holds two: taking one of a's three would only swap who holds more.
    QCOMPARE(limits.Crowding(b), std::nullopt);

    // Every source holding one place: nobody makes room.
    SourceLimits singles(Small());
    for (int i = 0; i < 6; ++i)
        singles.Admit(Address(("127.0.1." + std::to_string(i)).c_str()));
    QCOMPARE(singles.Crowding(Address("127.0.0.5")), std::nullopt);
}

void TestSourceLimits::ipv6CountsByItsSlash64()
{
    SourceLimits limits(Small());
    for (const char* address : {"2001:db8:0:1::1", "2001:db8:0:1::2", "2001:db8:0:1:ffff::3"})
        QCOMPARE(limits.Admit(Address(address)), SourceLimits::Admission::Admitted);
    QCOMPARE(limits.Admit(Address("2001:db8:0:1::4")), SourceLimits::Admission::SourceFull);
    QCOMPARE(limits.Admit(Address("2001:db8:0:2::1")), SourceLimits::Admission::Admitted);

    const auto now = SourceLimits::Clock::time_point() + 1h;
    limits.Failed(Address("2001:db8:0:1::1"), now);
    QVERIFY(limits.CheckAllowedAt(Address("2001:db8:0:1::99"), now) > now);
    QCOMPARE(limits.CheckAllowedAt(Address("2001:db8:0:2::1"), now), now);
}

void TestSourceLimits::failuresDelayTheSourceOnly()
{
    SourceLimits::Options options;
    options.MaxFailureDelay = 8s;
    SourceLimits limits(options);
    const SourceAddress guesser = Address("127.0.0.2");
    const SourceAddress other = Address("127.0.0.1");
    auto now = SourceLimits::Clock::time_point() + 1h;

    QCOMPARE(limits.CheckAllowedAt(guesser, now), now);
    // The delay doubles from 1 s and stops at the most.
    for (auto expected : {1s, 2s, 4s, 8s, 8s, 8s}) {
        auto delay = limits.Failed(guesser, now);
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count(),
                 std::chrono::milliseconds(expected).count());
        QCOMPARE(limits.CheckAllowedAt(guesser, now), now + expected);
        QCOMPARE(limits.CheckAllowedAt(guesser, now + expected / 2), now + expected);
        QCOMPARE(limits.CheckAllowedAt(other, now), now); // others log in at once
        now += expected;
        QCOMPARE(limits.CheckAllowedAt(guesser, now), now);
    }
}

void TestSourceLimits::penaltyEndsWithSuccessOrTime()
{
    SourceLimits::Options options;
    options.ForgetAfter = 10min;
    SourceLimits limits(options);
    const SourceAddress source = Address("127.0.0.2");
    auto now = SourceLimits::Clock::time_point() + 1h;

    limits.Failed(source, now);
    limits.Failed(source, now);
    limits.Succeeded(source);
    QCOMPARE(limits.CheckAllowedAt(source, now), now);
    QCOMPARE(limits.Failed(source, now), SourceLimits::Clock::duration(1s)); // starts over

    limits.Failed(source, now);
    QCOMPARE(limits.TrackedSources(), std::size_t(1));
    now += 10min;
    QCOMPARE(limits.CheckAllowedAt(source, now), now);
    QCOMPARE(limits.TrackedSources(), std::size_t(0));
    QCOMPARE(limits.Failed(source, now), SourceLimits::Clock::duration(1s));
}

void TestSourceLimits::trackedSourcesStayBounded()
{
    SourceLimits::Options options;
    options.MaxTrackedSources = 100;
    SourceLimits limits(options);
    auto now = SourceLimits::Clock::time_point() + 1h;
    const SourceAddress first = Address("10.0.0.0");
    limits.Failed(first, now);
    limits.Failed(first, now);
    for (int i = 1; i < 1000; ++i) {
        std::array<std::uint8_t, 4> bytes{10, 0, std::uint8_t(i >> 8), std::uint8_t(i)};
        limits.Failed(SourceAddress::FromV4(bytes), now + std::chrono::milliseconds(i));
        QVERIFY(limits.TrackedSources() <= 100);
        if (i == 950)
            limits.Failed(first, now + 950ms); // a recent failure keeps a source tracked
    }
    // The stalest penalties went first; the most recent ones are all still there.
    QCOMPARE(limits.TrackedSources(), std::size_t(100));
    const auto later = now + 1s;
    QVERIFY(limits.CheckAllowedAt(SourceAddress::FromV4({10, 0, 3, 231}), later) > later); // the 999th
    QVERIFY(limits.CheckAllowedAt(SourceAddress::FromV4({10, 0, 3, 200}), later) > later); // the 968th
    QCOMPARE(limits.CheckAllowedAt(SourceAddress::FromV4({10, 0, 3, 100}), later), later); // the 868th: gone
    // The first source went with the 100th newcomer, so its failure at 950 ms counts as its first.
    QCOMPARE(limits.CheckAllowedAt(first, later), now + 950ms + 1s);
}

QTEST_APPLESS_MAIN(TestSourceLimits)
#include "TestSourceLimits.moc"
