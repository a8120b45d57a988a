/*
 * Checks four text helpers with tables of inputs and expected results: splitting text into
 * paragraphs, reducing a message to its chat text, making a one-line preview, and taking initials
 * from a name or address. Each loop prints the row's label on failure, so a new rule needs only a
 * new row. Chat text and preview share one row type but follow different rules: the chat text
 * drops a greeting and a short ending, while the preview drops any short opening and keeps the
 * ending.
 */
#include "Contracts/Demo/SeedText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

using Paragraphs = std::vector<std::string>;

struct ParasCase {
  const char* label;
  std::string text;
  Paragraphs expected;
};

// Only two line feeds in direct succession cut the text; a space between them prevents it. With
// three, the one left over lands at the edge of a piece and is trimmed away. Trimming also covers
// Unicode white space such as U+00A0 and U+2028, and pieces that end up empty are dropped, so
// blank text gives an empty list.
TEST(SeedTextParas, SplitsAtBlankLinesAndTrims) {
  const std::vector<ParasCase> cases = {
      {"two paragraphs", "Hi Ewan,\n\nThe cut is ready.", {"Hi Ewan,", "The cut is ready."}},
      {"three line feeds", "First one.\n\n\nSecond one.", {"First one.", "Second one."}},
      {"blank line holding a space does not cut", "First.\n \nSecond.", {"First.\n \nSecond."}},
      {"single line feed stays inside", "Line one\nline two", {"Line one\nline two"}},
      {"ends trimmed", "  \t Hello \r\n", {"Hello"}},
      {"empty pieces dropped", "\n\nA\n\n\n\n\n\nB\n\n", {"A", "B"}},
      {"only white space", " \n\n \t\n\n\u2028", {}},
      {"empty text", "", {}},
      {"unicode white space trimmed", "\u00a0\u3000Caf\u00e9\u2029", {"Caf\u00e9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeedText::paras(c.text), c.expected) << c.label;
  }
}

// Used for both the chat text and the preview, which take a list of paragraphs and return one
// string.
struct JoinCase {
  const char* label;
  Paragraphs paragraphs;
  std::string expected;
};

// A first paragraph under 30 characters with a comma is dropped as a greeting, then a last one
// under 30 as a sign-off, provided another paragraph remains. The order matters: {"Hi Ewan,",
// "Greta"} loses its greeting first, and "Greta", now alone, stays. What is left is joined by
// blank lines.
TEST(SeedTextChatBody, DropsGreetingAndSignOff) {
  // Both long texts are well over 30 characters, so they are never taken for a sign-off when they
  // come last.
  const std::string longA = "The final cut is ready for your review in the shared folder.";
  const std::string longB = "I will send it to the client tomorrow unless you have notes.";
  const std::string thirtyOne = "Good morning to the whole team,";
  const std::string exactly30 = "Good morning to all our teams,";
  // Guards the boundary rows, which mean nothing if an edit changes this length. The same string
  // is used as a first paragraph and as a last one, and must stay in both places.
  ASSERT_EQ(exactly30.size(), 30u);
  const std::vector<JoinCase> cases = {
      {"greeting, two long paragraphs, sign-off",
       {"Hi Ewan,", longA, longB, "Thanks, Greta"},
       longA + "\n\n" + longB},
      {"single paragraph unchanged", {"Hi Ewan,"}, "Hi Ewan,"},
      {"long paragraph and a first name", {longA, "Greta"}, longA},
      {"30-character greeting stays", {exactly30, longA}, exactly30 + "\n\n" + longA},
      {"31-character greeting stays", {thirtyOne, longA}, thirtyOne + "\n\n" + longA},
      {"short first paragraph without comma is no greeting",
       {"Hello there", longA, "Greta"},
       "Hello there\n\n" + longA},
      {"greeting dropped, then one left keeps it", {"Hi Ewan,", "Greta"}, "Greta"},
      {"sign-off of 29 characters dropped", {longA, "Best wishes from all of us!!!"}, longA},
      {"sign-off of 30 characters kept", {longA, exactly30}, longA + "\n\n" + exactly30},
      {"empty list", {}, ""},
      // Counted in user-perceived characters: 28 accented letters plus "," fit in 29.
      {"greeting counted in characters",
       {"H\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301"
        "\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301"
        "\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301"
        "\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301\u0065\u0301,",
        longA},
       longA},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeedText::chatBody(c.paragraphs), c.expected) << c.label;
  }
}

// The first of several paragraphs is dropped below 20 characters, with or without a comma:
// "Nineteen characters" goes, "Twenty characters!!!" stays. The rest is joined with spaces, and
// line feeds inside become spaces too. If splitting leaves nothing, the given list is used: for {"
// ", "\n"} the expected single space agrees with dropping the first and turning the line feed into
// a space.
TEST(SeedTextPreview, MakesOneLine) {
  const std::string long1 = "The statement for September can be downloaded now.";
  const std::vector<JoinCase> cases = {
      {"short first paragraph dropped, sign-off kept",
       {"Hi Ewan,", long1, "Greta"},
       long1 + " Greta"},
      {"19 characters without a comma dropped", {"Nineteen characters", long1}, long1},
      {"20 characters kept", {"Twenty characters!!!", long1}, "Twenty characters!!! " + long1},
      {"single short paragraph kept", {"Thanks!"}, "Thanks!"},
      {"line feeds become spaces", {"Hi,", "Line one\nline two"}, "Line one line two"},
      {"paragraphs re-split from the joined text",
       {"Hi Ewan,", "First part\n\nsecond part"},
       "First part second part"},
      {"blank paragraphs fall back to the given list", {" ", "\n"}, " "},
      {"empty list", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeedText::preview(c.paragraphs), c.expected) << c.label;
  }
}

struct InitialsCase {
  const char* label;
  std::string name;
  std::string email;
  std::string expected;
};

TEST(SeedTextInitials, TakesFirstLettersOrDigits) {
  const std::vector<InitialsCase> cases = {
      {"demo user", "Ewan Sorley", "", "ES"},
      {"single lower-case name", "greta", "", "G"},
      {"three words use the first two", "Anna Maria Lopez", "", "AM"},
      {"parenthesis skipped within a word", "(Work) Team", "", "WT"},
      {"digit counts", "3M Support", "", "3S"},
      {"punctuation-only piece contributes nothing", "- Bruno Kessel", "", "BK"},
      {"line breaks separate words", "Nadia\nCrole", "", "NC"},
      {"non-Latin letters", "\u00e9lise \u017dofia", "", "\u00c9\u017d"},
      {"full upper-case mapping", "\u00df ender", "", "SSE"},
      {"combining mark stays with its letter", "e\u0301mile", "", "E\u0301"},
      {"empty name uses the address", "", "norrow@bank.example", "N"},
      {"address local part from a digit", "", "42team@example.org", "4"},
      {"empty name and address", "", "", "?"},
      {"punctuation name, address after a leading @", "--", "@@zed@example.com", "Z"},
      {"address without letters", "...", "-.-@example.com", "?"},
      {"address only @", "", "@@@", "?"},
      {"white space name", " \t ", "", "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dsInitials(c.name, c.email), c.expected) << c.label;
  }
  // The address may be left out when the name alone is enough.
  EXPECT_EQ(dsInitials("Rufus Penhale"), "RP");
}

} // namespace
} // namespace zarodido
