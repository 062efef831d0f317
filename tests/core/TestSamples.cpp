// SPDX-License-Identifier: GPL-3.0-or-later
#include "Fakes.h"
#include "Printing.h"

#include <QtTest/QTest>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/// Counter lines through the whole reception path: samples, histories, maximum and statistics.
class TestSamples : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a function with its table by name: the _data slot runs first and the test then
    // runs once per row, so both must be renamed together.
    void twoLines_data();
    void twoLines();
    void payloadParsing_data();
    void payloadParsing();
    void counterBelowItsPredecessor_data();
    void counterBelowItsPredecessor();
    void modeFollowsSettingNotPrefix();
    void historiesTrimToGraphWidths();
    void singleEntryIsNeverTrimmed();
    void narrowedGraphTrimsAtNextLine();
    void maximumReadsSigned();
    void statisticsCountAcceptedCounterLinesOnly();
    void totalsOnlyWithLogData();
    void noCountingInErrorState();
    void averagesUseExtendedPrecision();
};

namespace {
// The first flag decides how the two numbers of a line are read: as counters whose differences are
// the samples, or as samples ready to store. The second turns the running totals on.
SettingsRecord Mode(bool newItf, bool logData = false)
{
    SettingsRecord r;
    r.Host = "srv";
    r.Interface = "eth0";
    r.NewItf = newItf;
    r.LogData = logData;
    return r;
}
/// The exact binary value, for comparisons that must not be fuzzy.
std::string HexFloat(double value)
{
    // The %a format writes a double in hexadecimal without rounding; even the longest finite value
    // needs fewer than 30 characters.
    char text[40];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}
} // namespace

void TestSamples::twoLines_data()
{
    QTest::addColumn<bool>("newItf");
    QTest::addColumn<std::vector<unsigned>>("recv");
    QTest::addColumn<std::vector<unsigned>>("sent");
    // Both rows get the same two lines. Here the first pair has no predecessor and gives 0 and 0,
    // the second gives 1500 - 1000 = 500 and 800 - 500 = 300.
    QTest::newRow("classic differences")
        << false << std::vector<unsigned>{0, 500} << std::vector<unsigned>{0, 300};
    QTest::newRow("new ready-made") << true << std::vector<unsigned>{1000, 1500}
                                    << std::vector<unsigned>{500, 800};
}

void TestSamples::twoLines()
{
    // The name and type given to QFETCH must match the column declared in the data function, or
    // the test fails at run time.
    QFETCH(bool, newItf);
    QFETCH(std::vector<unsigned>, recv);
    QFETCH(std::vector<unsigned>, sent);
    MonitorFixture f(Mode(newItf));
    f.ConnectAndLogIn();
    f.lines.csSVRead("DATA 1000 500\r\nNDATA 1500 800\r\n");
    const MonitorState& s = f.monitor.State();
    QCOMPARE(int(s.FRecvHistory.size()), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(s.FRecvHistory[i], recv[i]);
        QCOMPARE(s.FSentHistory[i], sent[i]);
    }
    QCOMPARE(s.FCurRecv, recv[1]);
    QCOMPARE(s.FCurSent, sent[1]);
    // The numbers as received are remembered in both modes, even where they are not needed for a
    // difference.
    QCOMPARE(s.FPrevRecv, 1500u);
    QCOMPARE(s.FPrevSent, 800u);
    // The first sent sample is left out because it never exceeds the first received one in these
    // rows; the result is 500 for the first row and 1500 for the second.
    QCOMPARE(s.FMaximum, std::int64_t(std::max(recv[1], std::max(sent[1], recv[0]))));
}

