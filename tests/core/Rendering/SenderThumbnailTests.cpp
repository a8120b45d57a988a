/*
 * Checks how a small picture standing for the sender is picked from the html of a message. imgTags
 * cuts out the tags, attr and pixels read their values, source decides whether a picture may be
 * used at all, score rates it, and candidates runs the whole chain and returns the best few. The
 * early tests pin each step alone, so a failure in the last two with the others passing points to
 * the ranking or the limits.
 */
#include "Rendering/SenderThumbnail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

namespace ST = SenderThumbnail;

// 40 bytes and 31 bytes of inline image data.
const std::string data40 = "iVBOR0FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQ==";
// The two samples lie on either side of the smallest inline picture accepted: 40 bytes give a
// source, while 31 are refused although they decode well.
const std::string data31 = "QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQg==";

// The address goes in unescaped between double quotes, so it must not contain one itself.
std::string img(const std::string& src, const std::string& rest = "") {
  return "<img src=\"" + src + "\" " + rest + ">";
}

ST::Source remote(std::string url) {
  return ST::Source::remote(std::move(url));
}

TEST(SenderThumbnailImgTags, FindsTagsAndQuotes) {
  EXPECT_TRUE(ST::imgTags("<p>no images</p>").empty());
  // A ">" inside quotes does not end a tag, and a tag still open at the end of the text is
  // returned as it stands.
  EXPECT_EQ(ST::imgTags("a <IMG SRC='x>y' alt=\"a>b\"> c <img open"),
            (std::vector<std::string>{"<IMG SRC='x>y' alt=\"a>b\">", "<img open"}));
  std::string many;
  for (int i = 0; i < 45; ++i)
    many += "<img>";
  EXPECT_EQ(ST::imgTags(many).size(), 40u);
}

TEST(SenderThumbnailAttr, QuotedValuesOnly) {
  EXPECT_EQ(ST::attr("<img WIDTH = \" 48 \">", "width"), "48");
  EXPECT_EQ(ST::attr("<img width='48'>", "width"), "48");
  EXPECT_EQ(ST::attr("<img width=48>", "width"), std::nullopt);
  EXPECT_EQ(ST::attr("<img width=\"\">", "width"), std::nullopt);
  EXPECT_EQ(ST::attr("<img data-src=\"a\" src=\"b\">", "src"), "a");
  // Two million blanks around the "=": a loop that keeps a frame per blank gives up there.
  const std::string blanks(2'000'000, ' ');
  EXPECT_EQ(ST::attr("<img src" + blanks + "=" + blanks + "\"a.png\">", "src"), "a.png");
  EXPECT_EQ(ST::attr("<img data-x" + blanks + "=" + blanks + "'b'>", "data-x"), "b");
  // A name with an unbalanced bracket must give no value and must not throw.
  EXPECT_EQ(ST::attr("<img src=\"b\">", "(unclosed"), std::nullopt);
}

TEST(SenderThumbnailPixels, Table) {
  // Fractions are cut, not rounded, and a unit after the number is ignored. The upper bound of
  // 9999 applies to the value and not to the number of digits, so "000000048" is 48, while a
  // number too long for int64_t gives nothing.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases{
      {"100px", 100}, {"100%", 100}, {"1.5", 1},        {" 40 px", 40},
      {"auto", {}},   {"-5", {}},    {"1 000", {}},     {"9999", 9999},
      {"10000", {}},  {"", {}},      {"000000048", 48}, {"99999999999999999999999", {}}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ST::pixels(text), expected) << text;
}

TEST(SenderThumbnailSource, Table) {
  // The address is returned with its letter case untouched, though the scheme is matched without
  // regard to case.
  EXPECT_EQ(ST::source(img("HTTPS://Cdn.Shop.com/Logo.png")),
            remote("HTTPS://Cdn.Shop.com/Logo.png"));
  EXPECT_EQ(ST::source(img("http://cdn.shop.com/logo.png")), std::nullopt);
  EXPECT_EQ(ST::source(img("//cdn.shop.com/logo.png")), std::nullopt);
  EXPECT_EQ(ST::source(img("cid:logo@x")), std::nullopt);
  EXPECT_EQ(ST::source("<img alt=\"x\">"), std::nullopt);
  EXPECT_EQ(ST::source(img("https://cdn.shop.com/logo.png", "width=\"1\"")), std::nullopt);
  EXPECT_EQ(ST::source(img("https://cdn.shop.com/logo.png?email=jane@example.org")), std::nullopt);

  const auto inline40 = ST::source(img("data:image/png;base64," + data40));
  ASSERT_TRUE(inline40.has_value());
  EXPECT_EQ(inline40->as<ST::Source::Data>()->bytes.size(), 40u);
  // Mail often wraps long lines, so a line break and blanks inside the base64 text must decode to
  // the same source.
  const std::string broken = data40.substr(0, 20) + "\n  " + data40.substr(20);
  EXPECT_EQ(ST::source(img("data:image/PNG;base64," + broken)), inline40);
  EXPECT_EQ(ST::source(img("data:image/png;base64," + data31)), std::nullopt);
  EXPECT_EQ(ST::source(img("data:image/svg+xml;base64," + data40)), std::nullopt);
  EXPECT_EQ(ST::source(img("data:image/png," + data40)), std::nullopt);
  EXPECT_EQ(ST::source(img("data:image/png;base64,!!!!")), std::nullopt);
}

