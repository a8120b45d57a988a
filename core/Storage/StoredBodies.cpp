/*
 * Keeps fetched message bodies and attachment lists in SQLite, keyed by message id, and removes
 * less recently read bodies to win back space. A body save touches the message row, the bodies row
 * and the search row, so one transaction has to hold all three. Eviction works in two steps: a
 * read ranks the candidates by read or fetch time, then deletes run in chunks that test each
 * message again, since it can change in between; touchBodies feeds that ranking. The column
 * messages.body_state has to follow the bodies rows, so saving and evicting both set it beside
 * their bodies write. Attachment lists are compared with the stored rows first, and known cached
 * paths are carried over.
 */
#include "Storage/StorageErrors.h"
#include "Storage/StoredBodies.h"

#include "Storage/ConnectionMirrors.h"
#include "Contracts/MailAddress.h"
#include "Contracts/MailError.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageIndexer.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Text/UTF8.h"

#include <algorithm>
#include <set>

namespace zarodido::StoredBodies {

namespace {

/// The bodies eviction may remove, over "bodies b JOIN messages m": a server copy is known and no
/// local change waits, so the body can be fetched again.
const std::string bodiesEvictable = "m.uid IS NOT NULL AND m.local_state = 'synced'";
// Shared by the byte count and both selections, so the size rule subtracts from a total made of
// the same rows it walks. The text ends inside the WHERE clause: a caller may append " AND ..." or
// an ORDER BY. It is built from bodiesEvictable at start-up and must stay below it, as strings in
// one source file are initialized in the order they are written.
const std::string bodiesEvictableJoin =
    "FROM bodies b JOIN messages m ON m.id = b.message_id WHERE " + bodiesEvictable;
// Least recent first. A body never read ranks by its fetch time: one fetched at 100 and never read
// goes before one fetched at 50 but read at 300. The message id makes the order the same on every
// run.
const std::string bodiesRecencyOrder =
    " ORDER BY COALESCE(b.last_read, b.fetched_at), b.message_id";

// The guard for writes that would otherwise pass silently for an unknown id.
void bodiesRequireMessage(SQLiteDatabase& db, const MessageID& id) {
  if (!db.exists("SELECT 1 FROM messages WHERE id = ?", {id}))
    throw MailError::storage(StorageFailureKind::notFound, "message not found");
}

// An undecodable list gives the same empty string as an empty one, so a single bad row is dropped
// by cachedHTMLBodies instead of failing the whole query.
std::string bodiesFirstSender(const std::string& json) {
  try {
    const auto from = StorageCodec::decode<std::vector<MailAddress>>(json);
    return from.empty() ? std::string() : from.front().email;
  } catch (const MailError&) {
    return std::string();
  }
}

/// The attachment whose part id, filename, media type, size and Content-ID stand in the five
/// columns from `first` on; isInline and cachedPath are the caller's.
AttachmentInfo bodiesAttachment(const SQLRow& row, int first) {
  AttachmentInfo info;
  info.partID = PartID(row.text(first));
  info.filename = row.text(first + 1);
  info.mimeType = row.text(first + 2);
  info.size = row.int_(first + 3);
  info.contentID = row.optText(first + 4);
  return info;
}

} // namespace

void saveBody(SQLiteDatabase& db, const StoredBody& body, StorageIndexer::DeferredRows* search) {
  if (!saveBodyIfPresent(db, body, search))
    throw MailError::storage(StorageFailureKind::notFound, "message not found");
}

bool saveBodyIfPresent(SQLiteDatabase& db, const StoredBody& body,
                       StorageIndexer::DeferredRows* search) {
  std::optional<std::vector<uint8_t>> structure;
  if (body.structure)
    structure = StorageCodec::encode(*body.structure);
  // The message row first: it says whether the message exists (nothing is written when it does
  // not) and, with the snippet the body brings, what its search row is made of. A read and an
  // update by the row's id: an UPDATE ... RETURNING would collect its one row in a temporary
  // table, which SQLite opens and closes with a page cache of its own for every body.
  struct Indexed {
    std::string subject;
    std::string from;
    std::string to;
    std::string cc;
    std::optional<std::string> snippet;
  };
  std::optional<Indexed> row = db.queryOne(
      "SELECT subject, from_json, to_json, cc_json, snippet FROM messages WHERE id = ?",
      {body.messageID}, [](const SQLRow& found) {
        return Indexed{found.text(0), found.text(1), found.text(2), found.text(3),
                       found.optText(4)};
      });
  if (!row)
    return false;
  db.run("UPDATE messages SET body_state = ?, snippet = COALESCE(?, snippet) WHERE id = ?",
         {body.isTruncated ? "partial" : "complete", body.snippet, body.messageID});
  // The snippet as the message row now gives it back (a read repairs ill-formed UTF-8).
  if (body.snippet)
    row->snippet = text::repairedUTF8(*body.snippet);
  // The update list leaves last_read out, which is how a body fetched again keeps its place in the
  // eviction order; INSERT OR REPLACE would delete the old row and lose it. The size is stored
  // here so that the byte totals are sums over a column and need not measure the texts.
  db.run("INSERT INTO bodies(message_id, text, html, structure, is_truncated, fetched_at, bytes) "
         "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
         "ON CONFLICT(message_id) DO UPDATE SET text = excluded.text, html = excluded.html, "
         "structure = excluded.structure,\n"
         "    is_truncated = excluded.is_truncated, fetched_at = excluded.fetched_at, bytes = "
         "excluded.bytes",
         {body.messageID, body.text, body.html, structure, body.isTruncated, body.fetchedAt,
          body.approximateBytes()});
  // The search row is made from the stored subject and addresses, not from the body. When the body
  // brings no snippet, row->snippet is still the earlier one read above, matching what COALESCE
  // left in the message row.
  const int64_t id = body.messageID.rawValue();
  const std::vector<MailAddress> from = StorageIndexer::decodedAddresses(row->from);
  const std::vector<MailAddress> to = StorageIndexer::decodedAddresses(row->to);
  const std::vector<MailAddress> cc = StorageIndexer::decodedAddresses(row->cc);
  // The test is whether indexText is set, not whether it has characters: an indexText of "" beside
  // a text of "Hi" indexes nothing of the text.
  const StorageIndexer::Body indexed =
      StorageIndexer::Body::replace(body.indexText ? *body.indexText : body.text.value_or(""));
  if (search)
    search->index(id, row->subject, from, to, cc, row->snippet, indexed, false);
  else
    StorageIndexer::index(db, id, row->subject, from, to, cc, row->snippet, indexed, false);
  return true;
}

std::optional<StoredBody> body(SQLiteDatabase& db, const MessageID& id) {
  std::optional<StoredBody> found = db.queryOne(
      "SELECT text, html, structure, is_truncated, fetched_at FROM bodies WHERE message_id = ?",
      {id}, [&](const SQLRow& row) {
        StoredBody stored;
        stored.messageID = id;
        stored.text = row.optText(0);
        stored.html = row.optText(1);
        // A NULL column leaves the structure unset. One that fails to decode throws out of the
        // query, so the caller gets no half-filled body.
        if (const auto structure = row.optData(2))
          stored.structure = StorageCodec::decode<BodyPart>(*structure);
        stored.isTruncated = row.bool_(3);
        stored.fetchedAt = row.date(4);
        return stored;
      });
  if (!found)
    return std::nullopt;
  // The snippet lives in the message row, hence the second query. Its result is an optional inside
  // an optional: no message row and a NULL snippet both flatten to none.
  found->snippet =
      db.queryOne("SELECT snippet FROM messages WHERE id = ?", {id}, [](const SQLRow& row) {
          return row.optText(0);
        }).value_or(std::nullopt);
  return found;
}

std::vector<CachedHTMLBody> cachedHTMLBodies(SQLiteDatabase& db, int64_t limit) {
  if (limit < 1)
    return {};
  const std::vector<CachedHTMLBody> rows =
      db.query("SELECT m.from_json, substr(b.html, 1, ?)\n"
               "FROM bodies b JOIN messages m ON m.id = b.message_id\n"
               "WHERE b.html IS NOT NULL AND length(b.html) > 0\n"
               "ORDER BY b.fetched_at DESC\n"
               "LIMIT ?",
               {cachedHTMLCharacterLimit, std::min(limit, cachedHTMLRowLimit)},
               [](const SQLRow& row) {
                 return CachedHTMLBody{bodiesFirstSender(row.text(0)), row.text(1)};
               });
  std::vector<CachedHTMLBody> kept;
  // This filter runs after LIMIT, so fewer rows than asked for can come back: with a limit of 50
  // and three senders missing, 47 are kept, and no older bodies are read to fill the gap.
  for (const CachedHTMLBody& row : rows) {
    if (!row.from.empty() && !row.html.empty())
      kept.push_back(row);
  }
  return kept;
}

int64_t bodyBytes(SQLiteDatabase& db) {
  // The connection's mirror may hold the total already; without one the table is summed. SUM over
  // no rows is NULL, which COALESCE turns into 0.
  if (const std::optional<int64_t> total = ConnectionMirrors::bodyBytes(db))
    return *total;
  return db.scalarInt("SELECT COALESCE(SUM(bytes), 0) FROM bodies").value_or(0);
}

int64_t evictableBodyBytes(SQLiteDatabase& db) {
  return db.scalarInt("SELECT COALESCE(SUM(b.bytes), 0) " + bodiesEvictableJoin).value_or(0);
}

std::vector<MessageID> selectEvictable(SQLiteDatabase& db, const BodyEvictionPolicy& policy) {
  std::vector<MessageID> chosen;
  // Ids taken by the age rule, so that the size rule neither lists them twice nor subtracts their
  // bytes twice.
  std::set<MessageID> seen;
  if (policy.olderThan) {
    const std::vector<MessageID> old =
        db.query("SELECT b.message_id " + bodiesEvictableJoin +
                     " AND COALESCE(b.last_read, b.fetched_at) < ?" + bodiesRecencyOrder,
                 {*policy.olderThan}, [](const SQLRow& row) { return MessageID(row.int_(0)); });
    for (const MessageID& id : old) {
      if (seen.insert(id).second)
        chosen.push_back(id);
    }
  }
  if (policy.maxTotalBytes) {
    // What would be left once the age rule's bodies are gone. If they already bring it down to the
    // cap, the size rule adds nothing. A chosen body whose row has vanished since the first query
    // counts as 0.
    int64_t remaining = evictableBodyBytes(db);
    for (const MessageID& id : chosen)
      remaining -= db.scalarInt("SELECT bytes FROM bodies WHERE message_id = ?", {id}).value_or(0);
    const int64_t cap = std::max<int64_t>(*policy.maxTotalBytes, 0);
    if (remaining > cap) {
      struct Sized {
        MessageID id;
        int64_t bytes;
      };
      const std::vector<Sized> all =
          db.query("SELECT b.message_id, b.bytes " + bodiesEvictableJoin + bodiesRecencyOrder, {},
                   [](const SQLRow& row) {
                     return Sized{MessageID(row.int_(0)), row.int_(1)};
                   });
      // With bodies of 40, 30 and 50 bytes, least recent first, and a cap of 60, remaining starts
      // at 120, falls to 80, then to 50, and the third body stays. The cap is tested before each
      // body is taken, so the total can end below it but a body is never split or skipped for its
      // size.
      for (const Sized& body : all) {
        if (remaining <= cap)
          break;
        // Already chosen by age: its bytes left remaining before this loop, so it must be passed
        // over without subtracting again.
        if (!seen.insert(body.id).second)
          continue;
        chosen.push_back(body.id);
        remaining -= body.bytes;
      }
    }
  }
  return chosen;
}

int64_t evictChunk(SQLiteDatabase& db, const std::vector<MessageID>& ids) {
  int64_t removed = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    StorageErrors::checkBatchCancellation(i);
    const MessageID& id = ids[i];
    // The message may have stopped being evictable since the selection: test again.
    const int64_t deleted =
        db.run("DELETE FROM bodies WHERE message_id = ? AND EXISTS (SELECT 1 FROM messages m "
               "WHERE m.id = ? AND " +
                   bodiesEvictable + ")",
               {id, id});
    // The state is reset only when a row really went. A message that had no body, or that stopped
    // being evictable, keeps its state, and an id given twice counts once because its second
    // DELETE finds nothing. The message's snippet stays.
    if (deleted > 0) {
      db.run("UPDATE messages SET body_state = 'notFetched' WHERE id = ?", {id});
      ++removed;
    }
  }
  return removed;
}

