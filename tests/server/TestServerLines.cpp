// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerLines.h"

#include "Printing.h"

#include <QtTest/QTest>

#include <cstdint>
#include <string>

// Checks how byte counters become the numbers and text lines sent to clients. Two tables cover the
// arithmetic: the classic counter wraps at 2^31, while the bytes of an interval stop at 2147483647
// and start over when the counter does. The last test passes numbers through the line functions
// and compares the resulting text byte for byte.
class TestServerLines : public QObject
{
    Q_OBJECT

private slots:
    void classicCounterWrapsAt2To31_data();
    void classicCounterWrapsAt2To31();
    void intervalBytesAreCapped_data();
    void intervalBytesAreCapped();
    void linesEndWithCrLf();
};

void TestServerLines::classicCounterWrapsAt2To31_data()
{
    QTest::addColumn<std::uint64_t>("counter");
    QTest::addColumn<std::uint32_t>("sent");

    QTest::newRow("zero") << std::uint64_t{0} << std::uint32_t{0};
    QTest::newRow("largest below 2^31") << std::uint64_t{2147483647} << std::uint32_t{2147483647};
    QTest::newRow("2^31") << std::uint64_t{2147483648} << std::uint32_t{0};
    QTest::newRow("2^31 + 5") << std::uint64_t{2147483653} << std::uint32_t{5};
    QTest::newRow("2^32 + 7") << std::uint64_t{4294967303} << std::uint32_t{7};
    // Beyond 32 bits the remainder still has to come from the whole number: 1000000000000 minus
    // 465 times 2147483648 leaves 1420103680.
    QTest::newRow("beyond 32 bits") << std::uint64_t{1000000000000}
                                    << std::uint32_t{1000000000000 % 2147483648};
    // The low 31 bits are all set, so the remainder is the largest value the classic mode can
    // send.
    QTest::newRow("2^64 - 1") << std::uint64_t{18446744073709551615u} << std::uint32_t{2147483647};
}

void TestServerLines::classicCounterWrapsAt2To31()
{
    QFETCH(std::uint64_t, counter);
    QFETCH(std::uint32_t, sent);
    QCOMPARE(ServerLines::ClassicCounter(counter), sent);
}

void TestServerLines::intervalBytesAreCapped_data()
{
    QTest::addColumn<std::uint64_t>("previous");
    QTest::addColumn<std::uint64_t>("current");
    QTest::addColumn<std::uint32_t>("bytes");

    QTest::newRow("unchanged") << std::uint64_t{500} << std::uint64_t{500} << std::uint32_t{0};
    QTest::newRow("ordinary") << std::uint64_t{1000} << std::uint64_t{1500} << std::uint32_t{500};
    QTest::newRow("across 2^32") << std::uint64_t{4294967000} << std::uint64_t{4294968000}
                                 << std::uint32_t{1000};
    // 2147483657 - 10 is 2147483647, which still passes unchanged; the next row is one byte more
    // and gives the same result.
    QTest::newRow("exactly the cap") << std::uint64_t{10} << std::uint64_t{2147483657}
                                     << std::uint32_t{2147483647};
    QTest::newRow("one over the cap")
        << std::uint64_t{10} << std::uint64_t{2147483658} << std::uint32_t{2147483647};
    QTest::newRow("far over the cap")
        << std::uint64_t{0} << std::uint64_t{5000000000} << std::uint32_t{2147483647};
    // A current value below the previous one means the counter began again at zero, so the bytes
    // since then are the current value itself, 300, and not a huge unsigned difference.
    QTest::newRow("counter restarted") << std::uint64_t{900000} << std::uint64_t{300} << std::uint32_t{300};
    // The cap also holds after a restart: 3000000000 bytes since zero are cut to 2147483647.
    QTest::newRow("restarted, capped")
        << std::uint64_t{18446744073709551615u} << std::uint64_t{3000000000} << std::uint32_t{2147483647};
}

void TestServerLines::intervalBytesAreCapped()
{
    QFETCH(std::uint64_t, previous);
    QFETCH(std::uint64_t, current);
    QFETCH(std::uint32_t, bytes);
    QCOMPARE(ServerLines::IntervalBytes(previous, current), bytes);
}

void TestServerLines::linesEndWithCrLf()
{
    // One string takes all five calls, which shows that the functions append and leave earlier
    // lines alone.
    std::string out;
    ServerLines::AppendLine(out, "PASS OK");
    ServerLines::AppendAddress(out, "192.168.7.1");
    // The classic line wraps its counters itself: 4294967303 is 2 times 2^31 plus 7 and is written
    // as 7.
    ServerLines::AppendClassicData(out, 4294967303u, 2147483647);
    ServerLines::AppendNewData(out, 0, 18446744073709551615u);
    ServerLines::AppendLine(out, "ERROR");
    QCOMPARE(out, std::string("PASS OK\r\n"
                              "IPADDR 192.168.7.1\r\n"
                              "DATA 7 2147483647\r\n"
                              "NDATA 0 2147483647\r\n"
                              "ERROR\r\n"));
}

QTEST_APPLESS_MAIN(TestServerLines)
#include "TestServerLines.moc"
