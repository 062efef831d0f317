// SPDX-License-Identifier: GPL-3.0-or-later
// A flood of counter lines through the monitor as the program runs it: the real TCP client, line
// flush timer and status presenter (offscreen), against a sender thread on 127.0.0.1 that sends
// counter lines at a fixed rate. Prints how late the event loop answers meanwhile, the monitor's
// CPU time per counter line, peak memory, and lines counted against lines sent.
//
//   bench_flood [--seconds N] [--rate LINES_PER_SECOND] [--hooks presenter|count]
//               [--mode paced|unpaced|long-lines|never-reads]
//
// Defaults: 10 seconds at 10,000 lines a second through the presenter. "--hooks count" leaves the
// presenter out (the monitor still counts), which shows the cost of the core and the socket alone.
// Modes other than the default paced one:
//   unpaced      counter lines as fast as the socket takes them, for N seconds (--rate unused);
//   long-lines   "IPADDR" lines of 1 MB, each followed by one counter line, as fast as they go;
//   never-reads  the server answers the login with "PASS OK" over and over and reads nothing more,
//                until the monitor drops the connection (peak memory is the figure; no line counts).
// The target is an event loop that answers within 100 ms throughout. Exit status 1 when lines were
// lost or the connection failed (in the never-reads mode: when the monitor kept the connection); the
// figures themselves never fail the run.
#include "Fakes.h"
#include "Monitor.h"
#include "MonitorWiring.h"
#include "QtClock.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "StatusPresenter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int ProbeMilliseconds = 10;
constexpr int BatchMilliseconds = 10;

/// The settings of the flooded monitor: classic counters, totals kept, rates in the title.
SettingsRecord FloodSettings(std::uint16_t port)
{
    SettingsRecord r;
    r.Host = "127.0.0.1";
    r.Port = port;
    r.Interface = "eth0";
    r.Password = "pw";
    r.NewItf = false;
    r.LogData = true;
    r.ShowTrafficInTitle = true;
    return r;
}

/// The presenter as the window drives it: the tray icon is handed over (and so drawn) at every
/// change, the three boxes are repainted once per event-loop turn, as widget updates are.
class ShellPresenter : public StatusPresenter
{
public:
    using StatusPresenter::StatusPresenter;

protected:
    void ImageChanged(Picture which) override
    {
        if (which == Picture::TrayIcon) {
            static_cast<void>(Image(which));
            return;
        }
        if (FRepaintQueued)
            return;
        FRepaintQueued = true;
        QTimer::singleShot(0, [this] {
            FRepaintQueued = false;
            for (Picture box : {Picture::SendGraph, Picture::ReceiveGraph, Picture::IconBox})
                static_cast<void>(Image(box));
        });
    }

private:
    bool FRepaintQueued = false;
};

/// The sender: a blocking socket on its own thread, so that it keeps its pace whatever the event
/// loop does. Logs the monitor in, then sends `rate / 100` cumulative counter lines every 10 ms.
class Sender
{
public:
    enum class Mode
    {
        Paced,
        Unpaced,
        LongLines,
        NeverReads,
    };

    Sender(int seconds, int rate, Mode mode)
        : FSeconds(seconds)
        , FRate(rate)
        , FMode(mode)
    {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListener >= 0 && ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(FListener, 1) == 0 &&
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            FPort = ntohs(address.sin_port);
    }

