// The reads of the results history: its launches, their batch files and outputs, and the
// ends of earlier program runs' runs settled from what their recorders left.
#include "runs/results_history.h"

#include <QFileInfo>
#include <QSet>

#include "platform/run_marks.h"
#include "runs/history_schema.h"

using HistorySchema::modeOf;
using HistorySchema::stateKind;
using HistorySchema::stateName;

// Opens the history if needed, prepares `sql`, lets `bind` fill its parameters, then calls `row`
// once for each result row in order. It returns false if the file cannot be opened or a
// HistoryError is thrown while preparing, binding or stepping; that error is reported through
// failed with the path and the error's code. Every caller shown here holds connectionLock_ before
// calling it.
bool ResultsHistory::query(const char* sql, const std::function<void(SqliteStatement&)>& bind,
                           const std::function<void(const SqliteStatement&)>& row) {
    if (!open())
        return false;
    try {
        SqliteStatement statement = db_.prepare(sql);
        bind(statement);
        while (statement.step())
            row(statement);
        return true;
    } catch (const HistoryError& error) {
        failed(QStringLiteral("The results history %1 cannot be read: %2.")
                   .arg(path_, error.message()),
               error.code);
        return false;
    }
}

QList<ResultsHistory::StoredLaunch> ResultsHistory::launches() {
    // Launches come newest first, since the query orders them by id descending.
    const QMutexLocker connection(&connectionLock_);
    QList<StoredLaunch> launches;
    // A normal launch's summary is its one batch file's state.
    const bool read = query(
        "SELECT l.id, l.program_run, l.started_ms, l.mode, l.servers, l.ok, l.failed, "
        "l.timed_out, l.ended_by_user, l.not_started, l.running, l.waiting, l.unknown, r.state, "
        "r.exit_status, l.stop_reason, l.template FROM launches l LEFT JOIN runs r ON r.launch = "
        "l.id AND r.place = 0 "
        "ORDER BY l.id DESC",
        [](SqliteStatement&) {},
        [&launches](const SqliteStatement& row) {
            StoredLaunch stored;
            stored.launch.historyId = row.int64(0);
            stored.programRun = row.text(1);
            stored.launch.started = row.moment(2);
            stored.launch.mode = modeOf(row.bytes(3));
            stored.launch.servers = row.int64(4);
            // Reads kStoredCounts columns starting at column 5, in the SELECT's order from ok to
            // unknown, so these must stay listed before r.state at column 13.
            for (int count = 0; count < LaunchResult::kStoredCounts; ++count)
                stored.launch.counts[count] = row.int64(5 + count);
            // The LEFT JOIN keeps a launch that has no run at place 0. Any state name that
            // stateKind does not recognise reads as Unknown.
            stored.launch.batchState = RunState{stateKind(row.bytes(13)), row.integer(14)};
            stored.launch.stopReason = row.text(15);
            stored.launch.templateText = row.text(16);
            launches.append(stored);
        });
    // On a failed read the caller gets an empty list, never the rows gathered before the error.
    return read ? launches : QList<StoredLaunch>();
}

// Runs come in place order. The inner join with servers leaves out any run that has no servers
// row. With asEnded, each state passes through asEndedState before it is kept.
QList<BatchResult> ResultsHistory::results(qint64 launchId, bool asEnded) {
    const QMutexLocker connection(&connectionLock_);
    QList<BatchResult> results;
    const bool read = query(
        "SELECT r.place, r.batch, s.text, r.server_count, r.state, r.exit_status, r.started_ms, "
        "r.ended_ms, r.last_line, r.digest, r.wave FROM runs r JOIN servers s ON s.run = r.id "
        "WHERE r.launch = ? ORDER BY r.place",
        [launchId](SqliteStatement& statement) { statement.bind(1, launchId); },
        [&results, asEnded](const SqliteStatement& row) {
            BatchResult result;
            result.index = row.int64(0);
            result.batchName = row.text(1);
            result.serverText = row.bytes(2).toByteArray();
            result.serverCount = row.int64(3);
            result.state = RunState{stateKind(row.bytes(4)), row.integer(5)};
            if (asEnded)
                result.state = asEndedState(result.state);
            result.started = row.momentUtc(6);
            result.ended = row.momentUtc(7);
            result.lastLine = row.text(8);
            result.digest = row.bytes(9).toByteArray();
            result.wave = row.integer(10);
            results.append(std::move(result));
        });
    return read ? results : QList<BatchResult>();
}

