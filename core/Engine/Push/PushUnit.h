#pragma once

// The push unit: each enabled account's push task, which idles on the inbox over a connection of
// its own (or polls when the server lacks IDLE); notices become a debounced inbox sync; and the
// reachability watcher, which takes the accounts offline and back. Its files are in Push/.

#include "Contracts/Identifiers.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/TaskHandle.h"

#include <memory>

namespace zarodido {

class EngineCore;

class PushUnit {
public:
  virtual ~PushUnit() = default;
  static std::unique_ptr<PushUnit> make(EngineCore& core);

  /// (Re)starts the account's push task when started, online, enabled and not needsReauth.
  virtual void startPush(const AccountID& accountID) = 0;
  /// (Re)starts the account's debounced inbox sync: one inbox sync `delay` seconds after the
  /// last call.
  virtual void scheduleInboxSync(const AccountID& accountID, double delay) = 0;
  /// (Re)starts the reachability watcher.
  virtual void startReachabilityWatcher() = 0;
  /// Takes the reachability watcher out of the unit (the caller cancels and awaits it).
  virtual TaskHandle takeReachabilityWatcherLocked(const ActorMutex::Held& held) = 0;
  /// Marks the engine offline: push and offline tasks stop, every account shows offline (one
  /// needing sign-in keeps that). Does nothing when already offline.
  virtual void goOffline() = 0;
};

} // namespace zarodido
