/*
 * Thin wrappers over the SQLite C API: every failed call becomes a HistoryError carrying SQLite's
 * message and result code. SqliteStatement owns one prepared statement and finalizes it on
 * destruction or move-assignment. SqliteDatabase owns one connection and can swap it for an
 * in-memory copy.
 */
#include "runs/sqlite_database.h"

#include <sqlite3.h>

#include <utility>

namespace {

[[noreturn]] void failOf(sqlite3* db) {
    // The message and code are read from the connection, so this must come right after the failing
    // call.
    throw HistoryError(QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_errcode(db));
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql, bool persistent) : db_(db) {
    // The -1 length means `sql` is read up to its terminating NUL.
    if (sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement_,
                           nullptr) != SQLITE_OK)
        failOf(db);
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

void SqliteStatement::fail() const {
    failOf(db_);
}

void SqliteStatement::bind(int column, qint64 value) {
    if (sqlite3_bind_int64(statement_, column, value) != SQLITE_OK)
        fail();
}

void SqliteStatement::bindText(int column, QByteArrayView utf8, bool stays) {
    // A null view binds as the empty string, not NULL. With `stays`, SQLITE_STATIC keeps the
    // caller's pointer, so the bytes must live until the binding is replaced or cleared.
    if (sqlite3_bind_text64(statement_, column, utf8.data() ? utf8.data() : "",
                            static_cast<sqlite3_uint64>(utf8.size()),
                            stays ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        fail();
}

void SqliteStatement::bindBlob(int column, QByteArrayView bytes) {
    if (sqlite3_bind_blob64(statement_, column, bytes.data(),
                            static_cast<sqlite3_uint64>(bytes.size()),
                            SQLITE_TRANSIENT) != SQLITE_OK)
        fail();
}

void SqliteStatement::bindMoment(int column, const QDateTime& moment) {
    // An invalid moment is stored as NULL, which moment() and momentUtc() read back as an invalid
    // QDateTime.
    if (moment.isValid())
        bind(column, moment.toMSecsSinceEpoch());
    else
        bindNull(column);
}

void SqliteStatement::bindNull(int column) {
    if (sqlite3_bind_null(statement_, column) != SQLITE_OK)
        fail();
}

bool SqliteStatement::step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    // Any other code, such as SQLITE_BUSY, throws.
    if (code != SQLITE_DONE)
        fail();
    return false;
}

void SqliteStatement::reset() {
    // clear_bindings sets every parameter back to NULL, so no value from one use reaches the next.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

qint64 SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

int SqliteStatement::integer(int column) const {
    return sqlite3_column_int(statement_, column);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

QByteArrayView SqliteStatement::bytes(int column) const {
    // The view points into SQLite's buffer and is valid only until the next step, reset or
    // finalize; a NULL column gives a null pointer and size 0.
    const void* data = sqlite3_column_blob(statement_, column);
    return QByteArrayView(static_cast<const char*>(data), sqlite3_column_bytes(statement_, column));
}

QDateTime SqliteStatement::moment(int column) const {
    return isNull(column) ? QDateTime() : QDateTime::fromMSecsSinceEpoch(int64(column));
}

QDateTime SqliteStatement::momentUtc(int column) const {
    return isNull(column) ? QDateTime() : QDateTime::fromMSecsSinceEpoch(int64(column), Qt::UTC);
}

void SqliteDatabase::open(const QByteArray& uri, int flags) {
    // Any open connection is closed first, so open() may be called again.
    close();
    const int code = sqlite3_open_v2(uri.constData(), &db_, flags | SQLITE_OPEN_URI, nullptr);
    if (code == SQLITE_OK)
        return;
    // With a handle, the detailed message comes from it; without one, only the code's generic text
    // is available.
    if (db_)
        fail();
    throw HistoryError(QString::fromUtf8(sqlite3_errstr(code)), code);
}

void SqliteDatabase::close() {
    // A statement of a reader still open keeps the connection until it is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SqliteDatabase::copyIntoMemory() {
    sqlite3* memory = nullptr;
    if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(memory);
        throw HistoryError(QStringLiteral("out of memory"), SQLITE_NOMEM);
    }
    sqlite3_backup* copy = sqlite3_backup_init(memory, "main", db_, "main");
    // Passing -1 copies every page in one step, and finish returns the outcome of the whole copy.
    const int code = copy ? (sqlite3_backup_step(copy, -1), sqlite3_backup_finish(copy))
                          : sqlite3_errcode(memory);
    if (code != SQLITE_OK) {
        const HistoryError error(QString::fromUtf8(sqlite3_errstr(code)), code);
        sqlite3_close_v2(memory);
        throw error;
    }
    close();
    db_ = memory;
}

void SqliteDatabase::fail() const {
    failOf(db_);
}

void SqliteDatabase::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail();
}

int SqliteDatabase::intOf(const char* sql) {
    SqliteStatement statement(db_, sql);
    if (!statement.step())
        throw HistoryError(QStringLiteral("no answer to %1").arg(QLatin1StringView(sql)),
                           SQLITE_ERROR);
    return statement.integer(0);
}

qint64 SqliteDatabase::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

qint64 SqliteDatabase::totalChanges() const {
    return sqlite3_total_changes64(db_);
}

void SqliteDatabase::setBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(db_, milliseconds);
}

void SqliteDatabase::inTransaction(const std::function<void()>& body) {
    // IMMEDIATE takes the write lock up front, so a busy database fails before `body` runs.
    exec("BEGIN IMMEDIATE");
    try {
        body();
        exec("COMMIT");
    } catch (...) {
        // The rollback's result is ignored so that the original exception is the one rethrown.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}
