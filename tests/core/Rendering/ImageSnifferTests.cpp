/*
 * Checks that an image's type is told from its leading bytes alone: a complete signature names the
 * format, whatever follows it, and anything else gives no type.
 */
#include "Rendering/ImageSniffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

TEST(ImageSniffer, Table) {
  const std::string png("\x89PNG\r\n\x1A\n", 8);
  // Near misses stand beside the matches: seven of the eight PNG bytes, or a wrong eighth, give
  // nothing. RIFF alone is not enough, since WAVE files share it; WEBP must follow at offset 8,
  // after four bytes of any value.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases{
      {png, "image/png"},
      {png + "trailing bytes never matter", "image/png"},
      {png.substr(0, 7), std::nullopt},
      {std::string("\x89PNG\r\n\x1A\x0B", 8), std::nullopt},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", std::nullopt},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"GIF88a", std::nullopt},
      {"GIF89", std::nullopt},
      {"RIFF\x01\x02\x03\x04WEBPVP8 ", "image/webp"},
      {"RIFF\x01\x02\x03\x04WAVEfmt ", std::nullopt},
      {"RIFF\x01\x02\x03\x04WEB", std::nullopt},
      {"", std::nullopt},
      {"<svg", std::nullopt}};
  for (const auto& [data, expected] : cases)
    EXPECT_EQ(ImageSniffer::mimeType(data), expected) << data.size() << " bytes";
}

TEST(ImageSniffer, FormatsInTestOrder) {
  EXPECT_EQ(ImageSniffer::formats.size(), 4u);
  EXPECT_EQ(ImageSniffer::formats.front(), "image/png");
  EXPECT_EQ(ImageSniffer::formats.back(), "image/webp");
}

} // namespace
} // namespace zarodido
