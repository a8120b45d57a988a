/*
 * Checks how the text of a CSS length becomes one of four results: a pixel number, a keyword,
 * suspect or invalid. The helper functions pair a text with its expected result, and three value
 * lists feed those pairs to one parameterised test body. The plain tests after them cover limits
 * on nesting and length, the sign of zero and the constant tables. The expected numbers assume a
 * font size of 16 pixels and an area 600 wide and 720 high, with percentages taken of the width.
 */
#include "Rendering/CSSLength.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zarodido {
namespace {

using CSSLength::Result;

struct LengthCase {
  std::string value;
  Result expected;
};

// GoogleTest finds this function through the namespace of its argument, so it must stay beside
// LengthCase. Without it a failing case would not be named by its CSS text.
void PrintTo(const LengthCase& c, std::ostream* out) {
  *out << '"' << c.value << '"';
}

class CSSLengthEvaluate : public ::testing::TestWithParam<LengthCase> {};

TEST_P(CSSLengthEvaluate, Evaluates) {
  const auto result = CSSLength::evaluate(GetParam().value);
  const auto& expected = GetParam().expected;
  // Pixels are compared with a small tolerance, because a product such as 2.54 times the
  // centimetre factor need not be exactly 96. The kind is asserted first, since the pointer from
  // as() is dereferenced on the next line. The other kinds are compared directly.
  if (const auto* pixels = expected.as<Result::Pixels>()) {
    ASSERT_EQ(result.kind(), Result::Case::pixels) << result;
    EXPECT_DOUBLE_EQ(result.as<Result::Pixels>()->value, pixels->value);
  } else {
    EXPECT_EQ(result, expected);
  }
}

LengthCase px(std::string value, double pixels) {
  return {std::move(value), Result::pixels(pixels)};
}
LengthCase keyword(std::string value) {
  return {std::move(value), Result::keyword()};
}
// For text that is well formed but uses a unit or function the evaluator doesn't know, such as
// "10furlongs" or "var(--x)".
LengthCase suspect(std::string value) {
  return {std::move(value), Result::suspect()};
}
// For text that breaks the grammar or has no usable number, such as "10 px", "1px +" or a division
// by zero.
LengthCase invalid(std::string value) {
  return {std::move(value), Result::invalid()};
}

// An "e" starts an exponent when digits follow, so "1e3px" is 1000. In "1e" and "2e-" none follow,
// which gives suspect and not invalid. A bare number counts as pixels, and white space is accepted
// around the value but not between number and unit.
INSTANTIATE_TEST_SUITE_P(
    Units, CSSLengthEvaluate,
    ::testing::Values(px("10px", 10), px("10", 10), px("1in", 96), px("2em", 32), px("50%", 300),
                      px("12pt", 16), px("10vw", 60), px("10vh", 72), px("3ex", 24), px("2ch", 16),
                      px("1pc", 16), px("2.54cm", 96), px("25.4mm", 96), px("101.6q", 96),
                      px("1rem", 16), px("1cap", 11), px("1lh", 24), px("1dvmax", 7.2),
                      px("1svmin", 6), px("10PX", 10), px(" \n 4Em\t", 64), px(".5px", 0.5),
                      px("5.px", 5), px("+3px", 3), px("1e3px", 1000), px("1e-2px", 0.01),
                      px("1E+1", 10), suspect("1e"), suspect("2e-"), suspect("10furlongs"),
                      suspect("10\xC3\xA9m"), invalid("10 px"), invalid("."), invalid("px"),
                      invalid("-px"), invalid("1.2.3px")));

// After trimming and lowercasing, the whole value must be the keyword, so "autox" and "auto 10px"
// are invalid. Empty and blank values are invalid too, not keywords.
INSTANTIATE_TEST_SUITE_P(Keywords, CSSLengthEvaluate,
                         ::testing::Values(keyword("auto"), keyword("none"),
                                           keyword("-webkit-fill-available"), keyword(" AUTO "),
                                           keyword("revert-layer"), invalid("auto 10px"),
                                           invalid("autox"), invalid(""), invalid(" \t\n")));

// The lower bound of clamp wins over the upper: clamp(30px, 5px, 20px) is 30. In "10px -5px" the
// sign is read as a subtraction and gives 5, while "10px 5px" has no operator and is invalid.
// Results below zero become 0 and large ones stop at 1,000,000. In "calc(1px + ) + 2zz" the
// grammar error comes before the unknown unit, so the result is invalid and not suspect.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, CSSLengthEvaluate,
    ::testing::Values(
        px("calc(100% - 20px)", 580), px("min(300px, 50%)", 300), px("max(10px, 2em)", 32),
        px("clamp(10px, 5px, 20px)", 10), px("clamp(30px, 5px, 20px)", 30),
        px("clamp(0px, 15px, 20px)", 15), px("min(5px)", 5), px("max(1px,2px,3px,2px)", 3),
        px("calc(2px*3 + 4px/2)", 8), px("calc((1px + 2px) * 3)", 9), px("2*3+4", 10),
        px("10px -5px", 5), px("1px-2px", 0), px("-5px", 0), px("-0", 0), px("1e7px", 1'000'000),
        px("2px * 3px", 6), px("calc( 1px )", 1), px("MIN(1PX,2PX)", 1), invalid("calc(1px, 2px)"),
        invalid("calc (1px)"), invalid("clamp(1px, 2px)"), invalid("min()"), invalid("calc(1px"),
        invalid("calc(1px))"), invalid("(1px"), invalid("1px / 0"), invalid("1px / (2px - 2px)"),
        invalid("1e999px"), invalid("1e300 * 1e300"), invalid("10px !important"),
        invalid("10px\t+ 1px"), invalid("10px\xC2\xA0+ 1px"), invalid("10px 5px"), invalid("1px +"),
        suspect("var(--x)"), suspect("env(safe-area-inset-top)"), suspect("calc(var(--x) + 1px)"),
        suspect("calc(1px + 2zz)"), invalid("calc(1px + ) + 2zz"), invalid("-webkit-calc(1px)"),
        invalid("calc"), invalid("calc(")));

