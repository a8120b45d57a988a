#pragma once

// An engine that holds only what writing mail reads: draft records made by compose, saved,
// listed and discarded; sends kept in an outbox until a test delivers them; cancelSend that
// withdraws an undelivered send. Switches make a save or a send fail. Every other call fails with
// unsupportedCapability. attachSendEngine puts an app state (made in the demo) on it with the
// given accounts, without the engine driver: tests hand engine events to the operations
// themselves.

#include "app/Body/BodyTestEngine.h"
#include "Bridge/EngineBridge.h"
#include "app/support/AppStateTestAccess.h"
#include "Contracts/MailEngine.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <atomic>
#include <map>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace brisvane::testsupport {

class SendTestEngine final : public zarodido::MailEngine {
public:
  struct Sent {
    zarodido::DraftID draft;
    double undoWindow = 0;
    zarodido::OutboxItemID item;
    bool delivered = false;
    bool cancelled = false;
  };
  std::mutex lock;
  std::map<std::string, zarodido::DraftRecord> saved;
  std::vector<Sent> sends;
  std::atomic<bool> failSave{false};
  std::atomic<int> saves{0};
  std::atomic<int> outboxReads{0};
  std::atomic<int> cancels{0};

  /// While held, a save is counted and then waits until the test lets saves go.
  void holdSaves() {
    std::lock_guard guard(gateLock_);
    held_ = true;
  }
  void releaseSaves() {
    {
      std::lock_guard guard(gateLock_);
      held_ = false;
    }
    gateChanged_.notify_all();
  }

  /// While held, a withdrawal takes the send out of the outbox and then waits to answer until the
  /// test lets it go: the outbox already reads without it while the withdrawing caller waits.
  void holdCancels() {
    std::lock_guard guard(gateLock_);
    cancelsHeld_ = true;
  }
  void releaseCancels() {
    {
      std::lock_guard guard(gateLock_);
      cancelsHeld_ = false;
    }
    gateChanged_.notify_all();
  }

  std::vector<zarodido::DraftRecord> savedDrafts() {
    std::lock_guard guard(lock);
    std::vector<zarodido::DraftRecord> out;
    for (const auto& [id, record] : saved) out.push_back(record);
    return out;
  }
  std::vector<Sent> sendList() {
    std::lock_guard guard(lock);
    return sends;
  }
  /// Marks a send delivered (it leaves the outbox).
  void deliver(const zarodido::OutboxItemID& item) {
    std::lock_guard guard(lock);
    for (auto& s : sends)
      if (s.item == item) s.delivered = true;
  }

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
  zarodido::MessageDetail message(const MID&, zarodido::BodyFetchPolicy) override { unused(); }
  zarodido::ThreadDetail thread(const zarodido::ThreadID&, zarodido::BodyFetchPolicy) override { unused(); }
  std::filesystem::path downloadAttachment(const MID&, const zarodido::PartID&) override { unused(); }
  std::optional<std::string> rawHTMLBody(const MID&) override { unused(); }
  std::shared_ptr<zarodido::Channel<zarodido::SyncProgress>> sync(const zarodido::AccountID&, const zarodido::SyncScope&) override { unused(); }
  std::shared_ptr<zarodido::Channel<zarodido::EngineEvent>> events() override { unused(); }

