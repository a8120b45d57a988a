/*
 * Splits URLs into pieces, resolves references against a base and supplies the decoding,
 * splitting, number and host helpers that go with this. parse takes off the scheme and hands the
 * remainder to urlParseAfterScheme, which checks the authority apart from the path, query and
 * fragment; resolve sends a reference without a scheme the same way and fills its gaps from the
 * base. Input that breaks a rule comes back as an empty optional, passed up through the callers.
 * Pieces stay percent-encoded in Components. Nothing is shared between calls but the IDNA handle
 * in hostToASCII.
 */
#include "Rendering/LinkClassifierURL.h"

#include "Support/Text/CountedList.h"
#include "Support/Text/Hex.h"
#include "Support/Text/Percent.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <mutex>

namespace zarodido::LinkClassifierURL {

namespace {

bool urlIsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool urlIsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Characters that never stand in a URL as written here: white space, controls, non-ASCII (hosts
// are checked separately) and the delimiters RFC 3986 excludes that browsers would escape.
bool urlIsForbidden(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\';
}

// Every "%" is followed by two hexadecimal digits and no forbidden byte appears.
bool urlPartIsClean(std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    if (urlIsForbidden(c))
      return false;
    if (c == '%') {
      if (i + 2 >= part.size())
        return false;
      if (text::hexDigitValue(part[i + 1]) < 0 || text::hexDigitValue(part[i + 2]) < 0)
        return false;
    }
  }
  return true;
}

std::optional<std::size_t> urlSchemeEnd(std::string_view text) {
  if (text.empty() || !urlIsAlpha(text[0]))
    return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':')
      return i;
    if (!(urlIsAlpha(c) || urlIsDigit(c) || c == '+' || c == '-' || c == '.'))
      return std::nullopt;
  }
  return std::nullopt;
}

bool urlIsASCII(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

// An absent userInfo or port means that its delimiter was not written; an empty string means that
// it was, as in "host:".
struct URLAuthorityParts {
  std::optional<std::string> userInfo;
  std::string host;
  std::optional<std::string> port;
};

std::optional<URLAuthorityParts> urlParseAuthority(std::string_view authority) {
  URLAuthorityParts parts;
  std::string_view hostPort = authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto user = authority.substr(0, at);
    if (!urlPartIsClean(user))
      return std::nullopt;
    parts.userInfo = std::string(user);
    hostPort = authority.substr(at + 1);
  }
  std::string_view host;
  std::optional<std::string_view> port;
  // A bracketed host holds colons of its own, so "]" marks its end and only the text after it may
  // be a port. "[::1]:80" gives "[::1]", brackets kept, and "80"; "[::1]80" is refused.
  if (!hostPort.empty() && hostPort[0] == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    host = hostPort.substr(0, close + 1);
    const auto rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':')
        return std::nullopt;
      port = rest.substr(1);
    }
    for (const char c : host.substr(1, host.size() - 2))
      if (!(text::hexDigitValue(c) >= 0 || c == ':' || c == '.'))
        return std::nullopt;
    parts.host = std::string(host);
  } else {
    if (const auto colon = hostPort.rfind(':'); colon != std::string_view::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
    } else {
      host = hostPort;
    }
    if (urlIsASCII(host)) {
      if (!urlPartIsClean(host))
        return std::nullopt;
      parts.host = std::string(host);
    } else {
      // Conversion comes before the check because urlPartIsClean refuses every non-ASCII byte. A
      // converted host is lower-case, while an ASCII one keeps its case.
      auto ascii = hostToASCII(host);
      if (!ascii || !urlPartIsClean(*ascii))
        return std::nullopt;
      parts.host = std::move(*ascii);
    }
  }
  if (port) {
    for (const char c : *port)
      if (!urlIsDigit(c))
        return std::nullopt;
    parts.port = std::string(*port);
  }
  return parts;
}

