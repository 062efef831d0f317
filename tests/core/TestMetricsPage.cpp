// SPDX-License-Identifier: GPL-3.0-or-later
#include "MetricsPage.h"
#include "Printing.h"

#include <QtTest/QTest>

#include <cstdint>
#include <string>

/// Reading a device's byte counters from a metrics page in the text exposition format.
class TestMetricsPage : public QObject
{
    Q_OBJECT

private slots:
    void readsCounters_data();
    void readsCounters();
    void rejectsBrokenPages_data();
    void rejectsBrokenPages();
    void lineOrderDoesNotMatter();
    void bootTime_data();
    void bootTime();
    void listsDevices_data();
    void listsDevices();
};

namespace {

using Result = NetdevReading::Result;

// The labels go in as they stand, so quotes and backslashes must already be escaped as on a page.
// The line end matters: a page whose last line lacks it is rejected as cut off.
std::string Rx(const std::string& labels, const std::string& value)
{
    return "node_network_receive_bytes_total{" + labels + "} " + value + "\n";
}

std::string Tx(const std::string& labels, const std::string& value)
{
    return "node_network_transmit_bytes_total{" + labels + "} " + value + "\n";
}

/// A page as the exporter writes it, with the HELP and TYPE lines, other metrics and other devices.
const std::string TypicalPage =
    "# HELP go_gc_duration_seconds A summary of the pause duration.\n"
    "# TYPE go_gc_duration_seconds summary\n"
    "go_gc_duration_seconds{quantile=\"0.5\"} NaN\n"
    "go_gc_duration_seconds_sum 0\n"
    "# HELP node_network_receive_bytes_total Network device statistic receive_bytes.\n"
    "# TYPE node_network_receive_bytes_total counter\n"
    "node_network_receive_bytes_total{device=\"eth0\"} 9.0983982e+07\n"
    "node_network_receive_bytes_total{device=\"lo\"} 1.29315e+06\n"
    "# HELP node_network_receive_packets_total Network device statistic receive_packets.\n"
    "# TYPE node_network_receive_packets_total counter\n"
    "node_network_receive_packets_total{device=\"eth0\"} 12345\n"
    "# HELP node_network_transmit_bytes_total Network device statistic transmit_bytes.\n"
    "# TYPE node_network_transmit_bytes_total counter\n"
    "node_network_transmit_bytes_total{device=\"eth0\"} 203696\n"
    "node_network_transmit_bytes_total{device=\"lo\"} 1.234567891e+10\n"
    "# HELP node_scrape_collector_success Whether a collector succeeded.\n"
    "# TYPE node_scrape_collector_success gauge\n"
    "node_scrape_collector_success{collector=\"netdev\"} 1\n"
    "process_max_fds +Inf\n"
    "process_min_fds -Inf\n";

} // namespace

