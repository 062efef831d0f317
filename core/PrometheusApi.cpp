// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrometheusApi.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Prometheus {

namespace {

// The ASCII ranges are compared directly, so the locale plays no part and bytes of a multi-byte
// character are refused.
bool LabelNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Digits may follow the first character but not start a name: eth0 passes, 0eth does not.
bool LabelNameCharacter(char c)
{
    return LabelNameStart(c) || (c >= '0' && c <= '9');
}

/// text with the characters a regular expression gives a meaning escaped.
std::string RegexLiteral(std::string_view text)
{
    // Turns node.a into node\.a, so that the dot matches only a dot. SeriesPath puts the result
    // through Quoted afterwards, which doubles the backslash for the string literal around the
    // expression.
    std::string out;
    for (char c : text) {
        if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

/// The job and the label filter (when it can be used), comma-separated.
std::string CommonMatchers(const Selection& selection)
{
    std::string out;
    if (!selection.Job.empty())
        out += "job=" + Quoted(selection.Job);
    // A filter with a problem is left out silently, since it would make the whole query invalid.
    // FilterProblem also accepts a blank filter, so that case needs the second test, or a stray
    // comma would be added.
    if (FilterProblem(selection.LabelFilter).empty() &&
        selection.LabelFilter.find_first_not_of(' ') != std::string::npos)
        out += (out.empty() ? "" : ",") + selection.LabelFilter;
    return out;
}

// Gives irate(metric{matchers}[60s]) for a range of 60. The function works from the last two
// samples in the range, so the range has to be long enough to hold two.
std::string Irate(std::string_view metric, const Selection& selection, int rangeSeconds)
{
    return "irate(" + std::string(metric) + "{" + Matchers(selection) + "}[" + std::to_string(rangeSeconds) +
           "s])";
}

// sum leaves a series without labels. label_replace with an empty source label and an empty
// expression matches every time, so it simply adds the direction label, by which the two halves of
// RateQuery are told apart.
std::string Direction(std::string_view metric, std::string_view direction, const Selection& selection,
                      int rangeSeconds)
{
    return "label_replace(sum(" + Irate(metric, selection, rangeSeconds) + "),\"direction\",\"" +
           std::string(direction) + "\",\"\",\"\")";
}

// Builds a fresh answer, so series collected before the problem was found are not handed out with
// it.
Answer Unreadable(std::string problem)
{
    Answer answer;
    answer.Outcome = Answer::Result::Unreadable;
    answer.Problem = std::move(problem);
    return answer;
}

/// The common envelope: {"status":"success","data":...} or {"status":"error",...}. Returns the
/// data when the status is success, else nullptr with answer filled in.
const nlohmann::json* Envelope(const nlohmann::json& root, Answer& answer)
{
    // The comma expression fills in the answer and yields nullptr in one statement; the checks
    // below use the same form.
    if (!root.is_object())
        return answer = Unreadable("not a JSON object"), nullptr;
    const auto status = root.find("status");
    if (status == root.end() || !status->is_string())
        return answer = Unreadable("no status"), nullptr;
    if (*status == "error") {
        const auto type = root.find("errorType");
        const auto text = root.find("error");
        answer.Outcome = Answer::Result::QueryError;
        answer.Problem =
            type != root.end() && type->is_string() && !type->get_ref<const std::string&>().empty()
                ? type->get<std::string>()
                : "error"; // a refusal always says something
        if (text != root.end() && text->is_string())
            answer.Problem += ": " + text->get<std::string>();
        return nullptr;
    }
    if (*status != "success")
        return answer = Unreadable("status is neither success nor error"), nullptr;
    const auto data = root.find("data");
    if (data == root.end())
        return answer = Unreadable("no data"), nullptr;
    // Points into root, so it is valid only as long as the caller keeps that document alive and
    // unchanged.
    return &*data;
}

/// The labels of a series object, all of them strings.
bool ReadLabels(const nlohmann::json& object, Series& series)
{
    // On false, series may already hold the labels before the bad one; the callers here discard
    // it.
    if (!object.is_object())
        return false;
    series.Labels.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->is_string())
            return false;
        series.Labels.emplace_back(it.key(), it->get<std::string>());
    }
    return true;
}

bool ParseJson(std::string_view body, nlohmann::json& root, Answer& answer)
{
    // The last argument turns exceptions off: bad input comes back as a discarded value, tested
    // next, instead of being thrown.
    root = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (root.is_discarded()) {
        answer = Unreadable("not JSON");
        return false;
    }
    return true;
}

/// The problem of a sample's value text, empty when it is a rate (finite, not negative) put into value.
std::string RateProblem(const std::string& text, double& value)
{
    // The number must take up the whole text, so "12abc" is refused. strtod also accepts "NaN" and
    // "+Inf", which is why finiteness is tested separately. value is written even when a problem
    // is returned, and only the first 40 characters of the text go into the message.
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size())
        return "a value that is not a number: " + text.substr(0, 40);
    if (!std::isfinite(value) || value < 0)
        return "a value that is not a rate: " + text.substr(0, 40);
    return {};
}

