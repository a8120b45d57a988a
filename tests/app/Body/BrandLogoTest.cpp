// Brand logos after the domain's records were read: the SVG drawn into the avatar square with its
// proportions kept, and the verdict on its mark certificate from a throw-away mark authority.

#include "Body/SenderLookups.h"
#include "support/MarkAuthorityHarness.h"

#include <gtest/gtest.h>

#include <QImage>

#include <ctime>

namespace brisvane {
namespace {
using zarodido::testsupport::bytesOf;
using zarodido::testsupport::dataURL;
using zarodido::testsupport::MarkAuthority;

// Twice as high as wide and filled edge to edge with an opaque colour, so the alpha of a pixel
// alone tells whether the logo covers it.
const std::string tall = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"200\" viewBox=\"0 0 100 200\">"
                         "<rect width=\"100\" height=\"200\" fill=\"#ff0000\"/></svg>";

// A logo that the rasteriser refuses comes back as a null image, so tests can check isNull()
// instead of handling an optional.
QImage drawn(const std::string& svg) {
  auto png = NetworkSenderLookups::rasterisedLogo(bytesOf(svg));
  if (!png) return {};
  return QImage::fromData(*png, "PNG");
}

TEST(BrandLogo, ATallLogoIsCentredWithItsProportions) {
  const QImage image = drawn(tall);
  // Stops the test on a wrong size, since the pixel reads below need coordinates inside the image.
  ASSERT_EQ(image.size(), QSize(128, 128));
  // 64 wide and 128 high, 32 pixels from the left edge.
  for (int y : {0, 64, 127}) {
    // 100 x 200 scaled by 128/200 covers columns 32 to 95. The pixels on either side of both edges
    // are checked, so a shift or stretch by one column fails.
    EXPECT_EQ(qAlpha(image.pixel(31, y)), 0) << y;
    EXPECT_EQ(qAlpha(image.pixel(32, y)), 255) << y;
    EXPECT_EQ(qAlpha(image.pixel(95, y)), 255) << y;
    EXPECT_EQ(qAlpha(image.pixel(96, y)), 0) << y;
  }
  const QImage wide = drawn("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"50\"><rect width=\"200\" "
                            "height=\"50\"/></svg>");
  // 200 x 50 is scaled by 128/200 to 128 x 32, leaving (128 - 32) / 2 = 48 empty rows above it.
  // The logo thus covers rows 48 to 79. This SVG has no viewBox, so its proportions come from
  // width and height.
  EXPECT_EQ(qAlpha(wide.pixel(64, 47)), 0);
  EXPECT_EQ(qAlpha(wide.pixel(64, 48)), 255);
  EXPECT_EQ(qAlpha(wide.pixel(64, 79)), 255);
  EXPECT_EQ(qAlpha(wide.pixel(64, 80)), 0);
  // A width of zero leaves no proportions to keep, so no picture may come out.
  EXPECT_TRUE(drawn("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"10\"/>").isNull());
  EXPECT_TRUE(drawn("not svg").isNull());
}

TEST(BrandLogo, OnlyAMarkOfTheSameLogoFromAnAnchorVerifies) {
  MarkAuthority authority("Test Mark Authority");
  const NetworkSenderLookups::Anchors anchors = {authority.anchor()};
  const std::string published = "\n  " + tall + "\n";
  const auto mark = authority.issue({.logoURL = dataURL(tall)});
  const auto otherMark = authority.issue({.logoURL = dataURL(tall + " ")}); // differs only at the end
  // The added markup draws nothing, yet it must break the match: the logos are compared by their
  // text, not by how they look.
  const auto wrongLogo = authority.issue({.logoURL = dataURL(tall + "<!-- another -->")});
  const int64_t now = std::time(nullptr);

  struct Row {
    const char* name;
    std::string logo;
    std::optional<std::string> authorityURL;
    std::optional<std::vector<uint8_t>> served;
    NetworkSenderLookups::Anchors anchors;
    bool logoShown;
    bool verified;
  };
  const std::string gz = zarodido::testsupport::gzipped(published, authority.file(""));
  // Showing and verifying are separate results: a failed mark check leaves the logo visible but
  // unverified, while a refused logo is never verified. The oversized row pads a good SVG with
  // spaces, so only its length can be the reason for refusal.
  const std::vector<Row> rows = {
      {"the same logo, white space aside", published, "https://example.com/vmc.pem", mark, anchors, true, true},
      {"trailing white space in the certificate", tall, "https://example.com/vmc.pem", otherMark, anchors, true, true},
      {"a gzip logo is read inflated", gz, "https://example.com/vmc.pem", mark, anchors, true, true},
      {"another logo in the certificate", tall, "https://example.com/vmc.pem", wrongLogo, anchors, true, false},
      {"no authority named", tall, std::nullopt, mark, anchors, true, false},
      {"the certificate cannot be fetched", tall, "https://example.com/vmc.pem", std::nullopt, anchors, true, false},
      {"no mark authority shipped", tall, "https://example.com/vmc.pem", mark, {}, true, false},
      {"a PNG is no logo", "\x89PNG\r\n\x1a\n....", "https://example.com/vmc.pem", mark, anchors, false, false},
      {"too large after inflating", tall + std::string(40000, ' '), std::nullopt, std::nullopt, anchors, false, false},
  };
  for (const Row& row : rows) {
    int fetches = 0;
    // Stands in for the network; nullopt is a failed fetch. When a row names no authority, the
    // expected address is empty, so fetching any real address fails the test.
    auto fetch = [&](const std::string& url) -> std::optional<std::vector<uint8_t>> {
      ++fetches;
      EXPECT_EQ(url, row.authorityURL.value_or("")) << row.name;
      return row.served;
    };
    const zarodido::BrandLogo found{"https://example.com/logo.svg", bytesOf(row.logo), row.authorityURL};
    const auto brand = NetworkSenderLookups::judged(found, "example.com", fetch, row.anchors, now);
    EXPECT_EQ(brand.logo.has_value(), row.logoShown) << row.name;
    EXPECT_EQ(brand.verified, row.verified) << row.name;
    // An upper bound, because a row may be settled before the certificate is needed.
    EXPECT_LE(fetches, 1) << row.name;
  }
}

} // namespace
} // namespace brisvane
