/*
 * Exercises SQLiteDatabase against real SQLite: error mapping, binding, reading, statement
 * caching, and plain and durable transactions. Tests use an in-memory database unless they need a
 * file, a second connection or write-ahead logging, and each opens its own, so no state passes
 * between them. Failures are caught with thrownMailError and compared as values or by kind and
 * detail. Two rules recur: a failed statement must leave its cached form reusable, and a failed
 * transaction must leave the connection at depth 0 and ready for the next one.
 */
#include "Storage/SQLiteDatabase.h"

#include "Contracts/Identifiers.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using storage_test::TemporaryFolder;
using storage_test::thrownMailError;

MailError storageError(StorageFailureKind kind, const std::string& detail) {
  return MailError::storage(kind, detail);
}

// ---- Error mapping -----------------------------------------------------------------------------

struct MappingCase {
  // May be an extended code, whose low byte is the primary code: SQLITE_BUSY_SNAPSHOT is 517, that
  // is 5 + 2 * 256, and maps like SQLITE_BUSY (5).
  int32_t code;
  std::optional<StorageFailureKind> kind;  // absent: MailError::cancelled()
};

class SQLiteErrorMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(SQLiteErrorMapping, MapsThePrimaryCodeAndKeepsTheFullCodeInTheDetail) {
  const MappingCase& c = GetParam();
  // The kind comes from the primary code but the detail prints the code as given, so 517 yields
  // "sqlite 517: the message".
  const MailError mapped = SQLiteDatabase::mapError(c.code, "the message");
  if (!c.kind) {
    EXPECT_EQ(mapped, MailError::cancelled());
  } else {
    EXPECT_EQ(mapped, storageError(*c.kind, "sqlite " + std::to_string(c.code) + ": the message"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SQLiteErrorMapping,
    testing::Values(MappingCase{SQLITE_PERM, StorageFailureKind::ioError},
                    MappingCase{SQLITE_BUSY, StorageFailureKind::ioError},
                    MappingCase{SQLITE_BUSY_SNAPSHOT, StorageFailureKind::ioError},
                    MappingCase{SQLITE_LOCKED, StorageFailureKind::ioError},
                    MappingCase{SQLITE_READONLY, StorageFailureKind::ioError},
                    MappingCase{SQLITE_IOERR_READ, StorageFailureKind::ioError},
                    MappingCase{SQLITE_CANTOPEN, StorageFailureKind::ioError},
                    MappingCase{SQLITE_INTERRUPT, std::nullopt},
                    MappingCase{SQLITE_CORRUPT, StorageFailureKind::corrupted},
                    MappingCase{SQLITE_NOTADB, StorageFailureKind::corrupted},
                    MappingCase{SQLITE_FULL, StorageFailureKind::diskFull},
                    MappingCase{SQLITE_CONSTRAINT, StorageFailureKind::constraintViolation},
                    MappingCase{SQLITE_CONSTRAINT_UNIQUE, StorageFailureKind::constraintViolation},
                    MappingCase{SQLITE_ERROR, StorageFailureKind::other},
                    MappingCase{SQLITE_MISMATCH, StorageFailureKind::other},
                    MappingCase{SQLITE_AUTH, StorageFailureKind::other}));

// ---- Binding -----------------------------------------------------------------------------------

struct BindCase {
  // Used as the test name's suffix, so it has to be unique and made of letters, digits or
  // underscores.
  const char* label;
  SQLArgument argument;
  const char* type;    // SQLite's typeof() of the bound value
  const char* quoted;  // SQLite's quote() of the bound value
};

class SQLiteBinding : public testing::TestWithParam<BindCase> {};

TEST_P(SQLiteBinding, BindsEachConformerAsItsSQLValue) {
  const BindCase& c = GetParam();
  SQLiteDatabase db(":memory:");
  auto row = db.queryOne("SELECT typeof(?1), quote(?1)", {c.argument}, [](const SQLRow& r) {
    return std::make_pair(r.text(0), r.text(1));
  });
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->first, c.type);
  EXPECT_EQ(row->second, c.quoted);
}

// The wide cases guard integer limits. The largest uint32 must stay 4294967295 and not turn into
// -1, and the largest uint64 does not fit SQLite's signed 64-bit integer, so a ModSeq is clamped
// to 2^63 - 1. Empty text and empty blob must keep their types and not become NULL.
INSTANTIATE_TEST_SUITE_P(
    Values, SQLiteBinding,
    testing::Values(
        BindCase{"int64", int64_t{-5}, "integer", "-5"}, BindCase{"int", 7, "integer", "7"},
        BindCase{"uint32", std::numeric_limits<uint32_t>::max(), "integer", "4294967295"},
        BindCase{"boolTrue", true, "integer", "1"}, BindCase{"boolFalse", false, "integer", "0"},
        BindCase{"double", 1.5, "real", "1.5"}, BindCase{"text", "a'b", "text", "'a''b'"},
        BindCase{"emptyText", std::string(), "text", "''"},
        BindCase{"emptyBlob", std::vector<uint8_t>{}, "blob", "X''"},
        BindCase{"blob", std::vector<uint8_t>{0x01, 0xff}, "blob", "X'01FF'"},
        BindCase{"dateAsUnixSeconds", Date::fromUnixSeconds(1), "real", "1.0"},
        BindCase{"absentOptional", std::optional<int64_t>{}, "null", "NULL"},
        BindCase{"presentOptional", std::optional<std::string>("x"), "text", "'x'"},
        BindCase{"accountID", AccountID("a1"), "text", "'a1'"},
        BindCase{"folderID", FolderID(42), "integer", "42"},
        BindCase{"uidWidened", IMAPUID(std::numeric_limits<uint32_t>::max()), "integer",
                 "4294967295"},
        BindCase{"modSeqClamped", ModSeq(std::numeric_limits<uint64_t>::max()), "integer",
                 "9223372036854775807"},
        BindCase{"sqlValue", SQLValue::null(), "null", "NULL"}),
    [](const testing::TestParamInfo<BindCase>& info) { return std::string(info.param.label); });

struct BindCountCase {
  const char* sql;
  size_t given;
  const char* detail;
};

class SQLiteBindCount : public testing::TestWithParam<BindCountCase> {};

TEST_P(SQLiteBindCount, RefusesAnArgumentCountThatDiffersFromThePlaceholders) {
  const BindCountCase& c = GetParam();
  SQLiteDatabase db(":memory:");
  db.execute("CREATE TABLE t (a, b, c)");
  const SQLArguments args(c.given, SQLArgument(int64_t{1}));
  EXPECT_EQ(thrownMailError([&] { db.run(c.sql, args); }),
            storageError(StorageFailureKind::other, c.detail));
  // The count is checked before the statement runs. The third SQL text has no placeholders and
  // would insert a row if it were stepped.
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM t"), 0);
}

// Placeholders are counted by distinct number: ?1, ?1, ?2 needs two arguments, so three are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Counts, SQLiteBindCount,
    testing::Values(BindCountCase{"INSERT INTO t VALUES (?, ?, ?)", 2, "bind count mismatch: 2 for 3"},
                    BindCountCase{"INSERT INTO t VALUES (?, ?, ?)", 4, "bind count mismatch: 4 for 3"},
                    BindCountCase{"INSERT INTO t VALUES (1, 2, 3)", 1, "bind count mismatch: 1 for 0"},
                    BindCountCase{"INSERT INTO t VALUES (?1, ?1, ?2)", 3,
                                  "bind count mismatch: 3 for 2"}));

TEST(SQLiteDatabase, CachedStatementStartsEachUseWithoutTheLastBindings) {
  SQLiteDatabase db(":memory:");
  db.execute("CREATE TABLE t (a, b)");
  // The same SQL text in all three calls means one cached statement. The refused call in the
  // middle must leave it usable, and the last one must store NULL in b rather than the "one" bound
  // first.
  const std::string insert = "INSERT INTO t VALUES (?, ?)";
  db.run(insert, {1, "one"});
  EXPECT_TRUE(thrownMailError([&] { db.run(insert, {2}); }).has_value());
  db.run(insert, {3, std::optional<std::string>{}});
  auto rows = db.query("SELECT a, b FROM t ORDER BY a", {}, [](const SQLRow& r) {
    return std::make_pair(r.int_(0), r.optText(1));
  });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], std::make_pair(int64_t{1}, std::optional<std::string>("one")));
  EXPECT_EQ(rows[1], std::make_pair(int64_t{3}, std::optional<std::string>()));
}

