#include "Desktop/UnsubscribeParser.h"

#include "Desktop/TextLines.h"
#include "Desktop/WebURL.h"
#include "Support/Text/Percent.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

namespace unsubscribe_parser_detail {

/// The item as a URL when it holds no line break or NUL, parses strictly and names a host.
std::optional<std::string> safeURL(std::string_view item) {
  if (desktop_text::containsNewline(item) || item.find('\0') != std::string_view::npos)
    return std::nullopt;
  const auto url = WebURL::parse(item);
  if (!url || !url->host || url->host->empty())
    return std::nullopt;
  return std::string(item);
}

/// The pieces of text between separators, empty pieces dropped.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start)
      pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string_view trimmedBlanksAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

} // namespace unsubscribe_parser_detail

std::vector<std::string> UnsubscribeParser::bracketed(std::string_view value) {
  std::vector<std::string> items;
  std::string buffer;
  bool inside = false;
  for (std::size_t i = 0; i < value.size();) {
    const auto decoded = text::decodeScalar(value, i);
    const std::string_view scalar = value.substr(i, decoded.length);
    i += decoded.length;
    if (decoded.scalar == '<') {
      buffer.clear();
      inside = true;
    } else if (decoded.scalar == '>') {
      if (!inside)
        continue;
      std::string item;
      for (std::size_t j = 0; j < buffer.size();) {
        const auto inner = text::decodeScalar(buffer, j);
        if (!text::hasWhiteSpaceProperty(inner.scalar))
          item.append(buffer, j, inner.length);
        j += inner.length;
      }
      items.push_back(std::move(item));
      inside = false;
    } else if (inside) {
      buffer.append(scalar);
    }
  }
  return items;
}

std::optional<UnsubscribeMethod> UnsubscribeParser::parseMailto(std::string_view item) {
  using namespace unsubscribe_parser_detail;
  if (desktop_text::containsNewline(item))
    return std::nullopt;
  const std::string_view rest = item.substr(text::prefixCharacters(item, 7).size());
  const std::size_t question = rest.find('?');
  const std::string_view addressPart = rest.substr(0, question);

  const std::string decoded = text::percentDecodedUTF8(addressPart).value_or("");
  const std::string address(trimmedBlanksAndTabs(decoded));
  if (nonEmptyPieces(address, '@').size() != 2 || address.find(',') != std::string::npos ||
      address.find(' ') != std::string::npos || desktop_text::containsNewline(address))
    return std::nullopt;

  std::optional<std::string> subject;
  std::optional<std::string> body;
  if (question != std::string_view::npos) {
    for (const std::string_view piece : nonEmptyPieces(rest.substr(question + 1), '&')) {
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos)
        continue;
      std::string raw(piece.substr(equals + 1));
      for (char& c : raw)
        if (c == '+')
          c = ' ';
      const std::optional<std::string> value = text::percentDecodedUTF8(raw);
      const std::string name = text::lowercased(piece.substr(0, equals));
      if (name == "subject")
        subject = value;
      else if (name == "body")
        body = value;
    }
  }
  return UnsubscribeMethod::mailto(address, std::move(subject), std::move(body));
}

std::optional<UnsubscribeMethod>
UnsubscribeParser::parse(const std::optional<std::string>& listUnsubscribe,
                         const std::optional<std::string>& listUnsubscribePost) {
  using namespace unsubscribe_parser_detail;
  if (!listUnsubscribe)
    return std::nullopt;
  std::optional<UnsubscribeMethod> mailto;
  std::optional<std::string> https;
  std::optional<std::string> http;
  for (const std::string& item : bracketed(*listUnsubscribe)) {
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos)
      continue;
    const std::string scheme = text::lowercased(std::string_view(item).substr(0, colon));
    if (scheme == "mailto") {
      if (!mailto)
        mailto = parseMailto(item);
    } else if (scheme == "https") {
      if (!https)
        https = safeURL(item);
    } else if (scheme == "http") {
      if (!http)
        http = safeURL(item);
    }
  }
  const bool oneClick =
      text::containsIgnoringCase(listUnsubscribePost.value_or(""), "List-Unsubscribe=One-Click");
  if (oneClick && https)
    return UnsubscribeMethod::oneClickPost(*https);
  if (mailto)
    return mailto;
  if (https)
    return UnsubscribeMethod::link(*https);
  if (http)
    return UnsubscribeMethod::link(*http);
  return std::nullopt;
}

} // namespace zarodido