// Splits "path?query#fragment" into its pieces.
void urlSplitTail(std::string_view tail, Components& out) {
  // The fragment goes first because it may hold a "?": "p#a?b" is the path "p" with the fragment
  // "a?b" and no query.
  if (const auto hash = tail.find('#'); hash != std::string_view::npos) {
    out.fragment = std::string(tail.substr(hash + 1));
    tail = tail.substr(0, hash);
  }
  if (const auto question = tail.find('?'); question != std::string_view::npos) {
    out.query = std::string(tail.substr(question + 1));
    tail = tail.substr(0, question);
  }
  out.path = std::string(tail);
}

// A reference without a scheme: the parts after it, with the authority when it starts with "//".
std::optional<Components> urlParseAfterScheme(std::string_view rest) {
  Components out;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    // Ending the authority at the first of these keeps a later "@" or ":" from being read as user
    // info or port. The remainder keeps its delimiter, which urlSplitTail needs.
    const auto end = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
    auto parts = urlParseAuthority(authority);
    if (!parts)
      return std::nullopt;
    out.userInfo = std::move(parts->userInfo);
    out.host = std::move(parts->host);
    out.port = std::move(parts->port);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!urlPartIsClean(rest))
    return std::nullopt;
  urlSplitTail(rest, out);
  return out;
}

// Each ".." removes the segment before it, so "/a/b/../c" becomes "/a/c"; with nothing left to
// remove it is ignored. The segments are views into path, which must stay alive until they are
// joined.
std::string urlRemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> output;
  std::string_view input = path;
  const bool absolute = !input.empty() && input[0] == '/';
  bool trailingSlash = false;
  std::size_t pos = absolute ? 1 : 0;
  std::vector<std::string_view> segments;
  while (true) {
    const auto slash = input.find('/', pos);
    segments.push_back(
        input.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos)
      break;
    pos = slash + 1;
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto segment = segments[i];
    const bool last = i + 1 == segments.size();
    if (segment == ".") {
      // A dot segment at the end stands for a directory, so its slash is kept: "/a/b/.." gives
      // "/a/", not "/a".
      trailingSlash = last;
    } else if (segment == "..") {
      if (!output.empty())
        output.pop_back();
      trailingSlash = last;
    } else {
      output.push_back(segment);
      trailingSlash = false;
    }
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i > 0)
      result += '/';
    result += output[i];
  }
  if (trailingSlash && (result.empty() || result.back() != '/'))
    result += '/';
  return result;
}

// Replaces the last segment of the base path: "/a/b" with "c" gives "/a/c". With a host and no
// path the slash is added, or "c" would run into the host when written back.
std::string urlMergePaths(const Components& base, std::string_view reference) {
  if (base.host && base.path.empty())
    return "/" + std::string(reference);
  const auto slash = base.path.rfind('/');
  if (slash == std::string::npos)
    return std::string(reference);
  return base.path.substr(0, slash + 1) + std::string(reference);
}

std::string urlDecodeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && text::hexDigitValue(text[i + 1]) >= 0 &&
        text::hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(text::hexDigitValue(text[i + 1]) * 16 +
                               text::hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

} // namespace

std::string Components::text() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (userInfo)
      out += *userInfo + "@";
    out += *host;
    if (port)
      out += ":" + *port;
  }
  out += path;
  if (query)
    out += "?" + *query;
  if (fragment)
    out += "#" + *fragment;
  return out;
}

std::optional<Components> parse(std::string_view text) {
  const auto schemeEnd = urlSchemeEnd(text);
  if (!schemeEnd)
    return std::nullopt;
  auto out = urlParseAfterScheme(text.substr(*schemeEnd + 1));
  if (!out)
    return std::nullopt;
  out->scheme = std::string(text.substr(0, *schemeEnd));
  return out;
}

