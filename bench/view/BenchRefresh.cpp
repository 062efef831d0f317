// SPDX-License-Identifier: GPL-3.0-or-later
// One whole status refresh as the window sees it: both graphs of 164 by 180 pixels with full
// histories of 164 samples, their captions, the tray icon and the icon box. Reports time per refresh.
#include "Fakes.h"
#include "GraphPainter.h"
#include "StatusPresenter.h"
#include "TrayIconPainter.h"

#include <QGuiApplication>
#include <QLocale>

#include <benchmark/benchmark.h>

#include <string>

namespace {

SettingsRecord Settings(bool logData, bool newColor)
{
    SettingsRecord r;
    r.Host = "192.168.1.20";
    r.Interface = "eth0";
    r.NewItf = true;
    r.NewColor = newColor;
    r.LogData = logData;
    r.ShowTrafficInTitle = true;
    return r;
}

/// A monitor with full histories and the presenter laid out as in a 400 by 299 window.
struct Scene
{
    Scene(bool logData, bool newColor, bool showHelp)
        : store(Settings(logData, newColor))
        , monitor(store, clock)
        , lines(monitor, socket, timer)
        , presenter(monitor, QLocale(QLocale::English, QLocale::UnitedStates))
    {
        monitor.SetSource(&lines);
        socket.SetConnected(true);
        clock.Current = {2026, 12, 15, 14, 5, 9, 0};
        monitor.SetHooks(&presenter);
        presenter.SetBaseCaption("Sorvane 1.4.0.1");
        monitor.SetGraphWidths(164, 164);
        presenter.SetGraphSize(GraphBox::Send, QSize(164, 180));
        presenter.SetGraphSize(GraphBox::Receive, QSize(164, 180));
        presenter.SetIconBoxSize(QSize(32, 180));
        presenter.SetShowHelp(showHelp);
        monitor.ResetAndConnect();
        lines.csSVConnect();
        for (int i = 0; i < 200; ++i) {
            const std::string line = "NDATA " + std::to_string(20000 + (i * 7919) % 90000) + " " +
                                     std::to_string(1000 + (i * 104729) % 30000) + "\r\n";
            lines.csSVRead(line);
        }
    }

    FakeLineSocket socket;
    FakeSettingsStore store;
    FakeClock clock;
    FakeOneShotTimer timer;
    Monitor monitor;
    LineProtocol lines;
    StatusPresenter presenter;
};

void BM_RefreshStatus(benchmark::State& state)
{
    Scene scene(state.range(0) != 0, state.range(1) != 0, state.range(2) != 0);
    if (scene.monitor.State().FSentHistory.size() != 164 || scene.monitor.State().FRecvHistory.size() != 164)
        state.SkipWithError("histories are not full");
    for (auto _ : state) {
        scene.presenter.RefreshStatus();
        scene.presenter.RenderPending(); // the pictures, as a visible window asks for them
        benchmark::DoNotOptimize(scene.presenter.GraphImage(GraphBox::Receive).constBits());
    }
    state.SetLabel("us per refresh");
}
BENCHMARK(BM_RefreshStatus)
    ->ArgNames({"logData", "newColor", "help"})
    ->Args({0, 0, 0})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMicrosecond);

// A counter line end to end: line handling, statistics and the whole refresh.
void BM_CounterLine(benchmark::State& state)
{
    Scene scene(true, true, false);
    int i = 0;
    std::string line;
    for (auto _ : state) {
        line = "NDATA " + std::to_string(20000 + (i * 7919) % 90000) + " " +
               std::to_string(1000 + (i * 104729) % 30000) + "\r\n";
        scene.lines.csSVRead(line);
        scene.presenter.RenderPending();
        ++i;
    }
}
BENCHMARK(BM_CounterLine)->Unit(benchmark::kMicrosecond);

// The graph alone, with and without text.
void BM_GraphPaint(benchmark::State& state)
{
    Scene scene(false, false, false);
    GraphPainter painter;
    QImage picture;
    MonitorState s = scene.monitor.State(); // a copy the benchmark may change
    if (state.range(0) == 0) {
        s.FSentHistory.clear(); // no captions; bars replaced by nothing, marker only
    }
    for (auto _ : state) {
        painter.Paint(picture, QSize(164, 180), s, GraphBox::Send, false);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_GraphPaint)->ArgName("withSamples")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TrayIcon(benchmark::State& state)
{
    const TrayLook look{false, true, 600, 300, 1000};
    QImage icon;
    for (auto _ : state) {
        DrawTrayIcon(icon, QSize(32, 32), look, qRgb(240, 240, 240));
        benchmark::DoNotOptimize(icon.constBits());
    }
}
BENCHMARK(BM_TrayIcon)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts need it
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
