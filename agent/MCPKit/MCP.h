#pragma once

// The shared vocabulary of the helper program and the app: the identity the helper announces over
// MCP, the protocol versions it speaks, its environment variables, the wire version and the limits
// of the app socket, and the refusal codes of a reply frame. Constants and one pure function.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace mcpkit {

struct MCP {
  static constexpr std::string_view serverName = "brisvane";
  static constexpr std::string_view serverTitle = "Brisvane Mail";
  static constexpr std::string_view serverVersion = "0.1.0";
  /// The MCP protocol versions the helper speaks, oldest first.
  static constexpr std::array<std::string_view, 2> knownProtocolVersions = {"2025-06-18",
                                                                            "2025-11-25"};
  /// The value of "v" in every request frame; the app accepts no other.
  static constexpr int wireVersion = 1;
  static constexpr std::string_view tokenEnv = "BRISVANE_MCP_TOKEN";
  static constexpr std::string_view socketEnv = "BRISVANE_SOCKET";
  /// The largest request frame the app accepts, its line feed not counted.
  static constexpr std::size_t maxFrameBytes = 1048576;
  /// The largest reply frame a link reads, its line feed not counted.
  static constexpr std::size_t maxReplyBytes = 4194304;
  /// How long the helper's link waits for one reply, in seconds.
  static constexpr int linkTimeoutSeconds = 240;
  /// The longest the app waits for the user to confirm an agent's send or write, whatever the
  /// policy says: the answer must reach the helper before its link gives up, or the agent would be
  /// told the request failed while the message still goes out. The margin covers the send itself
  /// (the app's undo window included).
  static constexpr int maxConfirmTimeoutSeconds = linkTimeoutSeconds - 60;

  /// The protocol version to answer in the `initialize` result, comparing versions as plain text:
  /// none requested gives the latest known; a known version is echoed; one later than the latest
  /// gives the latest; anything else (older, between two known ones, empty) gives the oldest.
  /// Never fails.
  static std::string_view negotiate(std::optional<std::string_view> requested);
};

/// The refusal codes of a reply frame's "code".
struct MCPWireCode {
  /// Unknown or revoked token, access switched off, agent not allowed, client name not accepted.
  static constexpr std::string_view refused = "refused";
  /// The agent used up its requests for the current minute.
  static constexpr std::string_view rateLimited = "rate_limited";
  /// Not a JSON object with "v" 1 and a text "op", an unknown operation, or too large.
  static constexpr std::string_view badRequest = "bad_request";
  /// The error text of a rate_limited reply: the agent's requests of the minute are used up, or
  /// the app has no room for another connection.
  static constexpr std::string_view tooManyRequests =
      "Too many requests. Slow down and try again in a minute.";
};

} // namespace mcpkit
