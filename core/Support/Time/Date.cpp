/*
 * Converts to whole Unix milliseconds, rounding down so that -0.5 ms becomes -1, and reads the
 * system clock.
 */
#include "Support/Time/Date.h"

#include <chrono>
#include <cmath>

namespace zarodido {

int64_t Date::unixMilliseconds() const {
  return static_cast<int64_t>(std::floor(unixSeconds() * 1000.0));
}

Date Date::now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return fromUnixSeconds(std::chrono::duration<double>(since).count());
}

}  // namespace zarodido
