#include "Storage/StorageErrors.h"
#include "Storage/MessageIndex.h"

#include "Storage/BlockInserts.h"
#include "Storage/MessageIndexKeys.h"
#include "Storage/OutboxReferenceUpkeep.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageFolders.h"
#include "Storage/StorageIndexer.h"
#include "Storage/Threading.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace zarodido::MessageIndex {

namespace {

constexpr int64_t indexMaxModSeq = std::numeric_limits<int64_t>::max();

/// The row an update starts from, as step "find the row" reads it.
struct IndexMatchedRow {
  MessageID id;
  ThreadID threadID;
  int64_t flagsSystem = 0;
  std::string flagsKeywords;
  std::optional<int64_t> modSeq;
  std::string bodyState;
  std::optional<std::string> snippet;
};

const std::string indexMatchColumns = "SELECT id, thread_id, flags_system, flags_keywords, "
                                      "mod_seq, body_state, snippet FROM messages ";

std::string indexIDListJSON(const std::vector<InternetMessageID>& ids) {
  return StorageCodec::encodeStrings(
      ids, [](const InternetMessageID& id) -> const std::string& { return id.value(); });
}

/// Keywords as the store keeps them: a JSON array sorted ascending, spelled as given.
std::string indexKeywordsJSON(const std::set<std::string>& keywords) {
  return StorageCodec::encodeStrings(
      keywords, [](const std::string& keyword) -> const std::string& { return keyword; });
}

std::optional<std::string> messageIDValue(const MessageIndexFields& fields) {
  if (!fields.threading.messageID)
    return std::nullopt;
  return fields.threading.messageID->value();
}

IndexMatchedRow indexMatchedRow(const SQLRow& row) {
  return IndexMatchedRow{MessageID(row.int_(0)), ThreadID(row.int_(1)), row.int_(2),   row.text(3),
                         row.optInt(4),          row.text(5),           row.optText(6)};
}

std::optional<IndexMatchedRow> indexFindByUID(SQLiteDatabase& db, const FolderID& folderID,
                                              IMAPUID uid) {
  return db.queryOne(indexMatchColumns + "WHERE folder_id = ? AND uid = ?", {folderID, uid},
                     indexMatchedRow);
}

/// The mod-sequence to store: the incoming one cut to the signed range when it is higher than the
/// stored one (or nothing is stored), else the stored one; it never decreases.
std::optional<int64_t> indexNextModSeq(std::optional<int64_t> stored,
                                       const std::optional<ModSeq>& incoming) {
  if (!incoming)
    return stored;
  const uint64_t raw = incoming->rawValue();
  const int64_t cut =
      raw > static_cast<uint64_t>(indexMaxModSeq) ? indexMaxModSeq : static_cast<int64_t>(raw);
  if (!stored || *stored < cut)
    return cut;
  return stored;
}

bool indexHasPendingFlagChange(SQLiteDatabase& db, const MessageID& id) {
  return db.exists("SELECT 1 FROM outbox WHERE target_message_id = ? AND kind = 'setFlags' AND "
                   "state IN ('queued', 'inFlight') LIMIT 1",
                   {id});
}

/// Replaces the message's search row, once the batch's other rows are written (see
/// StorageIndexer::DeferredRows). With no replacement body, the body text the present row holds is
/// carried over ("" without a row).
void indexWriteSearchRow(StorageIndexer::DeferredRows& search, const MessageID& id,
                         const MessageIndexFields& fields, const SummaryStoredForms& values,
                         const std::optional<std::string>& snippet,
                         const std::optional<std::string>& replacementBody, bool isNew) {
  search.index(id.rawValue(), fields.subject, values.sender, values.recipients, snippet,
               replacementBody ? StorageIndexer::Body::replace(*replacementBody)
                               : StorageIndexer::Body::keep(),
               isNew);
}

const BlockInserts::Statements& indexRefInserts() {
  static const BlockInserts::Statements statements = BlockInserts::statements(
      "INSERT OR IGNORE INTO message_refs(message_id, ref_key)", "(?, ?)");
  return statements;
}

const BlockInserts::Statements& indexParticipantInserts() {
  static const BlockInserts::Statements statements = BlockInserts::statements(
      "INSERT OR IGNORE INTO participants(message_id, email)", "(?, ?)");
  return statements;
}

/// Appends (id, text) for each text to args.
void indexAppendPairs(SQLArguments& args, const MessageID& id,
                      const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    args.emplace_back(id);
    args.emplace_back(text);
  }
}