void TestMetricsPage::readsCounters_data()
{
    QTest::addColumn<std::string>("page");
    QTest::addColumn<std::string>("device");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("sent");

    // The outcomes are held as int to fit the int column, and readsCounters casts the result in
    // the same way.
    const auto found = int(Result::Found);
    const auto none = int(Result::NoDevice);
    // The exponent forms must give whole numbers: 1.29315e+06 is 1293150 and 1.234567891e+10 is
    // 12345678910. The page also holds NaN and Inf on other metrics, which must not make it
    // unreadable.
    QTest::newRow("typical page, lo")
        << TypicalPage << std::string("lo") << found << quint64(1293150) << quint64(12345678910);
    QTest::newRow("typical page, eth0")
        << TypicalPage << std::string("eth0") << found << quint64(90983982) << quint64(203696);
    QTest::newRow("device absent") << TypicalPage << std::string("wlan0") << none << quint64(0) << quint64(0);
    // The name is compared as a whole, so "eth" does not pick up the counters of eth0.
    QTest::newRow("name is a prefix of the device")
        << TypicalPage << std::string("eth") << none << quint64(0) << quint64(0);
    // Both counters are needed. With one missing the device counts as absent, and the 5 that was
    // read is not handed out.
    QTest::newRow("only the received counter")
        << Rx("device=\"em1\"", "5") << std::string("em1") << none << quint64(0) << quint64(0);
    // A page without any text has no unfinished line, so it is readable and merely lacks the
    // device.
    QTest::newRow("empty page") << std::string() << std::string("lo") << none << quint64(0) << quint64(0);
    // One name is longer than the wanted one and the other is shorter. Neither may count as the
    // received counter, which leaves the sent one alone and the device not found.
    QTest::newRow("other metrics whose names begin alike")
        << "node_network_receive_bytes_total_x{device=\"lo\"} 1\nnode_network_receive_bytes{device=\"lo\"} "
           "2\n" +
               Tx("device=\"lo\"", "3")
        << std::string("lo") << none << quint64(0) << quint64(0);

    // The top of the range, 2^64 - 1. One more is refused, see "counter of 2^64" among the broken
    // pages.
    QTest::newRow("largest 64-bit counter")
        << Rx("device=\"lo\"", "18446744073709551615") + Tx("device=\"lo\"", "0") << std::string("lo")
        << found << quint64(18446744073709551615ull) << quint64(0);
    // 9007199254740993 is 2^53 + 1, which a double would round to an even neighbour. The second
    // value is 2^64 - 1 in exponent form, which a double would round up to 2^64, so the digits
    // must not pass through floating point.
    QTest::newRow("above 2^53 read exactly from the text")
        << Rx("device=\"lo\"", "9007199254740993") + Tx("device=\"lo\"", "1.8446744073709551615e+19")
        << std::string("lo") << found << quint64(9007199254740993ull) << quint64(18446744073709551615ull);
    // Fractions are cut off, not rounded: 1234.99 gives 1234, and 25E-1, which is 2.5, gives 2.
    QTest::newRow("fraction dropped, exponent forms")
        << Rx("device=\"lo\"", "1234.99") + Tx("device=\"lo\"", "25E-1") << std::string("lo") << found
        << quint64(1234) << quint64(2);
    // "+.5e1" is 0.5 times 10, so 5. "0x1.8p4" is 1.5 times 2^4, so 24; a hexadecimal value is
    // accepted with its binary exponent.
    QTest::newRow("signs, leading point, hexadecimal")
        << Rx("device=\"lo\"", "+.5e1") + Tx("device=\"lo\"", "0x1.8p4") << std::string("lo") << found
        << quint64(5) << quint64(24);
    // A minus sign alone does not make a counter invalid; the value has to be below zero, as -2 is
    // in "negative counter".
    QTest::newRow("minus zero") << Rx("device=\"lo\"", "-0") + Tx("device=\"lo\"", "-0.0e5")
                                << std::string("lo") << found << quint64(0) << quint64(0);
    // Blanks may stand around the name, the braces, the equals sign and a trailing comma, and may
    // be missing between the brace and the value. The last numbers are timestamps, one of them
    // negative, and must not be taken for the counter.
    QTest::newRow("timestamps, blanks and tabs")
        << std::string("  node_network_receive_bytes_total { device = \"lo\" , } \t 100 1395066363000  \n"
                       "node_network_transmit_bytes_total{device=\"lo\"}200 -17\n")
        << std::string("lo") << found << quint64(100) << quint64(200);
    // The first label value reads x,}" once unescaped. Commas, braces and escaped quotes inside
    // quotes must not end the label set, or the device label behind them would be missed.
    QTest::newRow("other labels around the device")
        << Rx("a=\"x,}\\\"\",device=\"lo\",z_1=\"\"", "7") + Tx("le=\"+Inf\",device=\"lo\"", "8")
        << std::string("lo") << found << quint64(7) << quint64(8);
    // On the page the name stands with escapes for a backslash, a quote and a line feed, and it is
    // compared after decoding. The third sample belongs to the shorter name a\b and must not count
    // as a second counter.
    QTest::newRow("escapes in the device name")
        << Rx("device=\"a\\\\b\\\"c\\nd\"", "1") + Tx("device=\"a\\\\b\\\"c\\nd\"", "2") +
               Rx("device=\"a\\\\b\"", "3")
        << std::string("a\\b\"c\nd") << found << quint64(1) << quint64(2);
    // The page names the device a\b, written with its backslash doubled. Asking for the doubled
    // form finds nothing, as raw text is not what is compared.
    QTest::newRow("escaped name is not the raw text")
        << Rx("device=\"a\\\\b\"", "1") + Tx("device=\"a\\\\b\"", "2") << std::string("a\\\\b") << none
        << quint64(0) << quint64(0);
    // The CR belongs to the line end, not to the value, and a line holding just a tab counts as
    // blank.
    QTest::newRow("CR LF line ends and blank lines")
        << "# TYPE x counter\r\n\r\n\t\n" +
               std::string("node_network_receive_bytes_total{device=\"lo\"} 4\r\n") +
               "node_network_transmit_bytes_total{device=\"lo\"} 6\r\n"
        << std::string("lo") << found << quint64(4) << quint64(6);
    // Comments are lenient where nothing can be misread: \q in free text, TYPE without a type,
    // HELP without a text and a type in capitals all pass.
    QTest::newRow("free comments") << "#\n# just words \\q\n#HELP\n# TYPE up\n# HELP up\n# TYPE up GAUGE\n" +
                                          Rx("device=\"lo\"", "1") + Tx("device=\"lo\"", "2")
                                   << std::string("lo") << found << quint64(1) << quint64(2);
    // Such values are valid on the page and matter only for the device asked for; on that one they
    // make the page unreadable.
    QTest::newRow("NaN and Inf on other devices")
        << Rx("device=\"lo\"", "1") + Tx("device=\"lo\"", "2") + Rx("device=\"x\"", "NaN") +
               Tx("device=\"x\"", "-Inf") + Tx("device=\"y\"", "+infinity")
        << std::string("lo") << found << quint64(1) << quint64(2);
}