/// Reads the answer to an instant query as the parser walks it, without building the document: the
/// answer of a fleet holds thousands of series, and this reading is what each update waits for.
/// Keys may come in any order and unknown ones are skipped; a key given twice counts with its last
/// value. The outcome is that of checking the whole document in this order: the envelope (status,
/// error, data), the result's type, the result, then each series, first its labels, then its value.
class VectorReader : public nlohmann::json_sax<nlohmann::json>
{
public:
    // The callbacks only record what they meet; the verdict falls here, after the walk, because
    // keys may come in any order and a later duplicate may replace an earlier value. The series
    // are moved out, so this is to be called once.
    Answer Result()
    {
        if (!FRootObject)
            return Unreadable("not a JSON object");
        if (FStatus != Text::String)
            return Unreadable("no status");
        if (FStatusText == "error") {
            Answer answer;
            answer.Outcome = Answer::Result::QueryError;
            answer.Problem = FErrorType == Text::String && !FErrorTypeText.empty() ? FErrorTypeText : "error";
            if (FError == Text::String)
                answer.Problem += ": " + FErrorText;
            return answer;
        }
        if (FStatusText != "success")
            return Unreadable("status is neither success nor error");
        if (FData == Shape::Absent)
            return Unreadable("no data");
        if (FData != Shape::Object)
            return Unreadable("data is not an object");
        if (FResultType != Text::String)
            return Unreadable("no result type");
        if (FResultTypeText != "vector")
            return Unreadable("a result of type " + FResultTypeText + " instead of vector");
        if (FResult != Shape::Array)
            return Unreadable("the result is not a list");
        // One series that cannot be read fails the whole answer; the good ones before it are not
        // returned.
        if (!FSeriesProblem.empty())
            return Unreadable(FSeriesProblem);
        Answer answer;
        answer.Outcome = Answer::Result::Success;
        answer.Series = std::move(FSeries);
        return answer;
    }

