/*
 * Computes SHA-256 with OpenSSL's one-shot digest call and writes a leading part of it as
 * hexadecimal.
 */
#include "MCPKit/MCPDigest.h"

#include "Support/Text/Hex.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace mcpkit {

std::array<uint8_t, 32> sha256(std::string_view text) {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  static const char empty = 0;
  // An empty view may hold a null pointer, so a static byte stands in as a valid address of length
  // 0.
  const char* input = text.empty() ? &empty : text.data();
  if (EVP_Digest(input, text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    // Empties the thread's OpenSSL error queue, so a later call does not find this failure.
    ERR_clear_error();
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

std::string sha256Hex(std::string_view text, std::size_t count) {
  const std::array<uint8_t, 32> digest = sha256(text);
  std::string out;
  for (std::size_t i = 0; i < std::min<std::size_t>(count, digest.size()); ++i) {
    out += zarodido::text::hexDigit(digest[i] >> 4);
    out += zarodido::text::hexDigit(digest[i]);
  }
  return out;
}

} // namespace mcpkit
