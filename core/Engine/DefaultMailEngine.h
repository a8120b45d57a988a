#pragma once

// The mail engine: the one implementation of MailEngine, built from its dependencies and tuning.
//
// Concurrency. The engine is an actor: its state (the fields below and every AccountRuntime) is
// guarded by one mutex that an operation holds only for the stretches between two waits
// (`isolated`), never while it waits on a lane, joins a task, does I/O (store, server, files) or
// hands something to a subscriber. So operations interleave at every wait and re-read the state
// afterwards. Background work runs on tasks (TaskHandle threads) that hold the engine weakly;
// stop() and account removal cancel an account's tasks and wait for them outside the mutex.
//
// Server work goes through withIMAP on one of an account's two lanes (sync and fetch), each a
// pooled session behind an AsyncGate; the push task's IDLE connection and the verification
// logins of account setup own their sessions. An account's shutdown fires its lane stop source,
// so a body blocked on a slow server (and callers queued for the lane) end with cancelled at once.
//
// Every operation that can fail throws MailError (foreign errors pass through
// MailError::wrapping); an account id without a runtime gives storage/notFound "unknown account".
//
// The engine's parts are spread over files by area: DefaultMailEngine.cpp (state, lifecycle),
// DefaultMailEngineSessions.cpp (lanes), DefaultMailEngineSummaries.cpp, DefaultMailEngineRead.cpp,
// DefaultMailEngineAccounts.cpp, DefaultMailEnginePush.cpp, DefaultMailEngineReceipts.cpp,
// DefaultMailEngineRendering.cpp, DefaultMailEngineCache.cpp, DefaultMailEngineFolders.cpp,
// DefaultMailEngineAI.cpp; synchronisation and bodies in the files named in the sections below;
// the outbox, drafts, sending and message actions in DefaultMailEngineOutbox.cpp.

#include "Contracts/BounceReport.h"
#include "Contracts/EngineDependencies.h"
#include "Contracts/FolderRecord.h"
#include "Contracts/IMAPFolder.h"
#include "Contracts/MailEngine.h"
#include "Contracts/MailEngineExtras.h"
#include "Contracts/OutgoingMessage.h"
#include "Contracts/ParsedHeaders.h"
#include "Contracts/ParsedMessage.h"
#include "Contracts/ReceiptRequest.h"
#include "Contracts/SMTPSendReceipt.h"
#include "Contracts/PlainTextSanitizing.h"
#include "Contracts/StoredBody.h"
#include "Contracts/StoredMessage.h"
#include "Contracts/UnsubscribeMethod.h"
#include "Engine/AISettingsHolder.h"
#include "Engine/AccountRuntime.h"
#include "Engine/EngineTuning.h"
#include "Engine/SyncTracker.h"
#include "Support/Concurrency/Broadcaster.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/TaskHandle.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zarodido {

struct PendingSentCopy;

