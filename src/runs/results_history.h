#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

#include "runs/launch_results.h"
#include "runs/run_list.h"
#include "runs/sqlite_database.h"

// What the history's writer commits: copies made as the tracker reports, so that the
// writer's thread never reads the run list, which goes on changing.
struct HistoryRecords {
    struct PlannedRun {
        QString batchPath;  // the run list's, shared
        qsizetype serverCount = 0;
        RunState::Kind state = RunState::Waiting;
        QDateTime started;
        QByteArray serverText;
        int wave = 0;
    };
    struct Launch {
        int number = 0;
        QString programRun;
        LaunchResult counted;
        int keep = 0;  // launches kept, this one among them
        QString templateText;
        QList<PlannedRun> runs;
    };
    struct RunChange {
        int launch = 0;
        qsizetype place = 0;
        QString batchPath;
        RunState state;
        QDateTime started;
        QDateTime ended;
        QByteArray lastLine;
        QByteArray digest;
        QString output;  // of a run that has ended
    };
    QList<Launch> launches;
    QList<RunChange> runs;            // in order: a run's last one counts
    QHash<int, LaunchResult> counts;  // by launch number
    QHash<int, QString> stopReasons;  // by launch number
    bool empty() const {
        return launches.isEmpty() && runs.isEmpty() && counts.isEmpty() && stopReasons.isEmpty();
    }
    // `later` after these: a run's or a launch's later record replaces its earlier one.
    void add(HistoryRecords later);
};

// The results of every launch, kept in an SQLite database (logs/results.sqlite) across
// runs of the program: each launch, its batch files, their states, exit statuses, start
// and end times and outputs (the last MiB, cleaned, as Results shows it). Changes are
// queued as records and committed in groups (every 100 ms, or at once for each 1,000
// changes) on a thread of the history's own, so that no commit holds up a start or a
// repaint. A file held by another program, or on a full disk, only delays the writing:
// what could not be written is kept and tried again every few hundred milliseconds. A file
// that cannot be opened or read is reported once, a corrupt one renamed aside, and the
// history then lasts for this program run only: a launch never fails because of it.
// Reads take the connection between two commits and never write.
class ResultsHistory {
  public:
    static constexpr int kDefaultKeepLaunches = 100;
    static constexpr int kKeepLaunchesLimit = 100000;

    // ReadOnly: a reader beside a running program, or of a folder it may not write; it
    // writes nothing, not even the shared-memory file where the folder is read-only, and
    // renames nothing aside.
    enum class Access { ReadWrite, ReadOnly };
    // Opened when first used, not before.
    explicit ResultsHistory(QString path, int keepLaunches = kDefaultKeepLaunches,
                            Access access = Access::ReadWrite);
    ~ResultsHistory();
    ResultsHistory(const ResultsHistory&) = delete;
    ResultsHistory& operator=(const ResultsHistory&) = delete;

    // Told of a history that cannot be used, once.
    std::function<void(const QString& message)> report;
    // Told, without waiting for an answer, when the file is busy and when it is free again.
    std::function<void(const QString& message)> notice;
    // Launches beyond the newest `count` are removed as the next launch is written.
    void setKeepLaunches(int count) { keep_ = count; }
    // False once the file could not be used, and the history lasts for this run only.
    bool onDisk();

    // Launch `launch` of the run list, with all its runs as they stand.
    void addLaunch(const RunList& runs, int launch, const QString& templateText = QString());
    // Launch `launch` stopped before its end, for `reason`.
    void recordStop(int launch, const QString& reason);
    // The `changes` of the list's runs; a run that has ended with its output as `outputs`
    // has it.
    void recordChanges(const RunList& runs, const QList<RunList::Change>& changes,
                       const QHash<qsizetype, QString>& outputs);
    // Writes what is queued, on this thread, unless the file is busy.
    void writeNow();
    // The history's id of launch `launch` of this program run; 0 until it is written.
    qint64 idOf(int launch) const;

    struct StoredLaunch {
        LaunchResult launch;
        QString programRun;  // the run list's tag of the program run that launched it
    };
    // Newest first, with their summaries as last written: a launch of a program run that
    // has ended counts what was still going then as it stood.
    QList<StoredLaunch> launches();
    // A launch's batch files in launch order. `asEnded`: the program run that launched it
    // has ended, so a batch file still running then ended unknown, and one still waiting
    // did not start.
    QList<BatchResult> results(qint64 launchId, bool asEnded);
    // What a batch file showed, as far as it was kept.
    QString output(qint64 launchId, qsizetype place);
    // Runs of earlier program runs that were running when their program run ended: those
    // whose recorder has left a status in `tempFolder` since, or has gone without one, get
    // their true state (exit status and output, or "ended, status unknown"). A ReadOnly
    // history notes them in a copy in memory, never in the file.
    void settleEarlier(const QString& tempFolder, const QString& programRun);
    // Removes every launch; false, reported, when the file is busy.
    bool clear();
    // Writes what is still kept, waiting at most `waitMs` for a busy file, or until
    // `giveUp` says so; what could not be written is reported. False then.
    bool finish(int waitMs, const std::function<bool()>& giveUp = {});
    // Launches or states kept for writing.
    bool pending() const;

