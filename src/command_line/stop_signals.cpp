/*
 * Installs handlers for the four stop signals. Each handler counts its signal and writes the
 * signal's number as one byte into a non-blocking pipe. A socket notifier on the pipe's read end
 * brings the bytes to the event loop, which keeps the first number ever read and hands it to the
 * callback.
 */
#include "command_line/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// Raised inside the handler and read by taken() outside the event loop, hence volatile
// sig_atomic_t.
volatile sig_atomic_t signalsTaken = 0;

void onSignal(int signal) {
    signalsTaken = signalsTaken + 1;
    const char byte = static_cast<char>(signal);
    // When the pipe is full, the non-blocking write fails and the byte is dropped, while the count
    // above still grows.
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

StopSignals::StopSignals(std::function<void(int firstSignal)> stopped) {
    // Without the pipe no handler is installed, so the signals keep their default action.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                     [this, stopped = std::move(stopped)] {
                         char bytes[16];
                         ssize_t read;
                         // Drains every pending byte, so one activation answers them all; the
                         // non-blocking read stops once the pipe is empty.
                         while ((read = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
                             if (first_ == 0)
                                 first_ = bytes[0];
                         }
                         stopped(first_);
                     });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls the signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() = default;

int StopSignals::taken() {
    return signalsTaken;
}
