#include "runs/history_schema.h"

namespace {

// A launch's columns. Its id is AUTOINCREMENT: a number that a ticket or a script names
// is never given to another launch, not after a clear either. From `ok` to `waiting`: the
// servers in each state, as the summary counts them.
#define LAUNCH_COLUMNS                                                                 \
    " id INTEGER PRIMARY KEY AUTOINCREMENT, program_run TEXT NOT NULL,"                \
    " started_ms INTEGER NOT NULL, mode TEXT NOT NULL, servers INTEGER NOT NULL,"      \
    " ok INTEGER NOT NULL DEFAULT 0, failed INTEGER NOT NULL DEFAULT 0,"               \
    " timed_out INTEGER NOT NULL DEFAULT 0, ended_by_user INTEGER NOT NULL DEFAULT 0," \
    " not_started INTEGER NOT NULL DEFAULT 0, running INTEGER NOT NULL DEFAULT 0,"     \
    " waiting INTEGER NOT NULL DEFAULT 0, unknown INTEGER NOT NULL DEFAULT 0,"         \
    " stop_reason TEXT NOT NULL DEFAULT '', template TEXT"
// The columns version 1 had, which it copied into version 2.
#define LAUNCH_COLUMN_NAMES_V1                                                          \
    "id, program_run, started_ms, mode, servers, ok, failed, timed_out, ended_by_user," \
    " not_started, running, waiting"

const char* const kTables =
    "CREATE TABLE IF NOT EXISTS launches(" LAUNCH_COLUMNS
    ");"
    "CREATE TABLE IF NOT EXISTS runs("
    " id INTEGER PRIMARY KEY, launch INTEGER NOT NULL, place INTEGER NOT NULL,"
    " batch TEXT NOT NULL DEFAULT '', server_count INTEGER NOT NULL, state TEXT NOT NULL,"
    " exit_status INTEGER NOT NULL DEFAULT 0, started_ms INTEGER, ended_ms INTEGER,"
    " last_line TEXT NOT NULL DEFAULT '', digest BLOB, wave INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS runs_of_launch ON runs(launch, place);"
    // The large texts apart, each written once: a change of a run's state does not write
    // a normal launch's whole collection again.
    "CREATE TABLE IF NOT EXISTS servers(run INTEGER PRIMARY KEY, text TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS outputs(run INTEGER PRIMARY KEY, text TEXT NOT NULL);";

// Version 1 numbered launches without AUTOINCREMENT, so a clear gave their numbers again.
const char* const kLaunchIdsNeverReused =
    "CREATE TABLE launches_v2(" LAUNCH_COLUMNS
    ");"
    "INSERT INTO launches_v2(" LAUNCH_COLUMN_NAMES_V1 ") SELECT " LAUNCH_COLUMN_NAMES_V1
    " FROM launches;"
    "DROP TABLE launches;"
    "ALTER TABLE launches_v2 RENAME TO launches;";

// The layouts before version 1 were not numbered: their runs held the collection text and
// the output themselves, and the first had no counts per launch.
#define SERVERS_IN(condition) \
    "(SELECT coalesce(sum(server_count), 0) FROM runs WHERE launch = launches.id AND " condition ")"
const char* const kCountsOfEachLaunch =
    "ALTER TABLE launches ADD COLUMN ok INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE launches ADD COLUMN failed INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE launches ADD COLUMN timed_out INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE launches ADD COLUMN ended_by_user INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE launches ADD COLUMN not_started INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE launches ADD COLUMN running INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE launches ADD COLUMN waiting INTEGER NOT NULL DEFAULT 0;"
    "UPDATE launches SET"
    " ok = " SERVERS_IN("state = 'exited' AND exit_status = 0") ","
    " failed = " SERVERS_IN("((state = 'exited' AND exit_status <> 0) OR state IN ('unknown', "
                            "'not run'))") ","
    " timed_out = " SERVERS_IN("state = 'timed out'") ","
    " ended_by_user = " SERVERS_IN("state = 'ended by the user'") ","
    " not_started = " SERVERS_IN("state = 'not started'") ","
    " running = " SERVERS_IN("state = 'running'") ","
    " waiting = " SERVERS_IN("state = 'waiting'") ";";
// Up to version 2 a run whose end is unknown was counted as failed; it is counted apart.
const char* const kUnknownApart =
    "UPDATE launches SET unknown = " SERVERS_IN("state = 'unknown'") ";"
    "UPDATE launches SET failed = max(0, failed - unknown);";
const char* const kTextsApart =
    "CREATE TABLE servers(run INTEGER PRIMARY KEY, text TEXT NOT NULL);"
    "CREATE TABLE outputs(run INTEGER PRIMARY KEY, text TEXT NOT NULL);"
    "INSERT INTO servers(run, text) SELECT id, servers FROM runs;"
    "INSERT INTO outputs(run, text) SELECT id, output FROM runs WHERE output IS NOT NULL;"
    "ALTER TABLE runs DROP COLUMN servers;"
    "ALTER TABLE runs DROP COLUMN output;";

}  // namespace

