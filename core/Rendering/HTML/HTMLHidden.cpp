#include "Rendering/HTML/HTMLHidden.h"

#include "Rendering/HTML/DecimalNumber.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <cstdint>
#include <map>
#include <utility>

namespace zarodido::HTMLHidden {

namespace {

bool isHiddenCSSASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

bool isEscapeHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

uint32_t escapeHexValue(char c) {
  return c <= '9' ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(c - 'a' + 10);
}

// Every user-perceived character whose first scalar has the White_Space property removed.
std::string withoutWhiteSpaceCharacters(const std::string& css) {
  std::string out;
  out.reserve(css.size());
  if (isHiddenCSSASCII(css)) {
    for (char c : css) {
      if (!((c >= '\t' && c <= '\r') || c == ' ')) {
        out.push_back(c);
      }
    }
    return out;
  }
  for (std::string_view character : text::characters(css)) {
    if (!text::hasWhiteSpaceProperty(text::decodeScalar(character, 0).scalar)) {
      out.append(character);
    }
  }
  return out;
}

// The scalar that ends just before offset (offset > 0) in well-formed UTF-8.
char32_t scalarBefore(std::string_view text, std::size_t offset) {
  std::size_t start = offset - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return text::decodeScalar(text, start).scalar;
}

// The offset after the longest run of scalars from pos for which keep holds, and the run's length
// in scalars.
template <class Keep>
std::pair<std::size_t, std::size_t> scalarRun(std::string_view text, std::size_t pos, Keep keep) {
  std::size_t count = 0;
  while (pos < text.size()) {
    const auto decoded = text::decodeScalar(text, pos);
    if (!keep(decoded.scalar)) {
      break;
    }
    pos += decoded.length;
    ++count;
  }
  return {pos, count};
}

// Whether some declaration of property (such as "opacity:") in the normalised css is a zero: one
// or more zeros, optionally a point and more zeros, then nothing or anything but a digit or point.
bool zeroValue(std::string_view css, std::string_view property) {
  std::size_t at = css.find(property);
  while (at != std::string_view::npos) {
    const std::size_t after = at + property.size();
    const bool partOfLongerName =
        property == "height:" && at > 0 && text::isLetter(scalarBefore(css, at));
    if (!partOfLongerName && after < css.size() && css[after] == '0') {
      std::size_t pos = after;
      while (pos < css.size() && css[pos] == '0') {
        ++pos;
      }
      if (pos < css.size() && css[pos] == '.') {
        ++pos;
        while (pos < css.size() && css[pos] == '0') {
          ++pos;
        }
      }
      if (pos >= css.size()) {
        return true;
      }
      const char32_t next = text::decodeScalar(css, pos).scalar;
      if (!text::isNumber(next) && next != U'.') {
        return true;
      }
    }
    at = css.find(property, after);
  }
  return false;
}

// Whether some font size in the normalised css is below 1 with no unit, px or pt.
bool tinyFontSize(std::string_view css) {
  constexpr std::string_view property = "font-size:";
  std::size_t at = css.find(property);
  while (at != std::string_view::npos) {
    const std::size_t after = at + property.size();
    const auto [numberEnd, numberLength] =
        scalarRun(css, after, [](char32_t c) { return text::isNumber(c) || c == U'.'; });
    const auto number = numberLength == 0
                            ? std::nullopt
                            : DecimalNumber::parse(css.substr(after, numberEnd - after));
    if (number) {
      const auto [unitEnd, unitLength] = scalarRun(css, numberEnd, text::isLetter);
      const std::string_view unit = css.substr(numberEnd, unitEnd - numberEnd);
      if (*number < 1.0 && (unit.empty() || unit == "px" || unit == "pt")) {
        return true;
      }
    }
    at = css.find(property, after);
  }
  return false;
}

// Whether some value of property (ending in its minus sign, such as "left:-") in the normalised
// css is at least 1000 below zero, judged by its integer digits alone.
bool largeNegative(std::string_view css, std::string_view property) {
  std::size_t at = css.find(property);
  while (at != std::string_view::npos) {
    const std::size_t after = at + property.size();
    const auto [runEnd, runLength] = scalarRun(css, after, text::isNumber);
    if (runLength > 6) {
      return true; // too long to need parsing: far beyond 1000
    }
    const std::string_view run = css.substr(after, runEnd - after);
    // Only ASCII digits parse as a decimal integer; they are the only one-byte numeric scalars.
    if (runLength > 0 && run.size() == runLength) {
      uint32_t value = 0;
      for (char c : run) {
        value = value * 10 + static_cast<uint32_t>(c - '0');
      }
      if (value >= 1000) {
        return true;
      }
    }
    at = css.find(property, after);
  }
  return false;
}

} // namespace

namespace {

template <class Attrs> bool hiddenBy(const Attrs& attrs) {
  for (const auto& attr : attrs) {
    if (attr.name == "hidden") {
      return true;
    }
  }
  for (const auto& attr : attrs) {
    if (attr.name == "style" && styleHides(attr.value)) {
      return true;
    }
  }
  return false;
}

} // namespace

bool isHidden(const std::vector<HTMLAttr>& attrs) {
  return hiddenBy(attrs);
}

bool isHidden(const HTMLTokenStream::Attrs& attrs) {
  return hiddenBy(attrs);
}

namespace {

// normalizeCSS of an ASCII text without escapes, in one pass: lower-cased, comments removed, and
// then white space removed (so a "/" and "*" with a blank between do not open a comment).
std::string normalizedPlainASCII(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  std::size_t pos = 0;
  while (pos < css.size()) {
    const char c = css[pos];
    if (c == '/' && pos + 1 < css.size() && css[pos + 1] == '*') {
      const std::size_t close = css.find("*/", pos + 2);
      if (close == std::string_view::npos) {
        break;
      }
      pos = close + 2;
      continue;
    }
    if (!((c >= '\t' && c <= '\r') || c == ' ')) {
      out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
    }
    ++pos;
  }
  return out;
}

} // namespace

std::string normalizeCSS(std::string_view css) {
  if (isHiddenCSSASCII(css) && css.find('\\') == std::string_view::npos) {
    return normalizedPlainASCII(css);
  }
  const std::string lower =
      isHiddenCSSASCII(css) ? text::asciiLowercased(css) : text::lowercased(css);
  const std::size_t size = lower.size();
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  while (pos < size) {
    const char c = lower[pos];
    if (c == '\\' && pos + 1 < size) {
      if (isEscapeHexDigit(lower[pos + 1])) {
        std::size_t digitsEnd = pos + 1;
        uint32_t value = 0;
        while (digitsEnd < size && digitsEnd - pos <= 6 && isEscapeHexDigit(lower[digitsEnd])) {
          value = value * 16 + escapeHexValue(lower[digitsEnd]);
          ++digitsEnd;
        }
        if (digitsEnd < size &&
            (lower[digitsEnd] == '\t' || lower[digitsEnd] == '\n' || lower[digitsEnd] == ' ')) {
          ++digitsEnd;
        }
        if (value != 0 && (value < 0xD800 || value > 0xDFFF) && value <= 0x10FFFF) {
          text::appendScalar(out, static_cast<char32_t>(value));
        }
        pos = digitsEnd;
      } else {
        const std::size_t length = text::decodeScalar(lower, pos + 1).length;
        out.append(lower, pos + 1, length);
        pos += 1 + length;
      }
      continue;
    }
    if (c == '/' && pos + 1 < size && lower[pos + 1] == '*') {
      const std::size_t close = lower.find("*/", pos + 2);
      if (close == std::string::npos) {
        break;
      }
      pos = close + 2;
      continue;
    }
    out.push_back(c);
    ++pos;
  }
  return withoutWhiteSpaceCharacters(out);
}

bool styleHides(std::string_view style) {
  const std::string css = normalizeCSS(style);
  return css.find("display:none") != std::string::npos ||
         css.find("visibility:hidden") != std::string::npos ||
         css.find("mso-hide:all") != std::string::npos || zeroValue(css, "opacity:") ||
         zeroValue(css, "font-size:") || zeroValue(css, "max-height:") || tinyFontSize(css) ||
         (zeroValue(css, "height:") && css.find("overflow:hidden") != std::string::npos) ||
         largeNegative(css, "left:-") || largeNegative(css, "text-indent:-");
}

namespace {

std::set<std::string> wrappersLeftOpen(const std::map<std::string_view, long>& balance) {
  std::set<std::string> unclosed;
  for (const auto& [name, count] : balance) {
    if (count > 0) {
      unclosed.emplace(name);
    }
  }
  return unclosed;
}

void countWrapper(std::map<std::string_view, long>& balance, HTMLToken::Case kind,
                  std::string_view name) {
  if (unwrappableWhenUnclosed.contains(name)) {
    balance[name] += kind == HTMLToken::Case::start ? 1 : -1;
  }
}

} // namespace

std::set<std::string> unclosedWrappers(const std::vector<HTMLToken>& tokens) {
  std::map<std::string_view, long> balance;
  for (const auto& token : tokens) {
    if (const auto* start = token.as<HTMLToken::Start>()) {
      countWrapper(balance, HTMLToken::Case::start, start->name);
    } else if (const auto* end = token.as<HTMLToken::End>()) {
      countWrapper(balance, HTMLToken::Case::end, end->name);
    }
  }
  return wrappersLeftOpen(balance);
}

std::set<std::string> unclosedWrappers(const HTMLTokenStream& tokens) {
  std::map<std::string_view, long> balance;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    HTMLTokenStream::Token token = tokens[i];
    if (token.kind == HTMLToken::Case::start || token.kind == HTMLToken::Case::end) {
      countWrapper(balance, token.kind, token.name);
    }
  }
  return wrappersLeftOpen(balance);
}

} // namespace zarodido::HTMLHidden