void indexInsertSideRows(SQLiteDatabase& db, const MessageID& id,
                         const std::vector<std::string>& referenceKeys,
                         const std::vector<std::string>& participants) {
  SQLArguments args;
  indexAppendPairs(args, id, referenceKeys);
  BlockInserts::insert(db, indexRefInserts(), 2, args);
  indexAppendPairs(args, id, participants);
  BlockInserts::insert(db, indexParticipantInserts(), 2, args);
}

/// The new rows of a batch's messages, with their reference and participant rows, and the new
/// threads they go in, written many to a statement (BlockInserts). Each row takes its id when
/// added, the one AUTOINCREMENT would give it (one more than the highest the table has ever had),
/// so that the id is known before its row is written. Nothing but this inserts messages or
/// threads while it holds rows, and whatever reads messages, threads or the messages' side tables
/// during the batch (or merges threads) calls write() first.
class IndexNewRows {
public:
  explicit IndexNewRows(SQLiteDatabase& db) : db_(db) {}
  IndexNewRows(const IndexNewRows&) = delete;
  IndexNewRows& operator=(const IndexNewRows&) = delete;

  /// Takes the row of a new message in thread; its id.
  MessageID add(const MessageIndexFields& fields, const SummaryStoredForms& values,
                ThreadID thread) {
    const MessageID id(takeID(nextID_, "messages"));
    // Each value made in place: a braced list would be copied once more.
    const auto put = [this](const auto&... value) { (messages_.emplace_back(value), ...); };
    put(id, fields.accountID, fields.folderID, thread, fields.uid, values.messageIDKey,
        messageIDValue(fields), values.inReplyTo, values.refs, fields.threading.normalizedSubject,
        fields.subject, values.from, values.to, values.cc, values.replyTo, fields.date,
        fields.internalDate, fields.flags.system.rawValue, values.keywords, fields.size,
        fields.hasAttachments, fields.snippet, indexNextModSeq(std::nullopt, fields.modSeq));
    // A row inserted just now has no side rows to replace.
    indexAppendPairs(refs_, id, values.referenceKeys);
    indexAppendPairs(participants_, id, values.participants);
    if (messages_.size() >= rowsPerWrite * messageColumns)
      write();
    return id;
  }

  /// Takes a new thread of the account, written before the rows that name it; its id, the one
  /// AUTOINCREMENT would give it.
  ThreadID addThread(const AccountID& accountID) {
    const ThreadID id(takeID(nextThreadID_, "threads"));
    threads_.emplace_back(id);
    threads_.emplace_back(accountID);
    return id;
  }

  /// Writes the rows taken so far: the threads first, then the messages, then their side rows
  /// (each for the foreign keys of the next).
  void write() {
    if (!threads_.empty()) {
      static const BlockInserts::Statements insertThreads =
          BlockInserts::statements("INSERT INTO threads(id, account_id)", "(?, ?)");
      BlockInserts::insert(db_, insertThreads, 2, threads_);
    }
    if (messages_.empty())
      return;
    static const BlockInserts::Statements insertMessages = BlockInserts::statements(
        "INSERT INTO messages(id, account_id, folder_id, thread_id, uid, message_id_key, "
        "message_id_value, in_reply_to, refs, norm_subject, subject, from_json, to_json, "
        "cc_json, reply_to_json, date, internal_date, flags_system, flags_keywords, size, "
        "has_attachments, snippet, mod_seq, body_state, local_state)",
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'notFetched', "
        "'synced')");
    BlockInserts::insert(db_, insertMessages, messageColumns, messages_);
    BlockInserts::insert(db_, indexRefInserts(), 2, refs_);
    BlockInserts::insert(db_, indexParticipantInserts(), 2, participants_);
  }

private:
  static constexpr std::size_t messageColumns = 23;

  /// The next id of the table (an AUTOINCREMENT key: one more than the highest it has ever had),
  /// read at the first take; next then names the one after.
  int64_t takeID(std::optional<int64_t>& next, const std::string& table) {
    if (!next) {
      next = db_.scalarInt("SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?), "
                           "0), coalesce((SELECT max(id) FROM " +
                               table + "), 0))",
                           {table})
                 .value_or(0) +
             1;
    }
    return (*next)++;
  }
  // The rows held before they are written: the largest block.
  static constexpr std::size_t rowsPerWrite = BlockInserts::rowCounts.front();

