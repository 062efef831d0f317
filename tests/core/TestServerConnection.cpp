// SPDX-License-Identifier: GPL-3.0-or-later
#include "Fakes.h"
#include "Printing.h"

#include <QtTest/QTest>

#include <string>

// Drives the monitor and its line protocol through a fake socket, clock, settings store and flush
// timer, then checks state, display texts, sent bytes and hook calls. A session starts with
// ResetAndConnect, which loads the settings and opens the socket; the test then marks the socket
// connected and calls csSVConnect, which sends the password. Text given to csSVRead is cut into
// lines that change the shared monitor state, and an unfinished line is kept for the next read or
// the flush. Timer1Timer acts as the watchdog. Nothing happens by itself: tests set the connection
// state and run the timer handlers by hand, so the order of calls is part of each case.
class TestServerConnection : public QObject
{
    Q_OBJECT

private slots:
    // Each test body creates its own fixture, so the slots do not depend on one another. A slot
    // ending in _data supplies the rows for the slot of the same name.
    void resetSetsStartValues();
    void resetKeepsTextsAndAbsentSettings();
    void emptyHostOpensNothing();
    void onlyHostConnectsToDefaultPort();
    void connectSendsLoginAndShowsConnected();
    void acceptedLoginSelectsInterface_data();
    void acceptedLoginSelectsInterface();
    void rejectedLogin_data();
    void rejectedLogin();
    void serverText_data();
    void serverText();
    void loginReplyAndAddressInOneRead();
    void errorLineThenCounterLines();
    void splitLineIsJoined();
    void tailWithoutLineEndIsFlushed();
    void overlongPendingLineIsDropped();
    void overlongCompleteLineIsDropped_data();
    void overlongCompleteLineIsDropped();
    void resetAndLossDropTheTail();
    void socketErrorShowsNumber();
    void connectionLostOrder();
    void unreadableSettingStopsReset();
    void openFailingAtOnceRunsConnectionLost();
    void watchdogReconnectsOnSixthSilentTick();
    void readRestartsWatchdogCount();
    void tickWhileDownReconnects();
    void resetClosesLiveConnectionFirst();
};

namespace {
// newItf decides which selection command follows the login, ITF or NITF. It does not limit what is
// understood afterwards: NDATA lines are counted with either setting.
SettingsRecord Settings(bool newItf = false)
{
    SettingsRecord r;
    r.Host = "10.0.0.2";
    r.Port = 4664;
    r.Interface = "eth0";
    r.Password = "pw";
    r.NewItf = newItf;
    return r;
}
} // namespace

void TestServerConnection::resetSetsStartValues()
{
    SettingsRecord logging = Settings();
    logging.LogData = true;
    MonitorFixture f(logging);
    // This is a reference to the live state, so the checks after the reset see the new values
    // without fetching it again.
    const MonitorState& s = f.monitor.State();
    // Move every field the reset must set: samples, histories, maximum, counts, totals, error.
    f.ConnectAndLogIn();
    // DATA lines carry running counters, so samples are differences: 99 and 101 for the first
    // number, 106 and 94 for the second. The largest, 306 - 200 = 106, is the expected maximum,
    // and the first line only sets the baseline.
    f.lines.csSVRead("DATA 100 200\r\nDATA 199 306\r\nDATA 300 400\r\nERROR\r\n");
    // This guards the test itself: if the fields had not moved away from their start values, the
    // checks after the reset would prove nothing.
    QVERIFY(s.FAvgSent > 0 && s.FAvgRecv > 0 && s.FSampleCount == 3 && s.FMaximum == 106);
    QVERIFY(s.FTotalSent > 0 && s.FTotalRecv > 0 && s.FError && s.FSentHistory.size() == 3);
    f.csSV.SetConnected(false); // the reset opens again without closing first
    // A new clock value shows that the log start is taken at the reset and is not left over from
    // the first connection.
    f.clock.Current = {2026, 1, 2, 3, 4, 5, 6};

    f.monitor.ResetAndConnect();

    QCOMPARE(s.FAvgSent, 0.0);
    QCOMPARE(s.FAvgRecv, 0.0);
    // The marker means that there is no earlier counter, so the next DATA line sets a new baseline
    // instead of being subtracted from a counter of the old connection.
    QCOMPARE(s.FPrevSent, NoPreviousCounter);
    QCOMPARE(s.FPrevRecv, NoPreviousCounter);
    // The current rates and the maximum start at 1, while the totals, averages and sample count
    // start at 0.
    QCOMPARE(s.FCurSent, 1u);
    QCOMPARE(s.FCurRecv, 1u);
    QVERIFY(s.FSentHistory.empty());
    QVERIFY(s.FRecvHistory.empty());
    QCOMPARE(s.FError, false);
    QCOMPARE(s.FMaximum, 1);
    QCOMPARE(s.FSampleCount, 0);
    QCOMPARE(s.FTotalSent, 0);
    QCOMPARE(s.FTotalRecv, 0);
    QVERIFY(s.FLogStart.has_value());
    QVERIFY(*s.FLogStart == (LocalDateTime{2026, 1, 2, 3, 4, 5, 6}));
    QCOMPARE(f.monitor.Display()[DisplayField::TrayHint], std::string("Sorvane [10.0.0.2] eth0"));
    // The first open comes from ConnectAndLogIn and the second from the reset. The parentheses
    // protect the comma in the list from the macro.
    QCOMPARE(f.csSV.Opens, (std::vector<std::string>{"10.0.0.2:4664", "10.0.0.2:4664"}));
}

