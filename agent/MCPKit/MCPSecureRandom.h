#pragma once

// The secure random source of agent access (OpenSSL's DRBG, seeded by the kernel). Tokens are
// drawn from it only; there is no weaker fallback.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace mcpkit {

/// The secure random source failed; nothing drawn from it may be used.
class MCPRandomUnavailable : public std::runtime_error {
public:
  MCPRandomUnavailable() : std::runtime_error("the secure random source failed") {}
};

/// count fresh random bytes. Throws MCPRandomUnavailable when the source fails.
std::vector<uint8_t> secureRandomBytes(std::size_t count);

} // namespace mcpkit
