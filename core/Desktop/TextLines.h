#pragma once

// Small line and trimming helpers shared by the text readers of this area.

#include "Support/Text/UTF8.h"

#include <optional>
#include <string_view>
#include <vector>

namespace zarodido::desktop_text {

/// Whether c breaks a line: LF, VT, FF, CR, NEL (U+0085), LINE SEPARATOR and PARAGRAPH SEPARATOR.
bool isNewline(char32_t c);

/// Whether text holds a line-break character (isNewline).
bool containsNewline(std::string_view text);

/// The pieces of text between line-break characters, in order, as views into text. A CR LF pair
/// separates once; empty pieces are kept (so "" gives one empty piece). The list is made at its
/// size: 16 bytes a line, for a text of empty lines 16 times the text.
std::vector<std::string_view> newlineSeparatedLines(std::string_view text);

/// The same pieces handed to visit one at a time, in order, until visit returns false; nothing is
/// kept. False when visit stopped the walk.
template <class Visit> bool forEachNewlineSeparatedLine(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = text::decodeScalar(text, i);
    if (!isNewline(decoded.scalar)) {
      i += decoded.length;
      continue;
    }
    if (!visit(text.substr(start, i - start)))
      return false;
    i += decoded.length;
    if (decoded.scalar == '\r' && i < text.size() && text[i] == '\n')
      ++i;
    start = i;
  }
  return visit(text.substr(start));
}

/// Whether text holds a decimal digit of any script (general category Nd).
bool containsDecimalDigit(std::string_view text);

/// The value of ASCII digits with an optional leading "+" or "-": nothing for an empty text, any
/// other character, or more than nine digits.
std::optional<int> asciiInteger(std::string_view text);

/// text without leading and trailing horizontal white space (general category Zs and tab).
std::string_view trimmedHorizontal(std::string_view text);

/// text without leading and trailing white space and line breaks.
std::string_view trimmedWhiteSpaceAndLineBreaks(std::string_view text);

} // namespace zarodido::desktop_text