void TestMetricsPage::readsCounters()
{
    QFETCH(std::string, page);
    QFETCH(std::string, device);
    QFETCH(int, outcome);
    QFETCH(quint64, received);
    QFETCH(quint64, sent);
    const NetdevReading reading = ReadNetdevCounters(page, device);
    QCOMPARE(int(reading.Outcome), outcome);
    QCOMPARE(quint64(reading.Received), received);
    QCOMPARE(quint64(reading.Sent), sent);
    // An absent device is an ordinary outcome, so even then there is no problem text.
    QCOMPARE(std::string(reading.Problem), std::string());
}

void TestMetricsPage::rejectsBrokenPages_data()
{
    QTest::addColumn<std::string>("page");
    QTest::addColumn<int>("line");
    QTest::addColumn<std::string>("problem");

    const std::string good = Rx("device=\"lo\"", "1") + Tx("device=\"lo\"", "2");
    // "12" would be a fine value and the line is about another device. The missing line end is the
    // one sign that digits may be lost.
    QTest::newRow("cut off inside the last line")
        << good + "node_network_receive_bytes_total{device=\"eth0\"} 12" << 3
        << std::string("the page ends inside a line (cut off)");
    QTest::newRow("cut off inside the device's line")
        << Rx("device=\"lo\"", "1") + "node_network_transmit_bytes_total{dev" << 2
        << std::string("the page ends inside a line (cut off)");
    QTest::newRow("HTML") << std::string("<!DOCTYPE html>\n<html><body>Not here</body></html>\n") << 1
                          << std::string("invalid metric name");
    // The length is given explicitly: three bytes that cannot begin a name, then the line end.
    QTest::newRow("binary") << std::string("\x01\x7f\xff\n", 4) << 1 << std::string("invalid metric name");
    QTest::newRow("bad character in a name") << good + "node-network 1\n"
                                             << 3 << std::string("invalid metric name");
    QTest::newRow("missing value") << good + "up\n" << 3 << std::string("missing value");
    QTest::newRow("value is not a number") << good + "up one\n" << 3 << std::string("invalid value");
    // The counterpart of the accepted "0x1.8p4": hexadecimal digits without a p exponent are
    // refused.
    QTest::newRow("hexadecimal without exponent") << good + "up 0x10\n" << 3 << std::string("invalid value");
    // NaN takes no sign, while Inf does: "-Inf" passes in readsCounters.
    QTest::newRow("signed NaN") << good + "up -NaN\n" << 3 << std::string("invalid value");
    QTest::newRow("fractional timestamp") << good + "up 1 1.5\n" << 3 << std::string("invalid timestamp");
    // This is 2^63, one above the largest signed 64-bit number.
    QTest::newRow("timestamp beyond 64 bits") << good + "up 1 9223372036854775808\n"
                                              << 3 << std::string("invalid timestamp");
    QTest::newRow("text after the timestamp") << good + "up 1 2 3\n"
                                              << 3 << std::string("text after the timestamp");
    QTest::newRow("label value not closed") << good + "up{a=\"b} 1\n"
                                            << 3 << std::string("label value not closed");
    // The backslash makes the second quote part of the value, so the line runs out before the
    // value is closed.
    QTest::newRow("escaped quote closes nothing") << good + "up{a=\"b\\\"} 1\n"
                                                  << 3 << std::string("label value not closed");
    // The page holds a backslash followed by t. The escapes accepted in label values are those for
    // the backslash, the quote and the line feed.
    QTest::newRow("unknown escape") << good + "up{a=\"b\\t\"} 1\n"
                                    << 3 << std::string("invalid escape in a label value");
    QTest::newRow("label set not closed") << good + "up{a=\"b\" 1\n"
                                          << 3 << std::string("expected ',' or '}' after a label value");
    QTest::newRow("unquoted label value") << good + "up{a=b} 1\n"
                                          << 3 << std::string("expected '\"' before a label value");
    QTest::newRow("label name with a digit first") << good + "up{1a=\"b\"} 1\n"
                                                   << 3 << std::string("invalid label name");
    // Both labels could name the device, and the second one would match, so the line is refused
    // instead of letting either win.
    QTest::newRow("device label twice")
        << good + "node_network_receive_bytes_total{device=\"x\",device=\"lo\"} 1\n"
        << 3 << std::string("device label given twice");
    // The repeated sample even has the same value, 2. A second one is refused without comparing,
    // since nothing tells which would be right.
    QTest::newRow("counter given twice")
        << good + Tx("device=\"lo\"", "2") << 3 << std::string("the device's counter is given twice");
    QTest::newRow("NaN counter") << Rx("device=\"lo\"", "NaN") + Tx("device=\"lo\"", "2") << 1
                                 << std::string("the device's counter is not a byte count");
    QTest::newRow("negative counter") << Rx("device=\"lo\"", "1") + Tx("device=\"lo\"", "-2") << 2
                                      << std::string("the device's counter is not a byte count");
    // 18446744073709551616 is one more than fits. It must be reported and not wrap round to 0.
    QTest::newRow("counter of 2^64") << Rx("device=\"lo\"", "18446744073709551616") + Tx("device=\"lo\"", "2")
                                     << 1 << std::string("the device's counter is not a byte count");
    // Beyond the range of a double as well, so a conversion that ends in infinity must not turn
    // into a number either.
    QTest::newRow("counter far above 64 bits") << Rx("device=\"lo\"", "1e400") + Tx("device=\"lo\"", "2") << 1
                                               << std::string("the device's counter is not a byte count");
    QTest::newRow("unknown type") << "# TYPE up counters\n" + good << 1 << std::string("unknown metric type");
    QTest::newRow("TYPE with two types")
        << "# TYPE up counter gauge\n" + good << 1 << std::string("text after the metric type");
    // An escaped quote is valid in a label value but not in HELP text, so the two need separate
    // escape rules.
    QTest::newRow("bad escape in HELP") << good + "# HELP up a \\\"quote\\\"\n"
                                        << 3 << std::string("invalid escape in HELP text");
    QTest::newRow("HELP for a bad name") << good + "# HELP 9up text\n"
                                         << 3 << std::string("invalid metric name");
}

