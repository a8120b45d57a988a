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

} // namespace zarodido
