// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window does for one counter line: the paint events each widget receives, the layout
// requests and the resizes and moves, and the CPU time of the GUI thread, per line, with the window
// hidden, showing the "General" tab and showing the "Graph" tab. The window is the program's own
// (TSorvaneForm) on a settings store of the test support; the lines reach its monitor as they would
// from a connected server, one per turn of the event loop, each with a changing value.
//
//   bench_paints [LINES]      (default 200; QT_QPA_PLATFORM=xcb under an X server measures the X11
//                              side too, offscreen otherwise)
#include "Fakes.h"
#include "SorvaneForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMap>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace {

/// Counts the events of the kinds that cost a window its time, by receiver.
class EventCounter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!Counting)
            return false;
        switch (event->type()) {
        case QEvent::Paint:
            ++Paints[Name(watched)];
            ++TotalPaints;
            break;
        case QEvent::LayoutRequest:
            ++LayoutRequests;
            break;
        case QEvent::Resize:
        case QEvent::Move:
            ++Geometry;
            break;
        case QEvent::UpdateRequest:
            ++UpdateRequests;
            break;
        default:
            break;
        }
        return false;
    }

    void Reset()
    {
        Paints.clear();
        TotalPaints = LayoutRequests = Geometry = UpdateRequests = 0;
    }

    bool Counting = false;
    QMap<QString, int> Paints;
    int TotalPaints = 0;
    int LayoutRequests = 0;
    int Geometry = 0;
    int UpdateRequests = 0;

private:
    static QString Name(QObject* object)
    {
        return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                              : object->objectName();
    }
};

double ThreadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

void Settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    QTcpServer server; // the traffic server's place: accepts and keeps quiet
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "bench_paints: cannot listen on 127.0.0.1\n");
        return 1;
    }
    SettingsRecord settings;
    settings.Host = "127.0.0.1";
    settings.Port = server.serverPort();
    settings.Interface = "lo";
    settings.Password = "pw";
    FakeSettingsStore store(settings);
    FormEnvironment environment;
    environment.IconWidth = 32;
    environment.TitleBarHeight = 19;
    environment.TrayAvailable = [] { return true; };
    TSorvaneForm form(store, environment);

    EventCounter counter;
    app.installEventFilter(&counter);
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("pagemain"));

    std::uint64_t sent = 1'000'000;
    std::uint64_t received = 5'000'000;
    int line = 0;
    auto oneLine = [&] {
        // A changing amount, as real traffic has: 10 to 70 kB a second, more received than sent.
        sent += 10'000 + (line * 7919) % 30'000;
        received += 20'000 + (line * 104'729) % 50'000;
        ++line;
        form.Lines().csSVRead("DATA " + std::to_string(received) + " " + std::to_string(sent) + "\r\n");
        QApplication::processEvents(); // what the line asks of the window: paints, layouts
        QApplication::processEvents();
    };

    std::printf("%d lines per case, platform %s\n", lines, qPrintable(QGuiApplication::platformName()));
    std::printf("%-14s %10s %10s %10s %10s %12s  %s\n", "case", "paints", "layouts", "geometry", "updates",
                "CPU us", "paints per widget per line");
    const struct
    {
        const char* Name;
        bool Shown;
        int Tab;
    } cases[] = {{"hidden", false, 0}, {"General tab", true, 0}, {"Graph tab", true, 1}};
    for (const auto& c : cases) {
        pages->setCurrentIndex(c.Tab);
        if (c.Shown)
            form.show();
        else
            form.hide();
        Settle(300);
        for (int i = 0; i < 20; ++i) // the graphs and labels reach their steady width
            oneLine();
        counter.Reset();
        counter.Counting = true;
        const double cpu0 = ThreadCpuMicroseconds();
        for (int i = 0; i < lines; ++i)
            oneLine();
        const double cpu = ThreadCpuMicroseconds() - cpu0;
        counter.Counting = false;
        QString perWidget;
        for (auto it = counter.Paints.cbegin(); it != counter.Paints.cend(); ++it)
            perWidget += QStringLiteral("%1 %2, ").arg(it.key()).arg(double(it.value()) / lines, 0, 'f', 2);
        perWidget.chop(2);
        std::printf("%-14s %10.2f %10.2f %10.2f %10.2f %12.1f  %s\n", c.Name,
                    double(counter.TotalPaints) / lines, double(counter.LayoutRequests) / lines,
                    double(counter.Geometry) / lines, double(counter.UpdateRequests) / lines, cpu / lines,
                    qPrintable(perWidget));
    }
    return 0;
}
