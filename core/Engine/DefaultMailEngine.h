#pragma once

// The mail engine: the one implementation of MailEngine, built from its dependencies and tuning.
// It holds the engine's core and forwards each requirement to the unit that owns it; the units
// hold the code, and the core the state they share.
//
// Where the engine's parts are (each unit is an interface in its folder, <Name>Unit.h, which the
// other units use, and an implementation, Default<Name>Unit.h, private to the folder):
//   EngineCore.h, EngineCore.cpp   the shared state under the actor mutex (lifecycle flags,
//                                  account runtimes, their order), the event stream, tasks that
//                                  hold the core weakly; the concurrency rules of the engine
//   EngineLanes.cpp                the IMAP lanes: one pooled session per lane and account
//   AccountRuntime.h               one account's state, reached only under the mutex's proof
//   EngineSupport.h, .cpp          small helpers every unit uses
//   Accounts/                      start and stop, adding, removing and re-authorising accounts,
//                                  the sync window, folder management, summaries and status
//   Push/                          IDLE push and polling, debounced inbox syncs, reachability
//   Sync/                          sync requests and runs, the pass, folder steps (first sync,
//                                  incremental, backfill, widening, flag resync), summary fetch,
//                                  new mail and its prefetch, offline bodies, folder listings
//   Read/                          the read path (folders, pages, messages, threads), body fetch,
//                                  attachments, stored HTML, side records, read receipts, search,
//                                  cache usage and trimming, the AI layer's settings and input
//   Outbox/                        the local-first mailbox actions, the outbox worker, the
//                                  operations it runs, failure policy, retry and discard, the
//                                  draft copies on the server
//   Send/                          compose and local drafts, sending with an undo window, held
//                                  sends, submission, send failures, Sent copies

#include "Contracts/EngineDependencies.h"
#include "Contracts/MailEngine.h"
#include "Contracts/MailEngineExtras.h"
#include "Engine/EngineTuning.h"

#include <memory>

namespace zarodido {

class EngineCore;

class DefaultMailEngine final : public MailEngine, public MailEngineExtras {
  struct Passkey {};

public:
  /// A new engine, neither started nor stopped. Reads nothing and starts nothing; makes the AI
  /// service once. Throws what EngineTuning::validate throws.
  static std::shared_ptr<DefaultMailEngine> make(EngineDependencies dependencies,
                                                 EngineTuning tuning = EngineTuning());
  DefaultMailEngine(Passkey, std::shared_ptr<EngineCore> core);
  /// Lets go of the core, whose destructor cancels the background tasks still running (an engine
  /// that was stopped has none).
  ~DefaultMailEngine() override;
  DefaultMailEngine(const DefaultMailEngine&) = delete;
  DefaultMailEngine& operator=(const DefaultMailEngine&) = delete;

  // ---- MailEngine: lifecycle and accounts (Accounts/) ----
  void start() override;
  void stop() noexcept override;
  AccountSummary addAccount(const AddAccountRequest& request) override;
  void removeAccount(const AccountID& accountID) override;
  void reauthorize(const AccountID& accountID, const Credentials& credentials) override;
  void reauthorize(const AccountID& accountID, const Credentials& credentials,
                   const AccountUpdate& update) override;
  void setSyncWindow(const AccountID& accountID, const SyncWindow& window) override;
  void updateAccount(const AccountID& accountID, const AccountUpdate& update) override;
  std::shared_ptr<Channel<std::vector<AccountSummary>>> accounts() override;
  FolderSummary createFolder(const AccountID& account, const std::string& name,
                             const std::optional<FolderID>& parent) override;
  FolderSummary renameFolder(const FolderID& folderID, const std::string& newName) override;
  void deleteFolder(const FolderID& folderID) override;

  // ---- MailEngine: reading, search and the AI layer (Read/) ----
  std::vector<FolderSummary> folders(const std::optional<AccountID>& accountID) override;
  MessageListPage messages(const MessageQuery& query) override;
  MessageDetail message(const MessageID& id, BodyFetchPolicy fetchBody) override;
  ThreadDetail thread(const ThreadID& id, BodyFetchPolicy fetchBodies) override;
  std::filesystem::path downloadAttachment(const MessageID& message,
                                           const PartID& partID) override;
  std::optional<std::string> rawHTMLBody(const MessageID& id) override;
  std::optional<std::string> wholeText(const MessageID& id) override;
  std::vector<MessageID> messagesWithMessageID(const FolderID& folder,
                                               const InternetMessageID& messageID) override;
  std::vector<CachedHTMLBody> cachedHTMLBodies(int64_t limit) override;
  std::map<ThreadID, std::vector<AttachmentInfo>> nonInlineAttachmentsByThread() override;
  std::vector<SearchHit> search(const SearchQuery& query, SearchScope scope) override;
  std::shared_ptr<MailAIService> ai() override;
  AISettings aiSettings() override;
  void updateAISettings(const AISettings& settings,
                        const std::optional<std::string>& apiKey) override;
  AIMessageInput aiInput(const MessageID& id) override;
  AIThreadInput aiInput(const ThreadID& id) override;
  std::set<MessageID> dmarcPassed(const std::vector<MessageID>& ids) override;

  // ---- MailEngine: synchronisation and events (Sync/, EngineCore) ----
  using MailEngine::sync;
  std::shared_ptr<Channel<SyncProgress>> sync(const AccountID& accountID,
                                              const SyncScope& scope) override;
  std::shared_ptr<Channel<EngineEvent>> events() override;

  // ---- MailEngine: drafts and sending (Send/) ----
  DraftRecord compose(const ComposeKind& kind, const std::optional<AccountID>& account) override;
  void saveDraft(const DraftRecord& draft) override;
  void discardDraft(const DraftID& id) override;
  std::vector<DraftRecord> drafts(const std::optional<AccountID>& account) override;
  OutboxItemID send(const DraftID& draftID, double undoWindow) override;
  bool cancelSend(const OutboxItemID& id) override;

  // ---- MailEngine: mailbox actions and the outbox (Outbox/) ----
  void markRead(const std::vector<MessageID>& ids, bool read) override;
  void setStarred(const std::vector<MessageID>& ids, bool starred) override;
  void move(const std::vector<MessageID>& ids, const FolderID& destination) override;
  void archive(const std::vector<MessageID>& ids) override;
  void delete_(const std::vector<MessageID>& ids) override;
  std::vector<OutboxItem> outbox(const std::optional<AccountID>& account) override;
  void retryOutboxItem(const OutboxItemID& id) override;
  void discardOutboxItem(const OutboxItemID& id) override;

  // ---- MailEngineExtras (Read/, Send/) ----
  void sendReadReceipt(const MessageID& id) override;
  void ignoreReadReceipt(const MessageID& id) noexcept override;
  CacheUsage cacheUsage() noexcept override;
  CacheTrimResult trimCache(const CachePolicy& policy) noexcept override;
  std::vector<SentCopyStatus> pendingSentCopies(const std::optional<AccountID>& account) override;

  /// The engine's core and, through it, its units: for the engine's own tests and tools, not
  /// for the app.
  EngineCore& core() const { return *core_; }

private:
  std::shared_ptr<EngineCore> core_;
};

} // namespace zarodido
