/*
 * Answers the body view's reads from maps that a test fills in directly, keyed by the raw value of
 * a message or thread id. attachEngine builds the engine, pairs it with an adapter that uses the
 * same raw value as the app's id, and hands both to the store through a bridge. It returns the
 * engine, so a test can fill the maps afterwards. The reading methods share one mutex over those
 * maps, and two atomic counters record how often HTML and attachments were asked for. Starting,
 * stopping and preparing AI input succeed without doing anything.
 */
#pragma once

// An engine that holds only what the body view reads: stored messages with their raw HTML, plain
// text, sender and attachments, their files, and threads of them. Every other call fails with
// unsupportedCapability. With an identity adapter and a bridge over them, an app state runs "with
// an engine" without a server (engineRuns() true), for the body view's tests and probe.

#include "Bridge/EngineBridge.h"
#include "app/support/AppStateTestAccess.h"
#include "Contracts/MailEngine.h"
#include "Shell/AppStore.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace brisvane::testsupport {

class BodyTestEngine final : public zarodido::MailEngine {
public:
  // One message as the view gets it. An absent html makes rawHTMLBody answer nullopt, while plain
  // is always handed out as the body, even when empty.
  struct Stored {
    std::optional<std::string> html;
    std::string plain;
    std::string sender;
    std::vector<zarodido::AttachmentInfo> attachments;
    // Looked up by the raw part id alone: an entry in attachments does not make a part
    // downloadable unless its file is listed here too.
    std::map<std::string, std::filesystem::path> files; // part id -> file
  };
  std::map<int64_t, Stored> stored;
  std::map<int64_t, std::vector<int64_t>> threads;
  // Raised on entry, before the mutex is taken and before the id is looked up, so failed requests
  // count too. That is why both counters are atomic.
  std::atomic<int> htmlReads{0};
  std::atomic<int> downloads{0};
  // Guards stored and threads inside the methods below. A test that changes either map while the
  // view may be reading has to hold it as well.
  std::mutex lock;
  /// Runs (off the main thread) before an attachment is handed out when set: a test holds a
  /// page's inline image, and so the page's load, until it lets it go.
  std::function<void()> beforeDownload;

