/*
 * Feeds stylesheet text through the sanitizer, builds an index from the style rules that come out,
 * and checks the style it computes for a subject node below a chain of open ancestors. The helpers
 * build that chain and read back the opacity, which serves as the visible sign that a rule
 * applied. The later tests turn to cascade order, media variants, the output cap and the matching
 * budget, the last one through a full render.
 */
#include "Rendering/SheetStyleIndex.h"

#include "Rendering/DisplayImages.h"
#include "Rendering/RenderStylesheet.h"

#include <gtest/gtest.h>

#include <set>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// The tag is handed on as a view; the calls here pass string literals, whose storage outlasts the
// node.
StyleNode styleNode(std::string_view tag, std::vector<std::string> classes = {},
                    bool firstChild = false) {
  return StyleNode{tag, std::move(classes), firstChild};
}

// The open elements around a subject, the message's box first.
std::vector<StyleAncestor> openElements(const std::vector<StyleNode>& nodes) {
  // The root entry is there even when no element is open, so the subject has a parent in every
  // case; with no open nodes, body>p still matches p.
  std::vector<StyleAncestor> ancestors(1);
  ancestors[0].root = true;
  for (const StyleNode& node : nodes) {
    StyleAncestor ancestor;
    ancestor.node = node;
    // Lineage accumulates: it joins this node's bits with those of everything above it, so it has
    // to be taken from the last entry before the new one is pushed. For div.a holding p, the entry
    // of p carries the bits of both.
    ancestor.lineage = ancestors.back().lineage | SheetStyleIndex::filterBits(node);
    ancestors.push_back(std::move(ancestor));
  }
  return ancestors;
}

// The opacity the sheet gives the subject (empty when none), in every viewing condition.
std::string opacityOf(const SanitizedStylesheet& sheet, const std::vector<StyleAncestor>& ancestors,
                      const StyleNode& subject) {
  SheetStyleIndex index(sheet.styleRules);
  ElementStyle style = index.styleOf(&subject, ancestors, nullptr);
  // These sheets have no media blocks, so a single variant stands for all viewing conditions.
  EXPECT_EQ(style.variants.size(), 1u);
  // Copied into a string because the index and the style end with this function.
  return std::string(style.variants.front()[StyleLonghand::opacity]);
}

TEST(SheetStyleIndex, SelectorsMatchAgainstTheOpenElements) {
  struct Row {
    std::string selector;
    std::vector<StyleNode> open;
    StyleNode subject;
    bool matches;
  };
  // p:last-child matches although the row says nothing of later siblings, and a:link matches where
  // a:hover and a:visited do not. A capital P in the selector still fits p, while .A does not fit
  // the class a.
  const std::vector<Row> rows = {
      {".a img", {styleNode("div", {"a"}), styleNode("p")}, styleNode("img"), true},
      {".a img", {styleNode("div"), styleNode("p")}, styleNode("img"), false},
      {".a>img", {styleNode("div", {"a"}), styleNode("p")}, styleNode("img"), false},
      {".a>img", {styleNode("div", {"a"})}, styleNode("img"), true},
      {"body>p", {}, styleNode("p"), true},
      {"body>p", {styleNode("div")}, styleNode("p"), false},
      {"html body td", {styleNode("table"), styleNode("tr")}, styleNode("td"), true},
      // The nearest .b has no .a as its parent; the outer one has.
      {".a>.b .c",
       {styleNode("div", {"a"}), styleNode("div", {"b"}), styleNode("div", {"b"})},
       styleNode("span", {"c"}),
       true},
      {".a>.b .c",
       {styleNode("div"), styleNode("div", {"b"}), styleNode("div", {"b"})},
       styleNode("span", {"c"}),
       false},
      {"p:first-child", {styleNode("div")}, styleNode("p", {}, true), true},
      {"p:first-child", {styleNode("div")}, styleNode("p", {}, false), false},
      {"p:last-child", {styleNode("div")}, styleNode("p"), true},
      {"a:hover", {}, styleNode("a"), false},
      {"a:visited", {}, styleNode("a"), false},
      {"a:link", {}, styleNode("a"), true},
      {"span:link", {}, styleNode("span"), false},
      {"*", {styleNode("div")}, styleNode("b"), true},
      {".a.b", {}, styleNode("p", {"a"}), false},
      {".a.b", {}, styleNode("p", {"b", "a"}), true},
      {"P.a", {}, styleNode("p", {"a"}), true},
      {".A", {}, styleNode("p", {"a"}), false},
  };
  for (const Row& row : rows) {
    SanitizedStylesheet sheet = RenderStylesheet::sanitize({row.selector + "{opacity:0}"});
    // The rule has to survive sanitizing even in rows that expect no match; otherwise an empty
    // opacity could come from a dropped rule instead of a selector that failed.
    ASSERT_EQ(sheet.styleRules.size(), 1u) << row.selector;
    EXPECT_EQ(opacityOf(sheet, openElements(row.open), row.subject), row.matches ? "0" : "")
        << row.selector;
  }
}

