#pragma once

#include <QByteArrayView>

#include "model/launch_mode.h"
#include "runs/run_list.h"
#include "runs/sqlite_database.h"

// The layout of the results history (`user_version`), and how a file of an earlier one is
// brought to it.
namespace HistorySchema {

// A file of a later version is not this program's to change.
constexpr int kVersion = 4;

// The tables and indexes of this version, made where they are missing.
const char* tables();
// Counts the servers of launch ? anew from its runs, as a settled run changes them.
extern const char* const kRecountEnded;

// Brings `db`, of layout `version`, to this one, step by step, each in a transaction of
// its own: a file left half-way is of a version the next program run goes on from. With
// `giveSpaceBack`, space freed later goes back to the file system.
void migrate(SqliteDatabase& db, int version, bool giveSpaceBack);

// The states and modes as the database names them, for a reader with sqlite3 at hand.
const char* stateName(RunState::Kind kind);
RunState::Kind stateKind(QByteArrayView name);
LaunchMode modeOf(QByteArrayView name);

}  // namespace HistorySchema
