#include "Storage/Threading.h"

#include "Contracts/AccountConfig.h"
#include "Contracts/MailError.h"
#include "Contracts/ParsedHeaders.h"
#include "Storage/ConnectionMirrors.h"
#include "Storage/MessageIndexKeys.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

namespace zarodido::Threading {

namespace {

// Reply and forward prefixes of several languages, tried in this order.
constexpr std::array<std::string_view, 10> subjectPrefixes = {"antw", "fwd", "re", "fw", "aw",
                                                              "sv",   "vs",  "wg", "tr", "rv"};
// The closing "]" of a list tag must be at most this many characters after its "[".
constexpr std::size_t subjectTagCloseLimit = 32;
// How many messages of a thread the participant test looks at from the thread's side before it
// turns to the addresses' side.
constexpr int64_t participantThreadScanLimit = 200;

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

// The subject key is computed over the characters of the collapsed subject, each stripping step
// moving the ends of a live range instead of building and segmenting a new string, so the whole
// key costs time linear in the subject's length (a subject of thousands of "Re: " is a single
// pass). Only the first strip builds a new string: collapsing a part of the collapsed subject can
// still join a space with a lone combining mark behind it (a character that then counts as white
// space); once collapsed again, the text has plain single spaces between characters that start
// with a base, every later collapse of a part of it only trims a space at its ends, and
// segmenting a part gives the characters of that part of the whole.
//
// A subject of ASCII alone starts settled: its characters are its bytes, its only white space is
// tab, LF, VT, FF, CR and space (and CR LF, which is white space as either byte is), so once
// collapsed, a part of it has plain single spaces and needs no collapse again.
class SubjectKeyScan {
public:
  SubjectKeyScan(std::string collapsed, bool settled) : settled_(settled) {
    restart(std::move(collapsed));
  }

  // Step 2: the range after one "prefix[counter] :" at the start, when the table allows it.
  bool stripReplyPrefix() {
    for (std::string_view prefix : subjectPrefixes) {
      if (!startsWith(begin_, prefix))
        continue;
      std::size_t at = begin_ + prefix.size();
      if (startsWith(at, "["))
        at = afterCounter(at);
      while (startsWith(at, " "))
        ++at;
      if (startsWith(at, ":")) {
        keepFrom(at + 1);
        return true;
      }
    }
    return false;
  }

  // Step 3: the range after one leading "[tag]" of at most 33 characters, when something
  // follows it.
  bool stripListTag() {
    if (!startsWith(begin_, "["))
      return false;
    const std::size_t last = std::min(end_, begin_ + subjectTagCloseLimit + 1);
    for (std::size_t i = begin_ + 1; i < last; ++i) {
      if (characters_[i] != "]")
        continue;
      if (!settled_) {
        std::string rest = collapseSubject(part(i + 1, end_));
        if (rest.empty())
          return false;
        restart(std::move(rest));
        return true;
      }
      std::size_t from = i + 1;
      if (startsWith(from, " "))
        ++from;
      if (from >= end_)
        return false;
      begin_ = from;
      return true;
    }
    return false;
  }

  // Step 4: the range without a trailing "(fwd)".
  bool stripForwardSuffix() {
    constexpr std::string_view suffix = "(fwd)";
    if (end_ - begin_ < suffix.size() || !startsWith(end_ - suffix.size(), suffix))
      return false;
    const std::size_t cut = end_ - suffix.size();
    if (!settled_) {
      restart(collapseSubject(part(begin_, cut)));
      return true;
    }
    end_ = cut;
    if (end_ > begin_ && characters_[end_ - 1] == " ")
      --end_;
    return true;
  }

  // Where the last failed test of the start (steps 2 and 3) was made; they cannot succeed at the
  // same start again, since only the end moves until the start does.
  std::optional<std::size_t> failedStart;
  std::size_t begin() const { return begin_; }

  std::string result() const { return std::string(part(begin_, end_)); }

private:
  void restart(std::string text) {
    text_ = std::move(text);
    characters_ = text::characters(text_);
    begin_ = 0;
    end_ = characters_.size();
    settled_ = settled_ || restarted_;
    restarted_ = true;
    failedStart.reset();
  }

