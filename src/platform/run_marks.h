#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// Every process a batch file starts carries the run's mark in its environment
// (CORVANE_RUN=<temp folder>/temp<N>.<program run's tag>), inherited by its children
// whatever process group or session they make their own: a `setsid` or a double fork
// does not take a process out of its run. What clears its environment, or is started by
// another program (a service manager, a remote shell), is not found by it.
class RunMarks {
  public:
    static constexpr char kVariable[] = "CORVANE_RUN";

    // The mark of the run whose status file is `statusPath`.
    static QString markOf(const QString& statusPath);

    // The marked processes running now, the program's own aside: one look at /proc.
    static RunMarks now();

    // Those of the run marked `mark`; those of any run of the program run `tag` whose
    // batch files are in `tempFolder`.
    QList<qint64> of(const QString& mark) const;
    QList<qint64> ofProgramRun(const QString& tempFolder, const QString& tag) const;

    // The command lines of the processes running now that hold `text` (a temp folder's
    // path): a recorder names its batch file's files there, whatever its environment.
    static QList<QByteArray> commandLinesHolding(const QString& text);

    // Sends `signal` to each of `processes`.
    static void signalAll(const QList<qint64>& processes, int signal);

  private:
    QHash<QByteArray, QList<qint64>> processes_;  // by mark
};