void TestSamples::payloadParsing_data()
{
    QTest::addColumn<std::string>("payload");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<unsigned>("recv");
    QTest::addColumn<unsigned>("sent");
    QTest::newRow("plain") << std::string("1000 500") << true << 1000u << 500u;
    QTest::newRow("several spaces") << std::string("1000    500") << true << 1000u << 500u;
    // The first space ends the first number, so a leading one leaves that number without digits
    // and the whole line is dropped.
    QTest::newRow("leading space") << std::string(" 1000 500") << false << 0u << 0u;
    // Only the first space separates. Later ones are skipped like any other non-digit, so "500 7"
    // is read as 5007.
    QTest::newRow("three numbers") << std::string("1000 500 7") << true << 1000u << 5007u;
    QTest::newRow("single number") << std::string("1000") << false << 0u << 0u;
    QTest::newRow("empty") << std::string("") << false << 0u << 0u;
    // Characters other than digits are skipped inside a number: "1a0,00" becomes 1000 and "5x0-0"
    // becomes 500.
    QTest::newRow("letters inside digits") << std::string("1a0,00 5x0-0") << true << 1000u << 500u;
    // A tab is skipped too, which leaves one number, 1234, and no second one.
    QTest::newRow("tab does not separate") << std::string("12\t34") << false << 0u << 0u;
    QTest::newRow("minus ignored") << std::string("-5 -6") << true << 5u << 6u;
    QTest::newRow("largest value") << std::string("2147483647 2147483647") << true << 2147483647u
                                   << 2147483647u;
    // The limit is 2^31 - 1 for each number, and one number beyond it rejects the pair, even
    // though the other is valid.
    QTest::newRow("first too large") << std::string("2147483648 1") << false << 0u << 0u;
    // Cut to 32 bits this would be 1410065408, which is inside the limit, so the row fails if the
    // range is checked only after truncation.
    QTest::newRow("ten thousand million") << std::string("1 10000000000") << false << 0u << 0u;
    QTest::newRow("leading zeros") << std::string("00000001000 00000000500") << true << 1000u << 500u;
    // The value is limited, not the number of digits: 5000 zeros before 42 must not count as an
    // overflow.
    QTest::newRow("many leading zeros") << std::string(std::string(5000, '0') + "42 0") << true << 42u << 0u;
    // Fifty nines do not fit into 64 bits either, so the reader has to notice the excess while it
    // is still gathering digits.
    QTest::newRow("huge number") << std::string(std::string(50, '9') + " 1") << false << 0u << 0u;
}

void TestSamples::payloadParsing()
{
    QFETCH(std::string, payload);
    QFETCH(bool, accepted);
    QFETCH(unsigned, recv);
    QFETCH(unsigned, sent);
    // With ready-made samples the parsed numbers arrive unchanged in the current values, so this
    // checks the parser without any difference calculation.
    MonitorFixture f(Mode(true));
    f.monitor.ResetAndConnect();
    f.lines.HandleServerLine("NDATA " + payload);
    const MonitorState& s = f.monitor.State();
    QCOMPARE(s.FRecvHistory.size(), accepted ? 1u : 0u);
    QCOMPARE(s.FCurRecv, accepted ? recv : 1u); // a dropped line keeps the reset values
    QCOMPARE(s.FCurSent, accepted ? sent : 1u);
    // A dropped line must not become the predecessor of the next one, so the marker for "no
    // counter yet" has to survive it.
    QCOMPARE(s.FPrevRecv, accepted ? recv : NoPreviousCounter);
    QCOMPARE(f.hooks.Refreshes(), 1); // the refresh runs either way
}