  zarodido::DraftRecord compose(const zarodido::ComposeKind&, const std::optional<zarodido::AccountID>& account) override {
    // As the engine composes: the account's address as sender and a Message-ID of its own.
    zarodido::DraftRecord record;
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    record.id = zarodido::DraftID(uuid);
    record.accountID = account.value_or(zarodido::AccountID("a1"));
    record.message.from = zarodido::MailAddress(record.accountID.rawValue() + "@example.test");
    record.message.messageID = zarodido::InternetMessageID(uuid + "@example.test");
    return record;
  }
  void saveDraft(const zarodido::DraftRecord& record) override {
    ++saves;
    {
      std::unique_lock guard(gateLock_);
      gateChanged_.wait(guard, [&] { return !held_; });
    }
    if (failSave) throw zarodido::MailError::storage(zarodido::StorageFailureKind::ioError, "disk full");
    std::lock_guard guard(lock);
    saved[record.id.rawValue()] = record;
  }
  void discardDraft(const zarodido::DraftID& id) override {
    std::lock_guard guard(lock);
    saved.erase(id.rawValue());
  }
  std::vector<zarodido::DraftRecord> drafts(const std::optional<zarodido::AccountID>& account) override {
    std::lock_guard guard(lock);
    std::vector<zarodido::DraftRecord> out;
    for (const auto& [id, record] : saved)
      if (!account || record.accountID == *account) out.push_back(record);
    return out;
  }
  zarodido::OutboxItemID send(const zarodido::DraftID& draft, double undoWindow) override {
    std::lock_guard guard(lock);
    if (!saved.count(draft.rawValue())) throw zarodido::MailError::storage(zarodido::StorageFailureKind::notFound, "no draft");
    Sent s{draft, undoWindow, zarodido::OutboxItemID("o" + std::to_string(sends.size() + 1))};
    sends.push_back(s);
    return s.item;
  }
  bool cancelSend(const zarodido::OutboxItemID& item) override {
    bool withdrawn = false;
    {
      std::lock_guard guard(lock);
      for (auto& s : sends) {
        if (s.item != item || s.delivered || s.cancelled) continue;
        s.cancelled = true;
        withdrawn = true;
        break;
      }
    }
    ++cancels;
    std::unique_lock gate(gateLock_);
    gateChanged_.wait(gate, [this] { return !cancelsHeld_; });
    return withdrawn;
  }
  std::vector<zarodido::OutboxItem> outbox(const std::optional<zarodido::AccountID>&) override {
    ++outboxReads;
    std::lock_guard guard(lock);
    std::vector<zarodido::OutboxItem> out;
    for (const auto& s : sends) {
      if (s.delivered || s.cancelled) continue;
      zarodido::OutboxItem item;
      item.id = s.item;
      item.operation = zarodido::OutboxOperation::saveDraft(s.draft);
      item.sendPhase = zarodido::SendPhase::held;
      out.push_back(item);
    }
    return out;
  }
  void markRead(const std::vector<MID>&, bool) override { unused(); }
  void setStarred(const std::vector<MID>&, bool) override { unused(); }
  void move(const std::vector<MID>&, const zarodido::FolderID&) override { unused(); }
  void archive(const std::vector<MID>&) override { unused(); }
  void delete_(const std::vector<MID>&) override { unused(); }
  void retryOutboxItem(const zarodido::OutboxItemID&) override { unused(); }
  void discardOutboxItem(const zarodido::OutboxItemID&) override { unused(); }
  std::vector<zarodido::SearchHit> search(const zarodido::SearchQuery&, zarodido::SearchScope) override { unused(); }
  std::shared_ptr<zarodido::MailAIService> ai() override { unused(); }
  zarodido::AISettings aiSettings() override { unused(); }
  void updateAISettings(const zarodido::AISettings&, const std::optional<std::string>&) override { unused(); }
  zarodido::AIMessageInput aiInput(const MID&) override { unused(); }
  zarodido::AIThreadInput aiInput(const zarodido::ThreadID&) override { unused(); }
  std::set<MID> dmarcPassed(const std::vector<MID>&) override { unused(); }

private:
  std::mutex gateLock_;
  std::condition_variable gateChanged_;
  bool held_ = false;
  bool cancelsHeld_ = false;
};

/// A demo-launched store environment whose data folder is a fresh private folder of the running
/// test (named after `prefix`, the process and the test); the caller removes the folder.
inline std::unique_ptr<StoreFixture> fixtureInFreshFolder(const std::string& prefix, std::filesystem::path& folder) {
  folder = std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  LaunchOptions options = StoreFixture::demoOptions();
  options.dataDir = folder;
  return std::make_unique<StoreFixture>(options);
}

/// An account summary with an id and an address.
inline zarodido::AccountSummary sendAccountSummary(const std::string& id, const std::string& email) {
  zarodido::AccountSummary summary;
  summary.config.id = zarodido::AccountID(id);
  summary.config.email = email;
  return summary;
}

/// Puts an app state (made in the demo) on the engine with these accounts (as the app's accounts
/// too, the first one the default); the data folder is `dataDir`.
inline std::shared_ptr<SendTestEngine> attachSendEngine(AppStore& store, std::vector<zarodido::AccountSummary> accounts,
                                                        const std::filesystem::path& dataDir) {
  auto engine = std::make_shared<SendTestEngine>();
  EngineBridge::Parts parts;
  parts.engine = engine;
  parts.adapter = std::make_shared<IdentityAdapter>();
  parts.dataDir = dataDir;
  AppStateTestAccess::attachEngine(store, std::make_shared<EngineBridge>(parts));
  AppStateTestAccess::edit(store, [&](AppState& s) {
    s.accounts.clear();
    for (const auto& summary : accounts)
      s.accounts.push_back(zarodido::AccountDef{summary.config.id.rawValue(), summary.config.email, summary.config.email});
  }, AppStore::Accounts);
  AppStateTestAccess::cache(store).summaries = std::move(accounts);
  return engine;
}

/// Waits until every engine call the app made has returned and its answer reached the awaiting
/// code on the main thread: the engine pool is idle (a call's result is posted before its thread
/// goes idle), then the posted answers are handled.
inline void waitForEngineCalls() {
  ASSERT_TRUE(spinUntil([] { return enginePool().activeThreadCount() == 0; }));
  QCoreApplication::processEvents();
}

} // namespace brisvane::testsupport