  // Being noreturn, it can be the whole body of an override that has a return type. It is public
  // and static so that IdentityAdapter can throw the same error.
  [[noreturn]] static void unused() { throw zarodido::MailError::unsupportedCapability("not in this test"); }
  using MID = zarodido::MessageID;
  void start() override {}
  void stop() noexcept override {}
  zarodido::AccountSummary addAccount(const zarodido::AddAccountRequest&) override { unused(); }
  void removeAccount(const zarodido::AccountID&) override { unused(); }
  void reauthorize(const zarodido::AccountID&, const zarodido::Credentials&) override { unused(); }
  void reauthorize(const zarodido::AccountID&, const zarodido::Credentials&, const zarodido::AccountUpdate&) override {
    unused();
  }
  void setSyncWindow(const zarodido::AccountID&, const zarodido::SyncWindow&) override { unused(); }
  void updateAccount(const zarodido::AccountID&, const zarodido::AccountUpdate&) override { unused(); }
  std::shared_ptr<zarodido::Channel<std::vector<zarodido::AccountSummary>>> accounts() override { unused(); }
  std::vector<zarodido::FolderSummary> folders(const std::optional<zarodido::AccountID>&) override { unused(); }
  zarodido::MessageListPage messages(const zarodido::MessageQuery&) override { unused(); }
  zarodido::FolderSummary createFolder(const zarodido::AccountID&, const std::string&,
                                       const std::optional<zarodido::FolderID>&) override { unused(); }
  zarodido::FolderSummary renameFolder(const zarodido::FolderID&, const std::string&) override { unused(); }
  void deleteFolder(const zarodido::FolderID&) override { unused(); }
  // Builds a fresh detail on each call and ignores the fetch policy, since everything is already
  // in memory. The HTML is not part of the detail; it comes from rawHTMLBody.
  zarodido::MessageDetail message(const MID& id, zarodido::BodyFetchPolicy) override {
    std::lock_guard guard(lock);
    auto found = stored.find(id.rawValue());
    if (found == stored.end()) throw zarodido::MailError::storage(zarodido::StorageFailureKind::notFound, "message not found");
    zarodido::MessageDetail detail;
    detail.id = id;
    detail.attachments = found->second.attachments;
    detail.body = zarodido::MessageBodyView{found->second.plain};
    // With no sender stored, from keeps its default value instead of holding an address with empty
    // text.
    if (!found->second.sender.empty()) detail.from = {zarodido::MailAddress(std::nullopt, found->second.sender)};
    return detail;
  }
  // Returns the messages in the order the thread lists them: with threads[7] = {2, 1}, message 2
  // comes first. One listed id without a stored message makes the whole call throw notFound.
  zarodido::ThreadDetail thread(const zarodido::ThreadID& id, zarodido::BodyFetchPolicy policy) override {
    zarodido::ThreadDetail detail;
    std::vector<int64_t> ids;
    {
      // The ids are copied in this inner scope so that the lock is released before message() takes
      // it again. std::mutex is not recursive, so calling message() with it held could hang.
      std::lock_guard guard(lock);
      auto found = threads.find(id.rawValue());
      if (found == threads.end()) throw zarodido::MailError::storage(zarodido::StorageFailureKind::notFound, "thread not found");
      ids = found->second;
    }
    for (int64_t m : ids) detail.messages.push_back(message(MID(m), policy));
    return detail;
  }
  std::filesystem::path downloadAttachment(const MID& id, const zarodido::PartID& part) override {
    // Counted before the hook runs, so a test can see that a download has begun while the hook
    // still holds it.
    ++downloads;
    // Runs without the mutex: a hook that blocks here holds up this download but leaves message()
    // and rawHTMLBody() free to answer.
    if (beforeDownload) beforeDownload();
    std::lock_guard guard(lock);
    auto found = stored.find(id.rawValue());
    // A missing message or part ends here, because unused() does not return. The error is
    // therefore unsupportedCapability, not notFound, and at() below finds its key.
    if (found == stored.end() || !found->second.files.count(part.rawValue())) unused();
    return found->second.files.at(part.rawValue());
  }
  // An unknown id and a message without HTML give the same nullopt; unlike message(), this does
  // not throw for an unknown id.
  std::optional<std::string> rawHTMLBody(const MID& id) override {
    ++htmlReads;
    std::lock_guard guard(lock);
    auto found = stored.find(id.rawValue());
    return found == stored.end() ? std::nullopt : found->second.html;
  }
  std::shared_ptr<zarodido::Channel<zarodido::SyncProgress>> sync(const zarodido::AccountID&, const zarodido::SyncScope&) override { unused(); }
  std::shared_ptr<zarodido::Channel<zarodido::EngineEvent>> events() override { unused(); }
  zarodido::DraftRecord compose(const zarodido::ComposeKind&, const std::optional<zarodido::AccountID>&) override { unused(); }
  void saveDraft(const zarodido::DraftRecord&) override { unused(); }
  void discardDraft(const zarodido::DraftID&) override { unused(); }
  std::vector<zarodido::DraftRecord> drafts(const std::optional<zarodido::AccountID>&) override { unused(); }
  zarodido::OutboxItemID send(const zarodido::DraftID&, double) override { unused(); }
  bool cancelSend(const zarodido::OutboxItemID&) override { unused(); }
  void markRead(const std::vector<MID>&, bool) override { unused(); }
  void setStarred(const std::vector<MID>&, bool) override { unused(); }
  void move(const std::vector<MID>&, const zarodido::FolderID&) override { unused(); }
  void archive(const std::vector<MID>&) override { unused(); }
  void delete_(const std::vector<MID>&) override { unused(); }
  std::vector<zarodido::OutboxItem> outbox(const std::optional<zarodido::AccountID>&) override { unused(); }
  void retryOutboxItem(const zarodido::OutboxItemID&) override { unused(); }
  void discardOutboxItem(const zarodido::OutboxItemID&) override { unused(); }
  std::vector<zarodido::SearchHit> search(const zarodido::SearchQuery&, zarodido::SearchScope) override { unused(); }
  /// Answers ai() when set (the reply-suggestion tests); otherwise ai() fails.
  std::shared_ptr<zarodido::MailAIService> aiService;
  std::shared_ptr<zarodido::MailAIService> ai() override {
    if (!aiService) unused();
    return aiService;
  }
  zarodido::AISettings aiSettings() override { unused(); }
  void updateAISettings(const zarodido::AISettings&, const std::optional<std::string>&) override { unused(); }
  // Both overloads give an empty input instead of throwing, so code that prepares an input first
  // can still go on to aiService.
  zarodido::AIMessageInput aiInput(const MID&) override { return {}; }
  zarodido::AIThreadInput aiInput(const zarodido::ThreadID&) override { return {}; }
  std::set<MID> dmarcPassed(const std::vector<MID>&) override { unused(); }
};