class DefaultMailEngine final : public MailEngine,
                                public MailEngineExtras,
                                public std::enable_shared_from_this<DefaultMailEngine> {
  struct Passkey {};

public:
  /// A session opened for one caller: connected and signed in, with its capabilities.
  struct OpenedSession {
    std::shared_ptr<IMAPSession> session;
    IMAPCapabilities capabilities;
  };

  /// A new engine, neither started nor stopped. Reads nothing and starts nothing; makes the AI
  /// service once. Throws what EngineTuning::validate throws.
  static std::shared_ptr<DefaultMailEngine> make(EngineDependencies dependencies,
                                                 EngineTuning tuning = EngineTuning());
  DefaultMailEngine(Passkey, EngineDependencies dependencies, EngineTuning tuning);
  /// Cancels the background tasks still running (without waiting: they hold the engine weakly and
  /// end on their own); an engine that was stopped has none.
  ~DefaultMailEngine() override;
  DefaultMailEngine(const DefaultMailEngine&) = delete;
  DefaultMailEngine& operator=(const DefaultMailEngine&) = delete;

  // ---- MailEngine: lifecycle and accounts ----
  void start() override;
  void stop() noexcept override;
  AccountSummary addAccount(const AddAccountRequest& request) override;
  void removeAccount(const AccountID& accountID) override;
  void reauthorize(const AccountID& accountID, const Credentials& credentials) override;
  void setSyncWindow(const AccountID& accountID, const SyncWindow& window) override;
  std::shared_ptr<Channel<std::vector<AccountSummary>>> accounts() override;

  // ---- MailEngine: folders and lists ----
  std::vector<FolderSummary> folders(const std::optional<AccountID>& accountID) override;
  MessageListPage messages(const MessageQuery& query) override;
  FolderSummary createFolder(const AccountID& account, const std::string& name,
                             const std::optional<FolderID>& parent) override;
  FolderSummary renameFolder(const FolderID& folderID, const std::string& newName) override;
  void deleteFolder(const FolderID& folderID) override;

  // ---- MailEngine: reading ----
  MessageDetail message(const MessageID& id, BodyFetchPolicy fetchBody) override;
  ThreadDetail thread(const ThreadID& id, BodyFetchPolicy fetchBodies) override;
  std::filesystem::path downloadAttachment(const MessageID& message,
                                           const PartID& partID) override;
  std::optional<std::string> rawHTMLBody(const MessageID& id) override;
  std::vector<CachedHTMLBody> cachedHTMLBodies(int64_t limit) override;
  std::map<ThreadID, std::vector<AttachmentInfo>> nonInlineAttachmentsByThread() override;

  // ---- MailEngine: synchronisation and events ----
  using MailEngine::sync;
  std::shared_ptr<Channel<SyncProgress>> sync(const AccountID& accountID,
                                              const SyncScope& scope) override;
  std::shared_ptr<Channel<EngineEvent>> events() override;

  // ---- MailEngine: drafts, sending, actions, outbox, search ----
  DraftRecord compose(const ComposeKind& kind, const std::optional<AccountID>& account) override;
  void saveDraft(const DraftRecord& draft) override;
  void discardDraft(const DraftID& id) override;
  std::vector<DraftRecord> drafts(const std::optional<AccountID>& account) override;
  OutboxItemID send(const DraftID& draftID, double undoWindow) override;
  bool cancelSend(const OutboxItemID& id) override;
  void markRead(const std::vector<MessageID>& ids, bool read) override;
  void setStarred(const std::vector<MessageID>& ids, bool starred) override;
  void move(const std::vector<MessageID>& ids, const FolderID& destination) override;
  void archive(const std::vector<MessageID>& ids) override;
  void delete_(const std::vector<MessageID>& ids) override;
  std::vector<OutboxItem> outbox(const std::optional<AccountID>& account) override;
  void retryOutboxItem(const OutboxItemID& id) override;
  void discardOutboxItem(const OutboxItemID& id) override;
  std::vector<SearchHit> search(const SearchQuery& query, SearchScope scope) override;

  // ---- MailEngine: AI and verdicts ----
  std::shared_ptr<MailAIService> ai() override { return ai_; }
  AISettings aiSettings() override;
  void updateAISettings(const AISettings& settings,
                        const std::optional<std::string>& apiKey) override;
  AIMessageInput aiInput(const MessageID& id) override;
  AIThreadInput aiInput(const ThreadID& id) override;
  std::set<MessageID> dmarcPassed(const std::vector<MessageID>& ids) override;

  // ---- MailEngineExtras ----
  void sendReadReceipt(const MessageID& id) override;
  void ignoreReadReceipt(const MessageID& id) noexcept override;
  CacheUsage cacheUsage() noexcept override;
  CacheTrimResult trimCache(const CachePolicy& policy) noexcept override;
  std::vector<SentCopyStatus> pendingSentCopies(const std::optional<AccountID>& account) override;

  // =============================================================================================
  // The engine's parts: used by its own operations (and their tests), not by the app.
  // =============================================================================================

  const EngineDependencies& deps() const { return deps_; }
  const EngineTuning& tuning() const { return tuning_; }
  MailStore& store() const { return *deps_.store; }

  /// Runs body with the actor mutex held (see the file comment); body may take a
  /// `const ActorMutex::Held&`. Never call it from inside itself.
  template <class Body> decltype(auto) isolated(Body&& body) const {
    return mutex_.isolated(std::forward<Body>(body));
  }

  /// Hands one event to every events() stream. Never blocks or fails.
  void emit(const EngineEvent& event);
  /// The account's runtime; throws storage/notFound "unknown account".
  std::shared_ptr<AccountRuntime> runtime(const AccountID& accountID) const;
  std::shared_ptr<AccountRuntime> runtimeLocked(const ActorMutex::Held&,
                                                const AccountID& accountID) const;
  /// The lower-cased addresses of every account that has a runtime.
  std::set<std::string> userAddresses() const;
  bool isStarted() const;
  bool isStopped() const;
  bool isOnline() const;
  /// The ids of accountOrder in order.
  std::vector<AccountID> accountOrder() const;

  /// Ends one account's background work and sessions: cancels its tasks and its lane work, waits
  /// for the tasks (outside the mutex), then logs both pooled sessions out. Keeps the runtime's
  /// state. Never fails.
  void shutdown(const std::shared_ptr<AccountRuntime>& runtime) noexcept;

  // ---- Sessions ----

  /// A new session for the account, connected and signed in; the caller owns it and logs it out.
  /// With supplied credentials they are used as they are; otherwise the credential provider's,
  /// and an OAuth login the server refuses gets exactly one more attempt with a forced refresh.
  /// A failing capability query after login falls back to the greeting's capabilities. On
  /// failure the session is logged out and the error thrown as MailError.
  OpenedSession openIMAP(const AccountConfig& config, const std::optional<Credentials>& supplied);

  /// Runs body(session, capabilities) with the lane's pooled session while holding the lane's
  /// gate, and returns its result. The session is opened on first use and reused while signed
  /// in; a failure that makes it doubtful drops it. The body runs under a token that fires when
  /// the caller is cancelled or the account shuts down. Throws MailError only: "unknown account"
  /// without taking a gate, cancelled when cancelled while queued or once the gate is held, and
  /// the body's or the login's errors (converted). Never retries.
  template <class Body>
  auto withIMAP(const AccountID& accountID, IMAPLane lane, Body&& body)
      -> std::invoke_result_t<Body&, IMAPSession&, const IMAPCapabilities&> {
    using Result = std::invoke_result_t<Body&, IMAPSession&, const IMAPCapabilities&>;
    if constexpr (std::is_void_v<Result>) {
      withLane(accountID, lane, [&](IMAPSession& session, const IMAPCapabilities& caps) {
        body(session, caps);
      });
    } else {
      std::optional<Result> result;
      withLane(accountID, lane, [&](IMAPSession& session, const IMAPCapabilities& caps) {
        result.emplace(body(session, caps));
      });
      return std::move(*result);
    }
  }

  /// Logs out and forgets both pooled sessions of the account (sync lane first), taking each
  /// gate uninterruptibly. Never fails.
  void dropSessions(const std::shared_ptr<AccountRuntime>& runtime) noexcept;

  // ---- Summaries and status ----

  /// The account's summary: unread count of its first inbox plus the server's unsynced unread,
  /// outbox size and whether a send waits for sign-in (store failures count as none). Never fails.
  AccountSummary summary(const std::shared_ptr<AccountRuntime>& runtime);
  /// Changes the status unless it is unchanged or needsReauth holds it (only a reauthorized
  /// change leaves needsReauth); a change emits accountChanged and republishes. Never fails.
  void setStatus(const std::shared_ptr<AccountRuntime>& runtime, const AccountStatus& status,
                 bool reauthorized = false);
  /// setStatus's rule under the held mutex: writes the status and answers whether it changed;
  /// the caller publishes the change (with emitChange) after leaving the mutex.
  bool applyStatusLocked(const ActorMutex::Held&, const std::shared_ptr<AccountRuntime>& runtime,
                         const AccountStatus& status, bool reauthorized);
  /// With emitChange, emits accountChanged with the account's summary; then republishes the
  /// account list. Does nothing for an account without a runtime.
  void publish(const AccountID& accountID, bool emitChange);
  /// Publishes the account list on accounts(); requests that arrive while a list is being built
  /// cause exactly one more list.
  void publishAccountList();
  /// How many account lists have been published (for diagnostics and tests).
  uint64_t accountListsPublished() const { return listsPublished_.load(); }

  // ---- Push, polling and reachability ----

  /// (Re)starts the account's push task when started, online, enabled and not needsReauth.
  void startPush(const AccountID& accountID);
  /// (Re)starts the account's debounced inbox sync: one inbox sync `delay` seconds after the
  /// last call.
  void scheduleInboxSync(const AccountID& accountID, double delay);
  /// (Re)starts the reachability watcher.
  void startReachabilityWatcher();
  /// Marks the engine offline: push and offline tasks stop, every account shows offline (one
  /// needing sign-in keeps that). Does nothing when already offline.
  void goOffline();

  // ---- Read path ----

  StoredMessage requireStored(const MessageID& id);
  MessageDetail makeDetail(const StoredMessage& message);
  SanitizedText sanitizedText(const StoredBody& body, const PlainTextOptions& options) const;

  /// The store rows for a folder listing: unselectable folders left out, INBOX in any case the
  /// inbox, the listed special use kept, other roles guessed from the last path component.
  static std::vector<FolderUpsert> upserts(const std::vector<IMAPFolder>& folders);

  // ---- Accounts ----

  /// The stored configuration of a request: its fields as given (the caller trims the address),
  /// enabled, with the id and creation time.
  static AccountConfig accountConfig(const AddAccountRequest& request, AccountID id, Date createdAt);

  /// Connects to the account's SMTP server and signs in (supplied credentials, or the
  /// provider's); sends nothing. Throws the converted error.
  void verifySMTP(const AccountConfig& config, const std::optional<Credentials>& supplied);
  std::vector<std::string> pendingCredentialDeletes();
  void rememberPendingCredentialDelete(const AccountID& accountID);
  void retryPendingCredentialDeletes();

  // ---- Read receipts ----

  /// The IMAP keyword of a message whose receipt was sent.
  static constexpr std::string_view mdnSentKeyword = "$MDNSent";
  /// Records the message's read-receipt request (automated when it is a delivery-failure
  /// report). Never fails.
  void saveReceiptRequest(const ParsedHeaders& headers, bool isReport, const MessageID& id);
  /// The request to offer for the message, or none. Never fails.
  std::optional<ReceiptRequest> offeredReceipt(const StoredMessage& message);

  // ---- Cache ----

  /// Trims with the tuning's cachePolicy unless a trim started less than an hour ago. Never fails.
  void trimCacheIfDue();

  // ---- Sync runs (DefaultMailEngineSyncRuns.cpp) ----

  /// Runs sync(accountID, scope) to its end; throws the run's error.
  void syncAndWait(const AccountID& accountID, const SyncScope& scope);
  /// Joins the account's current run when it covers the request (a run of the same scope; an
  /// inboxOnly request also an allFolders run that has not begun the inbox), else queues a new
  /// run behind it. Never waits. An unknown account ends the stream with storage/notFound
  /// "unknown account"; an engine or account that is shutting down with cancelled.
  void attachSync(const AccountID& accountID, const SyncScope& scope, uint64_t subscriber,
                  ChannelSender<SyncProgress> sender);
  /// Whether a request joins a run of runScope: a run of the same scope, or for an inboxOnly
  /// request an allFolders or inboxOnly run that has not begun the inbox (inboxStarted). Other
  /// scopes never join a run of another scope, whose pass would skip their work. Pure.
  static bool joinsRun(const SyncScope& runScope, bool inboxStarted, const SyncScope& request);
  /// The subscriber leaves its run; a run left without subscribers is cancelled. Never waits.
  void detachSync(const AccountID& accountID, uint64_t subscriber);
  /// Performs the run, prefetches the folders asked for, then ends every subscriber's stream
  /// (with the run's error after a failure). Never fails.
  void executeRun(const AccountID& accountID, const std::shared_ptr<SyncRun>& run);
  /// The checks before a pass (enabled, sign-in, network, rate-limit pause), then the pass with
  /// up to syncRetryDelays retries after network errors; failures go through handleSyncFailure.
  void performSync(const AccountID& accountID, const std::shared_ptr<SyncRun>& run);
  /// Hands one progress value to every subscriber of the run. Never blocks.
  void deliver(const std::shared_ptr<SyncRun>& run, const SyncProgress& progress);
  /// After a failed sync: the account's status, a later inbox sync after network failures, the
  /// rate-limit pause, and the syncError event (none below the network threshold or for
  /// cancelled). Never fails.
  void handleSyncFailure(const std::shared_ptr<AccountRuntime>& runtime, const MailError& error);

  // ---- Sync pass (DefaultMailEngineSyncPass.cpp) ----

  /// One pass of a run: outbox, folder list, the scope's folders in order, new mail, status.
  /// A folder the server refuses to open is reported once per folder (syncError) and skipped;
  /// other folder failures fail the pass after the remaining folders were synced.
  void syncPass(const std::shared_ptr<AccountRuntime>& runtime, const AccountID& accountID,
                const std::shared_ptr<SyncRun>& run);
  /// The folders a scope syncs, in sync order (inbox, drafts, sent, archive, others, junk,
  /// trash; equal ranks by path ignoring case). Pure.
  static std::vector<FolderRecord> targets(const std::vector<FolderRecord>& folders,
                                           const SyncScope& scope);
  /// Lists the account's folders on its sync lane and reconciles the store with them; emits
  /// foldersChanged when the set of folders changed. Returns the account's folder records.
  std::vector<FolderRecord> refreshFolders(const AccountID& accountID);

  // ---- Folder sync (DefaultMailEngineFolderSync.cpp) ----

  /// One folder step: skip (STATUS unchanged), first sync, incremental pass, UIDVALIDITY reset;
  /// backfill and window scopes go to backfillFolder / widenFolder. Emits flagsChanged,
  /// messagesRemoved and foldersChanged and adds new inbox mail to tracker, only when the whole
  /// step succeeded. Throws "unknown account", "folder vanished" and the steps' errors.
  void syncFolder(const AccountID& accountID, const FolderRecord& folder, const SyncScope& scope,
                  SyncTracker& tracker, const std::shared_ptr<SyncRun>& run);

  // ---- Summary fetch (DefaultMailEngineSummaryFetch.cpp) ----

  /// Fetches the summaries of uids on session (which has the folder selected) in chunks of
  /// maxUIDsPerCommand, drops those with an internal date before cutoff, stores each chunk with
  /// one upsert and the side records of new messages. One result per stored summary, chunk by
  /// chunk, ascending UID within a chunk. Checks cancellation before each chunk.
  std::vector<MessageUpsertResult> fetchAndStore(const AccountID& accountID,
                                                 const FolderRecord& folder, IMAPSession& session,
                                                 const std::vector<IMAPUID>& uids,
                                                 std::optional<Date> cutoff);
  /// The index record of a summary. Never fails; reads the clock only.
  MessageIndexFields indexFields(const IMAPMessageSummary& summary, const AccountID& accountID,
                                 const FolderID& folderID) const;
  /// Consecutive pieces of at most size elements (one piece for size below 1; none for an empty
  /// list).
  template <class T>
  static std::vector<std::vector<T>> chunked(const std::vector<T>& list, int64_t size) {
    std::vector<std::vector<T>> pieces;
    if (list.empty()) return pieces;
    if (size < 1) return {list};
    const auto step = static_cast<std::size_t>(size);
    for (std::size_t start = 0; start < list.size(); start += step)
      pieces.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(start),
                          list.begin() + static_cast<std::ptrdiff_t>(std::min(start + step, list.size())));
    return pieces;
  }
  /// The most UIDs of one summary request of a first sync or widening: max(1, min(
  /// summaryChunkSize, maxUIDsPerCommand)).
  int64_t summaryChunkLimit() const;
  /// The search date of a sync window: now minus 30 days or one calendar year (Gregorian, the
  /// system's time zone), minus one more day; none for everything.
  std::optional<Date> windowSearchDate(SyncWindow window) const;

  // ---- First sync, backfill and widening (DefaultMailEngineFirstSync.cpp,
  //      DefaultMailEngineBackfill.cpp) ----

  /// Fills the folder's sync window, newest first, storing the cursor at the start, after each
  /// chunk and at the end; resumes from a usable resume cursor; falls back to UID windows when the
  /// date search answer is too large. Empties pass.inserted when it completes. Throws
  /// "UIDVALIDITY changed during sync" when a request finds another UIDVALIDITY.
  void firstSync(const AccountID& accountID, const FolderRecord& folder, const FolderStatus& status,
                 const std::optional<FolderSyncCursor>& resume, FolderPass& pass,
                 const std::shared_ptr<SyncRun>& run);
  /// One batch of older mail below the folder's lowestSyncedUID (1 when nothing older is left).
  void backfillFolder(const AccountID& accountID, const FolderRecord& folder,
                      const std::shared_ptr<SyncRun>& run);
  /// Fetches what the account's (grown) sync window adds to a complete folder.
  void widenFolder(const AccountID& accountID, const FolderRecord& folder,
                   const std::shared_ptr<SyncRun>& run);

  // ---- Incremental pass, flag resync, expunges, unread (DefaultMailEngineIncremental.cpp,
  //      DefaultMailEngineFlagResync.cpp) ----

  /// Brings a complete folder that session has just selected up to date: new mail, flag changes
  /// and removals (by CONDSTORE/QRESYNC or by resync), the count check of everything-window
  /// accounts with repair and reset; writes the cursor last.
  FolderPass incrementalPass(const AccountID& accountID,
                             const std::shared_ptr<AccountRuntime>& runtime, IMAPSession& session,
                             const IMAPCapabilities& capabilities, const FolderRecord& folder,
                             const FolderStatus& status);
  /// Reads the flags of the stored messages with lowest <= UID < below back from the server and
  /// stores the differences; the ids whose flags changed.
  std::vector<MessageID> resyncFlags(const FolderRecord& folder, IMAPSession& session,
                                     IMAPUID lowest, IMAPUID below);
  /// Removes the stored messages with lowest <= UID < below that the server no longer has.
  std::vector<MessageID> detectExpunges(const FolderRecord& folder, IMAPSession& session,
                                        IMAPUID lowest, IMAPUID below);
  /// Counts the folder's unread server mail that the store lacks into unsyncedUnread.
  void refreshUnsyncedUnread(const AccountID& accountID, const FolderID& folderID);

  // ---- Bodies (DefaultMailEngineBodies.cpp) ----

  /// Fetches the message's body on its account's fetch lane and stores it with its snippet,
  /// index text, attachment list and side records: the whole message when its stored size is
  /// within min(maxWholeBytes, bodyFetchMaxBytes), else only its text parts. Throws offline,
  /// storage/notFound "message has no server copy yet", "folder not found", "message no longer
  /// on the server" (the message is then removed), and the session's errors.
  void fetchAndStoreBody(const MessageID& id, std::optional<int64_t> maxWholeBytes = std::nullopt);
  /// The message built from its BODYSTRUCTURE and its text parts only (at most two part
  /// fetches); session has the folder selected.
  ParsedMessage fetchTextParts(IMAPUID uid, IMAPSession& session);
  /// The plain text shown, indexed and given to the AI layer: from the HTML when it yields text,
  /// else from the plain body. Never fails.
  SanitizedText displayedPlainText(const std::optional<std::string>& html,
                                   const std::optional<std::string>& text,
                                   const PlainTextOptions& options) const;

  // ---- New mail, prefetch and offline bodies (DefaultMailEngineNewMail.cpp,
  //      DefaultMailEngineOffline.cpp) ----

  /// Fetches the bodies of those messages that still need one, in order; stops when cancelled.
  /// Never fails.
  void prefetchMessages(const std::vector<MessageID>& ids);
  /// Announces each tracker entry on an account task of its own. Returns at once.
  void emitNewMail(const AccountID& accountID, const SyncTracker& tracker);
  /// Emits newMail for the entry's messages still unread, not drafts and synced (at most
  /// NewMailEvent::maxRows rows, newest first). Never fails.
  void publishNewMail(const AccountID& accountID, const FolderID& folderID,
                      const std::vector<MessageID>& ids);
  /// Prefetches the bodies of the folder's newest prefetchBodyCount messages. Never fails.
  void prefetchBodies(const AccountID& accountID, const FolderID& folderID);
  /// Starts the account's offline body download unless one runs or it is switched off.
  void startOfflineBodies(const AccountID& accountID);
  /// The download: folder by folder in role order, newest first, until the body total reaches
  /// the fill budget, the engine goes offline or stops, or nothing is missing.
  void downloadOfflineBodies(const AccountID& accountID);
  /// Clears offlineTask after a download that was not cancelled.
  void offlineBodiesEnded(const AccountID& accountID);

  // ---- Side records (DefaultMailEngineSideRecords.cpp); none of them fails ----

  void saveUnsubscribeHeaders(const ParsedHeaders& headers, const MessageID& id);
  void saveAuthentication(const ParsedHeaders& headers, const MessageID& id,
                          const AccountID& accountID);
  /// Stores the report and links it to the reported message: only stored messages of the account
  /// whose Message-ID, subject and recipients all equal those the report quotes (a report that
  /// quotes none of them links nothing), so that a forged bounce naming a Message-ID cannot mark
  /// a message bounced.
  void saveBounce(const BounceReport& report, const MessageID& id, const AccountID& accountID);
  std::optional<std::pair<MessageID, BounceReport>> bouncedBy(const MessageID& id);
  std::optional<BounceReport> bounceReport(const MessageID& id);
  bool dmarcPassed(const MessageID& id);
  std::optional<UnsubscribeMethod> unsubscribeMethod(const MessageID& id);

  // ---- Search and AI input (DefaultMailEngineSearch.cpp, DefaultMailEngineAIInput.cpp) ----

  /// The ids of the account's server matches, folder after folder, highest UID first; stops at a
  /// folder boundary once a newer search of the account began. Throws only cancelled.
  std::vector<MessageID> serverSearch(const AccountID& accountID, const SearchQuery& query,
                                      int64_t most);
  /// One folder's server matches, missing summaries fetched and stored first.
  std::vector<MessageID> serverSearch(const AccountID& accountID, const FolderRecord& folder,
                                      const std::string& text, int64_t most, int64_t generation);
  AIMessageInput messageInput(const StoredMessage& message, int64_t maxCharacters);
  /// One line of at most limit characters: line breaks become single spaces.
  std::string cleanLine(std::string_view text, int64_t limit) const;
  /// The short upper-case kind of an attachment: its extension (1 to 5 characters), else the
  /// last piece of its type.
  static std::string kindLabel(const AttachmentInfo& attachment);

  // ---- Outbox (the operations code's entry points) ----

  /// Wakes the account's outbox worker (or marks a running one to make one more pass).
  void kickOutbox(const AccountID& accountID);
  /// Kicks the outbox and waits until its current run ends or maxWait seconds passed.
  void drainOutbox(const AccountID& accountID, std::optional<double> maxWait);
  /// Handles sends still held at the last quit as tuning.heldSendsOnLaunch says.
  void settleHeldSendsAtLaunch();
  /// Returns sends parked until sign-in to the queue.
  void retryAuthFailedSends(const AccountID& accountID);
  /// Retries saving the sent copies whose earlier saving failed and whose time has come.
  void retryPendingSentCopies(const AccountID& accountID);

  // ---- Operations: the outbox worker, drafts, sending and Sent copies (the files
  //      DefaultMailEngineOutbox*.cpp, DefaultMailEngineActions.cpp, DefaultMailEngineCompose.cpp,
  //      DefaultMailEngineDrafts.cpp, DefaultMailEngineSend*.cpp, DefaultMailEngineSentCopies.cpp) ----

  /// The detail text of the warning that a Sent copy could not be filed.
  static constexpr std::string_view sentCopyFailedDetail = "sent-copy-not-saved";
  /// True exactly for a network error (of any kind) whose detail is sentCopyFailedDetail.
  static bool isSentCopyFailure(const MailError& error);
  /// What a look in an account's Sent folder found: present (a message there carries the
  /// Message-ID, checked against its header), absent (none, no Sent folder, or the folder list
  /// unreadable) or unknown (the look on the server failed or was cancelled).
  enum class SentPresence { present, absent, unknown };
  /// One look in the account's Sent folder on its fetch lane. Never fails.
  SentPresence sentFolderPresence(const AccountID& accountID, const InternetMessageID& messageID);
  /// Removes the account's rows of that Message-ID in its Drafts folder and emits messagesRemoved
  /// with their ids. Never fails.
  void removeLocalDraftRows(const AccountID& accountID, const InternetMessageID& messageID);
  /// Removes the server copies of that Message-ID from the account's Drafts folder, once and best
  /// effort (nothing when offline or without a Drafts folder). Never fails.
  void deleteServerDraftCopy(const AccountID& accountID, const InternetMessageID& messageID);
  /// Stores the message as a row of the account's first Sent folder: without uid a new local-only
  /// row; with one, the folder's oldest row of that Message-ID without UID takes it. Does nothing
  /// without a Sent folder; never fails.
  void insertOptimisticSentRow(const std::shared_ptr<AccountRuntime>& runtime,
                               const OutgoingMessage& message, const std::optional<IMAPUID>& uid);
  /// Removes the rows of that Message-ID without UID from the account's first Sent folder and
  /// emits messagesRemoved with their ids. Never fails.
  void removeOptimisticSentRow(const AccountID& accountID, const InternetMessageID& messageID);
  /// Held sends of the account whose undo window has ended become ready. Never fails.
  void releaseExpiredHolds(const AccountID& accountID);

