/*
 * Checks MIME header encoded words in both directions by walking tables of inputs and comparing
 * the result byte for byte. The decoding tests cover which words are accepted, how neighbouring
 * words are joined and converted to UTF-8, and how control characters differ between the two
 * decoding functions. The encoding test measures its output by decoding it again, so a decoder
 * fault can also fail that test. The cases share no state and can run in any order.
 */
#include "MIME/MIMEHeaderCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// One table row. The input and expected text are sized strings, so rows may hold NUL bytes and
// still compare over their full length.
struct DecodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(EncodedWordDecoding, Rfc2047Examples) {
  // Blanks and folds between two accepted words vanish, but blanks next to plain text stay. A
  // space meant to survive between words must therefore be encoded: the underscore in "_b" yields
  // "(a b)" although the blank before that word is dropped. Words with different charsets are each
  // converted from their own charset; the Latin-1 byte E9 becomes the two UTF-8 bytes of U+00E9.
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
    // Adds the row's name to any failure message, since the assertion line is the same for every
    // row. EXPECT lets the remaining rows run after a mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MIMEHeaderCodec::decodeWordsUnsafe(c.input), c.expected);
  }
}

// Long East Asian subjects as mailers split them. ISO-2022-JP and ISO-2022-KR mailers write every
// word complete (opening and closing its escapes), which a byte-joined run would turn into an
// escape right after an escape; some split one encoded stream between words instead. Stateless
// charsets are cut anywhere, also inside a character.
TEST(EncodedWordDecoding, EastAsianSubjectsSplitAsMailersSplitThem) {
  const std::string japanese =
      "\u3010\u91CD\u8981\u3011\u30B7\u30B9\u30C6\u30E0\u30E1\u30F3\u30C6\u30CA\u30F3"
      "\u30B9\u306E\u304A\u77E5\u3089\u305B\u3068\u6765\u9031\u306E\u5B9A\u4F8B\u4F1A"
      "\u8B70\u306E\u8B70\u984C\u306B\u3064\u3044\u3066";
  const std::string korean =
      "\uACAC\uC801\uC11C \uBC0F \uACC4\uC57D\uC11C \uCD08\uC548 \uAC80\uD1A0 "
      "\uC694\uCCAD\uACFC \uB2E4\uC74C \uD68C\uC758 \uC77C\uC815 \uBCC0\uACBD\uC5D0 "
      "\uB300\uD55C \uC548\uB0B4";
  const std::string simplified =
      "\u62A5\u4EF7\u5355\u53CA\u4ED8\u6B3E\u65B9\u5F0F\u786E\u8BA4\uFF0C\u8BF7\u5728"
      "\u672C\u5468\u4E94\u4E4B\u524D\u56DE\u590D\u6211\u4EEC\u7684\u9500\u552E\u90E8"
      "\u95E8";
  const std::string traditional =
      "\u5831\u50F9\u55AE\u53CA\u4ED8\u6B3E\u65B9\u5F0F\u78BA\u8A8D\uFF0C\u8ACB\u5728"
      "\u672C\u9031\u4E94\u4E4B\u524D\u56DE\u8986";
  // In the cut ISO-2022-JP stream, the second word starts without an escape, so the double-byte
  // mode must carry over from the first. That word ends in byte 24 and the third begins with 44,
  // which together make U+3064. In the EUC-KR row, C0 ends one word and CF starts the next,
  // forming U+C77C. The spaces in the ISO-2022-KR result come from inside the encoded text,
  // because the folds between words are dropped.
  const std::vector<DecodeCase> cases = {
      {"ISO-2022-JP, every word complete",
       "=?iso-2022-jp?B?GyRCIVo9RU1XIVslNyU5JUYlYCVhJXMbKEI=?=\r\n"
       " =?iso-2022-jp?B?GyRCJUYlSiVzJTkkTiQqQ04kaSQ7JEgbKEI=?=\r\n"
       " =?iso-2022-jp?B?GyRCTWg9NSRORGpOYzJxNUQkTjVEQmobKEI=?=\r\n"
       " =?iso-2022-jp?B?GyRCJEskRCQkJEYbKEI=?=",
       japanese},
      {"ISO-2022-JP, label in capitals after plain text",
       "Re: =?ISO-2022-JP?B?GyRCIVo9RU1XIVslNyU5JUYlYCVhJXMbKEI=?= "
       "=?ISO-2022-JP?B?GyRCJUYlSiVzJTkkTiQqQ04kaSQ7JEgbKEI=?=",
       "Re: \u3010\u91CD\u8981\u3011\u30B7\u30B9\u30C6\u30E0\u30E1\u30F3\u30C6\u30CA"
       "\u30F3\u30B9\u306E\u304A\u77E5\u3089\u305B\u3068"},
      {"ISO-2022-JP, one stream cut between words",
       "=?iso-2022-jp?B?GyRCIVo9RU1XIVslNyU5JUYlYCVhJXMlRiVKJXMlOSRO?=\r\n"
       " =?iso-2022-jp?B?JCpDTiRpJDskSE1oPTUkTkRqTmMycTVEJE41REJqJEsk?=\r\n"
       " =?iso-2022-jp?B?RCQkJEYbKEI=?=",
       japanese},
      {"ISO-2022-KR, every word complete",
       "=?iso-2022-kr?B?GyQpQw4wX0B7PC0PIA45Vw8gDjBoPmA8LQ8gDkNKPkgP?=\r\n"
       " =?iso-2022-kr?B?IBskKUMOMEtFZA8gDj9kQzsweg8gDjRZQD0PIA5IOA8=?=\r\n"
       " =?iso-2022-kr?B?GyQpQw5ARw8gDkBPQSQPIA46LzBmPyEPIA40a0dRDyA=?=\r\n"
       " =?iso-2022-kr?B?GyQpQw4+SDM7Dw==?=",
       korean},
      {"EUC-KR cut inside a character",
       "=?euc-kr?B?sN/A+7ytILnXILDovuC8rSDDyr7IILDLxeQgv+TDu7D6ILTZwL0gyLjAxyDA?=\r\n"
       " =?euc-kr?B?z8GkILqvsOa/oSC068fRIL7Is7s=?=",
       korean},
      {"GB2312 cut inside a character",
       "=?gb2312?B?sai827WlvLC4tr/ut73Kvci3yM+jrMfr1NqxvtbczuXWrsewu9i4tM7Sw8e1?=\r\n"
       " =?gb2312?B?xM/6ytuyv8PF?=",
       simplified},
      {"Big5, whole characters per word",
       "=?big5?B?s/i7+bPmpM6lSbTapOimoQ==?= =?big5?B?vVS7e6FBvdCmYqW7tmekrQ==?= "
       "=?big5?B?pKerZaZewtA=?=",
       traditional},
      {"Shift_JIS, whole characters per word",
       "=?shift_jis?B?gXmPZJd2gXqDVoNYg2WDgIOBg5ODZYNp?=\r\n"
       " =?shift_jis?B?g5ODWILMgqiSbYLngrmCxpeIj1SCzJLo?=\r\n"
       " =?shift_jis?B?l+GJ74tjgsyLY5HogsmCwoKigsQ=?=",
       japanese},
      {"UTF-8 cut inside characters",
       "=?utf-8?B?44CQ6YeN6KaB44CR44K344K544OG44Og44Oh44Oz44OG44OK44Oz44K544Gu?=\r\n"
       " =?utf-8?B?44GK55+l44KJ44Gb44Go5p2l6YCx44Gu5a6a5L6L5Lya6K2w44Gu6K2w6aGM?=\r\n"
       " =?utf-8?B?44Gr44Gk44GE44Gm?=",
       japanese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MIMEHeaderCodec::decodeWords(c.input), c.expected);
  }
}

