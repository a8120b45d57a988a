#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <random>
#include <thread>

namespace zarodido::text {
namespace {

// Spelled with escapes so the tests do not depend on how an editor composes them.
const std::string kEAcuteComposed = "\xC3\xA9";     // U+00E9
const std::string kEAcuteDecomposed = "e\xCC\x81";  // e + U+0301
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91"
                            "\xA7";                                      // 👨‍👩‍👧
const std::string kThumbsUpToned = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";   // 👍🏽
const std::string kFlagDE = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";          // 🇩🇪
const std::string kHangulJamo = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";  // 각 as three jamo

TEST(UnicodeCharacters, CountsGraphemeClusters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"CR LF is one", "a\r\nb", 3},
      {"LF CR is two", "\n\r", 2},
      {"composed e-acute", kEAcuteComposed, 1},
      {"decomposed e-acute", kEAcuteDecomposed, 1},
      {"several combining marks",
       "a\xCC\x81\xCC\x82\xCC\x83"
       "b",
       2},
      {"ZWJ family", kFamily, 1},
      {"emoji with skin tone", kThumbsUpToned, 1},
      {"flag", kFlagDE, 1},
      {"two flags", kFlagDE + kFlagDE, 2},
      {"hangul jamo", kHangulJamo, 1},
      {"ill-formed bytes count as characters",
       "a\xFF\xFE"
       "b",
       4},
      // Long ASCII runs are counted apart from what lies between them: the characters at their
      // ends still join their neighbours.
      {"a combining mark after a long run", std::string(64, 'a') + "\xCC\x81" + std::string(64, 'b'), 128},
      {"runs around decomposed and composed letters",
       std::string(100, 'a') + kEAcuteDecomposed + std::string(100, 'b') + kEAcuteComposed + std::string(40, 'c'), 242},
      {"CR LF at both edges of the runs",
       std::string(50, 'x') + "\r\n" + kEAcuteDecomposed + "\r\n" + std::string(50, 'y') + "\r\n" + kFamily +
           "\r" + "\n" + std::string(40, 'z'),
       50 + 1 + 1 + 1 + 50 + 1 + 1 + 1 + 40},
      {"a prefixing sign before a run", "\xD8\x80" + std::string(100, '7'), 100},
      {"a keycap between runs", std::string(40, 'a') + "1\xEF\xB8\x8F\xE2\x83\xA3" + std::string(40, 'b'), 81},
      {"ill-formed bytes between runs", std::string(40, 'a') + "\xFF" + std::string(40, 'b') + "\xC3", 82},
  };
  for (const auto& c : cases)
    EXPECT_EQ(characterCount(c.text), c.count) << c.name;
}

// Long runs of letters are counted without the segmenter; whatever lies next to them, the count is
// the segmenter's own (characters() segments the whole text). Mixed texts from a fixed seed: runs
// in several alphabets, beside each kind of character that joins a neighbour, CR LF and bad bytes.
TEST(UnicodeCharacters, CountsLongRunsAsTheSegmenterDoes) {
  const std::vector<std::string> runs = {
      std::string(40, 'a'),
      "caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9 na\xC3\xAFve fa\xC3\xA7" "ade \xC5\x93uvre \xC3\x9F" "e stra\xC3\x9F" "e",
      "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80 \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5"
      "\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80 \xD0\xBF\xD1\x80\xD0\xB8",  // Cyrillic
      "\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97"
      "\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97",  // CJK
      "line one\r\nline two\r\nline three\nline four\rline five \xC2\xA0\xC2\xAD soft",
  };
  const std::vector<std::string> others = {
      "\xCC\x81",                                   // combining acute (Extend)
      "\xCC\x81\xCC\x82",                           // two of them
      kFamily, kThumbsUpToned, kFlagDE, kFlagDE + kFlagDE, kHangulJamo,
      "\xEA\xB0\x81",                               // a precomposed Hangul syllable (LVT)
      "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF",  // Devanagari with virama and a vowel sign
      "\xE0\xB8\x81\xE0\xB8\xB3",                   // Thai with a spacing mark
      "\xD8\x80",                                   // a prefixing sign
      "\xE2\x80\x8D",                               // ZWJ
      "\xE2\x9D\xA4\xE2\x80\x8D\xF0\x9F\x94\xA5",   // heart ZWJ fire
      "1\xEF\xB8\x8F\xE2\x83\xA3",                  // keycap
      "\xFF", "\xE2\x82", "\xE0\x80\xAF", "\xED\xA0\x80", "\xC3",  // ill-formed bytes
      "\r", "\n", "\r\n", "",
  };
  std::mt19937 random(72);
  for (int trial = 0; trial < 400; ++trial) {
    std::string text;
    const int pieces = 1 + static_cast<int>(random() % 12);
    for (int piece = 0; piece < pieces; ++piece) {
      const auto& from = random() % 2 == 0 ? runs : others;
      text += from[random() % from.size()];
    }
    EXPECT_EQ(characterCount(text), characters(text).size()) << testing::PrintToString(text);
  }
}