  SQLiteDatabase& db_;
  std::optional<int64_t> nextID_;
  std::optional<int64_t> nextThreadID_;
  SQLArguments threads_;
  SQLArguments messages_;
  SQLArguments refs_;
  SQLArguments participants_;
};

MessageUpsertResult indexInsert(IndexNewRows& rows, StorageIndexer::DeferredRows& search,
                                const MessageIndexFields& fields, const SummaryStoredForms& values,
                                ThreadID thread, Threading::BatchMemory& memory) {
  const MessageID id = rows.add(fields, values, thread);
  memory.noteInserted(fields, values, thread);
  indexWriteSearchRow(search, id, fields, values, fields.snippet, std::string(), true);
  return MessageUpsertResult{id, thread, true};
}

MessageUpsertResult indexUpdate(SQLiteDatabase& db, StorageIndexer::DeferredRows& search,
                                const MessageIndexFields& fields, const SummaryStoredForms& values,
                                const IndexMatchedRow& row, bool matchedByKey) {
  int64_t flagsSystem = fields.flags.system.rawValue;
  std::string keywords = values.keywords;
  if (indexHasPendingFlagChange(db, row.id)) {
    flagsSystem = row.flagsSystem;
    keywords = row.flagsKeywords;
  }
  const std::optional<int64_t> modSeq = indexNextModSeq(row.modSeq, fields.modSeq);
  std::optional<std::string> snippet = row.snippet;
  if (fields.snippet && row.bodyState != "complete")
    snippet = fields.snippet;

  db.run("UPDATE messages SET uid = ?, message_id_key = ?, message_id_value = ?, in_reply_to = ?, "
         "refs = ?, norm_subject = ?, subject = ?, from_json = ?, to_json = ?, cc_json = ?, "
         "reply_to_json = ?, date = ?, internal_date = ?, flags_system = ?, flags_keywords = ?, "
         "size = ?, has_attachments = ?, snippet = ?, mod_seq = ? WHERE id = ?",
         {fields.uid,
          values.messageIDKey,
          messageIDValue(fields),
          values.inReplyTo,
          values.refs,
          fields.threading.normalizedSubject,
          fields.subject,
          values.from,
          values.to,
          values.cc,
          values.replyTo,
          fields.date,
          fields.internalDate,
          flagsSystem,
          keywords,
          fields.size,
          fields.hasAttachments,
          snippet,
          modSeq,
          row.id});
  if (matchedByKey)
    markStandInBodyStale(db, row.id);
  writeSideTables(db, row.id, values.referenceKeys, values.participants);
  indexWriteSearchRow(search, row.id, fields, values, snippet, std::nullopt, false);
  return MessageUpsertResult{row.id, row.threadID, false};
}

std::set<std::string> indexLowercased(const std::set<std::string>& keywords) {
  std::set<std::string> lowered;
  for (const std::string& keyword : keywords)
    lowered.insert(text::lowercased(keyword));
  return lowered;
}

/// What a batch knows of the rows its summaries may match in one folder: the UIDs, and the
/// Message-ID keys of rows without a UID, that the folder lacked when the batch first asked, less
/// those the batch has written since. A first sync's new messages otherwise make one or two
/// look-ups each only to hear that nothing matches. Only a summary whose UID the folder lacks
/// looks for a row by its key, so only those keys are asked for, and a key threading's batch read
/// found in no message of the account is answered by it without a statement of its own.
class IndexFolderMatches {
  // How many rows per UID asked the range read may pass at most (see load).
  static constexpr uint64_t uidRangeFactor = 4;

public:
  bool loaded() const { return loaded_; }

