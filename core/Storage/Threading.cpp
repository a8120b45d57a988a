#include "Storage/Threading.h"

#include "Contracts/AccountConfig.h"
#include "Contracts/MailError.h"
#include "Contracts/ParsedHeaders.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

namespace zarodido::Threading {

namespace {

// Reply and forward prefixes of several languages, tried in this order.
constexpr std::array<std::string_view, 10> subjectPrefixes = {"antw", "fwd", "re", "fw", "aw",
                                                              "sv",   "vs",  "wg", "tr", "rv"};
// The closing "]" of a list tag must be at most this many characters after its "[".
constexpr std::size_t subjectTagCloseLimit = 32;

// The subject as user-perceived characters; each view points into the string it was made from.
using SubjectCharacters = std::vector<std::string_view>;

bool subjectCharacterIsWhiteSpace(std::string_view character) {
  return !character.empty() && text::hasWhiteSpaceProperty(text::decodeScalar(character, 0).scalar);
}

bool subjectCharacterIsNumber(std::string_view character) {
  return !character.empty() && text::isNumber(text::decodeScalar(character, 0).scalar);
}

// Splits at white-space characters, drops the empty pieces and joins the rest with one space.
std::string collapseSubject(std::string_view subject) {
  std::string collapsed;
  bool pendingSpace = false;
  for (std::string_view character : text::characters(subject)) {
    if (subjectCharacterIsWhiteSpace(character)) {
      pendingSpace = !collapsed.empty();
      continue;
    }
    if (pendingSpace)
      collapsed += ' ';
    pendingSpace = false;
    collapsed.append(character);
  }
  return collapsed;
}

// The text from character index `from` to the end.
std::string_view subjectTail(std::string_view whole, const SubjectCharacters& characters,
                             std::size_t from) {
  if (from >= characters.size())
    return {};
  return whole.substr(static_cast<std::size_t>(characters[from].data() - whole.data()));
}

bool subjectStartsWith(const SubjectCharacters& characters, std::size_t at,
                       std::string_view ascii) {
  if (characters.size() - std::min(at, characters.size()) < ascii.size())
    return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (characters[at + i] != ascii.substr(i, 1))
      return false;
  }
  return true;
}

std::optional<std::size_t> firstClosingBracket(const SubjectCharacters& characters,
                                               std::size_t from) {
  for (std::size_t i = from; i < characters.size(); ++i) {
    if (characters[i] == "]")
      return i;
  }
  return std::nullopt;
}

// Step 2 of the key: strips one "prefix[counter] :" from s when the table allows it.
std::optional<std::string> strippedReplyPrefix(const std::string& s) {
  const SubjectCharacters characters = text::characters(s);
  for (std::string_view prefix : subjectPrefixes) {
    if (!subjectStartsWith(characters, 0, prefix))
      continue;
    std::size_t at = prefix.size();
    if (subjectStartsWith(characters, at, "[")) {
      const std::optional<std::size_t> close = firstClosingBracket(characters, at + 1);
      if (close && *close > at + 1 &&
          std::all_of(characters.begin() + static_cast<std::ptrdiff_t>(at + 1),
                      characters.begin() + static_cast<std::ptrdiff_t>(*close),
                      subjectCharacterIsNumber)) {
        at = *close + 1;
      }
    }
    while (subjectStartsWith(characters, at, " "))
      ++at;
    if (subjectStartsWith(characters, at, ":")) {
      return collapseSubject(subjectTail(s, characters, at + 1));
    }
  }
  return std::nullopt;
}

// Step 3 of the key: strips one leading "[tag]" when something follows it.
std::optional<std::string> strippedListTag(const std::string& s) {
  const SubjectCharacters characters = text::characters(s);
  if (!subjectStartsWith(characters, 0, "["))
    return std::nullopt;
  const std::optional<std::size_t> close = firstClosingBracket(characters, 1);
  if (!close || *close > subjectTagCloseLimit)
    return std::nullopt;
  std::string rest = collapseSubject(subjectTail(s, characters, *close + 1));
  if (rest.empty())
    return std::nullopt;
  return rest;
}

// Step 4 of the key: strips a trailing "(fwd)".
std::optional<std::string> strippedForwardSuffix(const std::string& s) {
  constexpr std::string_view suffix = "(fwd)";
  const SubjectCharacters characters = text::characters(s);
  if (characters.size() < suffix.size())
    return std::nullopt;
  const std::size_t start = characters.size() - suffix.size();
  if (!subjectStartsWith(characters, start, suffix))
    return std::nullopt;
  return collapseSubject(
      std::string_view(s).substr(0, static_cast<std::size_t>(characters[start].data() - s.data())));
}

// Appends value unless already seen.
void appendDistinct(std::vector<std::string>& list, std::unordered_set<std::string>& seen,
                    std::string value) {
  if (seen.insert(value).second)
    list.push_back(std::move(value));
}

std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += i == 0 ? "?" : ",?";
  return text;
}

