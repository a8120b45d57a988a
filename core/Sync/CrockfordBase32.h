#pragma once

// Crockford base 32, the human-typable form of the typed pairing code: the 32 symbols
// "0123456789ABCDEFGHJKMNPQRSTVWXYZ", five bits each, most significant bit first, no padding and
// no check symbol.

#include "Platform/Crypto/CryptoBytes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarodido::CrockfordBase32 {

/// The 32 symbols; a symbol's position is its value.
inline constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

/// Upper-case symbols, ceil(8 × bytes / 5) of them; a last group of fewer than five bits is padded
/// with zero bits on the right. Never fails.
std::string encode(crypto::ByteView bytes);

/// Reads text case-insensitively, skipping "-" and " ", with "O" read as 0 and "I" and "L" as 1.
/// Absent for any other character outside the alphabet, when the result is not exactly byteCount
/// bytes, or when the bits left over at the end are not all zero. Never throws.
std::optional<crypto::Bytes> decode(std::string_view text, std::size_t byteCount);

} // namespace zarodido::CrockfordBase32
