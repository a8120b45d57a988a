/*
 * Walks the header value once, cuts out the bracketed items and turns them into at most one
 * unsubscribe method. parse keeps the first usable item for each of three schemes while the walk
 * runs, and ranks them only after it ends, so the order of items matters within a scheme but not
 * between schemes. The walk is shared with bracketed, which collects the items into a list
 * instead.
 */
#include "Desktop/UnsubscribeParser.h"

#include "Desktop/TextLines.h"
#include "Desktop/WebURL.h"
#include "Support/Text/CountedList.h"
#include "Support/Text/Percent.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

namespace unsubscribe_parser_detail {

/// The item as a URL when it holds no line break or NUL, parses strictly and names a host.
std::optional<std::string> safeURL(std::string_view item) {
  // The item is returned exactly as given, not rebuilt from the parsed parts, so these checks are
  // all that stands between the header text and the stored URL.
  if (desktop_text::containsNewline(item) || item.find('\0') != std::string_view::npos)
    return std::nullopt;
  const auto url = WebURL::parse(item);
  if (!url || !url->host || url->host->empty())
    return std::nullopt;
  return std::string(item);
}

/// Hands the pieces of text between separators to visit, empty pieces dropped, in order, until
/// visit returns false.
template <class Visit> void forEachNonEmptyPiece(std::string_view text, char separator, Visit&& visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    // With no separator left, find gives npos and min turns it into the end of the text; start
    // then becomes size + 1, which ends the loop.
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start && !visit(text.substr(start, end - start)))
      return;
    start = end + 1;
  }
}

/// Hands the texts between angle brackets to visit (see UnsubscribeParser::bracketed), one at a
/// time, until visit returns false.
template <class Visit> void forEachBracketed(std::string_view value, Visit&& visit) {
  std::string buffer;
  bool inside = false;
  // Moves by decoded characters, not bytes, so that white space outside ASCII can be recognised
  // when an item closes.
  for (std::size_t i = 0; i < value.size();) {
    const auto decoded = text::decodeScalar(value, i);
    const std::string_view scalar = value.substr(i, decoded.length);
    i += decoded.length;
    if (decoded.scalar == '<') {
      // Clearing here is what restarts an item: "<a<b>" yields "b" alone.
      buffer.clear();
      inside = true;
    } else if (decoded.scalar == '>') {
      if (!inside)
        continue;
      std::string item;
      // White space goes only once the item is complete, so a URL folded over two header lines is
      // joined again before anyone checks it for line breaks.
      for (std::size_t j = 0; j < buffer.size();) {
        const auto inner = text::decodeScalar(buffer, j);
        if (!text::hasWhiteSpaceProperty(inner.scalar))
          item.append(buffer, j, inner.length);
        j += inner.length;
      }
      inside = false;
      if (!visit(std::move(item)))
        return;
    } else if (inside) {
      buffer.append(scalar);
    }
  }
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
  using namespace unsubscribe_parser_detail;
  return text::collectCounted<std::string>(value.size(), [value](auto&& visit) {
    forEachBracketed(value, [&visit](std::string&& item) {
      visit(std::move(item));
      // Going on after each item makes the list complete; parse walks without building one.
      return true;
    });
  });
}

std::optional<UnsubscribeMethod> UnsubscribeParser::parseMailto(std::string_view item) {
  using namespace unsubscribe_parser_detail;
  if (desktop_text::containsNewline(item))
    return std::nullopt;
  // Drops the seven characters of "mailto:" without looking at them, so the caller must have
  // matched the scheme already, as parse does.
  const std::string_view rest = item.substr(text::prefixCharacters(item, 7).size());
  const std::size_t question = rest.find('?');
  const std::string_view addressPart = rest.substr(0, question);

  // Decoded before the checks below, so an escaped comma, blank or line break ("%2C", "%20",
  // "%0A") is refused like a plain one. An address that does not decode becomes empty and fails
  // the count of parts.
  const std::string decoded = text::percentDecodedUTF8(addressPart).value_or("");
  const std::string address(trimmedBlanksAndTabs(decoded));
  std::size_t addressParts = 0;
  forEachNonEmptyPiece(address, '@', [&addressParts](std::string_view) { return ++addressParts <= 2; });
  if (addressParts != 2 || address.find(',') != std::string::npos ||
      address.find(' ') != std::string::npos || desktop_text::containsNewline(address))
    return std::nullopt;

  std::optional<std::string> subject;
  std::optional<std::string> body;
  if (question != std::string_view::npos) {
    forEachNonEmptyPiece(rest.substr(question + 1), '&', [&](std::string_view piece) {
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos)
        return true;
      std::string raw(piece.substr(equals + 1));
      // Done before percent-decoding so that an escaped plus survives: "a+b%2Bc" becomes "a b+c".
      for (char& c : raw)
        if (c == '+')
          c = ' ';
      const std::optional<std::string> value = text::percentDecodedUTF8(raw);
      const std::string name = text::lowercased(piece.substr(0, equals));
      // Assigns even when the value did not decode, so a later broken "subject" clears an earlier
      // good one. Names are compared without case but are not percent-decoded.
      if (name == "subject")
        subject = value;
      else if (name == "body")
        body = value;
      return true;
    });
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
  // Items are read one at a time as they close: a value of a million "<>" costs no list of them.
  forEachBracketed(*listUnsubscribe, [&](std::string&& item) {
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos)
      return true;
    const std::string scheme = text::lowercased(std::string_view(item).substr(0, colon));
    if (scheme == "mailto") {
      // The slot is filled only by a usable item: after an unusable mailto the slot stays empty
      // and the next mailto gets its chance. The two URL slots work the same way.
      if (!mailto)
        mailto = parseMailto(item);
    } else if (scheme == "https") {
      if (!https)
        https = safeURL(item);
    } else if (scheme == "http") {
      if (!http)
        http = safeURL(item);
    }
    return true;
  });
  const bool oneClick =
      text::containsIgnoringCase(listUnsubscribePost.value_or(""), "List-Unsubscribe=One-Click");
  // Needs an https item; with the Post value but only an http item, the result is a plain link.
  // Without the Post value, a mailto ranks above https.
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
