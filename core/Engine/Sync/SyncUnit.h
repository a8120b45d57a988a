#pragma once

// The sync unit: sync requests and runs (a request joins the account's current run when that run
// does the same work), the pass (outbox first, the folder list, the scope's folders in a fixed
// order), each folder's step (skip, first sync, incremental pass, UIDVALIDITY reset, backfill,
// widening), summary fetches, flag resync and expunge detection, new mail and its prefetch, the
// background download of bodies for offline reading, and what a failed sync does to the account.
// Its files are in Sync/.

#include "Contracts/FolderRecord.h"
#include "Contracts/IMAPFolder.h"
#include "Contracts/MailEngine.h"
#include "Contracts/MailError.h"
#include "Contracts/MailStore.h"
#include "Support/Concurrency/Channel.h"

#include <memory>
#include <optional>
#include <vector>

namespace zarodido {

class AccountRuntime;
class EngineCore;
class IMAPSession;

class SyncUnit {
public:
  virtual ~SyncUnit() = default;
  static std::unique_ptr<SyncUnit> make(EngineCore& core);

  /// The MailEngine requirement: joins the account's current run when it covers the request (a
  /// run of the same scope; an inboxOnly request also an allFolders run that has not begun the
  /// inbox), else queues a new run behind it; never waits. An unknown account ends the stream
  /// with storage/notFound "unknown account"; an engine or account that is shutting down with
  /// cancelled. A reader that stops reading leaves the run; the last one to leave cancels it.
  virtual std::shared_ptr<Channel<SyncProgress>> sync(const AccountID& accountID,
                                                      const SyncScope& scope) = 0;
  /// Runs sync(accountID, scope) to its end; throws the run's error.
  virtual void syncAndWait(const AccountID& accountID, const SyncScope& scope) = 0;
  /// After a failed sync (or outbox operation): the account's status, a later inbox sync after
  /// network failures, the rate-limit pause, and the syncError event (none below the network
  /// threshold or for cancelled). Never fails.
  virtual void handleSyncFailure(const std::shared_ptr<AccountRuntime>& runtime,
                                 const MailError& error) = 0;
  /// A lane found on the server another UIDVALIDITY than the folder's stored one: the folder's
  /// sync (whose SELECT resets the folder and fills it again) is started in the background,
  /// unless one asked for this way is still running. Never waits or fails; does nothing for an
  /// account without a runtime or shutting down.
  virtual void resyncChangedFolder(const AccountID& accountID, const FolderID& folderID) = 0;
  /// A network failure of the account's server work outside a sync (a push connection that could
  /// not be opened): counted with the failed syncs' towards networkErrorThreshold, at which the
  /// account shows the error and syncError is emitted, as handleSyncFailure does; but no inbox
  /// sync is scheduled (the caller keeps trying, and syncs once it connects). Once the account
  /// shows a network error, a further one changes nothing. Never fails.
  virtual void noteConnectionFailure(const std::shared_ptr<AccountRuntime>& runtime,
                                     const MailError& error) = 0;
  /// Lists the account's folders on its sync lane and reconciles the store with them; emits
  /// foldersChanged when the set of folders changed. Returns the account's folder records.
  virtual std::vector<FolderRecord> refreshFolders(const AccountID& accountID) = 0;
  /// Fetches the summaries of uids on session (which has the folder selected) in chunks of
  /// maxUIDsPerCommand, drops those with an internal date before cutoff, stores each chunk with
  /// one upsert and the side records of new messages. One result per stored summary, chunk by
  /// chunk, ascending UID within a chunk. Checks cancellation before each chunk. A chunk that
  /// fails in a way one of its messages can cause is narrowed on the same session (reconnected
  /// when the failure cost the connection) down to the messages that fail alone; those are stored
  /// with what could be read (by their UID at worst) and recorded as unreadable, to be reported
  /// by reportUnreadable. Throws what no message can cause (no connection to be had, sign-in,
  /// the store, cancellation), and the chunk's failure when the server reads no message at all.
  virtual std::vector<MessageUpsertResult> fetchAndStore(const AccountID& accountID,
                                                         const FolderRecord& folder,
                                                         IMAPSession& session,
                                                         const std::vector<IMAPUID>& uids,
                                                         std::optional<Date> cutoff) = 0;

  /// Makes the reports owed for messages newly found unreadable: one syncError per folder (a
  /// protocolViolation whose detail is unreadableMessagesDetail, naming the folder and how many of
  /// its messages could not be read whole), then republishes the account's summary. Never fails.
  virtual void reportUnreadable(const AccountID& accountID) = 0;
  /// How many messages of the account's folders (the store's records in folders) could not be
  /// read whole; records of folders not among them are dropped. Never fails.
  virtual int64_t unreadableCount(const AccountID& accountID,
                                  const std::vector<FolderRecord>& folders) = 0;
  /// Forgets the unreadable messages recorded for the folder, or for every folder of the account
  /// (when it goes). Never fails.
  virtual void forgetUnreadable(const AccountID& accountID,
                                const std::optional<FolderID>& folderID) = 0;

  /// The store rows for a folder listing: unselectable folders left out, INBOX in any case the
  /// inbox, the listed special use kept, other roles guessed from the last path component. Pure.
  static std::vector<FolderUpsert> upserts(const std::vector<IMAPFolder>& folders);
  /// Whether a request joins a run of runScope: a run of the same scope, or for an inboxOnly
  /// request an allFolders or inboxOnly run that has not begun the inbox (inboxStarted). Other
  /// scopes never join a run of another scope, whose pass would skip their work. Pure.
  static bool joinsRun(const SyncScope& runScope, bool inboxStarted, const SyncScope& request);
  /// The folders a scope syncs, in sync order (inbox, drafts, sent, archive, others, junk,
  /// trash; equal ranks by path ignoring case). Pure.
  static std::vector<FolderRecord> targets(const std::vector<FolderRecord>& folders,
                                           const SyncScope& scope);
};

} // namespace zarodido
