#pragma once

// The mail store: one object per open database, holding its single SQLite connection. Its
// operations run one at a time under one mutex; each is a short synchronous stretch of SQL that
// goes through `read` (no transaction) or `write` (one "BEGIN IMMEDIATE" transaction, joined by a
// write reached from inside another), so a change and everything that must change with it commit
// or roll back together.
//
// Every failure leaves as a MailError: cancelled when the calling task was cancelled before the
// operation started (checked first), storage/ioError "store is closed" after close, else the
// connection's mapped error.

#include "Contracts/AccountStore.h"
#include "Contracts/FolderStore.h"
#include "Contracts/SchemaVersioned.h"
#include "Contracts/SettingsStore.h"
#include "Contracts/StoreLifecycle.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageErrors.h"
#include "Storage/StoreOpening.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Time/Date.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zarodido {

class Sleeper;

class SQLiteMailStore : public AccountStore,
                        public FolderStore,
                        public SchemaVersioned,
                        public SettingsStore,
                        public StoreLifecycle {
public:
  using Now = std::function<Date()>;

  /// Opens the store at location, migrated to the current schema, before anything else can reach
  /// it (see StoreOpening::open for the file modes, the read-only copy mode and every failure).
  /// now stamps the migrations the open applies. Blocks the calling thread: SQLite may wait up to
  /// 5 s for another connection's lock, and the switch to write-ahead logging retries for up to
  /// about 5 s more. A failed open leaves no connection and no scratch folder behind.
  explicit SQLiteMailStore(const StoreLocation& location, Now now = &Date::now);
  /// As above through the given file system and sleeper (tests stand in for read-only folders and
  /// for the pauses between attempts).
  SQLiteMailStore(const StoreLocation& location, Now now, std::shared_ptr<StoreFileSystem> files,
                  Sleeper& sleeper);
  /// Closes the connection if still open. A read-only copy's scratch folder is removed only by
  /// close.
  ~SQLiteMailStore() override;
  SQLiteMailStore(const SQLiteMailStore&) = delete;
  SQLiteMailStore& operator=(const SQLiteMailStore&) = delete;

  /// True when the store works on a private copy because its data folder could not be written:
  /// reads behave as usual, every write fails with storage/ioError. Fixed at open; needs no lock.
  bool isReadOnly() const noexcept { return isReadOnly_; }

  // AccountStore. Configurations are kept as the store's JSON. An account row whose configuration
  // no longer decodes is skipped by `accounts` (and logged), fails `account`, is listed by
  // `undecodableAccountIDs` and can still be deleted.
  void saveAccount(const AccountConfig& config) override;
  std::optional<AccountConfig> account(const AccountID& id) override;
  std::vector<AccountConfig> accounts() override;
  /// Also removes the account's rows from the full-text index (not reached by the schema's
  /// cascades); folders, threads, messages, outbox items, drafts and its "sentpending:" settings go
  /// by the cascades and triggers.
  void deleteAccount(const AccountID& id) override;
  /// The ids of account rows whose stored configuration does not decode, in `accounts` order, so
  /// that they can be shown and deleted instead of vanishing silently.
  std::vector<AccountID> undecodableAccountIDs();

  // SettingsStore.
  std::optional<std::vector<uint8_t>> settingData(std::string_view key) override;
  /// An empty buffer is stored as an empty value, which differs from deleting the key.
  void setSettingData(const std::optional<std::vector<uint8_t>>& data,
                      std::string_view key) override;
  std::vector<std::string> settingKeys(std::string_view prefix) override;

  // SchemaVersioned.
  int64_t schemaVersion() override;
  std::vector<AppliedMigration> appliedMigrations() override;

  // StoreLifecycle.
  /// Closes the connection and removes a read-only copy's scratch folder (failures ignored). Never
  /// fails; a second call does nothing. Waits for an operation under way to finish.
  void close() noexcept override;

  // FolderStore.
  /// One transaction. Listed paths are compared exactly (letter case counts); a repeated path
  /// takes its last occurrence's fields and its first occurrence's place. Stored folders keep
  /// their cursors and counters, and a user-chosen role stays (only the server's role follows
  /// the listing). A non-empty listing removes every stored folder it does not name, with its
  /// messages, their search rows, the outbox items not in flight aimed at it or its messages, the
  /// drafts' references to its messages, and threads left empty; items in flight stay. The order
  /// of `removed` is not defined.
  FolderReconcileResult reconcileFolders(const AccountID& accountID,
                                         const std::vector<FolderUpsert>& listed) override;
  std::vector<FolderRecord> folders(const AccountID& accountID) override;
  std::optional<FolderRecord> folder(const FolderID& id) override;
  void updateCursor(const FolderSyncCursor& cursor, const FolderID& folderID) override;
  /// One transaction. Messages with a server UID go (with search rows, drafts' references to them
  /// and threads left empty); rows without a UID (local moves not yet on the server) stay. The
  /// cursor keeps only the new UIDVALIDITY; outbox items aimed at the folder stay, without their
  /// UIDs; the folder is recounted.
  void resetFolder(const FolderID& folderID, UIDValidity newUIDValidity) override;
  void setRole(FolderRole role, const FolderID& folderID) override;
  void clearRoleOverride(const FolderID& folderID) override;
  /// Recounts the counters of every folder of every account.
  void repairCounters();

  /// Runs body(db) under the store's mutex with no transaction around it: the cancellation check,
  /// then the closed check, then body; whatever body throws leaves as a MailError
  /// (StorageErrors::normalize). For the store's own operations and their tests.
  template <class Body> std::invoke_result_t<Body&, SQLiteDatabase&> read(Body&& body) {
    return mutex_.isolated([&](const ActorMutex::Held& held) {
      return runChecked([&] { return body(handleLocked(held)); });
    });
  }

  /// As read, with body inside one "BEGIN IMMEDIATE" transaction: committed when body returns,
  /// rolled back when body or the commit fails. Nested writes join the open transaction through
  /// SQLiteDatabase::inTransaction. Cancellation is checked once, before the transaction; a
  /// cancellation that arrives while body runs does not interrupt it.
  template <class Body> std::invoke_result_t<Body&, SQLiteDatabase&> write(Body&& body) {
    return mutex_.isolated([&](const ActorMutex::Held& held) {
      return runChecked([&] {
        SQLiteDatabase& db = handleLocked(held);
        return db.inTransaction([&] { return body(db); });
      });
    });
  }

private:
  SQLiteMailStore(OpenedStoreDatabase opened, std::shared_ptr<StoreFileSystem> files);

  template <class Body> static std::invoke_result_t<Body&> runChecked(Body&& body) {
    try {
      checkCancellation();
      return body();
    } catch (...) {
      throw StorageErrors::normalize(std::current_exception());
    }
  }

  /// The open connection; throws storage/ioError "store is closed" when there is none.
  SQLiteDatabase& handleLocked(const ActorMutex::Held& held);

  ActorMutex mutex_;
  std::unique_ptr<SQLiteDatabase> db_;
  const bool isReadOnly_;
  std::optional<std::filesystem::path> scratchDir_;
  std::shared_ptr<StoreFileSystem> files_;
};

} // namespace zarodido
