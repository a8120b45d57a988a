/*
 * Draws bytes from OpenSSL and throws instead of returning a buffer that was not filled.
 */
#include "MCPKit/MCPSecureRandom.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace mcpkit {

std::vector<uint8_t> secureRandomBytes(std::size_t count) {
  std::vector<uint8_t> bytes(count);
  if (count == 0)
    return bytes;
  // RAND_bytes takes an int length, so a larger count is refused before the cast.
  if (count > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    ERR_clear_error();
    throw MCPRandomUnavailable();
  }
  return bytes;
}

} // namespace mcpkit