void TestSamples::counterBelowItsPredecessor_data()
{
    // Classic counter lines: a first pair, then a second whose samples are checked, then a third
    // that must be back to plain growth. Counters wrap from 2147483647 to 0.
    QTest::addColumn<std::vector<std::int64_t>>("recv"); // the three received counters
    // For a counter below its predecessor the distance across the wrap is new - old + 2^31. Below
    // 2^30 it counts as a wrap and is the sample; from 2^30 on it counts as a reset and the new
    // counter itself is the sample.
    QTest::addColumn<std::vector<std::int64_t>>("sent");
    QTest::addColumn<unsigned>("recvSample"); // of the second line
    QTest::addColumn<unsigned>("sentSample");
    const std::int64_t top = 2147483647;
    const std::int64_t gib = std::int64_t{1} << 30;
    QTest::newRow("up to the top") << std::vector<std::int64_t>{top - 150, top - 50, top}
                                   << std::vector<std::int64_t>{top - 2, top - 1, top} << 100u << 1u;
    // Received: 10 - (top - 100) + 2^31 = 111. Sent goes from the highest value to 0, which is a
    // single byte.
    QTest::newRow("just past the wrap")
        << std::vector<std::int64_t>{top - 100, 10, 20} << std::vector<std::int64_t>{top, 0, 1} << 111u << 1u;
    // The old counter is 1000 short of the wrap, so the distance is 1000 + (gib - 1001) = gib - 1,
    // the largest one still taken as a wrap.
    QTest::newRow("a wrap of 1 GiB less one byte")
        << std::vector<std::int64_t>{top - 999, gib - 1 - 1000, gib} << std::vector<std::int64_t>{0, 0, 0}
        << unsigned(gib - 1) << 0u;
    // One byte more makes the distance exactly gib, and the sample switches to the counter's own
    // value, gib - 1000.
    QTest::newRow("1 GiB across the wrap is a reset")
        << std::vector<std::int64_t>{top - 999, gib - 1000, gib} << std::vector<std::int64_t>{0, 0, 0}
        << unsigned(gib - 1000) << 0u;
    // Only the received counter falls here; the sent one grows from 900 to 950, so its 50 is a
    // plain difference.
    QTest::newRow("a reset to a small value")
        << std::vector<std::int64_t>{100, 50, 80} << std::vector<std::int64_t>{900, 950, 960} << 50u << 50u;
    // A high new value alone does not make a wrap: from top to gib + 5 the distance is gib + 6,
    // which is a reset.
    QTest::newRow("a reset from high to high")
        << std::vector<std::int64_t>{top, gib + 5, gib + 15} << std::vector<std::int64_t>{5, 5, 5}
        << unsigned(gib + 5) << 0u;
    // Each direction is judged by itself. Received gives 10 + 20 = 30 across the wrap, while sent
    // restarts at 1000; the next row swaps the roles.
    QTest::newRow("received wraps, sent is reset")
        << std::vector<std::int64_t>{top - 9, 20, 30} << std::vector<std::int64_t>{5000000, 1000, 1010} << 30u
        << 1000u;
    QTest::newRow("received is reset, sent wraps")
        << std::vector<std::int64_t>{5000000, 1000, 1010} << std::vector<std::int64_t>{top - 9, 20, 30}
        << 1000u << 30u;
}

void TestSamples::counterBelowItsPredecessor()
{
    QFETCH(std::vector<std::int64_t>, recv);
    QFETCH(std::vector<std::int64_t>, sent);
    QFETCH(unsigned, recvSample);
    QFETCH(unsigned, sentSample);
    // Counter mode with totals on, so that a wrongly judged step would also show in the sums.
    MonitorFixture f(Mode(false, true));
    f.ConnectAndLogIn();
    std::string text;
    for (int i = 0; i < 3; ++i)
        text += "DATA " + std::to_string(recv[i]) + " " + std::to_string(sent[i]) + "\r\n";
    f.lines.csSVRead(text);
    const MonitorState& s = f.monitor.State();
    QCOMPARE(int(s.FRecvHistory.size()), 3);
    // The first counter has nothing to be compared with, so it yields 0 rather than its full
    // value.
    QCOMPARE(s.FRecvHistory[0], 0u);
    QCOMPARE(s.FSentHistory[0], 0u);
    QCOMPARE(s.FRecvHistory[1], recvSample);
    QCOMPARE(s.FSentHistory[1], sentSample);
    // The third sample is measured from the second counter as received, which proves that a wrap
    // or reset also replaces the remembered predecessor.
    QCOMPARE(std::int64_t(s.FRecvHistory[2]), recv[2] - recv[1]);
    QCOMPARE(std::int64_t(s.FSentHistory[2]), sent[2] - sent[1]);
    QCOMPARE(s.FTotalRecv, std::int64_t{recvSample} + recv[2] - recv[1]);
    QCOMPARE(s.FTotalSent, std::int64_t{sentSample} + sent[2] - sent[1]);
    // The 1 stands for the floor of the maximum, which never falls below it even when all samples
    // are smaller.
    QCOMPARE(s.FMaximum,
             std::int64_t(std::max({recvSample, sentSample, s.FRecvHistory[2], s.FSentHistory[2], 1u})));
}

