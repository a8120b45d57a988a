#include "Rendering/HTML/HTMLTextExtractor.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

struct ExtractCase {
  const char* label;
  std::string html;
  std::string text;
  bool quotePrefixes = true;
};

void PrintTo(const ExtractCase& c, std::ostream* out) {
  *out << c.label;
}

class HTMLTextExtractorTable : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(HTMLTextExtractorTable, Extracts) {
  const auto result = HTMLTextExtractor::extract(GetParam().html, 128, GetParam().quotePrefixes);
  EXPECT_EQ(result.text, GetParam().text);
  EXPECT_FALSE(result.truncated);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, HTMLTextExtractorTable,
    ::testing::Values(ExtractCase{"empty", "", ""},
                      ExtractCase{"two paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo"},
                      ExtractCase{"unclosed paragraphs", "<p>one<p>two", "one\n\ntwo"},
                      ExtractCase{"three br give one blank line", "a<br><br><br>b", "a\n\nb"},
                      ExtractCase{"one br", "a<br>b", "a\nb"},
                      ExtractCase{"no leading or trailing breaks",
                                  "<br><p><div>x</div></p><hr><br>", "x"},
                      ExtractCase{"div is a line", "a<div>b</div>c", "a\nb\nc"},
                      ExtractCase{"heading", "<h1>Title</h1>body", "Title\n\nbody"},
                      ExtractCase{"hr is a blank line", "a<hr>b", "a\n\nb"},
                      ExtractCase{"stray br end tag", "a</br>b", "a\nb"},
                      ExtractCase{"inline elements", "a <b>bold</b> <i>it</i>", "a bold it"},
                      ExtractCase{"white space runs", "a \xC2\xA0\t\n  b", "a b"},
                      ExtractCase{"references decoded", "a&amp;b&nbsp;&lt;c&gt;", "a&b <c>"},
                      ExtractCase{"trailing space before a break", "a <br>b", "a\nb"}));

INSTANTIATE_TEST_SUITE_P(
    ListsAndTables, HTMLTextExtractorTable,
    ::testing::Values(
        ExtractCase{"nested list", "<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul>",
                    "- a\n  - b\n  - c\n- d"},
        ExtractCase{"ordered list uses dashes", "<ol><li>x</li><li>y</li></ol>", "- x\n- y"},
        ExtractCase{"list after text", "intro<ul><li>x</li></ul>after", "intro\n\n- x\n\nafter"},
        ExtractCase{"table rows and cells",
                    "<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><th>d</th><td>e</td></tr>"
                    "</table>",
                    "a\tb\tc\nd\te"},
        ExtractCase{"unclosed cells", "<table><tr><td>a<td>b<tr><td>c</table>", "a\tb\nc"},
        ExtractCase{"indentation stops at eight levels", [] {
                      std::string html;
                      for (int i = 0; i < 12; ++i) {
                        html += "<ul><li>";
                      }
                      return html + "deep";
                    }(),
                    std::string(16, ' ') + "- deep"},
        ExtractCase{"space before a cell separator", "<tr><td>a </td><td> b</td></tr>", "a\tb"}));

INSTANTIATE_TEST_SUITE_P(
    Quotes, HTMLTextExtractorTable,
    ::testing::Values(
        ExtractCase{"nested quotes",
                    "<blockquote>one<blockquote>two<br>three</blockquote></blockquote>",
                    "> one\n\n> > two\n> > three"},
        ExtractCase{"quote between text", "a<blockquote>q</blockquote>b", "a\n\n> q\n\nb"},
        ExtractCase{"prefixes off", "<blockquote><blockquote>x</blockquote></blockquote>", "x",
                    false},
        ExtractCase{"eight levels are all written", [] {
                      std::string open;
                      for (int i = 0; i < 8; ++i) {
                        open += "<blockquote>";
                      }
                      return open + "x<br>y";
                    }(),
                    "> > > > > > > > x\n> > > > > > > > y"},
        ExtractCase{"deeper levels are counted", [] {
                      std::string open;
                      for (int i = 0; i < 37; ++i) {
                        open += "<blockquote>";
                      }
                      return open + "x<br>y";
                    }(),
                    "> > > > > > > > [37] x\n> > > > > > > > [37] y"}));

