/*
 * Checks how HTMLEntities::decode turns character references into text, and the tables of names
 * and code points behind such references. Three groups of cases feed one parameterized test: input
 * that mostly stays as it is, numeric references and named ones. The remaining tests pin the full
 * name table, the parser that builds it from a listing, the smaller table of frequent names and
 * the cp1252 array. The two name tables differ on purpose for six names, so a change to either
 * must keep that difference.
 */
#include "Rendering/HTML/HTMLEntities.h"
#include "Rendering/HTML/HTMLEntityTable.h"

#include "Support/Text/UTF8.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

struct DecodeCase {
  const char* label;
  std::string input;
  std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. It makes a failure show the label.
void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << c.label;
}

class HTMLEntitiesDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HTMLEntitiesDecode, Decodes) {
  EXPECT_EQ(HTMLEntities::decode(GetParam().input), GetParam().expected);
}

// A reference that cannot be completed stays in the output character for character, including its
// ampersand. Named references need their semicolon, so "&amp &lt" is left alone. The last case
// does decode, to show that multi-byte UTF-8 on both sides of a reference is copied intact.
INSTANTIATE_TEST_SUITE_P(
    Literal, HTMLEntitiesDecode,
    ::testing::Values(DecodeCase{"empty", "", ""}, DecodeCase{"no ampersand", "a < b", "a < b"},
                      DecodeCase{"ampersand alone", "&", "&"},
                      DecodeCase{"ampersand last", "a&", "a&"},
                      DecodeCase{"ampersand before space", "a & b", "a & b"},
                      DecodeCase{"hash without digits", "&#; &#x; &#xg &#a", "&#; &#x; &#xg &#a"},
                      DecodeCase{"hash at the end", "&#", "&#"},
                      DecodeCase{"x at the end", "&#x", "&#x"},
                      DecodeCase{"name without semicolon", "&amp &lt", "&amp &lt"},
                      DecodeCase{"unknown name", "&bogus;", "&bogus;"},
                      DecodeCase{"names are case-sensitive", "&Amp;", "&Amp;"},
                      DecodeCase{"name of 33 letters", "&" + std::string(33, 'a') + ";",
                                 "&" + std::string(33, 'a') + ";"},
                      DecodeCase{"non-ASCII passes", "\xC3\xA9&lt;\xC3\xA9", "\xC3\xA9<\xC3\xA9"}));

// Here the semicolon is optional: in "&#65bc" the digits stop at b, giving "A" and then "bc".
// Codes 128 to 159 go through the cp1252 table, so 128 gives the euro sign. Zero, surrogates and
// values above 10FFFF vanish together with their semicolon. The twenty-digit number exceeds a
// signed 64-bit integer, so accumulating digits must not wrap round to a valid code.
INSTANTIATE_TEST_SUITE_P(
    Numeric, HTMLEntitiesDecode,
    ::testing::Values(DecodeCase{"decimal", "&#65;", "A"}, DecodeCase{"hex lower x", "&#x41;", "A"},
                      DecodeCase{"hex upper X and digits", "&#X4a;", "J"},
                      DecodeCase{"semicolon optional at the end", "&#65", "A"},
                      DecodeCase{"letters after decimal", "&#65bc", "Abc"},
                      DecodeCase{"non-hex letter ends hex", "&#x41g", "Ag"},
                      DecodeCase{"no-break space", "&#160;&#xA0;", "  "},
                      DecodeCase{"typographic spaces keep their values",
                                 "&#x2002;&#8195;&#x2009;&#x2010;", "\u2002\u2003\u2009\u2010"},
                      DecodeCase{"euro from the 0x80 range", "&#128;&#x80;", "\u20AC\u20AC"},
                      DecodeCase{"undefined 0x80-range position", "&#x81;", "\u0081"},
                      DecodeCase{"last 0x80-range position", "&#159;", "\u0178"},
                      DecodeCase{"zero disappears", "a&#0;b", "ab"},
                      DecodeCase{"surrogate disappears", "a&#xD800;b", "ab"},
                      DecodeCase{"beyond Unicode disappears", "a&#x110000;b", "ab"},
                      DecodeCase{"twenty digits disappear", "a&#12345678901234567890;b", "ab"},
                      DecodeCase{"largest scalar", "&#x10FFFF;", "\U0010FFFF"},
                      DecodeCase{"control characters pass", "&#9;&#1;", "\t\x01"}));

