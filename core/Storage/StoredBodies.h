#pragma once

// Serves MailStore::saveBody, body, cachedHTMLBodies, evictBodies, bodyBytes, saveAttachments,
// attachments, nonInlineAttachmentsByThread, setAttachmentCachedPath, touchBodies,
// clearAttachmentCachedPath and evictableBodyBytes.
//
// The cached bodies (table bodies) and attachment lists (table attachments) of the messages.
// Every function runs on the connection it is given: the writes inside the caller's transaction
// (they open none, except evictBodies, which runs one per chunk), the reads without one. Failures
// are the connection's MailError unless a function names others.

#include "Contracts/AttachmentInfo.h"
#include "Contracts/Identifiers.h"
#include "Contracts/PartID.h"
#include "Contracts/StoredBody.h"
#include "Storage/StorageIndexer.h"
#include "Support/Time/Date.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace StoredBodies {

/// How many bodies one eviction transaction removes at most.
inline constexpr std::size_t evictionChunkSize = 200;
/// The most rows cachedHTMLBodies answers, and the most characters of HTML in each.
inline constexpr int64_t cachedHTMLRowLimit = 1000;
inline constexpr int64_t cachedHTMLCharacterLimit = 100000;
/// A body's read time moves only when it is older than this many seconds.
inline constexpr double touchInterval = 3600;

/// Stores the body (replacing an earlier one, whose last read time stays), sets the message's body
/// state (partial when truncated, else complete), its snippet when the body has one, and rewrites
/// its search row with indexText, else text, else "" (at once, or through search when given, for
/// the batch to write with its other search rows). Throws storage/other "encode failed" before
/// writing anything when the structure has no JSON form, storage/notFound "message not found"
/// when no message has the id (nothing written).
void saveBody(SQLiteDatabase& db, const StoredBody& body,
              StorageIndexer::DeferredRows* search = nullptr);
/// saveBody for a batch: false (nothing written) instead of notFound when no message has the id.
bool saveBodyIfPresent(SQLiteDatabase& db, const StoredBody& body,
                       StorageIndexer::DeferredRows* search);

/// The stored body with the message's snippet, no index text; none without a body row. Throws
/// storage/corrupted "stored value is not decodable as BodyPart" for a stored structure that does
/// not decode.
std::optional<StoredBody> body(SQLiteDatabase& db, const MessageID& id);

/// The HTML (cut to 100,000 characters) of up to min(limit, 1000) most recently fetched bodies
/// with non-empty HTML, each with the address of its message's first sender; rows without a
/// sender address are dropped (a From list that does not decode has none). A limit below 1
/// answers nothing without touching the connection.
std::vector<CachedHTMLBody> cachedHTMLBodies(SQLiteDatabase& db, int64_t limit);

/// The size of every stored body: the sum of their approximateBytes at save.
int64_t bodyBytes(SQLiteDatabase& db);
/// The size of the evictable bodies: those whose message has a UID and is synced.
int64_t evictableBodyBytes(SQLiteDatabase& db);

/// The evictable bodies the policy removes, in removal order, each once: first (age rule) every
/// one whose last read time (else fetch time) is before olderThan, then (size rule) the least
/// recent others until the evictable bytes left are at most maxTotalBytes (a negative value
/// counts as 0). Ties in recency go to the lower message id. Both rules none: nothing. Reads
/// only; run it without a transaction.
std::vector<MessageID> selectEvictable(SQLiteDatabase& db, const BodyEvictionPolicy& policy);

/// Removes the bodies of ids (at most evictionChunkSize per call is the intended use) whose
/// message is still evictable, setting those messages' body state to notFetched; answers how many
/// were removed. Attachment rows, downloaded copies and search rows are not touched. Runs inside
/// the caller's transaction.
int64_t evictChunk(SQLiteDatabase& db, const std::vector<MessageID>& ids);

/// The whole eviction on one connection: selectEvictable, then evictChunk on chunks of 200 ids,
/// each in its own transaction with a cancellation check before it. A failure rolls back its own
/// chunk only and is thrown; earlier chunks stay. Must be called with no transaction open. The
/// store, which must let other operations run between chunks, calls selectEvictable in a read
/// and evictChunk in one write per chunk instead.
int64_t evictBodies(SQLiteDatabase& db, const BodyEvictionPolicy& policy);

/// Replaces the message's attachment list: rows in list order (position from 0); a part that
/// keeps no cachedPath of its own keeps the path its previous row had; parts no longer listed go;
/// a part id listed twice keeps the later entry. Throws storage/notFound "message not found".
void saveAttachments(SQLiteDatabase& db, const std::vector<AttachmentInfo>& attachments,
                     const MessageID& id);
/// saveAttachments for a message the caller knows exists (its row was just written).
void replaceAttachments(SQLiteDatabase& db, const std::vector<AttachmentInfo>& attachments,
                        const MessageID& id);

/// The message's attachments in position order; empty for none or an unknown message.
std::vector<AttachmentInfo> attachments(SQLiteDatabase& db, const MessageID& id);

/// Every non-inline attachment of every message not pending deletion, grouped by thread: newest
/// message first, by position within a message. Threads without any are absent.
std::map<ThreadID, std::vector<AttachmentInfo>> nonInlineAttachmentsByThread(SQLiteDatabase& db);

/// Sets (none: clears) the cached file of one part of the message. Throws storage/notFound
/// "attachment not found" when the message lists no such part.
void setAttachmentCachedPath(SQLiteDatabase& db, const std::optional<std::string>& path,
                             const PartID& partID, const MessageID& id);

/// Every attachment row naming this file forgets it; none naming it is no error.
void clearAttachmentCachedPath(SQLiteDatabase& db, const std::string& path);

/// Stamps the bodies of ids read at `at`: a read time moves only when unset or more than an hour
/// older than `at`, so it never moves back. Ids without a body change nothing. An empty list
/// does nothing (the store need not open a transaction for it).
void touchBodies(SQLiteDatabase& db, const std::vector<MessageID>& ids, Date at);

} // namespace StoredBodies

} // namespace zarodido
