// The forward scans that read pasted, signature and draft text find exactly what the expressions
// they replace found: each row compares a scan with its expression (run by the regex wrapper on
// short texts, where backtracking costs nothing) over thousands of texts made of the pieces that
// matter to it (markers, quotes, brackets, terminators, Unicode spaces and digits). The shapes
// that made the expressions slow are in HostileScanShapesStayLinear; no row here times anything.

#include "RichText/MarkdownSyntax.h"
#include "RichText/RichPaste.h"
#include "RichText/TextScan.h"
#include "Support/Text/Regex.h"
#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace brisvane {
namespace {
using zarodido::text::Regex;
using zarodido::text::RegexOptions;

/// Texts of up to `most` pieces drawn from `alphabet`, the same every run.
std::vector<std::string> texts(const std::vector<std::string>& alphabet, int count, int most, unsigned seed) {
  // The fixed seed and the plain modulo keep the draws the same on every standard library;
  // std::uniform_int_distribution may give different values on each. A failing text therefore
  // comes back on the next run.
  std::mt19937 random(seed);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string text;
    const int pieces = static_cast<int>(random() % static_cast<unsigned>(most + 1));
    // A piece listed twice in the alphabet is drawn twice as often. The alphabet must not be
    // empty, or the modulo divides by zero.
    for (int k = 0; k < pieces; ++k) text += alphabet[random() % alphabet.size()];
    out.push_back(std::move(text));
  }
  return out;
}

// There is no line feed or carriage return here, because each text stands for one line. Doubled
// "#" and " " make headings and indents common, and "123456789" followed by "0" gives ten digits,
// one more than \d{1,9} takes.
const std::vector<std::string> markdownPieces = {
    "#", "#", " ", " ", "\t", "-", "*", "_", "`", "~", "[", "]", "(", ")", "http://", "mailto:", "a", "b", "1", "12",
    "123456789", "0", ".", ">", "|", ":", "x", "X", "\v", "\f", "\u2028", "\u0085", "\u0663", "\u3000", "\u00a0", "é"};
// The lambda copies markdownPieces during static initialization, so it must stay below that vector
// in this file. The longer markers are added whole because drawing "`" three times in a row would
// be rare.
const std::vector<std::string> multiLinePieces = [] {
  auto pieces = markdownPieces;
  for (const char* more : {"\n", "\n", "\r", "\r\n", "**", "__", "~~", "---", "```"}) pieces.emplace_back(more);
  return pieces;
}();

