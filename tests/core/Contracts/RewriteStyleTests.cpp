/*
 * Checks how RewriteStyle values compare and how the custom case carries its text, using the
 * factories, styleCase() and the typed accessor as().
 */
#include "Contracts/RewriteStyle.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(RewriteStyle, EqualWhenSameCaseAndSameInstruction) {
  struct Case {
    RewriteStyle a;
    RewriteStyle b;
    bool equal;
  };
  const Case cases[] = {
      {RewriteStyle::shorter(), RewriteStyle::shorter(), true},
      {RewriteStyle::shorter(), RewriteStyle::longer(), false},
      {RewriteStyle::custom("Use bullets"), RewriteStyle::custom("Use bullets"), true},
      {RewriteStyle::custom("Use bullets"), RewriteStyle::custom("use bullets"), false},
      // An empty custom instruction is still a custom style, not one of the fixed ones.
      {RewriteStyle::custom(""), RewriteStyle::fixGrammar(), false},
      {RewriteStyle::moreFormal(), RewriteStyle::moreDirect(), false},
  };
  for (const auto& c : cases) {
    // Failures print case numbers only, so two custom styles that differ in their instruction show
    // the same number twice.
    EXPECT_EQ(c.a == c.b, c.equal)
        << static_cast<int>(c.a.styleCase()) << " vs " << static_cast<int>(c.b.styleCase());
  }
}

TEST(RewriteStyle, CustomKeepsInstructionAsGiven) {
  // Blank text is neither trimmed nor turned into a fixed style.
  auto style = RewriteStyle::custom("  \n ");
  ASSERT_NE(style.as<RewriteStyle::Custom>(), nullptr);
  EXPECT_EQ(style.as<RewriteStyle::Custom>()->instruction, "  \n ");
  EXPECT_EQ(style.styleCase(), RewriteStyle::Case::custom);
  // as() gives a null pointer when the style holds another case, so test it before dereferencing.
  EXPECT_EQ(RewriteStyle::friendlier().as<RewriteStyle::Custom>(), nullptr);
}

} // namespace
} // namespace zarodido
