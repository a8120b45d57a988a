#pragma once

// The store's one door to SQLite: a single connection with a statement cache, typed binding and
// reading, joined transactions, and the mapping of every SQLite failure onto MailError.
//
// Not thread-safe: one owner (the store) uses it one operation at a time, under its own lock. The
// connection is opened without SQLite's per-connection mutex (SQLite's multi-thread mode): every
// API call would otherwise lock and unlock it, which costs about a tenth of a bulk write's time,
// for a lock the owner's already gives.

#include "Contracts/MailError.h"
#include "Contracts/SQLValue.h"
#include "Support/Time/Date.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zarodido {

/// One statement argument: anything SQLBindable, converted to its SQLValue at the call, so that
/// argument lists can mix types: `db.run(sql, {accountID, folderID, now, std::optional<int64_t>{}})`.
/// The built-in conversions: signed integers and bool as int (true 1, false 0); unsigned integers
/// of up to 32 bits as int, widened without sign; floating-point numbers as double; strings as
/// text; byte buffers as blob; a Date as double, seconds since 1970 (fraction kept); an optional as
/// null when absent, else its value's conversion; an SQLValue as itself. Wider unsigned integers
/// have no conversion (a value above the signed range would wrap): bind them through a type that
/// says how, such as ModSeq.
class SQLArgument {
public:
  SQLArgument(SQLValue value) : value_(std::move(value)) {}
  template <SQLBindable T>
  SQLArgument(const T& value) : value_(value.sqlValue()) {}
  template <class T>
    requires std::same_as<T, bool>
  SQLArgument(T value) : value_(SQLValue::int_(value ? 1 : 0)) {}
  template <std::signed_integral T>
  SQLArgument(T value) : value_(SQLValue::int_(static_cast<int64_t>(value))) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && sizeof(T) <= sizeof(uint32_t))
  SQLArgument(T value) : value_(SQLValue::int_(static_cast<int64_t>(value))) {}
  template <std::floating_point T>
  SQLArgument(T value) : value_(SQLValue::double_(static_cast<double>(value))) {}
  SQLArgument(std::string value) : value_(SQLValue::text(std::move(value))) {}
  SQLArgument(std::string_view value) : value_(SQLValue::text(std::string(value))) {}
  SQLArgument(const char* value) : value_(SQLValue::text(std::string(value))) {}
  SQLArgument(std::vector<uint8_t> value) : value_(SQLValue::blob(std::move(value))) {}
  SQLArgument(Date value) : value_(SQLValue::double_(value.unixSeconds())) {}
  template <class T>
  SQLArgument(const std::optional<T>& value)
      : value_(value ? SQLArgument(*value).value_ : SQLValue::null()) {}

  const SQLValue& value() const { return value_; }

private:
  SQLValue value_;
};

using SQLArguments = std::vector<SQLArgument>;

/// A view of the current row of a statement being stepped. It owns nothing and must not outlive
/// the call of the row-mapping function that received it. Columns are numbered from 0; reading a
/// column past the last one gives SQLite's NULL conversions (0, "", empty).
class SQLRow {
public:
  explicit SQLRow(sqlite3_stmt* statement) : statement_(statement) {}

  /// SQLite's integer conversion of the column (NULL reads 0).
  int64_t int_(int column) const;
  /// SQLite's floating-point conversion of the column (NULL reads 0).
  double double_(int column) const;
  /// True when the integer reading is not 0.
  bool bool_(int column) const;
  /// The floating-point reading taken as seconds since 1970.
  Date date(int column) const;
  /// The column's UTF-8 text, ill-formed sequences replaced by U+FFFD; NULL reads "".
  std::string text(int column) const;
  /// Absent when the column is NULL, else as text.
  std::optional<std::string> optText(int column) const;
  /// Absent when the column is NULL, else as int_.
  std::optional<int64_t> optInt(int column) const;
  /// Absent when the column is NULL; an empty buffer for zero bytes; else a copy of the bytes.
  std::optional<std::vector<uint8_t>> optData(int column) const;
  /// A copy of the column's bytes; empty when it has none (NULL included).
  std::vector<uint8_t> data(int column) const;
  /// True when the column's value is NULL.
  bool isNull(int column) const;

private:
  sqlite3_stmt* statement_;
};

class BackgroundCheckpoint;

