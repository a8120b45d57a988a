// Draft operations (delete with Undo, discard, save for an agent and find again) and the
// re-reading of the conversations that a change touched.

#include "Operations/Operations.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Shell/MailboxController.h"
#include "Operations/MainAwait.h"
#include "RichText/OutgoingOutbox.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/SettingsStore.h"

#include <set>

namespace brisvane {
using namespace zarodido;

namespace {

QCoro::Task<> deleteDraftTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, MessageID id) {
  try {
    auto deletion = onEngine([engine, id] { engine->delete_({id}); });
    co_await deletion;
  } catch (...) {
    if (!store) co_return;
    store->flash("Could not delete the draft");
    store->scheduleReload();
    co_return;
  }
  if (!store) co_return;
  auto refreshed = store->operations().refreshConversations({id});
  co_await refreshed;
  if (store) store->scheduleReload();
}

QCoro::Task<> discardTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, DraftID id) {
  try {
    auto discarding = onEngine([engine, id] { engine->discardDraft(id); });
    co_await discarding;
  } catch (...) {
  }
  if (store) store->scheduleReload();
}

QCoro::Task<> refreshTask(QPointer<AppStore> store, std::vector<MessageID> ids) {
  if (!store || !store->engineRuns() || ids.empty()) co_return;
  std::set<int64_t> touched;
  for (const auto& id : ids) touched.insert(store->bridge()->adapter().emailID(id));
  std::set<int64_t> conversations;
  auto holds = [&](const Email& email) {
    return std::any_of(email.thread.begin(), email.thread.end(),
                       [&](const ThreadMsg& m) { return m.emailID && touched.count(*m.emailID); });
  };
  for (const auto& email : store->state().emails) {
    if (holds(email)) conversations.insert(email.id);
  }
  for (const auto& [id, email] : store->engineCache().details) {
    if (holds(email)) conversations.insert(id);
  }
  std::vector<std::pair<int64_t, EngineDriver::Patch>> patches;
  for (int64_t id : conversations) {
    auto cachedPatch = store->driver().detailPatch(id, BodyFetchPolicy::cachedOnly, true);
    auto patch = co_await cachedPatch;
    if (!store) co_return;
    if (patch) patches.emplace_back(id, std::move(*patch));
  }
  store->driver().applyDetails(patches);
}

QCoro::Task<Operations::DraftSaveOutcome> saveAndFindTask(QPointer<AppStore> store, ComposerState cmp, int waitSeconds) {
  using Outcome = Operations::DraftSaveOutcome;
  if (!store || !store->engineRuns()) co_return Outcome{};
  SignatureSources sources{&store->settings().defaults(), store->state().accounts, store->settings().signature()};
  auto staged = OutgoingOutbox::agentDraft(cmp, sources, signatureImageMode(store->settings().signatureImageMode()));
  OneShot<std::optional<DraftRecord>> result;
  const bool started = store->operations().engineSend(
      cmp, staged, true, nullptr, [result](std::optional<DraftRecord> record) { result.deliver(std::move(record)); });
  if (!started) result.deliver(std::nullopt);
  auto waiting = result.wait();
  const std::optional<DraftRecord> record = co_await waiting;
  if (!record) co_return Outcome{};
  if (!store || !store->bridge()) co_return Outcome{true, std::nullopt};
  std::optional<FolderID> drafts;
  for (const auto& [id, folder] : store->engineCache().folders) {
    if (folder.accountID == record->accountID && folder.role == FolderRole::drafts) {
      drafts = id;
      break;
    }
  }
  if (!drafts) co_return Outcome{true, std::nullopt};
  auto engine = store->bridge()->engine();
  const int attempts = std::max(1, waitSeconds);
  const std::string key = record->message.messageID.value();
  const FolderID folder = *drafts;
  for (int attempt = 0;;) {
    std::vector<MessageListRow> rows;
    try {
      auto draftRows = onEngine([engine, folder] {
        return EngineDriver::loadRows(*engine, MessageQuery::Scope::folder(folder), 30).rows;
      });
      rows = co_await draftRows;
    } catch (...) {
    }
    if (!store) co_return Outcome{true, std::nullopt};
    for (const auto& row : rows) {
      std::optional<MessageDetail> detail;
      try {
        const MessageID id = row.id;
        auto cachedDetail = onEngine([engine, id] { return engine->message(id, BodyFetchPolicy::cachedOnly); });
        detail = co_await cachedDetail;
      } catch (...) {
      }
      if (!store) co_return Outcome{true, std::nullopt};
      if (!detail || !detail->internetMessageID) continue;
      if (detail->internetMessageID->value() == key) {
        store->scheduleReload();
        co_return Outcome{true, store->bridge()->adapter().emailID(row.id)};
      }
    }
    ++attempt;
    if (attempt == attempts) co_return Outcome{true, std::nullopt};
    {
      ClockPause pause{store->clock(), 1.0};
      co_await pause;
    }
    if (!store) co_return Outcome{true, std::nullopt};
    if (attempt % 2 == 0) {
      auto synced = store->driver().trackedSync(record->accountID, SyncScope::folder(folder));
      co_await synced;
      if (!store) co_return Outcome{true, std::nullopt};
    }
  }
}

} // namespace

void Operations::deleteDraft(int64_t draftID, int64_t shownIn) {
  if (!store_.engineRuns()) return;
  const EngineCache& cache = store_.engineCache();
  const MessageID messageID = store_.bridge()->adapter().messageID(draftID);
  std::optional<AccountID> account;
  std::optional<FolderID> restoreTo;
  if (auto row = cache.rows.find(draftID); row != cache.rows.end()) {
    account = row->second.accountID;
    restoreTo = row->second.folderID;
  } else if (auto shown = cache.rows.find(shownIn); shown != cache.rows.end()) {
    account = shown->second.accountID;
  }
  if (!restoreTo && account) {
    for (const auto& [id, folder] : cache.folders) {
      if (folder.accountID == *account && folder.role == FolderRole::drafts) {
        restoreTo = id;
        break;
      }
    }
  }
  store_.mailbox().patchRows({{shownIn, [draftID](Email& email) {
                                 std::erase_if(email.thread, [&](const ThreadMsg& m) { return m.emailID == draftID; });
                               }},
                              {draftID, [](Email& email) { email.folder = "trash"; }}});
  deleteDraftTask(QPointer<AppStore>(&store_), store_.bridge()->engine(), messageID);
  QPointer<AppStore> weak(&store_);
  store_.flash("Draft deleted", std::nullopt, std::nullopt, [weak, restoreTo, messageID] {
    if (!restoreTo || !weak) return;
    weak->engineRestore({messageID}, *restoreTo);
  });
}

void Operations::engineDiscardDraft(const std::optional<std::string>& draftID) {
  if (!draftID || !store_.engineRuns()) return;
  discardTask(QPointer<AppStore>(&store_), store_.bridge()->engine(), DraftID(*draftID));
}

QCoro::Task<Operations::DraftSaveOutcome> Operations::engineSaveDraftAndFind(ComposerState cmp, int waitSeconds) {
  return saveAndFindTask(QPointer<AppStore>(&store_), std::move(cmp), waitSeconds);
}

QCoro::Task<> Operations::refreshConversations(std::vector<MessageID> ids) {
  return refreshTask(QPointer<AppStore>(&store_), std::move(ids));
}

} // namespace brisvane