// The unique index on (launch, place) allows at most one row. The text stays empty when there is
// no output row or the read fails.
QString ResultsHistory::output(qint64 launchId, qsizetype place) {
    const QMutexLocker connection(&connectionLock_);
    QString text;
    query(
        "SELECT o.text FROM runs r JOIN outputs o ON o.run = r.id WHERE r.launch = ? AND "
        "r.place = ?",
        [=](SqliteStatement& statement) {
            statement.bind(1, launchId);
            statement.bind(2, place);
        },
        [&text](const SqliteStatement& row) { text = row.text(0); });
    return text;
}

// Takes runs still marked 'running' whose launch belongs to another program run. earlierEnd judges
// each one from its batch file under tempFolder and the command lines RunMarks reports. Every end
// it settles is written, and its launch recounted, inside one transaction.
void ResultsHistory::settleEarlier(const QString& tempFolder, const QString& programRun) {
    struct Unsettled {
        qint64 id;
        qint64 launch;
        Run run;
    };
    const QMutexLocker connection(&connectionLock_);
    QList<Unsettled> unsettled;
    // Nothing to settle where no launch was ever kept: the file is not made for it.
    if (!db_.isOpen() && !QFileInfo::exists(path_))
        return;
    query(
        "SELECT r.id, r.launch, r.batch, l.program_run FROM runs r JOIN launches l ON "
        "l.id = r.launch WHERE r.state = 'running' AND l.program_run <> ?",
        [&programRun](SqliteStatement& statement) { statement.bindText(1, programRun.toUtf8()); },
        [&](const SqliteStatement& row) {
            // The batch path is the temp folder joined with the stored batch name; the tag is the
            // launch's program run.
            unsettled.append(
                {row.int64(0), row.int64(1),
                 Run{.batchPath = tempFolder + u'/' + row.text(2), .tag = row.text(3)}});
        });
    if (unsettled.isEmpty())
        return;
    // The command lines are read once and shared by every unsettled run.
    const QList<QByteArray> commandLines = RunMarks::commandLinesHolding(tempFolder);
    QList<std::pair<qint64, EarlierEnd>> ends;
    // A set, so that a launch with several settled runs is recounted only once.
    QSet<qint64> launches;
    for (const Unsettled& run : std::as_const(unsettled)) {
        if (std::optional<EarlierEnd> end = earlierEnd(run.run, commandLines)) {
            ends.append({run.id, std::move(*end)});
            launches.insert(run.launch);
        }
    }
    if (ends.isEmpty())
        return;
    // For a read-only history, copyToMemory is tried before writing. If it throws, no end is
    // written and the stored states stay as they were read.
    if (readOnly_) {
        try {
            copyToMemory();
        } catch (const HistoryError&) {
            return;  // read as it stands
        }
    }
    transaction([&] {
        SqliteStatement update = db_.prepare(
            "UPDATE runs SET state = ?, exit_status = ?, ended_ms = ?, last_line = ?, digest = ? "
            "WHERE id = ?");
        SqliteStatement output =
            db_.prepare("INSERT OR REPLACE INTO outputs(run, text) VALUES(?, ?)");
        for (const auto& [id, end] : std::as_const(ends)) {
            update.bindText(1, stateName(end.state.kind), true);
            update.bind(2, end.state.exitStatus);
            update.bindMoment(3, end.ended);
            update.bindText(4, end.lastLine.toUtf8());
            // An empty digest is stored as NULL rather than as an empty blob.
            if (end.digest.isEmpty())
                update.bindNull(5);
            else
                update.bindBlob(5, end.digest);
            update.bind(6, id);
            update.run();
            // Resetting lets the one prepared statement be bound again for the next run.
            update.reset();
            // Only an Exited end has an output to store. INSERT OR REPLACE on the run key
            // overwrites any output row already there.
            if (end.state.kind == RunState::Exited) {
                output.bind(1, id);
                output.bindText(2, end.output.toUtf8());
                output.run();
                output.reset();
            }
        }
        // kRecountEnded recomputes only ok, failed, unknown and running, from the launch's runs;
        // its other counts keep their values.
        SqliteStatement recount = db_.prepare(HistorySchema::kRecountEnded);
        for (qint64 launch : std::as_const(launches)) {
            recount.bind(1, launch);
            recount.run();
            recount.reset();
        }
    });
}
