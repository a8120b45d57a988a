/*
 * Cuts text into lines and joins them again, replaces literal text and trims punctuation. split
 * and trimmingPunctuation return views, so the text passed in must outlive their results.
 */
#include "AI/AITextLines.h"

#include "Support/Text/Unicode.h"

namespace zarodido::ai_lines {

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string join(const std::vector<std::string_view>& lines) {
  // One line feed fewer than there are lines: "ab", "" and "c" need 2 + 3 = 5 bytes.
  std::size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (const std::string_view line : lines)
    size += line.size();
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      joined.push_back('\n');
    joined.append(lines[i]);
  }
  return joined;
}

std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(from, start);
    if (found == std::string_view::npos) {
      result.append(text.substr(start));
      return result;
    }
    result.append(text.substr(start, found - start));
    result.append(to);
    // Resumes behind the match, so inserted text is not searched again: "aaa" with "aa" replaced
    // by "b" gives "ba". An empty from would never move start on.
    start = found + from.size();
  }
}

std::string_view trimmingPunctuation(std::string_view text) {
  return text::trimmedView(text, text::isPunctuation);
}

} // namespace zarodido::ai_lines
