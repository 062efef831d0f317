// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"

#include "Printing.h"

#include <QtTest/QTest>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using Readings = std::vector<std::pair<std::uint64_t, std::uint64_t>>; // received, sent

// Test columns and QFETCH pass their values through Qt's meta-type system, so the non-Qt types
// used there are declared to it.
Q_DECLARE_METATYPE(ClientSession::Outcome)
Q_DECLARE_METATYPE(std::vector<ClientSession::Outcome>)
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

/// eth0 with an address and lo without one.
InterfaceTable MakeTable(std::uint64_t ethRx, std::uint64_t ethTx, std::string ethAddress = "192.168.1.20")
{
    // A table is one reading of the counters. Tests simulate passing time by handing a newly made
    // table to each call, with lo fixed at 100/100 so that a value taken from the wrong interface
    // stands out.
    InterfaceTable table;
    table.Interfaces.push_back({"lo", 100, 100, "0.0.0.0"});
    table.Interfaces.push_back({"eth0", ethRx, ethTx, std::move(ethAddress)});
    return table;
}

/// A session that has logged in with "pw" and selected eth0 in the given way.
struct StreamingSession
{
    // The outcomes of both lines are not checked, so a refused selection leaves a finished session
    // behind; nothingAfterTheEnd relies on that. The table given here is also the reading from
    // which the first interval in new mode is counted.
    explicit StreamingSession(const InterfaceTable& table, const char* selection = "NITF eth0")
    {
        session.HandleLine("PASS pw", table, out);
        session.HandleLine(selection, table, out);
        // Drops the login and selection replies, so a test compares just what its own calls
        // append.
        out.clear();
    }
    // No details are passed, so this session does not answer LIST or COUNTERS.
    ClientSession session{"pw"};
    std::string out;
};

/// Details as a test sets them: flags per name (others down), the default route holders and the boot id.
struct FakeDetails : InterfaceDetails
{
    std::vector<std::string> DefaultRouteInterfaces() override { return Defaults; }
    InterfaceFlags LinkFlags(std::string_view name) override
    {
        // The third flag is false for every name, so the "default" in the expected lists comes
        // from DefaultRouteInterfaces and not from here.
        return {std::find(Up.begin(), Up.end(), name) != Up.end(), name == "lo", false};
    }
    // An empty optional stands for a boot id that cannot be read; a test gets there by resetting
    // Boot.
    std::optional<std::string> BootId() override { return Boot; }

    std::vector<std::string> Up{"lo", "eth0"};
    std::vector<std::string> Defaults{"eth0"};
    std::optional<std::string> Boot = "0c2a6b1e-8d37-4f4e-9a51-3b0f8e6d7c21";
};

} // namespace

// The session is driven without sockets or timers: HandleLine takes one line from the client,
// without its line end, and Tick stands for one interval. Both get the current table, append their
// reply to the string passed in and return an outcome. The phase goes from login to Selection to
// Streaming, and a failure on the way leads to Finished, from which nothing returns.
class TestClientSession : public QObject
{
    Q_OBJECT

private slots:
    void firstLineIsTheLogin_data();
    void firstLineIsTheLogin();
    void selectionChecksTheName_data();
    void selectionChecksTheName();
    void linesBeforeTheSelectionAreIgnored();
    void classicModeNeverGoesBackButByTheWrap_data();
    void classicModeNeverGoesBackButByTheWrap();
    void newModeSendsCappedIntervalBytes();
    void addressChangeIsSentBeforeTheData();
    void vanishedInterfaceEndsTheSession();
    void nothingAfterTheEnd();
    void requestsBeforeTheSelection_data();
    void requestsBeforeTheSelection();
    void listIsBoundedAndKeepsTheDefault();
    void requestsOnlyBetweenLoginAndSelection();
};

