/*
 * Checks the name tables that decide whether an element is shown, and the two lookups that decide
 * which open elements a tag closes. Both lookups take a tag name and the stack of open elements,
 * and answer with an index into it or with nothing when the tag closes none. Everything from that
 * index to the top closes together, so a wrong index would break the nesting of the output.
 */
#include "Rendering/RenderSanitizer.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(DisplayElementTables, Membership) {
  // A name in both tables would be contradictory, so these are checked for presence in one and
  // absence from the other.
  for (std::string_view name : {"form", "button", "select", "textarea"}) {
    EXPECT_TRUE(RenderSanitizer::dropWithContent.contains(name)) << name;
    EXPECT_FALSE(RenderSanitizer::allowedTags.contains(name)) << name;
  }
  for (std::string_view name : {"font", "center", "strike", "caption", "img", "a"}) {
    EXPECT_TRUE(RenderSanitizer::allowedTags.contains(name)) << name;
  }
  for (std::string_view name : {"body", "html", "input", "link", "svg", "math", "style"}) {
    EXPECT_FALSE(RenderSanitizer::allowedTags.contains(name)) << name;
  }
  EXPECT_TRUE(RenderSanitizer::dropWithContent.contains("iframe"));
  EXPECT_TRUE(RenderSanitizer::countedDropTags.contains("iframe"));
  // These are dropped with their content like iframe, but without being counted.
  for (std::string_view name : {"canvas", "math"}) {
    EXPECT_TRUE(RenderSanitizer::dropWithContent.contains(name)) << name;
    EXPECT_FALSE(RenderSanitizer::countedDropTags.contains(name)) << name;
  }
  EXPECT_TRUE(RenderSanitizer::tableParts.contains("caption"));
  // Loops over the other component's own list, so a name added there and forgotten in
  // dropWithContent fails here.
  for (std::string_view name : HTMLHidden::dropContent) {
    EXPECT_TRUE(RenderSanitizer::dropWithContent.contains(name)) << name;
  }
}

// A tag name, the open-element stack (bottom first) and the index the lookup should answer.
struct StackRow {
  std::string name;
  std::vector<std::string> stack;
  std::optional<std::size_t> index;
};

TEST(DisplayElementTables, ImpliedEnds) {
  // A new cell or row closes its open predecessor along with whatever was left open inside: td
  // over table, tr, td, div answers 2, which also closes the div. The search stops at the nearest
  // table, so a nested table never closes a cell of the outer one. A paragraph is closed only when
  // it is on top; with b above it, nothing is.
  const std::vector<StackRow> rows = {
      {"td", {"table", "tr", "td", "div"}, 2},
      {"th", {"table", "tr", "th"}, 2},
      {"tr", {"table", "tbody", "tr", "td"}, 2},
      {"tbody", {"table", "thead", "tr", "td"}, 1},
      {"td", {"table", "tr", "td", "table", "tr"}, std::nullopt},
      {"td", {"td", "table"}, std::nullopt},
      {"td", {"div", "td", "span"}, 1},
      {"p", {"div", "p"}, 1},
      {"p", {"p", "b"}, std::nullopt},
      {"li", {"ul", "li"}, 1},
      {"div", {"div"}, std::nullopt},
  };
  for (const StackRow& row : rows) {
    EXPECT_EQ(RenderSanitizer::impliedEnd(row.name, row.stack), row.index) << row.name;
  }
}

TEST(DisplayElementTables, EndTargets) {
  // The search runs from the top, so of two open div elements the inner one at 2 is chosen. Cells,
  // captions and tables block it: a stray end tag inside a cell must not close an element that
  // surrounds the table. With an empty stack the tag is simply ignored.
  const std::vector<StackRow> rows = {
      {"table", {"table", "tr", "td", "table"}, 3},
      {"table", {"div"}, std::nullopt},
      {"tr", {"table", "tr", "td", "div"}, 1},
      {"tr", {"tr", "table", "td"}, std::nullopt},
      {"div", {"div", "table", "tr", "td"}, std::nullopt},
      {"div", {"div", "caption", "span"}, std::nullopt},
      {"div", {"div", "span", "div", "b"}, 2},
      {"b", {"td", "b"}, 1},
      {"a", {"a", "table", "tr", "td"}, std::nullopt},
      {"p", {}, std::nullopt},
  };
  for (const StackRow& row : rows) {
    EXPECT_EQ(RenderSanitizer::endTarget(row.name, row.stack), row.index) << row.name;
  }
}

} // namespace
} // namespace zarodido
