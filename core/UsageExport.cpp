// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageExport.h"

#include <cstdio>

namespace {

std::string CsvField(const std::string& text)
{
    // Text without any of these characters goes out unquoted; an empty text therefore gives an
    // empty field.
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // Adds a second quote before the one copied below, so a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 on are negative and would pass the test for
        // control characters below; the unsigned value keeps them out of it.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            json += escaped;
        } else {
            json += c; // bytes from 0x80 on pass as they are (UTF-8 names stay UTF-8)
        }
    }
    return json + '"';
}

} // namespace

std::string UsageDayText(int day)
{
    // A date with a four-digit year takes ten characters and the terminating zero.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
    return text;
}

std::string UsageCsv(const std::vector<UsageKeyDays>& keys)
{
    std::string csv = "kind,host,port,interface,day,received,sent,total,seconds_watched,seconds_filled,"
                      "seconds_not_watched\n";
    for (const UsageKeyDays& key : keys) {
        // The key's columns are the same on each of its rows, so they are quoted once. A key
        // without days adds no row at all.
        const std::string prefix = CsvField(key.Key.Kind) + ',' + CsvField(key.Key.Host) + ',' +
                                   std::to_string(key.Key.Port) + ',' + CsvField(key.Key.Interface) + ',';
        for (const UsageTotal& d : key.Days)
            csv += prefix + UsageDayText(d.First) + ',' + std::to_string(d.Received) + ',' +
                   std::to_string(d.Sent) + ',' + std::to_string(d.Received + d.Sent) + ',' +
                   std::to_string(d.SecondsWatched) + ',' + std::to_string(d.SecondsFilled) + ',' +
                   std::to_string(d.SecondsNotWatched()) + '\n';
    }
    return csv;
}

std::string UsageJson(const std::vector<UsageKeyDays>& keys)
{
    std::string json = "[";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const UsageKeyDays& key = keys[k];
        // The separator goes before each object but the first, which leaves no comma after the
        // last one; the days below do the same.
        json += k ? ",\n " : "\n ";
        json += "{\"kind\": " + JsonString(key.Key.Kind) + ", \"host\": " + JsonString(key.Key.Host) +
                ", \"port\": " + std::to_string(key.Key.Port) +
                ", \"interface\": " + JsonString(key.Key.Interface) + ", \"days\": [";
        for (std::size_t i = 0; i < key.Days.size(); ++i) {
            const UsageTotal& d = key.Days[i];
            json += i ? ",\n  " : "\n  ";
            json += "{\"day\": \"" + UsageDayText(d.First) +
                    "\", \"received\": " + std::to_string(d.Received) +
                    ", \"sent\": " + std::to_string(d.Sent) +
                    ", \"total\": " + std::to_string(d.Received + d.Sent) +
                    ", \"seconds_watched\": " + std::to_string(d.SecondsWatched) +
                    ", \"seconds_filled\": " + std::to_string(d.SecondsFilled) +
                    ", \"seconds_not_watched\": " + std::to_string(d.SecondsNotWatched()) + "}";
        }
        // With no days the array closes on the same line as "[]"; otherwise the bracket gets a
        // line of its own.
        json += key.Days.empty() ? "]}" : "\n ]}";
    }
    // No keys give "[]" and a line end, which is still a valid document.
    return json + (keys.empty() ? "]\n" : "\n]\n");
}
