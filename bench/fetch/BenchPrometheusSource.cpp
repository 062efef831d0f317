// SPDX-License-Identifier: GPL-3.0-or-later
// CPU cost of the Prometheus source without the window: the monitor core, the source and the HTTP
// client (one kept connection) against a running Prometheus server, for SECONDS; prints the
// process's CPU time (all threads) per update and per minute, and the updates and errors seen. The
// window, the tray icon and the desktop add their own share on top, as for any source.
//
//   bench_prometheus_source [--seconds S] [--busiest] HOST PORT INSTANCE DEVICE
//
// --busiest also asks for the busiest interfaces with each update, as while the window is shown.
#include "Fakes.h"
#include "MonitorWiring.h"
#include "PrometheusSource.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Counting : MonitorHooks
{
    explicit Counting(const Monitor& monitor)
        : FMonitor(monitor)
    {}
    void RefreshStatus() override
    {
        if (FMonitor.State().FError) {
            ++Errors;
            LastError = FMonitor.State().FErrorText;
        } else {
            ++Updates;
        }
    }
    int Updates = 0;
    int Errors = 0;
    std::string LastError;

private:
    const Monitor& FMonitor;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    bool busiest = false;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--busiest") == 0)
            busiest = true;
        else
            positional.push_back(argv[i]);
    }
    if (positional.size() != 4 || seconds < 1) {
        std::fprintf(stderr,
                     "usage: bench_prometheus_source [--seconds S] [--busiest] HOST PORT INSTANCE DEVICE\n");
        return 2;
    }
    SettingsRecord settings;
    settings.Host = positional[0];
    settings.Port = std::atoi(positional[1]);
    FakeSettingsStore store(settings);
    FakeClock clock;
    Monitor monitor(store, clock);
    Counting hooks(monitor);
    monitor.SetHooks(&hooks);
    PrometheusSource source(monitor);
    PrometheusSource::Config config;
    config.Selection = {positional[2], positional[3], "", ""};
    source.Configure(config);
    source.SetBusiestWanted(busiest);
    QtPageFetcher fetcher;
    QtOneShotTimer tick;
    ConnectPageFetcherToSource(fetcher, tick, source);
    monitor.SetSource(&source);
    monitor.ResetAndConnect();

    // The first updates load what Qt loads on first use and measure the interval: not counted.
    double start = 0;
    int startUpdates = 0;
    QTimer::singleShot(5000, [&] {
        start = CpuSeconds();
        startUpdates = hooks.Updates;
        QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    });
    app.exec();
    source.Close();
    const double cpu = CpuSeconds() - start;
    const int updates = hooks.Updates - startUpdates;
    std::printf("scrape interval %d s, updates %d, errors %d%s%s\n", source.ScrapeIntervalSeconds(), updates,
                hooks.Errors, hooks.Errors ? ", last: " : "", hooks.LastError.c_str());
    std::printf("CPU per update %.1f us; %.3f s CPU per minute%s\n", updates ? cpu * 1e6 / updates : 0.0,
                cpu * 60 / seconds, busiest ? " (with the busiest interfaces)" : "");
    return updates ? 0 : 1;
}
