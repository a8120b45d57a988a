#include "Net/SMTPReply.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

namespace {

bool smtpReplyDropsScalar(char32_t c) {
  if (c < 0x20 || c == 0x7F)
    return true;
  if (c >= 0x200B && c <= 0x200F)
    return true;
  if (c >= 0x202A && c <= 0x202E)
    return true;
  if (c >= 0x2066 && c <= 0x2069)
    return true;
  return c == 0xFEFF;
}

} // namespace

std::string sanitizeSMTPServerText(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit * 4));
  std::size_t written = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (written >= limit)
      break;
    text::DecodedScalar decoded = text::decodeScalar(text, offset);
    offset += decoded.length;
    char32_t c = decoded.scalar;
    if (c == U'\t' || c == U'\n' || c == U'\r') {
      out.push_back(' ');
      ++written;
    } else if (!smtpReplyDropsScalar(c)) {
      text::appendScalar(out, c);
      ++written;
    }
  }
  return std::string(text::trimmedView(out, [](char32_t c) { return text::isWhiteSpace(c); }));
}

std::optional<std::string> SMTPReply::enhanced() const {
  if (lines.empty())
    return std::nullopt;
  std::string_view first = lines.front();
  std::size_t begin = first.find_first_not_of(' ');
  if (begin == std::string_view::npos)
    return std::nullopt;
  std::string_view word = first.substr(begin);
  word = word.substr(0, word.find(' '));

  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = word.find('.', start);
    pieces.push_back(word.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  if (pieces.size() != 3)
    return std::nullopt;
  for (std::string_view piece : pieces) {
    std::size_t count = text::characterCount(piece);
    if (count < 1 || count > 3)
      return std::nullopt;
    for (char32_t c : text::decodeScalars(piece)) {
      if (!text::isNumber(c))
        return std::nullopt;
    }
  }
  if (pieces[0] != "2" && pieces[0] != "4" && pieces[0] != "5")
    return std::nullopt;
  return std::string(word);
}

std::string SMTPReply::text() const {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      joined.push_back(' ');
    joined += lines[i];
  }
  return sanitizeSMTPServerText(joined, 200);
}

} // namespace zarodido