void TestSamples::modeFollowsSettingNotPrefix()
{
    MonitorFixture classic(Mode(false));
    classic.ConnectAndLogIn();
    // The prefix belongs to the other mode on purpose: the sample is still the difference 12 - 10
    // = 2, and in the second half "DATA" still stores 12 as it is.
    classic.lines.csSVRead("NDATA 10 10\r\nNDATA 15 12\r\n");
    QCOMPARE(classic.monitor.State().FSentHistory.back(), 2u);

    MonitorFixture fresh(Mode(true));
    fresh.ConnectAndLogIn();
    fresh.lines.csSVRead("DATA 10 10\r\nDATA 15 12\r\n");
    QCOMPARE(fresh.monitor.State().FSentHistory.back(), 12u);
}

void TestSamples::historiesTrimToGraphWidths()
{
    MonitorFixture f(Mode(true));
    f.ConnectAndLogIn();
    // The first width belongs to the sent history and the second to the received one; different
    // values expose a mix-up.
    f.monitor.SetGraphWidths(100, 60);
    std::string text;
    for (int i = 1; i <= 101; ++i)
        text += "NDATA " + std::to_string(i) + " " + std::to_string(1000 + i) + "\r\n";
    f.lines.csSVRead(text);
    const MonitorState& s = f.monitor.State();
    QCOMPARE(int(s.FSentHistory.size()), 100);
    QCOMPARE(s.FSentHistory[0], 1002u); // the oldest sample went
    QCOMPARE(s.FSentHistory.back(), 1101u);
    QCOMPARE(int(s.FRecvHistory.size()), 60);
    // Of the received samples 1 to 101 the last 60 remain, so the oldest is 101 - 60 + 1 = 42.
    QCOMPARE(s.FRecvHistory[0], 42u);
}

void TestSamples::singleEntryIsNeverTrimmed()
{
    MonitorFixture f(Mode(true));
    f.ConnectAndLogIn();
    // Neither zero nor a negative width may remove the only entry of a history.
    f.monitor.SetGraphWidths(0, -5);
    f.lines.csSVRead("NDATA 1 2\r\n");
    QCOMPARE(int(f.monitor.State().FSentHistory.size()), 1);
    QCOMPARE(int(f.monitor.State().FRecvHistory.size()), 1);
}

void TestSamples::narrowedGraphTrimsAtNextLine()
{
    MonitorFixture f(Mode(true));
    f.ConnectAndLogIn();
    std::string text;
    // These lines end in a bare line feed, which is accepted just like the CR LF used elsewhere.
    for (int i = 0; i < 50; ++i)
        text += "NDATA 1 1\n";
    f.lines.csSVRead(text);
    f.monitor.SetGraphWidths(10, 10);
    QCOMPARE(int(f.monitor.State().FSentHistory.size()), 50); // longer until the next counter line
    // A line without counters must leave the lengths alone; only the next counter line cuts them,
    // from 51 to 10 in one go.
    f.lines.csSVRead("IPADDR 1.2.3.4\n");
    QCOMPARE(int(f.monitor.State().FSentHistory.size()), 50);
    f.lines.csSVRead("NDATA 1 1\n");
    QCOMPARE(int(f.monitor.State().FSentHistory.size()), 10);
}

void TestSamples::maximumReadsSigned()
{
    MonitorFixture f(Mode(true));
    f.ConnectAndLogIn();
    // This refers to the monitor's live state, so the later checks see each change without
    // fetching it again.
    const MonitorState& s = f.monitor.State();
    f.lines.csSVRead("NDATA 0 0\r\n");
    QCOMPARE(s.FMaximum, 1); // all samples 0
    // Samples at or above 2^31 read as negative and never become the maximum.
    f.monitor.AddSamples(0xFFFFFFF0u, 0x80000000u);
    // As signed 32-bit values the two samples are -16 and -2147483648, both below the floor of 1.
    QCOMPARE(s.FMaximum, 1);
    f.monitor.AddSamples(700, 0);
    QCOMPARE(s.FMaximum, 700);
}

void TestSamples::statisticsCountAcceptedCounterLinesOnly()
{
    MonitorFixture f(Mode(true, true));
    f.ConnectAndLogIn(); // the "PASS OK" refresh counts nothing
    const MonitorState& s = f.monitor.State();
    QCOMPARE(s.FSampleCount, 0);
    // Only two of the five lines count: "NDATA 1 x" has no digits in its second number and is
    // dropped. The received total is 100 + 300 and the sent total 200 + 400.
    f.lines.csSVRead("IPADDR 1.2.3.4\r\nNDATA 100 200\r\nHELLO\r\nNDATA 1 x\r\nNDATA 300 400\r\n");
    QCOMPARE(s.FSampleCount, 2);
    QCOMPARE(s.FTotalRecv, 400);
    QCOMPARE(s.FTotalSent, 600);
    QCOMPARE(s.FAvgRecv, 200.0);
    QCOMPARE(s.FAvgSent, 300.0);
}

