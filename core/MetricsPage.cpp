// SPDX-License-Identifier: GPL-3.0-or-later
#include "MetricsPage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

enum CharClass : unsigned char
{
    NameStart = 1,  // first character of a metric name: [a-zA-Z_:]
    NameChar = 2,   // later characters of a metric name: [a-zA-Z0-9_:]
    LabelStart = 4, // first character of a label name: [a-zA-Z_]
    LabelChar = 8,  // later characters of a label name: [a-zA-Z0-9_]
    Blank = 16,     // space or tab
};

constexpr std::array<unsigned char, 256> Classes = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        unsigned char bits = 0;
        if (letter || c == ':')
            bits |= NameStart | NameChar;
        if (digit)
            bits |= NameChar | LabelChar;
        if (letter)
            bits |= LabelStart | LabelChar;
        if (c == ' ' || c == '\t')
            bits |= Blank;
        table[static_cast<std::size_t>(c)] = bits;
    }
    return table;
}();

bool Is(char c, CharClass cls)
{
    return (Classes[static_cast<unsigned char>(c)] & cls) != 0;
}

const char* SkipBlanks(const char* p, const char* end)
{
    while (p != end && Is(*p, Blank))
        ++p;
    return p;
}

const char* SkipToken(const char* p, const char* end)
{
    while (p != end && !Is(*p, Blank))
        ++p;
    return p;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool SameIgnoringCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

/// A floating-point text as the format allows it: an optional sign, then decimal digits with an
/// optional point and exponent, or "0x" hexadecimal digits with an optional point and a binary
/// exponent, or Inf / Infinity (any case); NaN (any case) without a sign.
bool IsFloatText(std::string_view t)
{
    if (SameIgnoringCase(t, "nan"))
        return true;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    const std::string_view rest = t.substr(i);
    if (SameIgnoringCase(rest, "inf") || SameIgnoringCase(rest, "infinity"))
        return true;
    const bool hex = rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X');
    if (hex)
        i += 2;
    std::size_t digits = 0;
    auto skipDigits = [&] {
        const std::size_t from = i;
        if (hex)
            while (i < t.size() && IsHexDigit(t[i]))
                ++i;
        else
            while (i < t.size() && IsDigit(t[i]))
                ++i;
        digits += i - from;
    };
    skipDigits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        skipDigits();
    }
    if (digits == 0)
        return false;
    const char mark = hex ? 'p' : 'e';
    if (i < t.size() && (t[i] == mark || t[i] == mark - 'a' + 'A')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        for (; i < t.size() && IsDigit(t[i]); ++i)
            ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    } else if (hex) {
        return false; // a hexadecimal value needs its exponent
    }
    return i == t.size();
}