  /// Reads which of the batch's UIDs and keys of the folder are stored, at most once. memory is
  /// threading's of the folder's account.
  void load(SQLiteDatabase& db, const FolderID& folderID, const AccountID& accountID,
            const std::vector<Threading::BatchMemory::Entry>& batch,
            Threading::BatchMemory& memory) {
    if (loaded_)
      return;
    loaded_ = true;
    SQLArguments uids;
    uint32_t lowest = std::numeric_limits<uint32_t>::max();
    uint32_t highest = 0;
    for (const Threading::BatchMemory::Entry& entry : batch) {
      const MessageIndexFields& fields = *entry.fields;
      if (fields.folderID != folderID || !fields.uid)
        continue;
      if (absentUIDs_.insert(fields.uid->rawValue()).second) {
        uids.emplace_back(*fields.uid);
        lowest = std::min(lowest, fields.uid->rawValue());
        highest = std::max(highest, fields.uid->rawValue());
      }
    }
    // The same indexes as the look-ups of one summary.
    static const std::string withUID =
        MessageIndexKeys::statement("messages WHERE folder_id = ?1 AND uid = k.column1");
    static const std::string withUIDLessKey = MessageIndexKeys::statement(
        "messages WHERE account_id = ?1 AND folder_id = ?2 AND uid IS NULL AND message_id_key = "
        "k.column1",
        2);
    const auto present = [&](const SQLRow& row) {
      absentUIDs_.erase(static_cast<uint32_t>(row.int_(0)));
    };
    // A sync's chunk is mostly a run of neighbouring UIDs: then one step along the UID index
    // over their range answers them all and reads at most uidRangeFactor rows per UID.
    if (!uids.empty() && uint64_t{highest} - lowest < uidRangeFactor * uint64_t{uids.size()}) {
      static const std::string inRange =
          "SELECT uid FROM messages WHERE folder_id = ? AND uid BETWEEN ? AND ?";
      db.query(inRange, {folderID, lowest, highest}, [&](const SQLRow& row) {
        present(row);
        return 0;
      });
    } else {
      MessageIndexKeys::findPresent(db, withUID, {folderID}, uids, present);
    }
    SQLArguments keys;
    for (const Threading::BatchMemory::Entry& entry : batch) {
      const std::optional<std::string>& key = entry.forms->messageIDKey;
      if (entry.fields->folderID != folderID || !entry.fields->uid || !key ||
          !absentUIDs_.contains(entry.fields->uid->rawValue()) ||
          absentUIDLessKeys_.contains(*key))
        continue;
      if (memory.lacksMessageID(db, *key)) {
        absentUIDLessKeys_.insert(*key);
      } else if (asked_.insert(*key).second) {
        keys.emplace_back(*key);
      }
    }
    MessageIndexKeys::findPresent(db, withUIDLessKey, {accountID, folderID}, keys,
                                  [&](const SQLRow& row) { asked_.erase(row.text(0)); });
    absentUIDLessKeys_.merge(asked_);
    heldAway_ = OutboxReferenceUpkeep::heldAwayCopies(db, folderID);
  }

  /// After a row of the folder was written with fields and forms (inserted, or updated to their
  /// UID).
  void noteWritten(const MessageIndexFields& fields, const SummaryStoredForms& forms) {
    if (fields.uid)
      absentUIDs_.erase(fields.uid->rawValue());
    else if (forms.messageIDKey)
      absentUIDLessKeys_.erase(*forms.messageIDKey);
  }

  bool lacksUID(IMAPUID uid) const { return absentUIDs_.contains(uid.rawValue()); }
  bool lacksUIDLessKey(const std::string& key) const { return absentUIDLessKeys_.contains(key); }
  /// The row that stands for the folder's copy at uid while a move or delete of it settles, if any.
  const OutboxReferenceUpkeep::HeldAwayRow* heldAway(IMAPUID uid) const {
    const auto found = heldAway_.find(uid);
    return found == heldAway_.end() ? nullptr : &found->second;
  }

private:
  bool loaded_ = false;
  std::unordered_set<uint32_t> absentUIDs_;
  std::unordered_set<std::string> absentUIDLessKeys_;
  // The keys load asks the folder for, those found taken out.
  std::unordered_set<std::string> asked_;
  std::map<IMAPUID, OutboxReferenceUpkeep::HeldAwayRow> heldAway_;
};

