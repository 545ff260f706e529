#include "runs/results_history.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include "common/printable_text.h"
#include "runs/history_schema.h"

using HistorySchema::stateName;

namespace {

QByteArray fileNameOf(const QString& path) {
    return QStringView(path).mid(path.lastIndexOf(u'/') + 1).toUtf8();
}

}  // namespace

void HistoryRecords::add(HistoryRecords later) {
    launches.append(std::move(later.launches));
    runs.append(std::move(later.runs));
    counts.insert(std::move(later.counts));
    stopReasons.insert(std::move(later.stopReasons));
}

ResultsHistory::ResultsHistory(QString path, int keepLaunches, Access access)
    : path_(std::move(path)),
      keep_(keepLaunches),
      readOnly_(access == Access::ReadOnly),
      writer_(std::make_unique<QObject>()) {
    group_.setSingleShot(true);
    group_.setInterval(kGroupMs);
    group_.callOnTimeout([this] { post(); });
    writerThread_.setObjectName(QStringLiteral("results history"));
    writer_->moveToThread(&writerThread_);
}

ResultsHistory::~ResultsHistory() {
    // The last group, without waiting and without telling anyone: its owner is going.
    report = nullptr;
    notice = nullptr;
    stopWriter();
    commitWaiting(false);
    const QMutexLocker connection(&connectionLock_);
    // What was written goes into the file itself before it closes, waiting a moment for a
    // reader (corvane results) to let go: a copy of the folder taken afterwards holds every
    // launch, whatever becomes of the write-ahead log.
    if (db_.isOpen() && onDisk_ && !readOnly_) {
        try {
            db_.setBusyTimeout(kCloseCheckpointMs);
            db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const HistoryError&) {
            // Left in the log, where the next program run finds it.
        }
    }
    closeDatabase();
}

void ResultsHistory::closeDatabase() {
    for (SqliteStatement* statement : {&insertLaunch_, &insertRun_, &insertServers_, &insertOutput_,
                                       &started_, &ended_, &counted_, &stopped_})
        *statement = SqliteStatement();
    db_.close();
}

bool ResultsHistory::onDisk() {
    const QMutexLocker connection(&connectionLock_);
    open();
    return onDisk_;
}

SqliteStatement& ResultsHistory::prepared(SqliteStatement& statement, const char* sql) {
    if (!statement.prepared())
        statement = db_.prepare(sql, /*persistent=*/true);
    return statement;
}

void ResultsHistory::openFile(int flags) {
    QByteArray uri = "file:" + QUrl::fromLocalFile(QFileInfo(path_).absoluteFilePath())
                                   .toEncoded(QUrl::FullyEncoded)
                                   .mid(QByteArrayLiteral("file://").size());
    // A folder nobody may write is a copy or a backup: no program writes the file, so it is
    // read as it stands, without the shared-memory file a reader would otherwise create.
    // A write-ahead log left beside it holds launches too; SQLite reads it (and its index,
    // read-only) only when the file is not taken as immutable.
    if (!(flags & SQLITE_OPEN_READWRITE) && !QFileInfo(QFileInfo(path_).path()).isWritable() &&
        !QFileInfo::exists(path_ + QStringLiteral("-wal")))
        uri += "?immutable=1";
    db_.open(uri, flags);
    // From the first read on: a file in the older journal mode is locked for readers too.
    db_.setBusyTimeout(waitMs_);
}

