/*
 * Runs the same kinds of checks over two regex engines: Regex, with ICU's syntax and bounded
 * backtracking, and LinearRegex, which refuses some patterns but handles texts that make the other
 * give up. Helpers templated on the engine, with one shared table of replacements, hold both to
 * the same answers, and a direct comparison uses Regex as the reference for matches, groups and
 * offsets. The tests also pin where the two differ: accepted syntax, ill-formed UTF-8, and
 * behaviour on hostile texts.
 */
#include "Support/Text/LinearRegex.h"
#include "Support/Text/Regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zarodido::text {
namespace {

// The constructor must do the refusing: the line after it is reached only if the pattern compiled.
// The error text must contain the pattern, so a log line alone tells which one was bad.
template <typename Engine>
void expectRefusedNamingThePattern(std::initializer_list<const char*> patterns) {
  for (const char* pattern : patterns) {
    try {
      Engine r(pattern);
      ADD_FAILURE() << "compiled: " << pattern;
    } catch (const RegexError& e) {
      EXPECT_NE(std::string(e.what()).find(pattern), std::string::npos) << e.what();
    }
  }
}

TEST(Regex, InvalidPatternsThrowAClearError) {
  expectRefusedNamingThePattern<Regex>({"(", "[a-", "a{2,1}", "(?<name", "*"});
}

TEST(Regex, SearchesWithICUSemanticsAndOptions) {
  struct Case {
    const char* name;
    std::string pattern;
    RegexOptions options;
    std::string text;
    bool found;
  };
  RegexOptions ci;
  ci.caseInsensitive = true;
  RegexOptions multiline;
  multiline.anchorsMatchLines = true;
  RegexOptions dotAll;
  dotAll.dotMatchesLineSeparators = true;
  RegexOptions literal;
  literal.ignoreMetacharacters = true;
  // Most options come as a pair of rows, the same pattern and text without and with the option, so
  // a row fails if the option is ignored or on by default.
  const Case cases[] = {
      {"plain search finds inside", "b+", {}, "aabbc", true},
      {"case-sensitive by default", "abc", {}, "ABC", false},
      {"case-insensitive option", "abc", ci, "ABC", true},
      {"inline flag", "(?i)abc", {}, "xABCx", true},
      {"\\s is Unicode white space",
       "a\\sb",
       {},
       "a\xC2\xA0"
       "b",
       true},
      {"look-behind", "(?<=\\$)\\d+", {}, "cost $42", true},
      {"back-reference", "(\\w)\\1", {}, "book", true},
      {"^ is the text start without multi-line", "^b", {}, "a\nb", false},
      {"^ is a line start with multi-line", "^b", multiline, "a\nb", true},
      {". skips line breaks by default", "a.b", {}, "a\nb", false},
      {". takes line breaks with dotAll", "a.b", dotAll, "a\nb", true},
      {"literal option", "a.b", literal, "axb", false},
      {"literal option matches itself", "a.b", literal, "xa.bx", true},
      {"\\x{...} escapes",
       "[\\r\\n\\x{0085}\\x{2028}]+",
       {},
       "a\xE2\x80\xA8"
       "b",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex(c.pattern, c.options).search(c.text), c.found) << c.name;
  }
  EXPECT_TRUE(Regex("\\d+").matchesEntirely("123"));
  EXPECT_FALSE(Regex("\\d+").matchesEntirely("123a"));
}

TEST(Regex, ReportsGroupsInUTF8AndUTF16Units) {
  // "😀 é=42": the emoji is 4 bytes / 2 UTF-16 units, é is 2 bytes / 1 unit.
  const std::string text = "\xF0\x9F\x98\x80 \xC3\xA9=(\\d+)?42";
  // Unescaped, the middle of the pattern matches the six literal characters (\d+)? that stand in
  // the text between "=" and "42"; only the last group reads digits.
  const Regex r("(\xC3\xA9)=(x)?\\(\\\\d\\+\\)\\?(\\d+)");
  auto m = r.firstMatch(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->groupCount(), 3u);
  EXPECT_EQ(m->text(1), "\xC3\xA9");
  // The optional (x) matched nothing, so group 2 exists but took no part. Its text is empty, and
  // so is that of group 9, which the pattern doesn't have; participated tells an unset group from
  // one that matched an empty string.
  EXPECT_FALSE(m->participated(2));
  EXPECT_EQ(m->text(2), "");
  EXPECT_EQ(m->text(3), "42");
  EXPECT_EQ(m->text(9), "");
  const RegexRange whole = *m->range(0);
  // The emoji and the space before the match take 4 + 1 = 5 bytes but 2 + 1 = 3 UTF-16 units. The
  // match itself is 11 bytes and 10 units, because é counts 2 and 1, so it ends at byte 16 and
  // unit 13.
  EXPECT_EQ(whole.begin, 5u);
  EXPECT_EQ(whole.end, text.size());
  EXPECT_EQ(whole.utf16Begin, 3u);
  EXPECT_EQ(whole.utf16End, 3u + 1 + 1 + 6 + 2);
  // Index 0 is the whole match, and an unset group keeps its place as an empty string, so
  // positions still equal group numbers.
  EXPECT_EQ(m->groupTexts(), (std::vector<std::string>{text.substr(5), "\xC3\xA9", "", "42"}));
  EXPECT_FALSE(r.firstMatch("nothing"));
}

TEST(Regex, FindsAllMatchesAndStartsLaterOnRequest) {
  const Regex r("\\d+");
  const std::string text = "a1 b22 c333";
  // The views are compared after the matches are gone, so the test relies on text() pointing into
  // the searched string, which outlives them.
  std::vector<std::string_view> found;
  for (const auto& m : r.allMatches(text))
    found.push_back(m.text());
  EXPECT_EQ(found, (std::vector<std::string_view>{"1", "22", "333"}));
  EXPECT_EQ(r.countMatches(text), 3u);
  // The start is a byte offset: 3 is the "b" before "22", while 5 is the second digit of "22", so
  // the match there is just "2". A start past the end finds nothing and doesn't throw.
  EXPECT_EQ(r.firstMatch(text, 3)->text(), "22");
  EXPECT_EQ(r.firstMatch(text, 5)->text(), "2");
  EXPECT_FALSE(r.firstMatch(text, text.size() + 1));
  // Empty matches advance, so the loop ends.
  EXPECT_EQ(Regex("x*").countMatches("ab"), 3u);
}

// One pattern and template with two expected results: all for replaceAll, first for replaceFirst.
struct ReplacementCase {
  std::string pattern;
  std::string text;
  std::string replacement;
  std::string all;
  std::string first;
};

// Templates both engines read alike.
const std::vector<ReplacementCase>& sharedReplacementCases() {
  // "$2" inserts a group and "\$" a plain dollar sign, so "banana" becomes "b$n$n$". In the
  // line-break row the four characters \r\n\r\n are one match and give one space; replaceFirst
  // stops there and leaves the later U+0085. Without a match the text comes back unchanged.
  static const std::vector<ReplacementCase> cases = {
      {"\\s*@\\s*", "a @ b @c", "@", "a@b@c", "a@b @c"},
      {"(\\w+)@(\\w+)", "x@y", "$2 at $1", "y at x", "y at x"},
      {"a", "banana", "\\$", "b$n$n$", "b$nana"},
      {"[\\r\\n\\x{0085}\\x{2028}\\x{2029}]+", "one\r\n\r\ntwo\xC2\x85three", " ", "one two three",
       "one two\xC2\x85three"},
      {"z", "none", "Q", "none", "none"},
  };
  return cases;
}

template <typename Engine> void expectReplacements(const std::vector<ReplacementCase>& cases) {
  for (const ReplacementCase& c : cases) {
    const Engine r(c.pattern);
    EXPECT_EQ(r.replaceAll(c.text, c.replacement), c.all) << c.pattern;
    EXPECT_EQ(r.replaceFirst(c.text, c.replacement), c.first) << c.pattern;
  }
  // The pattern has one group, so a template that names a second is an error, not an empty
  // insertion.
  EXPECT_THROW(Engine("(a)").replaceAll("a", "$2"), RegexError);
  // A function's result replaces each match; here it wraps the matched text.
  EXPECT_EQ(Engine("\\d+").replaceAll(
                "1 and 20", [](const RegexMatch& m) { return "<" + std::string(m.text()) + ">"; }),
            "<1> and <20>");
}

TEST(Regex, ReplacesWithTemplatesAndFunctions) {
  expectReplacements<Regex>(sharedReplacementCases());
  // Named groups, and ill-formed UTF-8 repaired.
  expectReplacements<Regex>({{"(?<user>\\w+)@", "me@host", "${user}:", "me:host", "me:host"},
                             {"x", "\xFFx", "y", "\xEF\xBF\xBDy", "\xEF\xBF\xBDy"}});
}

TEST(Regex, SplitsBetweenMatches) {
  struct Case {
    std::string pattern;
    std::string text;
    std::vector<std::string_view> pieces;
  };
  // Empty pieces are kept, between adjacent separators and at both ends: ",a," gives three pieces.
  // A text without a match, even an empty one, gives one piece, the text itself.
  const Case cases[] = {
      {",", "a,b,,c", {"a", "b", "", "c"}},
      {",", "abc", {"abc"}},
      {",", ",a,", {"", "a", ""}},
      {"\\s+", "", {""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Regex(c.pattern).split(c.text), c.pieces) << c.text;
}

TEST(Regex, OneCompiledExpressionServesManyThreads) {
  // One object for all four threads, so match state kept inside it would be shared between them.
  static const Regex shared("(\\w+)@(\\w+)");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. Each thread
    // searches for its own user name, so a result mixed up with another thread's shows as a wrong
    // group 1.
    threads.emplace_back([&, t] {
      const std::string user = "user" + std::to_string(t);
      const std::string text = "mail " + user + "@host" + std::to_string(t) + " now";
      for (int i = 0; i < 200; ++i) {
        auto m = shared.firstMatch(text);
        if (!m || m->text(1) != user)
          ++wrong;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Regex, EscapesPatternsAndTemplates) {
  const std::string literal = "a.b*c(d)[e]{f}^$|?+\\/#-";
  const Regex r(Regex::escapedPattern(literal));
  EXPECT_TRUE(r.matchesEntirely(literal));
  // The text lacks only the last "-", so a match would mean that some character was still read as
  // an operator.
  EXPECT_FALSE(r.search("a.b*c(d)[e]{f}^$|?+\\/#"));
  // Unescaped, "$1" would name a group that "x" doesn't have.
  EXPECT_EQ(Regex("x").replaceAll("x", Regex::escapedTemplate("$1 \\n")), "$1 \\n");
}

// Shapes that make a backtracking engine run for minutes or exhaust its stack. Every run is bounded
// by steps of the engine (counted, not timed), so each gives up the same way on every machine, and
// the give-up comes back as a value; the throwing functions throw RegexGaveUp, a RegexError.
TEST(Regex, BoundedRunsGiveUpOnHostileShapesAsAValue) {
  struct Case {
    const char* name;
    std::string pattern;
    std::string text;
    RegexGiveUp reason;
  };
  // For the first row, each of 65,536 starts reads to the end of the text, about 2.1 billion
  // character reads in all. For the second, 40 letters can be divided among the repeats in 2^39
  // ways, and all fail for want of a "b".
  const Case cases[] = {
      {"a tag pattern over a run of '<' rescans the rest from every '<'", "<[^>]*>",
       std::string(64 << 10, '<'), RegexGiveUp::timeLimit},
      {"nested repetition without a match", "(a+)+b", std::string(40, 'a'), RegexGiveUp::timeLimit},
      {"a counted run over a 700 KB base64 run keeps a frame per character",
       "data:[a-z/]+;base64,[A-Za-z0-9+/=_-]{16,}",
       "data:image/png;base64," + std::string(700'000, 'Q'), RegexGiveUp::stackLimit},
  };
  for (const Case& c : cases) {
    const Regex r(c.pattern);
    const RegexResult<std::size_t> counted = r.tryCountMatches(c.text);
    // Asserted, not just expected: the reason read next has meaning only for a run that gave up.
    ASSERT_TRUE(counted.gaveUp()) << c.name;
    EXPECT_EQ(counted.reason(), c.reason) << c.name;
    // A given-up count holds no partial number, so the fallback 7 comes back.
    EXPECT_EQ(counted.valueOr(7), 7u) << c.name;
    EXPECT_TRUE(r.trySearch(c.text).gaveUp()) << c.name;
    EXPECT_TRUE(r.tryReplaceAll(c.text, "x").gaveUp()) << c.name;
    // The engine gives up before it has a first match, so the function must not have been called.
    bool produced = false;
    EXPECT_TRUE(r.tryReplaceAll(c.text,
                                [&](const RegexMatch&) {
                                  produced = true;
                                  return std::string();
                                })
                    .gaveUp())
        << c.name;
    EXPECT_FALSE(produced) << c.name;
    try {
      (void)r.countMatches(c.text);
      ADD_FAILURE() << "no give-up: " << c.name;
    } catch (const RegexGaveUp& gaveUp) {
      EXPECT_EQ(gaveUp.reason(), c.reason) << c.name;
      // Binding to the base type shows that a handler for RegexError also catches a give-up.
      const RegexError& asError = gaveUp;
      EXPECT_NE(std::string(asError.what()).find("gave up"), std::string::npos) << c.name;
    }
  }
}

// The step budget grows with the text: a pattern that reads each position a bounded number of
// times finishes over a megabyte, so the limits only ever stop hostile work.
TEST(Regex, BoundedRunsFinishLinearWorkOverLargeTexts) {
  // Each unit holds three numbers of 4 to 8 digits: 482913, 1234 and 5678. The 10 and 30 of the
  // time are too short, hence 3 * units below.
  const std::string unit = "Your code is 482913, order 1234 5678 at 10:30. ";
  std::string text;
  std::size_t units = 0;
  for (; text.size() < (1u << 20); ++units)
    text += unit;
  const RegexResult<std::size_t> numbers =
      Regex("(?<![\\d.])\\d{4,8}(?![\\d%])").tryCountMatches(text);
  ASSERT_FALSE(numbers.gaveUp());
  EXPECT_EQ(numbers.value(), 3 * units);
  // Spaces in the text are all single, so replacing each run by one space keeps the size.
  EXPECT_EQ(Regex("\\s+").tryReplaceAll(text, " ").value().size(), text.size());
  // The same shape that gives up over 65,536 characters finishes over 1000: the work done decides,
  // not the pattern.
  EXPECT_EQ(Regex("<[^>]*>").tryCountMatches(std::string(1000, '<')).value(), 0u);
}

TEST(LinearRegex, ClassesMeanWhatTheyMeanInICUPatterns) {
  struct Case {
    const char* name;
    std::string pattern;
    RegexOptions options;
    std::string text;
    bool found;
  };
  // The classes cover Unicode, not just ASCII: U+00A0 and U+3000 are white space and U+0664 is a
  // digit. Literals are split after a \x escape where the next letter, such as "b", would be read
  // as another hex digit.
  const Case cases[] = {
      {"\\s takes a no-break space",
       "a\\sb",
       {},
       "a\xC2\xA0"
       "b",
       true},
      {"\\s takes a vertical tab", "a\\sb", {}, "a\vb", true},
      {"\\s in a class takes an ideographic space",
       "a[\\s,]b",
       {},
       "a\xE3\x80\x80"
       "b",
       true},
      {"\\S refuses a no-break space",
       "a\\Sb",
       {},
       "a\xC2\xA0"
       "b",
       false},
      {"\\d takes Arabic-Indic digits", "^\\d+$", {}, "\xD9\xA4\xD9\xA2", true},
      {"\\w takes accented letters", "^\\w+$", {}, "caf\xC3\xA9", true},
      {"\\W refuses them", "\\W", {}, "caf\xC3\xA9", false},
      {". stops at a line separator",
       "a.b",
       {},
       "a\xE2\x80\xA8"
       "b",
       false},
      {". stops at a carriage return", "a.b", {}, "a\rb", false},
      {". takes them with dotAll", "a.b", {.dotMatchesLineSeparators = true}, "a\rb", true},
      {"case is ignored on request",
       "stra\xC3\x9F"
       "e",
       {.caseInsensitive = true},
       "STRA\xC3\x9F"
       "E",
       true},
      {"^ is a line start with multi-line", "^b", {.anchorsMatchLines = true}, "a\nb", true},
      {"^ is the text start without", "^b", {}, "a\nb", false},
      {"literal option", "a.b", {.ignoreMetacharacters = true}, "axb", false},
      {"a ] first in a class is a member", "[]a]+$", {}, "x]a]", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LinearRegex(c.pattern, c.options).search(c.text), c.found) << c.name;
}

TEST(LinearRegex, RefusesWhatNeedsTheBacktrackingEngine) {
  // Look-arounds, word boundaries, back-references, possessive repeats, a negated class inside
  // brackets and a repeat count of 1001 are refused on construction, so a caller learns of it
  // before any text is searched. The last pattern is malformed for both engines.
  expectRefusedNamingThePattern<LinearRegex>({"(?<=a)b", "a(?!b)", "(?<!a)b", "a(?=b)",
                                              "\\bword\\b", "(a)\\1", "a++", "[\\S]", "a{1001}",
                                              "("});
}

// The same matches, groups and offsets as the ICU engine, so moving a pattern between the two
// changes no answer.
TEST(LinearRegex, ChoosesTheMatchesTheBacktrackingEngineChooses) {
  struct Case {
    std::string pattern;
    std::string text;
  };
  // "a|ab" over "abab" must give "a" twice: the first alternative wins, not the longest. The emoji
  // row makes byte and UTF-16 offsets differ, and its "me@" leaves group 2 unset. In the data and
  // bearer rows one candidate is too short, 4 characters where 16 are needed and 3 where 8 are.
  const Case cases[] = {
      {"\\d+", "a1 b22 c333"},
      {"x*", "ab"},
      {"a|ab", "abab"},
      {"<(.*?)>", "<a><bb>"},
      {"(\\w+)@(\\w+)?", "\xF0\x9F\x98\x80 me@ x@y \xC3\xA9@h"},
      {"data:[A-Za-z0-9.+/-]+;base64,[A-Za-z0-9+/=_-]{16,}",
       "x data:a;base64,QUJD data:image/png;base64,QUJDREVGR0hJSktMTU5PUA== y"},
      {"(?i)bearer\\s+[A-Za-z0-9._~+/=\\-]{8,}", "Bearer\xC2\xA0"
                                                 "abcdefgh BEARER abc"},
      {"\\s*[,;]\\s*", "a , b;c\xE2\x80\x83,\xE2\x80\x83"
                       "d"},
  };
  for (const Case& c : cases) {
    const Regex icu(c.pattern);
    const LinearRegex linear(c.pattern);
    const std::vector<RegexMatch> expected = icu.allMatches(c.text);
    const std::vector<RegexMatch> actual = linear.allMatches(c.text);
    // Stops here on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(actual.size(), expected.size()) << c.pattern;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      ASSERT_EQ(actual[i].groupCount(), expected[i].groupCount()) << c.pattern;
      // Runs up to and including groupCount(), because group 0 is the whole match and isn't in the
      // count.
      for (std::size_t g = 0; g <= actual[i].groupCount(); ++g) {
        const auto a = actual[i].range(g);
        const auto e = expected[i].range(g);
        ASSERT_EQ(a.has_value(), e.has_value()) << c.pattern << " match " << i << " group " << g;
        // Unset in both engines, which agrees; there is no range to compare.
        if (!a)
          continue;
        EXPECT_EQ(a->begin, e->begin) << c.pattern << " match " << i << " group " << g;
        EXPECT_EQ(a->end, e->end) << c.pattern << " match " << i << " group " << g;
        EXPECT_EQ(a->utf16Begin, e->utf16Begin) << c.pattern << " match " << i << " group " << g;
        EXPECT_EQ(a->utf16End, e->utf16End) << c.pattern << " match " << i << " group " << g;
      }
    }
    EXPECT_EQ(linear.countMatches(c.text), expected.size()) << c.pattern;
    // One at a time, the same matches; a visit that says stop gets no further one.
    std::vector<std::pair<std::size_t, std::size_t>> visited;
    // The visitor returns true to go on. It returns false on its second match, so two visits are
    // the most there can be, or fewer if the text has fewer matches.
    linear.forEachMatch(c.text, [&](const RegexMatch& m) {
      visited.emplace_back(m.range(0)->begin, m.range(0)->end);
      return visited.size() < 2;
    });
    ASSERT_EQ(visited.size(), std::min<std::size_t>(expected.size(), 2)) << c.pattern;
    for (std::size_t i = 0; i < visited.size(); ++i)
      EXPECT_EQ(visited[i], std::make_pair(expected[i].range(0)->begin, expected[i].range(0)->end))
          << c.pattern;
    const auto bracketed = [](const RegexMatch& m) { return "[" + std::string(m.text()) + "]"; };
    EXPECT_EQ(linear.replaceAll(c.text, bracketed), icu.replaceAll(c.text, bracketed)) << c.pattern;
    EXPECT_EQ(linear.split(c.text), icu.split(c.text)) << c.pattern;
    // Byte 3 lies inside the four-byte emoji in one row and past the end of "ab" in another; both
    // engines must still agree on whether a match follows.
    EXPECT_EQ(linear.firstMatch(c.text, 3).has_value(), icu.firstMatch(c.text, 3).has_value())
        << c.pattern;
  }
}

TEST(LinearRegex, ReplacesWithTemplatesAndKeepsOtherBytes) {
  expectReplacements<LinearRegex>(sharedReplacementCases());
  // Bytes that aren't UTF-8 pass through untouched, where Regex turns the \xFF into U+FFFD.
  expectReplacements<LinearRegex>({{"x", "\xFFx\xC3", "y", "\xFFy\xC3", "\xFFy\xC3"}});
  // The text has no match, yet the lone "$" still throws: a bad template shows up whatever the
  // text is.
  EXPECT_THROW(LinearRegex("(a)").replaceAll("b", "$"), RegexError);
}

// The shapes that make the backtracking engine give up are plain work here.
TEST(LinearRegex, HostileShapesAreOrdinaryText) {
  // Sixteen times as many '<' as the run that makes Regex give up, and here the count is a real 0.
  EXPECT_EQ(LinearRegex("<[^>]*>").countMatches(std::string(1 << 20, '<')), 0u);
  EXPECT_EQ(LinearRegex("(a+)+b").countMatches(std::string(1 << 20, 'a')), 0u);
  const std::string base64 = "data:image/png;base64," + std::string(700'000, 'Q');
  EXPECT_EQ(LinearRegex("data:[a-z/]+;base64,[A-Za-z0-9+/=_-]{16,}").replaceAll(base64, "[data]"),
            "[data]");
}

}  // namespace
}  // namespace zarodido::text