// ---- Reading -----------------------------------------------------------------------------------

TEST(SQLiteDatabase, EmptyTextAndEmptyBlobReadBackAsEmptyNotNull) {
  SQLiteDatabase db(":memory:");
  db.execute("CREATE TABLE t (id INTEGER, t TEXT, b BLOB)");
  // An empty vector's data() may be a null pointer, and SQLite binds a null pointer as NULL, so
  // empty values need care to be stored as empty.
  db.run("INSERT INTO t VALUES (1, ?, ?)", {std::string(), std::vector<uint8_t>{}});
  db.run("INSERT INTO t VALUES (2, NULL, NULL)");
  struct Read {
    std::optional<std::string> optText;
    std::string text;
    std::optional<std::vector<uint8_t>> optData;
    std::vector<uint8_t> data;
  };
  auto read = [&](int id) {
    return *db.queryOne("SELECT t, b FROM t WHERE id = ?", {id}, [](const SQLRow& r) {
      return Read{r.optText(0), r.text(0), r.optData(1), r.data(1)};
    });
  };
  const Read empty = read(1);
  EXPECT_EQ(empty.optText, std::optional<std::string>(""));
  EXPECT_EQ(empty.optData, std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{}));
  // The plain readers turn NULL into an empty value, so they can't tell it from a stored empty
  // one; the optional readers can.
  const Read null = read(2);
  EXPECT_EQ(null.optText, std::nullopt);
  EXPECT_EQ(null.text, "");
  EXPECT_EQ(null.optData, std::nullopt);
  EXPECT_TRUE(null.data.empty());
}

