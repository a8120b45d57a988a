/*
 * Opens and closes the mail store and implements its schema, settings and account operations. Each
 * operation hands a lambda to read or write, which takes the mutex, checks for cancellation and a
 * closed store, and passes in the connection; write adds a transaction around it. Account
 * configurations are stored as encoded blobs: account decodes inside its read, while accounts and
 * undecodableAccountIDs copy the rows out first and decode after the mutex is free. close takes
 * the same mutex, so it cannot cut into a running operation.
 */
#include "Storage/SQLiteMailStore.h"

#include "Contracts/AccountConfig.h"
#include "Contracts/MailError.h"
#include "Storage/BulkWrites.h"
#include "Storage/StorageCodec.h"
#include "Support/Concurrency/Sleeper.h"

#include <utility>

namespace zarodido {

namespace {

struct StoredAccountRow {
  std::string id;
  std::vector<uint8_t> config;
};

// Turns a decoding failure into an absent value, so one damaged row cannot end a caller's loop.
// Only MailError is absorbed; another exception, such as failed allocation, still propagates.
std::optional<AccountConfig> decodedAccount(const std::vector<uint8_t>& config) {
  try {
    return StorageCodec::decode<AccountConfig>(config);
  } catch (const MailError&) {
    return std::nullopt;
  }
}

// All blobs are read before any is decoded, so the statement is finished first.
std::vector<StoredAccountRow> storedAccountRows(SQLiteDatabase& db) {
  // rowid settles equal created_at values, so accounts and undecodableAccountIDs list rows in the
  // same order.
  return db.query("SELECT id, config FROM accounts ORDER BY created_at, rowid", {},
                  [](const SQLRow& row) {
                    return StoredAccountRow{row.text(0), row.data(1)};
                  });
}

} // namespace

// ---- Opening and closing -----------------------------------------------------------------------

SQLiteMailStore::SQLiteMailStore(const StoreLocation& location, Now now)
    : SQLiteMailStore(location, std::move(now), std::make_shared<PosixStoreFileSystem>(),
                      *systemSleeper()) {}

SQLiteMailStore::SQLiteMailStore(const StoreLocation& location, Now now,
                                 std::shared_ptr<StoreFileSystem> files, Sleeper& sleeper)
    : SQLiteMailStore(StoreOpening::open(location, now ? now() : Date::now(), *files, sleeper),
                      files, now ? now : Now(&Date::now)) {}

SQLiteMailStore::SQLiteMailStore(OpenedStoreDatabase opened, std::shared_ptr<StoreFileSystem> files,
                                 Now now)
    : folderLock_(std::move(opened.folderLock)), db_(std::move(opened.db)),
      isReadOnly_(opened.isReadOnly),
      scratchDir_(std::move(opened.scratchDir)), files_(std::move(files)), now_(std::move(now)) {}

SQLiteMailStore::~SQLiteMailStore() = default;

void SQLiteMailStore::close() noexcept {
  mutex_.isolated([&] {
    // The connection closes before the folder lock is released, so another store cannot take the
    // folder while this one still has the file open. The scratch folder goes last, once nothing
    // here uses it.
    if (db_) {
      db_->close();
      db_.reset();
    }
    folderLock_.release();
    if (scratchDir_) {
      files_->removeDirectoryTree(*scratchDir_);
      scratchDir_.reset();
    }
  });
}

// The unused Held parameter makes callers show that they hold the mutex. The returned reference is
// valid only while they do, since close destroys the connection.
SQLiteDatabase& SQLiteMailStore::handleLocked(const ActorMutex::Held&) {
  if (!db_ || !db_->isOpen()) {
    throw MailError::storage(StorageFailureKind::ioError, "store is closed");
  }
  return *db_;
}

// ---- Schema ------------------------------------------------------------------------------------

int64_t SQLiteMailStore::schemaVersion() {
  return read([](SQLiteDatabase& db) { return db.scalarInt("PRAGMA user_version").value_or(0); });
}

std::vector<AppliedMigration> SQLiteMailStore::appliedMigrations() {
  return read([](SQLiteDatabase& db) {
    return db.query("SELECT version, name, applied_at FROM schema_migrations ORDER BY version", {},
                    [](const SQLRow& row) {
                      return AppliedMigration{row.int_(0), row.text(1), row.date(2)};
                    });
  });
}

// ---- Settings ----------------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> SQLiteMailStore::settingData(std::string_view key) {
  return read([&](SQLiteDatabase& db) -> std::optional<std::vector<uint8_t>> {
    // Two layers of optional: the outer is absent without a row, the inner when the value is NULL.
    // Both reach the caller as no value, while a zero-byte value comes back as an empty buffer.
    auto value = db.queryOne("SELECT value FROM settings WHERE key = ?", {key},
                             [](const SQLRow& row) { return row.optData(0); });
    if (!value)
      return std::nullopt;
    return std::move(*value);
  });
}

