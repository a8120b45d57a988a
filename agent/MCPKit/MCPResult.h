#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

namespace mcpkit {

/// The outcome of an audited agent request.
enum class MCPResult { ok, error, denied, refused, rateLimited, declined, timedOut };

/// Every result, in the order the activity filter lists them.
const std::array<MCPResult, 7>& allResults();
/// The raw value written to the activity log and its exports: "ok", "error", "denied", "refused",
/// "rate_limited", "declined" or "timed_out".
std::string_view toString(MCPResult result);
/// The result of a raw value (compared exactly); none for any other text.
std::optional<MCPResult> resultFromString(std::string_view text);
std::ostream& operator<<(std::ostream& out, MCPResult result);

} // namespace mcpkit
