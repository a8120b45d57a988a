#include "Storage/BulkWrites.h"

#include "Storage/MessageIndex.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StoredBodies.h"
#include "Support/Concurrency/Cancellation.h"

#include <string>

namespace zarodido::BulkWrites {

std::vector<MessageUpsertResult> storeSummaries(SQLiteDatabase& db,
                                                const std::vector<SummaryToStore>& summaries) {
  std::vector<MessageIndexFields> fields;
  fields.reserve(summaries.size());
  for (const SummaryToStore& summary : summaries)
    fields.push_back(summary.fields);
  const std::vector<MessageUpsertResult> results = MessageIndex::upsert(db, fields);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].wasInserted)
      continue;
    const SummaryToStore& summary = summaries[i];
    if (!summary.attachments.empty())
      StoredBodies::saveAttachments(db, summary.attachments, results[i].id);
    for (const MessageSideRecord& record : summary.sideRecords)
      writeSetting(db, record.keyPrefix + std::to_string(results[i].id.rawValue()), record.value);
  }
  return results;
}

std::vector<MessageID> storeFetchedBodies(SQLiteDatabase& db,
                                          const std::vector<FetchedBodyToStore>& bodies) {
  std::vector<MessageID> missing;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (i % 256 == 0)
      checkCancellation();
    const FetchedBodyToStore& fetched = bodies[i];
    const MessageID& id = fetched.body.messageID;
    if (!db.exists("SELECT 1 FROM messages WHERE id = ?", {id})) {
      missing.push_back(id);
      continue;
    }
    StoredBodies::saveAttachments(db, fetched.attachments, id);
    if (fetched.hasAttachments)
      db.run("UPDATE messages SET has_attachments = ? WHERE id = ?", {*fetched.hasAttachments, id});
    StoredBodies::saveBody(db, fetched.body);
    for (const auto& [key, value] : fetched.settings)
      writeSetting(db, key, value);
  }
  return missing;
}

void writeSetting(SQLiteDatabase& db, std::string_view key, const std::vector<uint8_t>& value) {
  db.run("INSERT INTO settings(key, value) VALUES (?, ?) "
         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
         {key, value});
}

} // namespace zarodido::BulkWrites
