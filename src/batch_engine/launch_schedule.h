#pragma once

#include <QtGlobal>

#include "batch_engine/launch_options.h"
#include "model/start_delay.h"

// When a launch starts its batch files and how long each may run: the start delay before
// every Spawn Mode start but the program's first, at most N running at once, the time
// limit. The launch job asks it before each start.
class LaunchSchedule {
  public:
    LaunchSchedule() = default;
    LaunchSchedule(double delayMs, const LaunchOptions& options)
        : pauseMs_(pauseMs(delayMs)),
          maxRunning_(options.maxRunning),
          timeLimitSeconds_(options.timeoutSeconds) {}

    // The pause before a start; the program's first start has none.
    int pauseBefore(bool programsFirst) const { return programsFirst ? 0 : pauseMs_; }
    // Whether a start waits for a free slot at all.
    bool limitsRunning() const { return maxRunning_ > 0; }
    // Whether a start may come with `running` of the launch's batch files running.
    bool slotFree(qsizetype running) const { return !limitsRunning() || running < maxRunning_; }
    // After this a batch file still running is ended; 0: never.
    int timeLimitSeconds() const { return timeLimitSeconds_; }

  private:
    int pauseMs_ = 0;
    int maxRunning_ = 0;
    int timeLimitSeconds_ = 0;
};
