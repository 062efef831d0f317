// SPDX-License-Identifier: GPL-3.0-or-later
// One scrape of a node_exporter netdev page with 40 network devices: the whole page is read and the
// two byte counters of one device are picked out. The page has the exporter's own metrics (as
// node_exporter 1.5 writes them) and all 17 netdev families with HELP and TYPE lines, about 60 kB.
#include "MetricsPage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Times how long ReadNetdevCounters takes to find one device in a metrics page held in memory, so
// neither network nor disk enters the figure. NetdevPage builds the page from this fixed text, the
// generated netdev families and a short tail, and DeviceName supplies the device names both for
// the page and for the lookup, which is why the two agree. The numbers come from a fixed seed, so
// runs with the same device count read the same text. ReadOneScrape builds the page before the
// timed loop and checks once that the device can be found.
const char* const ExporterMetrics =
    R"PAGE(# HELP go_gc_duration_seconds A summary of the pause duration of garbage collection cycles.
# TYPE go_gc_duration_seconds summary
go_gc_duration_seconds{quantile="0"} 0
go_gc_duration_seconds{quantile="0.25"} 0
go_gc_duration_seconds{quantile="0.5"} 0
go_gc_duration_seconds{quantile="0.75"} 0
go_gc_duration_seconds{quantile="1"} 0
go_gc_duration_seconds_sum 0
go_gc_duration_seconds_count 0
# HELP go_goroutines Number of goroutines that currently exist.
# TYPE go_goroutines gauge
go_goroutines 7
# HELP go_info Information about the Go environment.
# TYPE go_info gauge
go_info{version="go1.19.8"} 1
# HELP go_memstats_alloc_bytes Number of bytes allocated and still in use.
# TYPE go_memstats_alloc_bytes gauge
go_memstats_alloc_bytes 654960
# HELP go_memstats_alloc_bytes_total Total number of bytes allocated, even if freed.
# TYPE go_memstats_alloc_bytes_total counter
go_memstats_alloc_bytes_total 654960
# HELP go_memstats_buck_hash_sys_bytes Number of bytes used by the profiling bucket hash table.
# TYPE go_memstats_buck_hash_sys_bytes gauge
go_memstats_buck_hash_sys_bytes 1.445785e+06
# HELP go_memstats_frees_total Total number of frees.
# TYPE go_memstats_frees_total counter
go_memstats_frees_total 201
# HELP go_memstats_gc_sys_bytes Number of bytes used for garbage collection system metadata.
# TYPE go_memstats_gc_sys_bytes gauge
go_memstats_gc_sys_bytes 8.086432e+06
# HELP go_memstats_heap_alloc_bytes Number of heap bytes allocated and still in use.
# TYPE go_memstats_heap_alloc_bytes gauge
go_memstats_heap_alloc_bytes 654960
# HELP go_memstats_heap_idle_bytes Number of heap bytes waiting to be used.
# TYPE go_memstats_heap_idle_bytes gauge
go_memstats_heap_idle_bytes 1.826816e+06
# HELP go_memstats_heap_inuse_bytes Number of heap bytes that are in use.
# TYPE go_memstats_heap_inuse_bytes gauge
go_memstats_heap_inuse_bytes 2.00704e+06
# HELP go_memstats_heap_objects Number of allocated objects.
# TYPE go_memstats_heap_objects gauge
go_memstats_heap_objects 4509
# HELP go_memstats_heap_released_bytes Number of heap bytes released to OS.
# TYPE go_memstats_heap_released_bytes gauge
go_memstats_heap_released_bytes 1.826816e+06
# HELP go_memstats_heap_sys_bytes Number of heap bytes obtained from system.
# TYPE go_memstats_heap_sys_bytes gauge
go_memstats_heap_sys_bytes 3.833856e+06
# HELP go_memstats_last_gc_time_seconds Number of seconds since 1970 of last garbage collection.
# TYPE go_memstats_last_gc_time_seconds gauge
go_memstats_last_gc_time_seconds 0
# HELP go_memstats_lookups_total Total number of pointer lookups.
# TYPE go_memstats_lookups_total counter
go_memstats_lookups_total 0
# HELP go_memstats_mallocs_total Total number of mallocs.
# TYPE go_memstats_mallocs_total counter
go_memstats_mallocs_total 4710
# HELP go_memstats_mcache_inuse_bytes Number of bytes in use by mcache structures.
# TYPE go_memstats_mcache_inuse_bytes gauge
go_memstats_mcache_inuse_bytes 1200
# HELP go_memstats_mcache_sys_bytes Number of bytes used for mcache structures obtained from system.
# TYPE go_memstats_mcache_sys_bytes gauge
go_memstats_mcache_sys_bytes 15600
# HELP go_memstats_mspan_inuse_bytes Number of bytes in use by mspan structures.
# TYPE go_memstats_mspan_inuse_bytes gauge
go_memstats_mspan_inuse_bytes 31536
# HELP go_memstats_mspan_sys_bytes Number of bytes used for mspan structures obtained from system.
# TYPE go_memstats_mspan_sys_bytes gauge
go_memstats_mspan_sys_bytes 48816
# HELP go_memstats_next_gc_bytes Number of heap bytes when next garbage collection will take place.
# TYPE go_memstats_next_gc_bytes gauge
go_memstats_next_gc_bytes 4.194304e+06
# HELP go_memstats_other_sys_bytes Number of bytes used for other system allocations.
# TYPE go_memstats_other_sys_bytes gauge
go_memstats_other_sys_bytes 607791
# HELP go_memstats_stack_inuse_bytes Number of bytes in use by the stack allocator.
# TYPE go_memstats_stack_inuse_bytes gauge
go_memstats_stack_inuse_bytes 360448
# HELP go_memstats_stack_sys_bytes Number of bytes obtained from system for stack allocator.
# TYPE go_memstats_stack_sys_bytes gauge
go_memstats_stack_sys_bytes 360448
# HELP go_memstats_sys_bytes Number of bytes obtained from system.
# TYPE go_memstats_sys_bytes gauge
go_memstats_sys_bytes 1.4398728e+07
# HELP go_threads Number of OS threads created.
# TYPE go_threads gauge
go_threads 7
# HELP node_exporter_build_info A metric with a constant '1' value labeled by version, revision, branch, goversion from which node_exporter was built, and the goos and goarch for the build.
# TYPE node_exporter_build_info gauge
node_exporter_build_info{branch="debian/sid",goarch="amd64",goos="linux",goversion="go1.19.8",revision="1.5.0-1+b6",version="1.5.0"} 1
# HELP node_scrape_collector_duration_seconds node_exporter: Duration of a collector scrape.
# TYPE node_scrape_collector_duration_seconds gauge
node_scrape_collector_duration_seconds{collector="netdev"} 0.001015329
# HELP node_scrape_collector_success node_exporter: Whether a collector succeeded.
# TYPE node_scrape_collector_success gauge
node_scrape_collector_success{collector="netdev"} 1
# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.
# TYPE process_cpu_seconds_total counter
process_cpu_seconds_total 0.02
# HELP process_max_fds Maximum number of open file descriptors.
# TYPE process_max_fds gauge
process_max_fds 20000
# HELP process_open_fds Number of open file descriptors.
# TYPE process_open_fds gauge
process_open_fds 11
# HELP process_resident_memory_bytes Resident memory size in bytes.
# TYPE process_resident_memory_bytes gauge
process_resident_memory_bytes 1.5249408e+07
# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.
# TYPE process_start_time_seconds gauge
process_start_time_seconds 1.79733471379e+09
# HELP process_virtual_memory_bytes Virtual memory size in bytes.
# TYPE process_virtual_memory_bytes gauge
process_virtual_memory_bytes 1.122443264e+09
# HELP process_virtual_memory_max_bytes Maximum amount of virtual memory available in bytes.
# TYPE process_virtual_memory_max_bytes gauge
process_virtual_memory_max_bytes 1.8446744073709552e+19
# HELP promhttp_metric_handler_errors_total Total number of internal errors encountered by the promhttp metric handler.
# TYPE promhttp_metric_handler_errors_total counter
promhttp_metric_handler_errors_total{cause="encoding"} 0
promhttp_metric_handler_errors_total{cause="gathering"} 0
# HELP promhttp_metric_handler_requests_in_flight Current number of scrapes being served.
# TYPE promhttp_metric_handler_requests_in_flight gauge
promhttp_metric_handler_requests_in_flight 1
# HELP promhttp_metric_handler_requests_total Total number of scrapes by HTTP status code.
# TYPE promhttp_metric_handler_requests_total counter
promhttp_metric_handler_requests_total{code="200"} 0
promhttp_metric_handler_requests_total{code="500"} 0
promhttp_metric_handler_requests_total{code="503"} 0
)PAGE";