void SQLiteMailStore::setSettingData(const std::optional<std::vector<uint8_t>>& data,
                                     std::string_view key) {
  write([&](SQLiteDatabase& db) {
    if (!data) {
      db.run("DELETE FROM settings WHERE key = ?", {key});
    } else {
      BulkWrites::writeSetting(db, key, *data);
    }
  });
}

std::vector<std::string> SQLiteMailStore::settingKeys(std::string_view prefix) {
  return read([&](SQLiteDatabase& db) {
    // Compares the key's first length(prefix) characters exactly: prefix "ab" takes "abc" but not
    // "Abc". Unlike with LIKE, "%" and "_" in a prefix have no special meaning, and an empty
    // prefix matches every key.
    return db.query("SELECT key FROM settings WHERE substr(key, 1, length(?)) = ? ORDER BY key",
                    {prefix, prefix}, [](const SQLRow& row) { return row.text(0); });
  });
}

// ---- Accounts ----------------------------------------------------------------------------------

void SQLiteMailStore::saveAccount(const AccountConfig& config) {
  // Encoded before the transaction: a configuration without a JSON form writes nothing.
  std::vector<uint8_t> encoded;
  try {
    encoded = StorageCodec::encode(config);
  } catch (...) {
    throw MailError::storage(StorageFailureKind::other, "encode failed");
  }
  write([&](SQLiteDatabase& db) {
    // Updating in place keeps the account's row; replacing it would delete the old one and set off
    // the cascades that remove its folders and messages. created_at is overwritten too, so a
    // changed date moves the account in the list.
    db.run("INSERT INTO accounts(id, config, created_at) VALUES (?, ?, ?)\n"
           "ON CONFLICT(id) DO UPDATE SET config = excluded.config, created_at = "
           "excluded.created_at",
           {config.id, std::move(encoded), config.createdAt});
  });
}

std::optional<AccountConfig> SQLiteMailStore::account(const AccountID& id) {
  return read([&](SQLiteDatabase& db) -> std::optional<AccountConfig> {
    const auto config = db.queryOne("SELECT config FROM accounts WHERE id = ?", {id},
                                    [](const SQLRow& row) { return row.data(0); });
    if (!config)
      return std::nullopt;
    // A configuration that does not decode throws here, so the caller can tell a damaged account
    // from an absent one.
    return StorageCodec::decode<AccountConfig>(*config);
  });
}

std::vector<AccountConfig> SQLiteMailStore::accounts() {
  const std::vector<StoredAccountRow> rows = read(storedAccountRows);
  std::vector<AccountConfig> result;
  result.reserve(rows.size());
  for (const StoredAccountRow& row : rows) {
    if (std::optional<AccountConfig> config = decodedAccount(row.config)) {
      result.push_back(std::move(*config));
    } else {
      // Left out so that the other accounts keep working; undecodableAccountIDs names it. Decoded
      // and logged here, after the read has released the store's mutex.
      DeferredStoreLog::storeLogger().error("account " + row.id +
                                            " has a stored configuration that is not decodable");
    }
  }
  return result;
}

std::vector<AccountID> SQLiteMailStore::undecodableAccountIDs() {
  const std::vector<StoredAccountRow> rows = read(storedAccountRows);
  std::vector<AccountID> result;
  for (const StoredAccountRow& row : rows) {
    if (!decodedAccount(row.config))
      result.emplace_back(row.id);
  }
  return result;
}

void SQLiteMailStore::deleteAccount(const AccountID& id) {
  write([&](SQLiteDatabase& db) {
    // Must run before the account is deleted: the subquery finds the search rows through messages,
    // which the cascade removes. In the reverse order it would match nothing and leave those rows
    // behind.
    db.run(
        "DELETE FROM message_search WHERE rowid IN (SELECT id FROM messages WHERE account_id = ?)",
        {id});
    db.run("DELETE FROM accounts WHERE id = ?", {id});
  });
}

} // namespace zarodido
