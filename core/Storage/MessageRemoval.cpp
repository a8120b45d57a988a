#include "Storage/StorageErrors.h"
#include "Storage/MessageRemoval.h"

#include "Contracts/MailError.h"
#include "Storage/ConnectionMirrors.h"
#include "Storage/OutboxReferenceUpkeep.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageFolders.h"
#include "Storage/Threading.h"
#include "Support/Concurrency/Cancellation.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace zarodido {

namespace {

IMAPUID clampedUID(int64_t value) {
  const int64_t limit = std::numeric_limits<uint32_t>::max();
  return IMAPUID(static_cast<uint32_t>(std::clamp<int64_t>(value, 0, limit)));
}

// A JSON array of the identifiers' numbers, for "IN (SELECT value FROM json_each(?))".
template <class Identifier> std::string numberList(const std::vector<Identifier>& ids) {
  std::string list = "[";
  for (const Identifier& id : ids)
    list += (list.size() == 1 ? "" : ",") + std::to_string(id.rawValue());
  return list + "]";
}

} // namespace

namespace MessageRemoval {

std::vector<MessageID> deleteMessagesSync(SQLiteDatabase& db, const std::vector<MessageID>& ids) {
  if (ids.empty())
    return {};
  StorageErrors::checkBatchCancellation(0);
  // Each step is one statement over many rows (in row id order, as SQLite walks the list), not a
  // statement per row: the rows' places in one read, then what hangs on them, the rows, and their
  // search rows. The search rows in one statement above all: each statement that writes the
  // full-text index makes it flush what it holds as a segment of its own, so a row at a time
  // would write (and later merge) one segment per message.
  struct Place {
    FolderID folder;
    ThreadID thread;
  };
  std::map<MessageID, Place> places;
  for (const auto& [id, place] :
       db.query("SELECT id, folder_id, thread_id FROM messages WHERE id IN (SELECT value FROM "
                "json_each(?))",
                {numberList(ids)}, [](const SQLRow& row) {
                  return std::make_pair(MessageID(row.int_(0)),
                                        Place{FolderID(row.int_(1)), ThreadID(row.int_(2))});
                }))
    places.emplace(id, place);
  std::set<FolderID> folders;
  std::set<ThreadID> threads;
  std::vector<MessageID> removed;
  removed.reserve(places.size());
  std::set<MessageID> taken;
  for (const MessageID& id : ids) {
    const auto place = places.find(id);
    if (place == places.end() || !taken.insert(id).second)
      continue;
    folders.insert(place->second.folder);
    threads.insert(place->second.thread);
    removed.push_back(id);
  }
  if (removed.empty())
    return removed;
  // In slices of the cancellation interval, so that a long removal (a prune) can still be
  // cancelled between them.
  constexpr std::size_t sliceSize = StorageErrors::batchCancellationInterval;
  for (std::size_t first = 0; first < removed.size(); first += sliceSize) {
    StorageErrors::checkBatchCancellation(first);
    const auto begin = removed.begin() + static_cast<std::ptrdiff_t>(first);
    const std::string slice = numberList(std::vector<MessageID>(
        begin, begin + static_cast<std::ptrdiff_t>(std::min(sliceSize, removed.size() - first))));
    OutboxReferenceUpkeep::purgeReferences(db, MessageRowScope::messages(slice), false);
    db.run("DELETE FROM messages WHERE id IN (SELECT value FROM json_each(?))", {slice});
  }
  db.run("DELETE FROM message_search WHERE rowid IN (SELECT value FROM json_each(?))",
         {numberList(removed)});
  Threading::pruneThreadsIfEmpty(db, threads);
  StorageFolders::refreshCounters(db, folders);
  return removed;
}

std::vector<MessageID> removeByUIDs(SQLiteDatabase& db, const FolderID& folderID,
                                    const std::vector<IMAPUID>& uids) {
  if (uids.empty())
    return {};
  StorageErrors::checkBatchCancellation(0);
  // The rows of all the UIDs in one read of the folder's UID index, then in the order of the UIDs.
  std::map<uint32_t, MessageID> byUID;
  for (const auto& [uid, id] :
       db.query("SELECT uid, id FROM messages WHERE folder_id = ? AND uid IN (SELECT value FROM "
                "json_each(?))",
                {folderID, numberList(uids)}, [](const SQLRow& row) {
                  return std::make_pair(clampedUID(row.int_(0)).rawValue(), MessageID(row.int_(1)));
                }))
    byUID.emplace(uid, id);
  std::vector<MessageID> found;
  found.reserve(byUID.size());
  for (const IMAPUID& uid : uids) {
    if (const auto id = byUID.find(uid.rawValue()); id != byUID.end())
      found.push_back(id->second);
  }
  return deleteMessagesSync(db, found);
}

std::vector<MessageID> prune(SQLiteDatabase& db, const AccountID& accountID, Date before) {
  const std::vector<MessageID> ids =
      db.query("SELECT m.id FROM messages m WHERE m.account_id = ? AND m.uid IS NOT NULL AND "
               "m.local_state = 'synced' AND COALESCE(m.internal_date, m.date) < ? AND NOT EXISTS "
               "(SELECT 1 FROM outbox o WHERE o.target_message_id = m.id AND o.state IN ('queued', "
               "'inFlight')) ORDER BY m.id",
               {accountID, before}, [](const SQLRow& row) { return MessageID(row.int_(0)); });
  return deleteMessagesSync(db, ids);
}

std::vector<LocalUIDEntry> localEntries(SQLiteDatabase& db, const FolderID& folderID,
                                        const std::optional<IMAPUID>& uidAtLeast) {
  const IMAPUID lowest = uidAtLeast.value_or(IMAPUID(0));
  return db.query(
      "SELECT id, uid, flags_system, flags_keywords, mod_seq FROM messages WHERE folder_id = ? "
      "AND uid IS NOT NULL AND uid >= ? ORDER BY uid",
      {folderID, lowest}, [](const SQLRow& row) {
        LocalUIDEntry entry{MessageID(row.int_(0)), clampedUID(row.int_(1)), MessageFlags{},
                            std::nullopt};
        entry.flags.system = MessageFlags::System(row.int_(2));
        entry.flags.keywords = StorageCodec::stringSet(row.text(3));
        if (const std::optional<int64_t> modSeq = row.optInt(4))
          entry.modSeq = ModSeq(static_cast<uint64_t>(std::max<int64_t>(*modSeq, 0)));
        return entry;
      });
}

std::vector<MessageID> messagesMissingBody(SQLiteDatabase& db, const FolderID& folderID,
                                           int64_t limit, int64_t offset) {
  limit = std::max<int64_t>(limit, 1);
  offset = std::max<int64_t>(offset, 0);
  if (auto mirrored = ConnectionMirrors::messagesMissingBody(db, folderID, limit, offset))
    return std::move(*mirrored);
  return db.query("SELECT id FROM messages WHERE folder_id = ? AND body_state = 'notFetched' AND "
                  "uid IS NOT NULL AND local_state = 'synced' ORDER BY date DESC, id DESC "
                  "LIMIT ? OFFSET ?",
                  {folderID, limit, offset}, [](const SQLRow& row) { return MessageID(row.int_(0)); });
}

int64_t localServerCount(SQLiteDatabase& db, const FolderID& folderID) {
  // The rows with a UID, less those of them in no state a row is kept in. Every such row stands
  // for the server copy at its UID, whatever local state hides it while an operation settles: a
  // moved row holds one only where a sync bound it to its copy in the destination (found by its
  // Message-ID), a row pending deletion keeps its own until the server has expunged the message
  // (the expunge detection drops it then). Left out, the folder would never count right while
  // the operation waits, its sync starting the folder over and dropping the rows with what is
  // queued behind them. The first count reads only the UID index (which holds exactly the rows
  // with a UID); the second reads the few rows the state index finds on either side of the
  // three states. Counting the rows directly reads every row of the folder, one look-up each.
  return db
      .scalarInt("SELECT (SELECT COUNT(*) FROM messages WHERE folder_id = ?1 AND uid IS NOT NULL) "
                 "- (SELECT COUNT(*) FROM messages WHERE folder_id = ?1 AND (local_state < "
                 "'pendingDelete' OR (local_state > 'pendingDelete' AND local_state < "
                 "'pendingMove') OR (local_state > 'pendingMove' AND local_state < 'synced') OR "
                 "local_state > 'synced') AND +uid IS NOT NULL)",
                 {folderID})
      .value_or(0);
}

} // namespace MessageRemoval

} // namespace zarodido
