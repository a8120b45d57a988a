/*
 * Checks the plain-text side of QuotedHistory: cutting a message into fresh and quoted text,
 * recognising attribution lines and header blocks, and listing lines with their quote level. The
 * split table joins its lines with each line-break style and also asks the cached entry point, so
 * one row covers four calls. The memo tests compare cached answers with computed ones, first over
 * many texts and then from several threads. The last group builds long messages of awkward shapes
 * and bounds the counted work as they grow.
 */
#include "MIME/QuotedHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zarodido {
namespace {

// Puts the separator between lines but not after the last one, so no trailing break appears. An
// empty list and a list holding one empty string both give an empty string.
std::string qhtJoined(const std::vector<std::string>& lines, const char* separator = "\n") {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      out += separator;
    out += lines[i];
  }
  return out;
}

// One message given as lines, with the two parts expected from it. Lines must not contain breaks
// themselves, because the test chooses the separator.
struct SplitCase {
  const char* name;
  std::vector<std::string> input;
  std::vector<std::string> fresh;
  // Use an empty list when no quote is expected. The test derives hasQuote() from whether this
  // list is empty, so a list with one empty string would demand a quote although the joined text
  // is the same.
  std::vector<std::string> quoted;
};

class QuotedHistorySplit : public ::testing::TestWithParam<SplitCase> {};

// The LF result is checked against the table first and then serves as the reference for the CR LF,
// CR and cached calls. If the first comparisons fail, the later ones say only whether the calls
// agree with each other.
TEST_P(QuotedHistorySplit, CutsFreshFromQuoted) {
  const auto& c = GetParam();
  const auto parts = QuotedHistory::split(qhtJoined(c.input));
  EXPECT_EQ(parts.fresh, qhtJoined(c.fresh));
  EXPECT_EQ(parts.quoted, qhtJoined(c.quoted));
  EXPECT_EQ(parts.hasQuote(), !c.quoted.empty());
  // Every line-break style gives the same result, with LF in the output.
  EXPECT_EQ(QuotedHistory::split(qhtJoined(c.input, "\r\n")), parts);
  EXPECT_EQ(QuotedHistory::split(qhtJoined(c.input, "\r")), parts);
  EXPECT_EQ(QuotedHistory::cachedSplit(qhtJoined(c.input)), parts);
}

// The parentheses matter: they pick the constructor that repeats a character, while braces would
// make a string of two characters. The table expects 32 underscores above a header block to start
// the quote, whereas nine do not.
const std::string underscores32(32, '_');

