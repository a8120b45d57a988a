#pragma once

// Base64 as RFC 4648 defines it: the standard alphabet with "=" padding (JSON bytes, MIME bodies,
// SASL) and the URL-safe alphabet without padding (tokens, PKCE, synced keys).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::base64 {

/// Standard alphabet, padded to a multiple of four characters, no line breaks.
std::string encode(std::span<const uint8_t> bytes);
std::string encode(std::string_view bytes);

/// Strict standard Base64: the length must be a multiple of four, "=" may only end the text (one
/// or two of them, as the length of the data requires), every other character must be in the
/// alphabet, and the bits that padding leaves over must be zero. Empty text gives empty bytes.
/// Anything else, white space included, gives nullopt.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

/// As decode, but CR and LF anywhere are skipped first (MIME bodies break lines every 76
/// characters). Other white space is still refused.
std::optional<std::vector<uint8_t>> decodeIgnoringLineBreaks(std::string_view text);

/// URL-safe alphabet ("-" and "_" for "+" and "/"), without padding.
std::string encodeURL(std::span<const uint8_t> bytes);
std::string encodeURL(std::string_view bytes);

/// Strict base64url without padding: only the URL-safe alphabet, no "=", a length that is not
/// 1 modulo 4, zero left-over bits. Anything else gives nullopt.
std::optional<std::vector<uint8_t>> decodeURL(std::string_view text);

}  // namespace zarodido::base64