int64_t evictBodies(SQLiteDatabase& db, const BodyEvictionPolicy& policy) {
  const std::vector<MessageID> chosen = selectEvictable(db, policy);
  int64_t removed = 0;
  // 450 ids give the ranges 0 to 200, 200 to 400 and 400 to 450; std::min keeps the last one
  // inside the list.
  for (std::size_t start = 0; start < chosen.size(); start += evictionChunkSize) {
    if (isCancelled())
      throw MailError::cancelled();
    const std::size_t end = std::min(chosen.size(), start + evictionChunkSize);
    const std::vector<MessageID> chunk(chosen.begin() + static_cast<std::ptrdiff_t>(start),
                                       chosen.begin() + static_cast<std::ptrdiff_t>(end));
    // The count covers finished chunks. If a later chunk throws or the run is cancelled, the
    // caller gets the exception and not the number removed so far.
    removed += db.inTransaction([&] { return evictChunk(db, chunk); });
  }
  return removed;
}

void saveAttachments(SQLiteDatabase& db, const std::vector<AttachmentInfo>& attachments,
                     const MessageID& id) {
  // Needed before the replacement: for an unknown message and an empty list, replaceAttachments
  // finds nothing stored and nothing wanted, and returns without an error.
  bodiesRequireMessage(db, id);
  replaceAttachments(db, attachments, id);
}