TEST(SenderThumbnailScore, Table) {
  // This address holds no word that scores, so the points in the table come from the attributes
  // alone. Sides of 300x200 and 160x100, ratios 1.5 and 1.6, give 70, while 200x100 at ratio 2
  // gives nothing. Words do not add up: avatar with logo gives 50, not 80. A width of 1 rules the
  // picture out whatever its alt text says.
  const auto src = remote("https://cdn.shop.com/images/pic.png");
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases{
      {"width=\"48\" height=\"48\"", 100},
      {"width=\"200\" height=\"100\"", std::nullopt},
      {"width=\"300\" height=\"200\"", 70},
      {"width=\"160\" height=\"100\"", 70},
      {"width=\"600\" height=\"600\"", std::nullopt},
      {"width=\"8\" height=\"100\"", std::nullopt},
      {"width=48 height=48", std::nullopt},
      {"style=\"width: 48px; height: 48px\"", 100},
      {"style=\"max-width:48px;line-height:48px\"", 100},
      {"alt=\"Company logo\"", 30},
      {"alt=\"User avatar and logo\"", 50},
      {"alt=\"photo\"", std::nullopt},
      {"width=\"1\" alt=\"logo\"", std::nullopt}};
  for (const auto& [attrs, expected] : cases)
    EXPECT_EQ(ST::score(img("https://cdn.shop.com/images/pic.png", attrs), src), expected) << attrs;
  const auto avatar = remote("https://cdn.shop.com/avatar/me.png");
  // The word counts in the address too, without any attribute.
  EXPECT_EQ(ST::score(img("https://cdn.shop.com/avatar/me.png"), avatar), 50);
}

TEST(SenderThumbnailCandidates, RanksDeduplicatesAndCaps) {
  const std::string html =
      img("https://a.com/logo.png", "alt=\"logo\"") +                       // 30
      img("https://a.com/sq.png", "width=\"48\" height=\"48\"") +           // 100
      img("https://a.com/wide.png", "width=\"300\" height=\"200\"") +       // 70
      img("https://a.com/sq.png", "width=\"48\" height=\"48\"") +           // duplicate
      img("https://a.com/icon.png") +                                       // 50
      img("https://a.com/sq2.png", "width=\"64\" height=\"64\"") +          // 100
      img("https://t.a.com/pixel.gif", "alt=\"logo\"") +                    // tracker
      img("data:image/png;base64," + data40, "width=\"32\" height=\"32\""); // 100
  // Three pictures score 100 and keep their order in the html, then comes the one with 70. The cap
  // of four leaves out the icon with 50 and the logo with 30. Had the repeated sq.png not been
  // merged, it would have taken a second place and pushed out wide.png.
  const auto result = ST::candidates(html);
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0], remote("https://a.com/sq.png"));
  EXPECT_EQ(result[1], remote("https://a.com/sq2.png"));
  EXPECT_EQ(result[2].kind(), ST::Source::Case::data);
  EXPECT_EQ(result[3], remote("https://a.com/wide.png"));
  EXPECT_TRUE(ST::candidates("<p>text</p><img alt=\"no src\">").empty());
}

TEST(SenderThumbnailCandidates, ReadsOnlyTheFirstFortyTags) {
  std::string html;
  // These plain http pictures are not usable, yet they use up the limit of forty tags, so the
  // square picture after them, which would score 100, is not reached.
  for (int i = 0; i < 40; ++i)
    html += "<img src=\"http://a.com/x.png\">";
  html += img("https://a.com/sq.png", "width=\"48\" height=\"48\"");
  EXPECT_TRUE(ST::candidates(html).empty());
}

} // namespace
} // namespace zarodido
