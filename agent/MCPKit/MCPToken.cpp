/*
 * Makes agent tokens from secure random bytes and compares two texts without stopping at the first
 * difference.
 */
#include "MCPKit/MCPToken.h"

#include "MCPKit/MCPSecureRandom.h"
#include "Support/Text/Base64.h"

#include <algorithm>
#include <cstdint>

namespace mcpkit {

std::string MCPToken::generate() {
  const std::vector<uint8_t> bytes = secureRandomBytes(32);
  return std::string(prefix) + zarodido::base64::encodeURL(bytes);
}

bool MCPToken::equal(std::string_view a, std::string_view b) {
  const std::size_t longer = std::max(a.size(), b.size());
  // The lengths need their own term because padding hides them: "ab" against "ab" plus a zero byte
  // leaves bytes at 0, while 2 ^ 3 gives 1 here.
  std::size_t difference = a.size() ^ b.size();
  // volatile keeps the compiler from ending the loop at the first difference.
  volatile uint8_t bytes = 0;
  for (std::size_t i = 0; i < longer; ++i) {
    const uint8_t x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0;
    const uint8_t y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0;
    bytes = static_cast<uint8_t>(bytes | (x ^ y));
  }
  return (difference | bytes) == 0;
}

} // namespace mcpkit