void TestClientSession::firstLineIsTheLogin_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<ClientSession::Outcome>("outcome");
    QTest::addColumn<std::string>("reply");

    using O = ClientSession::Outcome;
    // The rest of the line after "PASS " is compared as it stands, so the blank in "PASS pw "
    // belongs to the password and makes it wrong.
    QTest::newRow("right password") << std::string("PASS pw") << O::LoggedIn << std::string("PASS OK\r\n");
    QTest::newRow("wrong password") << std::string("PASS px") << O::Denied << std::string("PASS DENIED\r\n");
    QTest::newRow("trailing blank") << std::string("PASS pw ") << O::Denied << std::string("PASS DENIED\r\n");
    QTest::newRow("lower case command")
        << std::string("pass pw") << O::Denied << std::string("PASS DENIED\r\n");
    QTest::newRow("no blank") << std::string("PASSpw") << O::Denied << std::string("PASS DENIED\r\n");
    // The first line is always judged as a login. A valid selection sent too early is therefore
    // denied and ends the session instead of being skipped.
    QTest::newRow("selection first") << std::string("ITF eth0") << O::Denied
                                     << std::string("PASS DENIED\r\n");
}

void TestClientSession::firstLineIsTheLogin()
{
    QFETCH(std::string, line);
    QFETCH(ClientSession::Outcome, outcome);
    QFETCH(std::string, reply);

    InterfaceTable table = MakeTable(1, 2);
    ClientSession session("pw");
    std::string out;
    QCOMPARE(session.HandleLine(line, table, out), outcome);
    QCOMPARE(out, reply);
    // Only the right password opens the selection; a denied session is finished at once, so there
    // is no second guess on a connection.
    QCOMPARE(session.CurrentPhase(), outcome == ClientSession::Outcome::LoggedIn
                                         ? ClientSession::Phase::Selection
                                         : ClientSession::Phase::Finished);
    // No second login on the same connection, whatever the first one gave.
    out.clear();
    // The same Nothing has two reasons: after a good login the line is no selection and is
    // skipped, after a denial the session is over.
    QCOMPARE(session.HandleLine("PASS pw", table, out), ClientSession::Outcome::Nothing);
    QCOMPARE(out, std::string());
}

void TestClientSession::selectionChecksTheName_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<ClientSession::Outcome>("outcome");
    QTest::addColumn<std::string>("reply");

    using O = ClientSession::Outcome;
    QTest::newRow("classic, known") << std::string("ITF eth0") << O::Selected
                                    << std::string("IPADDR 192.168.1.20\r\n");
    QTest::newRow("new, known") << std::string("NITF eth0") << O::Selected
                                << std::string("IPADDR 192.168.1.20\r\n");
    QTest::newRow("no address") << std::string("NITF lo") << O::Selected << std::string("IPADDR 0.0.0.0\r\n");
    QTest::newRow("unknown") << std::string("ITF eth1") << O::Rejected << std::string("ERROR\r\n");
    // A name must equal one in the table exactly. Here no part of a path is resolved or cut off,
    // so "eth0/../lo" fails although both eth0 and lo exist.
    QTest::newRow("path upwards") << std::string("ITF ../../etc") << O::Rejected << std::string("ERROR\r\n");
    QTest::newRow("path through a known name")
        << std::string("NITF eth0/../lo") << O::Rejected << std::string("ERROR\r\n");
    QTest::newRow("empty name") << std::string("ITF ") << O::Rejected << std::string("ERROR\r\n");
    // The command alone counts as a selection with an empty name, so it ends the session, unlike
    // "ITFeth0", which is skipped as an unknown line.
    QTest::newRow("bare command") << std::string("NITF") << O::Rejected << std::string("ERROR\r\n");
    QTest::newRow("trailing blank") << std::string("ITF eth0 ") << O::Rejected << std::string("ERROR\r\n");
    QTest::newRow("other case") << std::string("ITF ETH0") << O::Rejected << std::string("ERROR\r\n");
    QTest::newRow("very long") << "ITF " + std::string(1000, 'e') << O::Rejected << std::string("ERROR\r\n");
}