// A reset is not a full wipe. The error text, the idle count and settings missing from the store
// survive it, while the panel text is emptied.
void TestServerConnection::resetKeepsTextsAndAbsentSettings()
{
    SettingsRecord earlier;
    earlier.Host = "srv";
    earlier.Interface = "kept";
    earlier.Password = "secret";
    earlier.LogData = true;
    MonitorFixture f(earlier);
    const MonitorState& s = f.monitor.State();
    f.monitor.ResetAndConnect();
    f.csSV.SetConnected(true);
    // Four ticks stay below the six that would make the watchdog reset on its own.
    for (int tick = 0; tick < 4; ++tick)
        f.monitor.Timer1Timer(); // connected and silent
    f.lines.csSVError(10054);    // the connection stays up after an error
    f.monitor.SetDisplayText(DisplayField::Panel0, "Sent: 1.00 bytes");
    SettingsRecord onlyHost;
    // Interface, password and LogData are absent from this record. Loading applies just the values
    // that are present, so the earlier ones must remain.
    onlyHost.Host = "srv";
    f.store.Stored.Values = onlyHost;
    // The socket is marked down so that the reset has no live connection to close and its own
    // effect is seen alone.
    f.csSV.SetConnected(false);

    f.monitor.ResetAndConnect();

    QCOMPARE(s.FErrorText, std::string("TCP Error: 10054"));
    QCOMPARE(s.FIdleTicks, 4);
    QCOMPARE(s.FInterfaceName, std::string("kept"));
    QCOMPARE(s.FPassword, std::string("secret"));
    QCOMPARE(s.FLogData, true);
    QCOMPARE(f.monitor.Display()[DisplayField::Panel0], std::string());
}

// Without a host the reset still runs in full but opens no socket, so the monitor stays
// unconnected and the next tick resets it again.
void TestServerConnection::emptyHostOpensNothing()
{
    MonitorFixture f; // nothing stored
    f.monitor.ResetAndConnect();
    f.lines.csSVRead("NDATA 5 5\r\nNDATA 5 5\r\n"); // counted even without a connection
    QCOMPARE(f.monitor.State().FSampleCount, 2);
    // The changed second marks the later reset, so the log start below must come from the tick and
    // not from the first call.
    f.clock.Current.Second = 59;
    f.monitor.Timer1Timer(); // not connected: resets again

    QVERIFY(f.csSV.Opens.empty());
    // There is one load for the explicit reset and one for the tick.
    QCOMPARE(f.store.Loads, 2);
    QCOMPARE(f.monitor.State().FSampleCount, 0);
    QCOMPARE(f.monitor.State().FLogStart->Second, 59);
    QCOMPARE(f.monitor.Display()[DisplayField::TrayHint], std::string("Sorvane [] "));
}

