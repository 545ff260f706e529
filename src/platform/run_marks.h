#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Every process a batch file starts carries the run's mark in its environment
// (CORVANE_RUN=<temp folder>/temp<N>.<program run's tag>), inherited by its children
// whatever process group or session they make their own: a `setsid` or a double fork
// does not take a process out of its run. What clears its environment, or is started by
// another program (a service manager, a remote shell), is not found by it.
namespace RunMarks {

constexpr char kVariable[] = "CORVANE_RUN";

// The mark of the run whose status file is `statusPath`.
QString markOf(const QString& statusPath);

// The processes running now, the program's own aside, whose mark is `mark`; or, with
// `programRunTag`, whose mark is any run's of that program run in `tempFolder`.
QList<qint64> processesOf(const QString& mark);
QList<qint64> processesOfProgramRun(const QString& tempFolder, const QString& programRunTag);

// Sends `signal` to each of `processes`.
void signalAll(const QList<qint64>& processes, int signal);

}  // namespace RunMarks
