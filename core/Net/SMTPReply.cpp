/*
 * Interprets the stored lines of a reply: one method parses a status code out of the first line,
 * the other flattens all lines into a bounded display string.
 */
#include "Net/SMTPReply.h"

#include "Net/ServerText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

std::optional<std::string> SMTPReply::enhanced() const {
  if (lines.empty())
    return std::nullopt;
  std::string_view first = lines.front();
  std::size_t begin = first.find_first_not_of(' ');
  if (begin == std::string_view::npos)
    return std::nullopt;
  std::string_view word = first.substr(begin);
  // Without a space, find gives npos and the whole rest is the word.
  word = word.substr(0, word.find(' '));

  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = word.find('.', start);
    // The last piece is stored before the loop ends, so "4.7." yields "4", "7" and an empty piece,
    // which the length check below rejects.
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
  // Cleaning follows joining, so the 200 limit covers the whole reply, not each line.
  return sanitizeServerText(joined, 200);
}

} // namespace zarodido
