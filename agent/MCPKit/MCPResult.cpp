/*
 * Turns request outcomes into their log texts and back through one table, so that both directions
 * agree.
 */
#include "MCPKit/MCPResult.h"

#include <array>

namespace mcpkit {
namespace {

// A new outcome needs a row here and a place in allResults, with both sizes raised.
constexpr std::array<std::pair<MCPResult, std::string_view>, 7> resultNames = {{
    {MCPResult::ok, "ok"},
    {MCPResult::error, "error"},
    {MCPResult::denied, "denied"},
    {MCPResult::refused, "refused"},
    {MCPResult::rateLimited, "rate_limited"},
    {MCPResult::declined, "declined"},
    {MCPResult::timedOut, "timed_out"},
}};

} // namespace

const std::array<MCPResult, 7>& allResults() {
  static constexpr std::array<MCPResult, 7> all = {
      MCPResult::ok,          MCPResult::error,    MCPResult::denied,  MCPResult::refused,
      MCPResult::rateLimited, MCPResult::declined, MCPResult::timedOut};
  return all;
}

std::string_view toString(MCPResult result) {
  for (const auto& [value, name] : resultNames)
    if (value == result)
      return name;
  // A value without a row is written as "error", so the log text is never empty; reading unknown
  // text gives none instead.
  return "error";
}

std::optional<MCPResult> resultFromString(std::string_view text) {
  for (const auto& [value, name] : resultNames)
    if (name == text)
      return value;
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, MCPResult result) {
  return out << toString(result);
}

} // namespace mcpkit
