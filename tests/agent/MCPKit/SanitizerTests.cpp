#include "MCPKit/MCPSanitizer.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

TEST(MCPSanitizerPlainText, GivesTheExactTextForEachShape) {
  struct Case {
    std::string name;
    std::string input;
    long max;
    std::string text;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"script content never reaches the agent", "a<script type=x>steal()</script>b", 100, "a b",
       false},
      {"an unclosed script loses only its opening tag", "a<script>steal()", 100, "asteal()", false},
      {"the long s counts as an s", "a<\u017Fcript>x</script>b", 100, "a b", false},
      {"style and head elements, any case", "<HEAD><title>t</title></head>x<STYLE>p{}</Style>y",
       100, "x y", false},
      {"comments", "a<!-- hidden -->b<!-->c", 100, "a bc", false},
      {"line-breaking tags", "one<br/>two</p>three</DIV>four</li>five</tr>six", 100,
       "one\ntwo\nthree\nfour\nfive\nsix", false},
      {"other tags go, attributes and all", "<p class=\"x\">hi <b>there</b></p>", 100, "hi there",
       false},
      {"declarations and processing instructions", "<!DOCTYPE html><?xml v?>x", 100, "x", false},
      {"the six entities, &amp; last",
       "&lt;b&gt; &quot;q&quot; &#39;s&#39; &amp;lt; &apos; a&nbsp;b", 100,
       "<b> \"q\" 's' &lt; &apos; a b", false},
      {"carriage returns go", "line one\r\nline two\r\n", 100, "line one\nline two", false},
      {"four blank lines become one empty line", "a\n\n\n\n\nb", 100, "a\n\nb", false},
      {"only tags and white space", "  <div> </div> <br> ", 100, "", false},
      {"exactly the limit is not truncated", "abcde", 5, "abcde", false},
      {"one more is truncated", "abcdef", 5, "abcde", true},
      {"limits count characters, not bytes", "e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301", true},
      {"hidden characters inside a word close it up", "pay\u200Bpal \u202Eevil\u202C", 100,
       "paypal evil", false},
      {"a no-break space stays", "a\u00A0b", 100, "a\u00A0b", false},
      {"a tab stays", "a\tb", 100, "a\tb", false},
  };
  for (const Case& c : cases) {
    const MCPSanitizer::PlainText result = MCPSanitizer::plainText(c.input, c.max);
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(result.truncated, c.truncated) << c.name;
  }
}

TEST(MCPSanitizerPlainText, AnOpeningTagThatIsNeverClosedLeavesLaterElementsAlone) {
  // Each of these is searched for its end once; the unclosed ones stay text.
  std::string input;
  for (int i = 0; i < 2000; ++i)
    input += "<script>x";
  const std::string text = MCPSanitizer::plainText(input, 1000000).text;
  EXPECT_EQ(text, std::string(2000, 'x'));
  EXPECT_EQ(MCPSanitizer::plainText("</script><script x", 100).text, "<script x");
}

TEST(MCPSanitizerStripHidden, DropsInvisibleFormattingAndControls) {
  const std::string hidden =
      "\u200B\u200C\u200D\u2060\uFEFF\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069"
      "\x01\r\x7F\u0080\u009F";
  EXPECT_EQ(MCPSanitizer::stripHidden("a" + hidden + "b\t\nc\u00A0\u200E"), "ab\t\nc\u00A0\u200E");
}

TEST(MCPSanitizerSnippet, IsOneLineAndMarksACut) {
  EXPECT_EQ(MCPSanitizer::snippet("Hello\n\n  <b>world</b>", 100), "Hello world");
  const std::string cut = MCPSanitizer::snippet(std::string(300, 'a'), 120);
  EXPECT_EQ(cut, std::string(120, 'a') + "...");
  EXPECT_EQ(MCPSanitizer::snippet(std::string(120, 'a'), 120), std::string(120, 'a'));
}

} // namespace
} // namespace mcpkit
