/*
 * Rewrites the web links in a text: a tracking link becomes a fixed marker, while any other link
 * loses its query and fragment and has token-like path segments replaced. cleanLinks finds the
 * links and judges each one whole, then hands what is left of an ordinary link to
 * redactTokenSegments, which asks looksLikeToken about each segment. The patterns are shared and
 * only read, so nothing carries over from one call to the next.
 */
#include "AI/AIContentSanitizer.h"

#include "AI/AIContentSanitizerPatterns.h"
#include "AI/AITextLines.h"
#include "Platform/HTTP/HTTPClient.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

namespace {

bool isTrailingPunctuation(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
}

bool isTokenByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' ||
         c == '+' || c == '-' || c == '.' || c == '=' || c == '_' || c == '~';
}

bool isTrackingLink(std::string_view link) {
  const auto& patterns = AIContentSanitizerPatterns::shared();
  if (patterns.trackingQuery.search(link))
    return true;
  // A link that the URL parser cannot read has no host to judge.
  if (const auto parts = http::parseURL(std::string(link)); parts && !parts->host.empty())
    if (patterns.trackingHost.search(parts->host))
      return true;
  return patterns.trackingPath.search(link);
}

} // namespace

// Ten letters mixed with ten digits count as a token; a long slug without digits or a long number
// without letters does not.
bool AIContentSanitizer::looksLikeToken(std::string_view piece) {
  // Every byte must be ASCII, so characters are bytes; long pieces go before any look.
  if (piece.size() < 20 || piece.size() > 4096)
    return false;
  int letters = 0;
  int digits = 0;
  for (const char c : piece) {
    if (!isTokenByte(c))
      return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      ++letters;
    else if (c >= '0' && c <= '9')
      ++digits;
  }
  return letters >= 2 && digits >= 2;
}

// Splitting at each slash keeps empty segments, so a double or trailing slash survives: "a//b"
// gives "a", "" and "b" and is joined again as it was.
std::string AIContentSanitizer::redactTokenSegments(std::string_view link) {
  const std::size_t schemeEnd = link.find("://");
  if (schemeEnd == std::string_view::npos)
    return std::string(link);
  const std::size_t pathStart = link.find('/', schemeEnd + 3);
  if (pathStart == std::string_view::npos)
    return std::string(link);
  std::string_view rest = link.substr(pathStart + 1);
  std::string result(link.substr(0, pathStart + 1));
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t slash = rest.find('/', start);
    const std::string_view piece = rest.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!first)
      result.push_back('/');
    first = false;
    result.append(looksLikeToken(piece) ? std::string_view("[token]") : piece);
    if (slash == std::string_view::npos)
      return result;
    start = slash + 1;
  }
}

std::string AIContentSanitizer::cleanLinks(std::string_view text) {
  if (text::asciiLowercased(text).find("http") == std::string::npos)
    return std::string(text);
  const auto cleaned = [](const text::RegexMatch& match) {
    std::string_view link = match.text();
    std::size_t trailing = 0;
    while (trailing < link.size() && isTrailingPunctuation(link[link.size() - 1 - trailing]))
      ++trailing;
    // Taken before remove_suffix, because the offset counts from the full length. With "?id=7." at
    // the end of a link, the query goes but the full stop stays.
    const std::string_view punctuation = link.substr(link.size() - trailing);
    link.remove_suffix(trailing);
    std::string replaced;
    // Judged before the cut below, since tracking parameters sit in the query that the cut drops.
    if (isTrackingLink(link)) {
      replaced = "[tracking link removed]";
    } else {
      // The query has to go before the segments are judged: "?" is no token byte, so a last
      // segment with its query attached would not be recognised.
      const std::size_t cut = link.find_first_of("?#");
      replaced = redactTokenSegments(link.substr(0, cut));
    }
    replaced.append(punctuation);
    return replaced;
  };
  return AIContentSanitizerPatterns::shared()
      .urlPattern.tryReplaceAll(text, cleaned)
      .valueOr(std::string(text));
}

} // namespace zarodido
