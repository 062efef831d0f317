// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// Carries process signals into the Qt event loop through one pipe shared by the whole process.
// OnSignal writes the signal's number as a byte, the notifier on the read end wakes the loop, and
// ReadPipe emits Received for each byte. The handlers are installed only once the pipe exists.
int Pipe[2] = {-1, -1};
constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnSignal(int number)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(Pipe[1], &byte, 1); // a full pipe has one waiting already
    errno = saved;
}

} // namespace

ExitSignals::ExitSignals(QObject* parent)
    : QObject(parent)
{
    if (Pipe[0] < 0 && ::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    FNotifier = std::make_unique<QSocketNotifier>(Pipe[0], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &ExitSignals::ReadPipe);
    struct sigaction action
    {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : Handled)
        ::sigaction(number, &action, nullptr);
}

ExitSignals::~ExitSignals()
{
    for (const int number : Handled)
        std::signal(number, SIG_DFL);
}

void ExitSignals::ReadPipe()
{
    unsigned char byte = 0;
    // The read end does not block, so an empty pipe ends the loop.
    while (::read(Pipe[0], &byte, 1) == 1)
        emit Received(byte);
}
