#include "Storage/SQLiteDatabase.h"

#include "Storage/BackgroundCheckpoint.h"
#include "Support/Text/UTF8.h"

#include <sqlite3.h>

#include <string_view>

namespace zarodido {

// ---- Statements --------------------------------------------------------------------------------

// A prepared statement, finalised when the last holder lets go: the cache may drop it while an
// operation that took it is still stepping.
class SQLiteDatabase::Statement {
public:
  explicit Statement(sqlite3_stmt* stmt) : stmt(stmt) {}
  ~Statement() { sqlite3_finalize(stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* const stmt;
};

namespace {

// Resets a statement when an operation leaves it, on success and on failure alike, so a cached
// statement never stays open between calls (an open read statement would pin the WAL snapshot).
// Its bindings are cleared as well: they point into the caller's arguments (bound without a copy),
// which are gone once the operation returns.
class StatementResetGuard {
public:
  explicit StatementResetGuard(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementResetGuard() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementResetGuard(const StatementResetGuard&) = delete;
  StatementResetGuard& operator=(const StatementResetGuard&) = delete;

private:
  sqlite3_stmt* stmt_;
};

std::string sqliteColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* bytes = sqlite3_column_text(stmt, column);
  if (bytes == nullptr) return "";
  const int length = sqlite3_column_bytes(stmt, column);
  return text::repairedUTF8(
      std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
}

std::vector<uint8_t> sqliteColumnBytes(sqlite3_stmt* stmt, int column) {
  const void* bytes = sqlite3_column_blob(stmt, column);
  const int length = sqlite3_column_bytes(stmt, column);
  if (bytes == nullptr || length <= 0) return {};
  const auto* begin = static_cast<const uint8_t*>(bytes);
  return std::vector<uint8_t>(begin, begin + length);
}

}  // namespace

// ---- SQLRow ------------------------------------------------------------------------------------

int64_t SQLRow::int_(int column) const { return sqlite3_column_int64(statement_, column); }

double SQLRow::double_(int column) const { return sqlite3_column_double(statement_, column); }

bool SQLRow::bool_(int column) const { return int_(column) != 0; }

Date SQLRow::date(int column) const { return Date::fromUnixSeconds(double_(column)); }

std::string SQLRow::text(int column) const { return sqliteColumnText(statement_, column); }

std::optional<std::string> SQLRow::optText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::optional<int64_t> SQLRow::optInt(int column) const {
  if (isNull(column)) return std::nullopt;
  return int_(column);
}

std::optional<std::vector<uint8_t>> SQLRow::optData(int column) const {
  if (isNull(column)) return std::nullopt;
  return sqliteColumnBytes(statement_, column);
}

std::vector<uint8_t> SQLRow::data(int column) const { return sqliteColumnBytes(statement_, column); }

bool SQLRow::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// ---- Opening and closing -----------------------------------------------------------------------

SQLiteDatabase::SQLiteDatabase(const std::string& path, int busyTimeoutMilliseconds) {
  sqlite3* connection = nullptr;
  const int result =
      sqlite3_open_v2(path.c_str(), &connection,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result == SQLITE_OK && connection != nullptr) {
    sqlite3_busy_timeout(connection, busyTimeoutMilliseconds);
    sqlite3_extended_result_codes(connection, 1);
    sqlite3_wal_autocheckpoint(connection, walCheckpointPages);
    handle_ = connection;
    return;
  }
  if (connection != nullptr) {
    std::string detail = sqlite3_errmsg(connection);
    sqlite3_close_v2(connection);
    throw mapError(result, detail);
  }
  throw mapError(result, "open failed");
}

SQLiteDatabase::~SQLiteDatabase() { close(); }

void SQLiteDatabase::copyLogInBackground() {
  if (handle_ == nullptr) throwClosed();
  if (logCopier_) return;
  const char* path = sqlite3_db_filename(handle_, "main");
  if (path == nullptr || *path == '\0') return; // in memory: no log
  logCopier_ = std::make_unique<BackgroundCheckpoint>(
      handle_, std::string(path), walCheckpointPages, walCommitCopyPages, walQuietPeriod);
  // The log may grow towards walCommitCopyPages while the thread copies; once it starts again,
  // its file is cut back instead of keeping its largest size for as long as the store is open.
  execute("PRAGMA journal_size_limit = " + std::to_string(walKeptBytes));
}

void SQLiteDatabase::holdLogCopies(bool held) {
  if (logCopier_) logCopier_->hold(held);
}

void SQLiteDatabase::close() noexcept {
  cache_.clear();
  // The copier's connection goes first, so that closing this one (the last) copies the log.
  logCopier_.reset();
  if (handle_ != nullptr) {
    // The v2 close defers the actual close until a statement still held elsewhere is finalised.
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
}

void SQLiteDatabase::throwClosed() {
  throw MailError::storage(StorageFailureKind::ioError, "store is closed");
}

std::string SQLiteDatabase::currentMessage() const {
  if (handle_ == nullptr) return "closed";
  return sqlite3_errmsg(handle_);
}

int64_t SQLiteDatabase::lastInsertRowID() const {
  if (handle_ == nullptr) return 0;
  return sqlite3_last_insert_rowid(handle_);
}

// ---- Statements, binding, stepping -------------------------------------------------------------

void SQLiteDatabase::execute(std::string_view sql) {
  if (handle_ == nullptr) throwClosed();
  char* message = nullptr;
  const std::string text(sql);
  const int result = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
  if (result == SQLITE_OK) return;
  std::string detail = message != nullptr ? std::string(message) : std::string("exec failed");
  sqlite3_free(message);
  throw mapError(result, detail);
}

std::shared_ptr<SQLiteDatabase::Statement> SQLiteDatabase::statement(std::string_view sql) {
  if (auto found = cache_.find(sql); found != cache_.end()) return found->second;
  if (handle_ == nullptr) throwClosed();
  sqlite3_stmt* stmt = nullptr;
  const int result =
      sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (result != SQLITE_OK || stmt == nullptr) {
    std::string detail = currentMessage();
    sqlite3_finalize(stmt);
    throw mapError(result, detail);
  }
  auto prepared = std::make_shared<Statement>(stmt);
  // No per-entry eviction: a full cache starts over, and statements still in use live on until
  // their operation ends.
  if (cache_.size() >= cacheLimit) cache_.clear();
  cache_.emplace(sql, prepared);
  return prepared;
}

void SQLiteDatabase::bind(Statement& statement, const SQLArguments& args) {
  // The statement comes reset with its bindings cleared (StatementResetGuard).
  sqlite3_stmt* stmt = statement.stmt;
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<size_t>(expected) != args.size()) {
    throw MailError::storage(StorageFailureKind::other, "bind count mismatch: " +
                                                            std::to_string(args.size()) + " for " +
                                                            std::to_string(expected));
  }
  int index = 1;
  for (const SQLArgument& arg : args) {
    const SQLValue& value = arg.value();
    int result = SQLITE_OK;
    if (const int64_t* i = value.intValue()) {
      result = sqlite3_bind_int64(stmt, index, *i);
    } else if (const double* d = value.doubleValue()) {
      result = sqlite3_bind_double(stmt, index, *d);
    } else if (const std::string* t = value.textValue()) {
      result = sqlite3_bind_text64(stmt, index, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (const std::vector<uint8_t>* b = value.blobValue()) {
      // An empty buffer is a zero-length blob, not NULL (a null pointer would bind NULL).
      result = b->empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                          : sqlite3_bind_blob64(stmt, index, b->data(), b->size(), SQLITE_STATIC);
    } else {
      result = sqlite3_bind_null(stmt, index);
    }
    if (result != SQLITE_OK) throw mapError(result, currentMessage());
    ++index;
  }
}

int64_t SQLiteDatabase::run(std::string_view sql, const SQLArguments& args) {
  auto prepared = statement(sql);
  StatementResetGuard reset(prepared->stmt);
  bind(*prepared, args);
  const int result = sqlite3_step(prepared->stmt);
  if (result != SQLITE_ROW && result != SQLITE_DONE) throw mapError(result, currentMessage());
  if (handle_ == nullptr) throwClosed();
  return sqlite3_changes64(handle_);
}

void SQLiteDatabase::stepRows(std::string_view sql, const SQLArguments& args, bool allRows,
                              const std::function<void(const SQLRow&)>& onRow) {
  auto prepared = statement(sql);
  StatementResetGuard reset(prepared->stmt);
  bind(*prepared, args);
  const SQLRow row(prepared->stmt);
  while (true) {
    const int result = sqlite3_step(prepared->stmt);
    if (result == SQLITE_DONE) return;
    if (result != SQLITE_ROW) throw mapError(result, currentMessage());
    onRow(row);
    if (!allRows) return;
  }
}

bool SQLiteDatabase::exists(std::string_view sql, const SQLArguments& args) {
  return queryOne(sql, args, [](const SQLRow&) { return true; }).has_value();
}

std::optional<int64_t> SQLiteDatabase::scalarInt(std::string_view sql,
                                                 const SQLArguments& args) {
  auto value = queryOne(sql, args, [](const SQLRow& row) { return row.optInt(0); });
  return value ? *value : std::nullopt;
}

// ---- Transactions ------------------------------------------------------------------------------

void SQLiteDatabase::beginTransaction() {
  execute("BEGIN IMMEDIATE");
  transactionDepth_ = 1;
}

void SQLiteDatabase::commitTransaction() {
  transactionDepth_ = 0;
  execute("COMMIT");
}

void SQLiteDatabase::rollbackTransaction() noexcept {
  transactionDepth_ = 0;
  try {
    execute("ROLLBACK");
  } catch (...) {
    // The failure being reported matters more; SQLite may already have rolled back by itself.
  }
}

SQLiteDatabase::DurableScope::DurableScope(SQLiteDatabase& db) : db_(db) {
  if (db_.transactionDepth_ >= 1) {
    throw MailError::storage(StorageFailureKind::other,
                             "durable write inside an open transaction");
  }
  previousLevel_ = db_.scalarInt("PRAGMA synchronous").value_or(1);
  db_.execute("PRAGMA synchronous = FULL");
}

SQLiteDatabase::DurableScope::~DurableScope() {
  try {
    if (db_.isOpen()) db_.execute("PRAGMA synchronous = " + std::to_string(previousLevel_));
  } catch (...) {
    // The transaction has ended either way; a level left at FULL only costs speed.
  }
}

// ---- Errors ------------------------------------------------------------------------------------

void SQLiteDatabase::throwError(sqlite3* connection, int32_t code) {
  throw mapError(code, sqlite3_errmsg(connection));
}

MailError SQLiteDatabase::mapError(int32_t code, const std::string& detail) {
  const int primary = code & 0xFF;
  StorageFailureKind kind = StorageFailureKind::other;
  switch (primary) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      kind = StorageFailureKind::ioError;
      break;
    case SQLITE_INTERRUPT:
      return MailError::cancelled();
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      kind = StorageFailureKind::corrupted;
      break;
    case SQLITE_FULL:
      kind = StorageFailureKind::diskFull;
      break;
    case SQLITE_CONSTRAINT:
      kind = StorageFailureKind::constraintViolation;
      break;
    default:
      break;
  }
  return MailError::storage(kind, "sqlite " + std::to_string(code) + ": " + detail);
}

}  // namespace zarodido