    bool null() override { return Scalar(); }
    bool boolean(bool) override { return Scalar(); }
    // Whole and fractional numbers take the same way, because a sample's time may be written as
    // 1700000000 or as 1700000000.5.
    bool number_integer(number_integer_t value) override { return Number(double(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Number(double(value)); }
    bool number_float(number_float_t value, const string_t&) override { return Number(value); }
    bool binary(binary_t&) override { return Scalar(); }

    bool string(string_t& text) override
    {
        switch (Place()) {
        case Slot::Status:
            FStatus = Text::String;
            FStatusText = text;
            break;
        case Slot::ErrorType:
            FErrorType = Text::String;
            FErrorTypeText = text;
            break;
        case Slot::Error:
            FError = Text::String;
            FErrorText = text;
            break;
        case Slot::ResultType:
            FResultType = Text::String;
            FResultTypeText = text;
            break;
        case Slot::Label:
            // The key can be moved away because the parser reports a new one before the next value
            // of the object.
            FItem.Labels.emplace_back(std::move(FKey), text);
            break;
        case Slot::Pair:
            // A string is right only as the second item. For [1,"5"], Number has raised the count
            // to 1, so the text is taken here and the count becomes 2; for ["1","5"] the first
            // string finds 0 and spoils the pair.
            if (FPairItems++ == 1)
                FValueText = text;
            else
                FPairRight = false;
            break;
        default:
            Other(Shape::Scalar);
        }
        return true;
    }

    // Each opening pushes exactly one frame, also for objects of no interest, because each closing
    // pops one. Place has to be asked before the push, while the parent is still the innermost
    // frame.
    bool start_object(std::size_t) override
    {
        switch (Place()) {
        case Slot::Root:
            FRootObject = true;
            FFrames.push_back(Frame::Root);
            return true;
        case Slot::Data:
            // A second data key replaces the first, so whatever the first one held is forgotten
            // here.
            ClearData();
            FData = Shape::Object;
            FFrames.push_back(Frame::Data);
            return true;
        case Slot::Item:
            // Starts the series afresh: FItem may have been moved from by EndItem, and a missing
            // metric or value must not be covered by the previous series' shapes.
            FItem = {};
            FItemLabels = Shape::Absent;
            FItemPair = Shape::Absent;
            FFrames.push_back(Frame::Item);
            return true;
        case Slot::Metric:
            FItem.Labels.clear();
            FItemLabels = Shape::Object;
            FFrames.push_back(Frame::Metric);
            return true;
        default:
            // Recorded before the Skip frame goes on, so that the wrong shape is charged to the
            // place where the object stands. Everything inside the frame then falls into
            // Slot::Other.
            Other(Shape::Object);
            FFrames.push_back(Frame::Skip);
            return true;
        }
    }

    bool start_array(std::size_t) override
    {
        switch (Place()) {
        case Slot::Result:
            // A repeated result key starts over, with neither the series nor the problem of the
            // earlier list.
            FResult = Shape::Array;
            FSeries.clear();
            FSeriesProblem.clear();
            FFrames.push_back(Frame::Result);
            return true;
        case Slot::Value:
            FItemPair = Shape::Array;
            FPairItems = 0;
            FPairRight = true;
            FFrames.push_back(Frame::Pair);
            return true;
        default:
            Other(Shape::Array);
            FFrames.push_back(Frame::Skip);
            return true;
        }
    }

    bool key(string_t& name) override
    {
        // Nested values overwrite the key, which does no harm: after a nested object closes, the
        // parent goes on with a new key or ends. Inside arrays the key is not looked at.
        FKey = name;
        return true;
    }

    bool end_object() override
    {
        const Frame frame = FFrames.back();
        FFrames.pop_back();
        // The frame is already popped when these run; they work on FItem and the shapes recorded
        // for it, not on the stack.
        if (frame == Frame::Item)
            EndItem();
        else if (frame == Frame::Metric)
            SortLabels();
        return true;
    }

    bool end_array() override
    {
        // Catches pairs that are too short: [1] ends with a count of 1. A third item was already
        // marked wrong when it arrived.
        if (FFrames.back() == Frame::Pair && FPairItems != 2)
            FPairRight = false;
        FFrames.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        // Stops the walk. sax_parse then returns false and ReadVector answers "not JSON" whatever
        // was collected so far.
        return false;
    }

private:
    // The containers open at the moment, by their role. Skip stands for one whose contents do not
    // matter.
    enum class Frame
    {
        Root,
        Data,
        Result,
        Item,
        Metric,
        Pair,
        Skip,
    };
    /// What the next value is, by where it stands.
    enum class Slot
    {
        Root,
        Status,
        ErrorType,
        Error,
        Data,
        ResultType,
        Result,
        Item,
        Metric,
        Value,
        Label,
        Pair,
        Other,
    };
    // What was found where a container was wanted. Absent is kept apart so that Result can tell
    // missing data from data of the wrong shape.
    enum class Shape
    {
        Absent,
        Scalar,
        Object,
        Array,
    };
    enum class Text
    {
        Absent,
        String,
        Other,
    };

    // Derives the place from the innermost open container and, in objects with known keys, the
    // last key. It changes nothing, so a callback and the Other it calls get the same reply as
    // long as no frame is pushed between them.
    Slot Place() const
    {
        if (FFrames.empty())
            return Slot::Root;
        switch (FFrames.back()) {
        case Frame::Root:
            return FKey == "status"      ? Slot::Status
                   : FKey == "errorType" ? Slot::ErrorType
                   : FKey == "error"     ? Slot::Error
                   : FKey == "data"      ? Slot::Data
                                         : Slot::Other;
        case Frame::Data:
            return FKey == "resultType" ? Slot::ResultType : FKey == "result" ? Slot::Result : Slot::Other;
        case Frame::Result:
            // After the first series that cannot be read, the rest are only walked through.
            return FSeriesProblem.empty() ? Slot::Item : Slot::Other;
        case Frame::Item:
            return FKey == "metric" ? Slot::Metric : FKey == "value" ? Slot::Value : Slot::Other;
        case Frame::Metric:
            // Every key inside metric is a label name, so the key itself is not compared with
            // anything.
            return Slot::Label;
        case Frame::Pair:
            return Slot::Pair;
        case Frame::Skip:
            break;
        }
        return Slot::Other;
    }

    /// A value other than the one its place wants, or one in a place of no interest.
    void Other(Shape shape)
    {
        // Marks the place as wrongly filled instead of stopping the parse. A later duplicate of
        // the key can still put it right, and a wrong duplicate undoes an earlier good value.
        switch (Place()) {
        case Slot::Status:
            FStatus = Text::Other;
            break;
        case Slot::ErrorType:
            FErrorType = Text::Other;
            break;
        case Slot::Error:
            FError = Text::Other;
            break;
        case Slot::Data:
            ClearData();
            FData = shape;
            break;
        case Slot::ResultType:
            FResultType = Text::Other;
            break;
        case Slot::Result:
            FResult = shape;
            FSeries.clear();
            FSeriesProblem.clear();
            break;
        case Slot::Item:
            // The list holds something that is not an object. Setting the problem also makes Place
            // skip the remaining entries.
            FSeriesProblem = "a series without its labels";
            break;
        case Slot::Metric:
            FItemLabels = shape;
            break;
        case Slot::Value:
            FItemPair = shape;
            break;
        case Slot::Label:
            FItemLabels = Shape::Scalar; // a label that is not a string: the labels cannot be read
            break;
        case Slot::Pair:
            if (FPairItems++ != 0 || shape != Shape::Scalar)
                FPairRight = false;
            break;
        case Slot::Root:
        case Slot::Other:
            break;
        }
    }

    bool Scalar()
    {
        Other(Shape::Scalar);
        return true;
    }

    bool Number(double value)
    {
        // A number is wanted only as the first item of the pair, where it is the time. As the
        // second it spoils the pair, since the sample's value has to come as a string.
        if (Place() == Slot::Pair) {
            if (FPairItems++ != 0)
                FPairRight = false;
            FItem.Time = value;
            return true;
        }
        return Scalar();
    }

    // Everything that was read below data, so that a repeated data key leaves no mix of both. The
    // caller sets FData itself.
    void ClearData()
    {
        FResultType = Text::Absent;
        FResult = Shape::Absent;
        FSeries.clear();
        FSeriesProblem.clear();
    }

    void SortLabels()
    {
        // As a document holds them: by name, the last of a name given twice. Servers send them
        // sorted already.
        auto& labels = FItem.Labels;
        const auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
        // The sort has to be stable: labels of the same name must keep the order they came in for
        // the last one to win below.
        if (!std::is_sorted(labels.begin(), labels.end(), byName))
            std::stable_sort(labels.begin(), labels.end(), byName);
        // Compacts in place and keeps the last of each run of equal names. b=1, a=2, b=3 is sorted
        // to a=2, b=1, b=3; b=1 is passed over, b=3 moves to index 1, and the list is cut to two.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i + 1 < labels.size() && labels[i + 1].first == labels[i].first)
                continue;
            // Without duplicates nothing has shifted, and the test avoids moving a label onto
            // itself.
            if (kept != i)
                labels[kept] = std::move(labels[i]);
            ++kept;
        }
        labels.resize(kept);
    }

    // Runs only for entries opened while there was no problem yet, as Place sends later ones to
    // Skip. That is how the first problem is the one reported.
    void EndItem()
    {
        if (FItemLabels != Shape::Object) {
            FSeriesProblem = "a series without its labels";
            return;
        }
        if (FItemPair != Shape::Array || !FPairRight) {
            FSeriesProblem = "a series without a [time, \"value\"] pair";
            return;
        }
        // An empty text means the value was good, so this assignment also leaves the way open for
        // the next series.
        FSeriesProblem = RateProblem(FValueText, FItem.Value);
        if (FSeriesProblem.empty())
            FSeries.push_back(std::move(FItem));
    }

    // The innermost open container is last; empty before the root opens and after it closes.
    std::vector<Frame> FFrames;
    std::string FKey; // the key of the value that comes next
    bool FRootObject = false;
    Text FStatus = Text::Absent;
    Text FErrorType = Text::Absent;
    Text FError = Text::Absent;
    Text FResultType = Text::Absent;
    std::string FStatusText, FErrorTypeText, FErrorText, FResultTypeText;
    Shape FData = Shape::Absent;
    Shape FResult = Shape::Absent;
    std::vector<Series> FSeries;
    std::string FSeriesProblem; // of the first series that cannot be read
    Series FItem;               // the series being read
    Shape FItemLabels = Shape::Absent;
    Shape FItemPair = Shape::Absent;
    int FPairItems = 0;     // values in the [time, "value"] pair so far
    bool FPairRight = true; // a number, then a string, and no more
    // Read by EndItem only when the pair was right, so a text left from an earlier series is not
    // taken for this one's.
    std::string FValueText;
};

} // namespace

