/*
 * Pins down how DefaultPlainTextSanitizer turns mail bodies into plain text, first step by step
 * and then end to end. The steps clean, stripQuotes, stripSignature and cutInput are called as
 * static functions on small inputs, mostly from tables of labelled cases. The later tests go
 * through plainText, plainTextFromHTML and plainTextsFromHTML, where options decide which steps
 * apply and where the output is cut. Those results pair the text with a truncation flag, and most
 * of the comparisons cover both. The tests share no mutable state, so they can run in any order.
 */
#include "Rendering/DefaultPlainTextSanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it stands in the
// named namespace beside the type and not in the unnamed one below.
void PrintTo(const SanitizedText& value, std::ostream* out) {
  *out << "{\"" << value.text << "\", wasTruncated " << value.wasTruncated << "}";
}

namespace {

// Baseline with both strip options off and limits far above what the small inputs reach. A test
// changes the one or two fields it is about, so a difference in the result comes from those
// fields.
PlainTextOptions detailOptions() {
  PlainTextOptions options;
  options.maxCharacters = 1000000;
  options.stripQuotedReplies = false;
  options.stripSignature = false;
  options.maxInputBytes = 4194304;
  options.maxHTMLDepth = 128;
  return options;
}

// One row of a table: the input and the exact text expected back. The label takes no part in the
// check; it is what PrintTo shows for the parameter when a row fails.
struct TextCase {
  const char* label;
  std::string input;
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.label;
}

class PlainTextClean : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlainTextClean, Cleans) {
  EXPECT_EQ(DefaultPlainTextSanitizer::clean(GetParam().input), GetParam().expected);
}

// A lone CR and a CR LF pair each count as one break, so CR CR LF gives two. Lines holding nothing
// but blanks count as empty: "b\n \t\n\nc" has two of them in a row and keeps one. Blanks at line
// ends and empty lines at either end of the text go, but indentation stays, even on the first
// line.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, PlainTextClean,
    ::testing::Values(TextCase{"empty", "", ""},
                      TextCase{"windows and old mac", "a\r\nb\rc", "a\nb\nc"},
                      TextCase{"CR CR LF", "a\r\r\nb", "a\n\nb"},
                      TextCase{"line separators",
                               "a\u2028b\u2029c\u0085"
                               "d",
                               "a\nb\nc\nd"},
                      TextCase{"blank runs collapse", "a\n\n\n\nb\n \t\n\nc", "a\n\nb\n\nc"},
                      TextCase{"trailing blanks go, indentation stays", "  x  \t\n\ty \n",
                               "  x\n\ty"},
                      TextCase{"leading and trailing blank lines", "\n\n \nx\n\n", "x"},
                      TextCase{"only blanks", " \n\t\r\n", ""}));