/// An integer timestamp: an optional sign and decimal digits within 64 signed bits.
bool IsTimestampText(std::string_view t)
{
    const bool negative = !t.empty() && t[0] == '-';
    std::size_t i = !t.empty() && (t[0] == '+' || negative) ? 1 : 0;
    if (i == t.size())
        return false;
    const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    std::uint64_t value = 0;
    for (; i < t.size(); ++i) {
        if (!IsDigit(t[i]))
            return false;
        const unsigned digit = static_cast<unsigned>(t[i] - '0');
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

/// Reads a value text (already known to be a float text) as a byte counter: a number from 0 to
/// 2^64 - 1, fraction dropped. Decimal texts are read exactly, digit by digit.
bool ReadCounter(std::string_view t, std::uint64_t& counter)
{
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        ++i;
    }
    if (i < t.size() && !IsDigit(t[i]) && t[i] != '.')
        return false; // NaN or Inf
    if (t.size() - i > 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        double value = 0;
        const auto [end, error] =
            std::from_chars(t.data() + i + 2, t.data() + t.size(), value, std::chars_format::hex);
        if (error != std::errc() || end != t.data() + t.size() || !(value < 18446744073709551616.0))
            return false;
        if (negative && value >= 1)
            return false;
        counter = negative ? 0 : static_cast<std::uint64_t>(value);
        return true;
    }

    // Decimal: the value is the digit string times 10^(exponent - fraction digits).
    const std::size_t mantissaBegin = i;
    std::size_t pointAt = std::string_view::npos;
    for (; i < t.size() && (IsDigit(t[i]) || t[i] == '.'); ++i)
        if (t[i] == '.')
            pointAt = i;
    const std::string_view mantissa = t.substr(mantissaBegin, i - mantissaBegin);
    long exponent = 0;
    if (i < t.size()) {
        ++i; // 'e' or 'E'
        bool negativeExponent = false;
        if (t[i] == '+' || t[i] == '-')
            negativeExponent = t[i++] == '-';
        for (; i < t.size(); ++i)
            if (exponent < 100000) // far beyond any 64-bit counter either way
                exponent = exponent * 10 + (t[i] - '0');
        if (negativeExponent)
            exponent = -exponent;
    }
    const long integerDigits =
        static_cast<long>(pointAt == std::string_view::npos ? mantissa.size() : pointAt - mantissaBegin);
    const long wholeDigits = integerDigits + exponent; // digits of the mantissa that are left of the point

    std::uint64_t value = 0;
    long position = 0; // index among the mantissa's digits, the point skipped
    for (char c : mantissa) {
        if (c == '.')
            continue;
        if (position++ >= wholeDigits)
            break;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    for (; position < wholeDigits && value != 0; ++position) {
        if (value > UINT64_MAX / 10)
            return false;
        value *= 10;
    }
    if (negative && value != 0)
        return false;
    counter = value;
    return true;
}

class PageReader
{
public:
    PageReader(std::string_view page, std::string_view device)
        : FPage(page)
        , FDevice(device)
    {}

    /// Collects the device labels of the received-byte lines into devices instead of comparing them.
    void CollectDevices(NetdevDevices& devices, std::size_t maxDevices, std::size_t maxNameBytes)
    {
        FDevices = &devices;
        FMaxDevices = maxDevices;
        FMaxNameBytes = maxNameBytes;
    }

    NetdevReading Read()
    {
        const char* p = FPage.data();
        const char* const end = p + FPage.size();
        std::size_t line = 0;
        while (p != end) {
            ++line;
            const char* lineEnd =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!lineEnd)
                return Fail(line, "the page ends inside a line (cut off)");
            const char* contentEnd = lineEnd != p && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
            if (const char* problem = ReadLine(p, contentEnd))
                return Fail(line, problem);
            p = lineEnd + 1;
        }
        NetdevReading reading;
        if (FHave[0] && FHave[1]) {
            reading.Outcome = NetdevReading::Result::Found;
            reading.Received = FCounters[0];
            reading.Sent = FCounters[1];
        }
        reading.BootTime = FBootTime;
        return reading;
    }

private:
    static NetdevReading Fail(std::size_t line, const char* problem)
    {
        NetdevReading reading;
        reading.Outcome = NetdevReading::Result::Unreadable;
        reading.Line = line;
        reading.Problem = problem;
        return reading;
    }

    /// Checks one line (without its line end); returns nullptr, or the problem found.
    const char* ReadLine(const char* p, const char* end)
    {
        p = SkipBlanks(p, end);
        if (p == end)
            return nullptr;
        if (*p == '#')
            return ReadComment(p + 1, end);
        return ReadSample(p, end);
    }

    static const char* ReadMetricName(const char*& p, const char* end)
    {
        if (p == end || !Is(*p, NameStart))
            return "invalid metric name";
        ++p;
        while (p != end && Is(*p, NameChar))
            ++p;
        return nullptr;
    }

    /// A comment; HELP and TYPE lines are checked as far as they go: "# TYPE", "# TYPE name" and
    /// "# HELP name" without more are accepted.
    static const char* ReadComment(const char* p, const char* end)
    {
        p = SkipBlanks(p, end);
        const char* keywordEnd = SkipToken(p, end);
        const std::string_view keyword(p, static_cast<std::size_t>(keywordEnd - p));
        const bool help = keyword == "HELP";
        if (!help && keyword != "TYPE")
            return nullptr; // any other comment
        p = SkipBlanks(keywordEnd, end);
        if (p == end)
            return nullptr;
        if (const char* problem = ReadMetricName(p, end))
            return problem;
        if (p == end)
            return nullptr;
        if (!Is(*p, Blank))
            return "invalid metric name";
        p = SkipBlanks(p, end);
        if (help) {
            // The docstring may hold the escapes \\ and \n only.
            while (const void* found = std::memchr(p, '\\', static_cast<std::size_t>(end - p))) {
                p = static_cast<const char*>(found) + 1;
                if (p == end || (*p != '\\' && *p != 'n'))
                    return "invalid escape in HELP text";
                ++p;
            }
            return nullptr;
        }
        const char* typeEnd = SkipToken(p, end);
        const std::string_view type(p, static_cast<std::size_t>(typeEnd - p));
        if (!SameIgnoringCase(type, "counter") && !SameIgnoringCase(type, "gauge") &&
            !SameIgnoringCase(type, "histogram") && !SameIgnoringCase(type, "summary") &&
            !SameIgnoringCase(type, "untyped"))
            return "unknown metric type";
        if (SkipBlanks(typeEnd, end) != end)
            return "text after the metric type";
        return nullptr;
    }

    const char* ReadSample(const char* p, const char* end)
    {
        const char* nameBegin = p;
        // Samples of one metric mostly follow each other: a name equal to the last one is known good.
        const std::size_t lastSize = FLastName.size();
        int which; // 0 received, 1 sent, 2 boot time, -1 another metric
        if (lastSize != 0 && static_cast<std::size_t>(end - p) > lastSize &&
            std::memcmp(p, FLastName.data(), lastSize) == 0 && !Is(p[lastSize], NameChar)) {
            p += lastSize;
            which = FLastWhich;
        } else {
            if (const char* problem = ReadMetricName(p, end))
                return problem;
            const std::string_view name(nameBegin, static_cast<std::size_t>(p - nameBegin));
            which = name == MetricsNames::ReceiveBytes    ? 0
                    : name == MetricsNames::TransmitBytes ? 1
                    : name == MetricsNames::BootTime      ? 2
                                                          : -1;
            FLastName = name;
            FLastWhich = which;
        }
        const std::string_view name(nameBegin, static_cast<std::size_t>(p - nameBegin));

        bool deviceSeen = false;
        bool deviceMatches = false;
        p = SkipBlanks(p, end);
        if (p != end && *p == '{') {
            if (const char* problem = ReadLabels(p, end, which == 0 || which == 1, deviceSeen, deviceMatches))
                return problem;
            p = SkipBlanks(p, end);
        } else if (p == nameBegin + name.size() && p != end) {
            return "invalid metric name";
        }

        const char* valueEnd = SkipToken(p, end);
        const std::string_view value(p, static_cast<std::size_t>(valueEnd - p));
        if (value.empty())
            return "missing value";
        if (!IsFloatText(value))
            return "invalid value";
        p = SkipBlanks(valueEnd, end);
        if (p != end) {
            const char* stampEnd = SkipToken(p, end);
            if (!IsTimestampText(std::string_view(p, static_cast<std::size_t>(stampEnd - p))))
                return "invalid timestamp";
            if (SkipBlanks(stampEnd, end) != end)
                return "text after the timestamp";
        }

        if (which == 2 && !deviceSeen)
            FBootTime = value;
        if (FDevices && which == 0 && deviceSeen)
            AddDevice();
        if (which >= 0 && which < 2 && deviceMatches) {
            if (FHave[which])
                return "the device's counter is given twice";
            if (!ReadCounter(value, FCounters[which]))
                return "the device's counter is not a byte count";
            FHave[which] = true;
        }
        return nullptr;
    }

    /// Reads {name="value",...} from the opening brace on; p ends after the closing brace.
    const char* ReadLabels(const char*& p, const char* end, bool wanted, bool& deviceSeen,
                           bool& deviceMatches)
    {
        ++p; // '{'
        for (;;) {
            p = SkipBlanks(p, end);
            if (p == end)
                return "label set not closed";
            if (*p == '}') {
                ++p;
                return nullptr;
            }
            const char* labelBegin = p;
            if (!Is(*p, LabelStart))
                return "invalid label name";
            ++p;
            while (p != end && Is(*p, LabelChar))
                ++p;
            const std::string_view label(labelBegin, static_cast<std::size_t>(p - labelBegin));
            p = SkipBlanks(p, end);
            if (p == end || *p != '=')
                return "expected '=' after a label name";
            p = SkipBlanks(p + 1, end);
            if (p == end || *p != '"')
                return "expected '\"' before a label value";
            ++p;

            const bool isDevice = label == MetricsNames::DeviceLabel;
            if (isDevice) {
                if (deviceSeen)
                    return "device label given twice";
                deviceSeen = true;
            }
            // Label values are short: a plain loop finds their end sooner than two searches.
            const char* quote = p;
            while (quote != end && *quote != '"' && *quote != '\\')
                ++quote;
            if (quote == end)
                return "label value not closed";
            if (*quote == '"') {
                const std::string_view value(p, static_cast<std::size_t>(quote - p));
                if (isDevice && wanted)
                    deviceMatches = value == FDevice;
                if (isDevice && FDevices)
                    FDeviceName.assign(value);
                p = quote + 1;
            } else if (const char* problem = ReadEscapedValue(p, end, isDevice && wanted, deviceMatches,
                                                              isDevice && FDevices)) {
                return problem;
            }

            p = SkipBlanks(p, end);
            if (p == end)
                return "label set not closed";
            if (*p == ',')
                ++p;
            else if (*p != '}')
                return "expected ',' or '}' after a label value";
        }
    }

    /// A label value with escapes, compared with the device name as it is unescaped; p starts after
    /// the opening quote and ends after the closing one.
    const char* ReadEscapedValue(const char*& p, const char* end, bool compare, bool& matches, bool capture)
    {
        std::size_t at = 0; // characters of the device name matched so far
        bool same = true;
        if (capture)
            FDeviceName.clear();
        for (;;) {
            if (p == end)
                return "label value not closed";
            char c = *p++;
            if (c == '"')
                break;
            if (c == '\\') {
                if (p == end)
                    return "label value not closed";
                const char escaped = *p++;
                if (escaped == 'n')
                    c = '\n';
                else if (escaped == '\\' || escaped == '"')
                    c = escaped;
                else
                    return "invalid escape in a label value";
            }
            if (capture && FDeviceName.size() <= FMaxNameBytes)
                FDeviceName.push_back(c);
            if (same && (at == FDevice.size() || FDevice[at] != c))
                same = false;
            ++at;
        }
        if (compare)
            matches = same && at == FDevice.size();
        return nullptr;
    }

    void AddDevice()
    {
        if (FDevices->Names.size() == FMaxDevices || FDeviceName.size() > FMaxNameBytes)
            return;
        if (std::find(FDevices->Names.begin(), FDevices->Names.end(), FDeviceName) == FDevices->Names.end())
            FDevices->Names.push_back(FDeviceName);
    }

    std::string_view FPage;
    std::string_view FDevice;
    NetdevDevices* FDevices = nullptr; // when listing
    std::size_t FMaxDevices = 0;
    std::size_t FMaxNameBytes = 0;
    std::string FDeviceName;    // the device label of the line being read, when listing
    std::string_view FLastName; // name of the last sample read, within the page
    int FLastWhich = -1;
    bool FHave[2] = {false, false};
    std::string_view FBootTime; // the value text of the boot time, within the page
    std::uint64_t FCounters[2] = {0, 0};
};

} // namespace

NetdevReading ReadNetdevCounters(std::string_view page, std::string_view device)
{
    return PageReader(page, device).Read();
}

NetdevDevices ListNetdevDevices(std::string_view page, std::size_t maxDevices, std::size_t maxNameBytes)
{
    NetdevDevices devices;
    PageReader reader(page, std::string_view());
    reader.CollectDevices(devices, maxDevices, maxNameBytes);
    const NetdevReading reading = reader.Read();
    if (reading.Outcome == NetdevReading::Result::Unreadable) {
        devices.Readable = false;
        devices.Names.clear();
        devices.Line = reading.Line;
        devices.Problem = reading.Problem;
    }
    return devices;
}