void TestClientSession::selectionChecksTheName()
{
    QFETCH(std::string, line);
    QFETCH(ClientSession::Outcome, outcome);
    QFETCH(std::string, reply);

    InterfaceTable table = MakeTable(1, 2);
    ClientSession session("pw");
    std::string out;
    QCOMPARE(session.HandleLine("PASS pw", table, out), ClientSession::Outcome::LoggedIn);
    out.clear();
    QCOMPARE(session.HandleLine(line, table, out), outcome);
    QCOMPARE(out, reply);
    // A refused selection is final: the session goes to Finished and gives the client no second
    // try.
    bool selected = outcome == ClientSession::Outcome::Selected;
    QCOMPARE(session.CurrentPhase(),
             selected ? ClientSession::Phase::Streaming : ClientSession::Phase::Finished);
    // The mode changes only together with a successful selection, so a refused "NITF" line still
    // leaves the mode at Classic.
    QCOMPARE(session.CurrentMode(),
             line.starts_with("NITF") && selected ? ClientSession::Mode::New : ClientSession::Mode::Classic);
    // The name is kept only when it was accepted, so a refused name from the client cannot be read
    // back from the session.
    QCOMPARE(session.InterfaceName().empty(), !selected);
}

void TestClientSession::linesBeforeTheSelectionAreIgnored()
{
    InterfaceTable table = MakeTable(1, 2);
    ClientSession session("pw");
    std::string out;
    session.HandleLine("PASS pw", table, out);
    out.clear();
    // These lines miss a command by case, by a missing blank or by being something else. They get
    // no reply and, unlike a wrong name, do not end the session.
    for (const char* line : {"HELLO", "itf eth0", "ITFeth0", "PASS pw", "DATA 1 2"})
        QCOMPARE(session.HandleLine(line, table, out), ClientSession::Outcome::Nothing);
    // A tick may come before the client has selected anything; it must send nothing and leave the
    // phase alone.
    QCOMPARE(session.Tick(table, out), ClientSession::Outcome::Nothing);
    QCOMPARE(out, std::string());
    // Shows that the skipped lines and the tick used nothing up: the selection still works.
    QCOMPARE(session.HandleLine("ITF eth0", table, out), ClientSession::Outcome::Selected);
}

void TestClientSession::classicModeNeverGoesBackButByTheWrap_data()
{
    // Each later reading is one tick and gives one DATA line, so a row has one line fewer than it
    // has readings.
    QTest::addColumn<Readings>("readings"); // the first one is seen by the selection
    QTest::addColumn<std::string>("lines");

    QTest::newRow("steady and rising") << Readings{{1000, 2000}, {1000, 2000}, {1500, 2100}}
                                       << std::string("DATA 1000 2000\r\nDATA 1500 2100\r\n");
    // Values are sent modulo 2^31 = 2147483648: 4294967303 is 2 * 2^31 + 7 and gives 7, 2147483653
    // gives 5, and 2^64 - 1 gives 2147483647. The drop from 2147483647 to 5 is the wrap, not a
    // restart.
    QTest::newRow("the counters as they are, modulo 2^31")
        << Readings{{2147483647, 4294967303u},
                    {2147483647, 4294967303u},
                    {2147483653u, 4294967303u},
                    {18446744073709551615u, 4294967303u}}
        << std::string("DATA 2147483647 7\r\nDATA 5 7\r\nDATA 2147483647 7\r\n");
    // A counter below its previous reading has restarted, and the last total is added from then
    // on: 6000 + 300 = 6300, then 6000 + 800 = 6800. The sent counter did not drop, so it stays as
    // it is.
    QTest::newRow("received restarts, sent goes on")
        << Readings{{5000, 7000}, {6000, 7100}, {300, 7200}, {800, 7300}}
        << std::string("DATA 6000 7100\r\nDATA 6300 7200\r\nDATA 6800 7300\r\n");
    // A restart read as exactly 0 repeats the old total, 9000 + 0, and the next reading gives 9000
    // + 10 = 9010. Each direction keeps its own offset.
    QTest::newRow("sent restarts, received goes on")
        << Readings{{5000, 7000}, {5000, 9000}, {5000, 0}, {5100, 10}}
        << std::string("DATA 5000 9000\r\nDATA 5000 9000\r\nDATA 5100 9010\r\n");
    // Offsets add up over restarts. Received: 900 + 50 = 950, then 900 + 70 = 970, and after the
    // second restart 970 + 5 = 975. The first drop is already seen against the reading of the
    // selection.
    QTest::newRow("both restart twice") << Readings{{900, 900}, {50, 60}, {70, 80}, {5, 1}}
                                        << std::string("DATA 950 960\r\nDATA 970 980\r\nDATA 975 981\r\n");
    // The modulo is applied after the offset: 2147483600 + 100 = 2147483700, less 2^31, gives 52.
    // Sent reaches 2147483640 + 7 = 2147483647 and one more byte makes it 0.
    QTest::newRow("a restart just below the wrap carries across it")
        << Readings{{2147483600, 2147483640}, {100, 7}, {200, 8}}
        << std::string("DATA 52 2147483647\r\nDATA 152 0\r\n");
    // The 64-bit sum overflows to 9. That does no harm, as unsigned arithmetic wraps at 2^64, a
    // multiple of 2^31, so the remainder stays the same.
    QTest::newRow("a restart from a huge 64-bit counter")
        << Readings{{18446744073709551615u, 1}, {10, 2}}
        << std::string("DATA 9 2\r\n"); // 2^64 - 1 + 10 modulo 2^31
}