// Joiners and U+FE0F survive when the last kept character before them is not ASCII, and go after
// ASCII or at the start. Dropped characters don't count as that neighbour: in "a", U+200B, U+200C
// the joiner is still judged against "a". Other variation selectors and tag characters go even
// after wide characters. Some literals are split after a hex escape because \x takes as many hex
// digits as follow, so "\xFF" and "b" written together would be one escape.
INSTANTIATE_TEST_SUITE_P(
    Invisible, PlainTextClean,
    ::testing::Values(TextCase{"zero-width space", "\u200Ba\u200Bb\u200B", "ab"},
                      TextCase{"controls and bidi overrides",
                               "a\x01\x0B\x0C\x1F\x7F"
                               "b\u202E\u2066c\uFEFF",
                               "abc"},
                      TextCase{"tab kept", "a\tb", "a\tb"},
                      TextCase{"joiner between emoji", "\U0001F468\u200D\U0001F469",
                               "\U0001F468\u200D\U0001F469"},
                      TextCase{"joiner after ASCII", "a\u200Db", "ab"},
                      TextCase{"joiner at the start", "\u200Dx", "x"},
                      TextCase{"joiner after a dropped character", "a\u200B\u200Cb", "ab"},
                      TextCase{"emoji presentation after a heart", "\u2764\uFE0F", "\u2764\uFE0F"},
                      TextCase{"presentation selector after ASCII", "1\uFE0F", "1"},
                      TextCase{"selector does not become the previous scalar",
                               "a\u00E9\uFE0F\u200D", "a\u00E9\uFE0F\u200D"},
                      TextCase{"other variation selectors", "x\u00E9\uFE01\uFE0D", "x\u00E9"},
                      TextCase{"tag characters", "\U0001F3F4\U000E0067\U000E007Fz", "\U0001F3F4z"},
                      TextCase{"ill-formed bytes repaired",
                               "a\xFF"
                               "b",
                               "a\uFFFD"
                               "b"},
                      TextCase{"a hidden control ends a run; the joiner still follows ASCII",
                               "abc\x01\u200Dx", "abcx"},
                      TextCase{"the last letter of a run is what a joiner follows",
                               "\u00E9 ab\u200D", "\u00E9 ab"},
                      TextCase{"a run that ends at a wide letter keeps its joiner",
                               "ab\u00E9\u200Dc", "ab\u00E9\u200Dc"},
                      TextCase{"carriage returns among runs", "ab\rcd\r\r\nef\r\ngh\r",
                               "ab\ncd\n\nef\ngh"},
                      TextCase{"a lead byte before ASCII", "x\xE2y\xC3", "x\uFFFDy\uFFFD"}));

class PlainTextStripQuotes : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlainTextStripQuotes, Strips) {
  EXPECT_EQ(DefaultPlainTextSanitizer::stripQuotes(GetParam().input), GetParam().expected);
}

// Quoted lines and attributions are removed singly and the text after them stays, whereas a
// separator such as "Begin forwarded message:" drops everything from there on. An underscore rule
// needs at least ten underscores here and a From or De line right after it; with nine, the text is
// left whole. Wide spaces are ignored when a line is recognised, but kept lines come back
// untouched, including a final line break, since trimming is not this step's work.
INSTANTIATE_TEST_SUITE_P(
    Lines, PlainTextStripQuotes,
    ::testing::Values(
        TextCase{"quoted lines", "new\n> old\n  >> older\nend", "new\nend"},
        TextCase{"one-line attribution", "hi\nOn Mon, Bob <b@x.org> wrote:\n> q", "hi"},
        TextCase{"two-line attribution", "hi\nOn Mon, 1 Jan 2024, Bob Smith\n<b@x.org> wrote:\nx",
                 "hi\nx"},
        TextCase{"german", "hi\nBob schrieb:", "hi"},
        TextCase{"french",
                 "hi\nLe lundi, Bob a \u00E9"
                 "crit :\nbye",
                 "hi\nbye"},
        TextCase{"spanish and italian",
                 "El lunes, Bob escribi\u00F3:\nIl luned\u00EC ha scritto:", ""},
        TextCase{"wrote without on", "Bob wrote:\nx", "Bob wrote:\nx"},
        TextCase{"lower-case on is an attribution", "on monday bob wrote:", ""},
        TextCase{"original message separator", "hi\n-----Original Message-----\nFrom: x\nbody",
                 "hi"},
        TextCase{"forwarded separator", "hi\n  ---------- Forwarded message ---------\nx", "hi"},
        TextCase{"begin forwarded", "hi\nBegin forwarded message:\nx", "hi"},
        TextCase{"underscore rule before From", "hi\n__________\nFrom: x\nbody", "hi"},
        TextCase{"underscore rule before De", "hi\n________________\nDe : x", "hi"},
        TextCase{"short underscore rule", "hi\n_________\nFrom: x", "hi\n_________\nFrom: x"},
        TextCase{"underscore rule without From", "hi\n__________\nbody", "hi\n__________\nbody"},
        TextCase{"blank lines kept", "a\n\nb", "a\n\nb"},
        TextCase{"wide spaces before a quote mark", "a\n\u3000\u00A0> q\n \t>x\nb", "a\nb"},
        TextCase{"a line is kept as it stands", "\u2003x\u3000\n", "\u2003x\u3000\n"},
        TextCase{"attribution between wide spaces", "hi\n\u3000On Mon, Bob wrote:\u2003\nx",
                 "hi\nx"}));

