#pragma once

#include "Support/Concurrency/Channel.h"

#include <memory>

namespace zarodido {

/// Whether the machine has a usable network path, and changes of that. Implementations guard
/// their own state: any thread may call them.
class ReachabilityProviding {
public:
  virtual ~ReachabilityProviding() = default;

  /// Whether the machine can reach the network now. Never throws.
  virtual bool isOnline() = 0;
  /// A new, independent stream on every call: first the current state, then every change (a
  /// value equal to the previous one is not sent again); it keeps the 8 newest undelivered values.
  /// Returns at once; never throws. Dropping the stream ends it.
  virtual std::shared_ptr<Channel<bool>> updates() = 0;
};

} // namespace zarodido
