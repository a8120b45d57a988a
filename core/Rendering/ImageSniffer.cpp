/*
 * Names the image type of a byte block by comparing its first bytes with fixed signatures, one
 * format after another, and the first that fits decides. The text overload only recasts its bytes.
 */
#include "Rendering/ImageSniffer.h"

namespace zarodido::ImageSniffer {

namespace {

bool snifferHasPrefix(std::span<const uint8_t> data, std::size_t at, std::string_view bytes) {
  if (data.size() < at + bytes.size())
    return false;
  // The cast matters: where char is signed, "\x89" would be negative and never equal the byte 137.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (data[at + i] != static_cast<uint8_t>(bytes[i]))
      return false;
  return true;
}

} // namespace

std::optional<std::string_view> mimeType(std::span<const uint8_t> data) {
  if (data.size() < 3)
    return std::nullopt;
  if (snifferHasPrefix(data, 0, "\x89PNG\r\n\x1A\n"))
    return formats[0];
  if (snifferHasPrefix(data, 0, "\xFF\xD8\xFF"))
    return formats[1];
  if (snifferHasPrefix(data, 0, "GIF87a") || snifferHasPrefix(data, 0, "GIF89a"))
    return formats[2];
  // Bytes 4 to 7 lie between the two marks and are not compared.
  if (snifferHasPrefix(data, 0, "RIFF") && snifferHasPrefix(data, 8, "WEBP"))
    return formats[3];
  return std::nullopt;
}

std::optional<std::string_view> mimeType(std::string_view data) {
  return mimeType(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

} // namespace zarodido::ImageSniffer