/// formsOf gives a summary's stored forms when made beforehand, else nullptr.
template <class Summaries, class FieldsOf, class FormsOf>
std::vector<MessageUpsertResult> indexUpsert(SQLiteDatabase& db,
                                             StorageIndexer::DeferredRows& search,
                                             const Summaries& summaries, FieldsOf fieldsOf,
                                             FormsOf formsOf) {
  std::vector<MessageUpsertResult> results;
  results.reserve(summaries.size());
  // The folders whose counters the batch changes (each row moves them by its own difference).
  std::set<FolderID> touched;
  std::map<FolderID, AccountID> folderAccounts;
  // What threading learns per account of the batch (see Threading::BatchMemory), with every
  // summary's stored forms: made here for those that come without them.
  std::vector<std::optional<SummaryStoredForms>> made(summaries.size());
  std::vector<Threading::BatchMemory::Entry> batch;
  batch.reserve(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const MessageIndexFields& fields = fieldsOf(summaries[i]);
    const SummaryStoredForms* given = formsOf(summaries[i]);
    batch.push_back({&fields, given ? given : &made[i].emplace(storedForms(fields))});
  }
  std::map<FolderID, IndexFolderMatches> folderMatches;
  // The new rows wait to be written together; every read of the messages below writes them first.
  IndexNewRows newRows(db);
  std::map<std::string, Threading::BatchMemory> memories;
  const auto memoryOf = [&](const AccountID& accountID) -> Threading::BatchMemory& {
    auto found = memories.find(accountID.rawValue());
    if (found == memories.end()) {
      found = memories.try_emplace(accountID.rawValue(), accountID, batch).first;
      found->second.writeBeforeReading([&newRows] { newRows.write(); });
      found->second.makeThreadsWith(
          [&newRows](const AccountID& accountID) { return newRows.addThread(accountID); });
    }
    return found->second;
  };

  for (std::size_t i = 0; i < summaries.size(); ++i) {
    StorageErrors::checkBatchCancellation(i);
    const MessageIndexFields& fields = fieldsOf(summaries[i]);

    auto cached = folderAccounts.find(fields.folderID);
    if (cached == folderAccounts.end()) {
      const auto account =
          db.queryOne("SELECT account_id FROM folders WHERE id = ?", {fields.folderID},
                      [](const SQLRow& row) { return AccountID(row.text(0)); });
      if (!account)
        throw MailError::storage(StorageFailureKind::notFound, "folder not found");
      cached = folderAccounts.emplace(fields.folderID, *account).first;
    }
    if (cached->second != fields.accountID)
      throw MailError::storage(StorageFailureKind::constraintViolation,
                               "folder belongs to another account");
    touched.insert(fields.folderID);

    const SummaryStoredForms& values = *batch[i].forms;

    IndexFolderMatches& matches = folderMatches[fields.folderID];
    if (!matches.loaded()) {
      newRows.write();
      matches.load(db, fields.folderID, fields.accountID, batch, memoryOf(fields.accountID));
    }
    std::optional<IndexMatchedRow> match;
    bool matchedByKey = false;
    if (fields.uid) {
      if (!matches.lacksUID(*fields.uid)) {
        newRows.write();
        match = indexFindByUID(db, fields.folderID, *fields.uid);
      }
      if (!match && values.messageIDKey && !matches.lacksUIDLessKey(*values.messageIDKey)) {
        newRows.write();
        match = db.queryOne(
            indexMatchColumns + "WHERE account_id = ? AND folder_id = ? AND uid IS NULL AND "
                                "message_id_key = ? ORDER BY id LIMIT 1",
            {fields.accountID, fields.folderID, *values.messageIDKey}, indexMatchedRow);
        matchedByKey = match.has_value();
      }
    }
    if (match) {
      results.push_back(indexUpdate(db, search, fields, values, *match, matchedByKey));
      matches.noteWritten(fields, values);
      memoryOf(fields.accountID).noteUpdated(fields, values, match->threadID);
      continue;
    }
    // A copy whose message's row a queued move or delete took elsewhere (the server lists it
    // until the item settles: a command whose answer was lost, a server without MOVE) gets no
    // row of its own: the message would show twice, the new row without the user's changes
    // queued behind the move, until the source's sync dropped it again.
    if (const OutboxReferenceUpkeep::HeldAwayRow* held =
            fields.uid ? matches.heldAway(*fields.uid) : nullptr) {
      results.push_back(MessageUpsertResult{held->message, held->thread, false});
      continue;
    }
    Threading::BatchMemory& memory = memoryOf(fields.accountID);
    const ThreadID thread = Threading::assignThread(db, fields, values, memory);
    results.push_back(indexInsert(newRows, search, fields, values, thread, memory));
    matches.noteWritten(fields, values);
  }
  newRows.write();
  StorageFolders::refreshCounters(db, touched);
  return results;
}

} // namespace