TEST(SheetStyleIndex, SiblingCombinators) {
  SanitizedStylesheet adjacent = RenderStylesheet::sanitize({"td.a+td{opacity:0}"});
  SanitizedStylesheet general = RenderStylesheet::sanitize({"h1~p{opacity:0}"});
  // The last entry is the subject's parent, and what it records about earlier children is all that
  // the sibling selectors have to go on.
  std::vector<StyleAncestor> row = openElements({styleNode("tr")});
  EXPECT_EQ(opacityOf(adjacent, row, styleNode("td")), "");
  row.back().lastChild = styleNode("td", {"a"});
  EXPECT_EQ(opacityOf(adjacent, row, styleNode("td")), "0");
  // The class still fits but the tag does not, so both parts of the left side have to hold for the
  // same sibling.
  row.back().lastChild = styleNode("th", {"a"});
  EXPECT_EQ(opacityOf(adjacent, row, styleNode("td")), "");

  std::vector<StyleAncestor> section = openElements({styleNode("div")});
  // Earlier siblings are given as joined filter bits, not as nodes. The bits of h2 alone must not
  // pass for h1; once h1 is added, h1~p matches with h2 still in the set.
  section.back().children = SheetStyleIndex::filterBits(styleNode("h2"));
  EXPECT_EQ(opacityOf(general, section, styleNode("p")), "");
  section.back().children |= SheetStyleIndex::filterBits(styleNode("h1"));
  EXPECT_EQ(opacityOf(general, section, styleNode("p")), "0");
}

// Declarations are ordered as the browser orders them: importance, the inline style above the
// sheet, specificity, then order; values the browser would drop do not take part.
TEST(SheetStyleIndex, CascadeOrder) {
  struct Row {
    std::string sheet;
    std::string inlineStyle;
    std::string opacity;
  };
  // A class beats a tag even when it comes first, so .g keeps 0 against a later img rule. An
  // important sheet rule beats a normal inline style, but loses once the inline one is important
  // too. Invalid values such as "lots" or "banana" leave the earlier 0 in force.
  const std::vector<Row> rows = {
      {".g{opacity:0} img{opacity:1}", "", "0"},
      {"img{opacity:1} .g{opacity:0}", "", "0"},
      {".g{opacity:0} .g{opacity:.5}", "", ".5"},
      {".g{opacity:0;opacity:.5}", "", ".5"},
      {".g{opacity:0!important} .g{opacity:.5}", "", "0"},
      {".g{opacity:0}", "opacity:1", "1"},
      {"img{opacity:0!important}", "opacity:1", "0"},
      {"img{opacity:0!important}", "opacity:1!important", "1"},
      {".g{opacity:0} .g{opacity:lots}", "", "0"},
      {".g{opacity:0}", "opacity:/**/.5", ".5"},
      {"", "opacity:0;opacity:banana", "0"},
  };
  for (const Row& row : rows) {
    SanitizedStylesheet sheet = RenderStylesheet::sanitize({row.sheet});
    SheetStyleIndex index(sheet.styleRules);
    // Passed by pointer below, so it has to outlive the styleOf call. Rows without inline style
    // hand over an empty list here, where other tests pass nullptr.
    RenderSanitizer::StyleDeclarations inlineStyle =
        RenderSanitizer::parseStyle(row.inlineStyle, false);
    // Both a tag and a class, so the img and .g selectors reach the same element and compete.
    StyleNode subject = styleNode("img", {"g"});
    ElementStyle style = index.styleOf(&subject, openElements({}), &inlineStyle);
    ASSERT_EQ(style.variants.size(), 1u);
    EXPECT_EQ(style.variants.front()[StyleLonghand::opacity], row.opacity)
        << row.sheet << " | " << row.inlineStyle;
  }
}

