#pragma once

// The image type of a block of bytes from its first bytes alone. Pure; safe on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zarodido::ImageSniffer {

/// The types mimeType can give, in the order they are tested.
inline constexpr std::array<std::string_view, 4> formats{"image/png", "image/jpeg", "image/gif",
                                                         "image/webp"};

/// "image/png", "image/jpeg", "image/gif" or "image/webp" by signature (at most the first 12
/// bytes are read); none for anything else and for data shorter than 3 bytes.
std::optional<std::string_view> mimeType(std::span<const uint8_t> data);
std::optional<std::string_view> mimeType(std::string_view data);

} // namespace zarodido::ImageSniffer