class SQLiteDatabase {
public:
  /// Statements kept prepared; preparing one more empties the cache.
  static constexpr size_t cacheLimit = 256;
  /// How long a statement waits for another connection's lock before failing busy.
  static constexpr int defaultBusyTimeoutMilliseconds = 5000;
  /// The write-ahead log's size (pages) past which a commit copies it into the database file: 32
  /// MiB at 4 KiB pages, eight times SQLite's default. The sync's bulk writes touch the same
  /// index pages chunk after chunk; a checkpoint copies each page once however often the log holds
  /// it, and syncs the files each time, so with the default a first sync spent about a sixth of its
  /// store time copying the same pages again. A killed process loses nothing by it (a committed
  /// transaction is in the log either way; the next open reads it from there).
  static constexpr int walCheckpointPages = 8192;
  /// With copyLogInBackground: the log's size (pages) past which a commit copies it itself, the
  /// copying thread having fallen behind (128 MiB at 4 KiB pages).
  static constexpr int walCommitCopyPages = 4 * walCheckpointPages;
  /// With copyLogInBackground: how long the writer commits nothing before the thread copies the
  /// rest of a log that its last copy did not reach the end of (frames committed during that
  /// copy), so that the log starts again rather than grow to walCommitCopyPages.
  static constexpr std::chrono::milliseconds walQuietPeriod{100};
  /// With copyLogInBackground: the size the log's file is cut back to when the log starts again
  /// (the size of walCheckpointPages pages of 4 KiB).
  static constexpr int64_t walKeptBytes = int64_t{walCheckpointPages} * 4096;

  /// Opens (creating if needed) the database file at path read-write; ":memory:" gives a private
  /// in-memory database. Extended result codes are on; in write-ahead-log mode the log is copied
  /// back at walCheckpointPages. busyTimeoutMilliseconds exists for tests
  /// that provoke a busy database without waiting long. Throws MailError as mapError maps
  /// SQLite's result (a file that cannot be created is ioError; a file that is not a database
  /// fails only on first use, as corrupted).
  explicit SQLiteDatabase(const std::string& path,
                          int busyTimeoutMilliseconds = defaultBusyTimeoutMilliseconds);
  /// Empties the cache and closes the connection if still open.
  ~SQLiteDatabase();
  SQLiteDatabase(const SQLiteDatabase&) = delete;
  SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

  /// Runs one or more statements without arguments and results (pragmas, BEGIN, COMMIT).
  /// Throws MailError: SQLite's failure (detail "exec failed" when SQLite gives no message), or
  /// ioError "store is closed".
  void execute(std::string_view sql);

  /// Prepares (or reuses) the first statement of sql, binds args, steps once. Returns the number
  /// of rows the connection reports changed by the latest statement. Throws MailError: ioError
  /// "store is closed"; other "bind count mismatch: <given> for <expected>"; SQLite's failure.
  int64_t run(std::string_view sql, const SQLArguments& args = {});

  /// The first row mapped by map, or no value when the statement yields no row. Only the first row
  /// is read. Failures as run, plus whatever map throws (passed through unchanged).
  template <class Map>
  auto queryOne(std::string_view sql, const SQLArguments& args, Map&& map)
      -> std::optional<std::invoke_result_t<Map&, const SQLRow&>> {
    std::optional<std::invoke_result_t<Map&, const SQLRow&>> result;
    stepRows(sql, args, false, [&](const SQLRow& row) { result.emplace(map(row)); });
    return result;
  }

  /// Every row mapped by map, in row order. Failures as queryOne.
  template <class Map>
  auto query(std::string_view sql, const SQLArguments& args, Map&& map)
      -> std::vector<std::invoke_result_t<Map&, const SQLRow&>> {
    std::vector<std::invoke_result_t<Map&, const SQLRow&>> result;
    stepRows(sql, args, true, [&](const SQLRow& row) { result.push_back(map(row)); });
    return result;
  }

  /// True when the statement yields at least one row.
  bool exists(std::string_view sql, const SQLArguments& args = {});

  /// The integer in column 0 of the first row; no value when there is no row or it is NULL.
  std::optional<int64_t> scalarInt(std::string_view sql, const SQLArguments& args = {});

  /// The row id of the last successful insert on this connection; 0 once closed.
  int64_t lastInsertRowID() const;

