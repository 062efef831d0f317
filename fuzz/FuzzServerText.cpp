// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary server bytes at arbitrary read boundaries, in both modes, with the state's invariants
// checked after every read.
//
// Input: byte 0 chooses the mode, "Log data" and the graph widths; then blocks of one length byte n
// followed by n bytes of server text. n == 0 fires the line flush timer, n == 255 drops the connection.
#include "Fakes.h"
#include "LineProtocol.h"
#include "Monitor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void CheckInvariants(const Monitor& monitor)
{
    const MonitorState& s = monitor.State();
    Check(s.FMaximum >= 1, "maximum at least 1");
    auto bound = [](std::int64_t width) { return std::max<std::int64_t>(width, 1); };
    Check(std::int64_t(s.FSentHistory.size()) <= bound(monitor.SendGraphWidth()), "sent history bounded");
    Check(std::int64_t(s.FRecvHistory.size()) <= bound(monitor.ReceiveGraphWidth()), "recv history bounded");
    if (monitor.SendGraphWidth() == monitor.ReceiveGraphWidth())
        Check(s.FSentHistory.size() == s.FRecvHistory.size(), "histories of equal length");
    Check(s.FTotalSent >= 0 && s.FTotalRecv >= 0, "totals never negative");
    Check(s.FSampleCount >= 0, "count never negative");
    std::int32_t largest = 0;
    for (std::size_t i = 0; i < s.FSentHistory.size(); ++i)
        largest = std::max(largest, std::int32_t(s.FSentHistory[i]));
    for (std::size_t i = 0; i < s.FRecvHistory.size(); ++i)
        largest = std::max(largest, std::int32_t(s.FRecvHistory[i]));
    Check(s.FMaximum == std::max<std::int64_t>(largest, 1), "maximum is the largest signed sample");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    SettingsRecord settings;
    settings.Host = "127.0.0.1";
    settings.Interface = "eth0";
    settings.Password = "pw";
    settings.NewItf = (mode & 1) != 0;
    settings.LogData = (mode & 2) != 0;
    FakeLineSocket socket;
    socket.SetConnected(true);
    FakeSettingsStore store(settings);
    FakeClock clock;
    FakeOneShotTimer timer;
    Monitor monitor(store, clock); // no presentation: the monitor counts by itself
    LineProtocol lines(monitor, socket, timer);
    monitor.SetSource(&lines);
    static const std::int64_t widths[4] = {1, 3, 64, 400};
    monitor.SetGraphWidths(widths[(mode >> 2) & 3], widths[(mode >> 4) & 3]);
    monitor.ResetAndConnect();
    lines.csSVConnect();

    std::size_t pos = 1;
    std::string text;
    while (pos < size) {
        const std::uint8_t n = data[pos++];
        if (n == 0) {
            lines.FlushPendingLine();
        } else if (n == 255) {
            lines.csSVError(10054);
            monitor.Timer1Timer();
            lines.csSVConnect();
        } else {
            const std::size_t take = std::min<std::size_t>(n, size - pos);
            text.assign(reinterpret_cast<const char*>(data + pos), take);
            pos += take;
            lines.csSVRead(text);
        }
        CheckInvariants(monitor);
    }
    lines.FlushPendingLine();
    CheckInvariants(monitor);
    return 0;
}