TEST(UnicodeCharacters, PrefixAndSuffixKeepWholeClusters) {
  const std::string text = "a" + kEAcuteDecomposed + kFamily + "\r\n" + "z";
  struct Case {
    std::size_t n;
    std::string prefix;
    std::string suffix;
  };
  const Case cases[] = {
      {0, "", ""},
      {1, "a", "z"},
      {2, "a" + kEAcuteDecomposed, "\r\nz"},
      {3, "a" + kEAcuteDecomposed + kFamily, kFamily + "\r\nz"},
      {5, text, text},
      {50, text, text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefixCharacters(text, c.n), c.prefix) << c.n;
    EXPECT_EQ(suffixCharacters(text, c.n), c.suffix) << c.n;
  }
  const std::vector<std::string_view> expected = {"a", kEAcuteDecomposed, kFamily, "\r\n", "z"};
  EXPECT_EQ(characters(text), expected);
}

// An ASCII text is split without the segmenter; it must split as the segmenter does, which
// still splits the same text with a non-ASCII letter after it (a boundary stands before that
// letter whatever precedes it). Every ASCII byte from a fixed seed, CR and LF often.
TEST(UnicodeCharacters, SplitsASCIIAsTheSegmenterDoes) {
  std::mt19937 random(86);
  for (int trial = 0; trial < 300; ++trial) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) {
      const unsigned pick = random() % 4;
      text += pick == 0 ? '\r' : pick == 1 ? '\n' : static_cast<char>(random() % 0x80);
    }
    const std::string followed = text + kEAcuteComposed;
    std::vector<std::string_view> segmented = characters(followed);
    ASSERT_FALSE(segmented.empty());
    EXPECT_EQ(segmented.back(), kEAcuteComposed) << testing::PrintToString(text);
    segmented.pop_back();
    const std::vector<std::string_view> split = characters(text);
    EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()),
              std::vector<std::string>(segmented.begin(), segmented.end()))
        << testing::PrintToString(text);
  }
  const std::vector<std::string_view> expected = {"a", "\r\n", "\n", "\r", "\r\n", "\x7F", "\r"};
  EXPECT_EQ(characters("a\r\n\n\r\r\n\x7F\r"), expected);
}

TEST(UnicodeCharacters, ByteCapStopsAtACharacterBoundary) {
  const std::string text = "ab" + kEAcuteDecomposed + "c";  // bytes: a b e U+0301(2) c
  struct Case {
    std::size_t cap;
    std::string expected;
  };
  const Case cases[] = {{2, "ab"}, {3, "ab"},  {4, "ab"}, {5, "ab" + kEAcuteDecomposed},
                        {6, text}, {100, text}};
  for (const auto& c : cases)
    EXPECT_EQ(prefixCharactersWithinBytes(text, c.cap), c.expected) << c.cap;
}

TEST(UnicodeCharacters, ByteCapKeepsACharacterEndingExactlyAtTheCap) {
  std::string euros;
  for (int i = 0; i < 200; ++i)
    euros += "\u20AC";  // three bytes each
  struct Case {
    std::string text;
    std::size_t cap;
    std::size_t expectedBytes;
  };
  const Case cases[] = {
      {euros, 255, 255}, {euros, 254, 252}, {euros, 256, 255}, {euros, 3, 3},
      {euros, 2, 0},     {euros, 0, 0},     {"a\u20ACb", 4, 4}, {"a\u20ACb", 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefixCharactersWithinBytes(c.text, c.cap).size(), c.expectedBytes)
        << c.text.size() << " bytes, cap " << c.cap;
}

TEST(UnicodeCharacters, WorksFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (characterCount(kFamily + kEAcuteDecomposed) != 2)
          ++wrong;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(UnicodeNormalisation, ComposesToNFC) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {kEAcuteDecomposed, kEAcuteComposed},
      {kEAcuteComposed, kEAcuteComposed},
      {"\xE2\x84\xAB", "\xC3\x85"},      // ANGSTROM SIGN becomes Å
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},  // the ﬁ ligature is kept (NFC, not NFKC)
      {kHangulJamo, "\xEA\xB0\x81"},     // jamo compose to 각
      {"a\xFF", "a\xEF\xBF\xBD"},        // ill-formed input is repaired
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nfc(c.input), c.expected) << c.input;
    EXPECT_TRUE(isNFC(nfc(c.input)));
  }
  EXPECT_FALSE(isNFC(kEAcuteDecomposed));
  EXPECT_TRUE(canonicallyEqual(kEAcuteComposed, kEAcuteDecomposed));
  EXPECT_FALSE(canonicallyEqual("e", kEAcuteComposed));
}

