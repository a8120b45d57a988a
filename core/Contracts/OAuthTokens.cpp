#include "Contracts/OAuthTokens.h"

#include <cmath>
#include <ctime>
#include <ostream>

#include <fmt/format.h>

namespace zarodido {

namespace {

// The platform's default text of a point in time: "yyyy-MM-dd HH:mm:ss +0000" in UTC, fraction
// dropped (rounded toward the past, so 0.9 s before a minute still reads as the previous second).
std::string oauthTokensDateText(Date date) {
  double unix = std::floor(date.unixSeconds());
  // Keep gmtime_r inside the years it can represent with four digits; a date this far out is
  // nonsense from a token endpoint, and the text only has to stay readable.
  constexpr double lowest = -62135596800.0;  // 0001-01-01
  constexpr double highest = 253402300799.0; // 9999-12-31 23:59:59
  if (!std::isfinite(unix) || unix < lowest)
    unix = lowest;
  if (unix > highest)
    unix = highest;
  std::time_t seconds = static_cast<std::time_t>(unix);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

} // namespace

std::string OAuthTokens::description() const {
  return "OAuthTokens(expiresAt: " + oauthTokensDateText(expiresAt) + ", <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const OAuthTokens& tokens) {
  return out << tokens.description();
}

void PrintTo(const OAuthTokens& tokens, std::ostream* out) {
  *out << tokens.description();
}

void PrintTo(const PKCEPair&, std::ostream* out) {
  *out << "PKCEPair(<redacted>)";
}

} // namespace zarodido