  // Called with the first index after a stripped prefix.
  void keepFrom(std::size_t from) {
    if (!settled_) {
      restart(collapseSubject(part(from, end_)));
      return;
    }
    if (startsWith(from, " "))
      ++from;
    begin_ = std::min(from, end_);
  }

  // After "[" at at: the index after "]" when only numbers (at least one) lie between them, else
  // at. Stops at the first character that is not a number.
  std::size_t afterCounter(std::size_t at) const {
    std::size_t i = at + 1;
    while (i < end_ && subjectCharacterIsNumber(characters_[i]))
      ++i;
    return i > at + 1 && i < end_ && characters_[i] == "]" ? i + 1 : at;
  }

  bool startsWith(std::size_t at, std::string_view ascii) const {
    if (at > end_ || end_ - at < ascii.size())
      return false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
      if (characters_[at + i] != ascii.substr(i, 1))
        return false;
    }
    return true;
  }

  // The text of the characters [from, to).
  std::string_view part(std::size_t from, std::size_t to) const {
    if (from >= to)
      return {};
    const char* first = characters_[from].data();
    const char* last = characters_[to - 1].data() + characters_[to - 1].size();
    return std::string_view(first, static_cast<std::size_t>(last - first));
  }

  std::string text_;
  SubjectCharacters characters_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool restarted_ = false;
  // Whether the text has been collapsed twice (see the class comment).
  bool settled_ = false;
};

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

// Every statement below names its indexes and, in a join, its order (CROSS JOIN keeps the tables
// in the order written): the store keeps no table statistics, and a plan guessed without them can
// walk every message of the account for each new message.
// The thread look-ups gather their answers in a set instead of asking for DISTINCT rows: DISTINCT
// builds a temporary table for every run, whose page cache set-up cost more than the look-up.

std::set<ThreadID> threadsWithMessageIDKey(SQLiteDatabase& db, const AccountID& accountID,
                                           const std::string& key) {
  std::set<ThreadID> threads;
  for (int64_t id : db.query("SELECT thread_id FROM messages INDEXED BY "
                             "idx_messages_account_msgid WHERE account_id = ? AND "
                             "message_id_key = ?",
                             {accountID, key}, [](const SQLRow& row) { return row.int_(0); })) {
    threads.insert(ThreadID(id));
  }
  return threads;
}

std::set<ThreadID> threadsReferringTo(SQLiteDatabase& db, const AccountID& accountID,
                                      const std::string& key) {
  std::set<ThreadID> threads;
  for (int64_t id : db.query("SELECT m.thread_id FROM message_refs r INDEXED BY "
                             "idx_refs_key CROSS JOIN messages m ON m.id = r.message_id WHERE "
                             "m.account_id = ? AND r.ref_key = ?",
                             {accountID, key}, [](const SQLRow& row) { return row.int_(0); })) {
    threads.insert(ThreadID(id));
  }
  return threads;
}

// Whether a message of the thread has one of the addresses among its participants. Tested first
// from the thread's side (its first messages, each with a point lookup per address), which ends
// at once for the usual thread whose first message names the sender; a thread longer than that
// is finished from the addresses' side (their messages through the email index), so neither a
// long thread nor a prolific address makes the test walk everything.
bool threadSharesParticipant(SQLiteDatabase& db, ThreadID thread,
                             const std::vector<std::string>& others) {
  const std::string addresses = "(" + placeholders(others.size()) + ")";
  SQLArguments fromThread{thread, participantThreadScanLimit};
  SQLArguments fromAddresses;
  for (const std::string& email : others) {
    fromThread.emplace_back(email);
    fromAddresses.emplace_back(email);
  }
  fromAddresses.emplace_back(thread);
  if (db.exists("SELECT 1 FROM (SELECT id FROM messages INDEXED BY idx_messages_thread "
                "WHERE thread_id = ? LIMIT ?) m CROSS JOIN participants p WHERE p.message_id = m.id "
                "AND p.email IN " +
                    addresses + " LIMIT 1",
                fromThread)) {
    return true;
  }
  const int64_t scanned =
      db.scalarInt("SELECT count(*) FROM (SELECT 1 FROM messages INDEXED BY "
                   "idx_messages_thread WHERE thread_id = ? LIMIT ?)",
                   {thread, participantThreadScanLimit + 1})
          .value_or(0);
  if (scanned <= participantThreadScanLimit)
    return false;
  return db.exists("SELECT 1 FROM participants p INDEXED BY idx_participants_email CROSS JOIN "
                   "messages m WHERE p.email IN " +
                       addresses + " AND m.id = p.message_id AND m.thread_id = ? LIMIT 1",
                   fromAddresses);
}

// As above, answered by memory alone for a thread it knows whole.
bool threadSharesParticipant(SQLiteDatabase& db, const BatchMemory& memory, ThreadID thread,
                             const std::vector<std::string>& others) {
  if (memory.threadHolds(thread, others))
    return true;
  if (memory.knowsWholeThread(thread))
    return false;
  memory.writePending();
  return threadSharesParticipant(db, thread, others);
}

// The batches that may make the connection's subject mirror (one pass over the messages) when
// it has none: a sync's chunks, whose many subject reads it pays back; a smaller batch reads the
// file's subject index unless the mirror is there already.
constexpr std::size_t subjectMirrorBatch = 100;

// A thread holding messages with the subject key, and the date of the newest of them.
struct SubjectThread {
  ThreadID thread;
  double newest = 0;
};

// The account's threads that hold a message with this subject key, each with the date of its
// newest such message: from the connection's subject mirror when it has one (mirrored: what
// ConnectionMirrors::subjectThreadsReady answered in this transaction), else one pass over the
// subject's messages through the account-and-subject index.
std::vector<SubjectThread> subjectThreads(SQLiteDatabase& db, const AccountID& accountID,
                                          const std::string& subject, bool mirrored) {
  if (mirrored) {
    std::vector<SubjectThread> threads;
    for (const auto& [thread, newest] : ConnectionMirrors::subjectThreads(db, accountID, subject))
      threads.push_back(SubjectThread{thread, newest});
    return threads;
  }
  return db.query("SELECT thread_id, MAX(date) FROM messages INDEXED BY "
                  "idx_messages_account_subject WHERE account_id = ? AND "
                  "norm_subject = ? GROUP BY thread_id",
                  {accountID, subject}, [](const SQLRow& row) {
                    return SubjectThread{ThreadID(row.int_(0)), row.double_(1)};
                  });
}

// threads: subjectThreads of the message's account and subject key.
std::optional<ThreadID> subjectFallbackThread(SQLiteDatabase& db, const MessageIndexFields& fields,
                                              const std::vector<std::string>& others,
                                              const BatchMemory& memory,
                                              const std::vector<SubjectThread>& threads) {
  const double date = fields.date.unixSeconds();
  std::vector<SubjectThread> candidates;
  for (const SubjectThread& candidate : threads) {
    if (std::abs(candidate.newest - date) <= subjectWindowSeconds)
      candidates.push_back(candidate);
  }
  // Most recent same-subject message first, then the higher thread id.
  std::sort(candidates.begin(), candidates.end(),
            [](const SubjectThread& a, const SubjectThread& b) {
              if (a.newest != b.newest)
                return a.newest > b.newest;
              return a.thread.rawValue() > b.thread.rawValue();
            });
  for (const SubjectThread& candidate : candidates) {
    if (threadSharesParticipant(db, memory, candidate.thread, others))
      return candidate.thread;
  }
  return std::nullopt;
}

// The keys of keys (duplicates allowed) for which sql (MessageIndexKeys::statement) finds no row
// of the account.
std::unordered_set<std::string> absentKeys(SQLiteDatabase& db, const std::string& sql,
                                           const AccountID& accountID,
                                           std::vector<const std::string*> keys) {
  const auto less = [](const std::string* a, const std::string* b) { return *a < *b; };
  const auto same = [](const std::string* a, const std::string* b) { return *a == *b; };
  std::sort(keys.begin(), keys.end(), less);
  keys.erase(std::unique(keys.begin(), keys.end(), same), keys.end());
  SQLArguments args;
  args.reserve(keys.size());
  std::unordered_set<std::string> absent;
  absent.reserve(keys.size());
  for (const std::string* key : keys) {
    args.emplace_back(*key);
    absent.insert(*key);
  }
  MessageIndexKeys::findPresent(db, sql, {accountID}, args,
                                [&](const SQLRow& row) { absent.erase(row.text(0)); });
  return absent;
}

} // namespace

