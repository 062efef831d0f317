// SPDX-License-Identifier: GPL-3.0-or-later
// CPU cost of fetching a metrics page through the monitor's HTTP client (QtPageFetcher: a QTcpSocket
// read by Boost.Beast's parser on the main thread), as the node_exporter source does once a second.
// Fetches the page at URL COUNT times, one after another, and prints the process's CPU time (all threads) per
// fetch and the share of it spent in other threads than the main one.
//
//   bench_page_fetch [--count N] [--interval MS] http://127.0.0.1:9100/metrics?collect[]=netdev
//
// --interval MS waits that long between an answer and the next fetch (the monitor waits about a
// second), which shows the cost of a kept-alive connection that sat idle. Exit status 1 when a fetch
// did not answer with a page.
#include "QtPageFetcher.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 200;
    int interval = 0;
    const char* target = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--interval") == 0 && i + 1 < argc)
            interval = std::atoi(argv[++i]);
        else
            target = argv[i];
    }
    if (!target || count < 1 || interval < 0) {
        std::fprintf(stderr, "usage: bench_page_fetch [--count N] [--interval MS] URL\n");
        return 2;
    }
    const QUrl url(QString::fromLocal8Bit(target));
    PageRequest request;
    request.Https = url.scheme() == QLatin1String("https");
    request.Host = url.host().toStdString();
    request.Port = static_cast<std::uint16_t>(url.port(request.Https ? 443 : 80));
    request.Path = url.path(QUrl::FullyEncoded).toStdString();
    if (url.hasQuery())
        request.Path += "?" + url.query(QUrl::FullyEncoded).toStdString();

    QtPageFetcher fetcher;
    int done = 0;
    int failed = 0;
    std::size_t bytes = 0;
    double cpuStart = 0;
    double threadStart = 0;
    // The first fetch opens the connection and loads what Qt loads on first use: not counted.
    bool warm = false;
    QObject::connect(&fetcher, &QtPageFetcher::Answered, [&](const PageAnswer& answer) {
        if (answer.Result != PageAnswer::Kind::Page)
            ++failed;
        if (!warm) {
            warm = true;
            cpuStart = CpuSeconds(RUSAGE_SELF);
            threadStart = CpuSeconds(RUSAGE_THREAD);
        } else {
            ++done;
            bytes += answer.Body.size();
        }
        if (done == count) {
            QCoreApplication::quit();
            return;
        }
        QTimer::singleShot(interval, [&] { fetcher.Fetch(request); });
    });
    fetcher.Fetch(request);
    app.exec();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
    const double mainThread = CpuSeconds(RUSAGE_THREAD) - threadStart;
    std::printf("fetches %d (failed %d), page %zu bytes\n", done, failed, done ? bytes / done : 0);
    std::printf("CPU per fetch %.1f us (main thread %.1f us, other threads %.1f us)\n", cpu * 1e6 / done,
                mainThread * 1e6 / done, (cpu - mainThread) * 1e6 / done);
    std::printf("at one fetch a second: %.3f s CPU per minute\n", cpu * 60 / done);
    return failed ? 1 : 0;
}