void TestSamples::totalsOnlyWithLogData()
{
    MonitorFixture f(Mode(true, false));
    f.ConnectAndLogIn();
    f.lines.csSVRead("NDATA 100 200\r\n");
    // The sample count, which the averages divide by, runs on even when the totals are switched
    // off.
    QCOMPARE(f.monitor.State().FSampleCount, 1);
    QCOMPARE(f.monitor.State().FTotalSent, 0);
    QCOMPARE(f.monitor.State().FTotalRecv, 0);

    // Totals add samples as unsigned 32-bit values in 64-bit sums.
    MonitorFixture big(Mode(true, true));
    big.ConnectAndLogIn();
    std::string text;
    for (int i = 0; i < 3; ++i)
        text += "NDATA 2147483647 2147483647\n";
    // Three of these samples add up to 6442450941, more than 32 bits can hold.
    big.lines.csSVRead(text);
    QCOMPARE(big.monitor.State().FTotalSent, 3 * std::int64_t(2147483647));
    // Lines carry samples below 2^31 only; a source's ready-made samples above it count in full.
    big.monitor.BeginReport();
    big.monitor.AddSamples(0xFFFFFFF0u, 0x80000000u);
    big.monitor.EndReport();
    QCOMPARE(big.monitor.State().FTotalRecv, 3 * std::int64_t(2147483647) + 0xFFFFFFF0);
    QCOMPARE(big.monitor.State().FTotalSent, 3 * std::int64_t(2147483647) + 0x80000000);
    // The divisor is 4: three lines plus the pair added directly. The averages are 2684354555.25
    // and 2147483647.25, so the large samples enter them as unsigned too.
    QCOMPARE(big.monitor.State().FAvgRecv, (3 * 2147483647.0 + 4294967280.0) / 4);
    QCOMPARE(big.monitor.State().FAvgSent, (3 * 2147483647.0 + 2147483648.0) / 4);
}

void TestSamples::noCountingInErrorState()
{
    MonitorFixture f(Mode(true, true));
    f.ConnectAndLogIn();
    f.lines.csSVRead("NDATA 100 200\r\n");
    const MonitorState& s = f.monitor.State();
    // The error comes first and the disconnect after it; neither may add a sample or change what
    // the one accepted line left behind.
    f.lines.csSVError(10054);
    f.lines.csSVDisconnect();
    QCOMPARE(s.FSampleCount, 1);
    QCOMPARE(s.FTotalSent, 200);
}

void TestSamples::averagesUseExtendedPrecision()
{
    MonitorFixture f(Mode(true));
    f.ConnectAndLogIn();
    // Each step is ((n - 1) x average + sample) / n. After these six samples the last bit of either
    // average depends on the precision of that step: in double the received average would end in
    // ...ab and the sent one in ...55. QCOMPARE would take both as equal, so the bits are compared.
    f.lines.csSVRead("NDATA 6980 998\nNDATA 1 1\nNDATA 1 1\nNDATA 1 1\nNDATA 1 1\nNDATA 1 1\n");
    QCOMPARE(f.monitor.State().FSampleCount, 6);
    // In decimal these are 6985 / 6, about 1164.1667, and 1003 / 6, about 167.1667. Any change to
    // the type or order of the averaging step can alter the last digit.
    QCOMPARE(HexFloat(f.monitor.State().FAvgRecv), std::string("0x1.230aaaaaaaaaap+10"));
    QCOMPARE(HexFloat(f.monitor.State().FAvgSent), std::string("0x1.4e55555555556p+7"));
}

// No application object is created, so the tests call the code directly and must not depend on a
// running event loop. The moc include below is needed because the Q_OBJECT class is defined in a
// source file.
QTEST_APPLESS_MAIN(TestSamples)
#include "TestSamples.moc"
