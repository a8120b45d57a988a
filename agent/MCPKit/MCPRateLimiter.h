#pragma once

// Caps how many events of one kind may happen within any 60 seconds: a sliding window per key.

#include "MCPKit/MCPCommon.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zarodido {
class Clock;
}

namespace mcpkit {

/// Any thread may call allow; each call is atomic, so two concurrent calls never both take the last
/// free place. A key's record is pruned only when that key is asked again; keys are never removed
/// (the service uses one per registered agent and one for refusals). Memory per key is bounded by
/// its cap.
class MCPRateLimiter {
public:
  explicit MCPRateLimiter(std::shared_ptr<zarodido::Clock> clock);

  /// True when one more event for `key` may happen now, and records it; false otherwise. Times 60
  /// seconds old or older no longer count (a time later than now, after the clock went back, still
  /// does). A cap below 1 behaves as 1. A refused event is not recorded, so refusals do not
  /// prolong the wait. Never fails.
  bool allow(const std::string& key, int64_t perMinute);

private:
  struct Hits {
    /// The allowed events' times, in the order they were allowed.
    std::deque<Date> times;
    /// Whether the times never went back (the clock did not), so that the oldest is first.
    bool ascending = true;
  };

  std::shared_ptr<zarodido::Clock> clock_;
  std::mutex lock_;
  std::map<std::string, Hits, std::less<>> hits_;
};

} // namespace mcpkit