// Accepts name, operator and quoted value, repeated with commas between, and blanks around each
// part. An empty or blank filter is fine, a trailing comma is not, because a name must follow it.
// Positions in the messages count from 1: env="a" x is refused at character 9.
std::string FilterProblem(std::string_view filter)
{
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < filter.size() && filter[i] == ' ')
            ++i;
    };
    skipBlanks();
    if (i == filter.size())
        return {};
    for (;;) {
        skipBlanks();
        if (i == filter.size() || !LabelNameStart(filter[i]))
            return "a label name was expected at character " + std::to_string(i + 1);
        while (i < filter.size() && LabelNameCharacter(filter[i]))
            ++i;
        skipBlanks();
        // The two-character operators are tried first, since =~ also begins with the plain =
        // tested after them. At the end of the text substr gives an empty view, which falls
        // through to the message.
        if (filter.substr(i, 2) == "=~" || filter.substr(i, 2) == "!~" || filter.substr(i, 2) == "!=")
            i += 2;
        else if (filter.substr(i, 1) == "=")
            i += 1;
        else
            return "=, !=, =~ or !~ was expected at character " + std::to_string(i + 1);
        skipBlanks();
        if (i == filter.size() || filter[i] != '"')
            return "a quoted value was expected at character " + std::to_string(i + 1);
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value.
        for (++i; i < filter.size() && filter[i] != '"'; ++i)
            if (filter[i] == '\\')
                ++i;
            else if (filter[i] == '\n' || filter[i] == '\r')
                return "a value holds a line end";
        // Greater is possible as well as equal: when a backslash is the last character, the skip
        // and the loop's own step carry i one past the size.
        if (i >= filter.size())
            return "a quoted value is not closed";
        ++i;
        skipBlanks();
        if (i == filter.size())
            return {};
        if (filter[i] != ',')
            return "a comma was expected at character " + std::to_string(i + 1);
        ++i;
    }
}