  private:
    bool open();
    enum class Outcome { Written, Busy, Failed };
    struct Stored;
    Stored insertLaunch(const HistoryRecords::Launch& launch);
    void writeRun(const HistoryRecords::RunChange& run, const Stored& stored);
    // Commits now when enough is queued, else in a while.
    void schedule(qsizetype changes);
    // The record of launch `launch` as it stands now.
    HistoryRecords::Launch launchRecord(int launch);
    // Hands what is queued to the writer's thread.
    void post();
    // On the writer's thread: the next attempt, in a while.
    void retryLater();
    // Brings the writer's work back to this thread: what it holds is written here.
    void stopWriter();
    // Writes what the writer was handed, in one transaction: on the writer's thread, or on
    // the caller's once the writer has stopped.
    Outcome commitWaiting(bool onWriterThread);
    Outcome write(const HistoryRecords& records);
    // Tells the front end on its own thread.
    void tell(bool isReport, const QString& message);
    static bool isPassing(int code);
    void openFile(int flags);
    void useMemory();
    // Goes on with a copy of the file in memory: a reader's own changes never reach it.
    void copyToMemory();
    // `statement`, prepared with `sql` when it is first used, and kept.
    SqliteStatement& prepared(SqliteStatement& statement, const char* sql);
    // Runs the query `sql`, `bind` giving its values, and `row` for each row it returns;
    // false, reported once, when it fails.
    bool query(const char* sql, const std::function<void(SqliteStatement&)>& bind,
               const std::function<void(const SqliteStatement&)>& row);
    // Runs `body` in a transaction; a failure rolls it back. A busy or full file is Busy;
    // any other failure is reported, and the history goes on in memory.
    Outcome transaction(const std::function<void()>& body);
    // Goes on in memory after a failure, reported once; a file that is not a database or is
    // corrupt (`code`) is renamed aside.
    void failed(const QString& what, int code);
    void closeDatabase();

    QString path_;
    int keep_;
    bool readOnly_;
    SqliteDatabase db_;
    bool tried_ = false;
    bool onDisk_ = false;
    bool copied_ = false;  // a reader goes on with a copy in memory
    bool reported_ = false;
    // This program run's launches the history holds (the connection's lock).
    struct Stored {
        qint64 id = 0;
        qint64 firstRun = 0;  // the history's id of its first run; the others follow it
    };
    QHash<int, Stored> ids_;
    static constexpr int kBusyWaitMs = 0;
    static constexpr int kRetryMs = 250;
    static constexpr int kFinishSliceMs = 100;
    static constexpr int kCloseCheckpointMs = 200;
    // Changes are committed together: after 100 ms, or at once when 1,000 are queued.
    static constexpr int kGroupMs = 100;
    static constexpr qsizetype kGroupChanges = 1000;
    QTimer group_;
    qsizetype grouped_ = 0;
    // The front end's side: what is queued until the next group, the launches handed to
    // the history and their summaries as they change.
    const RunList* runs_ = nullptr;
    QList<int> pendingLaunches_;
    QHash<int, QString> templates_;  // of the launches not handed over yet
    HistoryRecords pending_;
    QHash<int, LaunchResult> summaries_;
    QObject frontEnd_;  // the thread the owner's callbacks run on
    // Between the two sides (queueLock_): what the writer is to write next, whether it is
    // writing, and the ids it wrote.
    mutable QMutex queueLock_;
    HistoryRecords waiting_;
    bool writing_ = false;
    QHash<int, qint64> written_;
    // The writer's side. The connection and all below are used under connectionLock_.
    QThread writerThread_;
    std::unique_ptr<QObject> writer_;  // lives on writerThread_
    QRecursiveMutex connectionLock_;
    QString lastProblem_;
    int waitMs_ = kBusyWaitMs;
    bool busy_ = false;  // the last open found the file busy
    bool busyNoted_ = false;
    bool retryDue_ = false;
    SqliteStatement insertLaunch_;
    SqliteStatement insertRun_;
    SqliteStatement insertServers_;
    SqliteStatement insertOutput_;
    SqliteStatement started_;
    SqliteStatement ended_;
    SqliteStatement counted_;
    SqliteStatement stopped_;
};