std::set<ThreadID> threadsWithMessageIDKey(SQLiteDatabase& db, const AccountID& accountID,
                                           const std::string& key) {
  std::set<ThreadID> threads;
  for (int64_t id : db.query(
           "SELECT DISTINCT thread_id FROM messages WHERE account_id = ? AND message_id_key = ?",
           {accountID, key}, [](const SQLRow& row) { return row.int_(0); })) {
    threads.insert(ThreadID(id));
  }
  return threads;
}

std::set<ThreadID> threadsReferringTo(SQLiteDatabase& db, const AccountID& accountID,
                                      const std::string& key) {
  std::set<ThreadID> threads;
  for (int64_t id : db.query("SELECT DISTINCT m.thread_id FROM message_refs r JOIN messages m ON "
                             "m.id = r.message_id WHERE m.account_id = ? AND r.ref_key = ?",
                             {accountID, key}, [](const SQLRow& row) { return row.int_(0); })) {
    threads.insert(ThreadID(id));
  }
  return threads;
}

bool threadSharesParticipant(SQLiteDatabase& db, ThreadID thread,
                             const std::vector<std::string>& others) {
  SQLArguments args{thread};
  for (const std::string& email : others)
    args.emplace_back(email);
  return db.exists("SELECT 1 FROM participants p JOIN messages m ON m.id = p.message_id "
                   "WHERE m.thread_id = ? AND p.email IN (" +
                       placeholders(others.size()) + ") LIMIT 1",
                   args);
}

std::optional<ThreadID> subjectFallbackThread(SQLiteDatabase& db, const MessageIndexFields& fields,
                                              const std::vector<std::string>& others) {
  SQLArguments args{fields.accountID, fields.threading.normalizedSubject, fields.accountID};
  for (const std::string& email : others)
    args.emplace_back(email);
  args.emplace_back(fields.date);
  const std::optional<int64_t> found = db.scalarInt(
      "SELECT m.thread_id FROM messages m WHERE m.account_id = ? AND m.norm_subject = ? "
      "AND m.thread_id IN (SELECT pm.thread_id FROM participants p JOIN messages pm "
      "ON pm.id = p.message_id WHERE pm.account_id = ? AND p.email IN (" +
          placeholders(others.size()) +
          ")) GROUP BY m.thread_id HAVING ABS(MAX(m.date) - ?) <= 2592000 "
          "ORDER BY MAX(m.date) DESC, m.thread_id DESC LIMIT 1",
      args);
  if (!found)
    return std::nullopt;
  return ThreadID(*found);
}

} // namespace

std::string normalizeSubject(std::string_view subject) {
  std::string s = collapseSubject(text::lowercased(subject));
  while (true) {
    if (std::optional<std::string> stripped = strippedReplyPrefix(s)) {
      s = std::move(*stripped);
      continue;
    }
    if (std::optional<std::string> stripped = strippedListTag(s)) {
      s = std::move(*stripped);
      continue;
    }
    if (std::optional<std::string> stripped = strippedForwardSuffix(s)) {
      s = std::move(*stripped);
      continue;
    }
    return s;
  }
}

ThreadingKeys threadingKeys(const ParsedHeaders& headers) {
  return ThreadingKeys{headers.messageID, headers.inReplyTo, headers.references,
                       normalizeSubject(headers.subject)};
}

std::vector<std::string> referenceKeys(const ThreadingKeys& keys) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (const InternetMessageID& id : keys.references)
    appendDistinct(result, seen, id.normalizedKey());
  for (const InternetMessageID& id : keys.inReplyTo)
    appendDistinct(result, seen, id.normalizedKey());
  if (result.size() > referenceKeyLimit) {
    result.erase(result.begin(), result.end() - static_cast<std::ptrdiff_t>(referenceKeyLimit));
  }
  return result;
}