// Writes text as a PromQL string literal. The escapes keep a quote or backslash in a name from
// ending the literal early, and a line end from breaking it.
std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out + '"';
}

// With instance a:9100, no device and job node this gives
// instance="a:9100",device!="lo",job="node". There is a device matcher in either case, so the text
// is never empty; without a chosen device all but the loopback one count.
std::string Matchers(const Selection& selection)
{
    std::string out;
    if (!selection.Instance.empty())
        out += "instance=" + Quoted(selection.Instance) + ',';
    out += selection.Device.empty() ? std::string("device!=\"lo\"") : "device=" + Quoted(selection.Device);
    const std::string common = CommonMatchers(selection);
    return common.empty() ? out : out + ',' + common;
}

std::string UsageInterface(const Selection& selection)
{
    // A plain device such as eth0 stands as it is, and with instance a the result is
    // eth0{instance="a"}. A device name that itself contains a brace or starts with a quote is
    // quoted, so that it cannot be mistaken for such a composed text.
    std::string out = selection.Device.find('{') != std::string::npos || selection.Device.starts_with('"')
                          ? Quoted(selection.Device)
                          : selection.Device;
    std::string matchers =
        selection.Instance.empty() ? std::string() : "instance=" + Quoted(selection.Instance);
    const std::string common = CommonMatchers(selection);
    if (!common.empty())
        matchers += (matchers.empty() ? "" : ",") + common;
    return matchers.empty() ? out : out + '{' + matchers + '}';
}