TEST(UnicodeCase, MapsIndependentlyOfTheLocale) {
  struct Case {
    const char* name;
    std::string input;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"ascii", "MiXeD 42", "mixed 42", "MIXED 42"},
      // Capital I with dot: full lower mapping is i + U+0307, never a Turkish rule.
      {"dotted capital I", "\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},
      // Dotless ı upper-cases to plain I; plain i upper-cases to plain I (not İ).
      {"dotless i", "\xC4\xB1", "\xC4\xB1", "I"},
      {"plain i", "istanbul", "istanbul", "ISTANBUL"},
      {"sharp s",
       "stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e",
       "STRASSE"},
      {"final sigma", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82",
       "\xCE\xA3\xCE\x91\xCE\xA3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercased(c.input), c.lower) << c.name;
    EXPECT_EQ(uppercased(c.input), c.upper) << c.name;
  }
  // The ASCII variants leave everything else alone.
  EXPECT_EQ(asciiLowercased("AB\xC3\x89"), "ab\xC3\x89");
  EXPECT_EQ(asciiUppercased("ab\xC3\xA9"), "AB\xC3\xA9");
}

TEST(UnicodeCase, IgnoresTheProcessLocale) {
  // A Turkish default locale must not turn "I" into dotless "ı" or "i" into "İ".
  const icu::Locale previous = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr_TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string lower = lowercased("TITLE \xC3\x89");
  const std::string upper = uppercased("title \xC3\xA9");
  const bool equal = equalsIgnoringCase("FILE", "file");
  icu::Locale::setDefault(previous, status);
  EXPECT_EQ(lower, "title \xC3\xA9");
  EXPECT_EQ(upper, "TITLE \xC3\x89");
  EXPECT_TRUE(equal);
}

TEST(UnicodeCase, ComparesIgnoringCase) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"Hello", "hELLO", true},
      {"stra\xC3\x9F"
       "e",
       "STRASSE", true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},
      {"abc", "abd", false},
      {"I", "\xC4\xB1", false},  // I folds to i, not to dotless ı
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(compareIgnoringCase(c.a, c.b) == 0, c.equal);
  }
  EXPECT_TRUE(compareIgnoringCase("apple", "BANANA") < 0);
  EXPECT_TRUE(compareIgnoringCase("Zebra", "apple") > 0);

  EXPECT_TRUE(asciiEqualsIgnoringCase("Content-Type", "content-type"));
  EXPECT_FALSE(asciiEqualsIgnoringCase("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(asciiEqualsIgnoringCase("abc", "abcd"));

  EXPECT_TRUE(containsIgnoringCase("Re: URGENT matter", "urgent"));
  EXPECT_TRUE(containsIgnoringCase("anything", ""));
  EXPECT_FALSE(containsIgnoringCase("urgent", "urgently"));
}

TEST(UnicodeCase, SearchIgnoresCaseAndDiacritics) {
  struct Case {
    std::string haystack;
    std::string needle;
    bool found;
  };
  const Case cases[] = {
      {"B\xC3\xB6"
       "b Smith",
       "bob", true},  // Böb
      {"b" + kEAcuteDecomposed + "b",
       "B\xC3\x89"
       "B",
       true},  // decomposed vs composed
      {"Bob",
       "b\xC3\xB6"
       "b",
       true},
      {"Alice", "bob", false},
      {"Bob", "", false},  // an empty value is never found
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsIgnoringCaseAndDiacritics(c.haystack, c.needle), c.found)
        << c.haystack << " / " << c.needle;
  }
}