TEST(SQLiteDatabase, TextReaderRepairsIllFormedUTF8) {
  SQLiteDatabase db(":memory:");
  // The bytes are 'a', C3 and '('. C3 opens a two-byte sequence but 28 is not a continuation byte,
  // so C3 alone becomes U+FFFD (EF BF BD) and the '(' survives.
  auto text = db.queryOne("SELECT CAST(x'61c328' AS TEXT)", {}, [](const SQLRow& r) {
    return r.text(0);
  });
  EXPECT_EQ(text, std::optional<std::string>("a\xEF\xBF\xBD("));
}

TEST(SQLiteDatabase, ReadsDatesAndBooleansFromTheirColumnForms) {
  SQLiteDatabase db(":memory:");
  auto row = db.queryOne("SELECT 1.0, 2, 0", {}, [](const SQLRow& r) {
    return std::make_tuple(r.date(0), r.bool_(1), r.bool_(2));
  });
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(std::get<0>(*row), Date::fromUnixSeconds(1));
  EXPECT_TRUE(std::get<1>(*row));
  EXPECT_FALSE(std::get<2>(*row));
}

TEST(SQLiteDatabase, ScalarIntGivesNothingForNoRowAndForNull) {
  SQLiteDatabase db(":memory:");
  // No row and a NULL value give the same empty result, so a caller that must tell them apart
  // can't use scalarInt.
  EXPECT_EQ(db.scalarInt("SELECT 1 WHERE 0"), std::nullopt);
  EXPECT_EQ(db.scalarInt("SELECT NULL"), std::nullopt);
  EXPECT_EQ(db.scalarInt("SELECT ?", {int64_t{-9}}), -9);
}

TEST(SQLiteDatabase, QueryReadsAllRowsInOrderAndQueryOneOnlyTheFirst) {
  SQLiteDatabase db(":memory:");
  const std::string sql =
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3) SELECT x FROM n";
  EXPECT_EQ(db.query(sql, {}, [](const SQLRow& r) { return r.int_(0); }),
            (std::vector<int64_t>{1, 2, 3}));
  int calls = 0;
  // The counter shows that reading stops after the first of the three rows, instead of mapping
  // them all and dropping two.
  EXPECT_EQ(db.queryOne(sql, {}, [&](const SQLRow& r) { return ++calls, r.int_(0); }), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(db.exists(sql));
  EXPECT_FALSE(db.exists("SELECT 1 WHERE 0"));
}