void replaceAttachments(SQLiteDatabase& db, const std::vector<AttachmentInfo>& attachments,
                        const MessageID& id) {
  // All the stored columns except the part id, which is the map key. The default comparison
  // includes position and path, so a reordered list or a new cached file counts as a change.
  struct Row {
    int64_t position = 0;
    std::string filename;
    std::string mimeType;
    int64_t size = 0;
    std::optional<std::string> contentID;
    bool isInline = false;
    std::optional<std::string> path;
    bool operator==(const Row&) const = default;
  };
  std::map<std::string, Row> present;
  for (auto& [partID, row] :
       db.query("SELECT part_id, position, filename, mime_type, size, content_id, is_inline, "
                "cached_path FROM attachments WHERE message_id = ?",
                {id}, [](const SQLRow& row) {
                  return std::make_pair(row.text(0),
                                        Row{row.int_(1), row.text(2), row.text(3), row.int_(4),
                                            row.optText(5), row.bool_(6), row.optText(7)});
                }))
    present.emplace(std::move(partID), std::move(row));
  // The rows the list makes (a part listed twice keeps its later entry); when the message
  // already has exactly these, as on a first body fetch after the summary's list, nothing is
  // written.
  std::map<std::string, Row> wanted;
  // The position is the index in the given list. For parts A, B, A the second A wins with position
  // 2 and B has 1; the unused 0 does no harm, since readers only sort by position.
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const AttachmentInfo& info = attachments[i];
    std::optional<std::string> path = info.cachedPath;
    // Filled in before the comparison below, so an unchanged list with downloaded files still
    // equals the stored one. It also means an entry without a path cannot clear a stored one; that
    // takes setAttachmentCachedPath or clearAttachmentCachedPath.
    if (!path) {
      const auto previous = present.find(info.partID.rawValue());
      if (previous != present.end())
        path = previous->second.path;
    }
    wanted.insert_or_assign(info.partID.rawValue(),
                            Row{static_cast<int64_t>(i), info.filename, info.mimeType, info.size,
                                info.contentID, info.isInline, std::move(path)});
  }
  if (wanted == present)
    return;
  // Only with rows to delete: a DELETE from this table builds a temporary table of the keys it
  // removes, which costs more than a new message's whole attachment list.
  if (!present.empty())
    db.run("DELETE FROM attachments WHERE message_id = ?", {id});
  std::size_t written = 0;
  // Rows are inserted in part id order, the order of the map; the position column alone carries
  // the list order.
  for (const auto& [partID, row] : wanted) {
    StorageErrors::checkBatchCancellation(written++);
    db.run("INSERT INTO attachments(message_id, part_id, position, filename, mime_type, size, "
           "content_id, is_inline, cached_path)\n"
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {id, partID, row.position, row.filename, row.mimeType, row.size, row.contentID,
            row.isInline, row.path});
  }
}

