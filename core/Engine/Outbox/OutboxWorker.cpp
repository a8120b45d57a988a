// The operation outbox's worker: at most one worker task and one timer task per account. A kick
// starts the worker or asks the running one for one more pass; a pass takes the account's due
// items one item (or one group of mailbox operations) at a time and hands each to the executor of
// its kind; the run ends by republishing the account summaries and setting the timer for the
// earliest item that falls due later. drainOutbox lets a caller wait for the run to end.

#include "Engine/Outbox/DefaultOutboxUnit.h"
#include "Engine/Outbox/OutboxFailurePolicy.h"

#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/Send/SendUnit.h"

#include "Engine/EngineSupport.h"
#include "Support/Concurrency/Resumption.h"
#include "Support/Concurrency/WaitGate.h"

#include <algorithm>

namespace zarodido {

std::unique_ptr<OutboxUnit> OutboxUnit::make(EngineCore& core) {
  return std::make_unique<DefaultOutboxUnit>(core);
}

namespace {

/// The most items one turn reads, and the most turns of one pass.
constexpr int64_t dueBatch = 50;
constexpr int passTurns = 1000;

} // namespace

void DefaultOutboxUnit::kickOutbox(const AccountID& accountID) {
  isolated([&](const Held& held) {
    if (core().stopped(held)) return;
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end()) return;
    const std::shared_ptr<AccountRuntime>& runtime = found->second;
    // An account that is shutting down starts no task (its shutdown would not see it).
    if (!runtime->config(held).isEnabled || runtime->closing(held)) return;
    if (runtime->outboxTask(held)) {
      runtime->outboxRerun(held) = true;
      return;
    }
    // Started inside the isolated stretch, so that exactly one kick finds the slot empty;
    // starting a thread neither waits nor calls out.
    runtime->outboxTask(held) =
        core().spawn([this, accountID](EngineCore&) { outboxLoop(accountID); });
  });
}

namespace {

bool waitingForConnection(const OutboxItem& item) {
  if (item.state != OutboxState::queued || !item.lastError) return false;
  const OutboxOperation::Kind kind = item.operation.kind();
  if (kind == OutboxOperation::Kind::move || kind == OutboxOperation::Kind::delete_)
    return OutboxFailurePolicy::moveWaitsForConnection(*item.lastError);
  return OutboxFailurePolicy::waitsForConnection(*item.lastError);
}

} // namespace

void DefaultOutboxUnit::resumeConnectionWaits(const AccountID& accountID) {
  try {
    std::vector<OutboxItemID> waiting;
    for (const OutboxItem& item : store().items(accountID))
      if (waitingForConnection(item)) waiting.push_back(item.id);
    if (!waiting.empty()) store().bringForward(waiting, deps().now());
  } catch (...) {
    // The items keep their times; their timer or the next kick takes them.
  }
  kickOutbox(accountID);
}

namespace {

/// A send that failed for good on something the account's servers or login name explain: a
/// secure connection that could not be made, or a connection that failed while the message had
/// certainly not gone (never one that may have reached the server).
bool failedOnTheServers(const OutboxItem& item) {
  if (item.state != OutboxState::failed || item.operation.kind() != OutboxOperation::Kind::send ||
      !item.lastError || engine::mayHaveReachedServer(item))
    return false;
  switch (item.lastError->errorCase()) {
  case MailError::Case::tls:
    return true;
  case MailError::Case::network:
    return !isOutcomeUnknown(*item.lastError);
  default:
    return false;
  }
}

/// Queued and handed out by the worker when due (not in the undo window, not parked).
bool workable(const OutboxItem& item) {
  return item.state == OutboxState::queued && item.sendPhase != SendPhase::held &&
         item.sendPhase != SendPhase::awaitingSignIn;
}

} // namespace