/// App ids are the engine's row ids (as the engine's own adapter has them); nothing else is used.
class IdentityAdapter final : public zarodido::AppModelAdapting {
public:
  // The inverse of messageID below: stored[5] is email 5 in the app, and email 5 leads back to
  // stored[5].
  int64_t emailID(const zarodido::MessageID& id) const override { return id.rawValue(); }
  zarodido::MessageID messageID(int64_t emailID) const override { return zarodido::MessageID(emailID); }
  std::string accountKey(const zarodido::AccountID& id) const override { return id.rawValue(); }
  zarodido::AccountDef accountDef(const zarodido::AccountSummary&) const override { BodyTestEngine::unused(); }
  // Every folder maps to the same box, whatever its kind or account.
  std::string boxKey(const zarodido::FolderSummary&) const override { return "inbox"; }
  // Carries over only the file name. The size and type labels are fixed, so they say nothing about
  // the stored file.
  zarodido::Attachment attachment(const zarodido::AttachmentInfo& info) const override {
    return zarodido::Attachment(info.filename, "1 KB", "FILE");
  }
  zarodido::ThreadMsg threadMessage(const zarodido::MessageDetail&, const std::unordered_set<std::string>&,
                                    zarodido::Date) const override { BodyTestEngine::unused(); }
  zarodido::Email email(const zarodido::MessageListRow&, const std::optional<zarodido::FolderSummary>&,
                        const std::optional<zarodido::MessageDetail>&, const std::optional<zarodido::ThreadDetail>&,
                        const std::unordered_set<std::string>&, const std::vector<std::string>&,
                        zarodido::Date) const override { BodyTestEngine::unused(); }
  std::string formatListTime(zarodido::Date, zarodido::Date) const override { return ""; }
  std::string formatFullTime(zarodido::Date, zarodido::Date) const override { return ""; }
};

/// Puts an app state (made in the demo) on the engine: engineRuns() is true from here on, without
/// the engine driver (no accounts, no events).
inline std::shared_ptr<BodyTestEngine> attachEngine(AppStore& store) {
  // The bridge's parts and the caller share ownership, so the engine stays valid for the test for
  // as long as it keeps the returned pointer.
  auto engine = std::make_shared<BodyTestEngine>();
  EngineBridge::Parts parts;
  parts.engine = engine;
  parts.adapter = std::make_shared<IdentityAdapter>();
  // Only the engine, the adapter and this path are set; the other parts keep their defaults.
  // Nothing here creates the directory.
  parts.dataDir = "/nonexistent/brisvane-body-test";
  AppStateTestAccess::attachEngine(store, std::make_shared<EngineBridge>(parts));
  return engine;
}

} // namespace brisvane::testsupport
