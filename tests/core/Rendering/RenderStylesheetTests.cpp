/*
 * Pins what RenderStylesheet makes of the style sheets in a message: the css it writes back,
 * scoped under .mc-msg, and the facts it gathers beside it, such as size rules, hideable classes
 * and blocked loads. Most tests hand literal sheets to sanitize and compare the result exactly, so
 * a change in the spacing or order of the output shows up. Two go further and run the renderer or
 * the planner to see whether pictures would load. The budget tests build input that lands on a
 * limit, so their lengths must move together with it.
 */
#include "Rendering/RenderStylesheet.h"
#include "Rendering/DisplayImages.h"
#include "Rendering/RenderPlanner.h"
#include "Rendering/SheetSizeIndex.h"
#include "Rendering/SheetStyleIndex.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zarodido {
namespace {

std::string sanitizedCSS(const std::string& sheet) {
  return RenderStylesheet::sanitize({sheet}).css;
}

TEST(RenderStylesheet, EmptyInputs) {
  // A list of blank sheets must give the same result as no sheets at all.
  EXPECT_EQ(RenderStylesheet::sanitize({}), SanitizedStylesheet::empty());
  EXPECT_EQ(RenderStylesheet::sanitize({"", "  "}), SanitizedStylesheet::empty());
}

TEST(RenderStylesheet, ExactOutputs) {
  struct Row {
    std::string sheet;
    std::string css;
  };
  // A rejected selector leaves its list alone, so "p, #x" still styles p, and a rule goes only
  // when no selector or no declaration is left. Broken input has fixed outcomes too: an open block
  // at the end is closed, a stray "}" costs the rule after it, and a nested block costs the
  // declarations before it, so only font-weight survives in that row. A media block left empty is
  // not written.
  const std::vector<Row> rows = {
      {"p { color: red }", ".mc-msg p{color:red}"},
      {"p, #x { color: red }", ".mc-msg p{color:red}"},
      {"#x, [y] { color: red }", ""},
      {"p { behavior: url(x) }", ""},
      {"p{color:red} td.a, .b{width:10px}", ".mc-msg p{color:red}.mc-msg td.x-a,.mc-msg .x-b{width:10px}"},
      {"@import url(x.css); p{color:red}", ".mc-msg p{color:red}"},
      {"@font-face{font-family:x;src:url(x)} p{color:red}", ".mc-msg p{color:red}"},
      {"@media screen and (max-width: 600px) { p { color: red } }",
       "@media screen and (max-width:600px){.mc-msg p{color:red}}"},
      {"@media (prefers-color-scheme: dark) { .a { color: white } }",
       "@media (prefers-color-scheme:dark){.mc-msg .x-a{color:white}}"},
      {"@media print { p { color: red } }", ""},
      {"@media screen { #x { color: red } }", ""},
      {"@media screen { @media screen { p { color: red } } p{color:blue} }",
       "@media screen{.mc-msg p{color:blue}}"},
      {"@supports (display:grid) { p { color: red } } div{color:red}", ".mc-msg div{color:red}"},
      {"p{color:red}} div{color:blue}", ".mc-msg p{color:red}"},
      {"p{color:red; x{y:z} font-weight:bold}", ".mc-msg p{font-weight:bold}"},
      {"p{color:red", ".mc-msg p{color:red}"},
      {"@media screen{p{color:red}", "@media screen{.mc-msg p{color:red}}"},
      {"@media screen{#x{color:red}}", ""},
      {"p{background:url(x.png)}", ".mc-msg p{background:none}"},
      {"p/*c*/{color:/**/red}", ".mc-msg p{color:red}"},
      {"<!-- p{color:red} -->", ".mc-msg p{color:red}"},
      {"p{content:\"<\\/style>\"}", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(sanitizedCSS(row.sheet), row.css) << row.sheet;
  }
}

TEST(RenderStylesheet, Signals) {
  SanitizedStylesheet colours = RenderStylesheet::sanitize({"p{color:red}"});
  EXPECT_TRUE(colours.usesColor);

  // Only classes on the element that is hidden count: ".a p" hides p, so "a" is not reported,
  // while a class hidden inside a media block is.
  SanitizedStylesheet hiding = RenderStylesheet::sanitize(
      {".ghost{display:none} @media screen{.inmedia{display:none}} .a p{display:none}"});
  EXPECT_EQ(hiding.hideableClasses, (std::set<std::string>{"ghost", "inmedia"}));
  EXPECT_FALSE(hiding.usesColor);

  // The first sheet has two url() values, in both letter cases, and the second an import, yet the
  // total is 2, so this is not a count of single references.
  SanitizedStylesheet loads = RenderStylesheet::sanitize(
      {"p{background:url(a)} div{background:URL(b)}", "@IMPORT 'x';", "p{color:red}"});
  EXPECT_EQ(loads.blockedLoads, 2);
}

TEST(RenderStylesheet, SizeRules) {
  // Four of the rules give no size rule: the one inside the media block, since it holds on some
  // screens only, h1, the descendant selector "p a", and span, which declares no size. In the list
  // "img.Logo, p a" the first selector is still kept.
  SanitizedStylesheet sheet = RenderStylesheet::sanitize(
      {"td{width:300px} @media screen{td{width:10px}} h1{width:5px} img.Logo, p a{height:2px} "
       "span{color:red}"});
  RenderSanitizer::DeclaredSize w300;
  w300.width = 300;
  RenderSanitizer::DeclaredSize h2;
  h2.height = 2;
  EXPECT_EQ(sheet.sizeRules,
            (std::vector<SheetSizeRule>{{"td", {}, w300}, {"img", {"Logo"}, h2}}));
  // Leaving h1 out of the size rules must not take it out of the css.
  EXPECT_NE(sheet.css.find(".mc-msg h1{width:5px}"), std::string::npos);
}

// Size rules that can change no lookup are left out: a tag no element can have, a rule every size
// of which a later rule of the same selector declares again, selectors of classes past the index's
// first ones. What is kept answers every lookup as all the rules would.
TEST(RenderStylesheet, SizeRulesKeepOnlyWhatALookupCanMeet) {
  RenderSanitizer::DeclaredSize w1, w2, h3, w4h5;
  w1.width = 1;
  w2.width = 2;
  h3.height = 3;
  w4h5.width = 4;
  w4h5.height = 5;
  // A rule goes only when later rules of the same selector cover all its sizes. With 4x5 followed
  // by width 2, the height 5 is still needed and both stay; add height 3 and the first is fully
  // covered, so it goes. The selector must be the same: "td.a" does not replace ".a", but the
  // later ".a" does.
  const struct {
    std::string sheet;
    std::vector<SheetSizeRule> kept;
  } rows[] = {
      {"td{width:1px} foo{width:2px}", {{"td", {}, w1}}},
      {"td{width:1px} td{width:2px}", {{"td", {}, w2}}},
      {"td{width:1px} td{height:3px}", {{"td", {}, w1}, {"td", {}, h3}}},
      {"td{width:4px;height:5px} td{width:2px}", {{"td", {}, w4h5}, {"td", {}, w2}}},
      {"td{width:4px;height:5px} td{width:2px} td{height:3px}", {{"td", {}, w2}, {"td", {}, h3}}},
      {".a{width:1px} td.a{width:2px} .a{width:2px}", {{"td", {"a"}, w2}, {std::nullopt, {"a"}, w2}}},
      {"td,td,td,img{width:1px}", {{"td", {}, w1}, {"img", {}, w1}}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(RenderStylesheet::sanitize({row.sheet}).sizeRules, row.kept) << row.sheet;

  // Many selectors of classes: the first SheetSizeIndex::maxClassSelectors are kept.
  std::string many;
  // The loop runs one past the limit on purpose, so exactly one selector has to be dropped, and
  // the check on the last kept name shows that it is the last one written.
  for (std::size_t i = 0; i <= SheetSizeIndex::maxClassSelectors; ++i)
    many += (i ? "," : "") + std::string(".c") + std::to_string(i);
  const SanitizedStylesheet sheet = RenderStylesheet::sanitize({many + "{width:1px}"});
  ASSERT_EQ(sheet.sizeRules.size(), SheetSizeIndex::maxClassSelectors);
  EXPECT_EQ(sheet.sizeRules.back().classes,
            std::set<std::string>{"c" + std::to_string(SheetSizeIndex::maxClassSelectors - 1)});
}

// What the cascade keeps of a sheet is bounded by the message: a sheet whose style rules would
// hold more keeps none, says so, and its css is still written; an element then counts as
// concealed (the index knows nothing), so a picture under it is not loaded.
TEST(RenderStylesheet, StyleRulesPastTheirBudgetAreCutAndTheCascadeFailsClosed) {
  std::string selectors;
  for (int i = 0; i < 4000; ++i)
    selectors += "a b,";
  const std::string dense = selectors + "img{width:1px}";
  // The second argument sets the budget for style rules. At 4 MiB all 4000 "a b" selectors and the
  // img one fit, which makes 4001 rules; at the length of the sheet itself, 16014 bytes, they do
  // not.
  const SanitizedStylesheet kept = RenderStylesheet::sanitize({dense}, 4u << 20);
  EXPECT_FALSE(kept.styleRulesCut);
  EXPECT_EQ(kept.styleRules.size(), 4001u);
  const SanitizedStylesheet cut = RenderStylesheet::sanitize({dense}, dense.size());
  EXPECT_TRUE(cut.styleRulesCut);
  // The cut is all or nothing: a partial list would let the index answer as if it had seen the
  // whole sheet.
  EXPECT_TRUE(cut.styleRules.empty());
  EXPECT_EQ(cut.css, kept.css);
  EXPECT_TRUE(SheetStyleIndex(cut.styleRules, cut.styleRulesCut).unknown());
  EXPECT_FALSE(SheetStyleIndex(kept.styleRules, kept.styleRulesCut).unknown());

  DisplayImages images;
  const RenderOptions options{RemoteImageMode::nonTrackers, "zarodido-cid", "zarodido-remote",
                              2097152, 100, 524288, 2097152, false};
  // The page is little more than the sheet and one picture, so the budget taken from its length is
  // exceeded here as well.
  const RenderedHTML result = RenderSanitizer(&images).render(
      "<style>" + dense + "</style><img src=\"https://cdn.shop.com/logo.png\">", options);
  ASSERT_EQ(result.remoteImages.size(), 1u);
  EXPECT_EQ(result.remoteImages[0].reason, std::string(DisplayImages::concealedReason));
  EXPECT_TRUE(result.emittedRemoteImageIDs.empty());
}

// The budget meets the real shape: a newsletter carrying the whole style sheet of a responsive
// grid framework (a thousand selectors, 37 KB, with a short body) keeps its rules, and the
// pictures that load without the sheet load with it.
TEST(RenderStylesheet, AGridFrameworkSheetInANewsletterKeepsItsRules) {
  const auto read = [](const char* name) {
    // Binary mode keeps the bytes as they are on disk, so the lengths used as budgets do not
    // depend on the platform's line endings.
    std::ifstream in(testsupport::requireInSourceTree(std::string("tests/fixtures/newsletters/") + name),
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string css = read("grid-framework.css");
  const std::string newsletter = read("event-invite.html");
  std::string withSheet = newsletter;
  // The fixture has to contain a "<style" tag: without one, find gives npos and insert throws.
  // Placed here, the framework's rules come before the newsletter's own.
  withSheet.insert(withSheet.find("<style"), "<style>" + css + "</style>");

  // The budget is the length of the whole newsletter with the sheet in it, not of the sheet alone
  // as in the test above.
  const SanitizedStylesheet sheet = RenderStylesheet::sanitize({css}, withSheet.size());
  EXPECT_FALSE(sheet.styleRulesCut);
  EXPECT_GT(sheet.styleRules.size(), 900u);
  const auto loading = [](const std::string& html) {
    RenderPlanInput input;
    input.rawHTML = html;
    input.plainText = "plain";
    input.blockTrackers = true;
    input.choice = RemoteContentChoice::loadOnce;
    return RenderPlanner::plan(input).authorizedRemoteIDs.size();
  };
  const std::size_t without = loading(newsletter);
  // Without this check the comparison below would also hold if no picture loaded in either case, 0
  // against 0.
  EXPECT_GT(without, 0u);
  EXPECT_EQ(loading(withSheet), without);
}

// Hiding classes are kept by name up to a bound; past it every class counts as hideable.
TEST(RenderStylesheet, HideableClassesPastTheirBoundMakeEveryClassHideable) {
  // Each class is followed by a comma, so the closing "p" completes the list and adds no class of
  // its own.
  const auto hiding = [](std::size_t count) {
    std::string sheet;
    for (std::size_t i = 0; i < count; ++i)
      sheet += ".h" + std::to_string(i) + ",";
    return RenderStylesheet::sanitize({sheet + "p{display:none}"});
  };
  // Exactly at the bound the names are still exact, so a class the sheet does not mention is not
  // hideable.
  const SanitizedStylesheet atBound = hiding(SanitizedStylesheet::maxHideableClasses);
  EXPECT_FALSE(atBound.everyClassHideable);
  EXPECT_TRUE(atBound.hidesClass("h0"));
  EXPECT_FALSE(atBound.hidesClass("other"));
  const SanitizedStylesheet past = hiding(SanitizedStylesheet::maxHideableClasses + 1);
  EXPECT_TRUE(past.everyClassHideable);
  // The set stops growing at the bound; from there on the flag gives the answer, also for names
  // that were never stored.
  EXPECT_EQ(past.hideableClasses.size(), SanitizedStylesheet::maxHideableClasses);
  EXPECT_TRUE(past.hidesClass("other"));
}

TEST(RenderStylesheet, InputBudgetAcrossSheets) {
  // Pads a rule with trailing blanks to an exact length, so that it uses up budget without adding
  // css. The size must not be below the rule's own length, or the subtraction wraps around.
  auto sheetOfSize = [](std::size_t size, std::string_view selector) {
    std::string rule = std::string(selector) + "{color:red}";
    std::string sheet = rule;
    sheet += std::string(size - rule.size(), ' ');
    return sheet;
  };
  std::string first = sheetOfSize(200000, "p");
  // All sheets share one budget of 262144 bytes. The first takes 200000; in the second, 62124
  // blanks, the 14 bytes of the div rule and 6 blanks bring the total to 262144 exactly. The span
  // rule and the third sheet lie beyond it and are not read.
  std::string second = std::string(62144 - 20, ' ') + "div{color:red}" + std::string(6, ' ') +
                       std::string(137856, ' ') + "span{color:red}";
  SanitizedStylesheet sheet = RenderStylesheet::sanitize({first, second, "b{color:red}"});
  EXPECT_EQ(sheet.css, ".mc-msg p{color:red}.mc-msg div{color:red}");

  // A rule cut in the middle by the budget keeps what was read.
  std::string cut = std::string(262144 - 10, ' ') + "i{color:red}";
  EXPECT_EQ(RenderStylesheet::sanitize({cut}).css, ".mc-msg i{color:re}");
}

TEST(RenderStylesheet, OutputCapStopsAtTheFirstRuleThatDoesNotFit) {
  std::string sheet;
  // Two rules with this value come to about 80000 bytes and fit under the cap of 98304; a third
  // would pass 120000.
  std::string longValue(40000, 'a');
  sheet += "p{font-family:" + longValue + "}";
  sheet += "div{font-family:" + longValue + "}";
  sheet += "span{font-family:" + longValue + "}";
  sheet += ".ghost{display:none}";
  SanitizedStylesheet result = RenderStylesheet::sanitize({sheet});
  EXPECT_LE(result.css.size(), 98304u);
  EXPECT_EQ(result.css.find("span"), std::string::npos);
  EXPECT_EQ(result.css.find("ghost"), std::string::npos);
  EXPECT_NE(result.css.find("div"), std::string::npos);
  // The tiny ghost rule would still fit, but output ends at the first rule that does not. Its
  // class is gathered all the same, because the facts cover rules that were not written.
  EXPECT_TRUE(result.hideableClasses.contains("ghost"));

  // A media block whose one rule does not fit ends the output as a rule would.
  const SanitizedStylesheet media = RenderStylesheet::sanitize(
      {"p{font-family:" + longValue + "}div{font-family:" + longValue + "}@media screen{span{font-family:" +
       longValue + "}}b{color:red}"});
  EXPECT_NE(media.css.find("div"), std::string::npos);
  EXPECT_EQ(media.css.find("span"), std::string::npos);
  EXPECT_EQ(media.css.find(".mc-msg b{"), std::string::npos);
}

TEST(RenderStylesheet, MediaQueries) {
  // No value means that the query is refused. Empty parts between commas are skipped, and case and
  // blanks are normalised. A feature needs a known name and a usable length or scheme, so "50%",
  // "auto" and a missing value all fail, as does an unclosed bracket.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"@media screen and (max-width: 600px)", "screen and (max-width:600px)"},
      {"@media (prefers-color-scheme: dark)", "(prefers-color-scheme:dark)"},
      {"@MEDIA only screen and (min-device-width : 320px) , all",
       "only screen and (min-device-width:320px),all"},
      {"@media print", std::nullopt},
      {"@media not all", std::nullopt},
      {"@media (orientation: landscape)", std::nullopt},
      {"@media (max-width: 50%)", std::nullopt},
      {"@media (max-width: auto)", std::nullopt},
      {"@media (prefers-color-scheme: no-preference)", std::nullopt},
      {"@media", std::nullopt},
      {"@media (max-width: 600px", std::nullopt},
      {"@media (max-width)", std::nullopt},
      {"@media screen,,all", "screen,all"},
      {"@media screen, ", "screen"},
      {"@media (min-width:30em)", "(min-width:30em)"},
  };
  for (const auto& [prelude, query] : rows) {
    EXPECT_EQ(RenderStylesheet::mediaQuery(prelude), query) << prelude;
  }
}

} // namespace
} // namespace zarodido
