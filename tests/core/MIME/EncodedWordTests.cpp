#include "MIME/MIMEHeaderCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

struct DecodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(EncodedWordDecoding, Rfc2047Examples) {
  const std::vector<DecodeCase> cases = {
      {"single word", "(=?ISO-8859-1?Q?a?=)", "(a)"},
      {"word then text", "(=?ISO-8859-1?Q?a?= b)", "(a b)"},
      {"two words one space", "(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"two words two spaces", "(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"two words folded", "(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"underscore is a space", "(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
      {"different charsets", "(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
      {"name", "=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>", "Keith Moore <moore@cs.utk.edu>"},
      {"latin-1 letter", "=?ISO-8859-1?Q?Andr=E9?= Pirard", "Andr\u00E9 Pirard"},
      {"b words across charsets",
       "=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n"
       " =?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
       "If you can read this you understand the example."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MIMEHeaderCodec::decodeWordsUnsafe(c.input), c.expected);
  }
}

TEST(EncodedWordDecoding, JoinsAndRefusesAsSpecified) {
  const std::string label65(65, 'x');
  const std::string text513 = std::string(512, 'A') + "="; // 513 bytes of base64 text
  const std::vector<DecodeCase> cases = {
      {"text before a word keeps its space", "Re: =?UTF-8?Q?caf=C3=A9?=", "Re: caf\u00E9"},
      {"split utf-8 character joined before decoding",
       "=?UTF-8?B?ww==?= =?utf-8?B?qQ==?=", "\u00E9"},
      {"labels compared ignoring case", "=?UTF-8?Q?a?= =?utf-8?Q?b?=", "ab"},
      {"encoded question mark", "=?UTF-8?Q?why=3F?=", "why?"},
      {"space inside the encoded text", "=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
      {"no closing", "=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
      {"unknown encoding letter", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
      {"b text with asterisk", "=?UTF-8?B?YW*J?=", "=?UTF-8?B?YW*J?="},
      {"url-safe b text", "=?ISO-8859-1?B?-_-_?=", "\u00FB\u00FF\u00BF"},
      {"label with a space", "=?UTF 8?Q?a?=", "=?UTF 8?Q?a?="},
      {"empty label",
       "=?"
       "?Q?a?=",
       "=?"
       "?Q?a?="},
      {"empty text allowed",
       "x=?UTF-8?Q?"
       "?=y",
       "xy"},
      {"word inside a longer run", "abc=?UTF-8?Q?d?=ef", "abcdef"},
      {"65-byte label accepted", "=?" + label65 + "?Q?ok?=", "ok"},
      {"66-byte label refused", "=?" + label65 + "x?Q?ok?=", "=?" + label65 + "x?Q?ok?="},
      {"513-byte text accepted", "=?UTF-8?B?" + text513 + "?=", std::string(384, '\0')},
      {"514-byte text refused", "=?UTF-8?B?A" + text513 + "?=", "=?UTF-8?B?A" + text513 + "?="},
      {"language suffix ignored", "=?UTF-8*en?Q?caf=C3=A9?=", "caf\u00E9"},
      {"blank before a refused word stays", "=?UTF-8?Q?a?= =?UTF-8?X?b?=", "a =?UTF-8?X?b?="},
      {"trailing blank after last word stays", "=?UTF-8?Q?a?= ", "a "},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MIMEHeaderCodec::decodeWordsUnsafe(c.input), c.expected);
  }
}

TEST(EncodedWordDecoding, SafeFormReplacesControls) {
  struct Case {
    std::string input;
    std::string safe;
    std::string unsafe;
  };
  const std::vector<Case> cases = {
      {"a\nb", "a b", "a\nb"},
      {std::string("a\0b", 3), "a b", std::string("a\0b", 3)},
      {"=?UTF-8?Q?line=0Abreak?=", "line break", "line\nbreak"},
      {"tab\tstays", "tab\tstays", "tab\tstays"},
      {"c1\u0085and\u2028sep", "c1 and sep", "c1\u0085and\u2028sep"},
      {"=?UTF-8?Q?bell=07?=", "bell ", "bell\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MIMEHeaderCodec::decodeWords(c.input), c.safe);
    EXPECT_EQ(MIMEHeaderCodec::decodeWordsUnsafe(c.input), c.unsafe);
  }
}

TEST(EncodedWordEncoding, SplitsAtWholeScalarsWithin42Bytes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> payloadSizes;
  };
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"43 letters", std::string(43, 'a'), {42, 1}},
      {"15 three-byte characters", repeat("\u20AC", 15), {42, 3}},
      {"11 four-byte characters", repeat("\U0001F600", 11), {40, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto words = MIMEHeaderCodec::encodeWords(c.text);
    ASSERT_EQ(words.size(), c.payloadSizes.size());
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_TRUE(words[i].starts_with("=?UTF-8?B?"));
      EXPECT_TRUE(words[i].ends_with("?="));
      EXPECT_LE(words[i].size(), 68u);
      EXPECT_EQ(MIMEHeaderCodec::decodeWordsUnsafe(words[i]).size(), c.payloadSizes[i]);
      joined += (i ? " " : "") + words[i];
    }
    EXPECT_EQ(MIMEHeaderCodec::decodeWords(joined), c.text);
  }
}

} // namespace
} // namespace zarodido
