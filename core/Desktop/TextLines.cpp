/*
 * Splits, scans and trims UTF-8 text for the other readers. Scans step by whole decoded scalars,
 * and the line and trimming functions return views, so the caller's text must outlive them.
 */
#include "Desktop/TextLines.h"

#include "Support/Text/CountedList.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido::desktop_text {

bool isNewline(char32_t c) {
  // The range covers LF, VT, FF and CR, which are adjacent code points.
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool containsNewline(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = text::decodeScalar(text, i);
    if (isNewline(decoded.scalar))
      return true;
    i += decoded.length;
  }
  return false;
}

std::vector<std::string_view> newlineSeparatedLines(std::string_view text) {
  return text::collectCounted<std::string_view>(text.size(), [text](auto&& visit) {
    forEachNewlineSeparatedLine(text, [&visit](std::string_view line) {
      visit(std::string_view(line));
      // Returning true keeps the walk going to the last piece.
      return true;
    });
  });
}

bool containsDecimalDigit(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = text::decodeScalar(text, i);
    if (text::isDecimalDigit(decoded.scalar))
      return true;
    i += decoded.length;
  }
  return false;
}

std::optional<int> asciiInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // The sign goes before the length check, so "-123456789" is accepted, while a lone "+" leaves
    // an empty text and gives nothing.
    text.remove_prefix(1);
  }
  // Nine digits reach at most 999,999,999, which a 32-bit int holds; ten could overflow it.
  if (text.empty() || text.size() > 9)
    return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::string_view trimmedHorizontal(std::string_view text) {
  return text::trimmedView(text, text::isWhiteSpace);
}

std::string_view trimmedWhiteSpaceAndLineBreaks(std::string_view text) {
  return text::trimmedView(text, text::isWhiteSpaceOrLineBreak);
}

} // namespace zarodido::desktop_text
