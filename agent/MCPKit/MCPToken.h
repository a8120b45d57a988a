#pragma once

// Agent tokens: "bmt_" and 43 characters of base64url without padding, encoding 32 bytes from the
// secure random source. A token is a secret: never log or print it.

#include <string>
#include <string_view>

namespace mcpkit {

struct MCPToken {
  static constexpr std::string_view prefix = "bmt_";
  /// Characters of a token.
  static constexpr std::size_t length = 47;

  /// A new token. Throws MCPRandomUnavailable when the secure random source fails: a token is
  /// never drawn from a weaker source.
  static std::string generate();

  /// Whether a and b are equal, comparing their bytes in time that depends only on the longer
  /// length (the lengths and every byte position are folded into one difference; a byte beyond a
  /// text's end counts as zero). Never fails.
  static bool equal(std::string_view a, std::string_view b);
};

} // namespace mcpkit
