/*
 * Keeps the FTS5 table message_search in step with stored messages and turns typed text into a
 * query for it. Rows are written in two ways: index, reindex and rebuildAll run their statements
 * at once, while DeferredRows collects finished rows by message id and runs them in write. Both
 * flatten address lists through addressText, cut replacement bodies with capped and share one
 * INSERT, so a row looks the same whichever way it came. Replacing a row means deleting it by
 * rowid and inserting it again, and a body to be kept has to be read before that delete.
 */
#include "Storage/StorageIndexer.h"

#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Support/Text/UTF8.h"

#include <unicode/uchar.h>

#include <optional>

namespace zarodido::StorageIndexer {

namespace {

// The fields of one message as read back for indexing. Only rebuildAll fills body; reindex leaves
// it empty because its caller gives the body separately.
struct IndexerRow {
  int64_t id = 0;
  std::string subject;
  std::vector<MailAddress> from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::optional<std::string> snippet;
  std::string body;
};

const std::string indexerInsertSQL =
    "INSERT INTO message_search(rowid, subject, sender, recipients, snippet, body) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// A replacement is cut to the limit; otherwise the text comes from the row now in the table, so
// this must run before that row is deleted. Without a row, the result is "".
std::string indexerBodyText(SQLiteDatabase& db, int64_t id, const Body& body) {
  if (body.replacement())
    return capped(*body.replacement());
  return db
      .queryOne("SELECT body FROM message_search WHERE rowid = ?", {id},
                [](const SQLRow& row) { return row.text(0); })
      .value_or("");
}

void indexerInsert(SQLiteDatabase& db, int64_t id, const std::string& subject,
                   const std::vector<MailAddress>& from, const std::vector<MailAddress>& to,
                   const std::vector<MailAddress>& cc, const std::optional<std::string>& snippet,
                   const std::string& bodyText) {
  db.run(indexerInsertSQL,
         {id, subject, addressText(from), recipientText(to, cc), snippet.value_or(""), bodyText});
}

/// Letters, marks, numbers and private-use characters make up a term; every other scalar (space,
/// punctuation, symbol, control, separator, and U+FFFD for ill-formed input) only separates terms.
bool indexerIsTermScalar(char32_t scalar) {
  // The macro turns the character's general category into a single bit, so one AND tests all the
  // accepted categories together.
  const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0;
}

} // namespace

std::vector<MailAddress> decodedAddresses(const std::string& json) {
  try {
    return StorageCodec::decode<std::vector<MailAddress>>(json);
  } catch (const MailError&) {
    // One unreadable list costs only its own names in the index; the row is still written and a
    // rebuild goes on.
    return {};
  }
}

std::string addressText(const std::vector<MailAddress>& addresses) {
  std::string out;
  for (const MailAddress& address : addresses) {
    // The separator goes in before each address but the first, which leaves no space at either end
    // of the list.
    if (!out.empty())
      out += ' ';
    if (address.name) {
      out += *address.name;
      out += ' ';
    }
    out += address.email;
  }
  return out;
}

std::string recipientText(const std::vector<MailAddress>& to, const std::vector<MailAddress>& cc) {
  std::vector<MailAddress> recipients = to;
  recipients.insert(recipients.end(), cc.begin(), cc.end());
  return addressText(recipients);
}

std::string capped(std::string_view text) {
  if (text.size() <= bodyTextLimit)
    return std::string(text);
  // The cut counts bytes and may fall inside a character, so the piece is repaired before it is
  // stored.
  return text::repairedUTF8(text.substr(0, bodyTextLimit));
}

void index(SQLiteDatabase& db, int64_t id, const std::string& subject,
           const std::vector<MailAddress>& from, const std::vector<MailAddress>& to,
           const std::vector<MailAddress>& cc, const std::optional<std::string>& snippet,
           const Body& body, bool isNew) {
  // Read first: with keep, the text exists only in the row that the next statement deletes.
  const std::string bodyText = indexerBodyText(db, id, body);
  if (!isNew)
    db.run("DELETE FROM message_search WHERE rowid = ?", {id});
  indexerInsert(db, id, subject, from, to, cc, snippet, bodyText);
}

DeferredRows::~DeferredRows() = default;

void insertRow(SQLiteDatabase& db, int64_t id, const std::string& subject,
               const std::string& sender, const std::string& recipients,
               const std::string& snippet, const std::string& body) {
  db.run(indexerInsertSQL, {id, subject, sender, recipients, snippet, body});
}

void DeferredRows::index(int64_t id, const std::string& subject,
                         const std::vector<MailAddress>& from, const std::vector<MailAddress>& to,
                         const std::vector<MailAddress>& cc,
                         const std::optional<std::string>& snippet, const Body& body, bool isNew) {
  // The lists become plain texts here, so the queue holds no reference to the caller's vectors.
  index(id, subject, addressText(from), recipientText(to, cc), snippet, body, isNew);
}

void DeferredRows::index(int64_t id, const std::string& subject, const std::string& sender,
                         const std::string& recipients, const std::optional<std::string>& snippet,
                         const Body& body, bool isNew) {
  // Only a new message whose body is given as empty can wait. One with body text, or one using
  // keep, goes into rows_ even with NewMessages::later.
  if (newMessages_ == NewMessages::later && isNew && body.replacement() &&
      body.replacement()->empty()) {
    awaiting_.insert_or_assign(
        id, AwaitingSearchRows::Texts{subject, sender, recipients, snippet.value_or("")});
    return;
  }
  // A message of this batch whose row was to wait is written with the others after all; it had
  // no row before the batch.
  const bool wasAwaiting = awaiting_.erase(id) != 0;
  // An earlier call in this batch has not reached the table yet, so keep must take its body from
  // the queue before it looks in the database.
  const auto queued = rows_.find(id);
  Row row;
  if (body.replacement())
    row.body = capped(*body.replacement());
  else if (queued != rows_.end())
    row.body = queued->second.body; // what the row will hold once written
  else
    row.body = indexerBodyText(db_, id, body);
  // The first queued call decides whether a DELETE is needed. A message queued with isNew true and
  // again with isNew false still has no stored row, so it stays false; the same holds for one that
  // was awaiting.
  row.replacesRow = queued != rows_.end() ? queued->second.replacesRow : !isNew && !wasAwaiting;
  row.subject = subject;
  row.sender = sender;
  row.recipients = recipients;
  row.snippet = snippet.value_or("");
  rows_.insert_or_assign(id, std::move(row));
}

void DeferredRows::write() {
  // The note first: its statements open savepoints, and the search rows go last (see above).
  AwaitingSearchRows::note(db_, awaiting_);
  awaiting_.clear();
  // The map iterates by ascending id, the order that lets FTS5 gather the rows into one segment.
  // If a statement throws, rows_ is left uncleared.
  for (const auto& [id, row] : rows_) {
    if (row.replacesRow)
      db_.run("DELETE FROM message_search WHERE rowid = ?", {id});
    insertRow(db_, id, row.subject, row.sender, row.recipients, row.snippet, row.body);
  }
  rows_.clear();
}

void reindex(SQLiteDatabase& db, int64_t id, const Body& body) {
  const std::optional<IndexerRow> row =
      db.queryOne("SELECT subject, from_json, to_json, cc_json, snippet FROM messages WHERE id = ?",
                  {id}, [&](const SQLRow& found) {
                    return IndexerRow{id,
                                      found.text(0),
                                      decodedAddresses(found.text(1)),
                                      decodedAddresses(found.text(2)),
                                      decodedAddresses(found.text(3)),
                                      found.optText(4),
                                      std::string()};
                  });
  if (!row)
    return;
  // Passing false runs the delete even when the message has no search row yet, which then simply
  // removes nothing.
  index(db, id, row->subject, row->from, row->to, row->cc, row->snippet, body, false);
}

std::optional<std::string> matchExpression(std::string_view text) {
  std::vector<std::string> terms;
  std::string current;
  const auto endTerm = [&] {
    if (!current.empty())
      terms.push_back(std::move(current));
    current.clear();
  };
  // The scan stops as soon as the sixteenth term is complete, so the rest of a long text is not
  // decoded.
  for (size_t offset = 0; offset < text.size() && terms.size() < matchTermLimit;) {
    const text::DecodedScalar decoded = text::decodeScalar(text, offset);
    if (indexerIsTermScalar(decoded.scalar)) {
      text::appendScalar(current, decoded.scalar);
    } else {
      endTerm();
    }
    offset += decoded.length;
  }
  // Text that ends in a term has no separator after it, so the last term is closed here.
  endTerm();
  if (terms.empty())
    return std::nullopt;
  if (terms.size() > matchTermLimit)
    terms.resize(matchTermLimit);
  std::string expression;
  // Typing re:port ann gives "re" "port" "ann"*. FTS5 reads the spaces as AND and the star as a
  // prefix match on the last term. A quotation mark is punctuation and never enters a term, so
  // nothing needs escaping.
  for (const std::string& term : terms) {
    if (!expression.empty())
      expression += ' ';
    expression += '"';
    expression += term;
    expression += '"';
  }
  expression += '*';
  return expression;
}

void rebuildAll(SQLiteDatabase& db) {
  db.execute("DELETE FROM message_search");
  // The LEFT JOIN keeps messages without a bodies row, and COALESCE gives them, and bodies whose
  // text is NULL, an empty string.
  const std::vector<IndexerRow> rows = db.query(
      "SELECT m.id, m.subject, m.from_json, m.to_json, m.cc_json, m.snippet, COALESCE(b.text, '')\n"
      "FROM messages m LEFT JOIN bodies b ON b.message_id = m.id",
      {}, [](const SQLRow& row) {
        return IndexerRow{row.int_(0),
                          row.text(1),
                          decodedAddresses(row.text(2)),
                          decodedAddresses(row.text(3)),
                          decodedAddresses(row.text(4)),
                          row.optText(5),
                          row.text(6)};
      });
  for (const IndexerRow& row : rows)
    indexerInsert(db, row.id, row.subject, row.from, row.to, row.cc, row.snippet, capped(row.body));
}

} // namespace zarodido::StorageIndexer