// Decoding makes one pass: "&amp;lt;" yields "&lt;", and that result is not decoded again. The
// named spaces become plain ones, whereas the numeric &#8195; in the group above keeps U+2003.
INSTANTIATE_TEST_SUITE_P(
    Named, HTMLEntitiesDecode,
    ::testing::Values(DecodeCase{"frequent", "&lt;&gt;&quot;&apos;&copy;", "<>\"'\u00A9"},
                      DecodeCase{"upper-case name in the full table", "&AMP;", "&"},
                      DecodeCase{"plain spaces", "&nbsp;&ensp;&emsp;&thinsp;", "    "},
                      DecodeCase{"plain hyphens", "&hyphen;&dash;", "--"},
                      DecodeCase{"two scalars", "&NotEqualTilde;", "\u2242\u0338"},
                      DecodeCase{"longest name", "&CounterClockwiseContourIntegral;", "\u2233"},
                      DecodeCase{"astral", "&Afr;", "\U0001D504"},
                      DecodeCase{"doubled ampersand", "&&amp;", "&&"},
                      DecodeCase{"single pass", "&amp;lt;", "&lt;"},
                      DecodeCase{"frequent name with digits", "&frac12;", "\u00BD"}));

TEST(HTMLEntityTable, HoldsTheWholeList) {
  const auto& table = HTMLEntityTable::all();
  EXPECT_EQ(table.size(), 2125u);
  std::size_t twoScalars = 0;
  for (const auto& [name, value] : table) {
    EXPECT_FALSE(name.empty() || name.size() > 31) << name;
    // Names are stored as bare ASCII letters and digits, without the ampersand or semicolon.
    EXPECT_EQ(
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
        std::string::npos)
        << name;
    // Counts scalars, not bytes: U+2242 U+0338 takes 3 + 2 = 5 bytes in UTF-8 but counts as two.
    const auto scalars = text::scalarCount(value);
    EXPECT_TRUE(scalars == 1 || scalars == 2) << name;
    twoScalars += scalars == 2 ? 1 : 0;
  }
  // The other 2125 - 93 = 2032 names therefore map to a single scalar.
  EXPECT_EQ(twoScalars, 93u);
}

TEST(HTMLEntityTable, Samples) {
  const auto& table = HTMLEntityTable::all();
  const std::pair<const char*, std::string> samples[] = {
      {"AMP", "&"},       {"amp", "&"},       {"nbsp", "\u00A0"},
      {"dash", "\u2010"}, {"Tab", "\t"},      {"NewLine", "\n"},
      {"fjlig", "fj"},    {"bne", "=\u20E5"}, {"ThickSpace", "\u205F\u200A"},
      {"zwnj", "\u200C"}, {"Zopf", "\u2124"}, {"yuml", "\u00FF"},
  };
  for (const auto& [name, value] : samples) {
    const auto found = table.find(std::string_view(name));
    // ASSERT rather than EXPECT, because the next line dereferences the iterator and must not run
    // on end().
    ASSERT_NE(found, table.end()) << name;
    EXPECT_EQ(found->second, value) << name;
  }
  EXPECT_EQ(table.count("amp;"), 0u);
}

TEST(HTMLEntityTable, BuildFollowsTheListingRules) {
  // X appears twice and the later line wins, so it ends as 45, "E", not 41, "A". Y joins its two
  // codes into "BC" despite the extra spaces. Z has no codes and gets no entry. For W, the
  // surrogate D800, the out-of-range 110000 and the non-hexadecimal zz are skipped one by one,
  // leaving 44, "D".
  const auto table = HTMLEntityTable::build("X 41\n\n  Y   42 43 \nZ\nW D800 110000 zz 44\nX 45\n");
  const HTMLEntityMap expected = {{"X", "E"}, {"Y", "BC"}, {"W", "D"}};
  EXPECT_EQ(table, expected);
}

TEST(HTMLEntities, FrequentNamesMatchTheFullTableExceptSix) {
  const auto& named = HTMLEntities::named();
  const auto& full = HTMLEntityTable::all();
  EXPECT_EQ(named.size(), 111u);
  // These six decode to plain ASCII instead of their Unicode characters; the full table has U+2010
  // for "dash", for example.
  const HTMLEntityMap plain = {{"nbsp", " "},   {"ensp", " "},   {"emsp", " "},
                               {"thinsp", " "}, {"hyphen", "-"}, {"dash", "-"}};
  for (const auto& [name, value] : named) {
    if (auto override = plain.find(name); override != plain.end()) {
      EXPECT_EQ(value, override->second) << name;
    } else {
      // Stops the test if the name is absent, since the next line dereferences the result of find.
      ASSERT_EQ(full.count(name), 1u) << name;
      EXPECT_EQ(value, full.find(name)->second) << name;
    }
  }
}

// The index is the code minus 0x80, so 0x99 is read at 0x19 and gives U+2122. A position cp1252
// leaves undefined, such as 0x8D, keeps its own value.
TEST(HTMLEntities, Cp1252Table) {
  EXPECT_EQ(HTMLEntities::cp1252[0x00], U'\u20AC');
  EXPECT_EQ(HTMLEntities::cp1252[0x0D], U'\u008D');
  EXPECT_EQ(HTMLEntities::cp1252[0x19], U'\u2122');
  EXPECT_EQ(HTMLEntities::cp1252[0x1F], U'\u0178');
}

} // namespace
} // namespace zarodido
