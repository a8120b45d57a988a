// Draft operations (delete with Undo, discard, save for an agent or a workflow and find again) and
// the re-reading of the conversations that a change touched.

#include "Operations/Operations.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineCache.h"
#include "Bridge/EngineDriver.h"
#include "Contracts/EngineEvent.h"
#include "Contracts/OutboxItem.h"
#include "Shell/MailboxController.h"
#include "Operations/MainAwait.h"
#include "RichText/OutgoingOutbox.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/SettingsStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <set>
#include <utility>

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

/// Where a saved draft stands, as one look at the engine found it.
struct DraftSighting {
  /// The draft's row in the Drafts folder, once the server's copy is stored.
  std::optional<MessageID> row;
  enum class Upload {
    /// Queued or under way: the engine will report its end.
    pending,
    /// Over: uploaded, or left out (the draft went, or there is nothing to upload to).
    over,
    /// Failed for good: the draft stays on this computer.
    failed,
  };
  Upload upload = Upload::over;
};

/// Blocking (engine pool): the upload of the draft first, then the rows of Drafts, so that a row
/// missing after an upload that was over is missing from the store.
DraftSighting lookForDraft(MailEngine& engine, AccountID account, FolderID folder, DraftID draft,
                           const std::string& messageID) {
  DraftSighting seen;
  for (const OutboxItem& item : engine.outbox(account)) {
    const auto* upload = item.operation.as<OutboxOperation::SaveDraft>();
    if (upload && upload->draftID == draft)
      seen.upload = item.state == OutboxState::failed ? DraftSighting::Upload::failed : DraftSighting::Upload::pending;
  }
  for (const MessageListRow& row : EngineDriver::loadRows(engine, MessageQuery::Scope::folder(folder), 30).rows) {
    try {
      const MessageDetail detail = engine.message(row.id, BodyFetchPolicy::cachedOnly);
      if (detail.internetMessageID && detail.internetMessageID->value() == messageID) {
        seen.row = row.id;
        break;
      }
    } catch (...) {
      // A row gone meanwhile is not the draft's.
    }
  }
  return seen;
}

/// Wakes a main-thread coroutine after each engine event, and once when the safety bound has
/// passed (real time, whatever the app's clock does). `co_await watch.next()` returns at once
/// when something came since the last wait.
class EngineEventWatch {
  struct State {
    std::coroutine_handle<> waiting;
    bool stirred = false;
    bool expired = false;
  };

public:
  EngineEventWatch(MailEngine& engine, QObject* context, std::chrono::milliseconds safetyBound)
      : state_(std::make_shared<State>()) {
    auto state = state_;
    pump_.start(engine.events(), context, [state](EngineEvent) { stir(*state); });
    QTimer::singleShot(safetyBound, QCoreApplication::instance(), [state] {
      state->expired = true;
      stir(*state);
    });
  }
  bool expired() const { return state_->expired; }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->stirred; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiting = handle; }
    void await_resume() const noexcept { state->stirred = false; }
  };
  Awaiter next() const { return Awaiter{state_}; }

private:
  static void stir(State& state) {
    state.stirred = true;
    if (auto waiting = std::exchange(state.waiting, nullptr)) waiting.resume();
  }
  std::shared_ptr<State> state_;
  StreamPump<EngineEvent> pump_;
};

/// The account cannot reach its server now (offline, or waiting for the user to sign in again):
/// the draft's upload waits for that, not for the engine.
bool cannotReachServer(const AppStore& store, const AccountID& account) {
  for (const AccountSummary& summary : store.engineCache().summaries) {
    if (summary.id() != account) continue;
    const AccountStatus::Case status = summary.status.kind();
    return status == AccountStatus::Case::offline || status == AccountStatus::Case::needsReauth;
  }
  return false;
}