std::vector<AttachmentInfo> attachments(SQLiteDatabase& db, const MessageID& id) {
  return db.query("SELECT part_id, filename, mime_type, size, content_id, is_inline, cached_path "
                  "FROM attachments\nWHERE message_id = ? ORDER BY position",
                  {id}, [](const SQLRow& row) {
                    AttachmentInfo info = bodiesAttachment(row, 0);
                    info.isInline = row.bool_(5);
                    info.cachedPath = row.optText(6);
                    return info;
                  });
}

std::map<ThreadID, std::vector<AttachmentInfo>> nonInlineAttachmentsByThread(SQLiteDatabase& db) {
  struct ThreadAttachment {
    ThreadID thread;
    AttachmentInfo info;
  };
  const std::vector<ThreadAttachment> rows =
      db.query("SELECT m.thread_id, a.part_id, a.filename, a.mime_type, a.size, a.content_id, "
               "a.cached_path\n"
               "FROM attachments a JOIN messages m ON m.id = a.message_id\n"
               "WHERE a.is_inline = 0 AND m.local_state != 'pendingDelete'\n"
               "ORDER BY m.date DESC, a.position",
               {}, [](const SQLRow& row) {
                 // Column 0 is the thread id, so the shared columns start at 1. The query selects
                 // no is_inline, having filtered on it, which puts cached_path at 6.
                 AttachmentInfo info = bodiesAttachment(row, 1);
                 info.isInline = false;
                 info.cachedPath = row.optText(6);
                 return ThreadAttachment{ThreadID(row.int_(0)), std::move(info)};
               });
  std::map<ThreadID, std::vector<AttachmentInfo>> byThread;
  // Appending keeps the query's order inside each thread. The threads themselves are ordered by id
  // in the map, not by date.
  for (const ThreadAttachment& row : rows)
    byThread[row.thread].push_back(row.info);
  return byThread;
}

