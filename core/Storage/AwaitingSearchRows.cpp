/*
 * Keeps two records of messages whose search row is still to be written: id ranges as text in
 * settings, and their texts in a temporary table. note merges new ids into the ranges and fills
 * the table; write walks the ranges, joins the stored messages to the table, inserts the rows the
 * index lacks and stores the ranges left over. The ranges alone decide what is written; the texts
 * only spare making them again. Both sides change in the caller's transaction, so a rollback
 * undoes them together.
 */
#include "Storage/AwaitingSearchRows.h"

#include "Storage/BlockInserts.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageIndexer.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace zarodido::AwaitingSearchRows {

namespace {

/// Inclusive id ranges, ascending, neither overlapping nor touching.
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Stands in for a note that cannot be read. Too wide does no harm in write, which passes over ids
// that have no stored message or are indexed already.
const Ranges everyMessage = {{1, std::numeric_limits<int64_t>::max()}};

std::optional<int64_t> parsedID(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping short of the end rejects text such as "12x"; an empty part is an error of from_chars
  // itself. Ids start at 1.
  if (error != std::errc() || end != text.data() + text.size() || value < 1)
    return std::nullopt;
  return value;
}

/// The ranges of a note, or none when it is not one this store writes.
std::optional<Ranges> parsedRanges(std::string_view text) {
  // An empty text gives an empty list, which is not the same answer as none (unreadable).
  Ranges ranges;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    const std::size_t dash = part.find('-');
    if (dash == std::string_view::npos)
      return std::nullopt;
    const std::optional<int64_t> first = parsedID(part.substr(0, dash));
    const std::optional<int64_t> last = parsedID(part.substr(dash + 1));
    // Each range must start after the one before it ends, so "1-5,5-9" and "7-9,1-3" are both
    // refused.
    if (!first || !last || *first > *last || (!ranges.empty() && *first <= ranges.back().second))
      return std::nullopt;
    ranges.emplace_back(*first, *last);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // A comma with nothing after it ("1-3,") would otherwise end the loop and pass as a whole
    // note.
    if (comma != std::string_view::npos && text.empty())
      return std::nullopt;
  }
  return ranges;
}

std::string rangesText(const Ranges& ranges) {
  std::string text;
  for (const auto& [first, last] : ranges) {
    if (!text.empty())
      text += ',';
    // A single id is written as a range too ("7-7"), since parsedRanges refuses a part without a
    // dash.
    text += std::to_string(first) + '-' + std::to_string(last);
  }
  return text;
}

/// Both lists merged into one of ranges neither overlapping nor touching.
Ranges merged(Ranges ranges, const Ranges& more) {
  ranges.insert(ranges.end(), more.begin(), more.end());
  // Once sorted by first id, a range can only join the last one in result: 1-3 and 5-9 with 4-4
  // become 1-9.
  std::sort(ranges.begin(), ranges.end());
  Ranges result;
  for (const auto& range : ranges) {
    if (!result.empty() && range.first <= result.back().second + 1) {
      // The larger end is kept because the next range may lie inside the last one: 1-9 followed by
      // 3-4 stays 1-9.
      result.back().second = std::max(result.back().second, range.second);
    } else {
      result.push_back(range);
    }
  }
  return result;
}

/// The note as stored, or none when there is none.
std::optional<std::string> storedNote(SQLiteDatabase& db) {
  return db.queryOne("SELECT value FROM settings WHERE key = ?", {noteKey},
                     [](const SQLRow& row) { return row.text(0); });
}

void storeNote(SQLiteDatabase& db, const Ranges& ranges) {
  // No ranges means no row, as any looks only for the key and not at its value.
  if (ranges.empty()) {
    db.run("DELETE FROM settings WHERE key = ?", {noteKey});
    return;
  }
  const std::string text = rangesText(ranges);
  db.run("INSERT INTO settings(key, value) VALUES (?, ?) "
         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
         {noteKey, std::vector<uint8_t>(text.begin(), text.end())});
}

void ensureTextsTable(SQLiteDatabase& db) {
  // Asked for at each use, not once per connection: a rollback of the transaction that created the
  // table takes the table away again.
  db.execute("CREATE TEMP TABLE IF NOT EXISTS awaiting_search_texts (id INTEGER PRIMARY KEY, "
             "subject TEXT NOT NULL, sender TEXT NOT NULL, recipients TEXT NOT NULL, snippet TEXT "
             "NOT NULL)");
}

/// The texts of a stored message made from its stored subject, addresses and snippet, with its
/// stored body text (capped) as the body, as a re-index makes them.
Texts madeTexts(SQLiteDatabase& db, int64_t id, std::string& body) {
  std::optional<Texts> texts = db.queryOne(
      "SELECT subject, from_json, to_json, cc_json, snippet FROM messages WHERE id = ?", {id},
      [](const SQLRow& row) {
        std::vector<MailAddress> recipients = StorageIndexer::decodedAddresses(row.text(2));
        const std::vector<MailAddress> cc = StorageIndexer::decodedAddresses(row.text(3));
        recipients.insert(recipients.end(), cc.begin(), cc.end());
        return Texts{row.text(0),
                     StorageIndexer::addressText(StorageIndexer::decodedAddresses(row.text(1))),
                     StorageIndexer::addressText(recipients), row.optText(4).value_or("")};
      });
  // The body goes out through the parameter because Texts has no place for it; a message without a
  // stored body gives "".
  body = StorageIndexer::capped(db.queryOne("SELECT text FROM bodies WHERE message_id = ?", {id},
                                            [](const SQLRow& row) { return row.text(0); })
                                    .value_or(""));
  return texts.value_or(Texts{});
}

} // namespace