std::optional<Components> resolve(std::string_view reference, const Components& base) {
  // A reference with a scheme stands alone; if it does not parse, the result is none and not a
  // second reading as a relative path.
  if (urlSchemeEnd(reference))
    return parse(reference);
  auto ref = urlParseAfterScheme(reference);
  if (!ref)
    return std::nullopt;
  Components target;
  target.scheme = base.scheme;
  if (ref->host) {
    target.userInfo = ref->userInfo;
    target.host = ref->host;
    target.port = ref->port;
    target.path = urlRemoveDotSegments(ref->path);
    target.query = ref->query;
  } else {
    target.userInfo = base.userInfo;
    target.host = base.host;
    target.port = base.port;
    if (ref->path.empty()) {
      target.path = base.path;
      // Without a path the base's path stays, and its query too unless the reference writes one. A
      // bare "?" is a present, empty query and replaces the base's.
      target.query = ref->query ? ref->query : base.query;
    } else {
      if (ref->path[0] == '/')
        target.path = urlRemoveDotSegments(ref->path);
      else
        target.path = urlRemoveDotSegments(urlMergePaths(base, ref->path));
      target.query = ref->query;
    }
  }
  // The base's fragment is never carried over, even for an empty reference.
  target.fragment = ref->fragment;
  return target;
}

// Splitting comes before decoding, so an escaped delimiter stays data: "a=x%26y&b&c=" gives a with
// "x&y", b without a value and c with an empty one.
std::vector<QueryItem> queryItems(std::string_view query) {
  std::vector<QueryItem> items;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    const auto amp = query.find('&', pos);
    const auto piece =
        query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!piece.empty()) {
      QueryItem item;
      if (const auto eq = piece.find('='); eq != std::string_view::npos) {
        item.name = lenientPercentDecode(piece.substr(0, eq));
        item.value = lenientPercentDecode(piece.substr(eq + 1));
      } else {
        item.name = lenientPercentDecode(piece);
      }
      items.push_back(std::move(item));
    }
    if (amp == std::string_view::npos)
      break;
    pos = amp + 1;
  }
  return items;
}

std::optional<std::string> percentDecode(std::string_view text) {
  return text::percentDecodedUTF8(text);
}

// All escapes are decoded before the repair, because one character may span several: "%C3%A9" is
// two bytes that form "é" only together.
std::string lenientPercentDecode(std::string_view text) {
  return text::repairedUTF8(urlDecodeBytes(text));
}

// The pieces are views into text, so the caller's characters must outlive the list.
std::vector<std::string_view> splitText(std::string_view text, char separator, bool keepEmpty) {
  return text::collectCounted<std::string_view>(text.size(), [&](auto&& visit) {
    forEachPiece(text, separator, keepEmpty, [&visit](std::string_view piece) {
      visit(std::string_view(piece));
      return true;
    });
  });
}

std::optional<int64_t> parseSignedInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so magnitude never passes limit. After 922337203685477580 a
    // positive number may take one more digit up to 7, a negative one up to 8.
    if (magnitude > (limit - digit) / 10)
      return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative)
    return static_cast<int64_t>(magnitude);
  // A magnitude of 2^63 has no positive int64_t form to negate, so the lowest value is returned by
  // name.
  return magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

std::optional<std::string> hostToASCII(std::string_view host) {
  if (urlIsASCII(host))
    return text::asciiLowercased(host);
  // Opened at the first non-ASCII host and then kept for the life of the process; a static local
  // is initialised once even with several threads. If opening fails, the null stays and later
  // non-ASCII hosts give none.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_FAILURE(status) ? nullptr : made;
  }();
  // The byte limit keeps the int32_t casts below in range: 4096 bytes make a buffer of 16448.
  if (!idna || host.size() > 4096)
    return std::nullopt;
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  // ICU can report a name that breaks IDNA rules in info.errors while status still reads success,
  // so both are tested. A buffer that is too small shows as a failed status.
  if (U_FAILURE(status) || info.errors != 0 || length < 0 ||
      static_cast<std::size_t>(length) > out.size())
    return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  if (!urlIsASCII(out))
    return std::nullopt;
  return text::asciiLowercased(out);
}

} // namespace zarodido::LinkClassifierURL
