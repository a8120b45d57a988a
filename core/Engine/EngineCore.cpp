// The core's state and tasks: the runtime lookups every unit uses, the detached tasks that hold
// the core weakly, and the cancellation of what still runs when the engine goes away.

#include "Engine/EngineCore.h"

#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/Outbox/OutboxUnit.h"
#include "Engine/Push/PushUnit.h"
#include "Engine/Read/ReadUnit.h"
#include "Engine/Send/SendUnit.h"
#include "Engine/Sync/SyncUnit.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

EngineCore::EngineCore(EngineDependencies dependencies, EngineTuning tuning)
    : deps_(std::move(dependencies)), tuning_(std::move(tuning)) {}

EngineCore::~EngineCore() {
  // Tasks hold the core weakly, so none is inside an isolated stretch now; cancelling them makes
  // the ones still waiting end at once instead of at their next check.
  isolated([&](const Held& held) {
    if (units_.push) units_.push->takeReachabilityWatcherLocked(held).cancel();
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

void EngineCore::install(Units units) {
  units_ = std::move(units);
}

std::shared_ptr<AccountRuntime> EngineCore::runtimeLocked(const Held&,
                                                          const AccountID& accountID) const {
  auto found = runtimes_.find(accountID);
  if (found == runtimes_.end())
    throw MailError::storage(StorageFailureKind::notFound, "unknown account");
  return found->second;
}

std::shared_ptr<AccountRuntime> EngineCore::runtime(const AccountID& accountID) const {
  return isolated([&](const Held& held) { return runtimeLocked(held, accountID); });
}

std::shared_ptr<AccountRuntime> EngineCore::findRuntimeLocked(const Held&,
                                                              const AccountID& accountID) const {
  auto found = runtimes_.find(accountID);
  return found == runtimes_.end() ? nullptr : found->second;
}

std::shared_ptr<AccountRuntime> EngineCore::findRuntime(const AccountID& accountID) const {
  return isolated([&](const Held& held) { return findRuntimeLocked(held, accountID); });
}

std::set<std::string> EngineCore::userAddresses() const {
  return isolated([&](const Held& held) {
    std::set<std::string> addresses;
    for (const auto& [id, runtime] : runtimes_)
      addresses.insert(text::lowercased(runtime->config(held).email));
    return addresses;
  });
}

bool EngineCore::isStarted() const {
  return isolated([&] { return started_; });
}
bool EngineCore::isStopped() const {
  return isolated([&] { return stopped_; });
}
bool EngineCore::isOnline() const {
  return isolated([&] { return online_; });
}
std::vector<AccountID> EngineCore::accountOrder() const {
  return isolated([&] { return accountOrder_; });
}

bool EngineCore::networkReachable() const {
  return deps_.reachability ? deps_.reachability->isOnline() : true;
}

TaskHandle EngineCore::spawn(std::function<void(EngineCore&)> body) {
  std::weak_ptr<EngineCore> weak = weak_from_this();
  return TaskHandle::spawnDetached([weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
}

void EngineCore::spawnAccountTask(const std::shared_ptr<AccountRuntime>& runtime,
                                  std::function<void(EngineCore&)> body) {
  isolated([&](const Held& held) {
    if (runtime->closing(held)) return;
    // Started inside the isolated stretch so that a shutdown collecting the tasks cannot miss
    // it; starting a thread neither waits nor calls out.
    runtime->retain(spawn(std::move(body)), held);
  });
}

} // namespace zarodido
