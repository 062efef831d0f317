// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// Writes log lines to a descriptor without ever waiting for it: a line the descriptor cannot
/// take at once is dropped and counted, and the next line that gets through is preceded by a
/// line saying how many were dropped. A line cut short by a partial write is finished before
/// anything else is written.
///
/// How it avoids waiting depends on what the descriptor is: a socket (the journal) is written
/// with MSG_DONTWAIT; a pipe or a terminal is opened again as an open file description of its
/// own with O_NONBLOCK (setting the flag on the shared one would also make it non-blocking for
/// the shell or the parent sharing it); a regular file never stalls for long and is written as
/// it is. When a pipe or terminal cannot be opened again, poll() checks it before each write.
class LogWriter
{
public:
    enum class Method
    {
        Send,  // a socket
        Write, // a regular file, or a non-blocking description of our own
        Poll,  // poll() with no wait, then write()
    };

    /// Takes over fd (it stays open; a pipe or terminal is replaced by a non-blocking
    /// description of the same file under the same number). prefix starts every line.
    LogWriter(int fd, std::string prefix);

    /// Writes prefix + text + "\n", or counts the line as dropped. True when it went out (in
    /// part, the rest following before the next line).
    bool Line(std::string_view text);

    Method UsedMethod() const { return FMethod; }
    /// Lines dropped since the last line that got through.
    std::uint64_t Dropped() const { return FDropped; }

private:
    /// Bytes of text that the descriptor took at once (0 when it takes nothing now).
    std::size_t TryWrite(std::string_view text);

    int FFd;
    std::string FPrefix;
    Method FMethod = Method::Write;
    std::string FPending; // the rest of a line written in part
    std::uint64_t FDropped = 0;
};
