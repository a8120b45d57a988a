#pragma once

// The display sanitizer's per-element pattern tests as single forward scans. Each answers exactly
// what searching with the named pattern of RenderSanitizer answers (colorRegex,
// noBreakSpaceRegex, verticalPaddingRegex, darkSchemeRegex), without a regular-expression engine
// on the walk's hot path. Pure functions, any thread; time linear in the text.

#include <string_view>

namespace zarodido::DisplayPatterns {

/// colorRegex on a lower-cased value: the whole value is a hex colour of 3 to 8 digits, a colour
/// word of 3 to 30 letters, or rgb(a)/hsl(a) with at most 40 characters inside (one line
/// terminator may follow, as "$" allows).
bool isColor(std::string_view lowered);

/// noBreakSpaceRegex: text holds "&nbsp", "&#160" or "&#xa0" (any case, leading zeros allowed).
bool hasNoBreakSpaceReference(std::string_view text);

/// verticalPaddingRegex on a lower-cased declaration list: a padding, padding-top,
/// padding-bottom or padding-block... declaration at the start or after a ";".
bool hasVerticalPadding(std::string_view loweredCSS);

/// darkSchemeRegex on the lower-cased form of html (computed only where it matters): a
/// "color-scheme" not preceded by "prefers-" and followed within 40 characters, none of them ";",
/// ">", "{" or "}", by "dark".
bool declaresDarkScheme(std::string_view html);

} // namespace zarodido::DisplayPatterns