// The quote may stand before or after the reply, and blank lines at the cut belong to neither
// part. In "Interleaved" only the first quoted run is cut off; "> At 5?" stays with the answers
// around it, which would make no sense without it. When nothing fresh would remain, the message
// itself is shown: "> a" and "> b" come back as fresh text "a" and "b" with no quoted part, and a
// message that is one whole forward keeps just its body.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedHistorySplit,
    ::testing::Values(
        SplitCase{"Empty", {""}, {}, {}},
        SplitCase{"OnlySpaces", {"  ", "", " \t "}, {}, {}},
        SplitCase{"NoQuote", {"", "Hello", "", "there", ""}, {"Hello", "", "there"}, {}},
        SplitCase{"AttributionThenQuote",
                  {"Thanks, see below.", "", "On Mon, 1 Jan 2024 at 10:00, Ann wrote:",
                   "> Are we still on?", "> A."},
                  {"Thanks, see below."},
                  {"On Mon, 1 Jan 2024 at 10:00, Ann wrote:", "> Are we still on?", "> A."}},
        SplitCase{"BottomPosted",
                  {"> Are we still on?", "", "Yes, see you there."},
                  {"Yes, see you there."},
                  {"> Are we still on?"}},
        SplitCase{"Interleaved",
                  {"On Mon, Ann wrote:", "> Can you come?", "Yes.", "> At 5?", "Fine."},
                  {"Yes.", "> At 5?", "Fine."},
                  {"On Mon, Ann wrote:", "> Can you come?"}},
        SplitCase{"AttributionAtTheEnd",
                  {"Thanks", "On Mon, Ann wrote:"},
                  {"Thanks"},
                  {"On Mon, Ann wrote:"}},
        SplitCase{"TwoLineAttribution",
                  {"Thanks", "On Mon, 1 Jan 2024 at 10:00, Ann Lee and Bob Stone", "wrote:",
                   "> old"},
                  {"Thanks"},
                  {"On Mon, 1 Jan 2024 at 10:00, Ann Lee and Bob Stone", "wrote:", "> old"}},
        SplitCase{"GermanAttribution",
                  {"Danke", "Ann schrieb:", "> alt"},
                  {"Danke"},
                  {"Ann schrieb:", "> alt"}},
        SplitCase{"FrenchAttribution",
                  {"Merci", "Le lundi, Ann a \xC3\xA9" "crit :", "> vieux"},
                  {"Merci"},
                  {"Le lundi, Ann a \xC3\xA9" "crit :", "> vieux"}},
        SplitCase{"EnglishWithoutOnIsNoAttribution",
                  {"Thanks", "Ann wrote:", "more"},
                  {"Thanks", "Ann wrote:", "more"},
                  {}},
        SplitCase{"OutlookDivider",
                  {"Sounds good.", underscores32, "From: Ann", "Sent: Monday", "To: Bob",
                   "Subject: Plan", "", "See you."},
                  {"Sounds good."},
                  {underscores32, "From: Ann", "Sent: Monday", "To: Bob", "Subject: Plan", "",
                   "See you."}},
        SplitCase{"NineUnderscoresIsNoDivider",
                  {"Sounds good.", "_________", "From: Ann", "Sent: Monday", "Subject: Plan", "",
                   "See you."},
                  {"Sounds good.", "_________", "From: Ann", "Sent: Monday", "Subject: Plan", "",
                   "See you."},
                  {}},
        SplitCase{"WholeMessageIsAForward",
                  {"-----Original Message-----", "From: Ann", "Sent: Monday", "Subject: Plan", "",
                   "See you at 5."},
                  {"See you at 5."},
                  {}},
        SplitCase{"WholeMessageQuoted", {"> a", "> b"}, {"a", "b"}, {}},
        SplitCase{"HardSeparatorWithWordsAfterIt",
                  {"FYI", "---------- Forwarded message ---------", "From: Ann", "hello"},
                  {"FYI"},
                  {"---------- Forwarded message ---------", "From: Ann", "hello"}},
        SplitCase{"QuoteAtTopJoinsHistory",
                  {"> question", "", "answer", "", "-----Original Message-----", "From: Ann",
                   "old"},
                  {"answer"},
                  {"> question", "", "", "-----Original Message-----", "From: Ann", "old"}},
        SplitCase{"BottomPostedWithNoBreakSpaceLine",
                  {"> old", "\xC2\xA0", "new"},
                  {"new"},
                  {"> old"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuotedHistoryPredicates, Attribution) {
  // Declared inside the test because no other test uses the type.
  struct Row {
    const char* line;
    bool expected;
  };
  // Case and outer spaces do not matter. "On" is required for the English form, so "Ann wrote:" is
  // refused, while the German "Ann schrieb:" needs no such opening. The literals with escapes are
  // broken before "crit" because a hex escape takes in every hex digit after it, and the "c" would
  // become part of the number.
  const Row rows[] = {
      {"On Mon, Ann wrote:", true},
      {"  ON MON, ANN WROTE:  ", true},
      {"On Mon, Ann wrote\xEF\xBC\x9A", true},
      {"Ann wrote:", false},
      {"wrote:", false},
      {"Ann schrieb:", true},
      {"Ana escribi\xC3\xB3:", true},
      {"Anna ha scritto:", true},
      // Canonically equivalent spelling: "e" followed by a combining acute accent.
      {"Le lundi, Ann a e\xCC\x81" "crit :", true},
      {"Hi", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(QuotedHistory::isAttribution(row.line), row.expected) << row.line;
  // At 310 characters (3 + 300 + 7) the line has the right opening and ending but is too long,
  // which keeps a long paragraph from passing as an attribution.
  EXPECT_FALSE(QuotedHistory::isAttribution("On " + std::string(300, 'x') + " wrote:"));
}

// A block needs more than one label and has to begin with "From:". One unrelated line between the
// labels is accepted, and the labels may also share a single line.
TEST(QuotedHistoryPredicates, HeaderBlock) {
  EXPECT_FALSE(QuotedHistory::looksLikeHeaderBlock(std::vector<std::string>{}));
  EXPECT_TRUE(QuotedHistory::looksLikeHeaderBlock(std::vector<std::string>{"From: Ann", "x", "To: Bob"}));
  // The German labels are not recognised here, although German attributions are.
  EXPECT_FALSE(
      QuotedHistory::looksLikeHeaderBlock(std::vector<std::string>{"Von: Ann", "Gesendet: x", "An: y"}));
  EXPECT_TRUE(QuotedHistory::looksLikeHeaderBlock(std::vector<std::string>{"From: Ann Sent: Monday To: Bob"}));
  // Both labels are known ones, but the order is wrong: "Subject:" comes first.
  EXPECT_FALSE(QuotedHistory::looksLikeHeaderBlock(std::vector<std::string>{"Subject: x", "From: Ann"}));
  // Five other lines separate the two labels, so "To:" is the seventh line and too far away to
  // count.
  EXPECT_FALSE(QuotedHistory::looksLikeHeaderBlock(
      std::vector<std::string>{"From: Ann", "a", "b", "c", "d", "e", "To: Bob"}));
}

TEST(QuotedHistoryLines, LevelsAndMarks) {
  // Traces several rules at once. The blank line at the start and the last line, which holds only
  // marks, both disappear, and the two blank lines in the middle become one.
  const auto lines = QuotedHistory::lines("\n> a\n>> b\n\n\n> c\nFrom: Ann\n>  > \n");
  // "> a" has level 0 and ">> b" level 1, so the first mark does not raise the level. An unmarked
  // line such as "From: Ann" is at level 0 too, and here it carries the flag.
  const std::vector<QuotedHistory::Line> expected = {
      {0, "a", false}, {1, "b", false}, {0, "", false}, {0, "c", false}, {0, "From: Ann", true}};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(QuotedHistory::lines("").empty());
  // The quote mark is taken off before the line is judged; otherwise a separator inside a quote
  // would not be recognised. front() relies on the list not being empty.
  EXPECT_EQ(QuotedHistory::lines("> -----Original Message-----").front().attribution, true);
}

TEST(QuotedHistoryMemo, SameAsSplitAfterEviction) {
  // More distinct texts than the memo holds: early entries leave, and asking again recomputes.
  std::vector<std::string> texts;
  for (int i = 0; i < 260; ++i)
    texts.push_back("reply " + std::to_string(i) + "\nOn Mon, Ann wrote:\n> q" + std::to_string(i));
  for (const auto& t : texts)
    EXPECT_EQ(QuotedHistory::cachedSplit(t), QuotedHistory::split(t));
  // A second pass in the same order: 259 other texts have been asked for since each one was last
  // used.
  for (const auto& t : texts)
    EXPECT_EQ(QuotedHistory::cachedSplit(t), QuotedHistory::split(t));
}

// Eight threads share five texts, "...question0" to "...question4", so they ask for the same
// entries at the same time, both while these are new and once they are there.
TEST(QuotedHistoryMemo, ConcurrentCallersAgree) {
  const std::string text = "Yes\nOn Mon, Ann wrote:\n> question";
  const auto expected = QuotedHistory::split(text);
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never moves. Each thread writes only its own
  // element and therefore needs no lock.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference and has to outlive them.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        ok[static_cast<std::size_t>(t)] += QuotedHistory::cachedSplit(text + std::to_string(i % 5)) ==
                                           QuotedHistory::split(text + std::to_string(i % 5));
    });
  }
  // All threads have to end before the counts are read and before the vector of threads is
  // destroyed; destroying a joinable thread ends the program.
  for (auto& thread : threads)
    thread.join();
  for (const int count : ok)
    EXPECT_EQ(count, 50);
  // The threads always append a digit, so this exact text was not among the ones they asked for.
  EXPECT_EQ(QuotedHistory::cachedSplit(text), expected);
}

// The work of one call, by the scanners' own count.
template <class F> uint64_t qhtWorkOf(F&& call) {
  const uint64_t before = QuotedHistory::workUnits();
  call();
  return QuotedHistory::workUnits() - before;
}

// One shape of long message together with the size it is measured at.
struct ShapeCase {
  const char* name;
  std::string (*make)(std::size_t lines);
  // The larger of the two sizes; the smaller one is a tenth of it. A row may override it, as
  // "AllQuoted" does with 100,000.
  std::size_t lines = 20'000;
};

class QuotedHistoryLinearWork : public ::testing::TestWithParam<ShapeCase> {};

// Ten times the input may cost about ten times the work, never a hundred: each shape is one that
// a scan per line back or forward would make quadratic.
TEST_P(QuotedHistoryLinearWork, SplitAndLinesStayLinear) {
  const auto& c = GetParam();
  const std::string small = c.make(c.lines / 10);
  const std::string large = c.make(c.lines);
  const uint64_t smallWork = qhtWorkOf([&] { (void)QuotedHistory::split(small); });
  const uint64_t largeWork = qhtWorkOf([&] { (void)QuotedHistory::split(large); });
  EXPECT_GT(smallWork, 0u);
  EXPECT_LT(largeWork, smallWork * 13) << smallWork << " -> " << largeWork;
  // An absolute bound of fewer than 40 units per line, so 800,000 for 20,000 lines. It catches
  // work that grows in proportion but costs too much per line, which the ratio cannot see.
  EXPECT_LT(largeWork, 40 * c.lines);
  const uint64_t smallLines = qhtWorkOf([&] { (void)QuotedHistory::lines(small); });
  const uint64_t largeLines = qhtWorkOf([&] { (void)QuotedHistory::lines(large); });
  // The strict comparison also fails when both counts are zero, so no separate check for a moving
  // counter is needed.
  EXPECT_LT(largeLines, smallLines * 13);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QuotedHistoryLinearWork,
    ::testing::Values(
        ShapeCase{"AllQuoted",
                  [](std::size_t n) {
                    std::string s;
                    for (std::size_t i = 0; i < n; ++i)
                      s += "> quoted line\n";
                    return s;
                  },
                  100'000},
        ShapeCase{"InterleavedReplies",
                  [](std::size_t n) {
                    // A single attribution at the top, then question and answer lines in turn, so
                    // quoted runs are as short and as many as possible.
                    std::string s = "On Mon, Ann wrote:\n";
                    for (std::size_t i = 0; i < n / 2; ++i)
                      s += "> question\nanswer\n";
                    return s;
                  }},
        ShapeCase{"ManyAttributions",
                  [](std::size_t n) {
                    // The only quoted line is the very last. Looking ahead for a quote from each
                    // attribution would cross the rest of the message every time.
                    std::string s;
                    for (std::size_t i = 0; i < n / 2; ++i)
                      s += "On Mon, Ann wrote:\nfresh\n";
                    return s + "> last\n";
                  }},
        ShapeCase{"DividersOverBlankRuns",
                  [](std::size_t n) {
                    // Each divider is followed by a run of blank lines, which a search for a
                    // header block below it has to pass.
                    std::string s = "hi\n";
                    for (std::size_t i = 0; i < n / 10; ++i)
                      s += "----------\n\n\n\n\n\n\n\n\n\n";
                    return s;
                  }},
        ShapeCase{"SplitAttributionPairs",
                  [](std::size_t n) {
                    // Each attribution is spread over two lines, so neither line is enough by
                    // itself and neighbours have to be looked at throughout.
                    std::string s;
                    for (std::size_t i = 0; i < n / 2; ++i)
                      s += "On Mon, Ann and Bob\nwrote:\n";
                    return s;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zarodido