    ~Sender()
    {
        FStop = true;
        const int connection = FConnection.exchange(-1);
        if (connection >= 0)
            ::shutdown(connection, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        if (connection >= 0)
            ::close(connection);
        if (FListener >= 0)
            ::close(FListener);
    }

    std::uint16_t Port() const { return FPort; }
    void Start()
    {
        FThread = std::thread([this] { Run(); });
    }

    bool Flooding() const { return FFlooding; }
    bool Finished() const { return FFinished; }
    bool Failed() const { return FFailed; }
    long long LinesSent() const { return FLinesSent; }
    double SendSeconds() const { return FSendSeconds; }

private:
    void Run()
    {
        pollfd listening{FListener, POLLIN, 0};
        if (::poll(&listening, 1, 10000) != 1) {
            Fail();
            return;
        }
        FConnection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (FMode == Mode::NeverReads) {
            if (FConnection < 0 || !Expect("PASS pw\r\n")) {
                Fail();
                return;
            }
            RunNeverReads();
            return;
        }
        if (FConnection < 0 || !Expect("PASS pw\r\n") || !SendAll("PASS OK\r\n") || !Expect("ITF eth0\r\n")) {
            Fail();
            return;
        }
        if (FMode != Mode::Paced) {
            RunUnpaced();
            return;
        }
        const int perBatch = std::max(1, FRate * BatchMilliseconds / 1000);
        const int batches = FSeconds * 1000 / BatchMilliseconds;
        long long recv = 1000;
        long long sent = 500;
        std::string batch;
        const auto start = std::chrono::steady_clock::now();
        FFlooding = true;
        for (int b = 0; b < batches && !FStop; ++b) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(BatchMilliseconds) * b);
            batch.clear();
            for (int k = 0; k < perBatch; ++k) {
                recv = (recv + 1 + (FLinesSent * 7919) % 20000) % 2000000000; // stays below 2^31
                sent = (sent + 1 + (FLinesSent * 104729) % 5000) % 2000000000;
                batch += "DATA " + std::to_string(recv) + " " + std::to_string(sent) + "\r\n";
                ++FLinesSent;
            }
            if (!SendAll(batch)) {
                Fail();
                return;
            }
        }
        FSendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        FFinished = true;
        while (!FStop) // the connection stays open until the bench ends
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    /// Counter lines (after each 1 MB line in the long-lines mode) as fast as the socket takes them.
    void RunUnpaced()
    {
        const std::string huge = "IPADDR " + std::string(std::size_t{1} << 20, '7') + "\r\n";
        const int perBatch = FMode == Mode::LongLines ? 1 : 1000;
        long long recv = 1000;
        long long sent = 500;
        std::string batch;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(FSeconds);
        FFlooding = true;
        while (std::chrono::steady_clock::now() < end && !FStop) {
            batch.clear();
            if (FMode == Mode::LongLines)
                batch += huge;
            for (int k = 0; k < perBatch; ++k) {
                recv = (recv + 1 + (FLinesSent * 7919) % 20000) % 2000000000;
                sent = (sent + 1 + (FLinesSent * 104729) % 5000) % 2000000000;
                batch += "DATA " + std::to_string(recv) + " " + std::to_string(sent) + "\r\n";
            }
            if (!SendAll(batch)) {
                Fail();
                return;
            }
            FLinesSent += perBatch;
        }
        FSendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        FFinished = true;
        while (!FStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    /// "PASS OK" again and again, reading nothing, until the monitor ends the connection.
    void RunNeverReads()
    {
        std::string answers;
        for (int i = 0; i < 1000; ++i)
            answers += "PASS OK\r\n";
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(FSeconds);
        FFlooding = true;
        while (std::chrono::steady_clock::now() < end && !FStop) {
            pollfd writable{FConnection, POLLOUT, 0};
            if (::poll(&writable, 1, 100) != 1)
                continue;
            if (::send(FConnection, answers.data(), answers.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN && errno != EWOULDBLOCK)
                break; // the monitor ended the connection
        }
        FSendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        FFinished = true;
    }

    bool Expect(std::string_view text)
    {
        std::string received;
        while (received.size() < text.size()) {
            pollfd readable{FConnection, POLLIN, 0};
            char buffer[64];
            if (::poll(&readable, 1, 10000) != 1)
                return false;
            const ssize_t n =
                ::recv(FConnection, buffer, std::min(sizeof buffer, text.size() - received.size()), 0);
            if (n <= 0)
                return false;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received == text;
    }

    bool SendAll(std::string_view data)
    {
        while (!data.empty()) {
            const ssize_t n = ::send(FConnection, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0 || FStop)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void Fail()
    {
        FFailed = true;
        FFinished = true;
    }

    const int FSeconds;
    const int FRate;
    const Mode FMode;
    int FListener = -1;
    std::uint16_t FPort = 0;
    std::atomic<int> FConnection{-1};
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFlooding{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FFailed{false};
    std::atomic<long long> FLinesSent{0};
    std::atomic<double> FSendSeconds{0};
    std::thread FThread;
};

/// User and system CPU time of the calling thread, in seconds.
double ThreadCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// A "VmHWM:" or "VmRSS:" figure of /proc/self/status, in MiB.
double StatusMiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: bench_flood [--seconds N] [--rate LINES_PER_SECOND] [--hooks presenter|count]\n"
                 "                   [--mode paced|unpaced|long-lines|never-reads]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    int rate = 10000;
    bool presenterHooks = true;
    Sender::Mode mode = Sender::Mode::Paced;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const std::string_view value = argv[++i];
        if (arg == "--seconds")
            seconds = std::atoi(value.data());
        else if (arg == "--rate")
            rate = std::atoi(value.data());
        else if (arg == "--hooks" && (value == "presenter" || value == "count"))
            presenterHooks = value == "presenter";
        else if (arg == "--mode" && value == "paced")
            mode = Sender::Mode::Paced;
        else if (arg == "--mode" && value == "unpaced")
            mode = Sender::Mode::Unpaced;
        else if (arg == "--mode" && value == "long-lines")
            mode = Sender::Mode::LongLines;
        else if (arg == "--mode" && value == "never-reads")
            mode = Sender::Mode::NeverReads;
        else
            return Usage();
    }
    if (seconds < 1 || rate < 1)
        return Usage();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the presenter's fonts need it

    Sender sender(seconds, rate, mode);
    if (sender.Port() == 0) {
        std::fprintf(stderr, "bench_flood: cannot listen on 127.0.0.1\n");
        return 1;
    }
    FakeSettingsStore store(FloodSettings(sender.Port()));
    QtLineSocket csSV;
    QtClock clock;
    QtOneShotTimer flushTimer;
    Monitor monitor(store, clock);
    LineProtocol lines(monitor, csSV, flushTimer);
    monitor.SetSource(&lines);
    // Laid out as in the 400 by 299 window: graphs of 164 by 180 pixels.
    ShellPresenter presenter(monitor, QLocale(QLocale::English, QLocale::UnitedStates));
    if (presenterHooks) {
        monitor.SetHooks(&presenter);
        presenter.SetBaseCaption("Sorvane 1.4.0.1");
        monitor.SetGraphWidths(164, 164);
        presenter.SetGraphSize(GraphBox::Send, QSize(164, 180));
        presenter.SetGraphSize(GraphBox::Receive, QSize(164, 180));
        presenter.SetIconBoxSize(QSize(32, 180));
    }
    ConnectSocketToLines(csSV, lines);
    ConnectLineFlushTimer(flushTimer, lines);
    const double residentAtStart = StatusMiB("VmRSS:");

    // The probe: a 10 ms timer whose lateness is how long the event loop kept everything else waiting.
    std::vector<double> lateness;
    QElapsedTimer sinceProbe;
    double cpuAtStart = 0;
    qint64 countedAtStart = 0;
    bool measuring = false;
    QElapsedTimer wall;
    wall.start();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double elapsed = double(sinceProbe.nsecsElapsed()) / 1e6;
        sinceProbe.start();
        const qint64 counted = monitor.State().FSampleCount;
        // Without counter lines the run ends with the connection (or the time limit).
        const bool allCounted =
            mode != Sender::Mode::NeverReads && sender.Finished() && counted >= sender.LinesSent();
        if (measuring)
            lateness.push_back(std::max(0.0, elapsed - ProbeMilliseconds));
        else if (sender.Flooding()) {
            measuring = true;
            cpuAtStart = ThreadCpuSeconds();
            countedAtStart = counted;
        }
        // The flood has ended once every line is counted, the sender failed, or two minutes passed.
        if (allCounted || sender.Failed() || (measuring && !csSV.Connected()) ||
            wall.elapsed() > (seconds + 120) * 1000)
            app.quit();
    });

    monitor.ResetAndConnect();
    sender.Start();
    sinceProbe.start();
    probe.start(ProbeMilliseconds);
    app.exec();
    probe.stop();

    const double cpu = ThreadCpuSeconds() - cpuAtStart;
    const qint64 counted = monitor.State().FSampleCount;
    const long long sent = sender.LinesSent();
    const qint64 measuredLines = counted - countedAtStart;
    const double maxLate = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
    const double p99 = Percentile(lateness, 0.99);
    const bool targetMet = maxLate <= 100;

    const char* through = presenterHooks ? "the status presenter (offscreen)" : "no presentation";
    switch (mode) {
    case Sender::Mode::Paced:
        std::printf("flood: %d counter lines a second for %d s through %s\n", rate, seconds, through);
        break;
    case Sender::Mode::Unpaced:
        std::printf("flood: counter lines as fast as the socket takes them for %d s through %s\n", seconds,
                    through);
        break;
    case Sender::Mode::LongLines:
        std::printf("flood: 1 MB IPADDR lines, each followed by a counter line, for %d s through %s\n",
                    seconds, through);
        break;
    case Sender::Mode::NeverReads:
        std::printf(
            "flood: \"PASS OK\" answers to a monitor whose server reads nothing, %d s at most, through "
            "%s\n",
            seconds, through);
        break;
    }
    std::printf("lines sent: %lld\n", sent);
    std::printf("lines counted: %lld\n", static_cast<long long>(counted));
    std::printf("send time: %.2f s\n", sender.SendSeconds());
    std::printf("event loop lateness max: %.1f ms\n", maxLate);
    std::printf("event loop lateness p99: %.1f ms\n", p99);
    std::printf("event loop lateness p50: %.1f ms\n", Percentile(lateness, 0.5));
    std::printf("probes: %zu every %d ms\n", lateness.size(), ProbeMilliseconds);
    std::printf("CPU per line: %.1f us\n", measuredLines > 0 ? cpu / double(measuredLines) * 1e6 : 0.0);
    std::printf("CPU total: %.2f s for %lld lines (GUI thread, user and system)\n", cpu,
                static_cast<long long>(measuredLines));
    std::printf("peak memory: %.1f MiB (VmHWM; VmRSS %.1f MiB before the flood)\n", StatusMiB("VmHWM:"),
                residentAtStart);
    std::printf("target (event loop answers within 100 ms): %s\n", targetMet ? "met" : "missed");

    if (mode == Sender::Mode::NeverReads) {
        const bool dropped = !csSV.Connected();
        std::printf("connection dropped by the monitor: %s after %.2f s, shown as \"%s\"\n",
                    dropped ? "yes" : "no", sender.SendSeconds(), monitor.State().FErrorText.c_str());
        return dropped && !sender.Failed() ? 0 : 1;
    }
    const bool lost = sender.Failed() || counted != sent;
    if (lost)
        std::printf("LINES LOST OR CONNECTION FAILED\n");
    return lost ? 1 : 0;
}