// A missing port becomes 4664. A missing password still sends the command with its trailing space,
// so the server receives an empty password and not a missing line.
void TestServerConnection::onlyHostConnectsToDefaultPort()
{
    SettingsRecord onlyHost;
    onlyHost.Host = "srv";
    MonitorFixture f(onlyHost);
    f.monitor.ResetAndConnect();
    f.csSV.SetConnected(true);
    f.lines.csSVConnect();
    QCOMPARE(f.csSV.Opens, std::vector<std::string>{"srv:4664"});
    QCOMPARE(f.csSV.Sent(), std::string("PASS \r\n"));
}

void TestServerConnection::connectSendsLoginAndShowsConnected()
{
    MonitorFixture f(Settings());
    f.monitor.ResetAndConnect();
    f.csSV.SetConnected(true);
    // The ticks and the socket error put values in the idle count and the error text, so that
    // clearing them on connect can be observed.
    for (int tick = 0; tick < 3; ++tick)
        f.monitor.Timer1Timer();
    f.lines.csSVError(10061);
    QCOMPARE(f.monitor.State().FIdleTicks, 3);
    QCOMPARE(f.monitor.State().FErrorText, std::string("TCP Error: 10061"));
    f.hooks.Calls.clear();
    f.lines.csSVConnect();

    QCOMPARE(f.csSV.Sent(), std::string("PASS pw\r\n"));
    QCOMPARE(f.monitor.State().FErrorText, std::string());
    QCOMPARE(f.monitor.State().FIdleTicks, 0);
    QCOMPARE(f.monitor.Display()[DisplayField::Status], std::string("Connected!"));
    QCOMPARE(f.monitor.Display()[DisplayField::IpAddress], std::string("0.0.0.0"));
    // The interface label stays at "?" after the connection is made; the configured name appears
    // with the server's address line.
    QCOMPARE(f.monitor.Display()[DisplayField::LxInterface], std::string("?"));
    QCOMPARE(f.hooks.Refreshes(), 0); // no refresh on connect
}

void TestServerConnection::acceptedLoginSelectsInterface_data()
{
    QTest::addColumn<bool>("newItf");
    QTest::addColumn<std::string>("selection");
    QTest::newRow("classic") << false << std::string("ITF eth0\r\n");
    QTest::newRow("new interface") << true << std::string("NITF eth0\r\n");
}

void TestServerConnection::acceptedLoginSelectsInterface()
{
    QFETCH(bool, newItf);
    QFETCH(std::string, selection);
    MonitorFixture f(Settings(newItf));
    f.ConnectAndLogIn();
    // The selection goes out in response to the accepted login, after the password and never
    // together with it.
    QCOMPARE(f.csSV.Sent(), "PASS pw\r\n" + selection);
    QCOMPARE(f.monitor.State().FError, false);
    // This one refresh comes from the login reply line, as connecting causes none.
    QCOMPARE(f.hooks.Refreshes(), 1);
}

// The reply must match exactly, including case and length. Even "PASSOK" is recognised as a
// password reply and refused, instead of being passed over as an unknown line.
void TestServerConnection::rejectedLogin_data()
{
    QTest::addColumn<std::string>("reply");
    QTest::newRow("denied") << std::string("PASS DENIED\r\n");
    QTest::newRow("trailing character") << std::string("PASS OK.\r\n");
    QTest::newRow("lower case") << std::string("PASS ok\r\n");
    QTest::newRow("nothing") << std::string("PASS\r\n");
    QTest::newRow("no separator") << std::string("PASSOK\r\n");
}

void TestServerConnection::rejectedLogin()
{
    QFETCH(std::string, reply);
    MonitorFixture f(Settings());
    f.monitor.ResetAndConnect();
    f.csSV.SetConnected(true);
    f.lines.csSVConnect();
    f.lines.csSVRead(reply);
    QCOMPARE(f.csSV.Sent(), std::string("PASS pw\r\n")); // no interface selection
    QCOMPARE(f.monitor.State().FError, true);
    QCOMPARE(f.monitor.State().FErrorText, std::string("Invalid Password!"));
    // A refused login is only reported, and the monitor does not close the socket itself.
    QCOMPARE(f.csSV.Closes, 0); // the connection stays open
}

