#include "Storage/BulkWrites.h"

#include "Storage/BlockInserts.h"
#include "Storage/MessageIndex.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageIndexer.h"
#include "Storage/StoredBodies.h"
#include "Support/Concurrency/Cancellation.h"

#include <algorithm>
#include <string>

namespace zarodido::BulkWrites {

std::vector<MessageUpsertResult> storeSummaries(SQLiteDatabase& db,
                                                const std::vector<SummaryToStore>& summaries,
                                                StorageIndexer::DeferredRows::NewMessages newRows) {
  // The search rows after every other write of the chunk (see DeferredRows): the attachment
  // lists and side records are written with statement savepoints.
  StorageIndexer::DeferredRows search(db, newRows);
  const std::vector<MessageUpsertResult> results = MessageIndex::upsert(db, search, summaries);
  // The side records of the chunk many to a statement, as writeSetting writes each.
  static const BlockInserts::Statements insertSettings =
      BlockInserts::statements("INSERT INTO settings(key, value)", "(?, ?)",
                               " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  SQLArguments settings;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].wasInserted)
      continue;
    const SummaryToStore& summary = summaries[i];
    if (!summary.attachments.empty())
      StoredBodies::saveAttachments(db, summary.attachments, results[i].id);
    for (const MessageSideRecord& record : summary.sideRecords) {
      settings.emplace_back(record.keyPrefix + std::to_string(results[i].id.rawValue()));
      settings.emplace_back(record.value);
    }
  }
  BlockInserts::insert(db, insertSettings, 2, settings);
  search.write();
  return results;
}

std::vector<MessageID> storeFetchedBodies(SQLiteDatabase& db,
                                          const std::vector<FetchedBodyToStore>& bodies) {
  // Written in ascending message id (a message given twice keeps its order, the later one
  // winning), which is also the order the search rows need.
  std::vector<std::size_t> order(bodies.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return bodies[a].body.messageID < bodies[b].body.messageID;
  });
  std::vector<bool> gone(bodies.size(), false);
  // The search rows go last, all together (see DeferredRows).
  StorageIndexer::DeferredRows search(db);
  for (std::size_t n = 0; n < order.size(); ++n) {
    if (n % 256 == 0)
      checkCancellation();
    const FetchedBodyToStore& fetched = bodies[order[n]];
    const MessageID& id = fetched.body.messageID;
    // The body's own row update says whether the message is there (one look-up per body).
    if (!StoredBodies::saveBodyIfPresent(db, fetched.body, &search)) {
      gone[order[n]] = true;
      continue;
    }
    StoredBodies::replaceAttachments(db, fetched.attachments, id);
    if (fetched.hasAttachments)
      db.run("UPDATE messages SET has_attachments = ? WHERE id = ?", {*fetched.hasAttachments, id});
    for (const auto& [key, value] : fetched.settings)
      writeSetting(db, key, value);
  }
  search.write();
  std::vector<MessageID> missing;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (gone[i])
      missing.push_back(bodies[i].body.messageID);
  }
  return missing;
}

void writeSetting(SQLiteDatabase& db, std::string_view key, const std::vector<uint8_t>& value) {
  db.run("INSERT INTO settings(key, value) VALUES (?, ?) "
         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
         {key, value});
}

} // namespace zarodido::BulkWrites