/// The wait for a stored draft's row in the drafts folder (see engineSaveDraftAndFind).
QCoro::Task<Operations::DraftSaveOutcome> findTask(QPointer<AppStore> store, DraftRecord record) {
  using Outcome = Operations::DraftSaveOutcome;
  using Upload = DraftSighting::Upload;
  if (!store || !store->bridge()) co_return Outcome{true, std::nullopt};
  std::optional<FolderID> drafts;
  for (const auto& [id, folder] : store->engineCache().folders) {
    if (folder.accountID == record.accountID && folder.role == FolderRole::drafts) {
      drafts = id;
      break;
    }
  }
  auto engine = store->bridge()->engine();
  if (!drafts) {
    // The app may not have listed the account's folders yet: the engine knows them.
    try {
      const AccountID owner = record.accountID;
      auto listed = onEngine([engine, owner] { return engine->folders(owner); });
      const std::vector<FolderSummary> folders = co_await listed;
      for (const FolderSummary& folder : folders)
        if (folder.role == FolderRole::drafts) drafts = folder.id;
    } catch (...) {
    }
    if (!store) co_return Outcome{true, std::nullopt};
  }
  if (!drafts) co_return Outcome{true, std::nullopt};
  // The draft's row appears once the engine has uploaded the draft and a sync of Drafts has
  // stored the server's copy. Each step ends in an engine event (the outbox changed, the folder
  // gained rows), so the look is repeated on every event: however slowly the engine goes, the
  // wait ends with its answer, never at a count of tries or a time on the app's clock. Opened
  // before the first look, so that nothing after it is missed.
  const EngineEventWatch watch(*engine, store.data(), Operations::draftSightingSafetyBound);
  const AccountID account = record.accountID;
  const FolderID folder = *drafts;
  const DraftID draft = record.id;
  const std::string key = record.message.messageID.value();
  // Syncs of Drafts started here after the upload was over: the second starts after the first
  // ended, so it cannot have joined a run that began before the copy was on the server.
  int syncsAfterUpload = 0;
  for (;;) {
    DraftSighting seen;
    seen.upload = Upload::pending; // a look that failed learnt nothing
    try {
      auto looked = onEngine([engine, account, folder, draft, key] { return lookForDraft(*engine, account, folder, draft, key); });
      seen = co_await looked;
    } catch (...) {
    }
    if (!store) co_return Outcome{true, std::nullopt};
    if (seen.row) {
      store->scheduleReload();
      co_return Outcome{true, store->bridge()->adapter().emailID(*seen.row)};
    }
    if (seen.upload == Upload::failed || watch.expired()) co_return Outcome{true, std::nullopt};
    if (seen.upload == Upload::pending) syncsAfterUpload = 0; // a later save queued it again
    if (seen.upload == Upload::over) {
      if (syncsAfterUpload == 2) co_return Outcome{true, std::nullopt};
      ++syncsAfterUpload;
      auto synced = store->driver().trackedSync(account, SyncScope::folder(folder));
      co_await synced;
      if (!store) co_return Outcome{true, std::nullopt};
      continue;
    }
    if (cannotReachServer(*store, account)) co_return Outcome{true, std::nullopt};
    auto stirred = watch.next();
    co_await stirred;
    if (!store) co_return Outcome{true, std::nullopt};
  }
}

QCoro::Task<Operations::DraftSaveOutcome> saveAndFindTask(QPointer<AppStore> store, ComposerState cmp,
                                                          std::function<void(const DraftRecord&)> stored) {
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
  if (stored) stored(*record);
  auto finding = findTask(store, *record);
  co_return co_await finding;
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

QCoro::Task<Operations::DraftSaveOutcome> Operations::engineSaveDraftAndFind(
    ComposerState cmp, std::function<void(const DraftRecord&)> stored) {
  return saveAndFindTask(QPointer<AppStore>(&store_), std::move(cmp), std::move(stored));
}

QCoro::Task<Operations::DraftSaveOutcome> Operations::engineFindSavedDraft(DraftRecord record) {
  return findTask(QPointer<AppStore>(&store_), std::move(record));
}

QCoro::Task<> Operations::refreshConversations(std::vector<MessageID> ids) {
  return refreshTask(QPointer<AppStore>(&store_), std::move(ids));
}

} // namespace brisvane