void TestServerConnection::serverText_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<std::string>("ipaddress");
    QTest::addColumn<std::string>("lxinterface");
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("historyLength");

    QTest::newRow("address CRLF") << std::string("IPADDR 192.168.1.5\r\n") << 1 << std::string("192.168.1.5")
                                  << std::string("eth0") << false << 0;
    // Blanks, tabs and the control character \x01 are trimmed from both ends, leaving just the
    // address.
    QTest::newRow("address trimmed") << std::string("IPADDR \t 10.1.2.3 \x01\n") << 1
                                     << std::string("10.1.2.3") << std::string("eth0") << false << 0;
    QTest::newRow("address CR only") << std::string("IPADDR 1.2.3.4\r") << 1 << std::string("1.2.3.4")
                                     << std::string("eth0") << false << 0;
    // Empty lines are skipped without a refresh, but the read still counts as a sign of life and
    // restarts the idle count.
    QTest::newRow("line ends only") << std::string("\r\n\n\r\r\n") << 0 << std::string("0.0.0.0")
                                    << std::string("?") << false << 0;
    // A refresh follows each line that is not empty, even when the line is not understood and
    // changes nothing.
    QTest::newRow("unknown line refreshes")
        << std::string("HELLO\r\n") << 1 << std::string("0.0.0.0") << std::string("?") << false << 0;
    // The prefix is compared from the first character without trimming, so a leading blank makes
    // this an unknown line and no sample is added.
    QTest::newRow("prefix with leading space matches nothing")
        << std::string(" DATA 1 2\r\n") << 1 << std::string("0.0.0.0") << std::string("?") << false << 0;
    QTest::newRow("lower-case prefix matches nothing")
        << std::string("data 1 2\r\n") << 1 << std::string("0.0.0.0") << std::string("?") << false << 0;
    QTest::newRow("error line") << std::string("ERROR\r\n") << 1 << std::string("0.0.0.0") << std::string("?")
                                << true << 0;
    // The first counter line already adds a history entry although it has no earlier counter to
    // compare with.
    QTest::newRow("counter line") << std::string("DATA 1000 500\r\n") << 1 << std::string("0.0.0.0")
                                  << std::string("?") << false << 1;
    // The character after the prefix is skipped whatever it is, so the numbers are still read as
    // 1000 and 500.
    QTest::newRow("any fifth character")
        << std::string("DATAx1000 500\n") << 1 << std::string("0.0.0.0") << std::string("?") << false << 1;
    QTest::newRow("new counter line")
        << std::string("NDATA 1000 500\n") << 1 << std::string("0.0.0.0") << std::string("?") << false << 1;
    // CR, LF and CRLF each end a line, and CRLF counts once: three lines give three refreshes, and
    // the two DATA lines give two history entries.
    QTest::newRow("three lines mixed ends") << std::string("DATA 1 2\rDATA 3 4\nIPADDR 9.9.9.9\r\n") << 3
                                            << std::string("9.9.9.9") << std::string("eth0") << false << 2;
    // Without numbers the line adds no sample, but it still causes a refresh like other lines.
    QTest::newRow("prefix only") << std::string("DATA\r\n") << 1 << std::string("0.0.0.0") << std::string("?")
                                 << false << 0;
}

void TestServerConnection::serverText()
{
    QFETCH(std::string, text);
    QFETCH(int, refreshes);
    QFETCH(std::string, ipaddress);
    QFETCH(std::string, lxinterface);
    QFETCH(bool, error);
    QFETCH(int, historyLength);

    MonitorFixture f(Settings());
    f.monitor.ResetAndConnect();
    f.csSV.SetConnected(true);
    f.lines.csSVConnect();
    // Three ticks raise the idle count, so the 0 found after the read must come from the read and
    // not from the connect.
    for (int tick = 0; tick < 3; ++tick)
        f.monitor.Timer1Timer();
    QCOMPARE(f.monitor.State().FIdleTicks, 3);
    f.lines.csSVRead(text);

    QCOMPARE(f.monitor.State().FIdleTicks, 0);
    QCOMPARE(f.hooks.Refreshes(), refreshes);
    QCOMPARE(f.monitor.Display()[DisplayField::IpAddress], ipaddress);
    QCOMPARE(f.monitor.Display()[DisplayField::LxInterface], lxinterface);
    QCOMPARE(f.monitor.State().FError, error);
    QCOMPARE(int(f.monitor.State().FSentHistory.size()), historyLength);
    QCOMPARE(int(f.monitor.State().FRecvHistory.size()), historyLength);
    // All rows end in CR or LF, so nothing is left over that would need the flush timer.
    QVERIFY(!f.flushTimer.Running);
}