TEST(SQLiteDatabase, RunReportsChangedRowsAndTheLastInsertedRowID) {
  SQLiteDatabase db(":memory:");
  db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v)");
  // One INSERT with three rows counts as 3 changes, and the last of them gets row id 3. The UPDATE
  // then matches v = 2 and v = 3, which makes 2.
  EXPECT_EQ(db.run("INSERT INTO t(v) VALUES (?), (?), (?)", {1, 2, 3}), 3);
  EXPECT_EQ(db.lastInsertRowID(), 3);
  EXPECT_EQ(db.run("UPDATE t SET v = 0 WHERE v >= ?", {2}), 2);
}

TEST(SQLiteDatabase, MappingFailureLeavesTheStatementUsable) {
  SQLiteDatabase db(":memory:");
  const std::string sql = "SELECT ?";
  // The mapper throws while the statement is standing on a row. Unless the statement is reset on
  // the way out, the next bind on this cached SQL text would fail with SQLITE_MISUSE.
  EXPECT_THROW(db.queryOne(sql, {1}, [](const SQLRow&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(db.scalarInt(sql, {2}), 2);
}

// ---- Statement cache ---------------------------------------------------------------------------

TEST(SQLiteDatabase, PreparingOneStatementPastTheLimitEmptiesTheCache) {
  SQLiteDatabase db(":memory:");
  for (size_t i = 0; i < SQLiteDatabase::cacheLimit; ++i) {
    EXPECT_EQ(db.scalarInt("SELECT " + std::to_string(i)), static_cast<int64_t>(i));
  }
  EXPECT_EQ(db.cachedStatementCount(), SQLiteDatabase::cacheLimit);
  db.scalarInt("SELECT 0");  // cached: no new preparation
  EXPECT_EQ(db.cachedStatementCount(), SQLiteDatabase::cacheLimit);

  // The new text finds the cache full, so the cache is emptied first and then holds this statement
  // alone. The number 1000 has to lie beyond the loop's range, or the text would already be
  // cached.
  EXPECT_EQ(db.scalarInt("SELECT 1000"), 1000);
  EXPECT_EQ(db.cachedStatementCount(), 1u);
  EXPECT_EQ(db.scalarInt("SELECT 5"), 5);
  EXPECT_EQ(db.cachedStatementCount(), 2u);
}

// ---- Failures from SQLite ----------------------------------------------------------------------

TEST(SQLiteDatabase, UniqueViolationReportsTheExtendedCode) {
  SQLiteDatabase db(":memory:");
  db.execute("CREATE TABLE t (v UNIQUE)");
  db.run("INSERT INTO t VALUES (1)");
  auto error = thrownMailError([&] { db.run("INSERT INTO t VALUES (1)"); });
  ASSERT_TRUE(error.has_value());
  auto* storage = error->as<MailError::Storage>();
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->kind, StorageFailureKind::constraintViolation);
  // 2067 is SQLITE_CONSTRAINT_UNIQUE, 19 + 8 * 256; the primary code alone would print 19.
  EXPECT_EQ(storage->detail, "sqlite 2067: UNIQUE constraint failed: t.v");
}

TEST(SQLiteDatabase, InterruptedStatementIsCancellation) {
  SQLiteDatabase db(":memory:");
  // SQLite calls the handler about every 100 virtual-machine steps, and a non-zero return
  // interrupts the statement. The recursive query below has no end condition, so without the
  // handler the test would hang.
  sqlite3_progress_handler(db.rawHandle(), 100, [](void*) { return 1; }, nullptr);
  const std::string endless =
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n";
  EXPECT_EQ(thrownMailError([&] { db.scalarInt(endless); }), MailError::cancelled());
}

TEST(SQLiteDatabase, SyntaxErrorCarriesSQLiteMessage) {
  SQLiteDatabase db(":memory:");
  EXPECT_EQ(thrownMailError([&] { db.run("SELEKT 1"); }),
            storageError(StorageFailureKind::other, "sqlite 1: near \"SELEKT\": syntax error"));
  EXPECT_EQ(thrownMailError([&] { db.execute("SELEKT 1"); }),
            storageError(StorageFailureKind::other, "sqlite 1: near \"SELEKT\": syntax error"));
}

TEST(SQLiteDatabase, FileThatIsNotADatabaseFailsAsCorrupted) {
  TemporaryFolder folder;
  const std::string path = folder.file("junk.sqlite");
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // SQLite opens the file. The file must not be empty, because SQLite takes an empty file for a
  // new database.
  std::ofstream(path) << std::string(4096, 'x');
  // Opening succeeds: SQLite reads the header on first use, so the failure comes from the query.
  SQLiteDatabase db(path);
  auto error = thrownMailError([&] { db.scalarInt("SELECT count(*) FROM sqlite_master"); });
  ASSERT_TRUE(error.has_value());
  ASSERT_NE(error->as<MailError::Storage>(), nullptr);
  EXPECT_EQ(error->as<MailError::Storage>()->kind, StorageFailureKind::corrupted);
  EXPECT_EQ(error->as<MailError::Storage>()->detail.rfind("sqlite 26: ", 0), 0u);
}

TEST(SQLiteDatabase, OpeningInAMissingFolderFailsAsIOError) {
  TemporaryFolder folder;
  // The object is constructed inside the lambda because the constructor itself throws. SQLite
  // would create a missing file but not a missing folder, and reports SQLITE_CANTOPEN (14).
  auto error = thrownMailError([&] { SQLiteDatabase db(folder.file("missing/mail.sqlite")); });
  ASSERT_TRUE(error.has_value());
  ASSERT_NE(error->as<MailError::Storage>(), nullptr);
  EXPECT_EQ(error->as<MailError::Storage>()->kind, StorageFailureKind::ioError);
  EXPECT_EQ(error->as<MailError::Storage>()->detail.rfind("sqlite 14: ", 0), 0u);
}

TEST(SQLiteDatabase, EveryOperationAfterCloseFailsAsClosed) {
  SQLiteDatabase db(":memory:");
  db.execute("CREATE TABLE t (v)");
  db.run("INSERT INTO t VALUES (1)");
  db.close();
  db.close();
  const MailError closed = storageError(StorageFailureKind::ioError, "store is closed");
  EXPECT_EQ(thrownMailError([&] { db.execute("SELECT 1"); }), closed);
  EXPECT_EQ(thrownMailError([&] { db.run("INSERT INTO t VALUES (1)"); }), closed);
  EXPECT_EQ(thrownMailError([&] { db.scalarInt("SELECT 1"); }), closed);
  EXPECT_EQ(thrownMailError([&] { db.inTransaction([] {}); }), closed);
  // Unlike the calls above, this one doesn't throw; it gives 0 even though a row was inserted
  // before the close.
  EXPECT_EQ(db.lastInsertRowID(), 0);
  EXPECT_FALSE(db.isOpen());
}

// ---- Transactions ------------------------------------------------------------------------------

class SQLiteTransactions : public testing::Test {
protected:
  void SetUp() override { db.execute("CREATE TABLE t (v)"); }
  int64_t rows() { return *db.scalarInt("SELECT count(*) FROM t"); }
  void insert(int v) { db.run("INSERT INTO t VALUES (?)", {v}); }

  SQLiteDatabase db{":memory:"};
};

TEST_F(SQLiteTransactions, CommitsTheBodyAndReturnsItsResult) {
  EXPECT_EQ(db.inTransaction([&] {
    insert(1);
    EXPECT_EQ(db.transactionDepth(), 1);
    return 7;
  }),
            7);
  EXPECT_EQ(db.transactionDepth(), 0);
  EXPECT_EQ(rows(), 1);
}

TEST_F(SQLiteTransactions, NestedFailureLetThroughRollsBackTheOuterWork) {
  // The error crosses both levels. The inner one has no BEGIN of its own to undo, so the outer one
  // rolls back, and insert(1) is lost along with insert(2).
  EXPECT_EQ(thrownMailError([&] {
    db.inTransaction([&] {
      insert(1);
      db.inTransaction([&] {  // joins: a BEGIN here would fail inside the open transaction
        insert(2);
        throw MailError::storage(StorageFailureKind::notFound, "inner");
      });
    });
  }),
            storageError(StorageFailureKind::notFound, "inner"));
  EXPECT_EQ(db.transactionDepth(), 0);
  EXPECT_EQ(rows(), 0);
}

TEST_F(SQLiteTransactions, NestedFailureCaughtByTheOuterBodyCommitsEverythingDone) {
  db.inTransaction([&] {
    insert(1);
    try {
      db.inTransaction([&] {
        insert(2);
        throw MailError::storage(StorageFailureKind::notFound, "inner");
      });
    } catch (const MailError&) {
      // handled: no savepoint, so the inner insert stays
    }
    EXPECT_EQ(db.transactionDepth(), 1);
  });
  EXPECT_EQ(rows(), 2);
}

TEST_F(SQLiteTransactions, ForeignErrorsPassThroughUnchanged) {
  // An exception that is not a MailError keeps its type but still causes a rollback.
  EXPECT_THROW(db.inTransaction([&] {
    insert(1);
    throw std::out_of_range("x");
  }),
               std::out_of_range);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(db.transactionDepth(), 0);
}

TEST_F(SQLiteTransactions, FailedCommitRollsBack) {
  db.execute("PRAGMA foreign_keys = ON");
  db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  db.execute(
      "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  auto error = thrownMailError([&] {
    db.inTransaction([&] {
      insert(1);
      db.run("INSERT INTO child VALUES (99)");  // checked only at COMMIT
    });
  });
  ASSERT_TRUE(error.has_value());
  ASSERT_NE(error->as<MailError::Storage>(), nullptr);
  EXPECT_EQ(error->as<MailError::Storage>()->kind, StorageFailureKind::constraintViolation);
  // SQLite leaves the transaction open when a deferred foreign key stops COMMIT, so it takes an
  // explicit ROLLBACK; without one the next BEGIN would fail.
  EXPECT_EQ(db.transactionDepth(), 0);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM child"), 0);
  db.inTransaction([&] { insert(2); });  // the connection is usable again
  EXPECT_EQ(rows(), 1);
}

TEST(SQLiteTransactionLocking, BeginFailsBusyWhileAnotherConnectionWrites) {
  TemporaryFolder folder;
  const std::string path = folder.file("mail.sqlite");
  // A lock conflict needs two connections to the same file, since each :memory: database is
  // private to its connection.
  SQLiteDatabase holder(path);
  holder.execute("CREATE TABLE t (v)");
  SQLiteDatabase waiter(path, 50);
  holder.inTransaction([&] {
    holder.run("INSERT INTO t VALUES (1)");
    bool ran = false;
    // The refusal comes at the start, before the body runs, so the start must ask for the write
    // lock. A plain BEGIN takes no lock and would let the body run.
    auto error = thrownMailError([&] { waiter.inTransaction([&] { ran = true; }); });
    EXPECT_EQ(error, storageError(StorageFailureKind::ioError, "sqlite 5: database is locked"));
    EXPECT_FALSE(ran);
    EXPECT_EQ(waiter.transactionDepth(), 0);
  });
  // Once the holder has committed, the refused connection can start a transaction and sees the new
  // row.
  EXPECT_EQ(waiter.inTransaction([&] { return *waiter.scalarInt("SELECT count(*) FROM t"); }), 1);
}

TEST(SQLiteDurableTransaction, RunsAtFullSynchronousAndRestoresTheLevel) {
  TemporaryFolder folder;
  SQLiteDatabase db(folder.file("mail.sqlite"));
  db.execute("PRAGMA journal_mode = WAL");
  db.execute("PRAGMA synchronous = NORMAL");
  db.execute("CREATE TABLE t (v)");
  // SQLite refuses to change synchronous within a transaction, so the level has to be raised
  // before the start and put back after the end.
  const int64_t levelInside = db.inDurableTransaction([&] {
    db.run("INSERT INTO t VALUES (1)");
    return *db.scalarInt("PRAGMA synchronous");
  });
  EXPECT_EQ(levelInside, 2);  // FULL
  EXPECT_EQ(db.scalarInt("PRAGMA synchronous"), 1);  // NORMAL again
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM t"), 1);

  // The level is restored when the body throws too, not just after a commit.
  EXPECT_THROW(db.inDurableTransaction([&] { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(db.scalarInt("PRAGMA synchronous"), 1);
}

TEST(SQLiteDurableTransaction, IsRefusedInsideAnOpenTransaction) {
  SQLiteDatabase db(":memory:");
  bool ran = false;
  db.inTransaction([&] {
    // Joining the open transaction, as inTransaction does, would leave the write at the outer
    // transaction's level, so the call is refused before the body runs.
    EXPECT_EQ(thrownMailError([&] { db.inDurableTransaction([&] { ran = true; }); }),
              storageError(StorageFailureKind::other, "durable write inside an open transaction"));
  });
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zarodido
