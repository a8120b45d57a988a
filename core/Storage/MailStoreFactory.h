#pragma once

// Opening the mail store behind an interface, for code that opens stores without knowing their
// kind. The composition root opens the store directly (SQLiteMailStore's constructor), reads
// isReadOnly at once to tell the user, and hands it to the engine as a MailStore.

#include "Contracts/MailStore.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/StoreOpening.h"

#include <memory>
#include <utility>

namespace zarodido {

class MailStoreFactory {
public:
  virtual ~MailStoreFactory() = default;

  /// Opens a store at the location, migrated to the current schema. Blocks; throws MailError.
  virtual std::shared_ptr<MailStore> openStore(const StoreLocation& location) = 0;
};

/// Opens SQLite stores, each with the factory's clock.
class SQLiteMailStoreFactory : public MailStoreFactory {
public:
  explicit SQLiteMailStoreFactory(SQLiteMailStore::Now now = &Date::now) : now(std::move(now)) {}

  /// Exactly as SQLiteMailStore(location, now): the folder is created with mode 0700 when
  /// missing, the files get mode 0600, a folder or file that cannot be written opens a private
  /// read-only copy. A store opened for writing holds the data folder's lock until it closes;
  /// while another store holds it, this fails at once with storage/ioError
  /// DataFolderLock::inUseDetail. Blocks the calling thread for up to about 10 s while another
  /// program's SQLite connection holds the file locked. Throws the constructor's MailErrors
  /// (ioError for a folder that cannot be created, locked or read, schemaNewerThanSupported for a
  /// file of a newer program, ...).
  std::shared_ptr<MailStore> openStore(const StoreLocation& location) override;

  /// The clock handed to every store opened: it stamps the migrations and serves as the store's
  /// current time.
  SQLiteMailStore::Now now;
};

} // namespace zarodido
