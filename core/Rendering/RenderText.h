#pragma once

// Trimming for the display pipeline's hot paths: the same results as text::trimmingWhiteSpace and
// text::trimmingWhiteSpaceAndLineBreaks, as views and without decoding a character when both ends
// of the text are plain ASCII (nearly always, in markup).

#include <string_view>

namespace zarodido::RenderText {

/// text without spaces and line breaks (Zs, Zl, Zp, U+0009 to U+000D, U+0085) at either end.
std::string_view trimmedLines(std::string_view text);

/// text without spaces (Zs and the tab) at either end.
std::string_view trimmedSpaces(std::string_view text);

} // namespace zarodido::RenderText
