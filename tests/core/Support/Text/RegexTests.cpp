#include "Support/Text/Regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zarodido::text {
namespace {

TEST(Regex, InvalidPatternsThrowAClearError) {
  for (const char* pattern : {"(", "[a-", "a{2,1}", "(?<name", "*"}) {
    try {
      Regex r(pattern);
      ADD_FAILURE() << "compiled: " << pattern;
    } catch (const RegexError& e) {
      EXPECT_NE(std::string(e.what()).find(pattern), std::string::npos) << e.what();
    }
  }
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
  const Regex r("(\xC3\xA9)=(x)?\\(\\\\d\\+\\)\\?(\\d+)");
  auto m = r.firstMatch(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->groupCount(), 3u);
  EXPECT_EQ(m->text(1), "\xC3\xA9");
  EXPECT_FALSE(m->participated(2));
  EXPECT_EQ(m->text(2), "");
  EXPECT_EQ(m->text(3), "42");
  EXPECT_EQ(m->text(9), "");
  const RegexRange whole = *m->range(0);
  EXPECT_EQ(whole.begin, 5u);
  EXPECT_EQ(whole.end, text.size());
  EXPECT_EQ(whole.utf16Begin, 3u);
  EXPECT_EQ(whole.utf16End, 3u + 1 + 1 + 6 + 2);
  EXPECT_EQ(m->groupTexts(), (std::vector<std::string>{text.substr(5), "\xC3\xA9", "", "42"}));
  EXPECT_FALSE(r.firstMatch("nothing"));
}

TEST(Regex, FindsAllMatchesAndStartsLaterOnRequest) {
  const Regex r("\\d+");
  const std::string text = "a1 b22 c333";
  std::vector<std::string_view> found;
  for (const auto& m : r.allMatches(text))
    found.push_back(m.text());
  EXPECT_EQ(found, (std::vector<std::string_view>{"1", "22", "333"}));
  EXPECT_EQ(r.countMatches(text), 3u);
  EXPECT_EQ(r.firstMatch(text, 3)->text(), "22");
  EXPECT_EQ(r.firstMatch(text, 5)->text(), "2");
  EXPECT_FALSE(r.firstMatch(text, text.size() + 1));
  // Empty matches advance, so the loop ends.
  EXPECT_EQ(Regex("x*").countMatches("ab"), 3u);
}

TEST(Regex, ReplacesWithTemplatesAndFunctions) {
  struct Case {
    std::string pattern;
    std::string text;
    std::string replacement;
    std::string all;
    std::string first;
  };
  const Case cases[] = {
      {"\\s*@\\s*", "a @ b @c", "@", "a@b@c", "a@b @c"},
      {"(\\w+)@(\\w+)", "x@y", "$2 at $1", "y at x", "y at x"},
      {"(?<user>\\w+)@", "me@host", "${user}:", "me:host", "me:host"},
      {"a", "banana", "\\$", "b$n$n$", "b$nana"},
      {"[\\r\\n\\x{0085}\\x{2028}\\x{2029}]+", "one\r\n\r\ntwo\xC2\x85three", " ", "one two three",
       "one two\xC2\x85three"},
      {"z", "none", "Q", "none", "none"},
  };
  for (const auto& c : cases) {
    const Regex r(c.pattern);
    EXPECT_EQ(r.replaceAll(c.text, c.replacement), c.all) << c.pattern;
    EXPECT_EQ(r.replaceFirst(c.text, c.replacement), c.first) << c.pattern;
  }
  EXPECT_THROW(Regex("(a)").replaceAll("a", "$2"), RegexError);

  const std::string replaced = Regex("\\d+").replaceAll(
      "1 and 20", [](const RegexMatch& m) { return "<" + std::string(m.text()) + ">"; });
  EXPECT_EQ(replaced, "<1> and <20>");
}

TEST(Regex, SplitsBetweenMatches) {
  struct Case {
    std::string pattern;
    std::string text;
    std::vector<std::string_view> pieces;
  };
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
  static const Regex shared("(\\w+)@(\\w+)");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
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
  EXPECT_FALSE(r.search("a.b*c(d)[e]{f}^$|?+\\/#"));
  EXPECT_EQ(Regex("x").replaceAll("x", Regex::escapedTemplate("$1 \\n")), "$1 \\n");
}

}  // namespace
}  // namespace zarodido::text