void TestServerConnection::loginReplyAndAddressInOneRead()
{
    MonitorFixture f(Settings());
    f.monitor.ResetAndConnect();
    f.csSV.SetConnected(true);
    f.lines.csSVConnect();
    // The password command is removed from the record, so the check below sees just what the read
    // caused.
    f.csSV.ClearSent();
    f.lines.csSVRead("PASS OK\r\nIPADDR 172.16.0.9\r\n");
    QCOMPARE(f.csSV.Sent(), std::string("ITF eth0\r\n"));
    QCOMPARE(f.monitor.Display()[DisplayField::IpAddress], std::string("172.16.0.9"));
    // Both lines are handled within the one read, each with its own refresh.
    QCOMPARE(f.hooks.Refreshes(), 2);
}

void TestServerConnection::errorLineThenCounterLines()
{
    MonitorFixture f(Settings());
    std::vector<bool> errorAtRefresh;
    // These hooks note the error flag at the moment of each refresh, since two lines in one read
    // leave only the last state visible afterwards. They also write the error text to the status
    // field while the flag is set.
    struct Hooks : RecordingHooks
    {
        using RecordingHooks::RecordingHooks;
        std::vector<bool>* seen = nullptr;
        Monitor* m = nullptr;
        void RefreshStatus() override
        {
            seen->push_back(m->State().FError);
            if (m->State().FError)
                m->SetDisplayText(DisplayField::Status, m->State().FErrorText);
            // Passing the call on keeps the normal recording working.
            RecordingHooks::RefreshStatus();
        }
    } hooks(f.monitor);
    // Both pointers must be set before the hooks are installed, because the first refresh uses
    // them without a null check.
    hooks.seen = &errorAtRefresh;
    hooks.m = &f.monitor;
    f.monitor.SetHooks(&hooks);
    f.ConnectAndLogIn();
    errorAtRefresh.clear();

    f.lines.csSVRead("ERROR\r\nDATA 10 20\r\n");
    // The ERROR line sets the flag for the first refresh and the DATA line has cleared it by the
    // second. The text of the error stays in the status field until the NDATA line further down.
    QCOMPARE(errorAtRefresh, (std::vector<bool>{true, false}));
    QCOMPARE(f.monitor.Display()[DisplayField::Status], std::string("Invalid interface"));
    QCOMPARE(f.monitor.State().FErrorText, std::string("Invalid interface"));

    f.lines.csSVRead("NDATA 10 20\r\n");
    QCOMPARE(f.monitor.Display()[DisplayField::Status], std::string("Connected!"));
}

void TestServerConnection::splitLineIsJoined()
{
    MonitorFixture f(Settings(true));
    f.ConnectAndLogIn();
    // The 5 may be the start of a longer number, so the piece is held back and the flush timer
    // started instead of counting 5.
    f.lines.csSVRead("NDATA 1000 5");
    QVERIFY(f.flushTimer.Running);
    QCOMPARE(f.flushTimer.Interval, LineProtocol::LineFlushMilliseconds);
    QVERIFY(f.monitor.State().FSentHistory.empty());

    // Joined with the held piece this gives "NDATA 1000 500". The completed line stops the timer,
    // and the second line in the same read is counted too.
    f.lines.csSVRead("00\r\nNDATA 7 8\r\n");
    QVERIFY(!f.flushTimer.Running);
    const MonitorState& s = f.monitor.State();
    QCOMPARE(int(s.FSentHistory.size()), 2);
    QCOMPARE(s.FSentHistory[0], 500u);
    QCOMPARE(s.FRecvHistory[0], 1000u);
    QCOMPARE(s.FSentHistory[1], 8u);

    // A tail split right before its line end, and a line end arriving alone.
    f.lines.csSVRead("NDATA 1 2");
    // The CR ends the held line at once. The LF that follows alone is an empty line and adds no
    // second sample.
    f.lines.csSVRead("\r");
    f.lines.csSVRead("\n");
    QCOMPARE(int(s.FSentHistory.size()), 3);
    QCOMPARE(s.FSentHistory.back(), 2u);
}

