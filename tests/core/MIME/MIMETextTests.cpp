#include "MIME/MIMEText.h"

#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

std::vector<std::string_view> mtWalked(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view ch : mimetext::CharacterWalk(text))
    out.push_back(ch);
  return out;
}

// The walk splits ASCII itself and must find exactly the boundaries the segmenter finds, also
// where ASCII meets other characters that join it.
TEST(MIMETextCharacterWalk, AgreesWithTheSegmenter) {
  const std::string samples[] = {
      "",
      "plain ASCII, with: punctuation; and \"quotes\"",
      "a\r\nb\rc\n\r\n",
      "\r\n\u0301",                         // a mark after CR LF stands alone
      ":\u0301;\u0301\"\u0301,",             // ASCII delimiters carrying combining marks
      "\u0600a:b",                          // a prepended concatenation mark joins the next letter
      "x\u200D\U0001F600 \U0001F469\u200D\U0001F4BB!", // joiners and emoji sequences
      "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7a",   // two flags of regional indicators
      "caf\u00E9 cafe\u0301 \u304B\u3099",
      "bad \xE2\x82 bytes \xC0\xAF and \xFF end",
      "\xE2",
      std::string(300, 'a') + "e\u0301" + std::string(5, '\t'),
  };
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample);
    EXPECT_EQ(mtWalked(sample), text::characters(sample));
  }
}

TEST(MIMETextCharacterWalk, ReportsOffsets) {
  const std::string text = "a\u0301\r\nb";
  mimetext::CharacterWalk walk(text);
  EXPECT_EQ(walk.offset(), 0u);
  EXPECT_EQ(walk.next(), "a\u0301");
  EXPECT_EQ(walk.offset(), 3u);
  EXPECT_EQ(walk.next(), "\r\n");
  EXPECT_EQ(walk.next(), "b");
  EXPECT_TRUE(walk.done());
  EXPECT_EQ(walk.next(), "");
}

TEST(MIMETextTrim, MatchesTheUnicodeTrims) {
  const std::string samples[] = {
      "", "   ", " a ", "\t\u3000a b\u00A0\t", "\r\n a \u2028", "\u0085x\u0085", "a\xE3\x80",
      "\xE3\x80\x80\xE3\x80", "x \xC2\xA0", "\u200B a \u200B", "\xA0 a",
  };
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample);
    EXPECT_EQ(mimetext::trimWhiteSpace(sample), text::trimmingWhiteSpace(sample));
    EXPECT_EQ(mimetext::trimWhiteSpaceAndLineBreaks(sample),
              text::trimmingWhiteSpaceAndLineBreaks(sample));
  }
}

} // namespace
} // namespace zarodido
