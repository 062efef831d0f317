// SPDX-License-Identifier: GPL-3.0-or-later
#include "Printing.h"
#include "PrometheusApi.h"

#include <QtTest/QTest>

#include <string>
#include <vector>

using namespace Prometheus;

// Feeds literal JSON bodies, filter texts and label selections to a Prometheus reader and query
// builder and compares the results with exact expected text. Described flattens an answer into one
// string, so a table row can state a whole outcome, good or bad, in a single column. Queries and
// paths are compared in full, and the scrape interval test hands the times read from a matrix on
// to the interval calculation. The tests share no state and need no server. Registering
// std::string as a metatype lets the rows carry their texts through QFETCH.
Q_DECLARE_METATYPE(std::string)

/// The queries the monitor asks a Prometheus server and the reading of its JSON answers.
class TestPrometheusApi : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its rows by name: the function ending in _data runs first, then
    // the slot of the same name runs once per row. Renaming one of the pair breaks the link.
    void vectorAnswers_data();
    void vectorAnswers();
    void seriesListIsBounded();
    void seriesListAnswers_data();
    void seriesListAnswers();
    void filters_data();
    void filters();
    void queriesQuoteWhatTheUserTyped();
    void pathsAreEncoded();
    void scrapeInterval_data();
    void scrapeInterval();
    void catalogIsSortedWithoutRepeats();
};

namespace {

// Failures return early with their problem text, so series are printed for a success alone. A
// success without series gives an empty string, and the time of a sample is not printed.
std::string Described(const Answer& answer)
{
    switch (answer.Outcome) {
    case Answer::Result::QueryError:
        return "query error: " + answer.Problem;
    case Answer::Result::Unreadable:
        return "unreadable: " + answer.Problem;
    case Answer::Result::Success:
        break;
    }
    std::string text;
    for (const Series& series : answer.Series) {
        text += "{";
        // Labels come out in the order the container holds them, which the expected texts show as
        // sorted by name, not as sent.
        for (const auto& [name, value] : series.Labels)
            text += name + "=" + value + ";";
        // std::to_string prints six decimals, so 1250.5 becomes 1250.500000. The trailing space
        // belongs to the expected texts too.
        text += "} " + std::to_string(series.Value) + " ";
    }
    return text;
}

} // namespace

