#pragma once

// Serves no MailStore member directly: the message index, saveBody, migration 2 and search call it.
//
// Upkeep of the full-text table message_search: one row per stored message, its rowid the
// message's id. Nothing in the schema ties those rows to messages, so the store writes them itself,
// inside the caller's transaction (these functions open none).

#include "Contracts/MailAddress.h"
#include "Storage/AwaitingSearchRows.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace StorageIndexer {

/// The most UTF-8 bytes of body text indexed per message (512 KiB).
inline constexpr size_t bodyTextLimit = 524288;

/// A stored address list (the messages table's JSON form); empty when it does not decode.
std::vector<MailAddress> decodedAddresses(const std::string& json);

/// Each address as its display name (when it has one) and its address, joined by one space; the
/// texts of all addresses joined by one space; "" for no addresses.
std::string addressText(const std::vector<MailAddress>& addresses);

/// The recipients text of a search row: addressText of to followed by cc.
std::string recipientText(const std::vector<MailAddress>& to, const std::vector<MailAddress>& cc);

/// text unchanged when its UTF-8 form fits bodyTextLimit; otherwise its first bodyTextLimit bytes
/// with a character cut in the middle replaced by one U+FFFD at the end.
std::string capped(std::string_view text);

/// What to put in a row's body column.
class Body {
public:
  /// Keep the body text the message's present row holds ("" when it has no row).
  static Body keep() { return Body(std::nullopt); }
  /// Index text, cut by capped.
  static Body replace(std::string text) { return Body(std::move(text)); }

  /// The text to index, or no value for keep.
  const std::optional<std::string>& replacement() const { return replacement_; }

  friend bool operator==(const Body&, const Body&) = default;

private:
  explicit Body(std::optional<std::string> replacement) : replacement_(std::move(replacement)) {}
  std::optional<std::string> replacement_;
};

/// Writes the message's row from the values given: subject, sender (addressText of from),
/// recipients (addressText of to followed by cc), snippet ("" when none) and body. With isNew
/// false the present row is deleted first; isNew true is for a message inserted just now, which
/// can have no row yet (no delete is run). Throws the connection's MailError at the first failing
/// statement.
void index(SQLiteDatabase& db, int64_t id, const std::string& subject,
           const std::vector<MailAddress>& from, const std::vector<MailAddress>& to,
           const std::vector<MailAddress>& cc, const std::optional<std::string>& snippet,
           const Body& body, bool isNew);

/// Inserts the row (id, subject, sender, recipients, snippet, body) as given; the message must have
/// none. Throws the connection's MailError.
void insertRow(SQLiteDatabase& db, int64_t id, const std::string& subject,
               const std::string& sender, const std::string& recipients,
               const std::string& snippet, const std::string& body);

/// Search rows written together at the end of a batch, in ascending id. FTS5 keeps the terms of
/// the rows written one after another in memory, to write them out as one new segment at the
/// commit; it writes them out at once instead when the next row's id is lower, and before every
/// statement that opens a statement savepoint (any write to a table with foreign keys, a
/// RETURNING, an upsert). Writing a message's search row between its other rows thus makes a
/// segment per message, which the index's merging then reads and writes again and again. A batch
/// that hands its rows here and writes them after everything else makes one segment instead.
/// Written before another statement of the transaction that opens a savepoint, that segment (and
/// the merging it starts) is written inside the savepoint, every page it changes first copied to
/// the statement's journal: so write() is the transaction's last write.
/// Lives inside the caller's transaction; rows not written when it goes are dropped.
class DeferredRows {
public:
  /// Whether the rows of messages inserted by the batch are written now or left for later (see
  /// AwaitingSearchRows).
  enum class NewMessages { now, later };

  explicit DeferredRows(SQLiteDatabase& db, NewMessages newMessages = NewMessages::now)
      : db_(db), newMessages_(newMessages) {}
  ~DeferredRows();
  DeferredRows(const DeferredRows&) = delete;
  DeferredRows& operator=(const DeferredRows&) = delete;

  /// index() for write() to do: a later call for the same id replaces the earlier one (keep then
  /// keeps what the earlier call gave). The row's values are taken now. With NewMessages::later,
  /// the row of a message inserted just now (isNew, an empty body) is noted as awaiting instead.
  void index(int64_t id, const std::string& subject, const std::vector<MailAddress>& from,
             const std::vector<MailAddress>& to, const std::vector<MailAddress>& cc,
             const std::optional<std::string>& snippet, const Body& body, bool isNew);
  /// As above with the sender and recipients texts already made (addressText of from,
  /// recipientText of to and cc).
  void index(int64_t id, const std::string& subject, const std::string& sender,
             const std::string& recipients, const std::optional<std::string>& snippet,
             const Body& body, bool isNew);

  /// Notes the awaiting rows (AwaitingSearchRows::note), then writes the others, ascending by id,
  /// each as index() would, and forgets them. Throws the connection's MailError at the first
  /// failing statement.
  void write();

private:
  struct Row {
    std::string subject;
    std::string sender;
    std::string recipients;
    std::string snippet;
    std::string body;
    bool replacesRow = false;
  };
  SQLiteDatabase& db_;
  NewMessages newMessages_;
  std::map<int64_t, Row> rows_;
  std::map<int64_t, AwaitingSearchRows::Texts> awaiting_;
};

/// Rewrites the message's row from the message as stored (subject, addresses, snippet) and the
/// body given. No message with this id: nothing is written, no error. Address lists that do not
/// decode count as empty. Throws the connection's MailError.
void reindex(SQLiteDatabase& db, int64_t id, const Body& body);

/// The FTS5 MATCH expression for what the user typed, or no value when it holds no searchable
/// term. Terms are the runs of letters, marks, numbers and private-use characters; everything
/// else only separates them. At most the first 16 terms are used; each is written as a quoted
/// string (so no operator, column filter, NEAR group or parenthesis typed by the user ever reaches
/// the query syntax), all are required, and the last one is a prefix. Pure; never fails; linear
/// in the text.
std::optional<std::string> matchExpression(std::string_view text);

/// The most terms matchExpression uses.
inline constexpr size_t matchTermLimit = 16;

/// Empties message_search and writes a row for every stored message: its subject, sender (From),
/// recipients (To then Cc), snippet ("" when none) and the stored plain text of its body, capped
/// ("" without a body). Address lists that do not decode count as empty. Reads every message into
/// memory before the first insert. Throws the connection's MailError at the first failing
/// statement; the caller's transaction then rolls back.
void rebuildAll(SQLiteDatabase& db);

} // namespace StorageIndexer

} // namespace zarodido
