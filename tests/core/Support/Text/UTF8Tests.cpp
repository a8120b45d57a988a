/*
 * Checks UTF-8 validation, repair, counting, conversion and cutting on short byte strings.
 * Ill-formed input is never an error here: it becomes U+FFFD, and the counts and conversions must
 * agree with the repaired text.
 */
#include "Support/Text/UTF8.h"

#include <gtest/gtest.h>

namespace zarodido::text {
namespace {

const std::string kUTF8FFFD = "\xEF\xBF\xBD";

TEST(UTF8, ValidatesAndRepairsByMaximalSubparts) {
  struct Case {
    const char* name;
    std::string input;
    bool valid;
    std::string repaired;
  };
  // The longest proper start of a sequence becomes one U+FFFD: E2 82 lacks just its last byte, so
  // it gives one. A0 can't follow ED, nor 90 follow F4, so there each byte stands alone and gives
  // three and four.
  const Case cases[] = {
      {"ascii", "plain", true, "plain"},
      {"multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"literal U+FFFD stays", kUTF8FFFD, true, kUTF8FFFD},
      {"lone continuation", "a\x80z", false, "a" + kUTF8FFFD + "z"},
      {"truncated three-byte at end is one U+FFFD", "a\xE2\x82", false, "a" + kUTF8FFFD},
      {"truncated then ascii", "\xE2\x82z", false, kUTF8FFFD + "z"},
      {"overlong two-byte is two", "\xC0\xAF", false, kUTF8FFFD + kUTF8FFFD},
      {"surrogate is three", "\xED\xA0\x80", false, kUTF8FFFD + kUTF8FFFD + kUTF8FFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, kUTF8FFFD + kUTF8FFFD + kUTF8FFFD + kUTF8FFFD},
      {"F5 lead", "\xF5", false, kUTF8FFFD},
      {"four-byte cut by ascii",
       "\xF0\x9F\x98"
       "x",
       false, kUTF8FFFD + "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUTF8(c.input), c.valid) << c.name;
    EXPECT_EQ(repairedUTF8(c.input), c.repaired) << c.name;
    // Repaired text must itself be valid, whatever went in.
    EXPECT_TRUE(isValidUTF8(repairedUTF8(c.input))) << c.name;
  }
}

TEST(UTF8, CountsScalarsAndUTF16UnitsAndConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::size_t scalars;
    std::size_t units;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"\xC3\xA9", 1, 1},                          // é
      {"\xF0\x9F\x98\x80", 1, 2},                  // 😀, a surrogate pair
      {std::string("a\xFF") + "b", 3, 3},          // the bad byte counts as one U+FFFD
      {"\xE2\x82", 1, 1},                          // a truncated sequence is one U+FFFD
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 2, 4},  // 👍🏽
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scalarCount(c.utf8), c.scalars) << c.utf8;
    EXPECT_EQ(utf16Length(c.utf8), c.units) << c.utf8;
    const std::u16string u16 = toUTF16(c.utf8);
    EXPECT_EQ(u16.size(), c.units);
    // The way back gives the repaired text, not the input: a bad byte is already U+FFFD in UTF-16.
    EXPECT_EQ(fromUTF16(u16), repairedUTF8(c.utf8));
  }
  EXPECT_EQ(fromUTF16(u"a\xD800z"), "a" + kUTF8FFFD + "z");  // unpaired surrogate
}

TEST(UTF8, DecodesAndEncodesScalars) {
  // The stray \x80 at the end decodes to U+FFFD instead of being dropped.
  EXPECT_EQ(decodeScalars("a\xC3\xA9\xF0\x9F\x98\x80\x80"), U"a\u00E9\U0001F600\uFFFD");
  EXPECT_EQ(encodeScalars(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  std::string out;
  // A surrogate and the first value above U+10FFFF have no UTF-8 form; each is written as U+FFFD.
  appendScalar(out, 0xD800);
  appendScalar(out, 0x110000);
  EXPECT_EQ(out, kUTF8FFFD + kUTF8FFFD);
}

TEST(UTF8, PrefixWithinBytesNeverSplitsAScalar) {
  const std::string text = "ab\xE2\x82\xAC"
                           "c";  // "ab€c"
  struct Case {
    std::size_t cap;
    std::string expected;
  };
  // The euro sign fills bytes 2 to 4, so caps of 3 and 4 fall back to "ab" and 5 is the first to
  // include it. A cap beyond the end returns the whole text.
  const Case cases[] = {{0, ""},   {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, "ab\xE2\x82\xAC"},
                        {99, text}};
  for (const auto& c : cases)
    EXPECT_EQ(prefixWithinBytes(text, c.cap), c.expected) << c.cap;
}

}  // namespace
}  // namespace zarodido::text
