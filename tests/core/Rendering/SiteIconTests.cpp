/*
 * Pins the steps of icon choice that need no network: telling personal mail domains apart, forming
 * the well-known addresses, reading a sizes attribute and ranking the icon links of a page. Small
 * tables drive most of it. The link cases run as parameterized tests against one base address, and
 * a last test covers how much of a page is read.
 */
#include "Rendering/SiteIcon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

using List = std::vector<std::string>;

TEST(SiteIconPersonal, Table) {
  // Fixed counts make an added or lost entry fail, so a change to these tables has to be repeated
  // here.
  EXPECT_EQ(SiteIcon::personal().size(), 71u);
  EXPECT_EQ(SiteIcon::personalPrefixes().size(), 7u);
  // Letter case does not matter and a leading dot is tolerated, but a trailing dot or a subdomain
  // makes the answer false.
  const std::vector<std::pair<std::string, bool>> cases{
      {"gmail.com", true},         {"GMail.COM", true},
      {"yahoo.co.jp", true},       {"hotmail.fr", true},
      {"shop.example.com", false}, {"mail.gmail.com", false},
      {"gmail.com.", false},       {"", false},
      {".yahoo.de", true}};
  for (const auto& [domain, expected] : cases)
    EXPECT_EQ(SiteIcon::isPersonalMail(domain), expected) << domain;
}

TEST(SiteIconWellKnown, BareDomainFirst) {
  // The domain keeps its letter case in the addresses. A name with a space gives an empty list,
  // not an error.
  EXPECT_EQ(SiteIcon::wellKnown("Shop.com"), (List{"https://Shop.com/apple-touch-icon.png",
                                                   "https://www.Shop.com/apple-touch-icon.png"}));
  EXPECT_TRUE(SiteIcon::wellKnown("bad host").empty());
}

TEST(SiteIconLargestSide, Table) {
  // Each pair counts by its smaller side, and the largest of those wins: 192X96 gives 96. Empty
  // pieces are dropped, so x48x48 is still a pair, while 16x16x16 has three parts and gives
  // nothing. Signs are read as well, so +64x-3 yields -3 and callers cannot count on a positive
  // result.
  const std::vector<std::pair<std::optional<std::string>, std::optional<int64_t>>> cases{
      {std::nullopt, std::nullopt},
      {"16x16 32x32 180x180", 180},
      {"192X96", 96},
      {"any", std::nullopt},
      {"16x16x16", std::nullopt},
      {"16", std::nullopt},
      {"", std::nullopt},
      {"x48x48", 48},
      {"+64x-3", -3}};
  for (const auto& [sizes, expected] : cases)
    EXPECT_EQ(SiteIcon::largestSide(sizes), expected) << sizes.value_or("<none>");
}

struct DeclaredCase {
  std::string name;
  std::string html;
  // Absolute addresses, best first; empty when no link qualifies.
  List expected;
};

// GoogleTest finds this through the namespace of the type, so it has to stay beside DeclaredCase;
// failures then show the case name.
void PrintTo(const DeclaredCase& c, std::ostream* out) {
  *out << c.name;
}

class SiteIconDeclared : public ::testing::TestWithParam<DeclaredCase> {};

TEST_P(SiteIconDeclared, Picks) {
  // Relative links drop the last segment of the base: a.png becomes /home/a.png. Both /a.png and
  // ../a.png lead to /a.png, which is why the duplicates case counts them once and still has room
  // for b and c, but not d.
  EXPECT_EQ(SiteIcon::declared(GetParam().html, "https://shop.com/home/index.html"),
            GetParam().expected);
}

// A touch icon without a size ranks above icons of 96 and 180, yet below one of 1024 even after
// the cap; with equal sizes the touch icon goes first. Hence t, a, u in the capped case. SVG and
// ICO files are dropped by type or by extension in any letter case, and so are plain http
// addresses and blank links.
INSTANTIATE_TEST_SUITE_P(
    Table, SiteIconDeclared,
    ::testing::Values(DeclaredCase{"shortcut icon",
                                   "<link rel=\"shortcut icon\" href=\"/favicon.png\">",
                                   {"https://shop.com/favicon.png"}},
                      DeclaredCase{"small size dropped",
                                   "<link rel=\"icon\" sizes=\"16x16\" href=\"/favicon.png\">",
                                   {}},
                      DeclaredCase{"touch before sized",
                                   "<link rel=icon sizes=96x96 href=a.png>"
                                   "<link rel=apple-touch-icon href=t.png>",
                                   {"https://shop.com/home/t.png", "https://shop.com/home/a.png"}},
                      DeclaredCase{"precomposed counts as touch",
                                   "<link rel=icon sizes=180x180 href=a.png>"
                                   "<link rel=apple-touch-icon-precomposed href=t.png>",
                                   {"https://shop.com/home/t.png", "https://shop.com/home/a.png"}},
                      DeclaredCase{"dropped kinds",
                                   "<link rel=mask-icon href=m.png>"
                                   "<link rel=icon type=image/svg+xml href=s.png>"
                                   "<link rel=icon type=image/x-icon href=x.png>"
                                   "<link rel=icon href=/f.ICO><link rel=icon href=/f.Svg>"
                                   "<link rel=icon href=http://shop.com/h.png>"
                                   "<link rel=stylesheet href=/s.png><link rel=icon href=\"  \">",
                                   {}},
                      DeclaredCase{"protocol-relative",
                                   "<link rel=icon href=//cdn.shop.com/i.png>",
                                   {"https://cdn.shop.com/i.png"}},
                      DeclaredCase{"huge size capped, touch bonus",
                                   "<link rel=icon sizes=1024x1024 href=a.png>"
                                   "<link rel=apple-touch-icon sizes=1024x1024 href=t.png>"
                                   "<link rel=apple-touch-icon href=u.png>",
                                   {"https://shop.com/home/t.png", "https://shop.com/home/a.png",
                                    "https://shop.com/home/u.png"}},
                      DeclaredCase{"any counts as no size",
                                   "<link rel=icon sizes=any href=a.png>",
                                   {"https://shop.com/home/a.png"}},
                      DeclaredCase{"duplicates once, three at most",
                                   "<link rel=icon href=/a.png><link rel=icon href=../a.png>"
                                   "<link rel=icon href=/b.png><link rel=icon href=/c.png>"
                                   "<link rel=icon href=/d.png>",
                                   {"https://shop.com/a.png", "https://shop.com/b.png",
                                    "https://shop.com/c.png"}},
                      DeclaredCase{"self-closing and capitals",
                                   "<LINK REL=\"ICON\" HREF=\"/a.png\"/>",
                                   {"https://shop.com/a.png"}},
                      DeclaredCase{"comment hides", "<!-- <link rel=icon href=/a.png> -->", {}}));

TEST(SiteIconDeclared, ReadsOnlyThePageStart) {
  const std::string link = "<link rel=icon href=/late.png>";
  // Exactly as long as the limit, so the link starts at the first byte that is not read.
  const std::string padding(SiteIcon::maxPageBytes, ' ');
  EXPECT_TRUE(SiteIcon::declared(padding + link, "https://shop.com/").empty());
  // A cut that would split a character reads the whole page.
  const std::string split = std::string(SiteIcon::maxPageBytes - 1, ' ') + "\xC3\xA9" + link;
  // With one space less, the first byte of the two-byte character is the last one inside the limit
  // and its second byte falls outside. The link is found although it lies beyond the limit.
  EXPECT_EQ(SiteIcon::declared(split, "https://shop.com/"), List{"https://shop.com/late.png"});
}

} // namespace
} // namespace zarodido
