/*
 * Cleans text scalar by scalar and cuts it to size. line() is the base: it replaces what would be
 * invisible or break the line, then shortens the result. block() unifies line breaks, passes each
 * piece through line(), joins the pieces and reports how much is not shown.
 */
#include "MCPKit/MCPDisplayText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <unicode/uchar.h>

namespace mcpkit {
namespace {

constexpr char32_t returnSymbol = U'\u23CE';
constexpr char32_t middleDot = U'\u00B7';
constexpr std::string_view ellipsis = "\u2026";

char32_t displayed(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_CONTROL_CHAR:
  case U_LINE_SEPARATOR:
  case U_PARAGRAPH_SEPARATOR:
    return (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) ? returnSymbol : middleDot;
  // Format characters include direction overrides such as U+202E and zero-width ones, which could
  // make text read differently from what it holds.
  case U_FORMAT_CHAR:
  case U_SURROGATE:
  case U_PRIVATE_USE_CHAR:
  case U_UNASSIGNED:
    return middleDot;
  default:
    return c;
  }
}

} // namespace

std::string MCPDisplayText::line(std::string_view text, std::size_t max) {
  std::string out;
  out.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const zarodido::text::DecodedScalar scalar = zarodido::text::decodeScalar(text, offset);
    zarodido::text::appendScalar(out, displayed(scalar.scalar));
    offset += scalar.length;
  }
  if (max == unlimited)
    return out;
  // The cut is made on the cleaned text, and the ellipsis comes on top: with max 80, a longer text
  // yields 80 characters and "…".
  const std::string_view kept = zarodido::text::prefixCharacters(out, max);
  if (kept.size() == out.size())
    return out;
  return std::string(kept) + std::string(ellipsis);
}

MCPDisplayText::Block MCPDisplayText::block(std::string_view text, std::size_t maxCharacters,
                                            std::size_t maxLines, std::size_t maxLineCharacters) {
  std::string unified;
  unified.reserve(text.size());
  // Must happen before splitting, or line() would show a carriage return as a symbol: "a\r\nb\rc"
  // becomes three lines.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      unified += text[i];
    }
  }
  std::string joined;
  std::size_t lines = 0;
  std::size_t start = 0;
  // A final line feed yields one more, empty line, and empty text yields one empty line if
  // maxLines allows any.
  while (lines < maxLines) {
    const std::size_t end = unified.find('\n', start);
    const std::string_view piece(unified.data() + start,
                                 (end == std::string::npos ? unified.size() : end) - start);
    if (lines > 0)
      joined += '\n';
    joined += line(piece, maxLineCharacters);
    ++lines;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  Block result;
  result.text = maxCharacters == unlimited
                    ? std::move(joined)
                    : std::string(zarodido::text::prefixCharacters(joined, maxCharacters));
  const std::size_t given = zarodido::text::characterCount(text);
  const std::size_t shown = zarodido::text::characterCount(result.text);
  // Added ellipses can make the shown text longer than the given one; the test keeps the unsigned
  // difference from wrapping.
  result.omitted = given > shown ? given - shown : 0;
  return result;
}

} // namespace mcpkit