private:
  /// Starts body on a detached task that holds the engine weakly and does nothing when the
  /// engine is gone.
  TaskHandle spawn(std::function<void(DefaultMailEngine&)> body);
  /// spawn, kept among the account's other tasks so that its shutdown cancels and awaits it;
  /// nothing starts while the account is closing.
  void spawnAccountTask(const std::shared_ptr<AccountRuntime>& runtime,
                        std::function<void(DefaultMailEngine&)> body);
  void withLane(const AccountID& accountID, IMAPLane lane,
                const std::function<void(IMAPSession&, const IMAPCapabilities&)>& body);
  OpenedSession ensureSession(const std::shared_ptr<AccountRuntime>& runtime, IMAPLane lane);
  void noteSessionError(const std::shared_ptr<AccountRuntime>& runtime, IMAPLane lane,
                        const MailError& error);
  void dropSession(const std::shared_ptr<AccountRuntime>& runtime, IMAPLane lane);

  static void pushLoop(const std::weak_ptr<DefaultMailEngine>& weak, const AccountID& accountID);
  static void pollLoop(const std::weak_ptr<DefaultMailEngine>& weak, const AccountID& accountID);
  void idleCycle(const AccountID& accountID, IMAPSession& session);
  void fireDebouncedInboxSync(const AccountID& accountID);
  void reachabilityChanged(bool online);
  bool pushMayRun(const AccountID& accountID, bool checkReauth) const;

  AccountSummary publishedSummary(const std::shared_ptr<AccountRuntime>& runtime);
  void submitReceipt(const AccountConfig& config, const OutgoingMessage& message);
  void markReceiptSentOnServer(const StoredMessage& message);
  void sendReadReceiptOnce(const MessageID& id);

  struct CacheFile;
  std::vector<CacheFile> attachmentCacheFiles() const;
  std::optional<std::set<std::string>> attachmentFilesInUse();

  FolderRecord requireCustomFolder(const FolderID& folderID);
  FolderSummary listedFolder(const AccountID& accountID, const std::string& path);
  void publishChangedAccount(const AccountID& accountID);

  /// Whether the reachability provider reports a usable network (true without one).
  bool networkReachable() const;
  /// Records a folder that the server refused to open: emits syncError the first time (or
  /// when the refusal changed). Clears the record when error is none.
  void noteFolderRefusal(const std::shared_ptr<AccountRuntime>& runtime, const FolderRecord& folder,
                         const std::optional<MailError>& error);

  // ---- Operations (the files named in the public Operations section) ----

  struct ResolvedOp;
  struct GroupKey;
  struct GroupResult;
  struct SendFlight;
  using AccountMessages = std::vector<std::pair<AccountID, std::vector<StoredMessage>>>;
  AccountMessages groupByAccount(const std::vector<MessageID>& ids);
  std::set<MessageID> localOnlyIDs(const std::vector<StoredMessage>& messages,
                                   const AccountID& accountID);
  void changeFlags(const std::vector<MessageID>& ids, bool add, const MessageFlags& flags);
  void relocate(const std::vector<StoredMessage>& messages, const AccountID& accountID,
                const FolderID& destination);
  FolderRecord createArchiveFolder(const AccountID& accountID);
  void outboxLoop(const AccountID& accountID);
  void processDueItems(const AccountID& accountID, const std::shared_ptr<AccountRuntime>& runtime);
  void scheduleOutboxWake(const AccountID& accountID);
  void executeGroup(const AccountID& accountID, const std::vector<OutboxItem>& due,
                    const OutboxItem& first);
  std::optional<std::pair<ResolvedOp, GroupKey>> resolve(const OutboxItem& item);
  GroupResult runGroup(IMAPSession& session, const IMAPCapabilities& capabilities,
                       const AccountID& accountID, const GroupKey& key,
                       const std::vector<ResolvedOp>& active);
  void finishGroup(const AccountID& accountID, const GroupKey& key,
                   const std::vector<ResolvedOp>& active, const GroupResult& result,
                   std::unordered_set<OutboxItemID>& settled);
  void handleOpFailure(const AccountID& accountID, const ResolvedOp& op, const MailError& error);
  void removeMissingMessage(const AccountID& accountID, const ResolvedOp& op);
  void revertPermanentFailure(const AccountID& accountID, const ResolvedOp& op);
  void executeSaveDraft(const OutboxItem& item, const DraftID& draftID);
  void failDraftUpload(const OutboxItem& item, const MailError& error);
  OutboxItemID enqueueSend(const DraftID& draftID, double undoWindow);
  void keepAsDraft(const OutboxItem& item, const OutboxSend& send);
  void executeSend(const OutboxItem& item, const OutboxSend& send);
  SMTPSendReceipt smtpSubmit(const AccountConfig& config, const OutgoingMessage& message,
                             const OutboxItemID& itemID);
  void finishSend(const OutboxItem& item, const OutboxSend& send,
                  const std::optional<SMTPSendReceipt>& receipt,
                  const std::optional<std::vector<uint8_t>>& appendData, bool checkSentFirst);
  void settleUncertainSend(const OutboxItem& item, const OutboxSend& send);
  SentPresence verifyInSent(const AccountID& accountID, const InternetMessageID& messageID);
  void handleSendFailure(const OutboxItem& item, const OutboxSend& send, const MailError& error);
  void holdForSignIn(const OutboxItem& item, const MailError& error);
  void saveSentCopy(const std::shared_ptr<AccountRuntime>& runtime, const OutgoingMessage& message,
                    const std::vector<uint8_t>& data, bool checkFirst);
  bool attemptSentAppend(const std::shared_ptr<AccountRuntime>& runtime,
                         const OutgoingMessage& message, const std::vector<uint8_t>& data,
                         bool checkFirst, bool adopt);
  void recordFailedSentAttempt(const AccountID& accountID, const std::string& key,
                               PendingSentCopy& record);
  void savePendingSent(const std::string& key, const PendingSentCopy* record);

  const EngineDependencies deps_;
  const EngineTuning tuning_;

  mutable ActorMutex mutex_;
  // ---- guarded by mutex_ ----
  bool started_ = false;
  std::optional<Date> lastCacheTrim_;
  int64_t lifecycleEpoch_ = 0;
  bool stopped_ = false;
  bool heldSendsSettled_ = false;
  std::unordered_map<AccountID, std::shared_ptr<AccountRuntime>> runtimes_;
  std::set<std::string> addingAccounts_;
  std::vector<AccountID> accountOrder_;
  TaskHandle reachTask_;
  bool online_ = true;
  bool publishingAccounts_ = false;
  bool accountListDirty_ = false;
  /// Read-receipt sends in flight, by message: a second request waits for the first's outcome.
  struct ReceiptFlight;
  std::map<MessageID, std::shared_ptr<ReceiptFlight>> receiptSends_;
  /// Numbers the subscribers of sync streams.
  std::atomic<uint64_t> nextSubscriber_{1};
  /// Sends being queued, by draft: a second send of the draft waits for the first's outcome.
  std::unordered_map<DraftID, std::shared_ptr<SendFlight>> pendingSends_;
  /// Keys of pending Sent copies whose first attempt runs: the retry leaves them alone.
  std::set<std::string> sentCopiesInFlight_;
  // ---- thread-safe on their own ----
  std::atomic<uint64_t> listsPublished_{0};
  Broadcaster<EngineEvent> eventHub_{256, false};
  Broadcaster<std::vector<AccountSummary>> accountsHub_{1, true};
  std::shared_ptr<AISettingsHolder> aiSettingsHolder_;
  std::shared_ptr<MailAIService> ai_;
};

} // namespace zarodido
