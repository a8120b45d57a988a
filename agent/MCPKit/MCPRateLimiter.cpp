#include "MCPKit/MCPRateLimiter.h"

#include "Support/Concurrency/Clock.h"

#include <algorithm>

namespace mcpkit {

MCPRateLimiter::MCPRateLimiter(std::shared_ptr<zarodido::Clock> clock) : clock_(std::move(clock)) {}

bool MCPRateLimiter::allow(const std::string& key, int64_t perMinute) {
  std::lock_guard guard(lock_);
  const Date now = clock_->now();
  Hits& hits = hits_[key];
  std::deque<Date>& times = hits.times;
  const auto aged = [&](Date t) { return now.timeIntervalSince(t) >= 60; };
  if (hits.ascending) {
    while (!times.empty() && aged(times.front()))
      times.pop_front();
  } else {
    // After the clock went back a later entry can be older: every entry is judged on its own.
    std::erase_if(times, aged);
    hits.ascending = std::is_sorted(times.begin(), times.end());
  }
  const int64_t cap = std::max<int64_t>(perMinute, 1);
  if (static_cast<int64_t>(times.size()) >= cap)
    return false;
  if (!times.empty() && now < times.back())
    hits.ascending = false;
  times.push_back(now);
  return true;
}

} // namespace mcpkit
