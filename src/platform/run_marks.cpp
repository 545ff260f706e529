/*
 * Finds the processes of batch-file runs by reading /proc. now() takes one snapshot of every other
 * process's environment and files each process under the value of its CORVANE_RUN entry; of() and
 * ofProgramRun() then answer from that snapshot without reading /proc again. commandLinesHolding()
 * and signalAll() act on the live system at the moment they are called.
 */
#include "platform/run_marks.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>

QString RunMarks::markOf(const QString& statusPath) {
    // "x/temp3.status" gives "x/temp3"; the 7 characters cut are exactly ".status", and a path
    // without that ending is its own mark.
    return statusPath.endsWith(QStringLiteral(".status")) ? statusPath.chopped(7) : statusPath;
}

namespace {

// Hands `each` every running process (the program's own aside) with the bytes of its
// /proc file `file`.
void forEachProcess(const char* file,
                    const std::function<void(qint64 process, const QByteArray& bytes)>& each) {
    const qint64 own = ::getpid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 process = entry.toLongLong(&number);
        // Entries such as "self" are not numbers and are skipped.
        if (!number || process == own)
            continue;
        QFile read(QStringLiteral("/proc/%1/%2").arg(entry, QLatin1String(file)));
        if (read.open(QIODevice::ReadOnly))  // else gone meanwhile, or another user's
            each(process, read.readAll());
    }
}

}  // namespace

RunMarks RunMarks::now() {
    const QByteArray name = QByteArray(kVariable) + '=';
    RunMarks marks;
    forEachProcess("environ", [&](qint64 process, const QByteArray& variables) {
        // NAME=value entries, each ended by a zero byte.
        for (qsizetype start = 0; start < variables.size();) {
            qsizetype end = variables.indexOf('\0', start);
            // The last entry may lack its closing zero byte; it then runs to the end of the bytes.
            if (end < 0)
                end = variables.size();
            const QByteArrayView variable(variables.constData() + start, end - start);
            if (variable.startsWith(name)) {
                // Only the first CORVANE_RUN entry counts, and the break stops the scan, so a
                // process is filed under one mark once.
                marks.processes_[variable.sliced(name.size()).toByteArray()].append(process);
                break;
            }
            start = end + 1;
        }
    });
    return marks;
}

QList<QByteArray> RunMarks::commandLinesHolding(const QString& text) {
    const QByteArray wanted = QFile::encodeName(text);
    QList<QByteArray> found;
    forEachProcess("cmdline", [&](qint64, const QByteArray& words) {
        // The match may fall anywhere in the zero-separated words, also inside a longer argument.
        if (words.contains(wanted))
            found.append(words);
    });
    return found;
}

QList<qint64> RunMarks::of(const QString& mark) const {
    return processes_.value(QFile::encodeName(mark));
}

QList<qint64> RunMarks::ofProgramRun(const QString& tempFolder, const QString& tag) const {
    const QByteArray folder = QFile::encodeName(tempFolder) + "/temp";
    // Folder "/t" and tag "ab" take marks such as "/t/temp12.ab", from every run of that program
    // run.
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
        // Ids 0 and 1 and below are skipped: kill() with 0 or -1 would reach a whole process group
        // or every process the program may signal, and 1 is init.
        if (process > 1)
            ::kill(static_cast<pid_t>(process), signal);
    }
}