// A plain TEST can share the fixture's name because the parameterised cases run under the prefixed
// suite name Lines/PlainTextStripQuotes.
TEST(PlainTextStripQuotes, AttributionLengthLimits) {
  // 3 bytes for "On ", 289 for the filler and 7 for " wrote:" make 299.
  const std::string name299 = "On " + std::string(289, 'x') + " wrote:";
  // Guards the arithmetic above: with another length the expectations below would say nothing
  // about the limit.
  ASSERT_EQ(name299.size(), 299u);
  EXPECT_EQ(DefaultPlainTextSanitizer::stripQuotes(name299), "");
  EXPECT_EQ(DefaultPlainTextSanitizer::stripQuotes("x" + name299), "x" + name299);

  // 3 + 196 = 199 bytes for the first line of a two-line attribution. One more "x" makes it 200,
  // and then both lines stay; "Bob wrote:" is no attribution by itself.
  const std::string first199 = "On " + std::string(196, 'x');
  EXPECT_EQ(DefaultPlainTextSanitizer::stripQuotes(first199 + "\nwrote:"), "");
  EXPECT_EQ(DefaultPlainTextSanitizer::stripQuotes(first199 + "x\nBob wrote:"),
            first199 + "x\nBob wrote:");
}

class PlainTextStripSignature : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlainTextStripSignature, Strips) {
  EXPECT_EQ(DefaultPlainTextSanitizer::stripSignature(GetParam().input), GetParam().expected);
}

// Each line starts with its break and none follows the last, so the result can be appended
// straight to a "-- " delimiter and adds exactly count lines after it.
std::string linesOf(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "\nline";
  }
  return text;
}

// The cut takes the delimiter and the one line break before it, which is why "body\n\n--\nBob"
// keeps a final break. Up to fifteen lines may follow the delimiter; with sixteen the text stays
// whole. A delimiter on the first line is ignored, so a message can't be emptied this way, and
// with two delimiters the earlier one stays as text.
INSTANTIATE_TEST_SUITE_P(
    Delimiters, PlainTextStripSignature,
    ::testing::Values(TextCase{"dash dash space", "body\n-- \nBob", "body"},
                      TextCase{"dash dash", "body\n\n--\nBob", "body\n"},
                      TextCase{"fifteen lines", "body\n-- " + linesOf(15), "body"},
                      TextCase{"sixteen lines", "body\n-- " + linesOf(16),
                               "body\n-- " + linesOf(16)},
                      TextCase{"first line", "-- \nBob", "-- \nBob"},
                      TextCase{"more after the dashes", "body\n-- Bob\nx", "body\n-- Bob\nx"},
                      TextCase{"last delimiter counts", "a\n-- \nb\n-- \nc", "a\n-- \nb"},
                      TextCase{"none", "a\nb", "a\nb"}));