// The or operator keeps a right-hand series only when its labels differ from those on the left.
// Both sums would have none, so without the direction label the transmit rate would be dropped.
std::string RateQuery(const Selection& selection, int rangeSeconds)
{
    return Direction(ReceiveMetric, "receive", selection, rangeSeconds) + " or " +
           Direction(TransmitMetric, "transmit", selection, rangeSeconds);
}

std::string BusiestQuery(const Selection& selection, int rangeSeconds)
{
    Selection fleet = selection;
    fleet.Instance.clear(); // the whole fleet, also while one instance is watched
    // irate drops the metric name, so the receive and transmit rates of one device carry the same
    // labels and + adds them pair by pair. There is no sum here: each instance and device is
    // ranked on its own.
    return "topk(" + std::to_string(BusiestCount) + "," + Irate(ReceiveMetric, fleet, rangeSeconds) + "+" +
           Irate(TransmitMetric, fleet, rangeSeconds) + ")";
}

// Picks the one series with the most samples in the window. Its labels go into SampleTimesQuery,
// whose answer gives the sample times from which the scrape interval is worked out.
std::string DensestSeriesQuery(const Selection& selection)
{
    return "topk(1,count_over_time(" + std::string(ReceiveMetric) + "{" + Matchers(selection) + "}[" +
           std::to_string(IntervalWindowSeconds) + "s]))";
}

std::string SampleTimesQuery(const Series& series)
{
    std::string matchers;
    // All labels are repeated as exact matchers to select this one series again. The name is left
    // out because the metric already stands in front of the braces.
    for (const auto& [name, value] : series.Labels)
        if (name != "__name__")
            matchers += (matchers.empty() ? "" : ",") + name + "=" + Quoted(value);
    return std::string(ReceiveMetric) + "{" + matchers + "}[" + std::to_string(IntervalWindowSeconds) + "s]";
}

// Returns 0 when fewer than two times are known, that is, when there is no step to measure.
int ScrapeIntervalSeconds(const std::vector<double>& times)
{
    if (times.size() < 2)
        return 0;
    std::vector<double> steps;
    steps.reserve(times.size() - 1);
    for (std::size_t i = 1; i < times.size(); ++i)
        steps.push_back(times[i] - times[i - 1]);
    // The median keeps a missed scrape from stretching the result: times 0, 15, 30, 60, 75 give
    // steps 15, 15, 30, 15, and index 2 in order is 15. With an even number of steps the upper of
    // the two middle ones is taken.
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    const double median = std::round(steps[steps.size() / 2]);
    // Steps below half a second would round to 0, which is the reply for an unknown interval, so
    // the lower bound is 1. The upper bound is one day.
    return static_cast<int>(std::clamp(median, 1.0, 86400.0));
}