void TestClientSession::classicModeNeverGoesBackButByTheWrap()
{
    QFETCH(Readings, readings);
    QFETCH(std::string, lines);

    // The first reading goes into the selection and produces no DATA line, which is why the loop
    // starts at 1.
    StreamingSession s(MakeTable(readings[0].first, readings[0].second), "ITF eth0");
    for (std::size_t i = 1; i < readings.size(); ++i)
        QCOMPARE(s.session.Tick(MakeTable(readings[i].first, readings[i].second), s.out),
                 ClientSession::Outcome::Data);
    QCOMPARE(s.out, lines);

    // A new session starts again from the interface's own counters.
    StreamingSession again(MakeTable(readings.back().first, readings.back().second), "ITF eth0");
    // The offsets belong to one session. After the row where received restarts, the old session
    // ended at 6800, while a new one starts from the counter itself and sends 800.
    again.session.Tick(MakeTable(readings.back().first, readings.back().second), again.out);
    QCOMPARE(again.out, "DATA " + std::to_string(readings.back().first % 2147483648u) + " " +
                            std::to_string(readings.back().second % 2147483648u) + "\r\n");
}

void TestClientSession::newModeSendsCappedIntervalBytes()
{
    // The first interval counts from the reading the selection saw.
    StreamingSession s(MakeTable(1000, 2000));
    // The reading equals the one at the selection, so the first interval is 0 rather than the
    // counter's whole value.
    s.session.Tick(MakeTable(1000, 2000), s.out);
    s.session.Tick(MakeTable(1500, 2100), s.out);
    // Received grows by 2147485147 - 1500 = 2147483647, the largest value sent as it is. Sent
    // grows by 2147483648 and is cut to the same number.
    s.session.Tick(MakeTable(2147485147u, 2100 + 2147483648u), s.out); // exactly the cap, one over it
    // Received fell to 50, so the 50 bytes since the restart are the interval. Sent gives 10, not
    // 11: the byte cut off by the cap before is not made up for later.
    s.session.Tick(MakeTable(50, 2147485748u + 10), s.out);            // rx restarted from zero
    QCOMPARE(s.out, std::string("NDATA 0 0\r\n"
                                "NDATA 500 100\r\n"
                                "NDATA 2147483647 2147483647\r\n"
                                "NDATA 50 10\r\n"));
}

