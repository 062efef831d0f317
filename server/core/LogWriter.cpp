// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Chooses once, from the kind of descriptor, how to write without waiting, and then sends each log
// line from a single buffer. Line first finishes the tail in FPending, then puts any notice of
// dropped lines before the new text. TryWrite reports the bytes really taken, and FPending and
// FDropped are updated from that number.
LogWriter::LogWriter(int fd, std::string prefix)
    : FFd(fd)
    , FPrefix(std::move(prefix))
{
    struct stat status
    {};
    if (::fstat(fd, &status) != 0 || S_ISREG(status.st_mode))
        return;
    if (S_ISSOCK(status.st_mode)) {
        FMethod = Method::Send;
        return;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Opening the /proc path gives a new open file description, and dup2 then puts it under the
    // old number. O_NOCTTY keeps a terminal from becoming the controlling one.
    int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0 && ::dup2(own, fd) == fd)
        FMethod = Method::Write;
    else
        FMethod = Method::Poll;
    if (own >= 0 && own != fd)
        ::close(own);
}

std::size_t LogWriter::TryWrite(std::string_view text)
{
    if (FMethod == Method::Poll) {
        pollfd ready{FFd, POLLOUT, 0};
        if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT))
            return 0;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const char* data = text.data() + written;
        const std::size_t size = text.size() - written;
        ssize_t n = FMethod == Method::Send ? ::send(FFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                            : ::write(FFd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // full (EAGAIN), or nowhere to log to: the server keeps running either way
        written += static_cast<std::size_t>(n);
        if (FMethod == Method::Poll)
            break; // the next write could wait
    }
    return written;
}

bool LogWriter::Line(std::string_view text)
{
    if (!FPending.empty()) {
        FPending.erase(0, TryWrite(FPending));
        // While a tail is still waiting, a new line would land in the middle of the unfinished
        // one, so it is dropped instead.
        if (!FPending.empty()) {
            ++FDropped;
            return false;
        }
    }
    std::string out;
    out.reserve(2 * FPrefix.size() + text.size() + 64);
    if (FDropped > 0) {
        out += FPrefix;
        out += std::to_string(FDropped);
        out += FDropped == 1 ? " log line dropped" : " log lines dropped";
        out += " (the log did not take them in time)\n";
    }
    out += FPrefix;
    out += text;
    out += '\n';
    std::size_t written = TryWrite(out);
    if (written == 0) {
        ++FDropped;
        return false;
    }
    // The notice and the line share one buffer, so the count can be reset once a single byte is
    // out: if 10 of 50 bytes were taken, the other 40 wait in FPending.
    FDropped = 0;
    FPending.assign(out, written);
    return true;
}