bool ResultsHistory::open() {
    if (tried_)
        return db_.isOpen();
    tried_ = true;
    busy_ = false;
    try {
        // The version is read before anything is written: a file of a later version is
        // left byte for byte, its journal mode and tables included.
        if (QFileInfo::exists(path_) || readOnly_) {
            openFile(SQLITE_OPEN_READONLY);
            const int version = db_.intOf("PRAGMA user_version");
            if (version > HistorySchema::kVersion) {
                throw HistoryError(
                    QStringLiteral("it was written by a later version of Corvane, "
                                   "and is left as it is"));
            }
            if (readOnly_) {
                // An earlier layout is read as a migration would leave it, in a copy.
                if (version < HistorySchema::kVersion) {
                    copyToMemory();
                    HistorySchema::migrate(db_, version, false);
                }
                onDisk_ = true;
                return true;
            }
            closeDatabase();
        }
        openFile(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // Set before the first table is made, it holds for a new file. With a write-ahead
        // log a commit is one write and no sync, and a crash loses only what was not
        // committed.
        db_.exec(
            "PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode=WAL; "
            "PRAGMA synchronous=NORMAL;");
        HistorySchema::migrate(db_, db_.intOf("PRAGMA user_version"), true);
        // The log is folded into the file once it holds a MiB, in the commit that fills
        // it: a large launch's collection is copied while its batch file runs, not as the
        // program exits.
        db_.exec("PRAGMA wal_autocheckpoint = 256");
        onDisk_ = true;
        return true;
    } catch (const HistoryError& error) {
        if (!readOnly_ && isPassing(error.code)) {
            // Held by another program as it was opened: opened again with the next write.
            closeDatabase();
            tried_ = false;
            busy_ = true;
            lastProblem_ = error.message();
            return false;
        }
        const bool broken = error.code == SQLITE_NOTADB || error.code == SQLITE_CORRUPT;
        failed(QStringLiteral("The results history %1 cannot be %2: %3.")
                   .arg(path_, broken ? QStringLiteral("read") : QStringLiteral("opened"),
                        error.message()),
               error.code);
        return db_.isOpen();
    }
}

void ResultsHistory::failed(const QString& what, int code) {
    closeDatabase();
    QString message = what;
    if ((code == SQLITE_NOTADB || code == SQLITE_CORRUPT) && !readOnly_) {
        // Kept for whoever wants to look into it; the next program run begins anew.
        const QString aside =
            path_ + QStringLiteral(".broken-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (QFile::rename(path_, aside)) {
            for (const char* part : {"-wal", "-shm"})
                QFile::rename(path_ + QLatin1String(part), aside + QLatin1String(part));
            message += QStringLiteral(" It was renamed to %1.").arg(aside);
        }
    }
    useMemory();
    if (!std::exchange(reported_, true)) {
        tell(true, message + QStringLiteral(" Results keeps the results of this run of Corvane "
                                            "only; the launches themselves are not affected."));
    }
}

void ResultsHistory::copyToMemory() {
    if (std::exchange(copied_, true))
        return;
    for (SqliteStatement* statement : {&insertLaunch_, &insertRun_, &insertServers_, &insertOutput_,
                                       &started_, &ended_, &counted_, &stopped_})
        *statement = SqliteStatement();
    db_.copyIntoMemory();
}

void ResultsHistory::useMemory() {
    onDisk_ = false;
    ids_.clear();
    {
        const QMutexLocker queue(&queueLock_);
        written_.clear();
    }
    try {
        db_.open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db_.exec(HistorySchema::tables());
    } catch (const HistoryError&) {
        db_.close();
    }
}

ResultsHistory::Outcome ResultsHistory::transaction(const std::function<void()>& body) {
    if (!open())
        return busy_ ? Outcome::Busy : Outcome::Failed;
    try {
        db_.inTransaction(body);
        return Outcome::Written;
    } catch (const HistoryError& error) {
        // Held by another program for a moment, or out of room: written later.
        if (onDisk_ && isPassing(error.code)) {
            lastProblem_ = error.message();
            return Outcome::Busy;
        }
        if (onDisk_) {
            failed(QStringLiteral("The results history %1 cannot be written: %2.")
                       .arg(path_, error.message()),
                   error.code);
        }
        return Outcome::Failed;
    }
}

bool ResultsHistory::isPassing(int code) {
    return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_FULL;
}

ResultsHistory::Stored ResultsHistory::insertLaunch(const HistoryRecords::Launch& launch) {
    const LaunchResult& counted = launch.counted;
    {
        const StatementUse insert(
            prepared(insertLaunch_,
                     "INSERT INTO launches(program_run, started_ms, mode, servers, ok, failed, "
                     "timed_out, ended_by_user, not_started, running, waiting, unknown, "
                     "stop_reason, template) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        insert->bindText(1, launch.programRun.toUtf8());
        insert->bindMoment(
            2, counted.started.isValid() ? counted.started : QDateTime::currentDateTime());
        insert->bindText(3, launchModeKey(counted.mode), /*stays=*/true);
        insert->bind(4, counted.servers);
        for (int count = 0; count < LaunchResult::kStoredCounts; ++count)
            insert->bind(5 + count, counted.counts[count]);
        insert->bindText(5 + LaunchResult::kStoredCounts, counted.stopReason.toUtf8());
        insert->bindText(6 + LaunchResult::kStoredCounts, launch.templateText.toUtf8());
        insert->run();
    }
    const qint64 id = db_.lastInsertId();
    SqliteStatement& insert = prepared(insertRun_,
                                       "INSERT INTO runs(launch, place, batch, server_count, "
                                       "state, started_ms, wave) VALUES(?, ?, ?, ?, ?, ?, ?)");
    SqliteStatement& text = prepared(insertServers_, "INSERT INTO servers(run, text) VALUES(?, ?)");
    const StatementUse insertUse(insert);
    const StatementUse textUse(text);
    qint64 firstRun = 0;
    for (qsizetype place = 0; place < launch.runs.size(); ++place) {
        const HistoryRecords::PlannedRun& run = launch.runs[place];
        insert.bind(1, id);
        insert.bind(2, place);
        insert.bindText(3, fileNameOf(run.batchPath));
        insert.bind(4, run.serverCount);
        insert.bindText(5, stateName(run.state), true);
        insert.bindMoment(6, run.started);
        insert.bind(7, run.wave);
        insert.run();
        insert.reset();
        const qint64 runId = db_.lastInsertId();
        // Appended in one transaction, a launch's runs are numbered one after another.
        if (place == 0)
            firstRun = runId;
        else if (runId != firstRun + place)
            throw HistoryError(QStringLiteral("the runs of a launch are not numbered in order"));
        text.bind(1, runId);
        text.bindText(2, run.serverText, true);
        text.run();
        text.reset();
    }
    // The oldest launches beyond those kept go with this one.
    const QByteArray keep = QByteArray::number(launch.keep);
    const QByteArray old =
        "(SELECT id FROM launches ORDER BY id DESC LIMIT -1 OFFSET " + keep + ")";
    const QByteArray oldRuns = "(SELECT id FROM runs WHERE launch IN " + old + ")";
    // Below the first run kept, an output is one an earlier version left of a pruned launch.
    const QByteArray prune = "DELETE FROM servers WHERE run IN " + oldRuns +
                             ";DELETE FROM outputs WHERE run IN " + oldRuns +
                             ";DELETE FROM runs WHERE launch IN " + old +
                             ";DELETE FROM launches WHERE id IN " + old +
                             ";DELETE FROM outputs WHERE run < (SELECT min(id) FROM runs);";
    const qint64 before = db_.totalChanges();
    db_.exec(prune.constData());
    // What the pruned launches took goes back to the file system.
    if (db_.totalChanges() != before)
        db_.exec("PRAGMA incremental_vacuum");
    return Stored{id, firstRun};
}

void ResultsHistory::writeRun(const HistoryRecords::RunChange& run, const Stored& stored) {
    const qint64 runId = stored.firstRun + run.place;
    if (!run.state.final()) {
        const StatementUse update(prepared(
            started_, "UPDATE runs SET batch = ?, state = ?, started_ms = ? WHERE id = ?"));
        update->bindText(1, fileNameOf(run.batchPath));
        update->bindText(2, stateName(run.state.kind), true);
        update->bindMoment(3, run.started);
        update->bind(4, runId);
        update->run();
        return;
    }
    const StatementUse update(prepared(ended_,
                                       "UPDATE runs SET batch = ?, state = ?, exit_status = ?, "
                                       "started_ms = ?, ended_ms = ?, last_line = ?, digest = ? "
                                       "WHERE id = ?"));
    update->bindText(1, fileNameOf(run.batchPath));
    update->bindText(2, stateName(run.state.kind), true);
    update->bind(3, run.state.exitStatus);
    update->bindMoment(4, run.started);
    update->bindMoment(5, run.ended);
    update->bindText(6, run.lastLine);
    update->bindBlob(7, run.digest);
    update->bind(8, runId);
    const qint64 before = db_.totalChanges();
    update->run();
    // A launch pruned while this run still went keeps nothing of it.
    if (db_.totalChanges() == before)
        return;
    const StatementUse written(
        prepared(insertOutput_, "INSERT OR REPLACE INTO outputs(run, text) VALUES(?, ?)"));
    written->bind(1, runId);
    written->bindText(2, run.output.toUtf8());
    written->run();
}

void ResultsHistory::addLaunch(const RunList& runs, int launch, const QString& templateText) {
    const RunList::Range range = runs.launchRuns(launch);
    if (range.count == 0)
        return;
    runs_ = &runs;
    pendingLaunches_.append(launch);
    templates_.insert(launch, templateText);
    // A large launch is handed over as it begins.
    schedule(range.count);
}

HistoryRecords::Launch ResultsHistory::launchRecord(int launch) {
    const RunList& runs = *runs_;
    const RunList::Range range = runs.launchRuns(launch);
    HistoryRecords::Launch record{
        launch, runs.tag(), launchOf(runs, launch), keep_, templates_.take(launch), {}};
    record.runs.reserve(range.count);
    for (qsizetype i = range.first; i < range.first + range.count; ++i) {
        const Run& run = runs.runs()[i];
        record.runs.append({run.batchPath, run.serverCount, runs.finalState(i).kind, run.started,
                            run.serverText, run.wave});
    }
    // Its summary moves on with the changes from here.
    summaries_.insert(launch, record.counted);
    return record;
}

void ResultsHistory::recordChanges(const RunList& runs, const QList<RunList::Change>& changes,
                                   const QHash<qsizetype, QString>& outputs) {
    // Each run once, as it stands now; what ended is read first, whatever becomes of the
    // history. The summaries of the launches handed over move with each change; a launch
    // not handed over yet is counted as it stands when it is.
    runs_ = &runs;
    QHash<qsizetype, RunState> nextWas;  // of the runs seen, walking back from the last change
    for (qsizetype i = changes.size() - 1; i >= 0; --i) {
        const qsizetype index = changes[i].index;
        const Run& run = runs.runs()[index];
        const auto counted = summaries_.find(run.launch);
        if (counted == summaries_.end() && !pendingLaunches_.contains(run.launch))
            continue;
        // What the run became: the state before its next change, or its state now.
        const auto next = nextWas.constFind(index);
        const bool last = next == nextWas.constEnd();
        const RunState became = last ? runs.finalState(index) : *next;
        nextWas.insert(index, changes[i].was);
        if (counted != summaries_.end()) {
            counted->counts[countOf(changes[i].was)] -= run.serverCount;
            counted->counts[countOf(became)] += run.serverCount;
            pending_.counts.insert(run.launch, *counted);
        }
        if (!last)
            continue;
        pending_.runs.append(HistoryRecords::RunChange{
            run.launch, index - runs.launchRuns(run.launch).first, run.batchPath, became,
            run.started, run.ended, run.lastLine.toUtf8(), run.outputDigest, outputs.value(index)});
    }
    schedule(changes.size());
}

void ResultsHistory::schedule(qsizetype changes) {
    // Written in groups: a commit costs as much as many rows.
    grouped_ += changes;
    if (grouped_ >= kGroupChanges)
        post();
    else if ((!pending_.empty() || !pendingLaunches_.isEmpty()) && !group_.isActive())
        group_.start();
}

void ResultsHistory::post() {
    group_.stop();
    grouped_ = 0;
    if (!pendingLaunches_.isEmpty()) {
        HistoryRecords launches;
        for (int launch : std::exchange(pendingLaunches_, {}))
            launches.launches.append(launchRecord(launch));
        // Before the changes of their runs, which follow them.
        launches.add(std::exchange(pending_, {}));
        pending_ = std::move(launches);
    }
    if (pending_.empty())
        return;
    {
        const QMutexLocker queue(&queueLock_);
        waiting_.add(std::exchange(pending_, {}));
    }
    if (!writerThread_.isRunning())
        writerThread_.start();
    QMetaObject::invokeMethod(writer_.get(), [this] { commitWaiting(true); });
}

void ResultsHistory::stopWriter() {
    post();
    writerThread_.quit();
    writerThread_.wait();
    retryDue_ = false;  // its timer went with the thread's event loop
}

void ResultsHistory::tell(bool isReport, const QString& message) {
    QMetaObject::invokeMethod(&frontEnd_, [this, isReport, message] {
        if (const auto& told = isReport ? report : notice)
            told(message);
    });
}

ResultsHistory::Outcome ResultsHistory::commitWaiting(bool onWriterThread) {
    const QMutexLocker connection(&connectionLock_);
    HistoryRecords records;
    {
        const QMutexLocker queue(&queueLock_);
        records = std::exchange(waiting_, {});
        writing_ = !records.empty();
    }
    if (records.empty())
        return Outcome::Written;
    Outcome outcome = write(records);
    if (outcome == Outcome::Failed && !onDisk_ && db_.isOpen())
        outcome = write(records);  // gone over to memory: what was kept goes there, once
    {
        const QMutexLocker queue(&queueLock_);
        writing_ = false;
        if (outcome != Outcome::Written) {
            // Kept, before what came since, and tried again in a while: starts and states go
            // on meanwhile.
            records.add(std::exchange(waiting_, {}));
            waiting_ = std::move(records);
        }
    }
    if (outcome != Outcome::Written) {
        if (outcome == Outcome::Busy && !std::exchange(busyNoted_, true)) {
            tell(false, QStringLiteral("The results history %1 is busy (%2); the results are "
                                       "kept and written once it is free.")
                            .arg(path_, lastProblem_));
        }
        if (onWriterThread)
            retryLater();
        return outcome;
    }
    if (std::exchange(busyNoted_, false)) {
        tell(false, QStringLiteral("The results history %1 is free again; every result is "
                                   "written.")
                        .arg(path_));
    }
    return outcome;
}

ResultsHistory::Outcome ResultsHistory::write(const HistoryRecords& records) {
    QHash<int, Stored> added;
    const Outcome outcome = transaction([&] {
        for (const HistoryRecords::Launch& launch : records.launches)
            added.insert(launch.number, insertLaunch(launch));
        for (const HistoryRecords::RunChange& run : records.runs) {
            const auto stored = added.constFind(run.launch);
            if (stored != added.constEnd())
                writeRun(run, *stored);
            else if (ids_.contains(run.launch))
                writeRun(run, ids_[run.launch]);
        }
        for (auto counted = records.counts.cbegin(); counted != records.counts.cend(); ++counted) {
            const Stored* stored = added.contains(counted.key())  ? &added[counted.key()]
                                   : ids_.contains(counted.key()) ? &ids_[counted.key()]
                                                                  : nullptr;
            if (!stored)
                continue;
            const StatementUse update(prepared(counted_,
                                               "UPDATE launches SET ok = ?, failed = ?, "
                                               "timed_out = ?, ended_by_user = ?, "
                                               "not_started = ?, running = ?, waiting = ?, "
                                               "unknown = ? WHERE id = ?"));
            for (int count = 0; count < LaunchResult::kStoredCounts; ++count)
                update->bind(1 + count, counted->counts[count]);
            update->bind(1 + LaunchResult::kStoredCounts, stored->id);
            update->run();
        }
        for (auto reason = records.stopReasons.cbegin(); reason != records.stopReasons.cend();
             ++reason) {
            const Stored* stored = added.contains(reason.key())  ? &added[reason.key()]
                                   : ids_.contains(reason.key()) ? &ids_[reason.key()]
                                                                 : nullptr;
            if (!stored)
                continue;
            const StatementUse update(
                prepared(stopped_, "UPDATE launches SET stop_reason = ? WHERE id = ?"));
            update->bindText(1, reason.value().toUtf8());
            update->bind(2, stored->id);
            update->run();
        }
    });
    if (outcome == Outcome::Written) {
        ids_.insert(added);
        // The new ids, for idOf, which does not wait for the connection.
        const QMutexLocker queue(&queueLock_);
        for (auto stored = added.cbegin(); stored != added.cend(); ++stored)
            written_.insert(stored.key(), stored->id);
    }
    return outcome;
}

void ResultsHistory::recordStop(int launch, const QString& reason) {
    pending_.stopReasons.insert(launch, reason);
    schedule(1);
}

qint64 ResultsHistory::idOf(int launch) const {
    const QMutexLocker queue(&queueLock_);
    return written_.value(launch);
}

bool ResultsHistory::pending() const {
    const QMutexLocker queue(&queueLock_);
    return !pending_.empty() || !pendingLaunches_.isEmpty() || !waiting_.empty() || writing_;
}

void ResultsHistory::writeNow() {
    stopWriter();
    if (commitWaiting(false) == Outcome::Written)
        return;
    // Tried again by the writer, as after its own attempt.
    writerThread_.start();
    QMetaObject::invokeMethod(writer_.get(), [this] { retryLater(); });
}

void ResultsHistory::retryLater() {
    if (std::exchange(retryDue_, true))
        return;
    QTimer::singleShot(kRetryMs, writer_.get(), [this] {
        retryDue_ = false;
        commitWaiting(true);
    });
}

bool ResultsHistory::finish(int waitMs, const std::function<bool()>& giveUp) {
    stopWriter();
    const QMutexLocker connection(&connectionLock_);
    // Tried in short waits, so that a user who gives up is heard within one.
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        waitMs_ = int(std::min<qint64>(giveUp ? kFinishSliceMs : waitMs, deadline.remainingTime()));
        if (db_.isOpen())
            db_.setBusyTimeout(waitMs_);
        commitWaiting(false);
        if (!pending() || deadline.hasExpired() || (giveUp && giveUp()))
            break;
    }
    waitMs_ = kBusyWaitMs;
    if (db_.isOpen())
        db_.setBusyTimeout(kBusyWaitMs);
    const bool written = !pending();
    if (!written && report) {
        qsizetype launches = 0;
        qsizetype runs = 0;
        {
            const QMutexLocker queue(&queueLock_);
            launches = waiting_.launches.size();
            QSet<std::pair<int, qsizetype>> distinct;
            for (const HistoryRecords::RunChange& run : std::as_const(waiting_.runs))
                distinct.insert({run.launch, run.place});
            runs = distinct.size();
        }
        report(QStringLiteral("%1 and the states of %2 could not be written to the results "
                              "history %3: %4; they are lost.")
                   .arg(counted(launches, "launch", "launches"),
                        counted(runs, "batch file", "batch files"), path_, lastProblem_));
    }
    return written;
}

bool ResultsHistory::clear() {
    // What is queued is cleared with the others, not written after them.
    pending_ = HistoryRecords();
    pendingLaunches_.clear();
    group_.stop();
    const QMutexLocker connection(&connectionLock_);
    {
        const QMutexLocker queue(&queueLock_);
        waiting_ = HistoryRecords();
    }
    const Outcome outcome = transaction([&] {
        db_.exec(
            "DELETE FROM servers; DELETE FROM outputs; DELETE FROM runs; DELETE FROM launches;"
            "PRAGMA incremental_vacuum;");
    });
    if (outcome == Outcome::Busy) {
        if (report)
            report(QStringLiteral("The results history %1 is busy (%2), and was not cleared. "
                                  "Try again in a moment.")
                       .arg(path_, lastProblem_));
        return false;
    }
    ids_.clear();
    const QMutexLocker queue(&queueLock_);
    written_.clear();
    return true;
}
