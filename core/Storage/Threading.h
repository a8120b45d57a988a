#pragma once

// How the store groups an account's messages into threads: the subject key, the reference keys and
// participant lists kept beside each message, the choice of a thread for a new message (merging the
// threads it shows to be one conversation), and the removal of threads left without messages.
//
// The routines that take a connection run inside their caller's transaction and open none of their
// own; a failing statement throws the connection's MailError, and the caller rolls back, so a merge
// is never left half done.

#include "Contracts/BulkWriting.h"
#include "Contracts/Identifiers.h"
#include "Contracts/StoredMessage.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zarodido {

class SQLiteDatabase;
struct ParsedHeaders;

namespace Threading {

/// At most this many reference keys per message (the last ones of References + In-Reply-To).
inline constexpr std::size_t referenceKeyLimit = 50;
/// At most this many participants stored per message.
inline constexpr std::size_t participantLimit = 100;
/// At most this many addresses in one participant test, so every statement stays bounded.
inline constexpr std::size_t participantTestLimit = 50;
/// How far (seconds, either way) the subject fallback looks from a thread's newest same-subject
/// message: 30 days, the bound included.
inline constexpr double subjectWindowSeconds = 2592000;

/// The subject key: lower-cased (locale-independent), white space collapsed to single spaces, and
/// reply/forward prefixes ("re:", "fwd:", "aw:", "sv:", ... optionally with a numeric counter
/// such as "re[2]:"), leading bracketed list tags of at most 33 characters and a trailing "(fwd)"
/// removed, repeatedly. A subject that is only a tag keeps it; the result may be empty. Works on
/// user-perceived characters; time linear in the subject's length, however many prefixes it
/// strips.
std::string normalizeSubject(std::string_view subject);

/// The threading keys of parsed headers: their Message-ID, In-Reply-To and References, and the
/// subject key of their subject.
ThreadingKeys threadingKeys(const ParsedHeaders& headers);

/// The matching keys of References then In-Reply-To, duplicates dropped (first occurrence kept),
/// only the last referenceKeyLimit of a longer list.
std::vector<std::string> referenceKeys(const ThreadingKeys& keys);

/// The lower-cased addresses of From, To and Cc in that order, empty ones and duplicates dropped,
/// at most participantLimit. Reply-To does not count.
std::vector<std::string> participantEmails(const MessageIndexFields& fields);

/// The account's own address (its configuration's email, lower-cased, trimmed of spaces and tabs),
/// or an empty set when the account has no row, its configuration does not decode or the address
/// is empty. Throws only when the query fails.
std::set<std::string> ownAddresses(SQLiteDatabase& db, const AccountID& accountID);

/// What the messages of one batch of an account's summaries learn about the store's threading
/// keys, so that each new message does not ask the store again what the batch already knows: the
/// account's own addresses; which of the batch's Message-IDs, referenced keys and subject keys no
/// stored message of the account has (read for the whole batch in a few statements at the first
/// use); which participants each thread is known to hold, and for the threads the batch made, that
/// those are all their participants. A first sync's new messages otherwise ask for every one of
/// their keys, nearly all of which are absent, and whether the thread a reply's parent or a
/// same-subject message is in shares one of its participants. The memory is exact as long
/// as every row the batch writes is told to it (noteInserted, noteUpdated; the merges
/// assignThread makes are noted by it): a key is taken as absent only when the store lacked it
/// at the first use and no row written since holds it, and a thread's participant only after a
/// message holding it was put in that thread (or in a thread merged into it). A key the store
/// lacked at the first use and that rows inserted by the batch have since taken is answered from
/// the threads those rows are in (followed through merges), without asking the store, until the
/// batch updates a stored row (whose former keys it does not know). Lives inside the caller's
/// transaction, for one batch.
class BatchMemory {
public:
  /// One summary of the batch: its fields and the keys its rows hold of them (the participants,
  /// reference keys and Message-ID key of MessageIndex::storedForms), which threading then takes
  /// as they are instead of working them out again.
  struct Entry {
    const MessageIndexFields* fields = nullptr;
    const SummaryStoredForms* forms = nullptr;
  };

  /// batch: every summary of the batch (those of other accounts are passed over). Reads nothing
  /// yet.
  BatchMemory(const AccountID& accountID, std::vector<Entry> batch);

  /// After a message of the account was inserted into thread with these fields and forms.
  void noteInserted(const MessageIndexFields& fields, const SummaryStoredForms& forms,
                    ThreadID thread);
  /// After a stored message of the account in thread was rewritten with fields (its keys and
  /// participants may have changed).
  void noteUpdated(const MessageIndexFields& fields, const SummaryStoredForms& forms,
                   ThreadID thread);

  /// Whether no stored message of the account has the Message-ID key: known only for the keys of
  /// the batch (its Message-IDs and reference keys), read with them at the first use (writing
  /// what waits first, see writeBeforeReading); false for any other key. Exact as the memory is.
  bool lacksMessageID(SQLiteDatabase& db, const std::string& key);

