/*
 * Checks the byte-level helpers that turn provider data into mail text and back: header blocks
 * built from name and value pairs, a Bcc line put before a built message, and URL-safe Base64.
 * They are static calls compared by exact bytes.
 */
#include "Providers/APIBase64.h"
#include "Providers/APIMessageData.h"

#include "ProviderTestSupport.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using testsupport::bytes;
using testsupport::failureOf;
using testsupport::flags;
using testsupport::text;


TEST(APIMessageDataTest, HeaderBlocksKeepUsableFieldsOnOneLineEach) {
  EXPECT_EQ(text(APIMessageData::headerBlock({})), "\r\n");
  // CR and LF each become a space, hence the two spaces in the subject, so a value cannot start a
  // new header line. Names that are empty or contain a space, colon, control or non-ASCII
  // character are dropped with their values; non-ASCII values and repeated names stay, in order.
  const std::vector<APIHeaderPair> pairs = {{"Subject", "two\r\nlines"},
                                            {"Bad Name", "x"},
                                            {"Bad:Name", "x"},
                                            {"", "x"},
                                            {"N\xC3\xA4me", "x"},
                                            {std::string("Ctl\x01"), "x"},
                                            {"To", "\xC3\xA9lodie@example.test"},
                                            {"To", "second"}};
  EXPECT_EQ(text(APIMessageData::headerBlock(pairs)),
            "Subject: two  lines\r\nTo: \xC3\xA9lodie@example.test\r\nTo: second\r\n\r\n");
}

TEST(APIMessageDataTest, BlindCopiesGoFirstInTheHead) {
  BuiltMessage built;
  built.data = {'S', 'u', 'b', 'j', 'e', 'c', 't', ':', ' ', 'x', '\r', '\n'};
  // Without recipients the data comes back unchanged, with no empty Bcc line.
  EXPECT_EQ(APIMessageData::withBcc(built, {}), built.data);
  EXPECT_EQ(text(APIMessageData::withBcc(
                built, {MailAddress("Ann", "ann@example.test"), MailAddress("bob@example.test")})),
            "Bcc: <ann@example.test>, <bob@example.test>\r\nSubject: x\r\n");
}

TEST(APIBase64Test, URLSafeTextDecodesWithOrWithoutPadding) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  };
  // Both alphabets are accepted, and whitespace is skipped, even an em space. A lone "Y" carries
  // only six bits, too few for a byte, so it fails, as do other foreign characters.
  const std::vector<Case> cases = {
      {"", ""},
      {"-_8", "\xFB\xFF"},
      {"-_8=", "\xFB\xFF"},
      {"+/8=", "\xFB\xFF"},
      {"YWJj", "abc"},
      {"YWI", "ab"},
      {"YQ", "a"},
      {"Y", std::nullopt},
      {"YW\r\nJj ", "abc"},
      {"YW\xE2\x80\x83Jj", "abc"}, // an em space
      {"YW*j", std::nullopt},
      {"YW\xC3\xA9j", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto decoded = APIBase64::decodeURLSafe(c.text);
    if (!c.decoded) {
      EXPECT_FALSE(decoded) << c.text;
      continue;
    }
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(text(*decoded), *c.decoded) << c.text;
  }
  EXPECT_EQ(APIBase64::encodeURLSafe({0xFB, 0xFF}), "-_8");
}

} // namespace
} // namespace zarodido
