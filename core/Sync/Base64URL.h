#pragma once

// Base64URL: the URL-safe base-64 text of device sync (RFC 4648, section 5) without "=" padding,
// used for keys, nonces, ciphertexts, signatures, device identifiers and pictures. Decoding is
// strict: only letters, digits, "-" and "_"; no padding, no white space.

#include "Platform/Crypto/CryptoBytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace zarodido::Base64URL {

/// Never fails; empty bytes give the empty text.
std::string encode(crypto::ByteView bytes);
/// The bytes, or absent for any character outside the URL-safe alphabet (including "=", "+", "/"
/// and white space), a length that leaves a remainder of 1 when divided by 4, or left-over bits
/// that are not zero. The empty text gives empty bytes. Never throws.
std::optional<crypto::Bytes> decode(std::string_view text);

} // namespace zarodido::Base64URL