SummaryStoredForms storedForms(const MessageIndexFields& fields) {
  SummaryStoredForms forms;
  forms.participants = Threading::participantEmails(fields);
  forms.referenceKeys = Threading::referenceKeys(fields.threading);
  if (fields.threading.messageID)
    forms.messageIDKey = fields.threading.messageID->normalizedKey();
  forms.inReplyTo = indexIDListJSON(fields.threading.inReplyTo);
  forms.refs = indexIDListJSON(fields.threading.references);
  forms.from = StorageCodec::encodeAddresses(fields.from);
  forms.to = StorageCodec::encodeAddresses(fields.to);
  forms.cc = StorageCodec::encodeAddresses(fields.cc);
  forms.replyTo = StorageCodec::encodeAddresses(fields.replyTo);
  forms.keywords = indexKeywordsJSON(fields.flags.keywords);
  forms.sender = StorageIndexer::addressText(fields.from);
  forms.recipients = StorageIndexer::recipientText(fields.to, fields.cc);
  return forms;
}

std::vector<MessageUpsertResult> upsert(SQLiteDatabase& db,
                                        const std::vector<MessageIndexFields>& summaries) {
  // The search rows go last, all together.
  StorageIndexer::DeferredRows search(db);
  std::vector<MessageUpsertResult> results = indexUpsert(
      db, search, summaries,
      [](const MessageIndexFields& fields) -> const MessageIndexFields& { return fields; },
      [](const MessageIndexFields&) -> const SummaryStoredForms* { return nullptr; });
  search.write();
  return results;
}

std::vector<MessageUpsertResult> upsert(SQLiteDatabase& db, StorageIndexer::DeferredRows& search,
                                        const std::vector<SummaryToStore>& summaries) {
  return indexUpsert(
      db, search, summaries,
      [](const SummaryToStore& summary) -> const MessageIndexFields& { return summary.fields; },
      [](const SummaryToStore& summary) -> const SummaryStoredForms* {
        return summary.storedForms ? &*summary.storedForms : nullptr;
      });
}

std::vector<MessageID> applyServerFlags(SQLiteDatabase& db, const FolderID& folderID,
                                        const std::vector<IMAPFlagDelta::Update>& updates) {
  std::vector<MessageID> reported;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    StorageErrors::checkBatchCancellation(i);
    const IMAPFlagDelta::Update& update = updates[i];
    const auto row = indexFindByUID(db, folderID, update.uid);
    if (!row || indexHasPendingFlagChange(db, row->id))
      continue;

    const std::optional<int64_t> modSeq = indexNextModSeq(row->modSeq, update.modSeq);
    const bool sameFlags = row->flagsSystem == update.flags.system.rawValue &&
                           indexLowercased(StorageCodec::stringSet(row->flagsKeywords)) ==
                               indexLowercased(update.flags.keywords);
    if (sameFlags) {
      if (modSeq != row->modSeq)
        db.run("UPDATE messages SET mod_seq = ? WHERE id = ?", {modSeq, row->id});
      continue;
    }
    db.run(
        "UPDATE messages SET flags_system = ?, flags_keywords = ?, mod_seq = ? WHERE id = ?",
        {update.flags.system.rawValue, indexKeywordsJSON(update.flags.keywords), modSeq, row->id});
    reported.push_back(row->id);
  }
  if (!reported.empty())
    StorageFolders::refreshCounters(db, {folderID});
  return reported;
}

void writeSideTables(SQLiteDatabase& db, const MessageID& id,
                     const std::vector<std::string>& referenceKeys,
                     const std::vector<std::string>& participants) {
  static const std::string deleteRefs = "DELETE FROM message_refs WHERE message_id = ?";
  static const std::string deleteParticipants = "DELETE FROM participants WHERE message_id = ?";
  db.run(deleteRefs, {id});
  db.run(deleteParticipants, {id});
  indexInsertSideRows(db, id, referenceKeys, participants);
}

void markStandInBodyStale(SQLiteDatabase& db, const MessageID& id) {
  db.run("UPDATE messages SET body_state = 'notFetched' WHERE id = ? AND uid IS NOT NULL AND "
         "EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = messages.id AND b.structure IS NULL)",
         {id});
}

} // namespace zarodido::MessageIndex
