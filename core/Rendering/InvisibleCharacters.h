#pragma once

// The scalars that mail uses to hide or disguise text: C0 controls other than tab, line feed and
// carriage return, DEL, and the format and filler characters that render as nothing (soft hyphen,
// zero-width space, bidirectional overrides and isolates, tag characters, variation selectors of
// the supplement, Hangul fillers, the byte-order mark). The zero-width joiner and non-joiner are
// not in the set: emoji and several scripts need them.

#include <string>
#include <string_view>

namespace zarodido::InvisibleCharacters {

/// True for U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, U+007F, U+00AD, U+034F, U+061C,
/// U+115F, U+1160, U+180E, U+200B, U+200E, U+200F, U+202A-U+202E, U+2060-U+2064, U+2066-U+2069,
/// U+3164, U+FEFF, U+FFA0, U+E0000-U+E007F and U+E0100-U+E01EF.
bool contains(char32_t scalar);

/// text without the scalars of the set; ill-formed UTF-8 comes out as U+FFFD. Linear time.
std::string stripped(std::string_view text);

} // namespace zarodido::InvisibleCharacters
