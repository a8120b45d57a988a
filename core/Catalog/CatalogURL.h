#pragma once

// The one URL test the catalog needs: whether a text is an absolute URL by RFC 3986, and its
// scheme and host when it is. Links and sources of the catalog are checked with it, and the help
// pages of the onboarding list are only handed out when they pass it.

#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

struct AbsoluteURLParts {
  /// As written (not lower-cased).
  std::string scheme;
  /// The host of the authority as written, without port or user information; brackets kept for
  /// an IP literal. Absent when the URL has no authority ("mailto:x"); may be empty ("file:///").
  std::optional<std::string> host;
};

/// The parts of text when it is an absolute URL by RFC 3986 ("scheme:" followed by a hierarchical
/// part, an optional "?query" and "#fragment"); none otherwise. Only the characters RFC 3986
/// allows pass: spaces, non-ASCII characters, "<", ">", "\", "{", "}", "|", "^", "`" and a "%"
/// not followed by two hex digits make the text no URL. A port must be decimal digits.
std::optional<AbsoluteURLParts> parseAbsoluteURL(std::string_view text);

} // namespace zarodido
