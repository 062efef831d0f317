// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterfaceDetails.h"

#include "InterfaceReader.h"
#include "Printing.h"

#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdio>
#include <optional>
#include <string>

// Checks the parsing of route lines, flag words and boot ids, and a reader of the same kind of
// data, against hand-written text. The first three tests are table-driven: a _data slot fills the
// rows, and the slot of the same name runs once per row and fetches the columns by name. Boot ids
// are tried both as a string and through a temporary file, and the two must agree. The last test
// writes a counters file and an address list, reads them once, and then asks the reader for names,
// flags and boot id.
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

void WriteText(const QString& path, const std::string& text)
{
    // Takes the length from size(), so NUL bytes would be written too. Mode "w" empties an
    // existing file first.
    std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "w");
    QVERIFY(file);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

} // namespace

class TestInterfaceDetails : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs private slots as tests and pairs a _data slot with its test by name, so the two
    // must be renamed together.
    void defaultRoutes_data();
    void defaultRoutes();
    void flagWords_data();
    void flagWords();
    void bootId_data();
    void bootId();
    void readerTakesFlagsFromTheAddressList();
};

// The v4 rows are tab-separated in the order of the header row below, with destination, flags and
// mask in hexadecimal. The accepted rows have a zero destination, a zero mask and the lowest flag
// bit set: 0003 and 0001 give a name, 0002 does not.
void TestInterfaceDetails::defaultRoutes_data()
{
    QTest::addColumn<bool>("v6");
    QTest::addColumn<std::string>("line");
    QTest::addColumn<std::string>("name"); // empty: not a default route

    QTest::newRow("v4 default via a gateway")
        << false << std::string("eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0")
        << std::string("eth0");
    QTest::newRow("v4 default without a gateway")
        << false << std::string("ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0")
        << std::string("ppp0");
    QTest::newRow("v4 header") << false
                               << std::string(
                                      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU")
                               << std::string();
    QTest::newRow("v4 network route")
        << false << std::string("eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0")
        << std::string();
    QTest::newRow("v4 default that is not up")
        << false << std::string("eth1\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0")
        << std::string();
    // Stops before the flags and the mask: a zero destination alone must not be enough to report
    // eth0.
    QTest::newRow("v4 truncated") << false << std::string("eth0\t00000000\t010200C0") << std::string();
    QTest::newRow("v4 bad flags") << false
                                  << std::string("eth0\t00000000\t010200C0\tzz\t0\t0\t0\t00000000\t0\t0\t0")
                                  << std::string();

    // 32 hexadecimal digits make one 128-bit address; zeros stands for the destination, source or
    // next hop where a row needs an unspecified address.
    const std::string zeros(32, '0');
    QTest::newRow("v6 default")
        << true
        << zeros + " 00 " + zeros +
               " 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0"
        << std::string("eth0");
    // Destination and prefix length equal those of the default route above, so the refusal has to
    // come from a later column.
    QTest::newRow("v6 unreachable on lo")
        << true << zeros + " 00 " + zeros + " 00 " + zeros + " ffffffff 00000001 00000000 00200200       lo"
        << std::string();
    QTest::newRow("v6 network route") << true
                                      << "fd000000000000000000000000000000 40 " + zeros + " 00 " + zeros +
                                             " 00000100 00000001 00000000 00000001     eth0"
                                      << std::string();
    // Prefix lengths are hexadecimal: 80 is 128 bits, a single host, and 40 in the row above is 64
    // bits.
    QTest::newRow("v6 host route on lo") << true
                                         << "00000000000000000000000000000001 80 " + zeros + " 00 " + zeros +
                                                " 00000000 00000002 00000000 80200001       lo"
                                         << std::string();
    // Ends after the flags, with nine fields instead of ten, so there is no name to return.
    QTest::newRow("v6 without a device")
        << true << zeros + " 00 " + zeros + " 00 " + zeros + " 00000400 00000002 00000000 00000003"
        << std::string();
}

void TestInterfaceDetails::defaultRoutes()
{
    QFETCH(bool, v6);
    QFETCH(std::string, line);
    QFETCH(std::string, name);
    // The conversion to std::string gives both sides of QCOMPARE the same type.
    QCOMPARE(std::string(v6 ? RouteLines::DefaultRouteV6(line) : RouteLines::DefaultRouteV4(line)), name);
}

void TestInterfaceDetails::flagWords_data()
{
    QTest::addColumn<std::string>("words");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<bool>("isDefault");

    // Without any word an interface counts as up, and not as loopback or default; in these rows it
    // takes the word "down" to clear Up.
    QTest::newRow("none") << std::string() << true << false << false;
    QTest::newRow("up") << std::string("up") << true << false << false;
    QTest::newRow("down") << std::string("down") << false << false << false;
    QTest::newRow("all that apply") << std::string("up,loopback,default") << true << true << true;
    QTest::newRow("down, default") << std::string("down,default") << false << false << true;
    // Neither the unknown word nor the empty one between the commas ends the parsing, because
    // loopback behind them is still expected to count.
    QTest::newRow("unknown words skipped") << std::string("fast,,loopback,UP") << true << true << false;
}

void TestInterfaceDetails::flagWords()
{
    QFETCH(std::string, words);
    QFETCH(bool, up);
    QFETCH(bool, loopback);
    QFETCH(bool, isDefault);
    InterfaceFlags flags = ParseFlagWords(words);
    QCOMPARE(flags.Up, up);
    QCOMPARE(flags.Loopback, loopback);
    QCOMPARE(flags.Default, isDefault);
}

void TestInterfaceDetails::bootId_data()
{
    QTest::addColumn<std::string>("text");
    // An empty optional means the text is refused as a whole; no row expects a shortened or
    // repaired id.
    QTest::addColumn<std::optional<std::string>>("bootId");

    const std::string id = "4f712ab6-f038-4218-bc41-296707f6670b";
    QTest::newRow("as the kernel writes it") << id + "\n" << std::optional<std::string>(id);
    QTest::newRow("without a line end") << id << std::optional<std::string>(id);
    QTest::newRow("empty") << std::string() << std::optional<std::string>();
    QTest::newRow("only a line end") << std::string("\n") << std::optional<std::string>();
    // One line end at the close is accepted, but the first line is not picked out when another
    // follows.
    QTest::newRow("two lines") << id + "\n" + id + "\n" << std::optional<std::string>();
    QTest::newRow("a blank inside") << std::string("4f712ab6 f038\n") << std::optional<std::string>();
    QTest::newRow("a control byte") << std::string("4f712ab6\rf038\n") << std::optional<std::string>();
    QTest::newRow("beyond ASCII") << std::string("4f712ab6\xc3\xa9") << std::optional<std::string>();
    // The longest accepted id is 64 bytes, and one byte more is refused rather than cut. The usual
    // id above has 36.
    QTest::newRow("64 bytes") << std::string(64, 'a') << std::optional<std::string>(std::string(64, 'a'));
    QTest::newRow("65 bytes") << std::string(65, 'a') << std::optional<std::string>();
}

void TestInterfaceDetails::bootId()
{
    QFETCH(std::string, text);
    QFETCH(std::optional<std::string>, bootId);
    QCOMPARE(ParseBootId(text), bootId);

    // The reader takes the file as it is.
    QTemporaryDir dir;
    WriteText(dir.filePath("boot_id"), text);
    // Only the boot id path matters here: the test never calls Read, so the counters path is just
    // a placeholder argument.
    InterfaceReader reader("/proc/net/dev", InterfaceReader::AddressSource::None, {},
                           dir.filePath("boot_id").toStdString());
    QCOMPARE(reader.BootId(), bootId);
}

void TestInterfaceDetails::readerTakesFlagsFromTheAddressList()
{
    QTemporaryDir dir;
    const QString counters = dir.filePath("net-dev");
    const QString addresses = dir.filePath("addresses");
    WriteText(counters, "header\nheader\n"
                        "lo: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n"
                        "eth0: 3 0 0 0 0 0 0 0 4 0 0 0 0 0 0 0\n"
                        "wlan0: 5 0 0 0 0 0 0 0 6 0 0 0 0 0 0 0\n"
                        "usb0: 7 0 0 0 0 0 0 0 8 0 0 0 0 0 0 0\n");
    // Covers what the checks below rely on: eth0 is listed twice with conflicting flags, wlan0 is
    // down but still marked default, and usb0 is left out.
    WriteText(addresses, "# name address flags\n"
                         "lo 127.0.0.1 up,loopback\n"
                         "eth0 192.0.2.2 up,default\n"
                         "wlan0 0.0.0.0 down,default\n"
                         "eth0 192.0.2.3 down\n");
    InterfaceReader reader(counters.toStdString(), InterfaceReader::AddressSource::File,
                           addresses.toStdString(), dir.filePath("missing").toStdString());
    InterfaceTable table;
    QVERIFY(reader.Read(table));

    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    QCOMPARE(reader.DefaultRouteInterfaces(), (std::vector<std::string>{"eth0", "wlan0"}));
    struct Expected
    {
        const char* Name;
        bool Up;
        bool Loopback;
    };
    // eth0 stays up because its first entry wins over the later "down". usb0 has no entry and gets
    // the defaults, up and not loopback.
    for (Expected e : {Expected{"lo", true, true}, Expected{"eth0", true, false},
                       Expected{"wlan0", false, false}, Expected{"usb0", true, false}}) {
        InterfaceFlags flags = reader.LinkFlags(e.Name);
        QCOMPARE(flags.Up, e.Up);
        QCOMPARE(flags.Loopback, e.Loopback);
        QCOMPARE(flags.Default, false); // told apart by DefaultRouteInterfaces
    }
    // The boot id path names a file that was never created, which gives an empty optional and did
    // not make Read fail.
    QCOMPARE(reader.BootId(), std::optional<std::string>());
}

QTEST_APPLESS_MAIN(TestInterfaceDetails)
#include "TestInterfaceDetails.moc"
