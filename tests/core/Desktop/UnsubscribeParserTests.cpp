/*
 * Checks how an unsubscribe method is found, first in the mail's headers and then in its body
 * text. The header tests cover the choice between several bracketed items, the reading of a single
 * mailto item, and the splitting into items that the choice rests on. The body tests look for a
 * web link on the same line as the word unsubscribe. Each table row has a name that becomes part
 * of the test's name, and an absent expected method means that nothing usable was found.
 */
#include "Desktop/UnsubscribeDetector.h"
#include "Desktop/UnsubscribeParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::unsubscribe_parser_tests {
namespace {

struct ParseCase {
  // Also the GoogleTest name suffix, through the lambda at the end of the table, so it must be
  // unique there and hold just letters, digits or underscores.
  const char* name;
  std::optional<std::string> header;
  // The companion header's value; a one-click result needs its token as well as an https item.
  std::optional<std::string> post;
  std::optional<UnsubscribeMethod> method;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

class UnsubscribeParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UnsubscribeParseTest, ChoosesTheBestUsableItem) {
  EXPECT_EQ(UnsubscribeParser::parse(GetParam().header, GetParam().post), GetParam().method);
}

// The mailto item stands first on purpose: when a row still expects the https item, the result
// comes from preference and not from position.
const std::string mailtoAndHTTPS = "<mailto:leave@list.example?subject=bye>, "
                                   "<https://list.example/u/1>";

INSTANTIATE_TEST_SUITE_P(
    Headers, UnsubscribeParseTest,
    ::testing::Values(
        ParseCase{"oneClickNeedsPostAndHTTPS", mailtoAndHTTPS, "List-Unsubscribe=One-Click",
                  UnsubscribeMethod::oneClickPost("https://list.example/u/1")},
        ParseCase{"withoutPostMailtoWins", mailtoAndHTTPS, std::nullopt,
                  UnsubscribeMethod::mailto("leave@list.example", "bye", std::nullopt)},
        ParseCase{"postTokenAnyCaseAnywhere", mailtoAndHTTPS, "x=1; list-unsubscribe=one-click",
                  UnsubscribeMethod::oneClickPost("https://list.example/u/1")},
        ParseCase{"postWithOnlyHTTPAndMailto",
                  "<http://list.example/u>, <mailto:leave@list.example>",
                  "List-Unsubscribe=One-Click",
                  UnsubscribeMethod::mailto("leave@list.example", std::nullopt, std::nullopt)},
        ParseCase{"httpsLinkBeforeEarlierHTTP", "<http://a.example/u>, <https://b.example/u>",
                  std::nullopt, UnsubscribeMethod::link("https://b.example/u")},
        ParseCase{"onlyHTTP", "<http://a.example/u>", std::nullopt,
                  UnsubscribeMethod::link("http://a.example/u")},
        ParseCase{"bareURLIgnored", "https://a.example/u", std::nullopt, std::nullopt},
        ParseCase{"absentHeader", std::nullopt, "List-Unsubscribe=One-Click", std::nullopt},
        ParseCase{"foldedItem", "<https://a.example/\r\n  unsub?id=1>", std::nullopt,
                  UnsubscribeMethod::link("https://a.example/unsub?id=1")},
        ParseCase{"upperCaseMailtoScheme", "<MAILTO:Leave@List.example>", std::nullopt,
                  UnsubscribeMethod::mailto("Leave@List.example", std::nullopt, std::nullopt)},
        ParseCase{"twoAddressesFallBackToLink",
                  "<mailto:a@x.example,b@x.example>, <https://x.example/u>", std::nullopt,
                  UnsubscribeMethod::link("https://x.example/u")},
        ParseCase{"laterMailtoGetsItsTurn", "<mailto:@x.example>, <mailto:ok@x.example>",
                  std::nullopt,
                  UnsubscribeMethod::mailto("ok@x.example", std::nullopt, std::nullopt)},
        ParseCase{"emptyHostThenNextHTTPS", "<https:///u>, <https://ok.example/u>",
                  "List-Unsubscribe=One-Click",
                  UnsubscribeMethod::oneClickPost("https://ok.example/u")},
        ParseCase{"invalidCharacterSkipsItem", "<https://a.example/u\"x>, <https://b.example/u>",
                  std::nullopt, UnsubscribeMethod::link("https://b.example/u")},
        ParseCase{"otherSchemesIgnored", "<ftp://a.example/u>, <javascript:alert(1)>", std::nullopt,
                  std::nullopt},
        ParseCase{"itemWithoutColon", "<list.example/u>", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct MailtoCase {
  const char* name;
  // The item's text without its angle brackets, as parseMailto is called directly here.
  std::string item;
  std::optional<UnsubscribeMethod> method;
};

void PrintTo(const MailtoCase& c, std::ostream* out) {
  *out << c.name;
}

class UnsubscribeMailtoTest : public ::testing::TestWithParam<MailtoCase> {};

TEST_P(UnsubscribeMailtoTest, ReadsAddressAndQuery) {
  EXPECT_EQ(UnsubscribeParser::parseMailto(GetParam().item), GetParam().method);
}

// The address is percent-decoded before it is checked, so %0A is refused just like a raw line
// break; accepted, it could start a new header line in the outgoing mail. Blanks are trimmed at
// the ends (%20 and %09) but refused inside. In the query a plus becomes a blank while %2B stays a
// plus, so a+b%2Bc reads as "a b+c". A bad escape costs the whole item when it is in the address,
// but just that field when it is in the query: subject=ok followed by subject=%zz leaves no
// subject, not "ok".
INSTANTIATE_TEST_SUITE_P(
    Items, UnsubscribeMailtoTest,
    ::testing::Values(
        MailtoCase{"plusIsBlankEncodedPlusStays", "mailto:u@x.example?subject=a+b%2Bc",
                   UnsubscribeMethod::mailto("u@x.example", "a b+c", std::nullopt)},
        MailtoCase{"nameCaseIgnoredLastWins", "mailto:u@x.example?Subject=one&SUBJECT=two&body=hi",
                   UnsubscribeMethod::mailto("u@x.example", "two", "hi")},
        MailtoCase{"laterBadEscapeLeavesAbsent", "mailto:u@x.example?subject=ok&subject=%zz",
                   UnsubscribeMethod::mailto("u@x.example", std::nullopt, std::nullopt)},
        MailtoCase{"encodedAddress", "mailto:%75@x.example",
                   UnsubscribeMethod::mailto("u@x.example", std::nullopt, std::nullopt)},
        MailtoCase{"doubledAtBetweenParts", "mailto:u@@x.example",
                   UnsubscribeMethod::mailto("u@@x.example", std::nullopt, std::nullopt)},
        MailtoCase{"piecesWithoutEqualsIgnored", "mailto:u@x.example?subject&&body=b",
                   UnsubscribeMethod::mailto("u@x.example", std::nullopt, "b")},
        MailtoCase{"encodedLineFeed", "mailto:u@x.example%0ABcc:all@x.example", std::nullopt},
        MailtoCase{"rawLineBreak", "mailto:u@x.example\n", std::nullopt},
        MailtoCase{"malformedEscape", "mailto:u%G1@x.example", std::nullopt},
        MailtoCase{"atAtTheEnd", "mailto:u@", std::nullopt},
        MailtoCase{"encodedBlankInside", "mailto:u%20v@x.example", std::nullopt},
        MailtoCase{"trimmedBlanks", "mailto:%20u@x.example%09",
                   UnsubscribeMethod::mailto("u@x.example", std::nullopt, std::nullopt)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnsubscribeBracketed, ItemsBetweenAngleBrackets) {
  // White space inside an item is dropped, so "b\n c" gives "bc", and an empty pair still yields
  // an empty item. A second opening bracket starts the item afresh, which is why "<d <e>" gives
  // "e" alone, and an item that is never closed gives nothing.
  EXPECT_EQ(UnsubscribeParser::bracketed("<a> junk <b\n c> <> <d <e> <open"),
            (std::vector<std::string>{"a", "bc", "", "e"}));
  // A closing bracket with no open item before it is passed over.
  EXPECT_EQ(UnsubscribeParser::bracketed("> <x>"), (std::vector<std::string>{"x"}));
}

struct DetectCase {
  const char* name;
  // Separate pieces of body text, which can each hold several lines.
  std::vector<std::string> blocks;
  std::optional<UnsubscribeMethod> method;
};

void PrintTo(const DetectCase& c, std::ostream* out) {
  *out << c.name;
}

class UnsubscribeDetectTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(UnsubscribeDetectTest, FindsALinkOnTheWordsLine) {
  EXPECT_EQ(UnsubscribeDetector::detect(GetParam().blocks), GetParam().method);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, UnsubscribeDetectTest,
    ::testing::Values(
        DetectCase{"parenthesesAndStop",
                   {"Thanks for reading.", "To UNSUBSCRIBE go here (https://n.example/u?id=7)."},
                   UnsubscribeMethod::link("https://n.example/u?id=7")},
        DetectCase{"linkOnNextLine", {"Unsubscribe:\nhttps://n.example/u"}, std::nullopt},
        DetectCase{"httpCounts",
                   {"unsubscribe: <http://n.example/u>"},
                   UnsubscribeMethod::link("http://n.example/u")},
        DetectCase{"firstUsableToken",
                   {"Unsubscribe at https:// or \"https://n.example/a\", 'https://n.example/b'"},
                   UnsubscribeMethod::link("https://n.example/a")},
        DetectCase{"otherLineBreaks",
                   {"Hello\u2028Unsubscribe https://n.example/x"},
                   UnsubscribeMethod::link("https://n.example/x")},
        DetectCase{"noWord", {"Visit https://n.example/u"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zarodido::unsubscribe_parser_tests
