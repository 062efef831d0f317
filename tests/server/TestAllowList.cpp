// SPDX-License-Identifier: GPL-3.0-or-later
// Addresses as the access rules see them, and the allow-list built from --allow entries.
#include "AllowList.h"

#include <QtTest/QTest>

#include <string>

// Qt Test runs a slot once per row of the slot with the same name plus "_data", so the two must be
// kept together: a renamed half loses its rows. The column names and types are matched by QFETCH
// at run time, not by the compiler.
class TestAllowList : public QObject
{
    Q_OBJECT

private slots:
    void addressesAreReadAndGrouped_data();
    void addressesAreReadAndGrouped();
    void entriesDecideWhoMayConnect_data();
    void entriesDecideWhoMayConnect();
    void unusableEntriesAreRefused_data();
    void unusableEntriesAreRefused();
};

void TestAllowList::addressesAreReadAndGrouped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("v6");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("group"); // what per-source limits count under

    // An IPv4 address is a group of its own, so its group prints the same as the address.
    QTest::newRow("IPv4") << "127.0.0.2" << false << "127.0.0.2"
                          << "127.0.0.2";
    // The group keeps the first 64 bits and zeroes the rest. The single set bit of ::1 is in the
    // lower half, so its group is the all-zero address, still IPv6.
    QTest::newRow("IPv6 loopback") << "::1" << true << "::1"
                                   << "::";
    QTest::newRow("IPv6 by its /64") << "2001:db8:1:2:aaaa:bbbb:cccc:dddd" << true
                                     << "2001:db8:1:2:aaaa:bbbb:cccc:dddd"
                                     << "2001:db8:1:2::";
    // The mapped form must become plain IPv4 already in Parse. Otherwise one client could count
    // under two groups, and IPv4 entries would miss it.
    QTest::newRow("IPv4-mapped is IPv4") << "::ffff:10.1.2.3" << false << "10.1.2.3"
                                         << "10.1.2.3";
}

void TestAllowList::addressesAreReadAndGrouped()
{
    QFETCH(QString, text);
    QFETCH(bool, v6);
    QFETCH(QString, shown);
    QFETCH(QString, group);

    std::optional<SourceAddress> address = SourceAddress::Parse(text.toStdString());
    // QVERIFY leaves the slot on failure, so the optional is not dereferenced when the text could
    // not be parsed.
    QVERIFY(address);
    QCOMPARE(address->V6, v6);
    QCOMPARE(QString::fromStdString(address->ToString()), shown);
    QCOMPARE(QString::fromStdString(address->Group().ToString()), group);
}

void TestAllowList::entriesDecideWhoMayConnect_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("client");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("no entries: everybody") << QStringList{} << "192.0.2.7" << true;
    QTest::newRow("no entries: IPv6 too") << QStringList{} << "2001:db8::7" << true;
    QTest::newRow("IPv4 host") << QStringList{"127.0.0.2"} << "127.0.0.2" << true;
    QTest::newRow("IPv4 host, another") << QStringList{"127.0.0.2"} << "127.0.0.3" << false;
    QTest::newRow("IPv4 /30, last") << QStringList{"127.0.0.0/30"} << "127.0.0.3" << true;
    QTest::newRow("IPv4 /30, next") << QStringList{"127.0.0.0/30"} << "127.0.0.4" << false;
    // The mask ends one bit before the end of the last byte: 254 (11111110) and 255 differ in that
    // free bit alone, while 253 (11111101) differs in a bit that still counts.
    QTest::newRow("IPv4 /31 split inside a byte") << QStringList{"10.0.0.254/31"} << "10.0.0.255" << true;
    QTest::newRow("IPv4 /31 one below") << QStringList{"10.0.0.254/31"} << "10.0.0.253" << false;
    QTest::newRow("host bits of the entry ignored")
        << QStringList{"192.168.7.99/24"} << "192.168.7.1" << true;
    QTest::newRow("/0 allows all IPv4") << QStringList{"0.0.0.0/0"} << "203.0.113.9" << true;
    // A zero-length prefix compares no bits, so only the check of the address family keeps ::1 out
    // here.
    QTest::newRow("/0 IPv4 is not IPv6") << QStringList{"0.0.0.0/0"} << "::1" << false;
    QTest::newRow("IPv6 host") << QStringList{"::1"} << "::1" << true;
    QTest::newRow("IPv6 list, IPv4 client") << QStringList{"::1"} << "127.0.0.1" << false;
    QTest::newRow("IPv6 /64") << QStringList{"2001:db8:0:5::/64"} << "2001:db8:0:5:1:2:3:4" << true;
    QTest::newRow("IPv6 /64, next") << QStringList{"2001:db8:0:5::/64"} << "2001:db8:0:6::1" << false;
    QTest::newRow("mapped client, IPv4 entry") << QStringList{"127.0.0.0/8"} << "::ffff:127.0.0.9" << true;
    // The prefix is counted over 128 bits, 96 of which are the mapping, so /104 acts as the IPv4
    // prefix 104 - 96 = 8.
    QTest::newRow("mapped entry, IPv4 client") << QStringList{"::ffff:127.0.0.0/104"} << "127.0.0.9" << true;
    QTest::newRow("mapped entry, outside") << QStringList{"::ffff:127.0.0.0/104"} << "10.0.0.1" << false;
    QTest::newRow("mapped host entry") << QStringList{"::ffff:127.0.0.1"} << "127.0.0.1" << true;
    QTest::newRow("several, second matches") << QStringList{"10.0.0.0/8", "::1"} << "::1" << true;
    QTest::newRow("several, none") << QStringList{"10.0.0.0/8", "::1"} << "127.0.0.1" << false;
}