void TestMetricsPage::rejectsBrokenPages()
{
    QFETCH(std::string, page);
    QFETCH(int, line);
    QFETCH(std::string, problem);
    const NetdevReading reading = ReadNetdevCounters(page, "lo");
    // For a number of these rows the device has both counters before the broken line; the outcome
    // must still be Unreadable, so reading cannot stop at the first match.
    QCOMPARE(int(reading.Outcome), int(Result::Unreadable));
    QCOMPARE(int(reading.Line), line);
    QCOMPARE(std::string(reading.Problem), problem);
}

void TestMetricsPage::lineOrderDoesNotMatter()
{
    // Samples before their HELP and TYPE lines, transmit before receive, families interleaved.
    const std::string page =
        Tx("device=\"lo\"", "1.5e+03") + "go_goroutines 7\n" + Rx("device=\"eth0\"", "9") +
        "# TYPE node_network_transmit_bytes_total counter\n" + Rx("device=\"lo\"", "2500") +
        "# HELP node_network_receive_bytes_total Bytes.\n" + Tx("device=\"eth0\"", "3");
    // 1.5e+03 is the sent counter, 1500, although it stands on the first line and the received one
    // comes four lines later.
    const NetdevReading lo = ReadNetdevCounters(page, "lo");
    QCOMPARE(int(lo.Outcome), int(Result::Found));
    QCOMPARE(lo.Received, std::uint64_t(2500));
    QCOMPARE(lo.Sent, std::uint64_t(1500));
    // The same page for another device, whose sent counter is on the very last line.
    const NetdevReading eth0 = ReadNetdevCounters(page, "eth0");
    QCOMPARE(eth0.Received, std::uint64_t(9));
    QCOMPARE(eth0.Sent, std::uint64_t(3));
}

