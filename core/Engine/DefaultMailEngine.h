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
// DefaultMailEngineAI.cpp; synchronisation and bodies in DefaultMailEngineSync.cpp; the outbox,
// drafts, sending and message actions in DefaultMailEngineOutbox.cpp.

#include "Contracts/BounceReport.h"
#include "Contracts/EngineDependencies.h"
#include "Contracts/FolderRecord.h"
#include "Contracts/IMAPFolder.h"
#include "Contracts/MailEngine.h"
#include "Contracts/MailEngineExtras.h"
#include "Contracts/OutgoingMessage.h"
#include "Contracts/ParsedHeaders.h"
#include "Contracts/ReceiptRequest.h"
#include "Contracts/PlainTextSanitizing.h"
#include "Contracts/StoredBody.h"
#include "Contracts/StoredMessage.h"
#include "Contracts/UnsubscribeMethod.h"
#include "Engine/AISettingsHolder.h"
#include "Engine/AccountRuntime.h"
#include "Engine/EngineTuning.h"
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
#include <utility>
#include <vector>

namespace zarodido {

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
  /// service once.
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

  // ---- Synchronisation and bodies (the sync code's entry points) ----

  /// Runs sync(accountID, scope) to its end; throws the run's error.
  void syncAndWait(const AccountID& accountID, const SyncScope& scope);
  /// Fetches the message's body on its account's fetch lane and stores it, its attachments and
  /// its side records; the whole message when its size is within maxWholeBytes (and
  /// bodyFetchMaxBytes), else only what fits. Throws storage/notFound "message has no server copy
  /// yet" or "folder not found", and the session's errors.
  void fetchAndStoreBody(const MessageID& id, std::optional<int64_t> maxWholeBytes = std::nullopt);
  /// Lists the account's folders on its sync lane and reconciles the store with them; emits
  /// foldersChanged when the set of folders changed. Returns the account's folder records.
  std::vector<FolderRecord> refreshFolders(const AccountID& accountID);
  /// After a failed sync: needsReauth for an auth error that needs sign-in; a retry later for
  /// network failures (error status at the threshold); goOffline for offline; error otherwise.
  void handleSyncFailure(const std::shared_ptr<AccountRuntime>& runtime, const MailError& error);
  std::optional<std::pair<MessageID, BounceReport>> bouncedBy(const MessageID& id);
  std::optional<BounceReport> bounceReport(const MessageID& id);
  bool dmarcPassed(const MessageID& id);
  std::optional<UnsubscribeMethod> unsubscribeMethod(const MessageID& id);

  // ---- Outbox (the operations code's entry points) ----

  /// Wakes the account's outbox worker (or marks a running one to make one more pass).
  void kickOutbox(const AccountID& accountID);
  /// Kicks the outbox and waits until its current run ends or maxWait seconds passed.
  void drainOutbox(const AccountID& accountID, std::optional<double> maxWait);
  /// Handles sends still held at the last quit as tuning.heldSendsOnLaunch says.
  void settleHeldSendsAtLaunch();
  /// Returns sends parked until sign-in to the queue.
  void retryAuthFailedSends(const AccountID& accountID);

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

  void runSync(const std::shared_ptr<AccountRuntime>& runtime, const std::shared_ptr<SyncRun>& run);
  void syncFolder(const std::shared_ptr<AccountRuntime>& runtime, const FolderRecord& folder,
                  std::vector<MessageID>& newInInbox);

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
  // ---- thread-safe on their own ----
  std::atomic<uint64_t> listsPublished_{0};
  Broadcaster<EngineEvent> eventHub_{256, false};
  Broadcaster<std::vector<AccountSummary>> accountsHub_{1, true};
  std::shared_ptr<AISettingsHolder> aiSettingsHolder_;
  std::shared_ptr<MailAIService> ai_;
};

} // namespace zarodido
