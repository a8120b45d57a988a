/*
 * Answers yes-or-no questions about CSS and HTML text with hand-written byte scans. The colour
 * test judges a whole value, once as it stands and once without a final line terminator. The other
 * three jump from one occurrence of a fixed marker to the next and examine the bytes around it,
 * going on to the next occurrence when the check fails. The colour and padding tests expect
 * lower-cased input, while the other two fold case themselves. No state is kept between calls.
 */
#include "Rendering/DisplayPatterns.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <cstring>
#include <string>

namespace zarodido::DisplayPatterns {
namespace {

char patternLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// word must already be in lower case, since only text is folded. at may lie past the end of text:
// the first test rejects that before the subtraction, which would otherwise wrap around.
bool patternStartsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (patternLower(text[at + i]) != word[i]) {
      return false;
    }
  }
  return true;
}

bool patternIsLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}

bool patternIsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool patternIsHex(char c) {
  return patternIsDigit(c) || (c >= 'a' && c <= 'f');
}

// The value without one line terminator at its end, which "$" lets stand after a match.
std::string_view patternWithoutFinalTerminator(std::string_view value) {
  // The pair counts as one terminator and so is tried first; the loop below would take only its
  // "\n" and leave a "\r" behind. Just one terminator goes, so "red\n\n" is still no colour.
  if (value.ends_with("\r\n")) {
    return value.substr(0, value.size() - 2);
  }
  for (std::string_view terminator :
       {"\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (value.ends_with(terminator)) {
      return value.substr(0, value.size() - terminator.size());
    }
  }
  return value;
}

// name "(" 1 to 40 characters of allowed ")" as the whole text.
template <class Allowed>
bool patternIsFunction(std::string_view text, std::string_view name, Allowed allowed) {
  std::size_t open = 0;
  if (text.starts_with(std::string(name) + "a(")) {
    open = name.size() + 2;
  } else if (text.starts_with(std::string(name) + "(")) {
    open = name.size() + 1;
  } else {
    return false;
  }
  if (!text.ends_with(')')) {
    return false;
  }
  // The length cannot wrap, because text begins with a prefix ending in "(" and ends in ")", so it
  // has at least open + 1 bytes. For "rgb(1,2,3)", 10 bytes with open at 4, this leaves the 5
  // bytes "1,2,3".
  std::string_view inside = text.substr(open, text.size() - open - 1);
  if (inside.empty() || inside.size() > 40) {
    return false;
  }
  for (char c : inside) {
    if (!allowed(c)) {
      return false;
    }
  }
  return true;
}

bool patternMatchesColor(std::string_view text) {
  if (text.starts_with('#')) {
    std::string_view digits = text.substr(1);
    if (digits.size() < 3 || digits.size() > 8) {
      return false;
    }
    for (char c : digits) {
      if (!patternIsHex(c)) {
        return false;
      }
    }
    return true;
  }
  bool allLetters = !text.empty();
  for (char c : text) {
    allLetters = allLetters && patternIsLowerLetter(c);
  }
  // Words are judged by length alone, without a list of colour names: "red" passes with 3 letters.
  if (allLetters) {
    return text.size() >= 3 && text.size() <= 30;
  }
  auto rgbCharacter = [](char c) {
    return patternIsDigit(c) || c == '.' || c == ',' || c == ' ' || c == '%' || c == '/';
  };
  // Letters are let in for hsl so that an angle such as "120deg" passes. Neither set admits a
  // bracket, so nothing can be nested inside.
  auto hslCharacter = [&](char c) { return rgbCharacter(c) || patternIsLowerLetter(c); };
  return patternIsFunction(text, "rgb", rgbCharacter) ||
         patternIsFunction(text, "hsl", hslCharacter);
}

} // namespace

bool isColor(std::string_view lowered) {
  return patternMatchesColor(lowered) ||
         patternMatchesColor(patternWithoutFinalTerminator(lowered));
}

