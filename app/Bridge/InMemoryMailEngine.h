#pragma once

// A mail engine that keeps its accounts, folders and messages in memory: the demo mailbox runs on
// it (DemoMailbox), and the driver's tests use it as a small, real engine whose server side they
// script. It answers the MailEngine interface the way the store-backed engine does for what the
// app reads and changes — paged thread lists with keyset cursors, folder counts, threads, flag
// changes, moves, archive and delete with the events the engine emits for them, drafts, held
// sends that leave the outbox once their undo window has passed, and a plain-text search — and
// it never goes to a network: there is no server, a sync finishes at once, an added account is
// taken as it is (with the six standard folders), and operations that need a server
// (attachments, signing in again, AI) fail with unsupportedCapability.
//
// The script side (`deliver`, `serverSetsFlags`, `serverRemoves`) changes the messages as a sync
// would and emits the same events the engine does. `listCalls` counts `messages` calls, so tests
// can see whether the app reloaded lists.
//
// Thread safety: every operation may be called from any thread; one mutex guards the data, and
// events go out after it is released. Blocking is never needed: every call returns at once.

#include "Contracts/MailEngine.h"
#include "Support/Concurrency/Channel.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace brisvane {

class InMemoryMailEngine final : public zarodido::MailEngine {
public:
  /// One stored message: its detail (id, thread, account, folder, addresses, subject, date,
  /// flags, body, attachments, extras) and the preview line of its list row.
  struct Message {
    zarodido::MessageDetail detail;
    std::string snippet;
    /// The body is on the server only: a read that may fetch (ifMissing) stores it, a read from
    /// the store (cachedOnly) gets the message without it.
    bool bodyOnServer = false;
  };
  /// What the engine starts with. Accounts are published at start(); folders keep their order.
  struct Contents {
    std::vector<zarodido::AccountSummary> accounts;
    std::vector<zarodido::FolderSummary> folders;
    std::vector<Message> messages;
  };
  /// `now` dates new drafts and sends and decides when a held send has passed its window
  /// (the system clock when empty).
  explicit InMemoryMailEngine(Contents contents, std::function<zarodido::Date()> now = nullptr);
  ~InMemoryMailEngine() override;

  // ---- the server's side, for scripts ----
  /// Stores new messages as a sync would: foldersChanged for each account, and, for messages
  /// delivered to an inbox that are neither read nor drafts, newMail with the newest 20 rows and
  /// the total.
  void deliver(std::vector<Message> messages);
  /// The server changed flags: the messages' system flags gain `add` and lose `remove`;
  /// flagsChanged for those that changed, by account.
  void serverSetsFlags(const std::vector<zarodido::MessageID>& ids, zarodido::MessageFlags::System add,
                       zarodido::MessageFlags::System remove);
  /// The server expunged messages: messagesRemoved, by account.
  void serverRemoves(const std::vector<zarodido::MessageID>& ids);
  /// Emits an event as it is.
  void emitEvent(const zarodido::EngineEvent& event);
  /// The events of every change from now on stay on their way until releaseEvents hands them to
  /// the readers, in order: the store has changed and the app has not heard of it yet.
  void holdEvents();
  void releaseEvents();
  /// From now on the server refuses to store drafts with `error` (none: it takes them again): a
  /// saved draft stays local and its upload waits in the outbox as failed (outboxChanged).
  void refuseDraftUploads(std::optional<zarodido::MailError> error);
  /// How many `messages` calls were answered.
  int64_t listCalls() const { return listCalls_.load(); }
  /// Events published to at least one reader so far (counted before the readers get them).
  int64_t eventsPublished() const { return eventsPublished_.load(); }
  /// The next message id `deliver` callers may use (one more than the highest held).
  zarodido::MessageID nextMessageID() const;

