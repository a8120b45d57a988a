#pragma once

// Bulk writes of synchronisation: a chunk of fetched summaries, or a batch of fetched bodies, with
// everything that is stored beside each message (its attachment list and its side records in the
// settings table), in one transaction. One commit per chunk instead of one per message and table
// keeps the write-ahead log, the search index's segments and the disk flushes in proportion to the
// chunks, not to the messages.

#include "Contracts/AttachmentInfo.h"
#include "Contracts/Identifiers.h"
#include "Contracts/StoredBody.h"
#include "Contracts/StoredMessage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {

/// A settings entry that belongs to a message whose id is known only once the message is stored:
/// written under keyPrefix followed by the new row's id in decimal ("auth:" + "42").
struct MessageSideRecord {
  std::string keyPrefix;
  std::vector<uint8_t> value;

  friend bool operator==(const MessageSideRecord&, const MessageSideRecord&) = default;
};

/// What the store's rows hold of a summary's fields in their stored forms: the participants, the
/// reference keys and the Message-ID key threading matches on, the lists as the message row
/// encodes them, and the sender and recipient texts of its search row. Made from the fields by
/// MessageIndex::storedForms alone; a caller that makes them beforehand, on a thread of its own,
/// takes that work out of the store's transaction.
struct SummaryStoredForms {
  std::vector<std::string> participants;
  std::vector<std::string> referenceKeys;
  std::optional<std::string> messageIDKey;
  std::string inReplyTo;
  std::string refs;
  std::string from;
  std::string to;
  std::string cc;
  std::string replyTo;
  std::string keywords;
  std::string sender;
  std::string recipients;

  friend bool operator==(const SummaryStoredForms&, const SummaryStoredForms&) = default;
};

/// One fetched summary as the sync stores it.
struct SummaryToStore {
  MessageIndexFields fields;
  /// MessageIndex::storedForms of fields, made beforehand; absent, the store makes them. Forms
  /// made from other fields write rows that do not match these.
  std::optional<SummaryStoredForms> storedForms;
  /// The attachment list read from the summary's structure. Written only when the summary adds a
  /// new row (a stored message keeps the list its fetched body wrote); an empty list writes
  /// nothing.
  std::vector<AttachmentInfo> attachments;
  /// Written only when the summary adds a new row.
  std::vector<MessageSideRecord> sideRecords;

  friend bool operator==(const SummaryToStore&, const SummaryToStore&) = default;
};

/// One fetched and parsed body with what is stored beside it.
struct FetchedBodyToStore {
  StoredBody body;
  /// Replaces the message's attachment list as saveAttachments does: a part given without a
  /// cached path keeps the path stored for the same part.
  std::vector<AttachmentInfo> attachments;
  /// When set, the message row's attachment mark becomes this (the body showed what the summary's
  /// structure could not).
  std::optional<bool> hasAttachments;
  /// Settings written with the body, full key and value, replacing what the keys held.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> settings;

  friend bool operator==(const FetchedBodyToStore&, const FetchedBodyToStore&) = default;
};

class BulkWriting {
public:
  virtual ~BulkWriting() = default;

  /// upsertMessages of the summaries, then, for each summary that added a row, its attachment
  /// list and side records, all in one transaction: on any failure nothing of the call remains.
  /// One result per summary, in input order, as upsertMessages answers. Throws what
  /// upsertMessages throws (cancelled, storage notFound "folder not found", ...).
  virtual std::vector<MessageUpsertResult>
  storeSummaries(const std::vector<SummaryToStore>& summaries) = 0;

  /// As storeSummaries, except that the messages it adds get no search row yet: they are noted in
  /// the store as awaiting one, in the same transaction, and writeAwaitingSearchRows writes them
  /// (a search finds them once it has). A first sync stores its folder's rows so and writes their
  /// search rows after the folder is complete: the index takes many rows at once for a fraction of
  /// what it costs beside each chunk. A stored message it updates gets its search row as usual.
  virtual std::vector<MessageUpsertResult>
  storeSummariesSearchLater(const std::vector<SummaryToStore>& summaries) = 0;

  /// Writes the search rows of up to `limit` messages noted as awaiting one, lowest id first, in
  /// one transaction, each the row storeSummaries would have written (a message removed since, or
  /// given its search row by another write, is passed over); true while more remain noted. The
  /// store also writes every noted row when it opens for writing, so a writer that stopped between
  /// the two transactions (a crash, a kill) leaves none unwritten. Throws cancelled (checked
  /// before the transaction) and the store's errors; a failure leaves the note as it was.
  virtual bool writeAwaitingSearchRows(std::size_t limit) = 0;

  /// For each body in order: its attachment list, its attachment mark, the body (as saveBody:
  /// body state, snippet, search entry) and its settings, all in one transaction. A body whose
  /// message row is gone is skipped (nothing of it is written) and its id answered, in input
  /// order; the others are stored. Any other failure (storage other "encode failed" for a
  /// structure without a JSON form, a SQLite error, cancelled every 256 bodies) leaves nothing of
  /// the call.
  virtual std::vector<MessageID>
  storeFetchedBodies(const std::vector<FetchedBodyToStore>& bodies) = 0;
};

} // namespace zarodido
