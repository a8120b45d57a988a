/*
 * Keeps the stored folder rows of an account in step with what its server lists, and maintains
 * each folder's role, sync cursor and counters. Reconciling first removes duplicate paths from the
 * listing, then inserts or updates the listed folders, and last removes stored folders that the
 * listing lacks. A role lives in two columns, the one in use and the one the server reported, so
 * that a user's choice can outlast a sync and still be undone. Where messages are deleted, their
 * search rows and outbox references are dealt with first, because those steps look the messages
 * up.
 */
#include "Contracts/MailError.h"
#include "Storage/OutboxReferenceUpkeep.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/StorageFolders.h"
#include "Storage/Threading.h"

#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zarodido {

namespace {

// The part of a stored folder row that reconciling needs: the path matches it to the listing, the
// id addresses the row, and the override flag decides whether the role may be rewritten.
struct StoredFolderKey {
  FolderID id;
  std::string path;
  bool roleOverride = false;
};

// The listing by path: the last occurrence's fields, in the order of first occurrences.
std::vector<FolderUpsert> deduplicatedListing(const std::vector<FolderUpsert>& listed) {
  std::vector<FolderUpsert> unique;
  std::unordered_map<std::string, std::size_t> positions;
  for (const FolderUpsert& folder : listed) {
    // The size before the push is the index the new element will get, and try_emplace leaves an
    // existing entry alone. For a listing of A, B and a second A, the positions are A at 0 and B
    // at 1, and the second A replaces element 0, giving the second A followed by B.
    const auto [position, inserted] = positions.try_emplace(folder.path, unique.size());
    if (inserted) {
      unique.push_back(folder);
    } else {
      unique[position->second] = folder;
    }
  }
  return unique;
}

// A null stored pointer means the account has no folder with this path yet. For a known folder the
// id and path stay as they are, so rows that refer to the id remain attached.
void upsertListedFolder(SQLiteDatabase& db, const AccountID& accountID, const FolderUpsert& listed,
                        const StoredFolderKey* stored) {
  const std::string attributes = StorageFolders::encodeAttributes(listed.attributes);
  const std::string role(toString(listed.role));
  if (stored == nullptr) {
    // A new folder gets the server's role in both columns, so clearRoleOverride has a value to go
    // back to from the start.
    db.run("INSERT INTO folders(account_id, path, delimiter, role, server_role, attributes) "
           "VALUES (?, ?, ?, ?, ?, ?)",
           {accountID, listed.path, listed.delimiter, role, role, attributes});
  } else if (stored->roleOverride) {
    // The user's choice stays; the server's role is remembered for clearRoleOverride.
    db.run("UPDATE folders SET delimiter = ?, attributes = ?, server_role = ? WHERE id = ?",
           {listed.delimiter, attributes, role, stored->id});
  } else {
    db.run("UPDATE folders SET delimiter = ?, attributes = ?, server_role = ?, role = ? "
           "WHERE id = ?",
           {listed.delimiter, attributes, role, role, stored->id});
  }
}

// The steps before the last find their rows through the folder's id or its messages, so the folder
// row has to go last. The search rows in particular are chosen by a subquery on messages and could
// no longer be found once those messages were gone.
void removeFolder(SQLiteDatabase& db, const FolderID& id) {
  OutboxReferenceUpkeep::purgeReferences(db, MessageRowScope::folder(id), false);
  // Items already in flight are kept, since their operation may be under way.
  db.run("DELETE FROM outbox WHERE target_folder_id = ? AND state != 'inFlight'", {id});
  db.run("DELETE FROM message_search WHERE rowid IN (SELECT id FROM messages WHERE folder_id = ?)",
         {id});
  db.run("DELETE FROM folders WHERE id = ?", {id});
}

// SQLite counts the rows an UPDATE matches, even when the values do not change. Setting a role
// that the folder already has therefore passes, and zero means that no folder has the id.
void requireFolderChanged(int64_t changed) {
  if (changed == 0)
    throw MailError::storage(StorageFailureKind::notFound, "folder not found");
}

} // namespace

FolderReconcileResult SQLiteMailStore::reconcileFolders(const AccountID& accountID,
                                                        const std::vector<FolderUpsert>& listed) {
  return write([&](SQLiteDatabase& db) {
    if (!db.exists("SELECT 1 FROM accounts WHERE id = ?", {accountID})) {
      throw MailError::storage(StorageFailureKind::notFound, "account not found");
    }
    const std::vector<FolderUpsert> listing = deduplicatedListing(listed);
    // This snapshot is taken before the listing is written, so folders inserted below are not in
    // it and cannot be picked for removal.
    const std::vector<StoredFolderKey> stored =
        db.query("SELECT id, path, role_override FROM folders WHERE account_id = ?", {accountID},
                 [](const SQLRow& row) {
                   return StoredFolderKey{FolderID(row.int_(0)), row.text(1), row.bool_(2)};
                 });
    // The map points into the stored vector, which must not be changed while the map is in use.
    std::unordered_map<std::string, const StoredFolderKey*> storedByPath;
    for (const StoredFolderKey& folder : stored)
      storedByPath.emplace(folder.path, &folder);

    std::unordered_set<std::string> listedPaths;
    for (const FolderUpsert& folder : listing) {
      const auto found = storedByPath.find(folder.path);
      upsertListedFolder(db, accountID, folder,
                         found == storedByPath.end() ? nullptr : found->second);
      listedPaths.insert(folder.path);
    }

    FolderReconcileResult result;
    // A server that lists nothing is more likely broken than empty: keep everything.
    if (!listing.empty()) {
      // With INBOX and Old stored and INBOX and New listed, INBOX is updated, New inserted and Old
      // removed. Matching is by path alone, so a folder renamed on the server counts as one
      // removal and one new folder with a new id.
      for (const StoredFolderKey& folder : stored) {
        if (listedPaths.contains(folder.path))
          continue;
        removeFolder(db, folder.id);
        result.removed.push_back(folder.id);
      }
    }
    if (!result.removed.empty())
      Threading::pruneOrphanThreads(db, accountID);
    result.folders = StorageFolders::folders(db, accountID);
    return result;
  });
}