int RateRangeSeconds(int scrapeIntervalSeconds)
{
    // Four intervals leave room for missed scrapes while irate still finds its two samples: 15
    // seconds give 60. An unknown interval of 0 counts as 1 and gives 4.
    return 4 * std::max(1, scrapeIntervalSeconds);
}

std::string PercentEncoded(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (char c : text) {
        // Without the unsigned byte, characters above 127 could be negative and the shift below
        // would index outside Hex. The byte 0xC3 becomes %C3.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        }
    }
    return out;
}

// Gives each segment one leading slash and no trailing one, so that a path can be appended
// directly: prom//a b/ becomes /prom/a%20b, while / and an empty prefix both become empty.
// Segments are encoded one by one to keep the slashes between them.
std::string NormalPathPrefix(std::string_view prefix)
{
    std::string out;
    std::size_t i = 0;
    while (i < prefix.size()) {
        while (i < prefix.size() && prefix[i] == '/')
            ++i;
        // find returns npos for the last segment, and min turns that into the size. After trailing
        // slashes end equals i, so nothing is added and the loop ends.
        const std::size_t end = std::min(prefix.find('/', i), prefix.size());
        if (end > i)
            out += '/' + PercentEncoded(prefix.substr(i, end - i));
        i = end;
    }
    return out;
}

std::string QueryPath(std::string_view pathPrefix, std::string_view query)
{
    return NormalPathPrefix(pathPrefix) + "/api/v1/query?query=" + PercentEncoded(query);
}

std::string SeriesPath(std::string_view pathPrefix, const Selection& selection, std::string_view typed,
                       std::size_t limit, std::int64_t nowSeconds)
{
    // The selection's instance and device are not used, so the list offers the other choices too;
    // only the job and the label filter narrow it.
    std::string matchers = CommonMatchers(selection);
    if (!typed.empty())
        matchers = "instance=~" + Quoted(".*" + RegexLiteral(typed) + ".*") + (matchers.empty() ? "" : ",") +
                   matchers;
    // The match[] parameter is written already encoded. Only series with samples since an hour
    // before nowSeconds are asked for.
    return NormalPathPrefix(pathPrefix) +
           "/api/v1/series?match%5B%5D=" + PercentEncoded(std::string(ReceiveMetric) + "{" + matchers + "}") +
           "&start=" + std::to_string(nowSeconds - 3600) + "&limit=" + std::to_string(limit);
}

// An absent label and an empty one both give an empty view. The view points into Labels and ends
// with them.
std::string_view Series::Label(std::string_view name) const
{
    for (const auto& [key, value] : Labels)
        if (key == name)
            return value;
    return {};
}

Answer ReadVector(std::string_view body)
{
    VectorReader reader;
    // Text that breaks off or goes on after the root value also fails here, so Result is asked
    // only after a complete walk.
    if (!nlohmann::json::sax_parse(body.begin(), body.end(), &reader))
        return Unreadable("not JSON");
    return reader.Result();
}

Answer ReadSeriesList(std::string_view body, std::size_t maxSeries)
{
    Answer answer;
    nlohmann::json root;
    if (!ParseJson(body, root, answer))
        return answer;
    const nlohmann::json* data = Envelope(root, answer);
    if (!data)
        return answer;
    if (!data->is_array())
        return Unreadable("the series are not a list");
    answer.Series.reserve(std::min(maxSeries, data->size()));
    for (const nlohmann::json& item : *data) {
        // Entries beyond the limit are not looked at, so a bad one among them does not fail the
        // answer.
        if (answer.Series.size() == maxSeries)
            break;
        Series series;
        if (!ReadLabels(item, series))
            return Unreadable("a series whose labels are not strings");
        answer.Series.push_back(std::move(series));
    }
    answer.Outcome = Answer::Result::Success;
    return answer;
}

