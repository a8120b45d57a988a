#pragma once

// SHA-256 for the names agent access derives from texts (session ids, folder names).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mcpkit {

/// The SHA-256 digest of the bytes of text.
std::array<uint8_t, 32> sha256(std::string_view text);

/// The first `count` bytes (at most 32) of the SHA-256 digest of text, in lower-case hexadecimal.
std::string sha256Hex(std::string_view text, std::size_t count);

} // namespace mcpkit