void TestPrometheusApi::vectorAnswers_data()
{
    QTest::addColumn<std::string>("body");
    QTest::addColumn<std::string>("reading");
    QTest::newRow("both directions")
        << std::string(R"({"status":"success","data":{"resultType":"vector","result":[)"
                       R"({"metric":{"direction":"receive"},"value":[1765800000.5,"1250.5"]},)"
                       R"({"metric":{"direction":"transmit"},"value":[1765800000.5,"0"]}]}})")
        << std::string("{direction=receive;} 1250.500000 {direction=transmit;} 0.000000 ");
    // No matching series is still a successful answer at this level; turning it into an error is
    // left to the caller.
    QTest::newRow("nothing matches")
        << std::string(R"({"status":"success","data":{"resultType":"vector","result":[]}})") << std::string();
    // Type and message are joined with a colon, and the escaped quote in the JSON arrives as a
    // plain quote.
    QTest::newRow("server's error text")
        << std::string(
               R"({"status":"error","errorType":"bad_data","error":"1:10: parse error: unexpected \"}\""})")
        << std::string("query error: bad_data: 1:10: parse error: unexpected \"}\"");
    QTest::newRow("HTML") << std::string("<html><body>Bad Gateway</body></html>")
                          << std::string("unreadable: not JSON");
    QTest::newRow("cut off") << std::string(R"({"status":"success","data":{"resultType":"vec)")
                             << std::string("unreadable: not JSON");
    // The result type is checked even when the list is empty, so an empty matrix does not pass as
    // an empty vector.
    QTest::newRow("matrix") << std::string(
                                   R"({"status":"success","data":{"resultType":"matrix","result":[]}})")
                            << std::string("unreadable: a result of type matrix instead of vector");
    // NaN parses as a floating-point number, so it needs a check of its own and gets another
    // message than text such as 5x.
    QTest::newRow("NaN") << std::string(R"({"status":"success","data":{"resultType":"vector","result":[)"
                                        R"({"metric":{},"value":[1,"NaN"]}]}})")
                         << std::string("unreadable: a value that is not a rate: NaN");
    // -5 is a valid number too, but bytes per second cannot be below zero.
    QTest::newRow("negative") << std::string(R"({"status":"success","data":{"resultType":"vector","result":[)"
                                             R"({"metric":{},"value":[1,"-5"]}]}})")
                              << std::string("unreadable: a value that is not a rate: -5");
    // Prometheus sends the sample value as a quoted string, so a bare 5 makes the pair malformed.
    QTest::newRow("value as a number")
        << std::string(R"({"status":"success","data":{"resultType":"vector","result":[)"
                       R"({"metric":{},"value":[1,5]}]}})")
        << std::string("unreadable: a series without a [time, \"value\"] pair");
    // The whole text has to be a number. A parser that stops at the first odd character would take
    // 5x for 5.
    QTest::newRow("value with trailing text")
        << std::string(R"({"status":"success","data":{"resultType":"vector","result":[)"
                       R"({"metric":{},"value":[1,"5x"]}]}})")
        << std::string("unreadable: a value that is not a number: 5x");
    QTest::newRow("label of a wrong type")
        << std::string(R"({"status":"success","data":{"resultType":"vector","result":[)"
                       R"({"metric":{"device":7},"value":[1,"5"]}]}})")
        << std::string("unreadable: a series without its labels");
    QTest::newRow("result not a list")
        << std::string(R"({"status":"success","data":{"resultType":"vector","result":{}}})")
        << std::string("unreadable: the result is not a list");
    QTest::newRow("unknown status") << std::string(R"({"status":"partial"})")
                                    << std::string("unreadable: status is neither success nor error");
    // Valid JSON with the wrong top level gets a different message from text that does not parse.
    QTest::newRow("list at the top") << std::string("[1,2]") << std::string("unreadable: not a JSON object");
    // Status and result type come after the series here, so neither can be required before the
    // series are read. Unknown keys are skipped with everything nested in them, and the label
    // device is printed before job although it was sent after it.
    QTest::newRow("keys in any order, unknown ones skipped")
        << std::string(R"({"data":{"result":[{"value":[1765800000,"7"],"extra":{"a":[1,{"b":null}]},)"
                       R"("metric":{"job":"node","device":"eth0"}}],"stats":[[]],"resultType":"vector"},)"
                       R"("warnings":["slow"],"status":"success"})")
        << std::string("{device=eth0;job=node;} 7.000000 ");
    // Repeats occur at three levels: status, label and value. The discarded value -1 must not
    // leave its complaint behind once 2 replaces it.
    QTest::newRow("a key given twice counts with its last value")
        << std::string(R"({"status":"error","data":{"resultType":"vector","result":[)"
                       R"({"metric":{"device":"a","device":"b"},"value":[1,"-1"],"value":[1,"2"]}]},)"
                       R"("status":"success"})")
        << std::string("{device=b;} 2.000000 ");
    // An empty type is replaced by the word error, and without a message nothing follows it.
    QTest::newRow("error without its type")
        << std::string(R"({"status":"error","errorType":""})") << std::string("query error: error");
    // The error status decides even though well-formed data was read before it. With no message,
    // the type stands alone without a trailing colon.
    QTest::newRow("error status with data beside it")
        << std::string(
               R"({"data":{"resultType":"vector","result":[]},"status":"error","errorType":"timeout"})")
        << std::string("query error: timeout");
    // The second series has three items in its pair and the third is a bare 7. The text names the
    // second one's fault, so a later fault must not overwrite an earlier one.
    QTest::newRow("the first unreadable series tells")
        << std::string(R"({"status":"success","data":{"resultType":"vector","result":[)"
                       R"({"metric":{},"value":[1,"1"]},{"metric":{},"value":[1,"2","3"]},7]}})")
        << std::string("unreadable: a series without a [time, \"value\"] pair");
    QTest::newRow("a series that is no object")
        << std::string(R"({"status":"success","data":{"resultType":"vector","result":[[]]}})")
        << std::string("unreadable: a series without its labels");
    // The wrong type becomes known after a series has already been read, and it still has to turn
    // the answer into a failure.
    QTest::newRow("the type after a result of series")
        << std::string(R"({"status":"success","data":{"result":[{"metric":{},"value":[1,"1"]}],)"
                       R"("resultType":"matrix"}})")
        << std::string("unreadable: a result of type matrix instead of vector");
    // One complete series precedes the cut, yet the answer counts as unreadable instead of as a
    // shorter success.
    QTest::newRow("cut off after a good series")
        << std::string(R"({"status":"success","data":{"resultType":"vector","result":[)"
                       R"({"metric":{},"value":[1,"1"]},{"metr)")
        << std::string("unreadable: not JSON");
}