void TestClientSession::addressChangeIsSentBeforeTheData()
{
    StreamingSession s(MakeTable(0, 0, "10.0.0.1"));
    // The address was already sent with the selection, so an unchanged one is not repeated.
    s.session.Tick(MakeTable(0, 0, "10.0.0.1"), s.out);
    // Both lines come from a single tick, the address first, so the client knows the new address
    // before it gets the bytes of that interval.
    s.session.Tick(MakeTable(10, 20, "10.0.0.2"), s.out);
    s.session.Tick(MakeTable(10, 20, "10.0.0.2"), s.out);
    s.session.Tick(MakeTable(10, 20, "0.0.0.0"), s.out);
    QCOMPARE(s.out, std::string("NDATA 0 0\r\n"
                                "IPADDR 10.0.0.2\r\nNDATA 10 20\r\n"
                                "NDATA 0 0\r\n"
                                "IPADDR 0.0.0.0\r\nNDATA 0 0\r\n"));
}

void TestClientSession::vanishedInterfaceEndsTheSession()
{
    StreamingSession s(MakeTable(0, 0));
    // The interface is looked up by name in every table, so leaving eth0 out is enough to make it
    // vanish, even with lo still there.
    InterfaceTable withoutEth0;
    withoutEth0.Interfaces.push_back({"lo", 1, 1, "0.0.0.0"});
    // The client gets the same ERROR line as for a refused name, but the outcome lets the caller
    // tell the two apart. No data line is sent for this tick.
    QCOMPARE(s.session.Tick(withoutEth0, s.out), ClientSession::Outcome::Gone);
    QCOMPARE(s.out, std::string("ERROR\r\n"));
    QCOMPARE(s.session.CurrentPhase(), ClientSession::Phase::Finished);
}

void TestClientSession::nothingAfterTheEnd()
{
    InterfaceTable table = MakeTable(0, 0);
    // The name is not in the table, so the session is finished before the test's own calls; the
    // ERROR line was cleared by the helper.
    StreamingSession rejected(table, "ITF nope");
    QCOMPARE(rejected.session.CurrentPhase(), ClientSession::Phase::Finished);
    QCOMPARE(rejected.session.HandleLine("ITF eth0", table, rejected.out), ClientSession::Outcome::Nothing);
    QCOMPARE(rejected.session.Tick(table, rejected.out), ClientSession::Outcome::Nothing);
    QCOMPARE(rejected.out, std::string());

    // While streaming, further lines (another selection included) change nothing.
    StreamingSession streaming(table, "ITF eth0");
    // Had this line been accepted, the next tick would start with NDATA or carry the 100/100 of
    // lo; "DATA 0 0" shows that both mode and interface stayed.
    QCOMPARE(streaming.session.HandleLine("NITF lo", table, streaming.out), ClientSession::Outcome::Nothing);
    streaming.session.Tick(table, streaming.out);
    QCOMPARE(streaming.out, std::string("DATA 0 0\r\n"));
}

