/*
 * Checks how HTMLHidden decides that an element is invisible, from its inline style or its
 * attributes, and which wrapper tags a document leaves open. Tables of styles drive styleHides,
 * and a separate table pins normalizeCSS, which lower-cases, strips comments and whitespace and
 * resolves escapes. The last tests cover whole attribute lists, tokenized HTML, the fixed tag sets
 * and a very long style. Many cases record deliberate text matching rather than real CSS parsing,
 * so a stricter parser would change the expected answers.
 */
#include "Rendering/HTML/HTMLHidden.h"
#include "Rendering/HTML/HTMLTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

struct StyleCase {
  std::string style;
  bool hides;
};

// The style serves as its own label; the quotes make empty strings and outer spaces visible in a
// failure.
void PrintTo(const StyleCase& c, std::ostream* out) {
  *out << '"' << c.style << '"';
}

class HTMLHiddenStyle : public ::testing::TestWithParam<StyleCase> {};

TEST_P(HTMLHiddenStyle, Hides) {
  EXPECT_EQ(HTMLHidden::styleHides(GetParam().style), GetParam().hides);
}

// Matching ignores CSS structure, so "display:none" counts even inside a quoted font name. A
// backslash before a letter that is not a hexadecimal digit simply drops out, which turns "n\one"
// into "none". An unclosed comment swallows the rest of the style.
INSTANTIATE_TEST_SUITE_P(
    Keywords, HTMLHiddenStyle,
    ::testing::Values(
        StyleCase{"", false}, StyleCase{"color: red", false}, StyleCase{"display:none", true},
        StyleCase{"DISPLAY : None !important", true}, StyleCase{"display:\n\tnone", true},
        StyleCase{"display:block", false}, StyleCase{"/* display:none */ color:red", false},
        StyleCase{"display:/**/none", true}, StyleCase{"visibility: hidden", true},
        StyleCase{"mso-hide: all", true}, StyleCase{"font-family: 'display:none'", true},
        // Escapes are decoded after lower-casing: \6e is "n", \4e an upper-case N.
        StyleCase{"display: \\6e \\6f \\6e \\65", true}, StyleCase{"display:\\6eone", true},
        StyleCase{"display: \\4e ONE", false}, StyleCase{"display: n\\one", true},
        StyleCase{"color:red; /* unclosed display:none", false}));

// Zero height hides only together with overflow:hidden, in either order, while max-height:0 is
// enough alone. A hyphen before "height:" is accepted, so line-height counts too. A zero needs a
// leading digit and no sign: 00.00 matches, .0 and -0 do not. A later declaration can hide even
// when an earlier one of the same property does not.
INSTANTIATE_TEST_SUITE_P(
    Zeros, HTMLHiddenStyle,
    ::testing::Values(StyleCase{"opacity:0", true}, StyleCase{"opacity: 0.0", true},
                      StyleCase{"opacity:00.00;", true}, StyleCase{"opacity:0!important", true},
                      StyleCase{"opacity:0.01", false}, StyleCase{"opacity:.0", false},
                      StyleCase{"opacity:-0", false}, StyleCase{"opacity:0..", false},
                      StyleCase{"opacity:05", false}, StyleCase{"opacity:1; opacity:0", true},
                      StyleCase{"max-height:0", true}, StyleCase{"max-height:0px", true},
                      StyleCase{"height:0", false}, StyleCase{"height:0; overflow:hidden", true},
                      StyleCase{"overflow:hidden;height:0px", true},
                      StyleCase{"line-height:0;overflow:hidden", true},
                      StyleCase{"height:1px;overflow:hidden", false},
                      // "height:" right after a letter belongs to another property.
                      StyleCase{"xheight:0;overflow:hidden", false},
                      StyleCase{"\xC3\xA9height:0;overflow:hidden", false}));

// A size below 1 hides when it has no unit or is in px, pt or %. With em or rem, 0.5 is relative
// to another font size and does not count. A number that does not parse, such as 1.2.3, is not
// treated as small.
INSTANTIATE_TEST_SUITE_P(
    FontSizes, HTMLHiddenStyle,
    ::testing::Values(StyleCase{"font-size:0", true}, StyleCase{"font-size: 0.5px", true},
                      StyleCase{"font-size:0.9pt", true}, StyleCase{"font-size:0.5%", true},
                      StyleCase{"font-size:.5", true}, StyleCase{"font-size:0.5em", false},
                      StyleCase{"font-size:0.5rem", false}, StyleCase{"font-size:1px", false},
                      StyleCase{"font-size:0.99999px", true}, StyleCase{"font-size:-1px", false},
                      StyleCase{"font-size:1.2.3px", false},
                      StyleCase{"font-size:12px;font-size:0.1px", true}));

// The threshold is a negative offset of 1000 or more, whatever the unit. Leading zeros do not
// change the value: -001000 hides, while -000999 is still 999 and does not. Only the horizontal
// properties tried here count, so top:-9999px is ignored.
INSTANTIATE_TEST_SUITE_P(
    Offsets, HTMLHiddenStyle,
    ::testing::Values(StyleCase{"left:-1000px", true}, StyleCase{"margin-left: -5000px", true},
                      StyleCase{"text-indent:-9999em", true}, StyleCase{"left:-999px", false},
                      StyleCase{"left:-999.99px", false}, StyleCase{"left:-1000.5em", true},
                      StyleCase{"top:-9999px", false}, StyleCase{"left:1000px", false},
                      StyleCase{"left:-001000px", true}, StyleCase{"left:-1234567", true},
                      StyleCase{"left:-000999", false},
                      // Seven non-ASCII digits do not parse, but their length alone counts.
                      StyleCase{"left:-\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7",
                                true},
                      StyleCase{"left:-\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", false}));