std::vector<FolderRecord> SQLiteMailStore::folders(const AccountID& accountID) {
  return read([&](SQLiteDatabase& db) { return StorageFolders::folders(db, accountID); });
}

std::optional<FolderRecord> SQLiteMailStore::folder(const FolderID& id) {
  return read([&](SQLiteDatabase& db) { return StorageFolders::folder(db, id); });
}

void SQLiteMailStore::updateCursor(const FolderSyncCursor& cursor, const FolderID& folderID) {
  write([&](SQLiteDatabase& db) { StorageFolders::storeCursor(db, cursor, folderID); });
}

void SQLiteMailStore::markFlagsToReadAgain(const FolderID& folderID) {
  write([&](SQLiteDatabase& db) {
    // An id that matches no folder changes nothing here and raises no error, unlike in setRole.
    db.run("UPDATE folders SET highest_mod_seq = ? WHERE id = ?", {flagsToReadAgain(), folderID});
  });
}

// Drops the folder's rows that carry a UID, since UIDs mean nothing under another UIDVALIDITY.
// Rows without a UID are kept.
void SQLiteMailStore::resetFolder(const FolderID& folderID, UIDValidity newUIDValidity) {
  write([&](SQLiteDatabase& db, DeferredStoreLog& log) {
    const std::optional<std::string> accountID =
        db.queryOne("SELECT account_id FROM folders WHERE id = ?", {folderID},
                    [](const SQLRow& row) { return row.text(0); });
    if (!accountID)
      throw MailError::storage(StorageFailureKind::notFound, "folder not found");
    // Has to be read before storeCursor overwrites it, because clearOutboxUIDs below needs the
    // former value. It is empty when the folder had none.
    const std::optional<UIDValidity> former = db.queryOne(
        "SELECT uid_validity FROM folders WHERE id = ? AND uid_validity IS NOT NULL", {folderID},
        [](const SQLRow& row) { return UIDValidity(static_cast<uint32_t>(row.int_(0))); });
    db.run("DELETE FROM message_search WHERE rowid IN (SELECT id FROM messages WHERE folder_id = ? "
           "AND uid IS NOT NULL)",
           {folderID});
    OutboxReferenceUpkeep::purgeReferences(db, MessageRowScope::folderServerCopies(folderID), true);
    db.run("DELETE FROM messages WHERE folder_id = ? AND uid IS NOT NULL", {folderID});
    // Only the validity is set on a fresh cursor, so nothing of the old sync position is carried
    // over.
    FolderSyncCursor cursor;
    cursor.uidValidity = newUIDValidity;
    StorageFolders::storeCursor(db, cursor, folderID);
    OutboxReferenceUpkeep::clearOutboxUIDs(db, folderID, former, log);
    Threading::pruneOrphanThreads(db, AccountID(*accountID));
    // Runs after the deletion, so that the counters reflect the rows that are left.
    StorageFolders::refreshCounters(db, {folderID});
  });
}

// The server_role column is left alone, and the flag makes reconcileFolders leave role alone. If
// the server reports X and the user picks Y, role holds Y and server_role X until
// clearRoleOverride copies X back.
void SQLiteMailStore::setRole(FolderRole role, const FolderID& folderID) {
  write([&](SQLiteDatabase& db) {
    requireFolderChanged(db.run("UPDATE folders SET role = ?, role_override = 1 WHERE id = ?",
                                {std::string(toString(role)), folderID}));
  });
}

void SQLiteMailStore::clearRoleOverride(const FolderID& folderID) {
  write([&](SQLiteDatabase& db) {
    requireFolderChanged(db.run(
        "UPDATE folders SET role = server_role, role_override = 0 WHERE id = ?", {folderID}));
  });
}

// Covers the folders of all accounts, as the query has no account condition.
void SQLiteMailStore::repairCounters() {
  write([](SQLiteDatabase& db) {
    const std::vector<int64_t> ids =
        db.query("SELECT id FROM folders", {}, [](const SQLRow& row) { return row.int_(0); });
    std::set<FolderID> folderIDs;
    for (int64_t id : ids)
      folderIDs.insert(FolderID(id));
    StorageFolders::recountCounters(db, folderIDs);
    StorageFolders::refreshCounters(db, {});
  });
}

} // namespace zarodido