TEST(PlainTextCutInput, CutsOnCharacterBoundaries) {
  const std::string text = "a\u00E9\U0001F600"; // 1 + 2 + 4 bytes
  using Cut = DefaultPlainTextSanitizer::CutInput;
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  // The flag is false when the limit equals the size, as nothing is lost.
  EXPECT_EQ(DefaultPlainTextSanitizer::cutInput(text, 7), (Cut{text, false}));
  EXPECT_EQ(DefaultPlainTextSanitizer::cutInput(text, 100), (Cut{text, false}));
  // The emoji fills bytes 3 to 6, so a limit of 6 falls inside it and the cut moves back to 3. In
  // the same way a limit of 2 falls inside the two-byte letter and moves back to 1.
  EXPECT_EQ(DefaultPlainTextSanitizer::cutInput(text, 6), (Cut{"a\u00E9", true}));
  EXPECT_EQ(DefaultPlainTextSanitizer::cutInput(text, 3), (Cut{"a\u00E9", true}));
  EXPECT_EQ(DefaultPlainTextSanitizer::cutInput(text, 2), (Cut{"a", true}));
  EXPECT_EQ(DefaultPlainTextSanitizer::cutInput(text, 0), (Cut{"", true}));
  // A negative limit acts like zero. Empty input is not reported as cut even at zero, because
  // there was nothing to drop.
  EXPECT_EQ(DefaultPlainTextSanitizer::cutInput(text, -3), (Cut{"", true}));
  EXPECT_EQ(DefaultPlainTextSanitizer::cutInput("", 0), (Cut{"", false}));
  // Only continuation bytes before the limit: nothing is left.
  EXPECT_EQ(DefaultPlainTextSanitizer::cutInput("\x80\x80\x80", 2), (Cut{"", true}));
  // A lone lead byte kept by the cut is repaired.
  EXPECT_EQ(DefaultPlainTextSanitizer::cutInput("a\xE2"
                                                "b",
                                                2),
            (Cut{"a\uFFFD", true}));
}

struct CapCase {
  const char* label;
  std::string text;
  // Signed, so that the table can also pass a negative cap.
  int64_t maxCharacters;
  SanitizedText expected;
};

void PrintTo(const CapCase& c, std::ostream* out) {
  *out << c.label;
}

class PlainTextCharacterCap : public ::testing::TestWithParam<CapCase> {};

// Runs the whole plainText path, so the expected values include cleaning as well as the cap.
TEST_P(PlainTextCharacterCap, Caps) {
  auto options = detailOptions();
  options.maxCharacters = GetParam().maxCharacters;
  EXPECT_EQ(DefaultPlainTextSanitizer().plainText(std::string_view(GetParam().text), options),
            GetParam().expected);
}

// The cap counts characters as a reader sees them: two joined emoji pairs are 2, and an accent
// after the 20th letter stays with it. A cut moves back to the last white space if that lies past
// the middle: with a cap of 20, a space after 11 letters is used, while one after 10 is not and
// all 20 characters stay. Cut text is then trimmed at both ends, so 3 leading spaces leave 17
// letters. Text that fits keeps its indentation.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainTextCharacterCap,
    ::testing::Values(
        CapCase{"fits", "short text", 20, {"short text", false}},
        CapCase{"exactly the cap", "12345678901234567890", 20, {"12345678901234567890", false}},
        CapCase{
            "space in the second half", "aaaaaaaaaaa bbbbbbbbbbbbbbb", 20, {"aaaaaaaaaaa", true}},
        CapCase{"space in the first half",
                "aaaaaaaaaa bbbbbbbbbbbbbbbb",
                20,
                {"aaaaaaaaaa bbbbbbbbb", true}},
        CapCase{"no space", "abcdefghijklmnopqrstuvwxyz", 20, {"abcdefghijklmnopqrst", true}},
        CapCase{"only the last space counts",
                "aaaaaaaaaaa bbbbbb cccccccc",
                20,
                {"aaaaaaaaaaa bbbbbb", true}},
        CapCase{
            "cut text is trimmed", "   aaaaaaaaaaaaaaaaaaaaaaa", 20, {"aaaaaaaaaaaaaaaaa", true}},
        CapCase{"line break is white space",
                "aaaaaaaaaaaaa\nbbbbbbbbbbbbbbb",
                20,
                {"aaaaaaaaaaaaa", true}},
        CapCase{"emoji are characters",
                "\U0001F468\u200D\U0001F469\U0001F468\u200D\U0001F469x",
                2,
                {"\U0001F468\u200D\U0001F469\U0001F468\u200D\U0001F469", true}},
        CapCase{"a mark after the cap joins the last ASCII letter",
                "aaaaaaaaaaaaaaaaaaae\u0301bbbb",
                20,
                {"aaaaaaaaaaaaaaaaaaae\u0301", true}},
        CapCase{"a wide character before the cap",
                "\u00e9aaaaaaaaaa bbbbbbbbbbbbbbb",
                20,
                {"\u00e9aaaaaaaaaa", true}},
        CapCase{"wide spaces before the text are trimmed",
                "\u3000\u3000aaaaaaaaaaaaaaaaaaaaaaa",
                20,
                {"aaaaaaaaaaaaaaaaaa", true}},
        CapCase{"no-break spaces before the cut are trimmed",
                "aaaaaaaaaa\u00A0\u00A0\u00A0\u00A0\u00A0\u00A0\u00A0\u00A0\u00A0\u00A0\u00A0b",
                20,
                {"aaaaaaaaaa", true}},
        CapCase{"zero", "abc", 0, {"", true}}, CapCase{"negative", "abc", -1, {"", true}}));

