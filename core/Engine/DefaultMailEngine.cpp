#include "Engine/DefaultMailEngine.h"

#include "Support/Concurrency/Cancellation.h"
#include "Support/Log/Log.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {

std::shared_ptr<DefaultMailEngine> DefaultMailEngine::make(EngineDependencies dependencies,
                                                           EngineTuning tuning) {
  tuning.validate();
  return std::make_shared<DefaultMailEngine>(Passkey{}, std::move(dependencies),
                                             std::move(tuning));
}

DefaultMailEngine::DefaultMailEngine(Passkey, EngineDependencies dependencies, EngineTuning tuning)
    : deps_(std::move(dependencies)), tuning_(std::move(tuning)),
      aiSettingsHolder_(std::make_shared<AISettingsHolder>(deps_.store)) {
  if (deps_.aiServiceFactory) {
    std::weak_ptr<AISettingsHolder> holder = aiSettingsHolder_;
    ai_ = deps_.aiServiceFactory->makeService(deps_.aiProviderFactory, [holder] {
      auto settings = holder.lock();
      return settings ? settings->current() : AISettings();
    });
  }
}

DefaultMailEngine::~DefaultMailEngine() {
  // Tasks hold the engine weakly, so none is inside an isolated stretch now; cancelling them makes
  // the ones still waiting end at once instead of at their next check.
  reachTask_.cancel();
  isolated([&](const ActorMutex::Held& held) {
  for (auto& [id, runtime] : runtimes_) {
    for (const TaskHandle* task : {&runtime->pushTask(held), &runtime->debounceTask(held),
                                   &runtime->outboxTask(held), &runtime->outboxWake(held),
                                   &runtime->offlineTask(held)})
      task->cancel();
    for (const TaskHandle& task : runtime->tasks(held)) task.cancel();
    for (const auto& run : runtime->syncRuns(held)) run->task(held).cancel();
    runtime->laneStop(held).request_stop();
  }
  });
}

void DefaultMailEngine::emit(const EngineEvent& event) { eventHub_.yield(event); }

std::shared_ptr<Channel<EngineEvent>> DefaultMailEngine::events() { return eventHub_.stream(); }

std::shared_ptr<Channel<std::vector<AccountSummary>>> DefaultMailEngine::accounts() {
  return accountsHub_.stream();
}

std::shared_ptr<AccountRuntime> DefaultMailEngine::runtimeLocked(const ActorMutex::Held&,
                                                                 const AccountID& accountID) const {
  auto found = runtimes_.find(accountID);
  if (found == runtimes_.end())
    throw MailError::storage(StorageFailureKind::notFound, "unknown account");
  return found->second;
}

std::shared_ptr<AccountRuntime> DefaultMailEngine::runtime(const AccountID& accountID) const {
  return isolated([&](const ActorMutex::Held& held) { return runtimeLocked(held, accountID); });
}

std::set<std::string> DefaultMailEngine::userAddresses() const {
  return isolated([&](const ActorMutex::Held& held) {
    std::set<std::string> addresses;
    for (const auto& [id, runtime] : runtimes_) addresses.insert(text::lowercased(runtime->config(held).email));
    return addresses;
  });
}

bool DefaultMailEngine::isStarted() const { return isolated([&] { return started_; }); }
bool DefaultMailEngine::isStopped() const { return isolated([&] { return stopped_; }); }
bool DefaultMailEngine::isOnline() const { return isolated([&] { return online_; }); }
std::vector<AccountID> DefaultMailEngine::accountOrder() const {
  return isolated([&] { return accountOrder_; });
}