  /// The rows told by noteInserted may wait to be written: assignThread then calls
  /// writePending before each of its reads of the store (and before it merges threads), so
  /// that every read sees them.
  void writeBeforeReading(std::function<void()> writePending) {
    writePending_ = std::move(writePending);
  }
  /// New threads may wait to be written with those rows: assignThread then takes a new thread's
  /// id from makeThread (which writes the thread before any row that names it) instead of
  /// inserting it at once.
  void makeThreadsWith(std::function<ThreadID(const AccountID&)> makeThread) {
    makeThread_ = std::move(makeThread);
  }
  /// Writes the rows told and not yet written (see writeBeforeReading); nothing without one.
  void writePending() const {
    if (writePending_)
      writePending_();
  }

  /// Whether a message put in thread during the batch holds one of emails (no answer is "no").
  bool threadHolds(ThreadID thread, const std::vector<std::string>& emails) const;
  /// Whether every message of thread was put in it during the batch, so that threadHolds answers
  /// for the whole thread: a thread the batch made, and threads merged from such threads only.
  bool knowsWholeThread(ThreadID thread) const { return wholeThreads_.contains(thread); }

private:
  friend ThreadID assignThread(SQLiteDatabase&, const MessageIndexFields&,
                               const SummaryStoredForms&, BatchMemory&);
  void load(SQLiteDatabase& db);
  void noteMerged(const std::set<ThreadID>& threads, ThreadID into);

  AccountID accountID_;
  std::vector<Entry> batch_;
  bool loaded_ = false;
  std::set<std::string> own_;
  std::unordered_set<std::string> absentMessageIDs_;
  std::unordered_set<std::string> absentReferences_;
  std::unordered_set<std::string> absentSubjects_;
  // Keys absent at the first use, since taken by inserted rows: the threads of those rows (for
  // the subject key with the date of each thread's newest such row). A subject key the store
  // held is listed too once the store was asked for it, with the threads it named.
  std::unordered_map<std::string, std::set<ThreadID>> writtenMessageIDs_;
  std::unordered_map<std::string, std::set<ThreadID>> writtenReferences_;
  std::unordered_map<std::string, std::map<ThreadID, double>> writtenSubjects_;
  std::map<ThreadID, std::unordered_set<std::string>> threadParticipants_;
  std::set<ThreadID> wholeThreads_;
  // Whether the connection's subject mirror answers the batch's subject reads (asked once, at
  // the first of them).
  std::optional<bool> subjectMirror_;
  std::function<void()> writePending_;
  std::function<ThreadID(const AccountID&)> makeThread_;
};

/// The thread for a message about to be inserted (it must not be stored yet): the oldest of the
/// threads it links by Message-ID (other copies of it, stored replies to it) or by a referenced
/// parent that shares a participant other than the account's own address, merging the others into
/// it; else the thread with the most recent same-subject message within subjectWindowSeconds that
/// shares such a participant (no merge); else a new thread. participants is
/// participantEmails(fields). Throws the connection's MailError.
/// Cost: the batch memory's first use tests the batch's keys, 64 to a statement; then point
/// lookups for the Message-ID and reference keys the store may hold (those only the batch's new
/// rows hold are answered from memory); for the subject fallback (from memory as well when only
/// the batch's new rows hold the subject key) one range of the connection's subject mirror per
/// subject and batch (ConnectionMirrors: made by a batch of a sync chunk's size; where there is
/// none, one pass over the account's
/// messages with the subject key: the file's subject index names no thread or date, so a
/// subject stored k times costs k row reads; the batch then keeps the subject's threads itself)
/// and, per candidate thread in order until one qualifies, a participant test that
/// looks at no more than the thread's first 200 messages before it looks up the addresses'
/// messages instead. The statements name the layout's indexes and their join order, so the cost
/// does not depend on table statistics.
ThreadID assignThread(SQLiteDatabase& db, const MessageIndexFields& fields,
                      const std::vector<std::string>& participants);

/// As above, asking the store only what memory does not answer (the same thread as without it),
/// with the participants, reference keys and Message-ID key taken from forms (those of
/// MessageIndex::storedForms of fields). The message must be of memory's account; the caller
/// tells memory of the insert (noteInserted).
ThreadID assignThread(SQLiteDatabase& db, const MessageIndexFields& fields,
                      const SummaryStoredForms& forms, BatchMemory& memory);

/// Moves the messages of every listed thread other than into into it, deletes those threads and
/// leaves a redirect from each to into; redirects that named them now name into, so every redirect
/// is one hop to a live thread. into may itself appear in the list.
void mergeThreads(SQLiteDatabase& db, const std::vector<ThreadID>& ids, ThreadID into,
                  const AccountID& accountID);

/// Deletes each given thread that no message refers to, with the redirects that point at it.
/// Threads still holding a message and ids without a row are left alone.
void pruneThreadsIfEmpty(SQLiteDatabase& db, const std::set<ThreadID>& ids);

/// Deletes every thread of the account that no message refers to, with the redirects that point at
/// them.
void pruneOrphanThreads(SQLiteDatabase& db, const AccountID& accountID);

} // namespace Threading

} // namespace zarodido
