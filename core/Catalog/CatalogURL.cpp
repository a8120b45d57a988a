/*
 * Tests a text against the RFC 3986 grammar by cutting it from the outside in: the scheme at the
 * first colon, then the fragment, the query and the authority, which leaves the path. One
 * character check serves most pieces and differs only in the extra characters each may hold.
 * Nothing is decoded or lower-cased, and the first piece that fails ends the parse without a
 * result.
 */
#include "Catalog/CatalogURL.h"

namespace zarodido {

namespace {

bool isURLAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isURLDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isURLHexDigit(char c) {
  return isURLDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isURLUnreserved(char c) {
  return isURLAlpha(c) || isURLDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isURLSubDelim(char c) {
  switch (c) {
  case '!':
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
    return true;
  default:
    return false;
  }
}

/// True when every character of text is unreserved, a sub-delimiter, one of extra, or part of a
/// well-formed percent escape.
bool urlCharactersAllowed(std::string_view text, std::string_view extra) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text. In "a%4" the "%" is at 1 and 1 + 2 equals the size
      // 3, so the text is refused before text[3] is read.
      if (i + 2 >= text.size())
        return false;
      if (!isURLHexDigit(text[i + 1]) || !isURLHexDigit(text[i + 2]))
        return false;
      i += 2;
      continue;
    }
    if (isURLUnreserved(c) || isURLSubDelim(c))
      continue;
    if (extra.find(c) != std::string_view::npos)
      continue;
    return false;
  }
  return true;
}

bool isURLIPLiteralBody(std::string_view body) {
  if (body.empty())
    return false;
  if (body.front() == 'v' || body.front() == 'V') {
    // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
    const size_t dot = body.find('.');
    // At least one hex digit must stand between the "v" and the dot: "v.x" has its dot at 1 and
    // fails, "v1.x" has it at 2 and goes on.
    if (dot == std::string_view::npos || dot < 2)
      return false;
    for (size_t i = 1; i < dot; ++i) {
      if (!isURLHexDigit(body[i]))
        return false;
    }
    const std::string_view rest = body.substr(dot + 1);
    if (rest.empty())
      return false;
    for (const char c : rest) {
      if (!isURLUnreserved(c) && !isURLSubDelim(c) && c != ':')
        return false;
    }
    return true;
  }
  for (const char c : body) {
    if (!isURLHexDigit(c) && c != ':' && c != '.')
      return false;
  }
  return body.find(':') != std::string_view::npos;
}

bool isURLPort(std::string_view port) {
  for (const char c : port) {
    if (!isURLDigit(c))
      return false;
  }
  return true;
}

/// Checks an authority and returns its host; none when it is not well formed.
std::optional<std::string> urlAuthorityHost(std::string_view authority) {
  std::string_view hostAndPort = authority;
  // The first "@" ends the user information. A second one falls into the host or port, where it is
  // not allowed, so the authority is refused.
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    if (!urlCharactersAllowed(authority.substr(0, at), ":"))
      return std::nullopt;
    hostAndPort = authority.substr(at + 1);
  }
  std::string_view host;
  std::string_view port;
  if (!hostAndPort.empty() && hostAndPort.front() == '[') {
    const size_t close = hostAndPort.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    if (!isURLIPLiteralBody(hostAndPort.substr(1, close - 1)))
      return std::nullopt;
    host = hostAndPort.substr(0, close + 1);
    const std::string_view after = hostAndPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return std::nullopt;
      port = after.substr(1);
    }
  } else {
    const size_t colon = hostAndPort.find(':');
    // Without a colon the count is npos and the host is the whole text. An IPv6 address without
    // brackets fails here: "::1" gives an empty host and the port ":1", which is not all digits.
    host = hostAndPort.substr(0, colon);
    if (colon != std::string_view::npos)
      port = hostAndPort.substr(colon + 1);
    if (!urlCharactersAllowed(host, ""))
      return std::nullopt;
  }
  if (!isURLPort(port))
    return std::nullopt;
  return std::string(host);
}

} // namespace

std::optional<AbsoluteURLParts> parseAbsoluteURL(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isURLAlpha(text[0]))
    return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  for (const char c : scheme) {
    if (!isURLAlpha(c) && !isURLDigit(c) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);

  // The fragment and the query may hold "/", "?", ":" and "@" besides path characters.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment is cut before the query because it may itself hold "?": in "s:/p#a?b" there is
    // no query. A second "#" is refused, as it is not among the characters allowed here.
    if (!urlCharactersAllowed(rest.substr(hash + 1), ":@/?"))
      return std::nullopt;
    rest = rest.substr(0, hash);
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    if (!urlCharactersAllowed(rest.substr(question + 1), ":@/?"))
      return std::nullopt;
    rest = rest.substr(0, question);
  }

  AbsoluteURLParts parts{std::string(scheme), std::nullopt};
  std::string_view path = rest;
  if (rest.starts_with("//")) {
    const std::string_view afterSlashes = rest.substr(2);
    const size_t slash = afterSlashes.find('/');
    auto host = urlAuthorityHost(afterSlashes.substr(0, slash));
    if (!host)
      return std::nullopt;
    parts.host = std::move(*host);
    path = slash == std::string_view::npos ? std::string_view() : afterSlashes.substr(slash);
  }
  if (!urlCharactersAllowed(path, ":@/"))
    return std::nullopt;
  return parts;
}

} // namespace zarodido
