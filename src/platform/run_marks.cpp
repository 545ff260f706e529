#include "platform/run_marks.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>

namespace RunMarks {

namespace {

// The processes whose mark `matches`, read from their environment.
QList<qint64> processesWhere(const std::function<bool(QByteArrayView mark)>& matches) {
    const QByteArray name = QByteArray(kVariable) + '=';
    const qint64 own = ::getpid();
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 process = entry.toLongLong(&number);
        if (!number || process == own)
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environment.open(QIODevice::ReadOnly))
            continue;  // gone meanwhile, or another user's
        const QByteArray variables = environment.readAll();
        for (qsizetype start = 0; start < variables.size();) {
            qsizetype end = variables.indexOf('\0', start);
            if (end < 0)
                end = variables.size();
            const QByteArrayView variable(variables.constData() + start, end - start);
            if (variable.startsWith(name) && matches(variable.sliced(name.size()))) {
                found.append(process);
                break;
            }
            start = end + 1;
        }
    }
    return found;
}

}  // namespace

QString markOf(const QString& statusPath) {
    return statusPath.endsWith(QStringLiteral(".status")) ? statusPath.chopped(7) : statusPath;
}

QList<qint64> processesOf(const QString& mark) {
    const QByteArray wanted = QFile::encodeName(mark);
    return processesWhere([&wanted](QByteArrayView found) { return found == wanted; });
}

QList<qint64> processesOfProgramRun(const QString& tempFolder, const QString& programRunTag) {
    const QByteArray folder = QFile::encodeName(tempFolder) + "/temp";
    const QByteArray tag = '.' + programRunTag.toLatin1();
    return processesWhere(
        [&](QByteArrayView found) { return found.startsWith(folder) && found.endsWith(tag); });
}

void signalAll(const QList<qint64>& processes, int signal) {
    for (qint64 process : processes) {
        if (process > 1)
            ::kill(static_cast<pid_t>(process), signal);
    }
}

}  // namespace RunMarks