void TestServerConnection::tailWithoutLineEndIsFlushed()
{
    MonitorFixture f(Settings(true));
    f.ConnectAndLogIn();
    const int before = f.hooks.Refreshes();
    f.lines.csSVRead("NDATA 300 400");
    QCOMPARE(f.hooks.Refreshes(), before);
    // The test calls the handler in place of the timer. The held text is then treated as a
    // complete line, which gives 400 as the sent value.
    f.lines.FlushPendingLine();
    QCOMPARE(f.hooks.Refreshes(), before + 1);
    QCOMPARE(f.monitor.State().FSentHistory.back(), 400u);
    QVERIFY(!f.flushTimer.Running);
    f.lines.FlushPendingLine(); // nothing pending: nothing happens
    QCOMPARE(f.hooks.Refreshes(), before + 1);
}

void TestServerConnection::overlongPendingLineIsDropped()
{
    MonitorFixture f(Settings(true));
    f.ConnectAndLogIn();
    const int before = f.hooks.Refreshes();
    const std::string chunk(3000, '7');
    // The first piece leaves 3,008 bytes waiting, and the next would bring them to 6,008.
    f.lines.csSVRead("NDATA 1 " + chunk);
    f.lines.csSVRead(chunk); // over the limit: the line is dropped
    f.lines.csSVRead(chunk); // still the same line
    // Dropping lasts until the line end, so the rest of the long line is not mistaken for a new
    // one. Only the line after it is counted, which gives a single refresh.
    f.lines.csSVRead(chunk + "\r\nNDATA 5 6\r\n");
    QCOMPARE(f.hooks.Refreshes(), before + 1);
    QCOMPARE(int(f.monitor.State().FSentHistory.size()), 1);
    QCOMPARE(f.monitor.State().FSentHistory.back(), 6u);

    // A line just at the limit is still taken whole.
    std::string atLimit = "NDATA 9 " + std::string(LineProtocol::MaxPendingLine - 9, '0') + "3";
    QCOMPARE(atLimit.size(), LineProtocol::MaxPendingLine);
    f.lines.csSVRead(atLimit);
    f.lines.csSVRead("\n");
    // The leading zeros make the number 3 only if the last byte was kept; a line cut short by one
    // byte would give 0.
    QCOMPARE(f.monitor.State().FSentHistory.back(), 3u);
}

void TestServerConnection::overlongCompleteLineIsDropped_data()
{
    QTest::addColumn<std::string>("tail");    // read first, without a line end
    QTest::addColumn<std::string>("line");    // completes it
    QTest::addColumn<std::string>("address"); // shown afterwards
    const std::string huge(std::size_t{1} << 20, '1');
    // The prefix "IPADDR " takes 7 bytes, so the line has exactly the permitted length.
    const std::string atLimit(LineProtocol::MaxPendingLine - 7, '2');
    QTest::newRow("1 MB line in one read") << std::string() << "IPADDR " + huge << std::string("10.0.0.2");
    // The limit applies to the joined line, so a short tail must not let an oversized second piece
    // through.
    QTest::newRow("short tail completed by a 1 MB piece")
        << std::string("IPADDR ") << huge << std::string("10.0.0.2");
    QTest::newRow("one byte over the limit")
        << std::string("IPADDR ") << atLimit + "3" << std::string("10.0.0.2");
    QTest::newRow("at the limit: taken") << std::string("IPADDR ") << atLimit << atLimit;
}

void TestServerConnection::overlongCompleteLineIsDropped()
{
    QFETCH(std::string, tail);
    QFETCH(std::string, line);
    QFETCH(std::string, address);
    MonitorFixture f(Settings(true));
    f.ConnectAndLogIn();
    // A known address is set first, so a dropped line shows itself by leaving this address in
    // place.
    f.lines.csSVRead("IPADDR 10.0.0.2\r\n");
    const int before = f.hooks.Refreshes();
    if (!tail.empty())
        f.lines.csSVRead(tail);
    f.lines.csSVRead(line + "\r\nNDATA 5 6\r\n");
    QCOMPARE(f.monitor.Display()[DisplayField::IpAddress], address);
    // A dropped line causes no refresh, so only the counter line makes one; an accepted address
    // line adds the second.
    QCOMPARE(f.hooks.Refreshes(), before + (address == "10.0.0.2" ? 1 : 2));
    QCOMPARE(f.monitor.State().FSentHistory.back(), 6u); // the line after it counts
    QCOMPARE(f.lines.PendingLineSize(), std::size_t{0});
}