TEST(UnicodeWhiteSpace, TrimsByTheNamedSets) {
  const std::string nbsp = "\xC2\xA0";
  const std::string lineSeparator = "\xE2\x80\xA8";
  const std::string nel = "\xC2\x85";
  const std::string zwsp = "\xE2\x80\x8B";  // not white space in any set here
  struct Case {
    std::string input;
    std::string whiteSpace;
    std::string whiteSpaceAndLineBreaks;
  };
  const Case cases[] = {
      {"  a b\t", "a b", "a b"},
      {"\n a \r\n", "\n a \r\n", "a"},
      {nbsp + "x" + nbsp, "x", "x"},
      {lineSeparator + "x" + nel, lineSeparator + "x" + nel, "x"},
      {zwsp + "x", zwsp + "x", zwsp + "x"},
      {" \t\n ", "\n", ""},
      {"", "", ""},
      // The ends of text that is not whole UTF-8, and characters of several bytes at the end.
      {"x \xE2\x80", "x \xE2\x80", "x \xE2\x80"},
      {"x\x80 ", "x\x80", "x\x80"},
      {"\x80 x ", "\x80 x", "\x80 x"},
      {"x \xBF\xBF\xBF\xBF ", "x \xBF\xBF\xBF\xBF", "x \xBF\xBF\xBF\xBF"},
      {"x\xE3\x80\x80 \xE3\x80\x80", "x", "x"},
      {" a\xF0\x9F\x98\x80" + nbsp, "a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},
      {"a" + nel + lineSeparator, "a" + nel + lineSeparator, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimmingWhiteSpace(c.input), c.whiteSpace) << c.input;
    EXPECT_EQ(trimmingWhiteSpaceAndLineBreaks(c.input), c.whiteSpaceAndLineBreaks) << c.input;
  }
  EXPECT_EQ(trimmedView("--a-b--", [](char32_t c) { return c == U'-'; }), "a-b");
}

TEST(UnicodeProperties, ClassifiesScalars) {
  struct Case {
    char32_t c;
    bool whiteSpace, orLineBreak, property, letter, number, digit;
  };
  const Case cases[] = {
      {U' ', true, true, true, false, false, false},
      {U'\t', true, true, true, false, false, false},
      {U'\n', false, true, true, false, false, false},
      {0x85, false, true, true, false, false, false},
      {0x2028, false, true, true, false, false, false},
      {0x3000, true, true, true, false, false, false},     // ideographic space
      {0x200B, false, false, false, false, false, false},  // zero-width space
      {U'\u00E9', false, false, false, true, false, false},
      {0x0663, false, false, false, false, true, true},   // Arabic-Indic three
      {0x00BD, false, false, false, false, true, false},  // ½
      {U'7', false, false, false, false, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isWhiteSpace(c.c), c.whiteSpace) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(isWhiteSpaceOrLineBreak(c.c), c.orLineBreak)
        << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(hasWhiteSpaceProperty(c.c), c.property) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(isLetter(c.c), c.letter) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(isNumber(c.c), c.number) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(isDecimalDigit(c.c), c.digit) << std::hex << static_cast<unsigned>(c.c);
  }
}

// Cursors live across calls: two at once, with whole-text functions called between their steps,
// must each keep their own place.
TEST(UnicodeCharacterCursor, KeepsItsPlaceBesideOtherSegmentation) {
  const std::string first = "e\u0301a\U0001F469\u200D\U0001F4BBb";
  const std::string second = "\U0001F1E9\U0001F1EAx\r\ny";
  CharacterCursor a(first);
  CharacterCursor b(second);
  std::vector<std::string_view> fromA;
  std::vector<std::string_view> fromB;
  std::size_t atA = 0;
  std::size_t atB = 0;
  while (atA < first.size() || atB < second.size()) {
    if (atA < first.size()) {
      const std::size_t end = a.characterEnd(atA);
      fromA.push_back(std::string_view(first).substr(atA, end - atA));
      atA = end;
    }
    EXPECT_EQ(characterCount("\u304B\u3099\u304B"), 2u); // uses the thread's own iterator
    if (atB < second.size()) {
      const std::size_t end = b.characterEnd(atB);
      fromB.push_back(std::string_view(second).substr(atB, end - atB));
      atB = end;
    }
  }
  EXPECT_EQ(fromA, characters(first));
  EXPECT_EQ(fromB, characters(second));
  // Asked out of order, from any boundary.
  EXPECT_EQ(a.characterEnd(0), 3u);
}

}  // namespace
}  // namespace zarodido::text
