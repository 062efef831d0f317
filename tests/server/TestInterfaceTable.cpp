#include "InterfaceTable.h"

#include "Printing.h"

#include <QtTest/QTest>

#include <cstdint>
#include <string>

namespace {

const std::string Header =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
    "errs drop fifo colls carrier compressed\n";

} // namespace

class TestInterfaceTable : public QObject
{
    Q_OBJECT

private slots:
    void parsesKernelLayout();
    void parsesCountersOfOneLine_data();
    void parsesCountersOfOneLine();
    void namesAreExact();
    void textWithoutInterfacesFails_data();
    void textWithoutInterfacesFails();
    void addressListSetsFirstEntryPerName();
};

void TestInterfaceTable::parsesKernelLayout()
{
    std::string text =
        Header + "    lo: 8391622   60466    0    0    0     0          0         0  8391622   60466    0  "
                 "  0    0     0       0          0\n"
                 "  eth0: 18446744073709551615 1 0 0 0 0 0 0 4294967296 2 0 0 0 0 0 0\n"
                 "wlp2s0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
    InterfaceTable table;
    table.Interfaces.push_back({"stale", 1, 1, "1.2.3.4"});
    QVERIFY(ParseNetDev(text, table));
    QCOMPARE(table.Interfaces.size(), std::size_t{3});
    QCOMPARE(table.Interfaces[0].Name, std::string("lo"));
    QCOMPARE(table.Interfaces[0].RxBytes, std::uint64_t{8391622});
    QCOMPARE(table.Interfaces[0].TxBytes, std::uint64_t{8391622});
    QCOMPARE(table.Interfaces[1].Name, std::string("eth0"));
    QCOMPARE(table.Interfaces[1].RxBytes, std::uint64_t{18446744073709551615u}); // full 64 bits, no wrap
    QCOMPARE(table.Interfaces[1].TxBytes, std::uint64_t{4294967296});
    QCOMPARE(table.Interfaces[2].Name, std::string("wlp2s0")); // last line without a line end
    QCOMPARE(table.Interfaces[1].Address, std::string("0.0.0.0"));
    QVERIFY(table.Find("stale") == nullptr);
}

void TestInterfaceTable::parsesCountersOfOneLine_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<std::uint64_t>("rx");
    QTest::addColumn<std::uint64_t>("tx");

    QTest::newRow("blanks and tabs") << std::string("\t eth0 :\t11  2 3 4 5 6 7 8\t99 1 2 3 4 5 6 7 \r")
                                     << true << std::uint64_t{11} << std::uint64_t{99};
    QTest::newRow("counter glued to the colon")
        << std::string("eth0:123456789012 2 3 4 5 6 7 8 42 0 0 0 0 0 0 0") << true
        << std::uint64_t{123456789012} << std::uint64_t{42};
    QTest::newRow("nine fields suffice")
        << std::string("eth0: 1 2 3 4 5 6 7 8 9") << true << std::uint64_t{1} << std::uint64_t{9};
    QTest::newRow("eight fields") << std::string("eth0: 1 2 3 4 5 6 7 8") << false << std::uint64_t{0}
                                  << std::uint64_t{0};
    QTest::newRow("negative field") << std::string("eth0: -1 2 3 4 5 6 7 8 9") << false << std::uint64_t{0}
                                    << std::uint64_t{0};
    QTest::newRow("letters in a field")
        << std::string("eth0: 1 2 3 4 5 6 7 8 9x") << false << std::uint64_t{0} << std::uint64_t{0};
    QTest::newRow("beyond 64 bits") << std::string("eth0: 18446744073709551616 2 3 4 5 6 7 8 9") << false
                                    << std::uint64_t{0} << std::uint64_t{0};
    QTest::newRow("no name") << std::string(" : 1 2 3 4 5 6 7 8 9") << false << std::uint64_t{0}
                             << std::uint64_t{0};
}

void TestInterfaceTable::parsesCountersOfOneLine()
{
    QFETCH(std::string, line);
    QFETCH(bool, accepted);
    QFETCH(std::uint64_t, rx);
    QFETCH(std::uint64_t, tx);

    InterfaceTable table;
    std::string text = Header + line + "\nlo: 5 0 0 0 0 0 0 0 6 0 0 0 0 0 0 0\n";
    QVERIFY(ParseNetDev(text, table));
    const InterfaceState* eth0 = table.Find("eth0");
    QCOMPARE(eth0 != nullptr, accepted);
    if (eth0) {
        QCOMPARE(eth0->RxBytes, rx);
        QCOMPARE(eth0->TxBytes, tx);
    }
    // A bad line never disturbs the next one.
    QVERIFY(table.Find("lo") != nullptr);
    QCOMPARE(table.Find("lo")->TxBytes, std::uint64_t{6});
}

void TestInterfaceTable::namesAreExact()
{
    InterfaceTable table;
    QVERIFY(ParseNetDev(Header + "eth0: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n", table));
    QVERIFY(table.Find("eth0") != nullptr);
    for (const char* other : {"ETH0", "eth", "eth0 ", " eth0", "eth00", "", "eth0:"})
        QVERIFY2(table.Find(other) == nullptr, other);
}

void TestInterfaceTable::textWithoutInterfacesFails_data()
{
    QTest::addColumn<std::string>("text");
    QTest::newRow("empty") << std::string();
    QTest::newRow("headers only") << Header;
    QTest::newRow("half a file") << Header.substr(0, 40);
}

void TestInterfaceTable::textWithoutInterfacesFails()
{
    QFETCH(std::string, text);
    InterfaceTable table;
    QVERIFY(!ParseNetDev(text, table));
    QVERIFY(table.Interfaces.empty());
}

void TestInterfaceTable::addressListSetsFirstEntryPerName()
{
    InterfaceTable table;
    QVERIFY(ParseNetDev(Header + "lo: 0 0 0 0 0 0 0 0 0\neth0: 0 0 0 0 0 0 0 0 0\nwg0: 0 0 0 0 0 0 0 0 0\n",
                        table));
    ApplyAddressList("# name address\n"
                     "\n"
                     "eth0 192.168.1.20\r\n"
                     "eth0 10.0.0.1\n"
                     "  lo\t127.0.0.1  \n"
                     "wg0\n"
                     "ghost 10.9.9.9\n",
                     table);
    QCOMPARE(table.Find("eth0")->Address, std::string("192.168.1.20"));
    QCOMPARE(table.Find("lo")->Address, std::string("127.0.0.1"));
    QCOMPARE(table.Find("wg0")->Address, std::string("0.0.0.0")); // listed without an address
    QVERIFY(table.Find("ghost") == nullptr);                      // the list never adds interfaces
}

QTEST_APPLESS_MAIN(TestInterfaceTable)
#include "TestInterfaceTable.moc"
