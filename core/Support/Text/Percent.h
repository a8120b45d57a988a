#pragma once

// Percent-escapes ("%41") as URLs, query strings and RFC 2231 parameters spell bytes.

#include <optional>
#include <string>
#include <string_view>

namespace zarodido::text {

/// Decodes every "%XX" escape (hex digits in either case); "+" stays "+". None when a "%" lacks
/// two hexadecimal digits after it or when the decoded bytes are not well-formed UTF-8.
std::optional<std::string> percentDecodedUTF8(std::string_view text);

/// Keeps ASCII letters, digits and "-", ".", "_", "~"; writes every other byte as "%" and two
/// upper-case hex digits (a space is "%20", never "+").
std::string percentEncodedUnreserved(std::string_view text);

} // namespace zarodido::text
