// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics page reader on any bytes. Input: one byte giving the device name's length (low four
// bits), the name, then the page. Besides memory safety, every line is judged on its own, so the
// reading must not change when a comment and a blank line come first (only the line of a problem
// moves), when lines change order, or when every line ends with CR LF instead of LF.
#include "MetricsPage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "metrics page reader: %s\n", what);
        std::abort();
    }
}

bool SameReading(const NetdevReading& a, const NetdevReading& b)
{
    if (a.Outcome != b.Outcome)
        return false;
    return a.Outcome == NetdevReading::Result::Unreadable || (a.Received == b.Received && a.Sent == b.Sent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t nameSize = std::min<std::size_t>(data[0] & 0x0f, size - 1);
    const std::string device(reinterpret_cast<const char*>(data + 1), nameSize);
    const std::string page(reinterpret_cast<const char*>(data + 1 + nameSize), size - 1 - nameSize);

    const NetdevReading reading = ReadNetdevCounters(page, device);
    const std::size_t lines = static_cast<std::size_t>(std::count(page.begin(), page.end(), '\n'));
    if (reading.Outcome == NetdevReading::Result::Unreadable) {
        Check(!reading.Problem.empty(), "a problem without a text");
        Check(reading.Line >= 1 && reading.Line <= lines + 1, "a problem outside the page");
    } else {
        Check(reading.Problem.empty() && reading.Line == 0, "a problem on a readable page");
        Check(reading.Outcome == NetdevReading::Result::Found || (reading.Received == 0 && reading.Sent == 0),
              "counters without the device");
    }

    const NetdevReading prefixed = ReadNetdevCounters("# HELP up Text.\n\n" + page, device);
    Check(SameReading(reading, prefixed), "a leading comment changed the reading");
    if (reading.Outcome == NetdevReading::Result::Unreadable)
        Check(prefixed.Line == reading.Line + 2, "a leading comment moved the problem wrongly");

    if (!page.empty() && page.back() == '\n') {
        std::vector<std::string_view> pieces;
        std::size_t start = 0;
        for (std::size_t i = 0; i < page.size(); ++i)
            if (page[i] == '\n') {
                pieces.push_back(std::string_view(page).substr(start, i + 1 - start));
                start = i + 1;
            }
        std::string reversed;
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
            reversed.append(*it);
        Check(SameReading(reading, ReadNetdevCounters(reversed, device)), "line order changed the reading");

        if (page.find('\r') == std::string::npos) {
            std::string crlf;
            for (char c : page) {
                if (c == '\n')
                    crlf += '\r';
                crlf += c;
            }
            const NetdevReading withCr = ReadNetdevCounters(crlf, device);
            Check(SameReading(reading, withCr), "CR LF line ends changed the reading");
            Check(withCr.Line == reading.Line, "CR LF line ends moved the problem");
        }
    }
    return 0;
}
