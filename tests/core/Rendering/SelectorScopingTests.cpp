/*
 * Checks how a single selector is rewritten so that it reaches only the message, and how size
 * rules are matched to an element. RenderStylesheet::selector either gives the scoped text with
 * the classes of its subject or refuses the whole selector; simpleSelector accepts the narrower
 * form of a tag with classes; RenderSanitizer::sheetSize then merges the sizes of the rules that
 * apply. The tests are tables of literal input and share no state.
 */
#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

TEST(SelectorScoping, RewritesOrRejects) {
  struct Row {
    std::string input;
    std::optional<std::string> rewritten;
    std::vector<std::string> subject;
  };
  // The subject list holds the classes of the last part only, under their original names, while
  // the rewritten text carries the "x-" prefix: ".a .b" gives {"b"}. A leading html or body turns
  // into .mc-msg itself, but body below another element or with a class is refused. Tags and
  // pseudo-classes are lower-cased; class names keep their case.
  const std::vector<Row> rows = {
      {"p", ".mc-msg p", {}},
      {"P.Note:HOVER", ".mc-msg p.x-Note:hover", {"Note"}},
      {"div > p", ".mc-msg div>p", {}},
      {".a .b", ".mc-msg .x-a .x-b", {"b"}},
      {"*", ".mc-msg *", {}},
      {"body", ".mc-msg", {}},
      {"html > body td", ".mc-msg td", {}},
      {"html body", ".mc-msg", {}},
      {"td  +   td", ".mc-msg td+td", {}},
      {"p\t~\np", ".mc-msg p~p", {}},
      {"div >  p", ".mc-msg div>p", {}},
      {"div > > p", ".mc-msg div>p", {}},
      {"a.x:first-child:visited", ".mc-msg a.x-x:first-child:visited", {"x"}},
      {".A_b-1.c", ".mc-msg .x-A_b-1.x-c", {"A_b-1", "c"}},
      {"#main", std::nullopt, {}},
      {"div#main", std::nullopt, {}},
      {"[href]", std::nullopt, {}},
      {":hover", std::nullopt, {}},
      {"a::before", std::nullopt, {}},
      {"p:not(.x)", std::nullopt, {}},
      {"p >", std::nullopt, {}},
      {"> p", std::nullopt, {}},
      {"div body", std::nullopt, {}},
      {"body.dark", std::nullopt, {}},
      {"p.a..b", std::nullopt, {}},
      {"input", std::nullopt, {}},
      {"p*", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"é", std::nullopt, {}},
  };
  for (const Row& row : rows) {
    auto scoped = RenderStylesheet::selector(row.input);
    // This has to stop the test on a mismatch, since the comparison below reads row.rewritten
    // without a further check.
    ASSERT_EQ(scoped.has_value(), row.rewritten.has_value()) << row.input;
    if (scoped) {
      EXPECT_EQ(scoped->selector, *row.rewritten) << row.input;
      EXPECT_EQ(scoped->subjectClasses, row.subject) << row.input;
    }
  }
}

TEST(SelectorScoping, LengthLimit) {
  auto spaced = [](std::size_t blanks) {
    std::string text(blanks + 2, ' ');
    text.front() = 'p';
    text.back() = 'b';
    return text;
  };
  // The limit applies to the text as given, before blanks are collapsed: p, 298 blanks and b make
  // 300 characters and pass, though the result is short; one more blank is refused.
  std::optional<RenderStylesheet::ScopedSelector> exact = RenderStylesheet::selector(spaced(298));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->selector, ".mc-msg p b");
  EXPECT_FALSE(RenderStylesheet::selector(spaced(299)));
}

TEST(SelectorScoping, ValidClass) {
  EXPECT_TRUE(RenderStylesheet::isValidClass(std::string(64, 'a')));
  EXPECT_FALSE(RenderStylesheet::isValidClass(std::string(65, 'a')));
  for (std::string_view name : {"", "a b", "a.b", "é", "a!"}) {
    EXPECT_FALSE(RenderStylesheet::isValidClass(name)) << name;
  }
  EXPECT_TRUE(RenderStylesheet::isValidClass("Aa-_9"));
}

TEST(SelectorScoping, SimpleSelectors) {
  using Simple = RenderStylesheet::SimpleSelector;
  EXPECT_EQ(RenderStylesheet::simpleSelector("td"), (Simple{"td", {}}));
  EXPECT_EQ(RenderStylesheet::simpleSelector(".a.b"), (Simple{std::nullopt, {"a", "b"}}));
  EXPECT_EQ(RenderStylesheet::simpleSelector("IMG.Logo"), (Simple{"img", {"Logo"}}));
  // h1 is turned down here, in step with the size rule test, where h1 reaches the css but gives no
  // size rule.
  for (std::string_view text : {"h1", "a:hover", "div p", "td.", ".a..b", "*", "#x", "", "."}) {
    EXPECT_FALSE(RenderStylesheet::simpleSelector(text)) << text;
  }
}

TEST(SelectorScoping, SheetSize) {
  RenderSanitizer::DeclaredSize w100;
  w100.width = 100;
  RenderSanitizer::DeclaredSize w600;
  w600.width = 600;
  RenderSanitizer::DeclaredSize h20;
  h20.height = 20;
  RenderSanitizer::DeclaredSize min5;
  min5.minHeight = 5;
  const std::vector<SheetSizeRule> rules = {
      {"img", {}, w100},
      {"img", {"wide"}, w600},
      {"img", {}, h20},
      {std::nullopt, {"wide"}, min5},
  };
  // Each size is settled on its own. Width 600 from "img.wide" beats the plain 100, height 20
  // comes from the second plain img rule, and the least height from the rule without a tag. The
  // class "other", which no rule names, does no harm.
  auto wide = RenderSanitizer::sheetSize(rules, "img", {"wide", "other"});
  EXPECT_EQ(wide.width, 600);
  EXPECT_EQ(wide.height, 20);
  EXPECT_EQ(wide.minHeight, 5);
  auto plain = RenderSanitizer::sheetSize(rules, "img", {});
  EXPECT_EQ(plain.width, 100);
  EXPECT_FALSE(plain.minHeight);
  // A rule without a tag applies to any element with the class, so div gets the least height but
  // none of the img sizes.
  auto div = RenderSanitizer::sheetSize(rules, "div", {"wide"});
  EXPECT_FALSE(div.width);
  EXPECT_EQ(div.minHeight, 5);
  EXPECT_EQ(RenderSanitizer::sheetSize({}, "img", {"wide"}), RenderSanitizer::DeclaredSize{});
  EXPECT_EQ(RenderSanitizer::sheetSize(rules, "td", {}), RenderSanitizer::DeclaredSize{});
}

} // namespace
} // namespace zarodido
