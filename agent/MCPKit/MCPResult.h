#pragma once

#include <optional>
#include <ostream>
#include <string_view>

namespace mcpkit {

/// The outcome of an audited agent request.
enum class MCPResult { ok, error, denied, refused, rateLimited, declined, timedOut };

/// The case name ("ok", "rateLimited", ...).
std::string_view toString(MCPResult result);
std::optional<MCPResult> resultFromString(std::string_view text);
std::ostream& operator<<(std::ostream& out, MCPResult result);

} // namespace mcpkit