TEST(PasteScan, MarkdownLineFormsFindWhatTheirExpressionsFind) {
  const Regex heading("^ {0,3}(#{1,6})[ \\t]+(.*?)(?:[ \\t]+#+)?[ \\t]*$");
  const Regex listItem("^( *)([-*+]|(\\d{1,9})[.)])[ \\t]+(.*)$");
  const Regex quote("^ {0,3}> ?(.*)$");
  const Regex task("^\\[([ xX])\\][ \\t]+");
  const Regex ordered("^\\d{1,9}([.)])([ \\t]|$)");
  struct Row {
    const char* name;
    Regex pattern;
    std::function<bool(std::string_view)> scan;
  };
  // These four forms are compared as yes or no. In the rule pattern \1 asks for the same mark
  // again, so "- - -" is a rule and "- - *" is not.
  const Row rows[] = {
      {"fence", Regex("^ {0,3}(```|~~~)"), MarkdownSyntax::fence},
      {"rule", Regex("^ {0,3}([-*_])( *\\1){2,} *$"), MarkdownSyntax::rule},
      {"separator", Regex("^ *\\|? *:?-+:? *(\\| *:?-+:? *)*\\|? *$"), MarkdownSyntax::separator},
      {"block start", Regex("^(#{1,6}([ \\t]|$)|>|[-+*][ \\t]|```|~~~|([-*_])( *\\3){2,} *$)"), MarkdownSyntax::blockStart},
  };
  for (const auto& line : texts(markdownPieces, 20000, 10, 1)) {
    SCOPED_TRACE(line);
    for (const auto& row : rows) EXPECT_EQ(row.scan(line), row.pattern.firstMatch(line).has_value()) << row.name;

    const auto h = MarkdownSyntax::heading(line);
    const auto hm = heading.firstMatch(line);
    // ASSERT stops the test when one side matched and the other did not; the comparisons below
    // would otherwise dereference an empty result. The other optional results follow the same
    // pattern.
    ASSERT_EQ(h.has_value(), hm.has_value()) << "heading";
    if (h) {
      // For "## a #" both sides must give level 2 and the text "a": the closing marks and the
      // spaces around them belong to neither.
      EXPECT_EQ(h->level, static_cast<int>(hm->text(1).size()));
      EXPECT_EQ(h->text, hm->text(2));
    }
    const auto item = MarkdownSyntax::listItem(line);
    const auto im = listItem.firstMatch(line);
    ASSERT_EQ(item.has_value(), im.has_value()) << "list item";
    if (item) {
      // Group 3 takes part for numbered items alone, so "12) a" has the number "12" and "- a" has
      // none.
      EXPECT_EQ(item->number.has_value(), im->participated(3));
      if (item->number) {
        EXPECT_EQ(*item->number, im->text(3));
      }
      EXPECT_EQ(item->content, im->text(4));
    }
    const auto q = MarkdownSyntax::quote(line);
    const auto qm = quote.firstMatch(line);
    ASSERT_EQ(q.has_value(), qm.has_value()) << "quote";
    if (q) {
      EXPECT_EQ(*q, qm->text(1));
    }
    const auto t = MarkdownSyntax::task(line);
    const auto tm = task.firstMatch(line);
    ASSERT_EQ(t.has_value(), tm.has_value()) << "task";
    if (t) {
      EXPECT_EQ(t->ticked, tm->text(1) != " ");
      // The pattern is anchored at the start, so the end of the match is also its length: 4 for
      // "[x] a", counting the space.
      EXPECT_EQ(t->length, tm->range(0)->end);
    }
    const auto o = MarkdownSyntax::orderedMarker(line);
    const auto om = ordered.firstMatch(line);
    ASSERT_EQ(o.has_value(), om.has_value()) << "ordered";
    if (o) {
      // The scan returns the offset of the delimiter, which equals the number of digits before it:
      // 2 for "12. a".
      EXPECT_EQ(*o, om->range(1)->begin);
    }
  }
}

TEST(PasteScan, MarkdownSignsFindWhatTheirExpressionsFind) {
  // With this option ^ and $ match at each line, so a heading on the second line of a text counts
  // too.
  constexpr RegexOptions lines{.anchorsMatchLines = true};
  std::vector<Regex> strong;
  // The separator is stricter here than in the line test: it needs three dashes and at least two
  // columns, so "-" passes there but is no strong sign.
  for (const char* pattern : {"^ {0,3}#{1,6}[ \\t]+\\S", "^ {0,3}(```|~~~)", "^ *\\|? *:?-{3,}:? *(\\| *:?-{3,}:? *)+\\|? *$",
                              "(\\*\\*|__)\\S([^\\n]*?\\S)?\\1", "~~\\S([^\\n]*?\\S)?~~", "`[^`\\n]+`",
                              "\\[[^\\]\\n]+\\]\\((https?://|mailto:)[^)\\s]+\\)"})
    strong.emplace_back(pattern, lines);
  // Weak numbers stop at three digits, where a list item takes nine: "1234. a" is a list item but
  // no weak sign.
  const Regex weak("^ *([-*+]|\\d{1,3}[.)]|>)[ \\t]+\\S", lines);
  for (const auto& text : texts(multiLinePieces, 30000, 14, 2)) {
    SCOPED_TRACE(text);
    const bool expected = std::any_of(strong.begin(), strong.end(), [&](const Regex& r) { return r.search(text); });
    EXPECT_EQ(MarkdownSyntax::strong(text), expected);
    // The number of signs must agree, not just their presence: "- a\n- b" counts 2.
    EXPECT_EQ(MarkdownSyntax::weak(text, 1000), weak.countMatches(text));
  }
}