TEST(EncodedWordDecoding, JoinsAndRefusesAsSpecified) {
  const std::string label65(65, 'x');
  // The 512 letters form 128 groups of four, each giving three zero bytes, hence the 384 expected
  // NULs. The lone "=" adds no output and brings the text to the accepted length of 513.
  const std::string text513 = std::string(512, 'A') + "="; // 513 bytes of base64 text
  // A refused word is copied through unchanged, and a blank before it stays because blanks are
  // dropped only between two accepted words. For the split character, "ww==" gives C3 and "qQ=="
  // gives A9; neither is valid UTF-8 alone, so the bytes must be joined before conversion, even
  // though the labels differ in case. The URL-safe text "-_-_" decodes to FB FF BF, with "-" and
  // "_" standing for "+" and "/". An accepted word with empty text simply disappears.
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
  // Pairs one input with the results of both decoding functions, so the rows show exactly where
  // they differ.
  struct Case {
    std::string input;
    std::string safe;
    std::string unsafe;
  };
  // Replacement has to act on decoded text, since "=0A" and "=07" become control characters only
  // after decoding. U+0085 and U+2028 take two and three bytes in UTF-8, yet each becomes a single
  // space. Tab is kept. The NUL row passes an explicit length because construction from a plain
  // literal would stop at the NUL.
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
    // Expected decoded byte count of each word, in order; its length is also the expected number
    // of words.
    std::vector<std::size_t> payloadSizes;
  };
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  // A word is closed early when the next character would not fit in 42 bytes. Ten four-byte
  // characters use 40 and an eleventh would need 44, giving 40 and 4; fourteen three-byte
  // characters fill 42 exactly. Empty text produces no words at all.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"43 letters", std::string(43, 'a'), {42, 1}},
      {"15 three-byte characters", repeat("\u20AC", 15), {42, 3}},
      {"11 four-byte characters", repeat("\U0001F600", 11), {40, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto words = MIMEHeaderCodec::encodeWords(c.text);
    // Must be ASSERT: the loop below indexes the expected sizes by word number and would read past
    // their end if more words came back.
    ASSERT_EQ(words.size(), c.payloadSizes.size());
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_TRUE(words[i].starts_with("=?UTF-8?B?"));
      EXPECT_TRUE(words[i].ends_with("?="));
      // The limit is 10 bytes of prefix, 56 of base64 for a 42-byte payload, and 2 of closing.
      EXPECT_LE(words[i].size(), 68u);
      // Decoding each word by itself shows that it stands alone, without bytes from its neighbour.
      EXPECT_EQ(MIMEHeaderCodec::decodeWordsUnsafe(words[i]).size(), c.payloadSizes[i]);
      joined += (i ? " " : "") + words[i];
    }
    // The single blanks added between words must vanish again for the round trip to match.
    EXPECT_EQ(MIMEHeaderCodec::decodeWords(joined), c.text);
  }
}

} // namespace
} // namespace zarodido
