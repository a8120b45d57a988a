/*
 * Splits URL text by narrowing one view step by step: the scheme comes off the front, then the
 * fragment and query off the back, then the authority, and what is left is the path. Each piece is
 * checked against its own character set, and the first failure ends the parse with nothing. Only
 * scheme, host and port are kept; the other pieces are checked and dropped.
 */
#include "Desktop/WebURL.h"

#include "Support/Text/Percent.h"

#include <cctype>

namespace zarodido {

namespace web_url_detail {

bool isUnreserved(char c) {
  // The cast matters in all these tests: the <cctype> functions are undefined for negative values,
  // which a plain char above 127 may have.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

bool isSubDelimiter(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

/// Whether every character of text is one of `allowed` or a well-formed percent-escape.
template <class Allowed> bool onlyURLCharacters(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end fails, while "%41" passes and the
      // index jumps over its digits.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
        return false;
      i += 2;
      continue;
    }
    if (!allowed(c))
      return false;
  }
  return true;
}

bool isPathCharacter(char c) {
  return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
}

// "#" is in none of these sets, which is how a second "#" inside a fragment is refused.
bool isQueryCharacter(char c) {
  return isPathCharacter(c) || c == '?';
}

bool validScheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())))
    return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

// Checks characters only, for two forms: "v", hex digits, a dot and more text, or hex digits, dots
// and at least one colon. Whether the latter is a real address is settled later, when the host
// policy reads its bytes.
bool validIPLiteral(std::string_view inside) {
  if (inside.empty())
    return false;
  if (inside.front() == 'v' || inside.front() == 'V') {
    const std::size_t dot = inside.find('.');
    // A dot below index 2 would leave no hex digit after the "v": "v1.a" passes, "v.a" does not.
    if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inside.size())
      return false;
    for (std::size_t i = 1; i < dot; ++i)
      if (!isHex(inside[i]))
        return false;
    for (char c : inside.substr(dot + 1))
      if (!isUnreserved(c) && !isSubDelimiter(c) && c != ':')
        return false;
    return true;
  }
  for (char c : inside)
    if (!isHex(c) && c != ':' && c != '.')
      return false;
  return inside.find(':') != std::string_view::npos;
}

} // namespace web_url_detail

std::optional<WebURL> WebURL::parse(std::string_view text) {
  using namespace web_url_detail;
  WebURL url;
  std::string_view rest = text;

  const std::size_t colon = rest.find(':');
  const std::size_t firstDelimiter = rest.find_first_of("/?#");
  // A colon counts as the scheme's end only before the first "/", "?" or "#", so "/a:b" is a
  // relative reference with no scheme.
  if (colon != std::string_view::npos &&
      (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
    const std::string_view scheme = rest.substr(0, colon);
    if (!validScheme(scheme))
      return std::nullopt;
    url.scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }

  std::string_view fragment;
  // Cut before the query, because a fragment may hold "?": in "a#b?c" the fragment is "b?c" and
  // there is no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (!onlyURLCharacters(fragment, isQueryCharacter))
      return std::nullopt;
  }
  std::string_view query;
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    if (!onlyURLCharacters(query, isQueryCharacter))
      return std::nullopt;
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // Query and fragment are already gone, so a slash or the end of the text closes the authority.
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userInfo = authority.substr(0, at);
      if (!onlyURLCharacters(
              userInfo, [](char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':'; }))
        return std::nullopt;
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    // Handled apart because the colons inside brackets do not start a port: "[::1]:443" gives host
    // "::1" and port "443".
    if (authority.starts_with("[")) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos || !validIPLiteral(authority.substr(1, close - 1)))
        return std::nullopt;
      host = authority.substr(0, close + 1);
      authority.remove_prefix(close + 1);
      if (!authority.empty() && authority.front() != ':')
        return std::nullopt;
      if (!authority.empty())
        url.port = std::string(authority.substr(1));
      url.host = std::string(host.substr(1, host.size() - 2));
    } else {
      // Splits at the last colon; an earlier one stays in the host and fails the check below, so
      // "a:b:80" does not parse. "a:" gives a port that is present but empty.
      if (const std::size_t portColon = authority.rfind(':'); portColon != std::string_view::npos) {
        url.port = std::string(authority.substr(portColon + 1));
        host = authority.substr(0, portColon);
      }
      if (!onlyURLCharacters(host, [](char c) { return isUnreserved(c) || isSubDelimiter(c); }))
        return std::nullopt;
      // Decoding follows the character check, so the stored host can hold characters that are not
      // allowed raw, such as ":" from "%3A". When decoding fails, the host stays absent but the
      // parse goes on.
      if (auto decoded = text::percentDecodedUTF8(host))
        url.host = std::move(*decoded);
    }
    if (url.port) {
      for (char c : *url.port)
        if (!std::isdigit(static_cast<unsigned char>(c)))
          return std::nullopt;
    }
  }
  // Without an authority everything after the scheme lands here: "mailto:a@b" has the path "a@b"
  // and no host.
  if (!onlyURLCharacters(rest, isPathCharacter))
    return std::nullopt;
  return url;
}

} // namespace zarodido