namespace {

// collapseSubject(text::lowercased(subject)) for a subject of ASCII alone, in one pass over its
// bytes; none when it holds any other byte.
std::optional<std::string> collapsedASCIISubject(std::string_view subject) {
  std::string collapsed;
  collapsed.reserve(subject.size());
  bool pendingSpace = false;
  for (const char c : subject) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return std::nullopt;
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      pendingSpace = !collapsed.empty();
      continue;
    }
    if (pendingSpace)
      collapsed += ' ';
    pendingSpace = false;
    collapsed += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return collapsed;
}

} // namespace

std::string normalizeSubject(std::string_view subject) {
  std::optional<std::string> ascii = collapsedASCIISubject(subject);
  const bool settled = ascii.has_value();
  SubjectKeyScan scan(ascii ? std::move(*ascii) : collapseSubject(text::lowercased(subject)),
                      settled);
  while (true) {
    if (scan.failedStart != scan.begin()) {
      if (scan.stripReplyPrefix() || scan.stripListTag())
        continue;
      scan.failedStart = scan.begin();
    }
    if (scan.stripForwardSuffix())
      continue;
    return scan.result();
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

BatchMemory::BatchMemory(const AccountID& accountID, std::vector<Entry> batch)
    : accountID_(accountID), batch_(std::move(batch)) {}

void BatchMemory::load(SQLiteDatabase& db) {
  if (loaded_)
    return;
  loaded_ = true;
  writePending();
  own_ = ownAddresses(db, accountID_);
  std::vector<const std::string*> messageIDs;
  std::vector<const std::string*> ownIDs;
  std::vector<const std::string*> subjects;
  for (const Entry& entry : batch_) {
    if (entry.fields->accountID != accountID_)
      continue;
    if (entry.forms->messageIDKey)
      ownIDs.push_back(&*entry.forms->messageIDKey);
    for (const std::string& key : entry.forms->referenceKeys)
      messageIDs.push_back(&key);
    if (!entry.fields->threading.normalizedSubject.empty())
      subjects.push_back(&entry.fields->threading.normalizedSubject);
  }
  messageIDs.insert(messageIDs.end(), ownIDs.begin(), ownIDs.end());
  // The same indexes and join order as the questions assignThread asks one message at a time.
  static const std::string withMessageID = MessageIndexKeys::statement(
      "messages INDEXED BY idx_messages_account_msgid WHERE account_id = ?1 AND message_id_key = "
      "k.column1");
  static const std::string referenced = MessageIndexKeys::statement(
      "message_refs r INDEXED BY idx_refs_key CROSS JOIN messages m ON m.id = r.message_id WHERE "
      "r.ref_key = k.column1 AND m.account_id = ?1");
  static const std::string withSubject = MessageIndexKeys::statement(
      "messages INDEXED BY idx_messages_account_subject WHERE account_id = ?1 AND "
      "norm_subject = k.column1");
  absentMessageIDs_ = absentKeys(db, withMessageID, accountID_, std::move(messageIDs));
  absentReferences_ = absentKeys(db, referenced, accountID_, std::move(ownIDs));
  absentSubjects_ = absentKeys(db, withSubject, accountID_, std::move(subjects));
}

namespace {

// After a row in thread took key: a key absent until now starts its list of threads, a key
// already listed gains the thread; any other key stays one to ask the store about.
template <class Written, class Add>
void noteKeyTaken(std::unordered_set<std::string>& absent, Written& written, const std::string& key,
                  Add add) {
  if (absent.erase(key) != 0) {
    add(written[key]);
    return;
  }
  if (const auto known = written.find(key); known != written.end())
    add(known->second);
}

} // namespace

void BatchMemory::noteInserted(const MessageIndexFields& fields, const SummaryStoredForms& forms,
                               ThreadID thread) {
  const auto inThread = [&](std::set<ThreadID>& threads) { threads.insert(thread); };
  if (forms.messageIDKey)
    noteKeyTaken(absentMessageIDs_, writtenMessageIDs_, *forms.messageIDKey, inThread);
  for (const std::string& key : forms.referenceKeys)
    noteKeyTaken(absentReferences_, writtenReferences_, key, inThread);
  const double date = fields.date.unixSeconds();
  noteKeyTaken(absentSubjects_, writtenSubjects_, fields.threading.normalizedSubject,
               [&](std::map<ThreadID, double>& threads) {
                 const auto [at, added] = threads.try_emplace(thread, date);
                 if (!added)
                   at->second = std::max(at->second, date);
               });
  threadParticipants_[thread].insert(forms.participants.begin(), forms.participants.end());
}

void BatchMemory::noteUpdated(const MessageIndexFields& fields, const SummaryStoredForms& forms,
                              ThreadID thread) {
  if (forms.messageIDKey)
    absentMessageIDs_.erase(*forms.messageIDKey);
  for (const std::string& key : forms.referenceKeys)
    absentReferences_.erase(key);
  absentSubjects_.erase(fields.threading.normalizedSubject);
  // The row's former keys are not known: every key the batch took goes back to the store.
  writtenMessageIDs_.clear();
  writtenReferences_.clear();
  writtenSubjects_.clear();
  // Its participants may be others now.
  threadParticipants_.erase(thread);
  wholeThreads_.erase(thread);
}

bool BatchMemory::lacksMessageID(SQLiteDatabase& db, const std::string& key) {
  load(db);
  return absentMessageIDs_.contains(key);
}

bool BatchMemory::threadHolds(ThreadID thread, const std::vector<std::string>& emails) const {
  const auto known = threadParticipants_.find(thread);
  if (known == threadParticipants_.end())
    return false;
  return std::any_of(emails.begin(), emails.end(),
                     [&](const std::string& email) { return known->second.contains(email); });
}

void BatchMemory::noteMerged(const std::set<ThreadID>& threads, ThreadID into) {
  // A message that joins one thread merges nothing: the lists below stay as they are, and going
  // through them for each such message would cost the batch's keys every time.
  if (std::all_of(threads.begin(), threads.end(), [&](ThreadID thread) { return thread == into; }))
    return;
  // The merged threads' rows are all in into now.
  const auto renamed = [&](std::set<ThreadID>& listed) {
    const std::size_t before = listed.size();
    for (ThreadID thread : threads) {
      if (thread != into)
        listed.erase(thread);
    }
    if (listed.size() != before)
      listed.insert(into);
  };
  for (auto& [key, listed] : writtenMessageIDs_)
    renamed(listed);
  for (auto& [key, listed] : writtenReferences_)
    renamed(listed);
  for (auto& [key, listed] : writtenSubjects_) {
    std::optional<double> newest;
    for (ThreadID thread : threads) {
      const auto found = listed.find(thread);
      if (found == listed.end())
        continue;
      newest = std::max(newest.value_or(found->second), found->second);
      listed.erase(found);
    }
    if (newest)
      listed[into] = *newest;
  }
  // into holds the merged threads' messages: known whole only when each of them was.
  const bool whole =
      wholeThreads_.contains(into) &&
      std::all_of(threads.begin(), threads.end(),
                  [&](ThreadID thread) { return wholeThreads_.contains(thread); });
  for (ThreadID thread : threads)
    wholeThreads_.erase(thread);
  if (whole)
    wholeThreads_.insert(into);
  for (ThreadID thread : threads) {
    if (thread == into)
      continue;
    const auto known = threadParticipants_.find(thread);
    if (known == threadParticipants_.end())
      continue;
    threadParticipants_[into].merge(known->second);
    threadParticipants_.erase(thread);
  }
}

ThreadID assignThread(SQLiteDatabase& db, const MessageIndexFields& fields,
                      const std::vector<std::string>& participants) {
  SummaryStoredForms forms;
  forms.participants = participants;
  forms.referenceKeys = referenceKeys(fields.threading);
  if (fields.threading.messageID)
    forms.messageIDKey = fields.threading.messageID->normalizedKey();
  BatchMemory memory(fields.accountID, {BatchMemory::Entry{&fields, &forms}});
  return assignThread(db, fields, forms, memory);
}

ThreadID assignThread(SQLiteDatabase& db, const MessageIndexFields& fields,
                      const SummaryStoredForms& forms, BatchMemory& memory) {
  memory.load(db);
  std::vector<std::string> others;
  for (const std::string& email : forms.participants) {
    if (others.size() == participantTestLimit)
      break;
    if (!memory.own_.contains(email))
      others.push_back(email);
  }

  // The threads of the rows holding key: none when it is known absent, those the batch noted
  // when only its rows hold it, else the store's answer.
  const auto holders = [&](const std::unordered_set<std::string>& absent,
                           const std::unordered_map<std::string, std::set<ThreadID>>& written,
                           const std::string& key, auto ask) -> std::set<ThreadID> {
    if (absent.contains(key))
      return {};
    if (const auto known = written.find(key); known != written.end())
      return known->second;
    memory.writePending();
    return ask(db, fields.accountID, key);
  };

  std::set<ThreadID> parents;
  for (const std::string& key : forms.referenceKeys)
    parents.merge(holders(memory.absentMessageIDs_, memory.writtenMessageIDs_, key,
                          threadsWithMessageIDKey));

  std::set<ThreadID> linked;
  if (forms.messageIDKey) {
    const std::string& ownKey = *forms.messageIDKey;
    linked.merge(holders(memory.absentMessageIDs_, memory.writtenMessageIDs_, ownKey,
                         threadsWithMessageIDKey));
    linked.merge(holders(memory.absentReferences_, memory.writtenReferences_, ownKey,
                         threadsReferringTo));
  }

  if (!others.empty()) {
    for (ThreadID parent : parents) {
      if (!linked.contains(parent) && threadSharesParticipant(db, memory, parent, others)) {
        linked.insert(parent);
      }
    }
  }

  if (!linked.empty()) {
    const ThreadID survivor = *linked.begin();
    if (linked.size() > 1)
      memory.writePending();
    mergeThreads(db, std::vector<ThreadID>(linked.begin(), linked.end()), survivor,
                 fields.accountID);
    memory.noteMerged(linked, survivor);
    return survivor;
  }

  const std::string& subject = fields.threading.normalizedSubject;
  if (!subject.empty() && !others.empty() && !memory.absentSubjects_.contains(subject)) {
    std::vector<SubjectThread> threads;
    if (const auto known = memory.writtenSubjects_.find(subject);
        known != memory.writtenSubjects_.end()) {
      for (const auto& [thread, newest] : known->second)
        threads.push_back(SubjectThread{thread, newest});
    } else {
      // One pass over the subject's stored messages per batch: from now on the batch keeps the
      // subject's threads itself, as it does for a subject only its own rows hold.
      memory.writePending();
      if (!memory.subjectMirror_)
        memory.subjectMirror_ = ConnectionMirrors::subjectThreadsReady(
            db, memory.batch_.size() >= subjectMirrorBatch);
      threads = subjectThreads(db, fields.accountID, subject, *memory.subjectMirror_);
      std::map<ThreadID, double>& kept = memory.writtenSubjects_[subject];
      for (const SubjectThread& thread : threads)
        kept[thread.thread] = thread.newest;
    }
    if (std::optional<ThreadID> thread = subjectFallbackThread(db, fields, others, memory, threads))
      return *thread;
  }

  ThreadID made;
  if (memory.makeThread_) {
    made = memory.makeThread_(fields.accountID);
  } else {
    db.run("INSERT INTO threads(account_id) VALUES (?)", {fields.accountID});
    made = ThreadID(db.lastInsertRowID());
  }
  memory.wholeThreads_.insert(made);
  return made;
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