// Comparing the flattened text checks outcome, problem, labels and values in one step.
void TestPrometheusApi::vectorAnswers()
{
    QFETCH(std::string, body);
    QFETCH(std::string, reading);
    QCOMPARE(Described(ReadVector(body)), reading);
}

// Fifty series are offered with a limit of 20. The first 20 are kept in the order sent, so the
// last one kept is h19.
void TestPrometheusApi::seriesListIsBounded()
{
    std::string body = R"({"status":"success","data":[)";
    for (int i = 0; i < 50; ++i)
        body += std::string(i ? "," : "") +
                R"({"__name__":"node_network_receive_bytes_total","instance":"h)" + std::to_string(i) +
                R"(:9100","device":"eth0"})";
    body += "]}";
    const Answer answer = ReadSeriesList(body, 20);
    QCOMPARE(int(answer.Series.size()), 20);
    QCOMPARE(std::string(answer.Series[19].Label("instance")), std::string("h19:9100"));
    // A label the series does not have reads as empty text, so callers need no separate check for
    // its presence.
    QCOMPARE(std::string(answer.Series[0].Label("job")), std::string());
}

void TestPrometheusApi::seriesListAnswers_data()
{
    QTest::addColumn<std::string>("body");
    QTest::addColumn<std::string>("reading");
    // This kind of answer lists label sets without values, so the value of each series prints as
    // zero.
    QTest::newRow("two") << std::string(R"({"status":"success","data":[{"instance":"a","device":"eth0"},)"
                                        R"({"instance":"b","device":"lo"}]})")
                         << std::string(
                                "{device=eth0;instance=a;} 0.000000 {device=lo;instance=b;} 0.000000 ");
    QTest::newRow("not a list") << std::string(R"({"status":"success","data":{"resultType":"vector"}})")
                                << std::string("unreadable: the series are not a list");
    // The substitute word error takes the place of the empty type, and the server's message still
    // follows it.
    QTest::newRow("error without its type")
        << std::string(R"({"status":"error","errorType":"","error":"no match[]"})")
        << std::string("query error: error: no match[]");
    QTest::newRow("error") << std::string(R"({"status":"error","errorType":"bad_data","error":"no match[]"})")
                           << std::string("query error: bad_data: no match[]");
}

// The limit of 100 lies far above the rows' lengths, so bounding plays no part here.
void TestPrometheusApi::seriesListAnswers()
{
    QFETCH(std::string, body);
    QFETCH(std::string, reading);
    QCOMPARE(Described(ReadSeriesList(body, 100)), reading);
}

// An empty problem means the filter is accepted. Positions in the messages count characters from
// 1.
void TestPrometheusApi::filters_data()
{
    QTest::addColumn<std::string>("filter");
    QTest::addColumn<std::string>("problem");
    // Blanks alone count as no filter, not as a missing label name.
    QTest::newRow("none") << std::string("  ") << std::string();
    QTest::newRow("one") << std::string(R"(job="routers")") << std::string();
    // Covers the four matching operators, blanks around an operator and after a comma, and an
    // escaped quote that must not end its value.
    QTest::newRow("several") << std::string(R"(job = "routers", site=~"eu.*",env!="test",x!~"\"y")")
                             << std::string();
    // The text has four characters, so the missing value is reported one past its end, at 5.
    QTest::newRow("no value") << std::string("job=")
                              << std::string("a quoted value was expected at character 5");
    // The value closes at character 7, so the brace at 8 is refused. Accepted, it would end the
    // matcher list in the query and turn the rest into an expression of its own.
    QTest::newRow("breaks out of the braces") << std::string(R"(job="a"} or vector(1) or up{x="y")")
                                              << std::string("a comma was expected at character 8");
    QTest::newRow("unclosed") << std::string(R"(job="a)") << std::string("a quoted value is not closed");
    // The first equals sign is the operator, so a quote is due where the second one stands.
    QTest::newRow("bad operator") << std::string(R"(job=="a")")
                                  << std::string("a quoted value was expected at character 5");
    QTest::newRow("trailing comma") << std::string(R"(job="a",)")
                                    << std::string("a label name was expected at character 9");
}

