#include "Desktop/UnsubscribeDetector.h"

#include "Desktop/TextLines.h"
#include "Desktop/WebURL.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

namespace unsubscribe_detector_detail {

bool endsToken(char32_t c) {
  switch (c) {
  case '<':
  case '>':
  case '(':
  case ')':
  case '[':
  case ']':
  case '"':
  case '\'':
    return true;
  default:
    return text::hasWhiteSpaceProperty(c);
  }
}

// Hands each token of the line to visit, in order, until visit returns false; false when it did.
template <class Visit> bool forEachToken(std::string_view line, Visit&& visit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto decoded = text::decodeScalar(line, i);
    if (endsToken(decoded.scalar)) {
      if (i > start && !visit(line.substr(start, i - start)))
        return false;
      start = i + decoded.length;
    }
    i += decoded.length;
  }
  return start >= line.size() || visit(line.substr(start));
}

std::string_view trimmedPunctuation(std::string_view token) {
  const auto punctuation = [](char c) { return c == '.' || c == ',' || c == ';'; };
  while (!token.empty() && punctuation(token.front()))
    token.remove_prefix(1);
  while (!token.empty() && punctuation(token.back()))
    token.remove_suffix(1);
  return token;
}

} // namespace unsubscribe_detector_detail

std::optional<UnsubscribeMethod>
UnsubscribeDetector::detect(const std::vector<std::string>& blocks) {
  using namespace unsubscribe_detector_detail;
  // Lines and tokens are read one at a time where they stand: a block of a million short lines or
  // a line of a million short tokens costs no list of them.
  std::optional<UnsubscribeMethod> found;
  const auto token = [&found](std::string_view token) {
    const std::string_view trimmed = trimmedPunctuation(token);
    const std::string lower = text::asciiLowercased(trimmed);
    if (!lower.starts_with("https://") && !lower.starts_with("http://"))
      return true;
    const auto url = WebURL::parse(trimmed);
    if (url && url->host && !url->host->empty())
      found = UnsubscribeMethod::link(std::string(trimmed));
    return !found;
  };
  for (const std::string& block : blocks) {
    desktop_text::forEachNewlineSeparatedLine(block, [&](std::string_view line) {
      return !text::containsIgnoringCase(line, "unsubscribe") || forEachToken(line, token);
    });
    if (found)
      return found;
  }
  return std::nullopt;
}

} // namespace zarodido
