#pragma once

// AccountPicture: turns an image file the user chose into a badge picture: a centred square of at
// most 256 pixels a side, transparent parts on white, as a JPEG of at most 24,000 bytes. It reads
// JPEG (with its EXIF orientation applied) and PNG; the source is decoded once, into a thumbnail
// whose shorter side is about 256 pixels, so the source's size does not matter afterwards. Then
// the sides 256, 192, 128, 96 and the qualities 0.82, 0.70, 0.58, 0.45, 0.32 are tried in that
// order, and the first encoding of at most 24,000 bytes is the result.
//
// Synchronous and pure: the caller chooses the thread. Memory stays bounded by the thumbnail and
// one row of the source (an interlaced PNG, which cannot be read by rows, is decoded whole and
// capped at maxInterlacedPixels).

#include "Platform/Crypto/CryptoBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zarodido::AccountPicture {

/// The largest image file looked at (40 MiB).
inline constexpr std::size_t maxSourceBytes = 41943040;
/// The most pixels a source may have: larger images are refused before they are decoded.
inline constexpr uint64_t maxSourcePixels = 100'000'000;
/// The most pixels of an interlaced PNG, which is decoded whole.
inline constexpr uint64_t maxInterlacedPixels = 16'000'000;

/// The badge picture (JPEG bytes), or absent when the input is larger than maxSourceBytes, is no
/// readable JPEG or PNG image, has more than maxSourcePixels, or no side and quality gives a small
/// enough picture. The thumbnail's longer side is at most ceil(ratio × 256), where ratio is the
/// longer side over the shorter, read as 16 when larger. Never throws.
std::optional<crypto::Bytes> prepare(crypto::ByteView bytes);

} // namespace zarodido::AccountPicture
