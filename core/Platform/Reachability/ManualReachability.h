#pragma once

// A reachability provider moved by hand, for tests and tools: set(false) is the network going
// away, set(true) its return.

#include "Contracts/ReachabilityProviding.h"
#include "Platform/Reachability/ReachabilityState.h"

namespace zarodido {

class ManualReachability final : public ReachabilityProviding {
public:
  explicit ManualReachability(bool online = true) { state_.update(online); }

  bool isOnline() override { return state_.current(); }
  std::shared_ptr<Channel<bool>> updates() override { return state_.stream(); }

  /// Changes the state; an unchanged value is not passed on. Returns whether it changed.
  bool set(bool online) { return state_.update(online); }

private:
  ReachabilityState state_;
};

} // namespace zarodido
