#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

// Ctrl-C, SIGTERM, a hang-up (a closed ssh session) and a closed output (a reader such as
// `head -1` that has gone) reach the event loop through a pipe, the signal's number in
// each byte: each stops the launch in order, instead of ending the program under its
// batch files.
class StopSignals {
  public:
    // `stopped` is called on the event loop with the first signal taken, at each signal.
    explicit StopSignals(std::function<void(int firstSignal)> stopped);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signals taken so far, counted as they come: a wait that blocks the event loop
    // (the history's) asks this.
    static int taken();

  private:
    std::unique_ptr<QSocketNotifier> notifier_;
    int first_ = 0;
};
