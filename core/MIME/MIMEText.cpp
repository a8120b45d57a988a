#include "MIME/MIMEText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace zarodido::mimetext {

std::vector<std::string_view> characters(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii)
    return text::characters(text);
  std::vector<std::string_view> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length =
        (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

bool isWhiteSpaceScalar(char32_t scalar) {
  return text::hasWhiteSpaceProperty(scalar);
}

bool isWhiteSpaceCharacter(std::string_view character) {
  if (character.empty())
    return false;
  return text::hasWhiteSpaceProperty(text::decodeScalar(character, 0).scalar);
}

bool isNumericCharacter(std::string_view character) {
  if (character.empty())
    return false;
  const char32_t scalar = text::decodeScalar(character, 0).scalar;
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::optional<int64_t> toInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value))
      return std::nullopt;
    if (__builtin_add_overflow(value, negative ? -digit : digit, &value))
      return std::nullopt;
  }
  return value;
}

std::string join(const std::vector<std::string_view>& chars, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end && i < chars.size(); ++i)
    out.append(chars[i]);
  return out;
}

} // namespace zarodido::mimetext