  /// Runs body inside a transaction. With none open, "BEGIN IMMEDIATE" (waiting out another
  /// connection's write lock under the busy time-out), body, "COMMIT"; when body or the commit
  /// fails, "ROLLBACK" (its own failure ignored) and the failure is rethrown unchanged. With one
  /// already open, body simply joins it: there are no savepoints, so a failure that the outer body
  /// lets through undoes the outer work too, and one it catches leaves the outer work to commit.
  template <class Body>
  std::invoke_result_t<Body&> inTransaction(Body&& body) {
    if (transactionDepth_ >= 1) return body();
    beginTransaction();
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
        body();
        commitTransaction();
      } else {
        auto result = body();
        commitTransaction();
        return result;
      }
    } catch (...) {
      rollbackTransaction();
      throw;
    }
  }

  /// As inTransaction, but the commit reaches the disk before this returns even when the
  /// connection runs with "synchronous = NORMAL": "PRAGMA synchronous = FULL" is set before BEGIN
  /// and the previous level restored afterwards (a failed restore is ignored; the data is safe).
  /// For the few writes that must survive a power loss (a send's phase markers) without slowing
  /// every other write. SQLite cannot change the level inside a transaction, so calling this
  /// while one is open throws MailError storage/other "durable write inside an open transaction"
  /// and runs nothing.
  template <class Body>
  std::invoke_result_t<Body&> inDurableTransaction(Body&& body) {
    DurableScope scope(*this);
    return inTransaction(std::forward<Body>(body));
  }

  /// 0 while no transaction is open, 1 while one is.
  int transactionDepth() const { return transactionDepth_; }

  /// From now on the write-ahead log is copied back at walCheckpointPages by a thread of its own,
  /// on a second connection to the same file (BackgroundCheckpoint); a commit copies it itself only
  /// past walCommitCopyPages. For a file in WAL mode; a second call does nothing. Throws MailError
  /// when the second connection cannot be opened (the connection then copies as before).
  void copyLogInBackground();
  /// The log copier copyLogInBackground started, or nullptr.
  const BackgroundCheckpoint* logCopier() const { return logCopier_.get(); }
  /// Holds or releases the log copier's copies below walCommitCopyPages (BackgroundCheckpoint::
  /// hold); without a copier nothing happens.
  void holdLogCopies(bool held);

  /// Empties the cache and closes the connection; every later call fails with "store is closed".
  /// Never fails; a second call does nothing.
  void close() noexcept;
  bool isOpen() const { return handle_ != nullptr; }

  /// The raw connection, or nullptr once closed. For the few SQLite calls this class does not
  /// wrap; never close it or change its modes through this pointer.
  sqlite3* rawHandle() const { return handle_; }

  /// The number of statements now cached (at most cacheLimit).
  size_t cachedStatementCount() const { return cache_.size(); }

  /// SQLite's result code (extended codes included) and a detail as MailError: the low 8 bits
  /// pick the kind (permission, busy, locked, read-only, I/O and cannot-open are ioError; corrupt
  /// and not-a-database corrupted; full diskFull; constraint constraintViolation; others other)
  /// with the detail "sqlite <code>: <detail>"; an interrupt (9) is MailError::cancelled().
  static MailError mapError(int32_t code, const std::string& detail);
  /// Throws mapError of code with the connection's last message, for the SQLite calls made on
  /// rawHandle() (or another raw connection) directly.
  [[noreturn]] static void throwError(sqlite3* connection, int32_t code);

private:
  class Statement;
  class DurableScope {
  public:
    explicit DurableScope(SQLiteDatabase& db);
    ~DurableScope();
    DurableScope(const DurableScope&) = delete;
    DurableScope& operator=(const DurableScope&) = delete;

  private:
    SQLiteDatabase& db_;
    int64_t previousLevel_ = 1;
  };

  std::shared_ptr<Statement> statement(std::string_view sql);
  void bind(Statement& statement, const SQLArguments& args);
  /// Binds and steps; calls onRow for the first row, or for every row when allRows.
  void stepRows(std::string_view sql, const SQLArguments& args, bool allRows,
                const std::function<void(const SQLRow&)>& onRow);
  void beginTransaction();
  void commitTransaction();
  void rollbackTransaction() noexcept;
  /// SQLite's current message, or "closed" without a connection.
  std::string currentMessage() const;
  [[noreturn]] static void throwClosed();

  sqlite3* handle_ = nullptr;
  std::unique_ptr<BackgroundCheckpoint> logCopier_;
  // Looked up by the caller's text without copying it into a string first.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::shared_ptr<Statement>, TextHash, std::equal_to<>> cache_;
  int transactionDepth_ = 0;
};

}  // namespace zarodido
