#pragma once

#include <QDeadlineTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>

#include "platform/run_process.h"
#include "runs/run_list.h"

// The wiring between the runs' processes and the run tracker: a process's end tells the
// tracker to look at its run, a run at its time limit or stopped by the user is ended by
// its process's owner (RunProcess), and the temp folder tells of a terminal that handed
// its run over and returned at once.
class RunWatch {
  public:
    RunWatch(RunList& runs, const QString& tempFolder);
    ~RunWatch();
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    // From the run's start; `timeoutSeconds` after it a run still going is ended (0: never).
    void watch(qsizetype index, std::unique_ptr<RunProcess> process, int timeoutSeconds);
    // Ends the runs still going, as the user asked.
    void end(const QList<qsizetype>& indices);
    // The run is decided for good: its process's owner goes once nothing is left to do.
    void release(qsizetype index);
    // Runs ended of which a process is still left for the SIGKILL to come.
    qsizetype endingsPending();

    // Called whenever a run may have ended: the run `index`, or -1 for any of them.
    std::function<void(qsizetype index)> changed;
    // Called when the processes of a run that was ended are gone.
    std::function<void()> endingDone;

  private:
    // Ends run `index` once `limit` has passed, if it is still running then.
    void endAtLimit(qsizetype index, QDeadlineTimer limit, int timeoutSeconds);
    void endRun(qsizetype index, RunState as, const RunMarks& marked);
    void dropIfDone(qsizetype index);
    void notify(qsizetype index) {
        if (changed)
            changed(index);
    }

    RunList& runs_;
    QString tempFolder_;
    QObject context_;  // the processes, notifiers and timers: they go with the watch
    QFileSystemWatcher* temp_ = nullptr;
    QHash<qsizetype, RunProcess*> processes_;  // children of context_
    QSet<qsizetype> released_;
    QSet<qsizetype> ending_;
};
