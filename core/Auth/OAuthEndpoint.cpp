/*
 * Splits a URL text into scheme, host and a mark for a user part, and decides whether an endpoint
 * may receive OAuth traffic. isSecureOAuthEndpoint builds on parseOAuthURL: text that does not
 * parse is refused, and the rest is judged by its parts.
 */
#include "Auth/OAuthEndpoint.h"

#include <cctype>

namespace zarodido {
namespace {

// Admits printable ASCII without the characters listed below. Bytes from 0x80 up are refused, so a
// host or path in UTF-8 has to be encoded beforehand.
bool oauthURLCharAllowed(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F)
    return false;
  switch (c) {
  case '"':
  case '<':
  case '>':
  case '\\':
  case '^':
  case '`':
  case '{':
  case '|':
  case '}':
    return false;
  default:
    return true;
  }
}

std::string oauthLowered(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for negative values other than EOF, which a plain
  // char can hold.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

} // namespace

std::optional<OAuthURLParts> parseOAuthURL(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!oauthURLCharAllowed(c))
      return std::nullopt;
    if (c == '%') {
      // The length test comes first so that the digits are never read past the end: in "a%4" the
      // percent sign is at 1, and 1 + 2 reaches the size of 3.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return std::nullopt;
    }
  }
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  OAuthURLParts parts;
  parts.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // A custom scheme such as "myapp:done" ends here, valid but with an empty host.
  if (rest.substr(0, 2) != "//")
    return parts; // no authority: no host
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Everything up to the last "@" is user data, so "a@b@host" has the host "host". Taking the
  // first "@" would report a different host.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.hasUserPart = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  // An IPv6 address contains colons, so its brackets are handled before any search for a port. The
  // host keeps the brackets, as in "[::1]".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    parts.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return std::nullopt;
      port = after.substr(1);
    }
  } else {
    // Without brackets, the first colon starts the port. A bare "::1" thus gives an empty host and
    // the port ":1", which the digit check below refuses.
    const std::size_t portColon = authority.find(':');
    parts.host = std::string(authority.substr(0, portColon));
    if (portColon != std::string_view::npos)
      port = authority.substr(portColon + 1);
    if (parts.host.find_first_of("[]") != std::string::npos)
      return std::nullopt;
  }
  // An empty port, as in "host:", passes this loop.
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return std::nullopt;
  return parts;
}

bool isSecureOAuthEndpoint(std::string_view text) {
  const auto parts = parseOAuthURL(text);
  if (!parts || parts->scheme.empty() || parts->host.empty() || parts->hasUserPart)
    return false;
  const std::string scheme = oauthLowered(parts->scheme);
  if (scheme == "https")
    return true;
  if (scheme != "http")
    return false;
  const std::string host = oauthLowered(parts->host);
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

} // namespace zarodido
