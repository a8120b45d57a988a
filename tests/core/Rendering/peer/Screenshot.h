#pragma once

// A screenshot the browser captured (a base64 PNG, as Page.captureScreenshot answers), decoded in
// the test's own process, so that two screenshots are compared pixel by pixel without shipping
// them back into a page.

#include <cstdint>
#include <string_view>
#include <vector>

namespace zarodido::testsupport {

struct Screenshot {
  int width = 0;
  int height = 0;
  /// Red, green, blue and alpha of each pixel, row by row.
  std::vector<uint8_t> rgba;

  /// Decodes a base64 PNG; throws std::runtime_error when the text or the image is malformed.
  static Screenshot decode(std::string_view base64PNG);

  /// The part of x, y, width by height (CSS pixels at scale 1); throws std::out_of_range when it
  /// does not lie inside the screenshot.
  Screenshot cropped(int x, int y, int cropWidth, int cropHeight) const;
};

/// Counted for screenshots of different sizes: more pixels than any screenshot holds.
inline constexpr int64_t differentSizes = 1'000'000'000;

/// The pixels that differ clearly between a and b: by more than 48 in red, green or blue.
/// differentSizes when their sizes differ.
int64_t clearlyDifferentPixels(const Screenshot& a, const Screenshot& b);

} // namespace zarodido::testsupport
