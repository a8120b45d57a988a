/*
 * Compares, counts, cuts and normalises text, with an ASCII shortcut in front of several Unicode
 * routines. The overloads of same for optionals and lists both hand their texts to the string_view
 * one, which decides equality.
 */
#include "Workflows/WorkflowText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido::workflow_text {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i)
      out += separator;
    out += texts[i];
  }
  return out;
}

bool same(std::string_view a, std::string_view b) {
  if (a == b)
    return true;
  // Two different ASCII texts are never canonically equivalent: skip the normalisation.
  if (isASCII(a) && isASCII(b))
    return false;
  return text::canonicallyEqual(a, b);
}

// Two absent texts are equal, but an absent text differs from an empty one.
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b)
    return !a && !b;
  return same(*a, *b);
}

bool same(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i]))
      return false;
  }
  return true;
}

std::string key(std::string_view text) {
  return isASCII(text) ? std::string(text) : text::nfc(text);
}

std::size_t characters(std::string_view text) {
  // CR LF is one grapheme cluster of two bytes, so ASCII text with a carriage return needs the
  // full count: "a\r\nb" has 4 bytes but 3 characters.
  return isASCII(text) && text.find('\r') == std::string_view::npos ? text.size()
                                                                    : text::characterCount(text);
}

std::string prefix(std::string_view text, std::size_t n) {
  // A text of at most n bytes has at most n characters.
  if (text.size() <= n)
    return std::string(text);
  return std::string(text::prefixCharacters(text, n));
}

std::string squashed(std::string_view text) {
  std::string out;
  std::string piece;
  std::size_t offset = 0;
  // Ends the current piece. Repeated or leading white space arrives here with an empty piece and
  // adds nothing, so "  a  b " becomes "a b".
  const auto flush = [&] {
    if (piece.empty())
      return;
    if (!out.empty())
      out += ' ';
    out += piece;
    piece.clear();
  };
  while (offset < text.size()) {
    const text::DecodedScalar scalar = text::decodeScalar(text, offset);
    if (text::hasWhiteSpaceProperty(scalar.scalar))
      flush();
    else
      piece.append(text.substr(offset, scalar.length));
    offset += scalar.length;
  }
  // The last piece may have no white space after it to end it.
  flush();
  return out;
}

} // namespace zarodido::workflow_text