void DefaultOutboxUnit::resumeAfterServerChange(const AccountID& accountID) {
  sendUnit().retryAuthFailedSends(accountID);
  try {
    const Date now = deps().now();
    for (const OutboxItem& item : store().items(accountID))
      if (failedOnTheServers(item)) engine::quietly([&] { store().retry(item.id, now); });
    // One time for all of them, the earliest any of them has: the worker takes items by due time,
    // then by when they were made, so the user's order holds whatever back-off each had reached.
    std::vector<OutboxItemID> resumed;
    Date at = now;
    for (const OutboxItem& item : store().items(accountID)) {
      if (!workable(item) || (item.notBefore > now && !item.lastError)) continue;
      resumed.push_back(item.id);
      if (item.notBefore < at) at = item.notBefore;
    }
    if (!resumed.empty()) store().bringForward(resumed, at);
  } catch (...) {
    // The items keep their times; their timer or the next kick takes them.
  }
  engine::announceOutboxChange(core(), accountID, true);
}

bool DefaultOutboxUnit::changesWaitForConnection(const AccountID& accountID) {
  try {
    const std::vector<OutboxItem> items = store().items(accountID);
    return std::any_of(items.begin(), items.end(), waitingForConnection);
  } catch (...) {
    return false;
  }
}

void DefaultOutboxUnit::forgetAccount(const AccountID& accountID) {
  for (const std::string& key : {landingNotesKey(accountID), keptTextsKey(accountID)})
    engine::quietly([&] { store().setSettingData(std::nullopt, key); });
}

void DefaultOutboxUnit::outboxLoop(const AccountID& accountID) {
  const std::shared_ptr<AccountRuntime> runtime =
      isolated([&](const Held& held) -> std::shared_ptr<AccountRuntime> {
        auto found = core().runtimes(held).find(accountID);
        if (found == core().runtimes(held).end()) return nullptr;
        found->second->outboxRerun(held) = false;
        return found->second;
      });
  if (!runtime) return;
  // The look for a further pass and the freeing of the slot are one stretch: a kick in between
  // would otherwise be lost (it finds the slot taken, and the worker ends without its pass).
  // The slot is freed before the last steps, so that a kick meanwhile starts a new worker at once;
  // this task stays among the account's tasks, so that a shutdown still waits for its end.
  bool present = false;
  for (;;) {
    processDueItems(accountID, runtime);
    const bool again = isolated([&](const Held& held) {
      if (runtime->outboxRerun(held) && !isCancelled()) {
        runtime->outboxRerun(held) = false;
        return true;
      }
      runtime->retain(std::exchange(runtime->outboxTask(held), TaskHandle()), held);
      auto found = core().runtimes(held).find(accountID);
      present = found != core().runtimes(held).end() && found->second == runtime;
      return false;
    });
    if (!again) break;
  }
  if (present) accountsUnit().publish(accountID, false);
  scheduleOutboxWake(accountID);
}

void DefaultOutboxUnit::processDueItems(const AccountID& accountID,
                                        const std::shared_ptr<AccountRuntime>& runtime) {
  sendUnit().releaseExpiredHolds(accountID);
  settleFailedFlagChanges(accountID);
  // Discards go before every turn, offline or paused alike: the user's withdrawal waits for no
  // connection, and an item discarded meanwhile is never taken up again.
  runDiscards(accountID);
  if (!core().networkReachable()) return;
  std::unordered_set<OutboxItemID> skipped;
  for (int turn = 0; turn < passTurns; ++turn) {
    if (isCancelled()) return;
    runDiscards(accountID);
    const Date now = deps().now();
    const auto [blocked, sendPause] = isolated([&](const Held& held) {
      const bool paused = runtime->pausedUntil(held) && *runtime->pausedUntil(held) > now;
      return std::make_pair(runtime->status(held).kind() == AccountStatus::Case::needsReauth ||
                                paused,
                            runtime->sendPausedUntil(held));
    });
    if (blocked) return;
    std::vector<OutboxItem> due;
    try {
      due = store().dueItems(accountID, deps().now(), dueBatch);
    } catch (...) {
      return; // the next kick, timer or sync pass tries again
    }
    std::erase_if(due, [&](const OutboxItem& item) {
      if (skipped.contains(item.id)) return true;
      // Sends wait out a pause of the submission server; other work goes on.
      return sendPause && *sendPause > now &&
             item.operation.kind() == OutboxOperation::Kind::send;
    });
    if (due.empty()) return;
    const OutboxItem head = due.front();
    if (const auto* send = head.operation.as<OutboxOperation::Send>()) {
      sendUnit().executeSend(head, send->send);
    } else {
      executeGroup(accountID, due, head);
    }
    // An item its executor left due without counting an attempt is not tried again this pass.
    try {
      for (const OutboxItem& item : store().dueItems(accountID, deps().now(), dueBatch)) {
        if (item.id == head.id && item.attemptCount == head.attemptCount) skipped.insert(head.id);
      }
    } catch (...) {
    }
  }
}

