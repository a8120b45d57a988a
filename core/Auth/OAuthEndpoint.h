#pragma once

// The small URL questions the OAuth code asks of endpoint texts. Only absolute URLs with an
// authority ("scheme://host...") are of interest here; nothing is percent-decoded.

#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

/// The pieces of an absolute URL text that the OAuth checks look at.
struct OAuthURLParts {
  /// As written (not lower-cased).
  std::string scheme;
  /// Empty when the URL has no authority ("mailto:x") or an empty one ("https:///x"). An IPv6
  /// literal keeps its brackets ("[::1]").
  std::string host;
  /// True when the authority holds a user part ("https://user@host").
  bool hasUserPart = false;
};

/// Splits text as a URL. No value when it does not parse: empty text, no scheme, a character
/// outside the printable ASCII set that URLs allow (spaces, quotes, "<", ">", "\", "^", "`", "{",
/// "|", "}", controls, non-ASCII), a "%" not followed by two hex digits, an unclosed "[", or a
/// port that is not all digits. Never throws.
std::optional<OAuthURLParts> parseOAuthURL(std::string_view text);

/// Whether text is acceptable as an OAuth endpoint: it parses, has a scheme, a non-empty host and
/// no user part, and its scheme (lower-cased) is "https", or "http" when the lower-cased host is
/// "localhost", "127.0.0.1", "::1" or "[::1]". Never throws.
bool isSecureOAuthEndpoint(std::string_view text);

} // namespace zarodido
