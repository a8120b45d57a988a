#pragma once

// The layout of the store's database file and the numbered migrations that bring a file of any
// earlier version up to the current one. The version lives in SQLite's header ("PRAGMA
// user_version"); the table schema_migrations records which migration ran when. A stored format:
// a change to the layout is a new migration, never an edit of an old one.

#include "Support/Time/Date.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace StorageMigrator {

/// The newest schema version this program knows; a newer file is refused, never changed.
inline constexpr int64_t currentVersion = 7;

struct Migration {
  /// 1 to currentVersion, ascending in the list.
  int64_t version = 0;
  /// Stored in schema_migrations.name.
  std::string name;
  /// The migration's changes; runs inside the migration's transaction and may throw.
  std::function<void(SQLiteDatabase&)> apply;
};

/// The migrations, versions 1 to currentVersion in ascending order.
const std::vector<Migration>& migrations();

/// The 30 statements of migration 1 (tables and indexes of the base schema), in order.
const std::vector<std::string>& baseSchemaV1();

/// Brings db up to version upTo (currentVersion when absent or above it). Each migration runs in
/// its own "BEGIN IMMEDIATE" transaction with its bookkeeping (a schema_migrations row stamped
/// now, and the header version), so a second connection that waited for the lock finds the
/// version raised and passes it over; inside a transaction the caller already opened, the
/// migrations join it instead. A target at or below the current version does nothing.
/// Throws MailError:
/// - the connection's error when the version cannot be read;
/// - storage/schemaNewerThanSupported "database schema <v> is newer than supported 7", with
///   nothing changed;
/// - storage/migrationFailed "migration <v> failed: <description of the cause>" when a migration
///   fails (a migrationFailed cause passes unchanged). That migration is rolled back; those
///   committed before it by this call stay. A failure that is not a MailError passes unchanged.
void migrate(SQLiteDatabase& db, std::optional<int64_t> upTo, Date now);

/// The names of the indexes that earlier builds of this program kept beside the layout (created
/// at every open). Not part of the layout: a file must hold exactly the layout's indexes.
const std::vector<std::string>& retiredIndexes();

/// Drops every retired index the file holds, in one transaction (joined when one is open); a file
/// without any is not written to. Throws the connection's MailError.
void dropRetiredIndexes(SQLiteDatabase& db);

}  // namespace StorageMigrator

}  // namespace zarodido
