#pragma once

// A strict reading of URL text (RFC 3986) for links and addresses taken from mail.

#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

/// The parts of a URL that the unsubscribe rules look at. Parsing adds no percent-encoding: text
/// with a character a URL may not hold (a space, "<", a quote, non-ASCII, a lone "%") does not
/// parse.
struct WebURL {
  /// The scheme as written (case kept); empty for a relative reference.
  std::string scheme;
  /// The host of the authority, percent-escapes decoded, without the brackets of an IP literal;
  /// absent when the URL has no authority ("mailto:x", "https:path") or the escapes do not decode
  /// to UTF-8. May be empty ("https:///path").
  std::optional<std::string> host;
  /// The port when one is written.
  std::optional<std::string> port;

  /// Nothing when text is not a URL or relative reference: a bad scheme, a character outside the
  /// URL character set, a "%" without two hex digits, a second "#", brackets outside the host, a
  /// malformed IP literal or a port that is not all digits. Linear in the length of text.
  static std::optional<WebURL> parse(std::string_view text);
};

} // namespace zarodido