void TestClientSession::requestsBeforeTheSelection_data()
{
    QTest::addColumn<std::vector<std::string>>("lines"); // after "PASS pw"
    QTest::addColumn<std::vector<ClientSession::Outcome>>("outcomes");
    QTest::addColumn<std::string>("replies");
    QTest::addColumn<bool>("bootIdReadable");

    using O = ClientSession::Outcome;
    using Lines = std::vector<std::string>;
    using Outcomes = std::vector<O>;
    // Lines follow the order of the table, flags are joined by commas, and END closes the list
    // because its length is not announced. The wlan0 added by the test is not among the names that
    // are up, hence "down".
    const std::string list = "IFACE lo 0.0.0.0 up,loopback\r\n"
                             "IFACE eth0 192.168.1.20 up,default\r\n"
                             "IFACE wlan0 0.0.0.0 down\r\n"
                             "END\r\n";
    QTest::newRow("list, then a selection")
        << Lines{"LIST", "NITF eth0"} << Outcomes{O::Listed, O::Selected} << list + "IPADDR 192.168.1.20\r\n"
        << true;
    // COUNTERS sends the full 64-bit values, without the modulo of the DATA lines: 6442450944 is 3
    // * 2^31 and would be 0 there. The boot id follows them on the same line.
    QTest::newRow("64-bit counters, then a selection")
        << Lines{"COUNTERS eth0", "ITF eth0"} << Outcomes{O::CountersSent, O::Selected}
        << std::string("COUNTERS 6442450944 18446744073709551615 0c2a6b1e-8d37-4f4e-9a51-3b0f8e6d7c21\r\n"
                       "IPADDR 192.168.1.20\r\n")
        << true;
    // An answered request leaves the session in the Selection phase, so requests can be repeated
    // and mixed before the client selects.
    QTest::newRow("both, in either order, twice")
        << Lines{"COUNTERS lo", "LIST", "LIST"} << Outcomes{O::CountersSent, O::Listed, O::Listed}
        << "COUNTERS 100 100 0c2a6b1e-8d37-4f4e-9a51-3b0f8e6d7c21\r\n" + list + list << true;
    // An unknown name ends the session just as a refused selection does, so the valid "ITF eth0"
    // after it gets no answer.
    QTest::newRow("counters of an unknown interface")
        << Lines{"COUNTERS eth1", "ITF eth0"} << Outcomes{O::CountersRejected, O::Nothing}
        << std::string("ERROR\r\n") << true;
    QTest::newRow("counters without a name")
        << Lines{"COUNTERS", "ITF eth0"} << Outcomes{O::CountersRejected, O::Nothing}
        << std::string("ERROR\r\n") << true;
    // The interface exists, but without a boot id no counters are sent at all. The client sees the
    // same ERROR as for an unknown name; only the outcome differs.
    QTest::newRow("counters without a boot id")
        << Lines{"COUNTERS eth0", "ITF eth0"} << Outcomes{O::CountersUnavailable, O::Nothing}
        << std::string("ERROR\r\n") << false;
    // LIST must match the whole line, and COUNTERS must stand alone or be followed by a blank.
    // Anything else is skipped without ending the session, so the selection at the end still
    // succeeds.
    QTest::newRow("look-alikes are ignored")
        << Lines{"list", "LIST ", "LISTS", "COUNTERSeth0", "counters eth0", "ITF eth0"}
        << Outcomes{O::Nothing, O::Nothing, O::Nothing, O::Nothing, O::Nothing, O::Selected}
        << std::string("IPADDR 192.168.1.20\r\n") << true;
}

void TestClientSession::requestsBeforeTheSelection()
{
    QFETCH(std::vector<std::string>, lines);
    QFETCH(std::vector<ClientSession::Outcome>, outcomes);
    QFETCH(std::string, replies);
    QFETCH(bool, bootIdReadable);

    InterfaceTable table = MakeTable(6442450944u, 18446744073709551615u);
    table.Interfaces.push_back({"wlan0", 1, 2, "0.0.0.0"});
    FakeDetails details;
    // Done before the session gets its first line, so the id is missing from the start.
    if (!bootIdReadable)
        details.Boot.reset();
    // The session is given a pointer to the details. They are declared first and so destroyed
    // last, and outlive it.
    ClientSession session("pw", &details);
    std::string out;
    QCOMPARE(session.HandleLine("PASS pw", table, out), ClientSession::Outcome::LoggedIn);
    out.clear();
    // A row needs as many outcomes as lines, since the index is used for both.
    for (std::size_t i = 0; i < lines.size(); ++i)
        QCOMPARE(session.HandleLine(lines[i], table, out), outcomes[i]);
    QCOMPARE(out, replies);
    // The last outcome decides the phase: a selection streams, and a list leaves the choice open.
    // The other rows end with a line sent after a failed COUNTERS, so they are finished.
    QCOMPARE(session.CurrentPhase(),
             outcomes.back() == ClientSession::Outcome::Selected ? ClientSession::Phase::Streaming
             : outcomes.back() == ClientSession::Outcome::Listed ? ClientSession::Phase::Selection
                                                                 : ClientSession::Phase::Finished);
}