// The limit applies to the raw input before HTML is read: five bytes of "<b>abcdef</b>" are
// "<b>ab", which leaves "ab".
TEST(DefaultPlainTextSanitizer, InputCapReportsTruncation) {
  auto options = detailOptions();
  options.maxInputBytes = 5;
  const DefaultPlainTextSanitizer sanitizer;
  EXPECT_EQ(sanitizer.plainText(std::string_view("abcde"), options),
            (SanitizedText{"abcde", false}));
  EXPECT_EQ(sanitizer.plainText(std::string_view("abcdef"), options),
            (SanitizedText{"abcde", true}));
  EXPECT_EQ(sanitizer.plainTextFromHTML("<b>abcdef</b>", options), (SanitizedText{"ab", true}));
}

TEST(DefaultPlainTextSanitizer, ChoosesTheBody) {
  const DefaultPlainTextSanitizer sanitizer;
  ParsedMessage message;
  EXPECT_EQ(sanitizer.plainText(message, detailOptions()), (SanitizedText{"", false}));

  message.htmlBody = "<p>from <b>html</b></p>";
  // A text body of nothing but white space, here including a Unicode line separator, counts as
  // absent, so the HTML body is used.
  message.textBody = " \r\n\t\u2028";
  EXPECT_EQ(sanitizer.plainText(message, detailOptions()).text, "from html");

  // The HTML body is still set, so this shows that a text body with content wins over it.
  message.textBody = "  from text  \n";
  EXPECT_EQ(sanitizer.plainText(message, detailOptions()).text, "  from text");

  message.htmlBody.reset();
  message.textBody = "";
  EXPECT_EQ(sanitizer.plainText(message, detailOptions()), (SanitizedText{"", false}));
}

// The CR LF input has to pass through line-end cleaning, quote removal and signature removal, and
// the empty lines these leave behind must go too, before "Thanks!" stands alone. The second input
// shows that cleaning shortens "-- " to "--", which is why stripSignature has to accept the
// delimiter without its space.
TEST(DefaultPlainTextSanitizer, StripsQuotesAndSignatureInOrder) {
  auto options = detailOptions();
  options.stripQuotedReplies = true;
  options.stripSignature = true;
  const DefaultPlainTextSanitizer sanitizer;
  EXPECT_EQ(sanitizer.plainText(std::string_view("Thanks!\r\n\r\nOn Mon, Bob wrote:\r\n> hi\r\n> "
                                                 "there\r\n\r\n-- \r\nAnn\r\n"),
                                options),
            (SanitizedText{"Thanks!", false}));
  // Left in place when not asked for.
  EXPECT_EQ(sanitizer.plainText(std::string_view("a\n> q\n-- \nsig"), detailOptions()).text,
            "a\n> q\n--\nsig");
}

// Block quotes come out with "> " before their lines, so the same quote stripping works for HTML
// and plain text. The attribution paragraph is then recognised as an ordinary line.
TEST(DefaultPlainTextSanitizer, HTMLQuotesArePrefixedAndStripped) {
  const DefaultPlainTextSanitizer sanitizer;
  const std::string html =
      "<p>New text</p><p>On Mon, Bob wrote:</p><blockquote><p>old</p><p>older</p></blockquote>";
  EXPECT_EQ(sanitizer.plainTextFromHTML(html, detailOptions()).text,
            "New text\n\nOn Mon, Bob wrote:\n\n> old\n\n> older");
  auto options = detailOptions();
  options.stripQuotedReplies = true;
  EXPECT_EQ(sanitizer.plainTextFromHTML(html, options).text, "New text");
}

