// The store's cached bodies and attachment lists, each the matching StoredBodies function run
// through the store's read or write routine.

#include "Storage/BulkWrites.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/StoredBodies.h"

#include <algorithm>

namespace zarodido {

void SQLiteMailStore::saveBody(const StoredBody& body) {
  write([&](SQLiteDatabase& db) { StoredBodies::saveBody(db, body); });
}

std::optional<StoredBody> SQLiteMailStore::body(const MessageID& messageID) {
  return read([&](SQLiteDatabase& db) { return StoredBodies::body(db, messageID); });
}

std::vector<CachedHTMLBody> SQLiteMailStore::cachedHTMLBodies(int64_t limit) {
  if (limit < 1) // answered at once, even by a closed store
    return {};
  return read([&](SQLiteDatabase& db) { return StoredBodies::cachedHTMLBodies(db, limit); });
}

// The selection is made once, in a read of its own, and the loop then works through that fixed
// list. A body that becomes evictable while the chunks are being written waits for the next call.
// The result is the sum of what the evictChunk calls report, not the number of ids selected.
int64_t SQLiteMailStore::evictBodies(const BodyEvictionPolicy& policy) {
  // One write per chunk, so other operations run between chunks of a long eviction.
  const std::vector<MessageID> ids =
      read([&](SQLiteDatabase& db) { return StoredBodies::selectEvictable(db, policy); });
  int64_t removed = 0;
  for (std::size_t start = 0; start < ids.size(); start += StoredBodies::evictionChunkSize) {
    // The cap keeps the last chunk inside the list. If the chunk size were 100 and 250 ids were
    // selected, the ranges would be 0 to 100, 100 to 200 and 200 to 250. An empty selection never
    // enters the loop, so no write is made and 0 is returned.
    const std::size_t end = std::min(ids.size(), start + StoredBodies::evictionChunkSize);
    const std::vector<MessageID> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                       ids.begin() + static_cast<std::ptrdiff_t>(end));
    removed += write([&](SQLiteDatabase& db) { return StoredBodies::evictChunk(db, chunk); });
  }
  return removed;
}

int64_t SQLiteMailStore::bodyBytes() {
  return read([](SQLiteDatabase& db) { return StoredBodies::bodyBytes(db); });
}

int64_t SQLiteMailStore::evictableBodyBytes() {
  return read([](SQLiteDatabase& db) { return StoredBodies::evictableBodyBytes(db); });
}

void SQLiteMailStore::saveAttachments(const std::vector<AttachmentInfo>& attachments,
                                      const MessageID& messageID) {
  write([&](SQLiteDatabase& db) { StoredBodies::saveAttachments(db, attachments, messageID); });
}

std::vector<AttachmentInfo> SQLiteMailStore::attachments(const MessageID& messageID) {
  return read([&](SQLiteDatabase& db) { return StoredBodies::attachments(db, messageID); });
}

std::map<ThreadID, std::vector<AttachmentInfo>> SQLiteMailStore::nonInlineAttachmentsByThread() {
  return read([](SQLiteDatabase& db) { return StoredBodies::nonInlineAttachmentsByThread(db); });
}

// One attachment is addressed by its part and message together. An empty path is passed on as it
// is, while clearAttachmentCachedPath starts from the path and needs no part or message.
void SQLiteMailStore::setAttachmentCachedPath(const std::optional<std::string>& path,
                                              const PartID& partID, const MessageID& messageID) {
  write([&](SQLiteDatabase& db) {
    StoredBodies::setAttachmentCachedPath(db, path, partID, messageID);
  });
}

void SQLiteMailStore::clearAttachmentCachedPath(const std::string& path) {
  write([&](SQLiteDatabase& db) { StoredBodies::clearAttachmentCachedPath(db, path); });
}

void SQLiteMailStore::touchBodies(const std::vector<MessageID>& messageIDs, Date at) {
  // With nothing to touch, no write is started and the store's routines are not entered at all.
  if (messageIDs.empty())
    return;
  write([&](SQLiteDatabase& db) { StoredBodies::touchBodies(db, messageIDs, at); });
}

std::vector<MessageID>
SQLiteMailStore::storeFetchedBodies(const std::vector<FetchedBodyToStore>& bodies) {
  // Unlike touchBodies, an empty batch still goes through runChecked, so the checks made there
  // apply to it as well, without a write being started.
  if (bodies.empty())
    return runChecked([] { return std::vector<MessageID>{}; });
  return write([&](SQLiteDatabase& db) { return BulkWrites::storeFetchedBodies(db, bodies); });
}

} // namespace zarodido