void TestClientSession::listIsBoundedAndKeepsTheDefault()
{
    // 300 listable names, the default route on the last one, and names no list line can carry.
    InterfaceTable table;
    // More interfaces than a list may hold, so both the limit and the place kept for the default
    // route are put to the test.
    for (int i = 0; i < 300; ++i)
        table.Interfaces.push_back({"veth" + std::to_string(i), 0, 0, "0.0.0.0"});
    // Names of 16 bytes or with a blank or tab are left out; a blank would break the fields of an
    // IFACE line. They are inserted near the front, before the limit is reached, so one that
    // slipped through would show in the result.
    table.Interfaces.insert(table.Interfaces.begin() + 5, {"sixteen-bytes-xx", 0, 0, "0.0.0.0"});
    table.Interfaces.insert(table.Interfaces.begin() + 6, {"two words", 0, 0, "0.0.0.0"});
    table.Interfaces.insert(table.Interfaces.begin() + 7, {"tab\tname", 0, 0, "0.0.0.0"});
    // Fifteen bytes is within the length limit, but this entry comes after the list is full and
    // holds no default route, so it is not listed.
    table.Interfaces.push_back({"fifteen-bytes-x", 0, 0, "0.0.0.0"});
    FakeDetails details;
    details.Up = {"veth299"};
    // The second holder is not in the table and must not produce a line of its own.
    details.Defaults = {"veth299", "gone0"};
    ClientSession session("pw", &details);
    std::string out;
    session.HandleLine("PASS pw", table, out);
    out.clear();
    QCOMPARE(session.HandleLine("LIST", table, out), ClientSession::Outcome::Listed);

    std::string expected;
    // The list has 256 entries at most: veth0 to veth254 fill 255 places, and the last goes to
    // veth299 because it holds the default route. Without that rule it would be veth255.
    for (int i = 0; i < 255; ++i)
        expected += "IFACE veth" + std::to_string(i) + " 0.0.0.0 down\r\n";
    expected += "IFACE veth299 0.0.0.0 up,default\r\nEND\r\n";
    QCOMPARE(out, expected);
}

void TestClientSession::requestsOnlyBetweenLoginAndSelection()
{
    InterfaceTable table = MakeTable(1, 2);
    FakeDetails details;

    // Before the login they are a wrong password.
    ClientSession first("pw", &details);
    std::string out;
    QCOMPARE(first.HandleLine("LIST", table, out), ClientSession::Outcome::Denied);
    QCOMPARE(out, std::string("PASS DENIED\r\n"));

    // Once streaming, and on a session without details, they are ignored like any other line.
    ClientSession streamingWithDetails("pw", &details);
    // These two lines just bring the session to Streaming; their replies, and the denial from
    // above, are cleared before the check.
    streamingWithDetails.HandleLine("PASS pw", table, out);
    streamingWithDetails.HandleLine("NITF eth0", table, out);
    out.clear();
    for (const char* line : {"LIST", "COUNTERS eth0"})
        QCOMPARE(streamingWithDetails.HandleLine(line, table, out), ClientSession::Outcome::Nothing);
    // Without details there is nothing to answer from, so the requests are skipped as unknown
    // lines. In particular "COUNTERS eth0" does not end the session, and the selection below still
    // works.
    ClientSession withoutDetails("pw");
    withoutDetails.HandleLine("PASS pw", table, out);
    out.clear();
    for (const char* line : {"LIST", "COUNTERS eth0"})
        QCOMPARE(withoutDetails.HandleLine(line, table, out), ClientSession::Outcome::Nothing);
    QCOMPARE(out, std::string());
    QCOMPARE(withoutDetails.HandleLine("ITF eth0", table, out), ClientSession::Outcome::Selected);
}

QTEST_APPLESS_MAIN(TestClientSession)
#include "TestClientSession.moc"