TEST(PasteScan, SpreadsheetRemovalsFindWhatTheirExpressionsFind) {
  constexpr RegexOptions paste{.caseInsensitive = true, .dotMatchesLineSeparators = true};
  std::vector<Regex> unsafe;
  // The patterns run in this order, each on what the last one left. Whole elements go first: if
  // the tag pattern came before, "<script>x</script>" would leave "x</script>". The img lookahead
  // keeps pictures whose src starts with data: or mail-sig:.
  for (const char* pattern :
       {"<(script|iframe|object|embed|applet|form|svg|math|video|audio|frameset|noscript|template)\\b.*?</\\1\\s*>",
        "<(script|iframe|object|embed|applet|form|link|meta|base|input|button|textarea|select|frame|source|track|video|"
        "audio|picture)\\b[^>]*>",
        "<img\\b(?![^>]*\\bsrc\\s*=\\s*[\"']?(data|mail-sig):)[^>]*>",
        "\\s(on[a-z]+|background|srcset|lowsrc|dynsrc|poster|formaction|action|xlink:href)\\s*=\\s*(\"[^\"]*\"|'[^']*'|["
        "^\\s>]+)",
        "\\shref\\s*=\\s*[\"']?\\s*(javascript|vbscript|data):[^\\s>]*", "@import[^;]*;?", "url\\s*\\([^)]*\\)",
        "expression\\s*\\("})
    unsafe.emplace_back(pattern, paste);
  const Regex excel("<meta[^>]+name\\s*=\\s*[\"']?progid[\"']?[^>]+content\\s*=\\s*[\"']?excel\\.sheet", paste);
  // Comments, head and style go with their content, while html, body and the Google Sheets element
  // lose just their tags: "<body>x</body>" leaves "x".
  const Regex wrapper("<!--.*?-->|<!doctype[^>]*>|<head\\b.*?</head\\s*>|<style\\b.*?</style\\s*>|<meta\\b[^>]*>|</?("
                      "html|body|google-sheets-html-origin)\\b[^>]*>",
                      paste);
  // "x" and "_" right after a tag name take away the word boundary, so "<svgx" must not count as
  // "<svg". "SCRIPT", "Img" and "OnLoad" check that case is ignored.
  const std::vector<std::string> pieces = {
      "<",      ">",         "</",       " ",      "\n",      "\u00a0", "\"",        "'",          "=",      "/",
      "script", "SCRIPT",    "svg",      "img",    "Img",     "src",    "data:",     "mail-sig:",  "x",      "_",
      "on",     "onclick",   "OnLoad",   "poster", "action",  "href",   "javascript:", "vbscript:", "@import", ";",
      "url",    "(",         ")",        "expression", "input", "meta", "name",      "progid",     "content", "excel.sheet",
      "<!--",   "-->",       "<!doctype", "head",  "style",   "html",   "body",      "google-sheets-html-origin", "é"};
  for (const auto& html : texts(pieces, 30000, 12, 3)) {
    SCOPED_TRACE(html);
    std::string expected = html;
    for (const auto& pattern : unsafe) expected = pattern.replaceAll(expected, "");
    EXPECT_EQ(RichPaste::withoutUnsafe(html), expected);
    EXPECT_EQ(RichPaste::hasExcelProgID(html), excel.search(html));
    EXPECT_EQ(RichPaste::withoutWrapper(html), wrapper.replaceAll(html, ""));
    // Trimming comes last so that spaces made from &nbsp; at either end go too: "<p>&nbsp;a</p>"
    // gives "a".
    std::string visible = Regex("<[^>]*>").replaceAll(html, "");
    visible = zarodido::text::trimmingWhiteSpaceAndLineBreaks(scan::replacing(visible, "&nbsp;", " "));
    EXPECT_EQ(scan::visibleText(html), visible);
  }
}

} // namespace
} // namespace brisvane
