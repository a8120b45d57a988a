#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarodido {

/// Server bytes as UTF-8 text: valid UTF-8 as it is; otherwise, when every byte has a Windows-1252
/// character (0x81, 0x8D, 0x8F, 0x90 and 0x9D have none), that decoding; otherwise the UTF-8
/// reading with each ill-formed sequence replaced by U+FFFD. Never fails; pure.
std::string decodeServerBytes(std::span<const uint8_t> bytes);
std::string decodeServerBytes(std::string_view bytes);

/// Server text made safe to show: TAB, CR and LF become one space each; other C0 controls, DEL,
/// the zero-width and bidirectional controls (U+200B-U+200F, U+202A-U+202E, U+2066-U+2069) and
/// U+FEFF are dropped; at most limit scalars are kept (dropped ones not counted); then horizontal
/// white space (space, tab, Zs) is trimmed at both ends. Ill-formed UTF-8 reads as U+FFFD. The
/// result has no line breaks. A limit of 0 or less gives "". Never fails.
std::string sanitizeServerText(std::string_view text, int64_t limit);

} // namespace zarodido