void TestPrometheusApi::filters()
{
    QFETCH(std::string, filter);
    QFETCH(std::string, problem);
    QCOMPARE(FilterProblem(filter), problem);
}

void TestPrometheusApi::queriesQuoteWhatTheUserTyped()
{
    Selection one{"web-1:9100", "eth\"0\\", "", ""};
    QCOMPARE(Matchers(one), std::string(R"(instance="web-1:9100",device="eth\"0\\")"));
    // Summing strips the labels from both halves. Without the direction label put back on each,
    // the or operator would see equal label sets and drop the transmit half.
    QCOMPARE(
        RateQuery({"h:9100", "eth0", "node", ""}, 4),
        std::string(
            R"(label_replace(sum(irate(node_network_receive_bytes_total{instance="h:9100",device="eth0",)"
            R"(job="node"}[4s])),"direction","receive","","") or )"
            R"(label_replace(sum(irate(node_network_transmit_bytes_total{instance="h:9100",device="eth0",)"
            R"(job="node"}[4s])),"direction","transmit","",""))"));
    // Every instance: the loopback device is left out unless named; a usable filter is added as typed.
    Selection fleet{"", "", "", R"(job="routers")"};
    // irate drops the metric name, so the plus sign can pair receive and transmit of the same
    // device before topk ranks the sums.
    QCOMPARE(BusiestQuery(fleet, 60),
             std::string(R"(topk(5,irate(node_network_receive_bytes_total{device!="lo",job="routers"}[60s])+)"
                         R"(irate(node_network_transmit_bytes_total{device!="lo",job="routers"}[60s])))"));
    // One instance watched: the busiest are still the whole fleet's, of the watched device.
    QCOMPARE(BusiestQuery({"web-1:9100", "eth0", "node", ""}, 4),
             std::string(R"(topk(5,irate(node_network_receive_bytes_total{device="eth0",job="node"}[4s])+)"
                         R"(irate(node_network_transmit_bytes_total{device="eth0",job="node"}[4s])))"));
    // A filter that does not pass FilterProblem is left out whole, not trimmed to its usable part,
    // so just the loopback exclusion remains.
    fleet.LabelFilter = R"(job="a"} or vector(1) or up{x="y")";
    QCOMPARE(Matchers(fleet), std::string(R"(device!="lo")"));
    // Counting samples over 120 seconds ranks the series by how often they are scraped. A loopback
    // device named outright is matched instead of excluded.
    QCOMPARE(
        DensestSeriesQuery({"h", "lo", "", ""}),
        std::string(
            R"(topk(1,count_over_time(node_network_receive_bytes_total{instance="h",device="lo"}[120s])))"));
    // The label __name__ moves in front of the braces as the metric name, while the others become
    // matchers with their backslashes doubled.
    Series series;
    series.Labels = {{"__name__", "node_network_receive_bytes_total"}, {"device", "lo"}, {"instance", "h\\"}};
    QCOMPARE(SampleTimesQuery(series),
             std::string(R"(node_network_receive_bytes_total{device="lo",instance="h\\"}[120s])"));
}

void TestPrometheusApi::pathsAreEncoded()
{
    // The prefix lacks its leading slash and has one at the end, and both are put right. The space
    // becomes %20, not a plus sign.
    QCOMPARE(QueryPath("prometheus/", "up{a=\"b c\"}"),
             std::string("/prometheus/api/v1/query?query=up%7Ba%3D%22b%20c%22%7D"));
    QCOMPARE(NormalPathPrefix("//a//b c/"), std::string("/a/b%20c"));
    QCOMPARE(NormalPathPrefix(""), std::string());
    // The typed web.1 is searched as a substring. Its dot is escaped once for the regular
    // expression and the backslash once more for the quoted string, hence two %5C. Of the
    // selection the job counts, not the instance or device. The start is 1765800000 - 3600 =
    // 1765796400, one hour back.
    QCOMPARE(
        SeriesPath("", {"ignored", "ignored", "node", ""}, "web.1", 200, 1765800000),
        std::string(
            "/api/v1/series?match%5B%5D="
            "node_network_receive_bytes_total%7Binstance%3D~%22.%2Aweb%5C%5C.1.%2A%22%2Cjob%3D%22node%22%7D"
            "&start=1765796400&limit=200"));
}

void TestPrometheusApi::scrapeInterval_data()
{
    QTest::addColumn<std::string>("body");
    QTest::addColumn<int>("interval");
    QTest::addColumn<std::string>("problem");
    const auto matrix = [](const std::string& values) {
        return R"({"status":"success","data":{"resultType":"matrix","result":[{"metric":{"device":"lo"},"values":[)" +
               values + "]}]}}";
    };
    // The gaps are 1, 1.001 and 0.999 seconds, so small jitter must not change the result of 1.
    QTest::newRow("every second") << matrix(R"([100,"1"],[101,"2"],[102.001,"3"],[103,"4"])") << 1
                                  << std::string();
    // The gaps are 15, 30, 15 and 15. Their mean would be 18.75, but one missed scrape must not
    // stretch the interval.
    QTest::newRow("every 15 s, one missed")
        << matrix(R"([100,"1"],[115,"2"],[145,"3"],[160,"4"],[175,"5"])") << 15 << std::string();
    // Gaps of 0.2 s give 1, not 0, because 0 stands for an interval that is not known yet.
    QTest::newRow("faster than a second")
        << matrix(R"([100,"1"],[100.2,"2"],[100.4,"3"])") << 1 << std::string();
    // One time has no gap to measure. That is not a problem text, just an interval of 0.
    QTest::newRow("one sample") << matrix(R"([100,"1"])") << 0 << std::string();
    QTest::newRow("no series") << std::string(
                                      R"({"status":"success","data":{"resultType":"matrix","result":[]}})")
                               << 0 << std::string();
    QTest::newRow("out of order") << matrix(R"([100,"1"],[99,"2"])") << 0
                                  << std::string("samples out of order");
    QTest::newRow("a vector") << std::string(
                                     R"({"status":"success","data":{"resultType":"vector","result":[]}})")
                              << 0 << std::string("a result that is not a matrix");
}

void TestPrometheusApi::scrapeInterval()
{
    QFETCH(std::string, body);
    QFETCH(int, interval);
    QFETCH(std::string, problem);
    std::vector<double> times;
    // The times come back through the second argument and the problem through the answer. In the
    // failing rows the times must still lead to an interval of 0.
    const Answer answer = ReadSampleTimes(body, times);
    QCOMPARE(answer.Problem, problem);
    QCOMPARE(ScrapeIntervalSeconds(times), interval);
    // The range spans four scrapes of 15 s. irate needs two samples within its range, so a missed
    // scrape still leaves enough.
    QCOMPARE(RateRangeSeconds(15), 60);
}

void TestPrometheusApi::catalogIsSortedWithoutRepeats()
{
    // Instances and devices repeat and arrive unsorted, and the last series has a device but no
    // instance.
    const Answer answer = ReadSeriesList(
        R"({"status":"success","data":[{"instance":"b:9100","device":"eth0"},{"instance":"a:9100","device":"lo"},)"
        R"({"instance":"b:9100","device":"lo"},{"instance":"a:9100","device":"eth1"},{"device":"x"}]})",
        100);
    const Catalog all = CatalogOf(answer, "");
    // The series without an instance adds no empty entry here, though its device x is still listed
    // below.
    QCOMPARE(all.Instances, (std::vector<std::string>{"a:9100", "b:9100"}));
    QCOMPARE(all.Devices, (std::vector<std::string>{"eth0", "eth1", "lo", "x"}));
    // Naming an instance narrows the devices to its own: eth0 belongs to b:9100 and x to no
    // instance, so both drop out.
    QCOMPARE(CatalogOf(answer, "a:9100").Devices, (std::vector<std::string>{"eth1", "lo"}));
}

QTEST_APPLESS_MAIN(TestPrometheusApi)
#include "TestPrometheusApi.moc"
