#include "MCPKit/MCPResult.h"

#include <array>

namespace mcpkit {
namespace {

constexpr std::array<std::pair<MCPResult, std::string_view>, 7> resultNames = {{
    {MCPResult::ok, "ok"},
    {MCPResult::error, "error"},
    {MCPResult::denied, "denied"},
    {MCPResult::refused, "refused"},
    {MCPResult::rateLimited, "rateLimited"},
    {MCPResult::declined, "declined"},
    {MCPResult::timedOut, "timedOut"},
}};

} // namespace

std::string_view toString(MCPResult result) {
  for (const auto& [value, name] : resultNames)
    if (value == result)
      return name;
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
