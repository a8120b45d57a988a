#pragma once

// Line and literal-replacement helpers the AI layer's text steps share.

#include <string>
#include <string_view>
#include <vector>

namespace zarodido::ai_lines {

/// The lines of text split at every "\n", empty lines kept (a text without "\n" is one line; an
/// empty text is one empty line). Views into text.
std::vector<std::string_view> split(std::string_view text);

/// The lines joined with "\n".
std::string join(const std::vector<std::string_view>& lines);

/// Hands the lines of text, as split gives them, to visit one at a time, in order: a step that
/// reads line by line costs no list of them (16 bytes a line, 16 times a text of empty lines).
template <class Visit> void forEachLine(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

/// Lines appended one at a time with "\n" between them: text is join of the lines added.
struct JoinedLines {
  std::string text;
  bool any = false;

  void add(std::string_view line) {
    if (any)
      text.push_back('\n');
    text.append(line);
    any = true;
  }
};

/// text with every occurrence of from (not empty) replaced by to, scanning left to right.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to);

/// text without its leading and trailing punctuation (general category P); a view into text.
/// Linear: each end is read once.
std::string_view trimmingPunctuation(std::string_view text);

} // namespace zarodido::ai_lines