INSTANTIATE_TEST_SUITE_P(
    LinksAndImages, HTMLTextExtractorTable,
    ::testing::Values(
        ExtractCase{"target differs", "<a href=\"https://x.com/page\">click</a> now",
                    "click [https://x.com/page] now"},
        ExtractCase{"text is the address without scheme", "<a href=\"https://x.com\">x.com</a>",
                    "x.com"},
        ExtractCase{"text has a trailing slash", "<a href=\" HTTPS://X.com \">x.com/</a>",
                    "x.com/"},
        ExtractCase{"mail address", "<a href=\"mailto:a@b.org\">a@b.org</a>", "a@b.org"},
        ExtractCase{"phone", "<a href=\"tel:123\">call</a>", "call [tel:123]"},
        ExtractCase{"script target adds nothing", "<a href=\"javascript:alert(1)\">t</a>", "t"},
        ExtractCase{"empty link text gives the target", "<a href=\"https://x.com\"></a>",
                    "[https://x.com]"},
        ExtractCase{"link inside a hidden element", "<div hidden><a href=\"https://x\">t</a></div>",
                    ""},
        ExtractCase{"alt text between words", "a<img alt=\" pic \">b", "a pic b"},
        ExtractCase{"tracking pixel", "a<img alt=pixel width=1>b", "ab"},
        ExtractCase{"tiny height", "<img alt=pixel height=\"2px\">", ""},
        ExtractCase{"percent width is no pixel", "<img alt=pic width=\"1%\">", "pic"},
        ExtractCase{"wide image", "<img alt=pic width=50>", "pic"},
        ExtractCase{"huge declared width", "<img alt=pic width=99999999999999999999999>", "pic"}));

INSTANTIATE_TEST_SUITE_P(
    HiddenAndPre, HTMLTextExtractorTable,
    ::testing::Values(
        ExtractCase{"script and style", "<script>x()</script>a<style>p{}</style>b", "ab"},
        ExtractCase{"hidden element", "<div hidden>x<p>y</p></div>z", "z"},
        ExtractCase{"hidden div separates", "a<div style=\"display:none\">x</div>b", "a\nb"},
        ExtractCase{"hidden span does not separate", "a<span hidden>x</span>b", "ab"},
        ExtractCase{"hidden image", "<img hidden alt=x>", ""},
        ExtractCase{"hidden br", "a<br style=\"display:none\">b", "ab"},
        ExtractCase{"head and title", "<head><title>T</title></head><body>x</body>", "x"},
        ExtractCase{"unclosed head is no wrapper", "<head><body>x", "x"},
        ExtractCase{"pre keeps spaces and line feeds", "<pre>a  b\r\n  c</pre>", "a  b\n  c"},
        ExtractCase{"pre after text", "x<pre>a\nb</pre>y", "x\n\na\nb\n\ny"}));

TEST(HTMLTextExtractor, DepthLimitKeepsTextAndReportsTruncation) {
  for (int64_t depth : {-5, 0, 1}) {
    const auto result =
        HTMLTextExtractor::extract("<div>a<div>b<p>c</p></div>d</div>e", depth, true);
    EXPECT_EQ(result.text, "abcd\ne") << depth;
    EXPECT_TRUE(result.truncated) << depth;
  }
}

TEST(HTMLTextExtractor, LongLinkTargetIsCutInTheBrackets) {
  const std::string target = "https://x.com/" + std::string(2500, 'a');
  const auto result = HTMLTextExtractor::extract("<a href=\"" + target + "\">go</a>", 128, false);
  EXPECT_EQ(result.text, "go [" + target.substr(0, 2000) + "]");
}

// Deep and broken input: unclosed and hidden elements pile up on the stack, and a stray end tag
// must not walk it each time, or this takes minutes instead of milliseconds.
TEST(HTMLTextExtractor, DeepHiddenNestingWithStrayEndTagsStaysLinear) {
  std::string html;
  constexpr int count = 100000;
  for (int i = 0; i < count; ++i) {
    html += "<div hidden>";
  }
  for (int i = 0; i < count; ++i) {
    html += "</span>";
  }
  html += "x";
  const auto result = HTMLTextExtractor::extract(html, INT64_MAX, true);
  EXPECT_EQ(result.text, "");
  EXPECT_FALSE(result.truncated);

  std::string visible;
  for (int i = 0; i < count; ++i) {
    visible += "<b>";
  }
  for (int i = 0; i < count; ++i) {
    visible += "</i>";
  }
  EXPECT_EQ(HTMLTextExtractor::extract(visible + "x", INT64_MAX, true).text, "x");
}

