// Header values as large as a whole header block may be (256 KiB by default), shaped to make a
// careless reader quadratic. Each must finish promptly; a quadratic reader would not finish in
// the test's time.

#include "MIME/IDNA.h"
#include "MIME/MIMEHeaderCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

constexpr std::size_t hostileSize = 256 * 1024;

// Adds whole units until the size is reached, so the result may run a little past it. A unit of 9
// bytes does not divide 262144, which gives 262144 / 9 + 1 = 29128 units; the counts expected
// below carry the + 1 for that reason.
std::string repeated(const std::string& unit) {
  std::string out;
  while (out.size() < hostileSize)
    out += unit;
  return out;
}

TEST(HostileHeaders, ReadersStayLinear) {
  EXPECT_TRUE(MIMEHeaderCodec::parseAddressList("<>" + repeated(":")).empty());
  EXPECT_EQ(MIMEHeaderCodec::parseAddressList(repeated("a@b.test,")).size(), hostileSize / 9 + 1);
  EXPECT_TRUE(MIMEHeaderCodec::parseAddressList(repeated("(")).empty());
  EXPECT_TRUE(MIMEHeaderCodec::parseAddressList(repeated("\"")).empty());
  EXPECT_FALSE(MIMEHeaderCodec::parseMailbox(repeated(" @")));
  EXPECT_EQ(MIMEHeaderCodec::parseMessageIDs(repeated("<a@b>")).size(), hostileSize / 5 + 1);
  EXPECT_TRUE(MIMEHeaderCodec::parseMessageIDs(repeated("<")).empty());
  EXPECT_TRUE(MIMEHeaderCodec::parseMessageIDs(repeated("(")).empty());
  // The id inside the comment does not count, so each 12-byte unit yields one id, not two.
  EXPECT_EQ(MIMEHeaderCodec::parseMessageIDs(repeated("(<x@y>)<a@b>")).size(), hostileSize / 12 + 1);
  EXPECT_FALSE(MIMEHeaderCodec::parseDate(repeated("1")));
  EXPECT_FALSE(MIMEHeaderCodec::parseDate(repeated("(")));
  // Blanks and comments of any length around a date; no token of a date is longer than 256.
  const auto spaced = MIMEHeaderCodec::parseDate("Thu, 1 Jan 2026 " + repeated(" ") +
                                                 repeated("(a)") + "00:00:00 +0100");
  ASSERT_TRUE(spaced);
  // Midnight at +0100 is 23:00 UTC on 31 December 2025.
  EXPECT_EQ(spaced->unixSeconds(), 1767222000);
  EXPECT_FALSE(MIMEHeaderCodec::parseDate("1 Jan 2026 00:00:00 " + std::string(257, 'x')));
  EXPECT_FALSE(MIMEHeaderCodec::parseDate("1 Jan " + repeated("2")));
  EXPECT_EQ(MIMEHeaderCodec::decodeWords(repeated("=?")), repeated("=?"));
  // Each unit opens an encoded word that is never closed by "?=", so a search for the end from
  // every opening would cost the square of the size. The text must come back unchanged.
  const std::string openWords = repeated("=?utf-8?q?" + std::string(500, 'x'));
  EXPECT_EQ(MIMEHeaderCodec::decodeWords(openWords), openWords);
  const std::string words = repeated("=?UTF-8?Q?a?= ");
  // Blanks between neighbouring encoded words are dropped. Each 14-byte unit leaves one "a", and
  // only the blank after the last word stays.
  EXPECT_EQ(MIMEHeaderCodec::decodeWords(words), std::string(words.size() / 14, 'a') + " ");
  EXPECT_EQ(
      MIMEHeaderCodec::parseDecodedParameterized("x; a=\"" + repeated(";")).parameters.size(),
      1u);
  // The same numbered section over and over counts once, so the value is "a" and not a long run of
  // them.
  EXPECT_EQ(MIMEHeaderCodec::parseDecodedParameterized("x" + repeated(";n*9=a")).parameters,
            (ParameterMap{{"n", "a"}}));
  const auto name = MIMEHeaderCodec::sanitizeFilename(repeated("a\u0301"));
  ASSERT_TRUE(name);
  // The cut counts characters, not bytes: "a" with its combining accent is one character of 3
  // bytes, so 255 of them make 765 bytes.
  EXPECT_EQ(*name, repeated("a\u0301").substr(0, 255 * 3));
  EXPECT_TRUE(IDNA::toASCII(repeated("\u00FC")).has_value());
}

TEST(HostileHeaders, HugeBlockReadsLinearly) {
  std::string block;
  while (block.size() < 4 * hostileSize)
    block += "X-Filler: \u00FC value\r\n continued\r\n";
  // The last field is there to show that the reader got through the whole block.
  block += "Subject: last\r\n";
  const auto fields = MIMEHeaderCodec::parseRawHeaders(block);
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields[fields.size() - 1].name, "Subject");
  EXPECT_EQ(fields[0].value, "\u00FC value continued");
}

} // namespace
} // namespace zarodido