// NetdevPage puts each entry between "node_network_" and "_total", and also picks the size of the
// values by looking for "bytes" or "packets" in it. A new entry containing either word therefore
// gets large values.
const char* const Families[] = {
    "receive_bytes",    "receive_compressed", "receive_drop",        "receive_errs",    "receive_fifo",
    "receive_frame",    "receive_multicast",  "receive_nohandler",   "receive_packets", "transmit_bytes",
    "transmit_carrier", "transmit_colls",     "transmit_compressed", "transmit_drop",   "transmit_errs",
    "transmit_fifo",    "transmit_packets",
};

// Gives device i a name that no other index shares, because the index itself is the suffix: 1
// gives enp3s0f1, 5 gives tun5, 6 gives eth6. Some names begin with another whole name: among 40
// devices, veth7c1a2 (index 2) is the start of veth7c1a20 (index 20), the one looked up, so only a
// comparison of the full label tells them apart.
std::string DeviceName(int i)
{
    static const char* const kinds[] = {"eth", "enp3s0f", "veth7c1a", "br-5f2e", "wlp2s", "tun"};
    // Index 0 leaves here, so the first prefix in the table is used from index 6 on.
    if (i == 0)
        return "lo";
    // The 6 is the number of prefixes in the table and has to change along with it, or the index
    // runs past the end or leaves entries unused.
    return kinds[i % 6] + std::to_string(i);
}

