/*
 * Checks single hex digits in both directions, with -1 as the answer for a character that is no
 * digit.
 */
#include "Support/Text/Hex.h"

#include <gtest/gtest.h>

namespace zarodido::text {
namespace {

TEST(Hex, DigitValuesInEitherCaseAndNothingElse) {
  struct Case {
    char c;
    int value;
  };
  // '/' and ':' sit just outside '0' to '9', and '@' and '`' just before the letters, which
  // catches range checks off by one.
  const Case cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                        {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1},
                        {' ', -1}, {'\0', -1}, {'\xC3', -1}};
  for (const auto& c : cases)
    EXPECT_EQ(hexDigitValue(c.c), c.value) << static_cast<int>(c.c);
}

TEST(Hex, DigitsRoundTripAndIgnoreHighBits) {
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(hexDigitValue(hexDigit(v)), static_cast<int>(v));
    EXPECT_EQ(hexDigitValue(hexDigit(v, HexCase::upper)), static_cast<int>(v));
  }
  // Only the low four bits count: 0xAB gives 0xB.
  EXPECT_EQ(hexDigit(0xAB), 'b');
  EXPECT_EQ(hexDigit(0xAB, HexCase::upper), 'B');
}

}  // namespace
}  // namespace zarodido::text