void TestServerConnection::resetAndLossDropTheTail()
{
    MonitorFixture f(Settings(true));
    f.ConnectAndLogIn();
    f.lines.csSVRead("NDATA 11");
    // A socket error discards the unfinished line. If it were kept, the next read would make
    // "NDATA 11 22" and count a sample from two broken halves.
    f.lines.csSVError(10054);
    QVERIFY(!f.flushTimer.Running);
    f.lines.csSVRead(" 22\r\n"); // the old tail is gone: " 22" alone has no first number
    QVERIFY(f.monitor.State().FSentHistory.empty());

    f.lines.csSVRead("NDATA 11");
    f.monitor.ResetAndConnect();
    // With the old tail this would read "NDATA 111 22", a valid line made from pieces of two
    // connections.
    f.lines.csSVRead("1 22\r\n"); // without the old tail this is no counter line
    QVERIFY(f.monitor.State().FRecvHistory.empty());
}

void TestServerConnection::socketErrorShowsNumber()
{
    MonitorFixture f(Settings());
    f.monitor.ResetAndConnect();
    f.lines.csSVError(10061);
    QCOMPARE(f.monitor.State().FErrorText, std::string("TCP Error: 10061"));
    QCOMPARE(f.monitor.State().FError, true);
    // The refresh comes before the tray icon, and the error flag is already set when it runs.
    QCOMPARE(f.hooks.Calls, (std::vector<std::string>{"refresh(error)", "tray(-1,-1)"}));
}

void TestServerConnection::connectionLostOrder()
{
    MonitorFixture f(Settings());
    f.ConnectAndLogIn();
    f.lines.csSVRead("IPADDR 1.1.1.1\r\n");
    // These hooks write refreshes, tray updates and label changes into one list so that their
    // order can be compared. Other fields are filtered out, because changes to them are not part
    // of this check.
    struct OrderHooks : MonitorHooks
    {
        std::vector<std::string> calls;
        void RefreshStatus() override { calls.push_back("refresh"); }
        void UpdateTrayIcon(std::int64_t s, std::int64_t r) override
        {
            calls.push_back("tray " + std::to_string(s) + " " + std::to_string(r));
        }
        void DisplayChanged(DisplayField field, const std::string& text) override
        {
            if (field == DisplayField::IpAddress || field == DisplayField::LxInterface)
                calls.push_back("label " + text);
        }
    } order;
    f.monitor.SetHooks(&order);
    // The test marks the socket as down before it calls the disconnect handler.
    f.csSV.SetConnected(false);
    f.lines.csSVDisconnect();
    // The labels are cleared last, so the refresh and the tray update run while the old address is
    // still shown.
    QCOMPARE(order.calls, (std::vector<std::string>{"refresh", "tray -1 -1", "label 0.0.0.0", "label ?"}));
    QCOMPARE(f.monitor.State().FError, true);
}

// A failed load stops the reset before the hint is written and the socket opened. The message goes
// to the error hook, and values read before the failure stay in force.
void TestServerConnection::unreadableSettingStopsReset()
{
    MonitorFixture f;
    f.store.Stored.Values.Host = "srv";
    f.store.Stored.Error = "Invalid data type for 'Port'";
    f.monitor.SetDisplayText(DisplayField::TrayHint, "before");
    f.monitor.ResetAndConnect();
    QCOMPARE(f.hooks.Errors, std::vector<std::string>{"Invalid data type for 'Port'"});
    QCOMPARE(f.monitor.Host(), std::string("srv")); // values before the failing one are applied
    QCOMPARE(f.monitor.Display()[DisplayField::TrayHint], std::string("before"));
    QVERIFY(f.csSV.Opens.empty());
    QCOMPARE(f.monitor.State().FMaximum, 1); // the reset itself ran
}