/// Counter texts in the exporter's style: integers below 10^6, 1.234567891e+10 above.
std::string CounterText(std::uint64_t value)
{
    // The longest text "%.10g" makes of a 64-bit count is 15 characters, such as 1.234567891e+10,
    // so 32 bytes leave ample room for it and the closing zero.
    char text[32];
    // With ten significant digits, values up to 9999999999 come out as plain digits and the
    // exponent form starts at 10^10. Digits after the tenth are rounded away: 12345678912 becomes
    // 1.234567891e+10.
    std::snprintf(text, sizeof text, "%.10g", double(value));
    return text;
}

// Builds the page family by family, with one line per device under each HELP and TYPE pair, so 40
// devices give 17 * 42 = 714 netdev lines.
std::string NetdevPage(int devices)
{
    // The fixed text ends with a line break, which the first HELP line appended below relies on to
    // start on a line of its own.
    std::string page = ExporterMetrics;
    // The seed runs on from line to line and family to family, so a device's values also depend on
    // how many devices the page has.
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    for (const char* family : Families) {
        const std::string name = std::string("node_network_") + family + "_total";
        page += "# HELP " + name + " Network device statistic " + family + ".\n";
        page += "# TYPE " + name + " counter\n";
        const bool bytes = std::string(family).find("bytes") != std::string::npos;
        const bool packets = std::string(family).find("packets") != std::string::npos;
        for (int d = 0; d < devices; ++d) {
            // A linear congruential step modulo 2^64; the wrap is well defined for unsigned
            // integers. The low bits of such a sequence repeat after few steps, so the values
            // below are taken from the higher bits by shifting.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // Byte counters run from 10^9 to just under 51 * 10^9, so a page can hold both plain
            // and exponent forms. Packet counters stay below 90 million and are always plain
            // digits. The other 13 families get 0, 1 or 2, from the top four bits.
            const std::uint64_t value = bytes     ? 1'000'000'000 + (seed >> 20) % 50'000'000'000ull
                                        : packets ? (seed >> 30) % 90'000'000
                                                  : (seed >> 60) % 3;
            // For example, node_network_receive_errs_total{device="lo"} 2.
            page += name + "{device=\"" + DeviceName(d) + "\"} " + CounterText(value) + "\n";
        }
    }
    // These lines carry a collector label instead of a device label and keep the netdev families
    // from being the end of the page.
    page += "# HELP node_scrape_collector_duration_seconds node_exporter: Duration of a collector scrape.\n"
            "# TYPE node_scrape_collector_duration_seconds gauge\n"
            "node_scrape_collector_duration_seconds{collector=\"netdev\"} 0.000721339\n"
            "# HELP node_scrape_collector_success node_exporter: Whether a collector succeeded.\n"
            "# TYPE node_scrape_collector_success gauge\n"
            "node_scrape_collector_success{collector=\"netdev\"} 1\n";
    return page;
}

// The benchmark's argument is the number of devices. The work ahead of the loop is repeated
// whenever the library calls this function again with another iteration count, but is not timed.
void ReadOneScrape(benchmark::State& state)
{
    const int devices = static_cast<int>(state.range(0));
    const std::string page = NetdevPage(devices);
    // A device from the middle of each family's list: index 20 of 40 is veth7c1a20, with 20 other
    // devices listed before it.
    const std::string device = DeviceName(devices / 2);
    // Without this check, a lookup that finds nothing would still be timed and its figure would
    // pass for a valid result.
    if (ReadNetdevCounters(page, device).Outcome != NetdevReading::Result::Found) {
        state.SkipWithError("the generated page does not give the device's counters");
        return;
    }
    for (auto _ : state) {
        NetdevReading reading = ReadNetdevCounters(page, device);
        // Keeps the compiler from dropping the call because its result is not used.
        benchmark::DoNotOptimize(reading);
    }
    // Yields a bytes-per-second rate, which makes the 4 and 40 device pages comparable despite
    // their different lengths. The size is cast to a signed type to match the iteration count.
    state.SetBytesProcessed(state.iterations() * std::int64_t(page.size()));
    state.counters["page_bytes"] = double(page.size());
    // Every line of the page ends with a line break, so counting those counts the lines.
    state.counters["lines"] = double(std::count(page.begin(), page.end(), '\n'));
}

} // namespace

// Target: at most 50 us for 40 devices.
BENCHMARK(ReadOneScrape)->Arg(4)->Arg(40)->Unit(benchmark::kMicrosecond);

// Supplies main(), which runs the benchmark once for each registered argument and accepts the
// library's own options, such as --benchmark_filter.
BENCHMARK_MAIN();