  // ---- MailEngine ----
  void start() override;
  void stop() noexcept override;
  zarodido::AccountSummary addAccount(const zarodido::AddAccountRequest& request) override;
  void removeAccount(const zarodido::AccountID& accountID) override;
  void reauthorize(const zarodido::AccountID& accountID, const zarodido::Credentials& credentials) override;
  void reauthorize(const zarodido::AccountID& accountID, const zarodido::Credentials& credentials,
                   const zarodido::AccountUpdate& update) override;
  void setSyncWindow(const zarodido::AccountID& accountID, const zarodido::SyncWindow& window) override;
  void updateAccount(const zarodido::AccountID& accountID, const zarodido::AccountUpdate& update) override;
  std::shared_ptr<zarodido::Channel<std::vector<zarodido::AccountSummary>>> accounts() override;
  std::vector<zarodido::FolderSummary> folders(const std::optional<zarodido::AccountID>& accountID) override;
  zarodido::MessageListPage messages(const zarodido::MessageQuery& query) override;
  zarodido::FolderSummary createFolder(const zarodido::AccountID& account, const std::string& name,
                                       const std::optional<zarodido::FolderID>& parent) override;
  zarodido::FolderSummary renameFolder(const zarodido::FolderID& folderID, const std::string& newName) override;
  void deleteFolder(const zarodido::FolderID& folderID) override;
  zarodido::MessageDetail message(const zarodido::MessageID& id, zarodido::BodyFetchPolicy fetchBody) override;
  zarodido::ThreadDetail thread(const zarodido::ThreadID& id, zarodido::BodyFetchPolicy fetchBodies) override;
  std::map<zarodido::ThreadID, std::vector<zarodido::AttachmentInfo>> nonInlineAttachmentsByThread() override;
  std::filesystem::path downloadAttachment(const zarodido::MessageID& message, const zarodido::PartID& partID) override;
  std::shared_ptr<zarodido::Channel<zarodido::SyncProgress>> sync(const zarodido::AccountID& accountID,
                                                                  const zarodido::SyncScope& scope) override;
  std::shared_ptr<zarodido::Channel<zarodido::EngineEvent>> events() override;
  zarodido::DraftRecord compose(const zarodido::ComposeKind& kind, const std::optional<zarodido::AccountID>& account) override;
  void saveDraft(const zarodido::DraftRecord& draft) override;
  void discardDraft(const zarodido::DraftID& id) override;
  std::vector<zarodido::DraftRecord> drafts(const std::optional<zarodido::AccountID>& account) override;
  zarodido::OutboxItemID send(const zarodido::DraftID& draftID, double undoWindow) override;
  bool cancelSend(const zarodido::OutboxItemID& id) override;
  void markRead(const std::vector<zarodido::MessageID>& ids, bool read) override;
  void setStarred(const std::vector<zarodido::MessageID>& ids, bool starred) override;
  void move(const std::vector<zarodido::MessageID>& ids, const zarodido::FolderID& destination) override;
  void archive(const std::vector<zarodido::MessageID>& ids) override;
  void delete_(const std::vector<zarodido::MessageID>& ids) override;
  std::vector<zarodido::OutboxItem> outbox(const std::optional<zarodido::AccountID>& account) override;
  void retryOutboxItem(const zarodido::OutboxItemID& id) override;
  void discardOutboxItem(const zarodido::OutboxItemID& id) override;
  std::vector<zarodido::SearchHit> search(const zarodido::SearchQuery& query, zarodido::SearchScope scope) override;
  std::shared_ptr<zarodido::MailAIService> ai() override;
  zarodido::AISettings aiSettings() override;
  void updateAISettings(const zarodido::AISettings& settings, const std::optional<std::string>& apiKey) override;
  zarodido::AIMessageInput aiInput(const zarodido::MessageID& id) override;
  zarodido::AIThreadInput aiInput(const zarodido::ThreadID& id) override;
  std::set<zarodido::MessageID> dmarcPassed(const std::vector<zarodido::MessageID>& ids) override;

  /// The list row of a held message as a list of one message shows it.
  static zarodido::MessageListRow rowOf(const Message& message);
  /// The six standard folders of an account (inbox, sent, drafts, trash, archive, junk), with
  /// ids from `firstID` up, "/" as their delimiter.
  static std::vector<zarodido::FolderSummary> standardFolders(const zarodido::AccountID& account, int64_t firstID);

private:
  struct Send {
    zarodido::OutboxItemID id;
    zarodido::DraftRecord draft;
    zarodido::Date due;
  };
  using Events = std::vector<zarodido::EngineEvent>;
  void publish(const Events& events);
  void publishAccounts();
  std::optional<zarodido::FolderSummary> folderLocked(const zarodido::FolderID& id) const;
  std::optional<zarodido::FolderID> roleFolderLocked(const zarodido::AccountID& account, zarodido::FolderRole role) const;
  Message* findLocked(const zarodido::MessageID& id);
  /// Moves the messages, grouped into one messagesRemoved per account.
  Events moveLocked(const std::vector<zarodido::MessageID>& ids, const std::function<std::optional<zarodido::FolderID>(const Message&)>& to);
  Events changeFlagsLocked(const std::vector<zarodido::MessageID>& ids, zarodido::MessageFlags::System add,
                           zarodido::MessageFlags::System remove);
  /// Sends whose window has passed leave the outbox into the Sent folder.
  Events settleSendsLocked();
  zarodido::Date now() const;

  mutable std::mutex lock_;
  std::function<zarodido::Date()> now_;
  std::vector<zarodido::AccountSummary> accounts_;
  std::vector<zarodido::FolderSummary> folders_;
  std::map<zarodido::MessageID, Message> messages_;
  /// Stored drafts by draft id text, with the message that shows each in its Drafts folder.
  std::map<std::string, std::pair<zarodido::DraftRecord, zarodido::MessageID>> drafts_;
  std::vector<Send> sends_;
  std::optional<zarodido::MailError> draftRefusal_;
  std::vector<zarodido::OutboxItem> refusedUploads_;
  bool started_ = false;
  /// The events held on their way (holdEvents), none while they go out at once.
  std::optional<Events> heldEvents_;
  std::vector<std::weak_ptr<zarodido::Channel<std::vector<zarodido::AccountSummary>>>> accountReaders_;
  std::vector<std::weak_ptr<zarodido::Channel<zarodido::EngineEvent>>> eventReaders_;
  std::atomic<int64_t> listCalls_{0};
  std::atomic<int64_t> eventsPublished_{0};
  int64_t nextFolder_ = 1;
};

} // namespace brisvane