TaskHandle DefaultMailEngine::spawn(std::function<void(DefaultMailEngine&)> body) {
  std::weak_ptr<DefaultMailEngine> weak = weak_from_this();
  return TaskHandle::spawnDetached([weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
}

void DefaultMailEngine::spawnAccountTask(const std::shared_ptr<AccountRuntime>& runtime,
                                         std::function<void(DefaultMailEngine&)> body) {
  isolated([&](const ActorMutex::Held& held) {
    if (runtime->closing(held)) return;
    // Started inside the isolated stretch so that a shutdown collecting the tasks cannot miss
    // it; starting a thread neither waits nor calls out.
    runtime->retain(spawn(std::move(body)), held);
  });
}

void DefaultMailEngine::start() {
  int64_t epoch = 0;
  const bool runs = isolated([&] {
    if (started_) return false;
    stopped_ = false;
    epoch = ++lifecycleEpoch_;
    return true;
  });
  if (!runs) return;
  auto epochChanged = [&] { return isolated([&] { return lifecycleEpoch_ != epoch; }); };

  std::vector<AccountConfig> configs;
  try {
    store().recoverInFlight();
    configs = store().accounts();
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
  const bool current = isolated([&](const ActorMutex::Held& held) {
    for (const AccountConfig& config : configs) {
      if (runtimes_.contains(config.id)) continue;
      runtimes_.emplace(config.id, std::make_shared<AccountRuntime>(config));
      accountOrder_.push_back(config.id);
    }
    if (lifecycleEpoch_ != epoch) return false;
    started_ = true;
    for (auto& [id, runtime] : runtimes_) runtime->closing(held) = false;
    return true;
  });
  if (!current) return;

  const bool online = deps_.reachability ? deps_.reachability->isOnline() : true;
  const bool stillCurrent = isolated([&](const ActorMutex::Held& held) {
    if (lifecycleEpoch_ != epoch) return false;
    online_ = online;
    if (!online) {
      // Written directly: no event and no publication for the marking at start.
      for (auto& [id, runtime] : runtimes_) {
        if (runtime->config(held).isEnabled && runtime->status(held).kind() != AccountStatus::Case::needsReauth)
          runtime->status(held) = AccountStatus::offline();
      }
    }
    return true;
  });
  if (!stillCurrent) return;

  retryPendingCredentialDeletes();
  if (epochChanged()) return;
  publishAccountList();

  const bool settle = isolated([&] { return !std::exchange(heldSendsSettled_, true); });
  if (settle) {
    settleHeldSendsAtLaunch();
    if (epochChanged()) return;
  }

  for (const AccountID& id : accountOrder()) {
    const bool enabled = isolated([&](const ActorMutex::Held& held) {
      auto found = runtimes_.find(id);
      return found != runtimes_.end() && found->second->config(held).isEnabled;
    });
    if (!enabled) continue;
    startPush(id);
    if (!isStopped()) kickOutbox(id);
  }
  startReachabilityWatcher();
}

void DefaultMailEngine::stop() noexcept {
  std::vector<std::shared_ptr<AccountRuntime>> runtimes;
  TaskHandle watcher;
  const bool runs = isolated([&] {
    if (stopped_) return false;
    stopped_ = true;
    started_ = false;
    ++lifecycleEpoch_;
    watcher = std::exchange(reachTask_, TaskHandle());
    for (const AccountID& id : accountOrder_) {
      if (auto found = runtimes_.find(id); found != runtimes_.end()) runtimes.push_back(found->second);
    }
    return true;
  });
  if (!runs) return;
  watcher.cancel();
  for (const auto& runtime : runtimes) shutdown(runtime);
  // The watcher holds no lane or session, so waiting for it is quick; no thread outlives stop.
  watcher.wait();
}

void DefaultMailEngine::shutdown(const std::shared_ptr<AccountRuntime>& runtime) noexcept {
  TaskHandle push, debounce, outbox, offline, wake;
  std::vector<TaskHandle> runs, others;
  std::stop_source laneStop;
  isolated([&](const ActorMutex::Held& held) {
    runtime->closing(held) = true;
    push = runtime->pushTask(held);
    debounce = runtime->debounceTask(held);
    outbox = runtime->outboxTask(held);
    offline = std::exchange(runtime->offlineTask(held), TaskHandle());
    if (runtime->syncRun(held) && runtime->syncRun(held)->task(held)) runs.push_back(runtime->syncRun(held)->task(held));
    for (const auto& run : runtime->syncRuns(held)) {
      if (run->task(held)) runs.push_back(run->task(held));
    }
    runtime->pushTask(held) = TaskHandle();
    runtime->debounceTask(held) = TaskHandle();
    wake = std::exchange(runtime->outboxWake(held), TaskHandle());
    others = std::exchange(runtime->tasks(held), {});
    laneStop = std::exchange(runtime->laneStop(held), std::stop_source());
  });
  offline.cancel();
  wake.cancel();
  push.cancel();
  debounce.cancel();
  outbox.cancel();
  for (const TaskHandle& run : runs) run.cancel();
  for (const TaskHandle& task : others) task.cancel();
  // Work on the lanes (an app's body fetch blocked on a slow server, callers queued for a lane)
  // ends now too, so that the logouts below find the sessions free.
  laneStop.request_stop();

  push.wait();
  debounce.wait();
  outbox.wait();
  offline.wait();
  TaskHandle lateWake =
      isolated([&](const ActorMutex::Held& held) { return std::exchange(runtime->outboxWake(held), TaskHandle()); });
  lateWake.cancel();
  for (const TaskHandle& run : runs) run.wait();
  for (const TaskHandle& task : others) task.wait();
  wake.wait();
  lateWake.wait();

  auto sessions = isolated([&](const ActorMutex::Held& held) {
    return std::make_pair(std::exchange(runtime->lane(IMAPLane::sync, held).session, nullptr),
                          std::exchange(runtime->lane(IMAPLane::fetch, held).session, nullptr));
  });
  if (sessions.first) sessions.first->logout();
  if (sessions.second) sessions.second->logout();
}

} // namespace zarodido