// Deep quotes over short lines: every line carries its quote prefix, so the prefix must stay
// bounded or the text grows with depth times lines (128 levels over 4 MiB of short lines made
// hundreds of megabytes).
TEST(HTMLTextExtractor, DeepQuotesOverShortLinesStayASmallMultipleOfTheInput) {
  std::string html;
  for (int i = 0; i < 128; ++i) {
    html += "<blockquote>";
  }
  for (int i = 0; i < 20000; ++i) {
    html += "<br>x";
  }
  const auto result = HTMLTextExtractor::extract(html, 128, true);
  EXPECT_FALSE(result.truncated);
  EXPECT_LE(result.text.size(), 5 * html.size()) << "text of " << result.text.size() << " bytes";
  EXPECT_TRUE(result.text.ends_with("\n> > > > > > > > [128] x"));
}

std::string repeatedText(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out += unit;
  }
  return out;
}

// Texts of several mebibytes, written in pieces: trailing white space taken back across a piece's
// end, a link whose text straddles two pieces, and short quoted lines that make the text several
// times its message.
TEST(HTMLTextExtractor, LongTextsReadTheSameAcrossItsPieces) {
  constexpr std::size_t mebibyte = std::size_t{1} << 20;
  std::string deepLines;
  std::string deepText;
  for (int i = 0; i < 1536; ++i) {
    deepLines += "<blockquote>";
  }
  constexpr std::size_t lines = 800'000;
  deepLines += repeatedText("a<br>", lines);
  deepText = repeatedText("> > > > > > > > [64] a\n", lines);
  deepText.pop_back();
  const struct {
    const char* label;
    std::string html;
    std::string text;
  } cases[] = {
      {"spaces before a break across pieces",
       "<pre>" + std::string(mebibyte - 1, 'x') + "  </pre>y",
       std::string(mebibyte - 1, 'x') + "\n\ny"},
      {"link text across pieces",
       std::string(mebibyte - 4, 'a') + " <a href=\"https://example.org/\">example.org</a>",
       std::string(mebibyte - 4, 'a') + " example.org"},
      {"link target after text across pieces",
       std::string(mebibyte - 4, 'a') + " <a href=\"https://example.org/\">go there</a>",
       std::string(mebibyte - 4, 'a') + " go there [https://example.org/]"},
      {"deep quotes over short lines", deepLines, deepText},
  };
  for (const auto& c : cases) {
    const auto result = HTMLTextExtractor::extract(c.html, 64, true);
    EXPECT_EQ(result.text.size(), c.text.size()) << c.label;
    EXPECT_TRUE(result.text == c.text) << c.label;
  }
}

struct OutputLimitCase {
  const char* label;
  std::string html;
  std::size_t limit;
  std::string text;
  bool truncated;
};

void PrintTo(const OutputLimitCase& c, std::ostream* out) {
  *out << c.label;
}

class HTMLTextExtractorOutputLimit : public ::testing::TestWithParam<OutputLimitCase> {};

// The text stops at the limit, at a whole character, and says so; everything after it is left
// unread.
TEST_P(HTMLTextExtractorOutputLimit, StopsWritingAtTheLimit) {
  const auto result = HTMLTextExtractor::extract(GetParam().html, 128, true, GetParam().limit);
  EXPECT_EQ(result.text, GetParam().text);
  EXPECT_EQ(result.truncated, GetParam().truncated);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HTMLTextExtractorOutputLimit,
    ::testing::Values(
        OutputLimitCase{"within the limit", "<p>hello</p>", 5, "hello", false},
        OutputLimitCase{"cut inside a word", "<p>hello world</p>", 8, "hello wo", true},
        OutputLimitCase{"never inside a character", "\xC3\xA9\xC3\xA9\xC3\xA9", 5,
                        "\xC3\xA9\xC3\xA9", true},
        OutputLimitCase{"a prefix counts", "<blockquote>quoted text</blockquote>", 6, "> quot",
                        true},
        OutputLimitCase{"a link target counts", "<a href=\"https://x.org/\">go</a>", 6, "go [ht",
                        true},
        OutputLimitCase{"zero writes nothing", "<p>x</p>", 0, "", true},
        OutputLimitCase{"nothing to write is no cut", "<p> </p>", 0, "", false}));

TEST(HTMLTextExtractor, MegabyteAttributeAndUnclosedTag) {
  const std::string huge(1 << 20, 'a');
  EXPECT_EQ(HTMLTextExtractor::extract("<p title=\"" + huge + "\">x</p><p", 128, true).text, "x");
}

} // namespace
} // namespace zarodido
