#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::APIBase64 {

/// Decodes the base64url text in which a provider hands out a raw message: "-" and "_" read as
/// "+" and "/", white space anywhere (Unicode white space included) is dropped, "=" is appended to
/// a multiple of four, then strict standard base64. Padded text and the standard alphabet decode
/// alike. Absent for any other character or a length that leaves 1 over 4. Linear.
std::optional<std::vector<uint8_t>> decodeURLSafe(std::string_view text);

/// The URL-safe base64 of bytes without "=" (what the Gmail API takes as "raw").
std::string encodeURLSafe(const std::vector<uint8_t>& bytes);

} // namespace zarodido::APIBase64