void note(SQLiteDatabase& db, const std::map<int64_t, Texts>& messages) {
  if (messages.empty())
    return;
  Ranges added;
  // The map hands out ids in ascending order, so neighbours only extend the last range: 4, 5, 6, 9
  // become 4-6 and 9-9.
  for (const auto& [id, texts] : messages) {
    if (!added.empty() && added.back().second + 1 == id)
      added.back().second = id;
    else
      added.emplace_back(id, id);
  }
  const std::optional<std::string> stored = storedNote(db);
  const std::optional<Ranges> before = stored ? parsedRanges(*stored) : Ranges();
  storeNote(db, merged(before.value_or(everyMessage), added));
  ensureTextsTable(db);
  // REPLACE lets a message noted twice keep its latest texts. The values below must follow this
  // column order, five to a row.
  static const BlockInserts::Statements insertTexts = BlockInserts::statements(
      "INSERT OR REPLACE INTO temp.awaiting_search_texts(id, subject, sender, recipients, "
      "snippet)",
      "(?, ?, ?, ?, ?)");
  SQLArguments args;
  args.reserve(messages.size() * 5);
  for (const auto& [id, texts] : messages) {
    args.emplace_back(id);
    args.emplace_back(texts.subject);
    args.emplace_back(texts.sender);
    args.emplace_back(texts.recipients);
    args.emplace_back(texts.snippet);
  }
  BlockInserts::insert(db, insertTexts, 5, args);
}

bool any(SQLiteDatabase& db) {
  return db.exists("SELECT 1 FROM settings WHERE key = ?", {noteKey});
}

bool write(SQLiteDatabase& db, std::size_t limit) {
  const std::optional<std::string> stored = storedNote(db);
  if (!stored)
    return false;
  const Ranges ranges = parsedRanges(*stored).value_or(everyMessage);
  // Empty when the connection kept no texts (a restart since the note was written).
  ensureTextsTable(db);
  // A limit of 0 counts as 1, so that each call gets further through the note.
  const auto budget = static_cast<int64_t>(std::max<std::size_t>(1, limit));
  int64_t taken = 0;
  Ranges left;
  for (const auto& [first, last] : ranges) {
    // The loop goes on after the budget is spent, to carry the untouched ranges over into left.
    if (taken == budget) {
      left.emplace_back(first, last);
      continue;
    }
    // The range's stored messages, lowest first, with their kept texts (none after a restart).
    struct Taken {
      int64_t id = 0;
      std::optional<Texts> texts;
    };
    // The join keeps messages without texts, and its second column tells them from messages whose
    // texts are empty. Ids no longer stored give no row and so cost no budget.
    const std::vector<Taken> messages = db.query(
        "SELECT m.id, t.id IS NOT NULL, t.subject, t.sender, t.recipients, t.snippet FROM "
        "messages m LEFT JOIN temp.awaiting_search_texts t ON t.id = m.id WHERE m.id BETWEEN ? "
        "AND ? ORDER BY m.id LIMIT ?",
        {first, last, budget - taken}, [](const SQLRow& row) {
          Taken message{row.int_(0), std::nullopt};
          if (row.bool_(1))
            message.texts = Texts{row.text(2), row.text(3), row.text(4), row.text(5)};
          return message;
        });
    taken += static_cast<int64_t>(messages.size());
    // Where this range's taking ends: its last id, or the last message taken when the budget
    // ran out inside it.
    int64_t through = last;
    // With a budget of 2 and messages 3, 5 and 8 stored in the range 1-10, 3 and 5 are taken,
    // through is 5 and 6-10 stays on the note.
    if (taken == budget && !messages.empty() && messages.back().id < last) {
      through = messages.back().id;
      left.emplace_back(through + 1, last);
    }
    if (!messages.empty()) {
      std::set<int64_t> indexed;
      // One read over the span taken, instead of a look-up for each message; the 0 returned per
      // row is discarded.
      db.query("SELECT rowid FROM message_search WHERE rowid BETWEEN ? AND ?",
               {messages.front().id, messages.back().id}, [&](const SQLRow& row) {
                 indexed.insert(row.int_(0));
                 return 0;
               });
      for (const Taken& message : messages) {
        if (indexed.contains(message.id))
          continue;
        std::string body;
        // Only madeTexts fills body; with kept texts it stays empty.
        const Texts texts = message.texts ? *message.texts : madeTexts(db, message.id, body);
        StorageIndexer::insertRow(db, message.id, texts.subject, texts.sender, texts.recipients,
                                  texts.snippet, body);
      }
    }
    // Ends at through, not last: the texts beyond it are needed by the call that takes those
    // messages.
    db.run("DELETE FROM temp.awaiting_search_texts WHERE id BETWEEN ? AND ?", {first, through});
  }
  storeNote(db, left);
  return !left.empty();
}

} // namespace zarodido::AwaitingSearchRows
