// SPDX-License-Identifier: GPL-3.0-or-later
// The counter-line payload parser: any bytes are either dropped whole or give the two numbers that a
// straightforward reading of the payload gives.
#include "Fakes.h"
#include "LineProtocol.h"
#include "Monitor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

/// Reference reading: digits before the first space, digits after it; values above 2^31 - 1 fail.
bool Reference(const std::string& payload, std::uint32_t& recv, std::uint32_t& sent)
{
    std::string digits[2];
    int which = 0;
    for (char c : payload) {
        if (c >= '0' && c <= '9')
            digits[which] += c;
        if (c == ' ')
            which = 1;
    }
    std::uint32_t values[2];
    for (int i = 0; i < 2; ++i) {
        if (digits[i].empty())
            return false;
        const std::size_t first = digits[i].find_first_not_of('0');
        const std::string significant = first == std::string::npos ? "0" : digits[i].substr(first);
        if (significant.size() > 10 || std::stoll(significant) > 2147483647LL)
            return false;
        values[i] = std::uint32_t(std::stoll(significant));
    }
    recv = values[0];
    sent = values[1];
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SettingsRecord newMode;
    newMode.NewItf = true;
    FakeLineSocket socket;
    FakeSettingsStore store(newMode);
    FakeClock clock;
    FakeOneShotTimer timer;
    Monitor monitor(store, clock);
    LineProtocol lines(monitor, socket, timer);
    monitor.SetSource(&lines);
    monitor.ResetAndConnect();
    const std::string payload(reinterpret_cast<const char*>(data), size);
    lines.ProcessDataLine(payload);

    std::uint32_t recv = 0, sent = 0;
    const bool accepted = Reference(payload, recv, sent);
    const MonitorState& s = monitor.State();
    const bool took = !s.FSentHistory.empty();
    if (took != accepted || (accepted && (s.FCurRecv != recv || s.FCurSent != sent))) {
        std::fprintf(stderr, "parser disagrees: accepted %d/%d\n", int(took), int(accepted));
        std::abort();
    }
    return 0;
}