std::vector<std::string> participantEmails(const MessageIndexFields& fields) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (const std::vector<MailAddress>* list : {&fields.from, &fields.to, &fields.cc}) {
    for (const MailAddress& address : *list) {
      if (result.size() == participantLimit)
        return result;
      std::string email = text::lowercased(address.email);
      if (!email.empty())
        appendDistinct(result, seen, std::move(email));
    }
  }
  return result;
}

std::set<std::string> ownAddresses(SQLiteDatabase& db, const AccountID& accountID) {
  const std::optional<std::vector<uint8_t>> config =
      db.queryOne("SELECT config FROM accounts WHERE id = ?", {accountID},
                  [](const SQLRow& row) { return row.data(0); });
  if (!config)
    return {};
  std::string email;
  try {
    email = StorageCodec::decode<AccountConfig>(*config).email;
  } catch (const MailError&) {
    // Threading goes on with every participant counted as another person's.
    return {};
  }
  std::string own(text::trimmedView(text::lowercased(email),
                                    [](char32_t c) { return c == U' ' || c == U'\t'; }));
  if (own.empty())
    return {};
  return {own};
}

ThreadID assignThread(SQLiteDatabase& db, const MessageIndexFields& fields,
                      const std::vector<std::string>& participants) {
  const std::set<std::string> own = ownAddresses(db, fields.accountID);
  std::vector<std::string> others;
  for (const std::string& email : participants) {
    if (others.size() == participantTestLimit)
      break;
    if (!own.contains(email))
      others.push_back(email);
  }

  std::set<ThreadID> parents;
  for (const std::string& key : referenceKeys(fields.threading)) {
    parents.merge(threadsWithMessageIDKey(db, fields.accountID, key));
  }

  std::set<ThreadID> linked;
  if (fields.threading.messageID) {
    const std::string ownKey = fields.threading.messageID->normalizedKey();
    linked.merge(threadsWithMessageIDKey(db, fields.accountID, ownKey));
    linked.merge(threadsReferringTo(db, fields.accountID, ownKey));
  }

  if (!others.empty()) {
    for (ThreadID parent : parents) {
      if (!linked.contains(parent) && threadSharesParticipant(db, parent, others)) {
        linked.insert(parent);
      }
    }
  }

  if (!linked.empty()) {
    const ThreadID survivor = *linked.begin();
    mergeThreads(db, std::vector<ThreadID>(linked.begin(), linked.end()), survivor,
                 fields.accountID);
    return survivor;
  }

  if (!fields.threading.normalizedSubject.empty() && !others.empty()) {
    if (std::optional<ThreadID> thread = subjectFallbackThread(db, fields, others))
      return *thread;
  }

  db.run("INSERT INTO threads(account_id) VALUES (?)", {fields.accountID});
  return ThreadID(db.lastInsertRowID());
}

void mergeThreads(SQLiteDatabase& db, const std::vector<ThreadID>& ids, ThreadID into,
                  const AccountID& accountID) {
  for (ThreadID id : ids) {
    if (id == into)
      continue;
    db.run("UPDATE messages SET thread_id = ? WHERE thread_id = ?", {into, id});
    db.run("UPDATE thread_redirects SET new_id = ? WHERE new_id = ?", {into, id});
    db.run("INSERT OR REPLACE INTO thread_redirects(old_id, new_id, account_id) VALUES (?, ?, ?)",
           {id, into, accountID});
    db.run("DELETE FROM threads WHERE id = ?", {id});
  }
}

void pruneThreadsIfEmpty(SQLiteDatabase& db, const std::set<ThreadID>& ids) {
  for (ThreadID id : ids) {
    if (db.exists("SELECT 1 FROM messages WHERE thread_id = ?", {id}))
      continue;
    db.run("DELETE FROM thread_redirects WHERE new_id = ?", {id});
    db.run("DELETE FROM threads WHERE id = ?", {id});
  }
}

void pruneOrphanThreads(SQLiteDatabase& db, const AccountID& accountID) {
  db.run("DELETE FROM thread_redirects WHERE account_id = ? AND new_id IN (SELECT t.id FROM "
         "threads t WHERE t.account_id = ? AND NOT EXISTS (SELECT 1 FROM messages m WHERE "
         "m.thread_id = t.id))",
         {accountID, accountID});
  db.run("DELETE FROM threads WHERE account_id = ? AND NOT EXISTS (SELECT 1 FROM messages m "
         "WHERE m.thread_id = threads.id)",
         {accountID});
}

} // namespace zarodido::Threading
