/*
 * Compares an index of stylesheet size rules with a plain reference that tries the rules one by
 * one. Both get the same rule list, and for each listed element the two answers must be equal, so
 * a shortcut in the index that alters a result shows up as a mismatch. A second test fills the
 * index to its limit of class selectors and pins which rules still count after that.
 */
#include "Rendering/SheetSizeIndex.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Every rule in order, each present size replacing the last: what the index must answer.
RenderSanitizer::DeclaredSize walkEveryRule(const std::vector<SheetSizeRule>& rules,
                                            std::string_view tag,
                                            const std::vector<std::string>& classes) {
  // std::includes needs sorted ranges. The set sorts the classes and folds repeats, so {"b", "a",
  // "b"} is tested as {a, b}.
  std::set<std::string> carried(classes.begin(), classes.end());
  RenderSanitizer::DeclaredSize size;
  auto take = [](std::optional<int64_t>& into, const std::optional<int64_t>& from) {
    // An absent value leaves the earlier one standing: the td rule with height 9 does not clear
    // the width 7 set before it.
    if (from) {
      into = from;
    }
  };
  for (const SheetSizeRule& rule : rules) {
    // A rule without a tag fits any tag, and empty rule classes are included in any set. Tags
    // compare exactly, so "IMG" with class wide gets only the tagless .wide rules: width 500,
    // height 40.
    if ((rule.tag && *rule.tag != tag) ||
        !std::includes(carried.begin(), carried.end(), rule.classes.begin(), rule.classes.end())) {
      continue;
    }
    take(size.width, rule.size.width);
    take(size.maxWidth, rule.size.maxWidth);
    take(size.minWidth, rule.size.minWidth);
    take(size.height, rule.size.height);
    take(size.maxHeight, rule.size.maxHeight);
    take(size.minHeight, rule.size.minHeight);
  }
  return size;
}

SheetSizeRule sizeRule(std::optional<std::string> tag, std::set<std::string> classes,
                       std::optional<int64_t> width, std::optional<int64_t> height = {}) {
  RenderSanitizer::DeclaredSize size;
  size.width = width;
  size.height = height;
  return SheetSizeRule{std::move(tag), std::move(classes), size};
}

TEST(SheetSizeIndex, AnswersAsWalkingEveryRule) {
  // For img.wide the width goes 100, 600, 500, 90: the last fitting rule wins, even over one with
  // more classes.
  const std::vector<SheetSizeRule> rules = {
      sizeRule("img", {}, 100),
      sizeRule("img", {"wide"}, 600),
      sizeRule(std::nullopt, {"wide"}, std::nullopt, 40),
      sizeRule("img", {}, std::nullopt, 10),
      sizeRule(std::nullopt, {"a", "b"}, 7),
      sizeRule("td", {"b", "a"}, std::nullopt, 9),
      sizeRule(std::nullopt, {"b"}, 3),
      sizeRule(std::nullopt, {"wide"}, 500),
      sizeRule("img", {}, 90),
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> elements = {
      {"img", {}},        {"img", {"wide"}},       {"td", {"wide"}},  {"td", {"a"}},
      {"td", {"a", "b"}}, {"td", {"b", "a", "b"}}, {"p", {"b", "x"}}, {"img", {"x", "wide", "a"}},
      {"span", {}},       {"IMG", {"wide"}},       {"img", {"Wide"}}};
  SheetSizeIndex index(rules);
  for (const auto& [tag, classes] : elements) {
    // Twice: the second answer comes from what the index remembered.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(index.sizeOf(tag, classes), walkEveryRule(rules, tag, classes))
          << tag << " " << ::testing::PrintToString(classes);
    }
  }
}

// Past the limit of class selectors, later selectors no longer size elements; rules for selectors
// already indexed, and tag rules, still do.
TEST(SheetSizeIndex, KeepsABoundedNumberOfClassSelectors) {
  std::vector<SheetSizeRule> rules;
  for (std::size_t i = 0; i < SheetSizeIndex::maxClassSelectors; ++i) {
    rules.push_back(sizeRule(std::nullopt, {"c" + std::to_string(i)}, static_cast<int64_t>(i)));
  }
  rules.push_back(sizeRule(std::nullopt, {"late"}, 1));
  // Unlike "late", c0 already has its place, so this later rule still replaces its width 0 with 2.
  rules.push_back(sizeRule(std::nullopt, {"c0"}, 2));
  rules.push_back(sizeRule("img", {}, 3));
  SheetSizeIndex index(rules);
  EXPECT_EQ(index.sizeOf("div", {"late"}).width, std::nullopt);
  EXPECT_EQ(index.sizeOf("div", {"c0"}).width, 2);
  EXPECT_EQ(index.sizeOf("div", {"c255"}).width, 255);
  EXPECT_EQ(index.sizeOf("img", {"late"}).width, 3);
}

} // namespace
} // namespace zarodido
