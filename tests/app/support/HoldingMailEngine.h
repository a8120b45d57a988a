#pragma once

// A MailEngine in front of a real one, for peer tests that hold the engine at a point that
// matters (fault injection only; everything else is the real engine's answer):
// - holdDrafts(true): a draft the app saves is accepted and its upload is listed in the outbox as
//   queued, but the draft reaches the real engine only at holdDrafts(false) — an engine that is
//   slow to upload drafts, whatever the app's clock does meanwhile.
// - beforeMessage: runs on the calling (engine pool) thread before each `message` call, so a test
//   can hold the engine's answer there.
// - holdSyncs(true): each sync asked for answers with a stream that stays open (no progress, no
//   end) until holdSyncs(false) ends them — a sync that does not end, as one waiting out a retry
//   delay on a clock nobody moves.
// - beforeAddAccount: runs on the calling thread before each `addAccount`; what it throws is the
//   engine's answer (a keyring that refuses the account's password, say). Header-only.

#include "Contracts/MailEngine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace brisvane::testsupport {

class HoldingMailEngine final : public zarodido::MailEngine {
public:
  explicit HoldingMailEngine(std::shared_ptr<zarodido::MailEngine> inner) : inner_(std::move(inner)) {}

  /// While on, saved drafts wait here; turning it off saves them in the real engine, in order.
  /// A released draft's upload stays listed here until the real engine lists its own.
  void holdDrafts(bool hold) {
    std::vector<zarodido::DraftRecord> release;
    {
      std::lock_guard lock(mutex_);
      holding_ = hold;
      if (!hold) release = held_;
    }
    for (const auto& draft : release) inner_->saveDraft(draft);
    std::lock_guard lock(mutex_);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(release.size()));
  }
  /// How many saved drafts wait here.
  std::size_t heldDrafts() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  /// While on, syncs asked for do not end; turning it off ends those held (without an error).
  void holdSyncs(bool hold) {
    std::vector<std::shared_ptr<zarodido::Channel<zarodido::SyncProgress>>> release;
    {
      std::lock_guard lock(mutex_);
      holdingSyncs_ = hold;
      if (!hold) release.swap(heldSyncs_);
    }
    for (const auto& progress : release) progress->finish();
  }
  /// How many syncs were asked for while they were held (and are not ended yet).
  std::size_t heldSyncs() const {
    std::lock_guard lock(mutex_);
    return heldSyncs_.size();
  }
  /// How many times the outbox was read while it listed a held draft.
  int heldLooks() const { return heldLooks_.load(); }
  /// How many message and thread details were asked for.
  int detailReads() const { return detailReads_.load(); }
  /// Runs before each `message` call (set it before the app calls the engine).
  std::function<void()> beforeMessage;
  std::function<void()> beforeAddAccount;
  using zarodido::MailEngine::sync;

  void saveDraft(const zarodido::DraftRecord& draft) override {
    {
      std::lock_guard lock(mutex_);
      if (holding_) {
        held_.push_back(draft);
        return;
      }
    }
    inner_->saveDraft(draft);
  }
  std::vector<zarodido::OutboxItem> outbox(const std::optional<zarodido::AccountID>& account) override {
    std::vector<zarodido::OutboxItem> items = inner_->outbox(account);
    std::lock_guard lock(mutex_);
    for (const auto& draft : held_) {
      if (account && draft.accountID != *account) continue;
      ++heldLooks_;
      zarodido::OutboxItem upload;
      upload.id = zarodido::OutboxItemID("held-" + draft.id.rawValue());
      upload.accountID = draft.accountID;
      upload.operation = zarodido::OutboxOperation::saveDraft(draft.id);
      upload.createdAt = draft.updatedAt;
      upload.notBefore = draft.updatedAt;
      items.push_back(std::move(upload));
    }
    return items;
  }
  zarodido::MessageDetail message(const zarodido::MessageID& id, zarodido::BodyFetchPolicy fetchBody) override {
    ++detailReads_;
    if (beforeMessage) beforeMessage();
    return inner_->message(id, fetchBody);
  }

  // Everything else is the real engine's.
  void start() override { inner_->start(); }
  void stop() noexcept override { inner_->stop(); }
  zarodido::AccountSummary addAccount(const zarodido::AddAccountRequest& request) override {
    if (beforeAddAccount) beforeAddAccount();
    return inner_->addAccount(request);
  }
  void removeAccount(const zarodido::AccountID& accountID) override { inner_->removeAccount(accountID); }
  void reauthorize(const zarodido::AccountID& accountID, const zarodido::Credentials& credentials) override {
    inner_->reauthorize(accountID, credentials);
  }
  void reauthorize(const zarodido::AccountID& accountID, const zarodido::Credentials& credentials,
                   const zarodido::AccountUpdate& update) override {
    inner_->reauthorize(accountID, credentials, update);
  }
  void setSyncWindow(const zarodido::AccountID& accountID, const zarodido::SyncWindow& window) override {
    inner_->setSyncWindow(accountID, window);
  }
  void updateAccount(const zarodido::AccountID& accountID, const zarodido::AccountUpdate& update) override {
    inner_->updateAccount(accountID, update);
  }
  std::shared_ptr<zarodido::Channel<std::vector<zarodido::AccountSummary>>> accounts() override {
    return inner_->accounts();
  }
  std::vector<zarodido::FolderSummary> folders(const std::optional<zarodido::AccountID>& accountID) override {
    return inner_->folders(accountID);
  }
  zarodido::MessageListPage messages(const zarodido::MessageQuery& query) override { return inner_->messages(query); }
  zarodido::FolderSummary createFolder(const zarodido::AccountID& account, const std::string& name,
                                       const std::optional<zarodido::FolderID>& parent) override {
    return inner_->createFolder(account, name, parent);
  }
  zarodido::FolderSummary renameFolder(const zarodido::FolderID& folderID, const std::string& newName) override {
    return inner_->renameFolder(folderID, newName);
  }
  void deleteFolder(const zarodido::FolderID& folderID) override { inner_->deleteFolder(folderID); }
  zarodido::ThreadDetail thread(const zarodido::ThreadID& id, zarodido::BodyFetchPolicy fetchBodies) override {
    ++detailReads_;
    return inner_->thread(id, fetchBodies);
  }
  std::filesystem::path downloadAttachment(const zarodido::MessageID& message, const zarodido::PartID& partID) override {
    return inner_->downloadAttachment(message, partID);
  }
  std::optional<std::string> rawHTMLBody(const zarodido::MessageID& id) override { return inner_->rawHTMLBody(id); }
  std::vector<zarodido::CachedHTMLBody> cachedHTMLBodies(int64_t limit) override {
    return inner_->cachedHTMLBodies(limit);
  }
  std::map<zarodido::ThreadID, std::vector<zarodido::AttachmentInfo>> nonInlineAttachmentsByThread() override {
    return inner_->nonInlineAttachmentsByThread();
  }
  std::shared_ptr<zarodido::Channel<zarodido::SyncProgress>> sync(const zarodido::AccountID& accountID,
                                                                  const zarodido::SyncScope& scope) override {
    {
      std::lock_guard lock(mutex_);
      if (holdingSyncs_) {
        heldSyncs_.push_back(zarodido::Channel<zarodido::SyncProgress>::make());
        return heldSyncs_.back();
      }
    }
    return inner_->sync(accountID, scope);
  }
  std::shared_ptr<zarodido::Channel<zarodido::EngineEvent>> events() override { return inner_->events(); }
  zarodido::DraftRecord compose(const zarodido::ComposeKind& kind,
                                const std::optional<zarodido::AccountID>& account) override {
    return inner_->compose(kind, account);
  }
  void discardDraft(const zarodido::DraftID& id) override { inner_->discardDraft(id); }
  std::vector<zarodido::DraftRecord> drafts(const std::optional<zarodido::AccountID>& account) override {
    return inner_->drafts(account);
  }
  zarodido::OutboxItemID send(const zarodido::DraftID& draftID, double undoWindow) override {
    return inner_->send(draftID, undoWindow);
  }
  bool cancelSend(const zarodido::OutboxItemID& id) override { return inner_->cancelSend(id); }
  void markRead(const std::vector<zarodido::MessageID>& ids, bool read) override { inner_->markRead(ids, read); }
  void setStarred(const std::vector<zarodido::MessageID>& ids, bool starred) override {
    inner_->setStarred(ids, starred);
  }
  void move(const std::vector<zarodido::MessageID>& ids, const zarodido::FolderID& destination) override {
    inner_->move(ids, destination);
  }
  void archive(const std::vector<zarodido::MessageID>& ids) override { inner_->archive(ids); }
  void delete_(const std::vector<zarodido::MessageID>& ids) override { inner_->delete_(ids); }
  void retryOutboxItem(const zarodido::OutboxItemID& id) override { inner_->retryOutboxItem(id); }
  void discardOutboxItem(const zarodido::OutboxItemID& id) override { inner_->discardOutboxItem(id); }
  std::vector<zarodido::SearchHit> search(const zarodido::SearchQuery& query, zarodido::SearchScope scope) override {
    return inner_->search(query, scope);
  }
  std::shared_ptr<zarodido::MailAIService> ai() override { return inner_->ai(); }
  zarodido::AISettings aiSettings() override { return inner_->aiSettings(); }
  void updateAISettings(const zarodido::AISettings& settings, const std::optional<std::string>& apiKey) override {
    inner_->updateAISettings(settings, apiKey);
  }
  zarodido::AIMessageInput aiInput(const zarodido::MessageID& id) override { return inner_->aiInput(id); }
  zarodido::AIThreadInput aiInput(const zarodido::ThreadID& id) override { return inner_->aiInput(id); }
  std::set<zarodido::MessageID> dmarcPassed(const std::vector<zarodido::MessageID>& ids) override {
    return inner_->dmarcPassed(ids);
  }

private:
  std::shared_ptr<zarodido::MailEngine> inner_;
  mutable std::mutex mutex_;
  bool holding_ = false;
  std::vector<zarodido::DraftRecord> held_;
  bool holdingSyncs_ = false;
  std::vector<std::shared_ptr<zarodido::Channel<zarodido::SyncProgress>>> heldSyncs_;
  std::atomic<int> heldLooks_{0};
  std::atomic<int> detailReads_{0};
};

} // namespace brisvane::testsupport
