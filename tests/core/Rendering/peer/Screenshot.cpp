/*
 * Turns base64 PNG text into raw RGBA pixels through libpng's simplified read API, cuts rectangles
 * out of them and counts the pixels that differ between two pictures. All three steps rely on rows
 * packed without padding, four bytes to a pixel.
 */
#include "Screenshot.h"

#include "Support/Text/Base64.h"

#include <png.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zarodido::testsupport {

Screenshot Screenshot::decode(std::string_view base64PNG) {
  std::optional<std::vector<uint8_t>> bytes = base64::decode(base64PNG);
  if (!bytes) {
    throw std::runtime_error("screenshot: not base64");
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()) == 0) {
    throw std::runtime_error(std::string("screenshot: ") + image.message);
  }
  // Set between the two read calls: libpng converts whatever the PNG stores to this format, and
  // PNG_IMAGE_SIZE below depends on it.
  image.format = PNG_FORMAT_RGBA;
  Screenshot shot;
  shot.width = static_cast<int>(image.width);
  shot.height = static_cast<int>(image.height);
  shot.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, shot.rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error("screenshot: " + message);
  }
  return shot;
}

Screenshot Screenshot::cropped(int x, int y, int cropWidth, int cropHeight) const {
  if (x < 0 || y < 0 || cropWidth < 0 || cropHeight < 0 || x + cropWidth > width ||
      y + cropHeight > height) {
    throw std::out_of_range("screenshot: crop outside the picture");
  }
  Screenshot part;
  part.width = cropWidth;
  part.height = cropHeight;
  part.rgba.reserve(static_cast<std::size_t>(cropWidth) * cropHeight * 4);
  for (int row = y; row < y + cropHeight; ++row) {
    // Byte offset of the row's first wanted pixel: with width 100, row 2 and x 5 it is (200 + 5) *
    // 4 = 820.
    auto start = rgba.begin() + (static_cast<std::ptrdiff_t>(row) * width + x) * 4;
    part.rgba.insert(part.rgba.end(), start, start + static_cast<std::ptrdiff_t>(cropWidth) * 4);
  }
  return part;
}

int64_t clearlyDifferentPixels(const Screenshot& a, const Screenshot& b) {
  if (a.width != b.width || a.height != b.height) {
    return differentSizes;
  }
  int64_t count = 0;
  for (std::size_t k = 0; k < a.rgba.size(); k += 4) {
    // Alpha is skipped, and a difference of exactly 48 does not count.
    for (std::size_t channel = k; channel < k + 3; ++channel) {
      if (std::abs(int(a.rgba[channel]) - int(b.rgba[channel])) > 48) {
        ++count;
        // One channel is enough, so a pixel counts once.
        break;
      }
    }
  }
  return count;
}

} // namespace zarodido::testsupport