TEST(CSSLength, NestingIsLimitedToSixteen) {
  const auto nested = [](int depth, const std::string& open, const std::string& inner) {
    std::string value;
    for (int i = 0; i < depth; ++i) {
      value += open;
    }
    value += inner;
    for (int i = 0; i < depth; ++i) {
      value += ")";
    }
    return value;
  };
  EXPECT_EQ(CSSLength::evaluate(nested(16, "(", "1px")), Result::pixels(1));
  EXPECT_EQ(CSSLength::evaluate(nested(17, "(", "1px")), Result::invalid());
  EXPECT_EQ(CSSLength::evaluate(nested(16, "calc(", "1px")), Result::pixels(1));
  EXPECT_EQ(CSSLength::evaluate(nested(17, "calc(", "1px")), Result::invalid());
  // The depth check comes before the function-name check.
  EXPECT_EQ(CSSLength::evaluate(nested(16, "(", "var(--x)")), Result::invalid());
}

TEST(CSSLength, LengthIsCountedInCharacters) {
  // 198 digits and the two letters of the unit make 200 characters, the longest value accepted.
  // One more digit makes it invalid although the number is still 0.
  EXPECT_EQ(CSSLength::evaluate(std::string(198, '0') + "px"), Result::pixels(0));
  EXPECT_EQ(CSSLength::evaluate(std::string(199, '0') + "px"), Result::invalid());
  // A number with a made-up unit of accented letters, each "e" plus a combining accent: 200
  // characters (about 600 bytes) still evaluate, 201 do not.
  std::string value = "1";
  // Each pass adds three bytes and two code points but one visible character. The value ends at
  // 200 characters and 598 bytes, so a limit counted in bytes or code points would give invalid
  // here and not suspect.
  for (int i = 0; i < 199; ++i) {
    value += "e\xCC\x81";
  }
  EXPECT_EQ(CSSLength::evaluate(value), Result::suspect());
  EXPECT_EQ(CSSLength::evaluate(value + "e\xCC\x81"), Result::invalid());
}

TEST(CSSLength, NegativeResultsBecomePositiveZero) {
  for (const char* value : {"-0", "-0px", "-5px", "1px - 2px"}) {
    const auto result = CSSLength::evaluate(value);
    ASSERT_EQ(result.kind(), Result::Case::pixels) << value;
    EXPECT_EQ(result.as<Result::Pixels>()->value, 0) << value;
    // Negative zero compares equal to 0, so the check above can't tell the two apart and the sign
    // bit is read as well.
    EXPECT_FALSE(std::signbit(result.as<Result::Pixels>()->value)) << value;
  }
}

TEST(CSSLength, Tables) {
  EXPECT_EQ(CSSLength::keywords.size(), 13u);
  for (const auto& factor : CSSLength::unitPx) {
    EXPECT_FALSE(factor.unit.empty());
    EXPECT_GT(factor.pixels, 0);
  }
  // Entries are read by position and compared exactly, so reordering the table breaks these lines
  // even if its factors stay right. The numbers are 96/72, 96/2.54, 96/25.4 and 96/101.6, each as
  // the nearest double.
  EXPECT_EQ(CSSLength::unitPx[1].pixels, 1.3333333333333333);
  EXPECT_EQ(CSSLength::unitPx[4].pixels, 37.79527559055118);
  EXPECT_EQ(CSSLength::unitPx[5].pixels, 3.7795275590551185);
  EXPECT_EQ(CSSLength::unitPx[6].pixels, 0.9448818897637796);
}

} // namespace
} // namespace zarodido
