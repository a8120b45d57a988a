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

/// text with every occurrence of from (not empty) replaced by to, scanning left to right.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to);

/// text without its leading and trailing punctuation (general category P); a view into text.
/// Linear: each end is read once.
std::string_view trimmingPunctuation(std::string_view text);

} // namespace zarodido::ai_lines