// With a depth limit of 1 the inner div is too deep. Its text is still returned, but the flag is
// set, so callers must not read the flag as proof that characters are gone.
TEST(DefaultPlainTextSanitizer, HTMLDepthReportsTruncation) {
  auto options = detailOptions();
  options.maxHTMLDepth = 1;
  EXPECT_EQ(DefaultPlainTextSanitizer().plainTextFromHTML("<div><div>x</div></div>", options),
            (SanitizedText{"x", true}));
}

TEST(DefaultPlainTextSanitizer, SeveralOptionSetsGiveWhatEachGivesAlone) {
  // The HTML is read once for option sets that cut and nest alike; every result must still be
  // the one the set gives alone, including where a smaller output limit or a depth limit cuts.
  const DefaultPlainTextSanitizer sanitizer;
  // Values are given by position, in the order characters, quotes, signature, input bytes, depth.
  // Reordering the struct's fields would change what these mean.
  PlainTextOptions snippet{12'000, true, true, 4'194'304, 128};
  PlainTextOptions index{262'144, false, false, 4'194'304, 128};
  PlainTextOptions shallow = index;
  shallow.maxHTMLDepth = 2;
  PlainTextOptions tiny{5, false, false, 4'194'304, 128};
  PlainTextOptions cutInput = snippet;
  cutInput.maxInputBytes = 40;
  std::string longText;
  // Gives roughly 113,000 characters of text with paragraph breaks: past the snippet's 12,000, yet
  // within the index's 262,144, so one set is cut and the other is not.
  for (int i = 0; i < 6000; ++i) longText += "<p>word" + std::to_string(i) + " and more</p>";
  std::string deepAfterTheLimit = longText;
  // 200 unclosed divs exceed the depth limit of 128, but only after the snippet's output is
  // already full. A shared reading must still report the depth cut for the index set.
  for (int i = 0; i < 200; ++i) deepAfterTheLimit += "<div>";
  deepAfterTheLimit += "deep";
  struct Case {
    const char* label;
    std::string html;
  };
  const Case cases[] = {
      {"short", "<p>Hello <b>there</b></p><p>On Mon, Bob wrote:</p><blockquote>old</blockquote>"
                "<p>-- </p><p>sig</p>"},
      {"blank", "<div> </div>"},
      {"longer than the snippet's limit", longText},
      {"too deep past the snippet's limit", deepAfterTheLimit},
      {"too deep early", "<div><div><div><div>x</div></div></div></div>" + longText},
      {"ill-formed", std::string("<p>caf\xC3</p><p>\xE2\x82</p>")},
  };
  // The first two sets hold the same options in opposite order, so a result must not depend on
  // which comes first. The long set mixes different depth, output and input limits, and the last
  // holds a single option set.
  const std::vector<std::vector<PlainTextOptions>> sets = {
      {snippet, index}, {index, snippet}, {snippet, index, shallow, tiny, cutInput}, {tiny}};
  for (const Case& each : cases) {
    for (const std::vector<PlainTextOptions>& options : sets) {
      const std::vector<SanitizedText> together = sanitizer.plainTextsFromHTML(each.html, options);
      // Must stop the test on a mismatch, because the loop below indexes the results by option
      // position.
      ASSERT_EQ(together.size(), options.size());
      for (std::size_t i = 0; i < options.size(); ++i)
        EXPECT_EQ(together[i], sanitizer.plainTextFromHTML(each.html, options[i]))
            << each.label << ", option set " << i << " of " << options.size();
    }
  }
  // With no option sets the result is an empty list, even though there is HTML to read.
  EXPECT_EQ(sanitizer.plainTextsFromHTML("<p>x</p>", {}), std::vector<SanitizedText>{});
}

} // namespace
} // namespace zarodido