struct NormalizeCase {
  std::string css;
  std::string normalized;
};

void PrintTo(const NormalizeCase& c, std::ostream* out) {
  *out << '"' << c.css << '"';
}

class HTMLHiddenNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(HTMLHiddenNormalize, Normalizes) {
  EXPECT_EQ(HTMLHidden::normalizeCSS(GetParam().css), GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HTMLHiddenNormalize,
    ::testing::Values(
        NormalizeCase{"Display : NONE", "display:none"},
        NormalizeCase{"\xC3\x89"
                      "CRAN\xC2\xA0X\xE3\x80\x80Y",
                      "\xC3\xA9"
                      "cranxy"},
        NormalizeCase{"a/*x*/b", "ab"}, NormalizeCase{"a/*x", "a"}, NormalizeCase{"a/*/b", "a"},
        NormalizeCase{"/**/x", "x"}, NormalizeCase{"a\\", "a\\"}, NormalizeCase{"\\:x", ":x"},
        NormalizeCase{"\\\xC3\xA9", "\xC3\xA9"}, NormalizeCase{"\\0 a", "a"},
        NormalizeCase{"\\d800 a", "a"}, NormalizeCase{"\\110000 a", "a"},
        NormalizeCase{"\\1234567", "7"}, NormalizeCase{"\\1F600x", "\xF0\x9F\x98\x80x"},
        // Escapes are decoded after lower-casing, so the letters they give keep their case.
        NormalizeCase{"\\41\t\t", "A"}, NormalizeCase{"\\4A", "J"}));

TEST(HTMLHidden, IsHidden) {
  using Attrs = std::vector<HTMLAttr>;
  // The hidden attribute works by presence, so even the value "false" hides. Every style attribute
  // must be looked at, since the second one here is what hides. Names are compared exactly:
  // "STYLE" is not recognized, so attribute names have to arrive in lower case.
  const std::pair<Attrs, bool> cases[] = {
      {{}, false},
      {{{"hidden", ""}}, true},
      {{{"hidden", "false"}}, true},
      {{{"style", "color:red"}, {"style", "display:none"}}, true},
      {{{"style", "color:red"}}, false},
      {{{"aria-hidden", "true"}, {"class", "hidden"}, {"width", "0"}, {"height", "0"}}, false},
      {{{"STYLE", "display:none"}}, false},
  };
  for (const auto& [attrs, hidden] : cases) {
    EXPECT_EQ(HTMLHidden::isHidden(attrs), hidden) << ::testing::PrintToString(attrs);
  }
}

TEST(HTMLHidden, UnclosedWrappers) {
  using Set = std::set<std::string>;
  // Opening and closing tags are balanced by count, not by position: in the second case two opens
  // and two closes cancel out, although the last form is never closed after it opens. A
  // self-closing title still counts as open. Unclosed div and p tags are not reported.
  const std::pair<const char*, Set> cases[] = {
      {"<form><form></form>", {"form"}},       {"<form></form></form><form>", {}},
      {"<head><title>x</title><p>", {"head"}}, {"<title/><div><div>", {"title"}},
      {"<p><p><style>x</style>", {}},
  };
  for (const auto& [html, expected] : cases) {
    EXPECT_EQ(HTMLHidden::unclosedWrappers(HTMLTokenizer::tokenize(html)), expected) << html;
  }
}

TEST(HTMLHidden, TagSets) {
  EXPECT_EQ(HTMLHidden::dropContent.size(), 10u);
  EXPECT_EQ(HTMLHidden::voidTags.size(), 14u);
  EXPECT_EQ(HTMLHidden::implicitlyClosing.size(), 8u);
  EXPECT_EQ(HTMLHidden::unwrappableWhenUnclosed.size(), 3u);
  EXPECT_TRUE(HTMLHidden::dropContent.contains("noscript"));
  EXPECT_TRUE(HTMLHidden::voidTags.contains("wbr"));
  // Lookup is case-sensitive, so callers must pass tag names in lower case.
  EXPECT_FALSE(HTMLHidden::voidTags.contains("WBR"));
  EXPECT_FALSE(HTMLHidden::implicitlyClosing.contains("div"));
  EXPECT_EQ(*HTMLHidden::unwrappableWhenUnclosed.begin(), "head");
}

TEST(HTMLHidden, LargeStylesStayLinear) {
  // A megabyte of repeated near-misses for every rule, then an unclosed comment.
  std::string style;
  for (int i = 0; i < 25'000; ++i) {
    // Each round adds 50 characters, 1.25 million in total. height:0 stays a near miss because
    // overflow:hidden never appears.
    style += "opacity:0.5;font-size:2px;left:-9;height:0;\\41 \\\\ ";
  }
  EXPECT_FALSE(HTMLHidden::styleHides(style));
  // The one hiding rule sits at the very end, so it is found only if the scan gets past all the
  // near misses.
  EXPECT_TRUE(HTMLHidden::styleHides(style + "display:none"));
  // The comment opened in the middle never closes, so the final display:none belongs to it and
  // must not count.
  EXPECT_FALSE(HTMLHidden::styleHides(style + "/*" + style + "display:none"));
}

} // namespace
} // namespace zarodido
