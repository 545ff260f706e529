#include "platform/run_marks.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

QString RunMarks::markOf(const QString& statusPath) {
    return statusPath.endsWith(QStringLiteral(".status")) ? statusPath.chopped(7) : statusPath;
}

RunMarks RunMarks::now() {
    const QByteArray name = QByteArray(kVariable) + '=';
    const qint64 own = ::getpid();
    RunMarks marks;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 process = entry.toLongLong(&number);
        if (!number || process == own)
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environment.open(QIODevice::ReadOnly))
            continue;  // gone meanwhile, or another user's
        const QByteArray variables = environment.readAll();
        // NAME=value entries, each ended by a zero byte.
        for (qsizetype start = 0; start < variables.size();) {
            qsizetype end = variables.indexOf('\0', start);
            if (end < 0)
                end = variables.size();
            const QByteArrayView variable(variables.constData() + start, end - start);
            if (variable.startsWith(name)) {
                marks.processes_[variable.sliced(name.size()).toByteArray()].append(process);
                break;
            }
            start = end + 1;
        }
    }
    return marks;
}

QList<qint64> RunMarks::of(const QString& mark) const {
    return processes_.value(QFile::encodeName(mark));
}

QList<qint64> RunMarks::ofProgramRun(const QString& tempFolder, const QString& tag) const {
    const QByteArray folder = QFile::encodeName(tempFolder) + "/temp";
    const QByteArray suffix = '.' + tag.toLatin1();
    QList<qint64> found;
    for (auto run = processes_.cbegin(); run != processes_.cend(); ++run) {
        if (run.key().startsWith(folder) && run.key().endsWith(suffix))
            found += run.value();
    }
    return found;
}

void RunMarks::signalAll(const QList<qint64>& processes, int signal) {
    for (qint64 process : processes) {
        if (process > 1)
            ::kill(static_cast<pid_t>(process), signal);
    }
}
