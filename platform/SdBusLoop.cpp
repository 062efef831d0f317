// SPDX-License-Identifier: GPL-3.0-or-later
#include "SdBusLoop.h"

#include <QSocketNotifier>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <initializer_list>

namespace {

constexpr std::uint64_t UsPerMs = 1000;

std::uint64_t MonotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
}

} // namespace

SdBusLoop::SdBusLoop(QObject* parent)
    : QObject(parent)
{}

SdBusLoop::~SdBusLoop()
{
    // The socket notifiers go before the connection closes its socket.
    delete FReadable;
    delete FWritable;
    FReadable = FWritable = nullptr;
    Close();
}

bool SdBusLoop::Attach(sd_bus* bus)
{
    Close();
    const int fd = bus ? sd_bus_get_fd(bus) : -1;
    if (fd < 0) {
        if (bus)
            sd_bus_close_unref(bus);
        return false;
    }
    FBus = bus;
    FReadable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    FWritable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    FWritable->setEnabled(false);
    FTimeout = new QTimer(this);
    FTimeout->setSingleShot(true);
    connect(FReadable, &QSocketNotifier::activated, this, &SdBusLoop::Process);
    connect(FWritable, &QSocketNotifier::activated, this, &SdBusLoop::Process);
    connect(FTimeout, &QTimer::timeout, this, &SdBusLoop::Process);
    Arm();
    return true;
}

void SdBusLoop::Close()
{
    // Called from the notifiers' own signals too: they go once back in the event loop.
    for (QObject* watch : std::initializer_list<QObject*>{FReadable, FWritable, FTimeout})
        if (watch) {
            watch->disconnect(this);
            watch->deleteLater();
        }
    if (FReadable)
        FReadable->setEnabled(false);
    if (FWritable)
        FWritable->setEnabled(false);
    FReadable = FWritable = nullptr;
    FTimeout = nullptr;
    if (FBus)
        FBus = sd_bus_close_unref(FBus); // no waiting for a bus that reads nothing
}

void SdBusLoop::Process()
{
    if (!FBus || FProcessing)
        return; // a slot called from a callback: the loop below goes on with what came in
    FProcessing = true;
    int r = 0;
    while ((r = sd_bus_process(FBus, nullptr)) > 0) {
    }
    FProcessing = false;
    if (r < 0) {
        // The bus went away: closing, the connection hands every answer still owed back as an
        // error, each to its callback.
        FProcessing = true;
        for (int i = 0; i < 10'000 && sd_bus_process(FBus, nullptr) > 0; ++i) {
        }
        FProcessing = false;
        Close();
        emit Lost(r);
        return;
    }
    Arm();
}

void SdBusLoop::Arm()
{
    if (!FBus || FProcessing)
        return;
    const int events = sd_bus_get_events(FBus);
    FWritable->setEnabled(events > 0 && (events & POLLOUT) != 0);
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(FBus, &until) < 0 || until == UINT64_MAX) {
        FTimeout->stop();
        return;
    }
    const std::uint64_t nowUs = MonotonicUs();
    FTimeout->start(until > nowUs ? int((until - nowUs + UsPerMs - 1) / UsPerMs) : 0);
}
