/*
 * Checks that detect picks one code out of a subject and its paragraphs, or nothing, and that
 * redactCodes replaces codes in a text and leaves the rest as it was. Tables of named rows feed
 * the parameterised tests, each row holding an input and the exact result. The remaining tests set
 * the limits: how many detections one text gets, how long a line or a text may be, and which
 * answers must still come out of huge runs of blanks or digits and of thousands of candidates.
 */
#include "Desktop/OTPDetector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::otp_detector_tests {
namespace {

struct DetectCase {
  const char* name;
  std::string subject;
  // Each element is one paragraph, and the split matters: 739201 alone below "Your verification
  // code is:" is taken, but below "Here it is:" only when the subject holds a cue.
  std::vector<std::string> body;
  // Empty when detect must return nothing, as for a price, a date or a phone number that stands
  // near a cue word.
  std::optional<std::string> code;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; a failure then shows the row's name instead of the raw bytes of the object.
void PrintTo(const DetectCase& c, std::ostream* out) {
  *out << c.name;
}

class OTPDetectTest : public ::testing::TestWithParam<DetectCase> {};

// The nearest cue wins: in "Backup 111111; code 222222" the first number ends two characters
// before the cue and the second starts one character after it, so 222222 is returned. In "code
// 111111 code 222222" both are one character away and the first is kept. A number that reads as a
// year needs a close cue: "code: 2024" passes with two characters between, "code arrives in 2024"
// fails with twelve.
TEST_P(OTPDetectTest, FindsExactlyTheCode) {
  const DetectCase& c = GetParam();
  EXPECT_EQ(OTPDetector::detect(c.subject, c.body), c.code);
}

// Messages as services send them, in several languages: the code, or nothing.
INSTANTIATE_TEST_SUITE_P(
    RealShapedMessages, OTPDetectTest,
    ::testing::Values(
        DetectCase{"englishCueAfterNumber", "Welcome", {"Use 123456 to sign in."}, "123456"},
        DetectCase{"groupedDigitsLoseTheirSpace",
                   "Security alert",
                   {"Your verification code is 482 913"},
                   "482913"},
        DetectCase{"fourAndFourWithHyphen",
                   "",
                   {"Hi Ana,", "Your login code: 5521-8830\nIt works once."},
                   "55218830"},
        DetectCase{"codeInSubject", "482913 is your Acme verification code", {}, "482913"},
        DetectCase{"bareLineBelowAnnouncingParagraph",
                   "Hello",
                   {"Your verification code is:", "739201"},
                   "739201"},
        DetectCase{"bareLineBelowPlainParagraph", "Hello", {"Here it is:", "739201"}, std::nullopt},
        DetectCase{
            "bareLineUnderCuedSubject", "Your sign-in code", {"Here it is:", "739201"}, "739201"},
        DetectCase{"orderNumberThenCode",
                   "",
                   {"Your order 123456 has shipped. Your code is 4821"},
                   "4821"},
        DetectCase{"yearCloseToCue", "", {"Your code: 2024 expires soon"}, "2024"},
        DetectCase{"yearFarFromCue", "", {"Your code arrives in 2024 soon"}, std::nullopt},
        DetectCase{"yearAloneOnALine", "Your code", {"2024"}, std::nullopt},
        DetectCase{"alphanumericAfterPin", "", {"Your PIN is AB12CD"}, "AB12CD"},
        DetectCase{"lowerCaseAlphanumeric", "", {"Your code is abc123"}, std::nullopt},
        DetectCase{
            "pinIsNoCueForDigits", "Your sign-in code", {"Your PIN is 123456"}, std::nullopt},
        DetectCase{"promoCode", "", {"Use promo code 123456 at checkout"}, std::nullopt},
        DetectCase{"unitAfterCode", "", {"Your code is 123456, valid for 10 minutes"}, "123456"},
        DetectCase{"streetAddress", "", {"Code: 1234 Main Street"}, std::nullopt},
        DetectCase{
            "postalCodeThenCode", "", {"Ship to Springfield, IL 62704. Your code: 62704"}, "62704"},
        DetectCase{"bracketedNumber", "", {"Your code [123456]"}, std::nullopt},
        DetectCase{"phoneNumber", "", {"Call 555-1234 for your code"}, std::nullopt},
        DetectCase{"nearestCueWins", "", {"Backup 111111; code 222222"}, "222222"},
        DetectCase{"equalDistanceFirstWins", "", {"code 111111 code 222222"}, "111111"},
        DetectCase{
            "alphanumericBeforeNumeric", "", {"Your code is X7K2P9, or use 123456"}, "X7K2P9"},
        DetectCase{"onlyFiveParagraphsRead",
                   "",
                   {"a", "b", "c", "d", "e", "Your code is 123456"},
                   std::nullopt},
        // Other languages.
        DetectCase{"spanish", "Tu código", {"Tu código de verificación es 604512"}, "604512"},
        DetectCase{"french", "", {"Votre code de sécurité est 739-102."}, "739102"},
        DetectCase{"german", "", {"Ihr Bestätigungscode lautet 5521 8830"}, "55218830"},
        DetectCase{"portuguese", "", {"Seu código de segurança é 918273"}, "918273"},
        DetectCase{"italian", "", {"Il tuo codice di verifica è 340912"}, "340912"},
        DetectCase{"dutch", "", {"Je verificatiecode is 882201"}, "882201"},
        DetectCase{"turkish", "", {"Doğrulama kodunuz: 456789"}, "456789"},
        DetectCase{"russian", "", {"Ваш код подтверждения: 301928"}, "301928"},
        DetectCase{"japanese", "", {"認証コード：482019"}, "482019"},
        DetectCase{"chinese", "", {"您的验证码是 665432，5分钟内有效。"}, "665432"},
        // Numbers shaped like codes that are not codes, next to a cue word.
        DetectCase{
            "orderNumber", "Sign in to track it", {"Your order number is 55512345"}, std::nullopt},
        DetectCase{"price", "", {"Sign in to pay your balance of 1250 USD"}, std::nullopt},
        DetectCase{
            "amountAfterCurrencySign", "", {"Sign in: you were charged $1250"}, std::nullopt},
        DetectCase{"decimalPrice", "", {"Sign in: you owe 1250.99 today"}, std::nullopt},
        DetectCase{"isoDate", "", {"Your sign-in code expired on 2024-05-01"}, std::nullopt},
        DetectCase{"phoneInSameSentence",
                   "",
                   {"Trouble signing in? Phone us at 7946 0958 any day"},
                   std::nullopt},
        DetectCase{"percentage", "", {"Sign in to see 1234% growth"}, std::nullopt},
        DetectCase{"duration", "", {"Your login session ends in 1530 hours"}, std::nullopt},
        DetectCase{"sentenceEndBetweenCueAndNumber",
                   "",
                   {"Your code is ready. 123456 people agree"},
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct RedactCase {
  const char* name;
  std::string input;
  // The whole text is compared, so line breaks and the words around a code must come back
  // unchanged, and a row with nothing to remove repeats its input.
  std::string output;
};

void PrintTo(const RedactCase& c, std::ostream* out) {
  *out << c.name;
}

class OTPRedactTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(OTPRedactTest, ReplacesExactlyTheCodes) {
  EXPECT_EQ(OTPDetector::redactCodes(GetParam().input), GetParam().output);
}

// The first row writes one code as 123 456, 123-456 and 123456, and each form is replaced. A code
// counts only as a whole number: 123456 also occurs inside 91234567, which must not be cut. A
// number alone on the line below its announcement stays, unlike in detect, where one paragraph may
// announce the next.
INSTANTIATE_TEST_SUITE_P(
    Texts, OTPRedactTest,
    ::testing::Values(
        RedactCase{"everyFormOnTheLine", "Your code is 123 456 (or 123-456). Again: 123456",
                   "Your code is [one-time code removed] (or [one-time code removed]). Again: "
                   "[one-time code removed]"},
        RedactCase{"bareCodeBelowAnnouncementStays", "Your code is:\n739201",
                   "Your code is:\n739201"},
        RedactCase{"lineWithoutCodeUnchanged", "Your code is ready\nOrder 123456 shipped",
                   "Your code is ready\nOrder 123456 shipped"},
        RedactCase{"alphanumericOnAnyLineOfACuedText", "Sign in below.\nYour PIN is AB12CD",
                   "Sign in below.\nYour PIN is [one-time code removed]"},
        RedactCase{"noCueAnywhere", "PIN AB12CD and 123456", "PIN AB12CD and 123456"},
        RedactCase{"secondCodeOnTheSameLine", "code 111111 code 222222",
                   "code [one-time code removed] code [one-time code removed]"},
        RedactCase{"otherLineBreaksKept", "Hi\r\nYour code is 654321\r\nBye",
                   "Hi\r\nYour code is [one-time code removed]\r\nBye"},
        RedactCase{"codeInsideLongerNumberKept", "Your code is 123456; ref 91234567",
                   "Your code is [one-time code removed]; ref 91234567"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each line holds a code of its own and so needs its own detection, which leaves the ninth and
// tenth lines as they are.
TEST(OTPRedactBudget, StopsAfterEightDetections) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    // Gives ten different six-digit codes: 100000 for i = 0, up to 177777 for i = 7, the last one
    // replaced, then 188888 and 199999, which stay.
    const std::string code = std::to_string(100000 + i * 11111);
    input += "Your code is " + code + "\n";
    expected += "Your code is " + (i < 8 ? std::string(OTPDetector::removedMarker) : code) + "\n";
  }
  EXPECT_EQ(OTPDetector::redactCodes(input), expected);
}

// Both inputs hold a code that would be replaced in a short text. The first is one line of 20 +
// 2,000 = 2,020 characters. In the second the cued line has only 19 characters, so it is the total
// of 2,000,021 bytes that leaves it unchanged.
TEST(OTPRedactLimits, LongLinesAndHugeTextsStayAsTheyAre) {
  const std::string longLine = "Your code is 123456 " + std::string(2'000, 'x');
  EXPECT_EQ(OTPDetector::redactCodes(longLine), longLine);
  const std::string huge = "Your code is 123456\n" + std::string(2'000'001, 'y');
  EXPECT_EQ(OTPDetector::redactCodes(huge), huge);
}

// Adds whole units only, so the result can pass the asked size: 256 << 10 is 262,144 bytes, and
// units of ten bytes give 262,150. The unit must not be empty, or the loop would never end for a
// size above zero.
std::string repeatedTo(std::string_view unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes)
    out += unit;
  return out;
}

// With a code word in the subject, a number may stand alone on its line, so every four-digit
// candidate asks whether only blanks come before it on the line. Asked by copying and trimming
// the text before each candidate, a megabyte of "code 1234 " took four minutes (and a quarter of
// one 26 seconds); the benchmark (bench/Hostile) measures the growth.
TEST(OTPDetectHostile, ACuedSubjectOverManyCandidatesStaysLinear) {
  // No body has a line break, so all candidates share one line and the text before the last of
  // them is nearly the whole body. In the street-number row even the first 1234, with nothing
  // before it, is refused because of the word that follows.
  const struct {
    const char* name;
    std::string subject;
    std::string body;
    std::optional<std::string> code;
  } cases[] = {
      {"256 KB of cued codes", "Your sign-in code", repeatedTo("code 1234 ", 256 << 10), "1234"},
      {"after leading blanks", "Your sign-in code", "\t  " + repeatedTo("code 1234 ", 64 << 10),
       "1234"},
      {"bare numbers that read as street numbers", "Your verification code",
       repeatedTo("1234 Main ", 64 << 10), std::nullopt},
      {"a number alone after blanks is still taken", "Your sign-in code", "  \t482913", "482913"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OTPDetector::detect(c.subject, {c.body}), c.code) << c.name;
}

} // namespace
} // namespace zarodido::otp_detector_tests

namespace zarodido::otp_detector_tests {
namespace {

// The first check needs the second paragraph to be read after a million blanks in the one before.
// The second needs the search to go on past a number of a million digits to the cued 1234 behind
// it.
TEST(OTPDetectHostile, LongRunsNeitherThrowNorHideALaterCode) {
  const std::string blanks(1 << 20, ' ');
  EXPECT_EQ(OTPDetector::detect("", {"code" + blanks + "AB12", "Your code is 482913"}), "482913");
  EXPECT_EQ(OTPDetector::detect("", {std::string(1 << 20, '9') + " code 1234"}), "1234");
}

} // namespace
} // namespace zarodido::otp_detector_tests

namespace zarodido::otp_detector_tests {
namespace {

// A long run of white space inside a pattern's loop must neither hide a code nor let one
// through that the same line with one space would veto: each row holds two million spaces where
// a pattern reads white space. That is more than the engine's backtracking stack holds when a
// pattern keeps a frame per character, so a pattern written that way gives up and finds nothing.
TEST(OTPDetectHostile, LongWhiteSpaceRunsReadAsOneSpace) {
  const std::string run(2'000'000, ' ');
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> code;
  } cases[] = {
      {"a letter code after the code word", "code" + run + "AB123", "AB123"},
      {"a cue of two words", "security" + run + "code 123456", "123456"},
      {"a unit after the number", "code 123456" + run + "minutes", std::nullopt},
      {"a capitalised word after four digits", "code 1234" + run + "Main", std::nullopt},
      {"a state before five digits", ", NY" + run + "12345 code", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OTPDetector::detect("Your sign-in code", {c.body}), c.code) << c.name;
    // Each body holds the run once, so this copy differs only in having one space there, and both
    // forms must give the same answer.
    const std::string oneSpace = std::string(c.body).replace(c.body.find(run), run.size(), " ");
    EXPECT_EQ(OTPDetector::detect("Your sign-in code", {oneSpace}), c.code)
        << c.name << ", one space";
  }
}

} // namespace
} // namespace zarodido::otp_detector_tests