// The boot time is expected as the text on the page and not as a number, so the two notations
// below stay different strings.
void TestMetricsPage::bootTime_data()
{
    QTest::addColumn<std::string>("page");
    QTest::addColumn<std::string>("bootTime");
    const std::string counters = "node_network_receive_bytes_total{device=\"eth0\"} 10\n"
                                 "node_network_transmit_bytes_total{device=\"eth0\"} 20\n";
    QTest::newRow("after the counters")
        << counters + "# HELP node_boot_time_seconds Node boot time, in unixtime.\n"
                      "# TYPE node_boot_time_seconds gauge\n"
                      "node_boot_time_seconds 1.765812345e+09\n"
        << std::string("1.765812345e+09");
    // The number behind the value is the sample's timestamp and must not end up in the boot time.
    QTest::newRow("before them, with a timestamp")
        << "node_boot_time_seconds 1765812345 1700000000000\n" + counters << std::string("1765812345");
    QTest::newRow("none") << counters << std::string();
    // The name goes on with "_total", which makes it another metric, so the boot time stays empty.
    QTest::newRow("a longer name is another metric") << counters + "node_boot_time_seconds_total 5\n"
                                                     << std::string();
}

void TestMetricsPage::bootTime()
{
    QFETCH(std::string, page);
    QFETCH(std::string, bootTime);
    const NetdevReading reading = ReadNetdevCounters(page, "eth0");
    QCOMPARE(reading.Outcome, NetdevReading::Result::Found);
    // The boot time line, before or after the counters, must not disturb their reading.
    QCOMPARE(reading.Received, std::uint64_t(10));
    QCOMPARE(std::string(reading.BootTime), bootTime);
}

void TestMetricsPage::listsDevices_data()
{
    QTest::addColumn<std::string>("page");
    QTest::addColumn<std::size_t>("maxDevices");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("problemLine"); // 0: readable

    // One byte above the name limit of 64 that listsDevices passes.
    const std::string longName(65, 'x');
    QTest::newRow("typical page") << TypicalPage << std::size_t(256) << QStringList{"eth0", "lo"} << 0;
    // Names come out decoded, in page order and once each. The received counter alone makes a
    // device count: "only-sent" has just a sent one, and "other" appears under the packets metric.
    QTest::newRow("escaped label, other labels, each name once")
        << Rx("device=\"a\\\\b\"", "1") + Rx("x=\"1\",device=\"wg\\\"0\"", "2") +
               Rx("device=\"a\\\\b\"", "3") + Tx("device=\"only-sent\"", "4") +
               "node_network_receive_packets_total{device=\"other\"} 5\n"
        << std::size_t(256) << QStringList{"a\\b", "wg\"0"} << 0;
    // The second name starts with an escaped line feed, 66 bytes once decoded, so the limit also
    // holds for names that need decoding. The 64 bytes of y just fit.
    QTest::newRow("a name above 64 bytes is skipped, plain or escaped")
        << Rx("device=\"" + longName + "\"", "1") + Rx("device=\"\\n" + longName + "\"", "1") +
               Rx("device=\"" + std::string(64, 'y') + "\"", "1")
        << std::size_t(256) << QStringList{QString(64, u'y')} << 0;
    // The third device is left out without a problem being reported: reaching the limit keeps the
    // page readable.
    QTest::newRow("at most maxDevices")
        << Rx("device=\"a\"", "1") + Rx("device=\"b\"", "1") + Rx("device=\"c\"", "1") << std::size_t(2)
        << QStringList{"a", "b"} << 0;
    QTest::newRow("a broken page lists nothing")
        << Rx("device=\"eth0\"", "1") + "node_network_receive_bytes_total{device=\"lo\" 2\n"
        << std::size_t(256) << QStringList{} << 2;
}

void TestMetricsPage::listsDevices()
{
    QFETCH(std::string, page);
    QFETCH(std::size_t, maxDevices);
    QFETCH(QStringList, names);
    QFETCH(int, problemLine);
    const NetdevDevices devices = ListNetdevDevices(page, maxDevices, 64);
    QStringList listed;
    for (const std::string& name : devices.Names)
        listed << QString::fromStdString(name);
    QCOMPARE(listed, names);
    // A problem line of 0 stands for a readable page, so one column covers both this flag and the
    // line number below.
    QCOMPARE(devices.Readable, problemLine == 0);
    QCOMPARE(int(devices.Line), problemLine);
}

QTEST_APPLESS_MAIN(TestMetricsPage)
#include "TestMetricsPage.moc"
