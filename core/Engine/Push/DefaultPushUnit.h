#pragma once

// The push unit's implementation (private to Push/).

#include "Engine/EngineCore.h"
#include "Engine/Push/PushUnit.h"

namespace zarodido {

class DefaultPushUnit final : public PushUnit, private EngineUnit {
public:
  explicit DefaultPushUnit(EngineCore& core) : EngineUnit(core) {}

  void startPush(const AccountID& accountID) override;
  void scheduleInboxSync(const AccountID& accountID, double delay) override;
  void startReachabilityWatcher() override;
  TaskHandle takeReachabilityWatcherLocked(const Held& held) override;
  void goOffline() override;

  /// The push task's body: IDLE cycles on a connection of its own, reconnecting after failures
  /// (idleReconnectBackoff; its first wait for as long as changes wait in the outbox for the
  /// server), with the polling loop beside it on a child task for as long as it runs (alone when
  /// the server lacks IDLE). A connection that cannot be opened
  /// is one of the account's network failures (noteConnectionFailure); the first connection after
  /// failures sends the changes that waited for it. Holds the core only while it works, never
  /// while it waits.
  static void pushLoop(const std::weak_ptr<EngineCore>& weak, DefaultPushUnit* unit,
                       const AccountID& accountID);
  /// A sync of every folder every pollInterval (longer after transport failures).
  static void pollLoop(const std::weak_ptr<EngineCore>& weak, DefaultPushUnit* unit,
                       const AccountID& accountID);
  /// Selects the inbox, catches up once, then turns each IDLE notice into a debounced sync;
  /// throws when the IDLE ends.
  void idleCycle(const AccountID& accountID, IMAPSession& session);
  void fireDebouncedInboxSync(const AccountID& accountID);
  void reachabilityChanged(bool online);
  bool pushMayRun(const AccountID& accountID, bool checkReauth) const;

private:
  /// The reachability watcher; guarded by the engine's mutex.
  Guarded<TaskHandle> reachTask_;
};

} // namespace zarodido