// A media block applies in the viewing conditions its query allows: the element's style comes in
// variants that together cover every condition once.
TEST(SheetStyleIndex, MediaBlocksGiveVariants) {
  SanitizedStylesheet sheet = RenderStylesheet::sanitize(
      {".m{width:600px} @media (max-width:620px){.m{width:1px}} "
       "@media (prefers-color-scheme:dark){.m{opacity:0}}"});
  SheetStyleIndex index(sheet.styleRules);
  StyleNode subject = styleNode("td", {"m"});
  ElementStyle style = index.styleOf(&subject, openElements({}), nullptr);
  // Two independent conditions, narrow or not and dark or not, give 2 x 2 = 4 variants.
  ASSERT_EQ(style.variants.size(), 4u);
  uint64_t covered = 0;
  std::set<std::pair<std::string, std::string>> seen;
  for (const StyleVariant& variant : style.variants) {
    // Scenarios are a bit mask: the AND, done before the OR, shows that no condition falls into
    // two variants, and the comparison after the loop shows that none is left out.
    EXPECT_EQ(covered & variant.scenarios, 0u);
    covered |= variant.scenarios;
    seen.emplace(variant[StyleLonghand::width], variant[StyleLonghand::opacity]);
  }
  EXPECT_EQ(covered, index.allScenarios());
  // Four variants and four distinct pairs mean that each pair occurs once; a set alone would hide
  // a repeat. The media rules win over the plain .m rule because they come later with equal
  // specificity.
  EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{
                      {"600px", ""}, {"1px", ""}, {"600px", "0"}, {"1px", "0"}}));
}

// Only rules the browser will see style anything: those past the sheet's output cap do not.
TEST(SheetStyleIndex, RulesPastTheOutputCapAreLeftOut) {
  std::string filler;
  // Each filler rule has 52 to 55 characters, together about 109,000, which pushes .b past the cap
  // while .a stays in front.
  for (int i = 0; i < 2000; ++i) {
    filler += ".f" + std::to_string(i) + "{color:#" + std::string(40, 'a') + "}";
  }
  SanitizedStylesheet sheet = RenderStylesheet::sanitize({".a{opacity:0}" + filler + ".b{opacity:0}"});
  // Confirms that .b really fell out of the output; without that, the next check would say nothing
  // about the cap.
  ASSERT_EQ(sheet.css.find(".x-b{"), std::string::npos);
  ASSERT_EQ(sheet.styleRules.size(), 1u);
  EXPECT_EQ(sheet.styleRules[0].selector.compounds.back().classes,
            std::vector<std::string>{"a"});
}

// A sheet made to be slow to match costs a bounded amount of work; past the budget the walk takes
// every further element for concealed, so slowness never hides a pixel.
TEST(SheetStyleIndex, ABudgetBoundsMatchingAndFailsSafe) {
  std::string sheet = "<style>";
  // The loop adds 4000 rules with long descendant chains, and the body nests 100 divs, so each
  // chain can be laid over the ancestors in a great many ways.
  for (int i = 0; i < 2000; ++i) {
    sheet += "div div div div div div div div div div.c" + std::to_string(i) + "{opacity:.5}";
    sheet += "div div div div div div div div div div{opacity:.9}";
  }
  sheet += "</style>";
  std::string body;
  for (int i = 0; i < 100; ++i) {
    body += "<div>";
  }
  body += "<img src=\"https://cdn.shop.com/logo.png\">";
  DisplayImages images;
  RenderOptions options{RemoteImageMode::nonTrackers, "zarodido-cid", "zarodido-remote", 2097152,
                        100, 524288, 2097152, false};
  RenderedHTML result = RenderSanitizer(&images).render(sheet + body, options);
  ASSERT_EQ(result.remoteImages.size(), 1u);
  EXPECT_EQ(result.remoteImages[0].reason, std::string(DisplayImages::concealedReason));
  // The image is still listed with its reason, but its ID is not emitted: running out of budget
  // withholds an image and does not let one through.
  EXPECT_TRUE(result.emittedRemoteImageIDs.empty());
}

} // namespace
} // namespace zarodido
