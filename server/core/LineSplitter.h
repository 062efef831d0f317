// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Splits what a client sends into lines. CR and LF each end a line, so LF, CR and CR LF all
/// work; empty lines are skipped. A line may hold at most MaxLine bytes (its line end not
/// counted); a longer one, complete or not, makes the splitter refuse everything after it, so
/// the memory it holds never exceeds MaxLine bytes.
class LineSplitter
{
public:
    static constexpr std::size_t MaxLine = 1024;

    enum class FeedResult
    {
        Done,     // all bytes taken; an unfinished line waits for the next Feed
        Stopped,  // onLine asked to stop; the bytes after that line were not taken
        Overflow, // a line grew past MaxLine; nothing more should be fed
    };

    /// Feeds received bytes and calls onLine(std::string_view line) for each complete line; the
    /// view is valid during the call only. onLine returns false to stop handling this input; rest,
    /// when given, then gets the bytes after that line, which the splitter has not taken.
    template <typename OnLine>
    FeedResult Feed(std::string_view data, OnLine&& onLine, std::string_view* rest = nullptr)
    {
        if (FOverflow)
            return FeedResult::Overflow;
        while (!data.empty()) {
            std::size_t end = data.find_first_of("\r\n");
            std::string_view piece = data.substr(0, end);
            if (FLine.size() + piece.size() > MaxLine) {
                FOverflow = true;
                std::string().swap(FLine);
                return FeedResult::Overflow;
            }
            if (end == std::string_view::npos) {
                FLine += piece;
                break;
            }
            data.remove_prefix(end + 1);
            if (FLine.empty() && piece.empty())
                continue;
            bool keepGoing;
            if (FLine.empty()) {
                keepGoing = onLine(piece);
            } else {
                FLine += piece;
                keepGoing = onLine(std::string_view(FLine));
                FLine.clear();
            }
            if (!keepGoing) {
                if (rest)
                    *rest = data;
                return FeedResult::Stopped;
            }
        }
        return FeedResult::Done;
    }

    /// Bytes of the unfinished line held back until its line end arrives.
    std::size_t PendingBytes() const { return FLine.size(); }

private:
    std::string FLine;
    bool FOverflow = false;
};