void setAttachmentCachedPath(SQLiteDatabase& db, const std::optional<std::string>& path,
                             const PartID& partID, const MessageID& id) {
  // SQLite counts the rows an UPDATE matches, even when the value stays the same, so setting the
  // same path again is not mistaken for a missing part.
  const int64_t changed =
      db.run("UPDATE attachments SET cached_path = ? WHERE message_id = ? AND part_id = ?",
             {path, id, partID});
  if (changed == 0)
    throw MailError::storage(StorageFailureKind::notFound, "attachment not found");
}

void clearAttachmentCachedPath(SQLiteDatabase& db, const std::string& path) {
  db.run("UPDATE attachments SET cached_path = NULL WHERE cached_path = ?", {path});
}

void touchBodies(SQLiteDatabase& db, const std::vector<MessageID>& ids, Date at) {
  // With at = 10000 the threshold is 6400: a body last read at 6399 is stamped, one read at 6400
  // is left alone. Repeated opening within the hour thus changes no row, at the price that the
  // eviction order can lag by up to an hour.
  const Date threshold(at.timeIntervalSinceReferenceDate - touchInterval);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    StorageErrors::checkBatchCancellation(i);
    // The NULL test is needed for bodies never read, because in SQL a comparison with NULL is not
    // true and would leave them unstamped.
    db.run("UPDATE bodies SET last_read = ? WHERE message_id = ? AND (last_read IS NULL OR "
           "last_read < ?)",
           {at, ids[i], threshold});
  }
}

} // namespace zarodido::StoredBodies
