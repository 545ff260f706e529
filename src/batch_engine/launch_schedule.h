#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "batch_engine/launch_options.h"
#include "model/start_delay.h"

// When a launch starts its batch files and how long each may run: the start delay before
// every Spawn Mode start but the program's first, at most N running at once, the time
// limit, the waves and the failure budget. The launch job asks it before each start.
class LaunchSchedule {
  public:
    LaunchSchedule() = default;
    LaunchSchedule(double delayMs, const LaunchOptions& options)
        : pauseMs_(pauseMs(delayMs)),
          maxRunning_(options.maxRunning),
          timeLimitSeconds_(options.timeoutSeconds) {}

    // Throws LaunchRefused, naming the setting, for wave sizes or a failure budget that
    // cannot be read: a safety setting is never read as "no limit".
    static void refuseUnreadable(const LaunchOptions& options);
    // The waves and the budget for a launch of `servers` servers.
    void planRollout(const LaunchOptions& options, qsizetype servers);

    // The pause before a start; the program's first start has none.
    int pauseBefore(bool programsFirst) const { return programsFirst ? 0 : pauseMs_; }
    // Whether a start waits for a free slot at all.
    bool limitsRunning() const { return maxRunning_ > 0; }
    // Whether a start may come with `running` of the launch's batch files running.
    bool slotFree(qsizetype running) const { return !limitsRunning() || running < maxRunning_; }
    // After this a batch file still running is ended; 0: never.
    int timeLimitSeconds() const { return timeLimitSeconds_; }

    // Waves, in collection order; none when the launch is not in waves.
    bool inWaves() const { return !waves_.isEmpty(); }
    qsizetype waveCount() const { return waves_.size(); }
    // The wave (from 1) of the `turn`th start (from 0), when it is a wave's first; else 0.
    int waveBeginningAt(qsizetype turn) const;
    qsizetype waveSize(int wave) const { return waves_.value(wave - 1); }
    // The wave (from 1) of the `turn`th start; 0 when the launch is not in waves.
    int waveOf(qsizetype turn) const;
    bool hasBudget() const { return budget_.has_value(); }
    // Whether `failures` stop the launch.
    bool overBudget(qsizetype failures) const { return budget_ && failures > *budget_; }
    bool endRunningOnStop() const { return endRunningOnStop_; }
    bool confirmWaves() const { return confirmWaves_; }

  private:
    int pauseMs_ = 0;
    int maxRunning_ = 0;
    int timeLimitSeconds_ = 0;
    QList<qsizetype> waves_;
    QList<qsizetype> waveStarts_;  // the turn each wave begins at
    std::optional<qsizetype> budget_;
    bool endRunningOnStop_ = false;
    bool confirmWaves_ = false;
};

// The wave sizes `text` ("1, 5, 25%") gives a launch of `servers` servers: a whole number
// is a count, N% a share rounded down and at least 1, the last size repeats; empty: none.
// Nothing when `text` cannot be read, with what is wrong in `problem`.
std::optional<QList<qsizetype>> waveSizes(const QString& text, qsizetype servers,
                                          QString* problem = nullptr);
// The failures a launch of `servers` goes on with ("3", "10%"); empty: no limit.
std::optional<std::optional<qsizetype>> failureBudget(const QString& text, qsizetype servers,
                                                      QString* problem = nullptr);
