// SPDX-License-Identifier: GPL-3.0-or-later
// The daemon's work per interval apart from the sockets: parsing one reading of the counters
// and formatting the counter line of every client.
#include "ClientSession.h"
#include "InterfaceTable.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Builds text in the layout of /proc/net/dev: two header lines, then one line for each interface
// from eth0 up, with eight receive and eight transmit fields. The byte counts exceed 32 bits, so
// the parser has to handle wide values.
std::string NetDevText(int interfaces)
{
    std::string text =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
        "drop fifo colls carrier compressed\n";
    for (int i = 0; i < interfaces; ++i)
        text += "  eth" + std::to_string(i) +
                ": 123456789012 98765432 0 12 0 0 0 3456 987654321098 87654321 0 0 0 "
                "0 0 0\n";
    return text;
}

void ParseReading(benchmark::State& state)
{
    std::string text = NetDevText(static_cast<int>(state.range(0)));
    // Kept across iterations, so every pass after the first parses into a table that is already
    // filled, as in a running daemon.
    InterfaceTable table;
    for (auto _ : state) {
        ParseNetDev(text, table);
        benchmark::DoNotOptimize(table.Interfaces.data());
    }
}
BENCHMARK(ParseReading)->Arg(4)->Arg(32);

/// One tick for N streaming clients spread over 8 interfaces, half in each mode.
void TickAllClients(benchmark::State& state)
{
    const auto clients = static_cast<std::size_t>(state.range(0));
    InterfaceTable table;
    ParseNetDev(NetDevText(8), table);
    std::vector<ClientSession> sessions(clients, ClientSession("pw"));
    std::string out;
    for (std::size_t i = 0; i < clients; ++i) {
        sessions[i].HandleLine("PASS pw", table, out);
        // Client 9 sends "NITF eth1" and client 10 "ITF eth2"; as 8 is even, the clients of one
        // interface all share one mode.
        sessions[i].HandleLine((i % 2 ? "NITF eth" : "ITF eth") + std::to_string(i % 8), table, out);
    }
    for (auto _ : state) {
        // Advances the counters in place, which keeps parsing out of this figure while every tick
        // still sees new traffic.
        for (InterfaceState& itf : table.Interfaces) {
            itf.RxBytes += 1500;
            itf.TxBytes += 60;
        }
        for (ClientSession& session : sessions) {
            // Drops the previous client's output, and at first what the logins left, so the buffer
            // doesn't grow with the number of clients.
            out.clear();
            session.Tick(table, out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Makes the reported rate one per client tick: 10 iterations with 1000 clients count as 10,000
    // items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * clients));
}
BENCHMARK(TickAllClients)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