// A failed open runs the loss handling inside ResetAndConnect. It must come after the error flag
// is cleared, or the failure would be wiped out by the same reset.
void TestServerConnection::openFailingAtOnceRunsConnectionLost()
{
    MonitorFixture f(Settings());
    f.csSV.OpenSucceeds = false;
    f.monitor.ResetAndConnect();
    QCOMPARE(f.monitor.State().FError, true);
    QCOMPARE(f.hooks.Calls, (std::vector<std::string>{"refresh(error)", "tray(-1,-1)"}));
}

void TestServerConnection::watchdogReconnectsOnSixthSilentTick()
{
    MonitorFixture f(Settings());
    f.ConnectAndLogIn();
    for (int tick = 1; tick <= 5; ++tick) {
        f.monitor.Timer1Timer();
        QCOMPARE(f.monitor.State().FIdleTicks, tick);
    }
    QCOMPARE(int(f.csSV.Opens.size()), 1);
    // The log is emptied so that it holds just what the sixth tick causes.
    f.hooks.Calls.clear();
    f.monitor.Timer1Timer(); // sixth silent tick
    QCOMPARE(f.monitor.State().FIdleTicks, 0);
    QCOMPARE(f.csSV.Closes, 1);
    QCOMPARE(int(f.csSV.Opens.size()), 2);
    // Closing ran the disconnect handling before the reset.
    QCOMPARE(f.hooks.Calls, (std::vector<std::string>{"refresh(error)", "tray(-1,-1)"}));
    // Closing sets the error flag and the reset that follows clears it, so the order of the two
    // decides this result.
    QCOMPARE(f.monitor.State().FError, false);
}

void TestServerConnection::readRestartsWatchdogCount()
{
    MonitorFixture f(Settings());
    f.ConnectAndLogIn();
    for (int tick = 0; tick < 5; ++tick)
        f.monitor.Timer1Timer();
    f.lines.csSVRead("\r\n"); // even text without a line resets the count
    for (int tick = 0; tick < 5; ++tick)
        f.monitor.Timer1Timer();
    QCOMPARE(int(f.csSV.Opens.size()), 1);
    // Five ticks before the read and five after it did not reconnect; this is the sixth since the
    // read.
    f.monitor.Timer1Timer();
    QCOMPARE(int(f.csSV.Opens.size()), 2);
}

void TestServerConnection::tickWhileDownReconnects()
{
    MonitorFixture f(Settings());
    f.ConnectAndLogIn();
    f.monitor.Timer1Timer();
    f.monitor.Timer1Timer();
    f.csSV.SetConnected(false);
    f.lines.csSVDisconnect(); // the server closed after two silent ticks
    // A tick that finds the connection down reconnects at once and does not wait for six silent
    // ticks.
    f.monitor.Timer1Timer();
    QCOMPARE(int(f.csSV.Opens.size()), 2);
    // The server has already closed the connection, so there is nothing left to close.
    QCOMPARE(f.csSV.Closes, 0);
    QCOMPARE(f.monitor.State().FError, false);
    QCOMPARE(f.monitor.State().FIdleTicks, 2); // a tick while down neither counts nor clears
    f.csSV.SetConnected(true);
    f.lines.csSVConnect();
    QCOMPARE(f.monitor.State().FIdleTicks, 0); // the new connection has its six full ticks
}

// A reset on a live connection closes it first, which runs the loss handling, then sets the start
// values and opens again.
void TestServerConnection::resetClosesLiveConnectionFirst()
{
    MonitorFixture f(Settings());
    f.ConnectAndLogIn();
    f.monitor.ResetAndConnect();
    QCOMPARE(f.csSV.Closes, 1);
    // The last hook call is still the tray update from the close, so the reset itself adds no
    // refresh or tray update after it.
    QCOMPARE(f.hooks.Calls.back(), std::string("tray(-1,-1)"));
    QCOMPARE(f.monitor.State().FError, false); // the reset clears what the loss set
    QCOMPARE(int(f.csSV.Opens.size()), 2);
}

// The macro defines main, so this test file becomes a program of its own. The include after it
// supplies the Qt meta-object code for the class declared in this source file.
QTEST_APPLESS_MAIN(TestServerConnection)
#include "TestServerConnection.moc"
