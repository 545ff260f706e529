#include "platform/batch_process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/run_marks.h"

BatchProcess::BatchProcess(qint64 pid, const BatchStart& start)
    : RunProcess(pid), mark_(RunMarks::markOf(start.statusPath)), pidPath_(start.pidPath) {
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd_ >= 0) {
        exit_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
        connect(exit_, &QSocketNotifier::activated, this, &BatchProcess::collect);
    } else {
        // A kernel without pidfds: a look every second.
        auto* look = new QTimer(this);
        look->callOnTimeout(this, &BatchProcess::collect);
        look->start(1000);
    }
}

BatchProcess::~BatchProcess() {
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

void BatchProcess::collect() {
    int status = 0;
    if (hasFinished() || ::waitpid(static_cast<pid_t>(pid()), &status, WNOHANG) == 0)
        return;
    if (exit_)
        exit_->setEnabled(false);
    for (QTimer* look : findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        look->stop();
    finish(status);
}

QList<int> BatchProcess::groups() const {
    QList<int> groups;
    QFile pidFile(pidPath_);
    const qint64 recorder =
        pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
    // kill(-0) and kill(-1) would reach far more than the run.
    for (qint64 leader : {recorder, pid()}) {
        if (leader > 1)
            groups.append(static_cast<int>(leader));
    }
    return groups;
}

void BatchProcess::end(const RunMarks& marked) {
    if (ending_)
        return;
    ending_ = true;
    endedGroups_ = groups();
    // What the batch file started in sessions or groups of their own goes with it.
    RunMarks::signalAll(marked.of(mark_), SIGTERM);
    // The recorder's shell's group (the batch file's): the recorder then ends as after any
    // run. The recorder itself takes SIGTERM as a hang-up and lingers; it gets SIGTERM
    // only while it has noted no process, and SIGKILL with the rest.
    if (!endedGroups_.isEmpty())
        ::kill(-endedGroups_.first(), SIGTERM);
    QTimer::singleShot(kKillAfterMs, this, [this] {
        for (int group : std::as_const(endedGroups_))
            ::kill(-group, SIGKILL);  // a group that has gone takes nothing
        RunMarks::signalAll(RunMarks::now().of(mark_), SIGKILL);
        ending_ = false;
        emit ended();
    });
}

bool BatchProcess::ending(const RunMarks& marked) {
    if (!ending_)
        return false;
    for (int group : std::as_const(endedGroups_)) {
        if (::kill(-group, 0) == 0)
            return true;
    }
    return !marked.of(mark_).isEmpty();
}
