#pragma once

#include <QString>

// How a launch fans out, kept in the workspace's corvane.ini (group "launch"), and how
// much of the results history is kept (group "history"). The defaults launch as the
// program always has.
struct LaunchOptions {
    static constexpr int kMaxRunningLimit = 10000;
    static constexpr int kTimeoutLimit = 604800;  // a week
    static constexpr int kKeepLaunchesLimit = 100000;

    int maxRunning = 0;      // Spawn Mode: batch files of a launch running at once; 0: no limit
    int timeoutSeconds = 0;  // a batch file still running then is ended; 0: never
    bool terminals = true;   // a terminal window for each batch file, where one is found
    int keepLaunches = 100;  // the results history keeps the newest this many launches
    // Spawn Mode rollouts, kept as written: a launch refuses what cannot be read.
    QString waves{};  // wave sizes, "1, 5, 25%"; empty: one wave
    // Failures the launch goes on with, "3" or "10%"; empty: it never stops.
    QString stopAfterFailures{};
    bool endRunningOnStop = false;  // a stop by the budget ends the running batch files too
    bool confirmWaves = false;      // the next wave waits for the user's go-ahead
    bool hostLists = false;  // collections are read as host lists ([collections] syntax=hosts)
    QString unreadable{};    // a rollout switch of the file that is neither true nor false

    bool operator==(const LaunchOptions&) const = default;
};

// The options the file holds; a missing file, a missing key or a value out of range gives
// that key's default.
LaunchOptions readLaunchOptions(const QString& path);
// Writes all the keys. Throws OperationError when the file cannot be written.
void writeLaunchOptions(const QString& path, const LaunchOptions& options);
