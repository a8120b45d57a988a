/*
 * Checks the standard and URL-safe Base64 coders on fixed texts and by round trips. Encoders are
 * compared with literal text and decoders with byte vectors. A refused text must give nullopt, so
 * these tests expect no exceptions. The line-break-tolerant decoder is held to the same strictness
 * once the breaks are gone.
 */
#include "Support/Text/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::base64 {
namespace {

std::vector<uint8_t> base64TestBytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, StandardVectors) {
  // The test vectors of RFC 4648, section 10.
  const struct {
    const char* data;
    const char* encoded;
    const char* url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(std::string_view(c.data)), c.encoded) << c.data;
    EXPECT_EQ(decode(c.encoded), base64TestBytes(c.data)) << c.encoded;
    EXPECT_EQ(encodeURL(std::string_view(c.data)), c.url) << c.data;
    EXPECT_EQ(decodeURL(c.url), base64TestBytes(c.data)) << c.url;
  }
}

TEST(Base64, AlphabetsDifferInTheLastTwoCharacters) {
  // The 24 bits split into the six-bit values 62, 63, 62, 63, so the text consists solely of the
  // two characters on which the alphabets differ.
  const std::vector<uint8_t> bytes = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(encode(bytes), "+/+/");
  EXPECT_EQ(encodeURL(bytes), "-_-_");
  EXPECT_EQ(decode("+/+/"), bytes);
  EXPECT_EQ(decodeURL("-_-_"), bytes);
  EXPECT_EQ(decode("-_-_"), std::nullopt);
  EXPECT_EQ(decodeURL("+/+/"), std::nullopt);
}

TEST(Base64, StrictDecodingRefusesBadText) {
  const struct {
    const char* name;
    // A std::string rather than a char pointer, so that the NUL case keeps its fourth byte.
    std::string text;
  } cases[] = {
      {"length not a multiple of four", "Zm9"},
      {"missing padding", "Zg"},
      {"three padding characters", "Z==="},
      {"only padding", "===="},
      {"padding in the middle", "Zg==Zm9v"},
      {"padding before the end", "Zm=v"},
      {"non-zero left-over bits", "Zh=="},
      {"non-zero left-over bits, one pad", "Zm9="},
      {"space", "Zm9v YmFy"},
      {"line break", "Zm9v\nYmFy"},
      {"character outside the alphabet", "Zm9*"},
      {"NUL byte", std::string("Zm9\0", 4)},
      {"non-ASCII", "Zm9\xC3\xA9"},
  };
  // In "Zh==" the h is 33, binary 100001; one byte uses just its top two bits, and the remaining
  // 0001 must be zero.
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.text), std::nullopt) << c.name;
  }
}

TEST(Base64, LineBreaksCanBeSkippedForMIME) {
  EXPECT_EQ(decodeIgnoringLineBreaks("Zm9v\r\nYmFy\r\n"), base64TestBytes("foobar"));
  // Breaks may fall inside a group of four and before the padding, and a lone \n or \r counts too.
  EXPECT_EQ(decodeIgnoringLineBreaks("Zm\n9vYg\r=="), base64TestBytes("foob"));
  EXPECT_EQ(decodeIgnoringLineBreaks("Zm9v YmFy"), std::nullopt);
  // Without the break three characters remain, which still lack their padding.
  EXPECT_EQ(decodeIgnoringLineBreaks("Zm9\r\n"), std::nullopt);
}

TEST(Base64, URLFormRefusesPaddingAndImpossibleLengths) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"padding", "Zg=="},
      {"one padding character", "Zm8="},
      {"single character", "Z"},
      {"length 1 modulo 4", "Zm9vY"},
      {"left-over bits, two characters", "Zh"},
      {"left-over bits, three characters", "Zm9"},
      {"line break", "Zm8\n"},
  };
  // One left-over character carries six bits, too few for a byte, so a length of 1 modulo 4 can't
  // be valid.
  for (const auto& c : cases) {
    EXPECT_EQ(decodeURL(c.text), std::nullopt) << c.name;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  // Dropping 0 to 4 leading bytes gives lengths 256 down to 252, which cover all three remainders
  // modulo 3 and so each padding form.
  for (size_t n = 0; n <= 4; ++n) {
    const std::vector<uint8_t> bytes(all.begin() + static_cast<long>(n), all.end());
    EXPECT_EQ(decode(encode(bytes)), bytes) << n;
    EXPECT_EQ(decodeURL(encodeURL(bytes)), bytes) << n;
  }
}

}  // namespace
}  // namespace zarodido::base64
