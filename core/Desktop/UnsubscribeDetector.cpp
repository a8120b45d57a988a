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

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto decoded = text::decodeScalar(line, i);
    if (endsToken(decoded.scalar)) {
      if (i > start)
        out.push_back(line.substr(start, i - start));
      start = i + decoded.length;
    }
    i += decoded.length;
  }
  if (start < line.size())
    out.push_back(line.substr(start));
  return out;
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
  for (const std::string& block : blocks) {
    for (const std::string_view line : desktop_text::newlineSeparatedLines(block)) {
      if (!text::containsIgnoringCase(line, "unsubscribe"))
        continue;
      for (const std::string_view token : tokens(line)) {
        const std::string_view trimmed = trimmedPunctuation(token);
        const std::string lower = text::asciiLowercased(trimmed);
        if (!lower.starts_with("https://") && !lower.starts_with("http://"))
          continue;
        const auto url = WebURL::parse(trimmed);
        if (url && url->host && !url->host->empty())
          return UnsubscribeMethod::link(std::string(trimmed));
      }
    }
  }
  return std::nullopt;
}

} // namespace zarodido
