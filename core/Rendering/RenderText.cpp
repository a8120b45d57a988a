/*
 * Cuts plain ASCII blanks byte by byte, then decodes characters only when an end of what remains
 * is not ASCII.
 */
#include "Rendering/RenderText.h"

#include "Support/Text/Unicode.h"

namespace zarodido::RenderText {
namespace {

template <class Blank, class Predicate>
std::string_view renderTrimmed(std::string_view text, Blank asciiBlank, Predicate scalarBlank) {
  while (!text.empty() && asciiBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && asciiBlank(text.back())) {
    text.remove_suffix(1);
  }
  // In UTF-8 a byte below 0x80 is a whole character, so an ASCII end is already known not to be
  // blank. The cast matters where char is signed: bytes from 0x80 up would compare as negative.
  bool asciiEnds = text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 &&
                                    static_cast<unsigned char>(text.back()) < 0x80);
  return asciiEnds ? text : text::trimmedView(text, scalarBlank);
}

} // namespace

std::string_view trimmedLines(std::string_view text) {
  return renderTrimmed(
      text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); },
      text::isWhiteSpaceOrLineBreak);
}

std::string_view trimmedSpaces(std::string_view text) {
  return renderTrimmed(
      text, [](char c) { return c == ' ' || c == '\t'; }, text::isWhiteSpace);
}

} // namespace zarodido::RenderText