void TestAllowList::entriesDecideWhoMayConnect()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, client);
    QFETCH(bool, allowed);

    AllowList list;
    // Add returns an empty string on success and the problem otherwise. Checking it here keeps a
    // refused entry from showing up as a wrong answer of Allows.
    for (const QString& entry : entries)
        QCOMPARE(QString::fromStdString(list.Add(entry.toStdString())), QString());
    std::optional<SourceAddress> address = SourceAddress::Parse(client.toStdString());
    QVERIFY(address);
    QCOMPARE(list.Allows(*address), allowed);
}

void TestAllowList::unusableEntriesAreRefused_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("problem");

    // The message quotes the entry as it was given, and names are not resolved. For a bad prefix,
    // the upper limit named follows the family of the address: 32 or 128.
    QTest::newRow("host name") << "localhost"
                               << "\"localhost\" is not a numeric IPv4 or IPv6 address";
    QTest::newRow("empty") << ""
                           << "\"\" is not a numeric IPv4 or IPv6 address";
    QTest::newRow("IPv4 prefix too long") << "10.0.0.0/33"
                                          << "\"10.0.0.0/33\" has no prefix length from 0 to 32";
    QTest::newRow("IPv6 prefix too long") << "::1/129"
                                          << "\"::1/129\" has no prefix length from 0 to 128";
    QTest::newRow("prefix not a number") << "10.0.0.0/8x"
                                         << "\"10.0.0.0/8x\" has no prefix length from 0 to 32";
    QTest::newRow("slash without prefix") << "10.0.0.0/"
                                          << "\"10.0.0.0/\" has no prefix length from 0 to 32";
    QTest::newRow("negative prefix") << "10.0.0.0/-1"
                                     << "\"10.0.0.0/-1\" has no prefix length from 0 to 32";
    // With 95 bits the range would also take in IPv6 addresses outside the mapping, which no IPv4
    // prefix can express, so the entry is refused rather than narrowed.
    QTest::newRow("mapped prefix below the mapping")
        << "::ffff:10.0.0.0/95"
        << "\"::ffff:10.0.0.0/95\" reaches beyond the IPv4-mapped addresses (prefix below 96)";
}

void TestAllowList::unusableEntriesAreRefused()
{
    QFETCH(QString, entry);
    QFETCH(QString, problem);

    AllowList list;
    QCOMPARE(QString::fromStdString(list.Add(entry.toStdString())), problem);
    QVERIFY(list.Empty()); // nothing half-added: the list still allows everybody
}

// The tests need no event loop, so this main creates no application object. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestAllowList)
#include "TestAllowList.moc"
