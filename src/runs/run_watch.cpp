/*
 * Takes ownership of each run's process and turns process ends, temp-folder changes and time
 * limits into calls of `changed`. Each process is parented to context_, so it goes with the watch
 * along with every timer and notifier. endRun marks the run in the RunList and asks its process to
 * end. The process stays in processes_ until it has been released, has finished and has no ending
 * pending; dropIfDone checks this after each of those events.
 */
#include "runs/run_watch.h"

#include <QTimer>

#include "platform/run_marks.h"

RunWatch::RunWatch(RunList& runs, const QString& tempFolder)
    : runs_(runs), tempFolder_(tempFolder) {}

RunWatch::~RunWatch() = default;

void RunWatch::watch(qsizetype index, std::unique_ptr<RunProcess> process, int timeoutSeconds) {
    RunProcess* owner = process.release();
    // From here on context_ owns the process; the pointer in processes_ does not.
    owner->setParent(&context_);
    processes_.insert(index, owner);
    QObject::connect(owner, &RunProcess::finished, &context_, [this, index] {
        notify(index);
        dropIfDone(index);
    });
    QObject::connect(owner, &RunProcess::ended, &context_, [this, index] {
        ending_.remove(index);
        notify(-1);
        if (endingDone)
            endingDone();
        dropIfDone(index);
    });
    if (!temp_) {
        temp_ = new QFileSystemWatcher(&context_);
        QObject::connect(temp_, &QFileSystemWatcher::directoryChanged, &context_,
                         [this] { notify(-1); });
    }
    // The folder is added on the first watched run only; later runs share that one watch.
    if (temp_->directories().isEmpty())
        temp_->addPath(tempFolder_);
    if (timeoutSeconds > 0)
        endAtLimit(index, QDeadlineTimer(timeoutSeconds * 1000LL, Qt::PreciseTimer),
                   timeoutSeconds);
}

void RunWatch::endAtLimit(qsizetype index, QDeadlineTimer limit, int timeoutSeconds) {
    // A timer may fire a little early: the clock decides, and an early one waits again.
    QTimer::singleShot(
        std::max<qint64>(1, limit.remainingTime()), Qt::PreciseTimer, &context_,
        [this, index, limit, timeoutSeconds] {
            if (!limit.hasExpired())
                endAtLimit(index, limit, timeoutSeconds);
            else if (runs_.look(index).kind == RunState::Running)
                endRun(index, RunState{RunState::TimedOut, timeoutSeconds}, RunMarks::now());
        });
}

void RunWatch::end(const QList<qsizetype>& indices) {
    const RunMarks marked = RunMarks::now();  // one look for them all
    for (qsizetype index : indices) {
        if (runs_.look(index).kind == RunState::Running)
            endRun(index, RunState{RunState::EndedByUser, 0}, marked);
    }
}

void RunWatch::endRun(qsizetype index, RunState as, const RunMarks& marked) {
    // A run whose process is already gone is only marked ended in the list.
    if (RunProcess* process = processes_.value(index)) {
        process->end(marked);
        ending_.insert(index);
    }
    runs_.ended(index, as);
    notify(index);
}

void RunWatch::release(qsizetype index) {
    if (processes_.contains(index)) {
        released_.insert(index);
        dropIfDone(index);
    }
}

void RunWatch::dropIfDone(qsizetype index) {
    RunProcess* process = processes_.value(index);
    // All three must hold before dropping, because the ended signal still needs the object.
    if (!process || !released_.contains(index) || !process->hasFinished() ||
        ending_.contains(index))
        return;
    processes_.remove(index);
    released_.remove(index);
    process->deleteLater();  // maybe inside its own signal
}

qsizetype RunWatch::endingsPending() {
    if (ending_.isEmpty())
        return 0;
    const RunMarks marked = RunMarks::now();
    qsizetype pending = 0;
    // The value is never null, since dropIfDone never removes an index still in ending_.
    for (qsizetype index : std::as_const(ending_))
        pending += processes_.value(index)->ending(marked) ? 1 : 0;
    return pending;
}