Answer ReadSampleTimes(std::string_view body, std::vector<double>& times)
{
    times.clear();
    Answer answer;
    nlohmann::json root;
    if (!ParseJson(body, root, answer))
        return answer;
    const nlohmann::json* data = Envelope(root, answer);
    if (!data)
        return answer;
    if (!data->is_object())
        return Unreadable("data is not an object");
    const auto type = data->find("resultType");
    if (type == data->end() || !type->is_string() || *type != "matrix")
        return Unreadable("a result that is not a matrix");
    const auto result = data->find("result");
    if (result == data->end() || !result->is_array())
        return Unreadable("the result is not a list");
    answer.Outcome = Answer::Result::Success;
    // No series is a success with no times, from which ScrapeIntervalSeconds then gives 0.
    if (result->empty())
        return answer;
    const nlohmann::json& first = (*result)[0];
    // Only the first series is read. For something that is not an object the end iterator stands
    // in for a failed find, so one test below covers both cases.
    const auto values = first.is_object() ? first.find("values") : first.end();
    if (values == first.end() || !values->is_array())
        return Unreadable("a series without its samples");
    for (const nlohmann::json& pair : *values) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number())
            return Unreadable("a sample without its time");
        const double time = pair[0].get<double>();
        // Times must rise strictly, which keeps every step between them positive. When this fails,
        // times still holds the samples read so far, so the outcome has to be checked first.
        if (!std::isfinite(time) || (!times.empty() && time <= times.back()))
            return Unreadable("samples out of order");
        times.push_back(time);
    }
    return answer;
}

Answer ReadRange(std::string_view body, std::vector<RangeSeries>& series)
{
    series.clear();
    Answer answer;
    nlohmann::json root;
    if (!ParseJson(body, root, answer))
        return answer;
    const nlohmann::json* data = Envelope(root, answer);
    if (!data)
        return answer;
    if (!data->is_object())
        return Unreadable("data is not an object");
    const auto type = data->find("resultType");
    if (type == data->end() || !type->is_string() || *type != "matrix")
        return Unreadable("a result that is not a matrix");
    const auto result = data->find("result");
    if (result == data->end() || !result->is_array())
        return Unreadable("the result is not a list");
    // Unlike ReadSampleTimes this reads every series. An empty list is a success, and on a problem
    // the series finished before it stay in the output, so the outcome decides whether they count.
    for (const nlohmann::json& item : *result) {
        RangeSeries one;
        Series labels;
        const auto metric = item.is_object() ? item.find("metric") : item.end();
        const auto values = item.is_object() ? item.find("values") : item.end();
        if (metric == item.end() || !ReadLabels(*metric, labels))
            return Unreadable("a series without its labels");
        if (values == item.end() || !values->is_array())
            return Unreadable("a series without its samples");
        one.Labels = std::move(labels.Labels);
        for (const nlohmann::json& pair : *values) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_string())
                return Unreadable("a sample without a [time, \"value\"] pair");
            const double time = pair[0].get<double>();
            const std::string& text = pair[1].get_ref<const std::string&>();
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // The whole text must be one finite number that is not negative, the same rule as in
            // RateProblem but with its own wording.
            if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0)
                return Unreadable("a value that is not an amount: " + text.substr(0, 40));
            // The order is checked within one series only; the next one may start at an earlier
            // time again.
            if (!std::isfinite(time) || (!one.Points.empty() && time <= one.Points.back().first))
                return Unreadable("samples out of order");
            one.Points.emplace_back(time, value);
        }
        series.push_back(std::move(one));
    }
    answer.Outcome = Answer::Result::Success;
    return answer;
}

Catalog CatalogOf(const Answer& answer, std::string_view instance)
{
    Catalog catalog;
    for (const Series& series : answer.Series) {
        const std::string_view name = series.Label("instance");
        if (!name.empty())
            catalog.Instances.emplace_back(name);
        // Instances come from all series, devices only from those of the given instance, or from
        // all when it is empty. The choice of instances therefore stays complete while one is
        // selected.
        if (!series.Label("device").empty() && (instance.empty() || name == instance))
            catalog.Devices.emplace_back(series.Label("device"));
    }
    for (std::vector<std::string>* list : {&catalog.Instances, &catalog.Devices}) {
        // unique removes only neighbouring duplicates, so the sort has to come first. An instance
        // with three devices appears in three series but once in the list.
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return catalog;
}

} // namespace Prometheus