void DefaultOutboxUnit::scheduleOutboxWake(const AccountID& accountID) {
  std::shared_ptr<AccountRuntime> runtime;
  TaskHandle previous;
  const bool proceed = isolated([&](const Held& held) {
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end()) return false;
    runtime = found->second;
    previous = std::exchange(runtime->outboxWake(held), TaskHandle());
    return !core().stopped(held) && !runtime->closing(held);
  });
  previous.cancel();
  if (!proceed) return;
  std::vector<OutboxItem> items;
  try {
    items = store().items(accountID);
  } catch (...) {
    return;
  }
  const Date now = deps().now();
  std::optional<Date> earliest;
  for (const OutboxItem& item : items) {
    if (item.state == OutboxState::queued && item.notBefore > now &&
        (!earliest || item.notBefore < *earliest))
      earliest = item.notBefore;
  }
  if (!earliest) return;
  // The timer holds the engine weakly while it sleeps, so a sleeping timer never keeps an engine
  // alive; the engine's destructor, its stop and the account's shutdown cancel it. It measures
  // its wait when it begins, so that it wakes at the item's time however late it starts.
  std::weak_ptr<EngineCore> weak = core().weak_from_this();
  TaskHandle replaced;
  isolated([&](const Held& held) {
    if (core().stopped(held) || runtime->closing(held)) return;
    replaced = std::exchange(
        runtime->outboxWake(held),
        TaskHandle::spawnDetached([weak, accountID, due = *earliest, clock = deps().now,
                                   sleep = tuning().sleep] {
          try {
            sleep(due.timeIntervalSince(clock()));
          } catch (...) {
            return;
          }
          if (isCancelled()) return;
          auto engine = weak.lock();
          if (!engine || engine->isStopped()) return;
          engine->outbox().kickOutbox(accountID);
        }));
  });
  replaced.cancel();
}

void DefaultOutboxUnit::drainOutbox(const AccountID& accountID, std::optional<double> maxWait) {
  if (!isolated([&](const Held& held) { return core().runtimes(held).contains(accountID); }))
    return;
  kickOutbox(accountID);
  const TaskHandle worker = isolated([&](const Held& held) {
    auto found = core().runtimes(held).find(accountID);
    return found == core().runtimes(held).end() ? TaskHandle() : found->second->outboxTask(held);
  });
  if (!worker) return; // engine stopped or account disabled
  auto gate = std::make_shared<WaitGate>();
  auto resumption = std::make_shared<Resumption>();
  std::stop_callback onCancel(currentStopToken(), [gate] { gate->open(); });
  TaskHandle::spawnDetached([worker, gate] {
    worker.wait();
    gate->open();
  });
  TaskHandle timer;
  if (maxWait) {
    timer = TaskHandle::spawnDetached([gate, seconds = *maxWait, sleep = tuning().sleep] {
      try {
        sleep(seconds);
      } catch (...) {
      }
      gate->open();
    });
  }
  gate->install(resumption);
  resumption->wait();
  // The gate is open for good; a timer still sleeping has nothing left to do.
  timer.cancel();
}

} // namespace zarodido