bool hasNoBreakSpaceReference(std::string_view text) {
  for (std::size_t amp = text.find('&'); amp != std::string_view::npos;
       amp = text.find('&', amp + 1)) {
    std::size_t at = amp + 1;
    if (patternStartsWithIgnoringCase(text, at, "nbsp")) {
      return true;
    }
    if (at >= text.size() || text[at] != '#') {
      continue;
    }
    ++at;
    bool hex = at < text.size() && patternLower(text[at]) == 'x';
    if (hex) {
      ++at;
    }
    // In "&#x00A0;" the scan has passed "#" and "x", skips "00" here and then compares "A0" with
    // "a0". at may reach the end of text, which the comparison below answers with false.
    while (at < text.size() && text[at] == '0') {
      ++at;
    }
    if (patternStartsWithIgnoringCase(text, at, hex ? "a0" : "160")) {
      return true;
    }
    // "#0*160": the zeros are taken greedily, but "160" itself has no leading zero to give back.
  }
  return false;
}

bool hasVerticalPadding(std::string_view loweredCSS) {
  constexpr std::string_view word = "padding";
  for (std::size_t at = loweredCSS.find(word); at != std::string_view::npos;
       at = loweredCSS.find(word, at + 1)) {
    // The byte directly before the word decides, which keeps out "scroll-padding:". A space after
    // the ";" also prevents a match.
    if (at != 0 && loweredCSS[at - 1] != ';') {
      continue;
    }
    std::string_view rest = loweredCSS.substr(at + word.size());
    if (rest.starts_with(':') || rest.starts_with("-top:") || rest.starts_with("-bottom:")) {
      return true;
    }
    if (rest.starts_with("-block")) {
      // 6 is the length of "-block". The loop runs over the rest of the property name, so
      // "-block:" and "-block-start:" both count.
      std::size_t end = 6;
      while (end < rest.size() && (patternIsLowerLetter(rest[end]) || rest[end] == '-')) {
        ++end;
      }
      if (end < rest.size() && rest[end] == ':') {
        return true;
      }
    }
  }
  return false;
}

bool declaresDarkScheme(std::string_view html) {
  constexpr std::string_view name = "color-scheme";
  constexpr std::string_view guard = "prefers-";
  // Only U+0130 lower-cases to more than one character (two), so 44 characters of the input
  // cover the 40 + 4 characters of the lower-cased text the pattern may read after the name.
  constexpr std::size_t windowCharacters = 44;
  for (std::size_t dash = html.find('-'); dash != std::string_view::npos;
       dash = html.find('-', dash + 1)) {
    // The "-" is at offset 5 of the name, so a smaller dash leaves no room for "color". Folding
    // ASCII is enough here: the non-ASCII characters that lower-case to ASCII letters give "i" or
    // "k", and neither occurs in the name or the guard.
    if (dash < 5 || !patternStartsWithIgnoringCase(html, dash - 5, name)) {
      continue;
    }
    std::size_t start = dash - 5;
    if (start >= guard.size() && patternStartsWithIgnoringCase(html, start - guard.size(), guard)) {
      continue;
    }
    std::size_t end = start + name.size();
    std::size_t windowEnd = end;
    for (std::size_t n = 0; n < windowCharacters && windowEnd < html.size(); ++n) {
      windowEnd += text::decodeScalar(html, windowEnd).length;
    }
    std::string window = text::lowercased(html.substr(end, windowEnd - end));
    std::size_t at = 0;
    // "dark" may start after 0 to 40 characters, and it is tested before the stop characters. In
    // ":light dark" it is found at count 7; in ":light;dark" the ";" ends the search first.
    for (std::size_t characters = 0; characters <= 40 && at <= window.size(); ++characters) {
      if (std::string_view(window).substr(at).starts_with("dark")) {
        return true;
      }
      if (at == window.size()) {
        break;
      }
      char c = window[at];
      if (c == ';' || c == '>' || c == '{' || c == '}') {
        break;
      }
      at += text::decodeScalar(window, at).length;
    }
  }
  return false;
}

} // namespace zarodido::DisplayPatterns