const char* const HistorySchema::kRecountEnded =
    "UPDATE launches SET ok = " SERVERS_IN("state = 'exited' AND exit_status = 0") ","
    " failed = " SERVERS_IN("(state = 'exited' AND exit_status <> 0) OR state = 'not run'") ","
    " unknown = " SERVERS_IN("state = 'unknown'") ","
    " running = " SERVERS_IN("state = 'running'") " WHERE id = ?";

const char* HistorySchema::tables() {
    return kTables;
}

// The states as the database names them, for a reader with sqlite3 at hand.
const char* HistorySchema::stateName(RunState::Kind kind) {
    switch (kind) {
        case RunState::Running:
        case RunState::RunningAtExit:
            return "running";
        case RunState::Exited:
            return "exited";
        case RunState::CleanedUp:
        case RunState::Unknown:
            return "unknown";
        case RunState::NotRun:
            return "not run";
        case RunState::Waiting:
            return "waiting";
        case RunState::NotStarted:
            return "not started";
        case RunState::TimedOut:
            return "timed out";
        case RunState::EndedByUser:
            break;
    }
    return "ended by the user";
}

RunState::Kind HistorySchema::stateKind(QByteArrayView name) {
    for (RunState::Kind kind :
         {RunState::Running, RunState::Exited, RunState::NotRun, RunState::Waiting,
          RunState::NotStarted, RunState::TimedOut, RunState::EndedByUser}) {
        if (name == stateName(kind))
            return kind;
    }
    return RunState::Unknown;
}

LaunchMode HistorySchema::modeOf(QByteArrayView name) {
    for (LaunchMode mode : {LaunchMode::Spawn, LaunchMode::RunLater}) {
        if (name == launchModeKey(mode))
            return mode;
    }
    return LaunchMode::Normal;
}

void HistorySchema::migrate(SqliteDatabase& db, int version, bool giveSpaceBack) {
    const auto stamp = [&db](int reached) {
        db.exec(("PRAGMA user_version = " + QByteArray::number(reached)).constData());
    };
    if (version == 0 && db.intOf("SELECT count(*) FROM sqlite_master") == 0) {
        db.inTransaction([&] {
            db.exec(kTables);
            stamp(kVersion);
        });
        version = kVersion;
    }
    // Each step brings the file from one version to the next, in a transaction of its own:
    // a file left half-way is of a version the next program run goes on from.
    for (int from = version; from < kVersion; ++from) {
        db.inTransaction([&] {
            switch (from) {
                case 0:
                    // The unnumbered layouts: counts per launch, the texts in tables apart.
                    if (db.intOf("SELECT count(*) FROM pragma_table_info('launches') WHERE "
                                 "name = 'ok'") == 0)
                        db.exec(kCountsOfEachLaunch);
                    if (db.intOf("SELECT count(*) FROM pragma_table_info('runs') WHERE "
                                 "name = 'output'") > 0)
                        db.exec(kTextsApart);
                    db.exec(kTables);  // what version 1 has besides: the index of the runs
                    break;
                case 1:
                    db.exec(kLaunchIdsNeverReused);
                    break;
                case 2:
                    // A version 1 file became version 2 with the column already there.
                    if (db.intOf("SELECT count(*) FROM pragma_table_info('launches') WHERE "
                                 "name = 'unknown'") == 0)
                        db.exec(
                            "ALTER TABLE launches ADD COLUMN unknown INTEGER NOT NULL "
                            "DEFAULT 0");
                    db.exec(kUnknownApart);
                    break;
                case 3:
                    // Rollouts: each run's wave, why a launch stopped, the template it ran.
                    // A file that came from version 1 has the launches' columns already.
                    for (const auto& [table, column, type] :
                         {std::tuple{"launches", "stop_reason", "TEXT NOT NULL DEFAULT ''"},
                          std::tuple{"launches", "template", "TEXT"},
                          std::tuple{"runs", "wave", "INTEGER NOT NULL DEFAULT 0"}}) {
                        const QByteArray has =
                            QByteArray("SELECT count(*) FROM pragma_table_info('") + table +
                            "') WHERE name = '" + column + "'";
                        if (db.intOf(has.constData()) == 0)
                            db.exec((QByteArray("ALTER TABLE ") + table + " ADD COLUMN " + column +
                                     ' ' + type)
                                        .constData());
                    }
                    break;
            }
            stamp(from + 1);
        });
    }
    // Space freed by a prune or a clear goes back to the file system from now on.
    if (giveSpaceBack && db.intOf("PRAGMA auto_vacuum") != 2)
        db.exec("PRAGMA auto_vacuum = INCREMENTAL; VACUUM;");
}
