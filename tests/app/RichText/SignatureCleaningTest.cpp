// A signature's HTML passes the system's HTML sanitizer before it becomes rich text: hostile
// signatures (scripts, event attributes, remote and local-file images, script links, style
// loads, frames, forms — also in the spellings that slip past pattern matching) leave nothing
// active in the editor's document or in the outgoing HTML, while text, emphasis, safe links and
// data pictures stay.

#include "Operations/Operations.h"
#include "RichText/RichTextDocument.h"
#include "RichText/SignatureStore.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {

// Feeds signature HTML to SignatureStore and checks what is left at three points: the sanitized
// string, the rich-text document, and the HTML exported from that document. The hostile samples
// take the whole way through normalize, attributed and html, while the removal table calls
// sanitize alone and compares exact strings. The last test decides which signatures count as blank
// and holds Operations::worthKeeping to the opposite answer.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SignatureCleaning, HostileSignaturesLeaveNothingActive) {
  const std::string pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  const char* hostile[] = {
      "<div onmouseover=\"steal()\">Ann <b>Example</b></div><script>document.cookie</script>",
      "<div>Ann <b>Example</b></div><img src=\"https://evil.example/track.gif\" onerror=\"x()\">",
      "<div>Ann <b>Example</b></div><img src=\"file:///etc/passwd\"><iframe src=\"https://evil.example\"></iframe>",
      "<div>Ann <b>Example</b></div><a href=\"javascript:alert(1)\">call</a><a href=\"vbscript:run\">vb</a>",
      "<div style=\"background:url(https://evil.example/x.png)\">Ann <b>Example</b></div><style>@import 'https://evil.example/a.css';</style>",
      "<div>Ann <b>Example</b></div><form action=\"https://evil.example\"><input name=\"p\"></form>",
      // Spellings a regular expression misses: a split tag, an entity in the scheme, no quotes.
      "<div>Ann <b>Example</b></div><scr<script>ipt>alert(1)</script><a href=\"jav&#x61;script:alert(1)\">x</a>"
      "<img src=https://evil.example/p.gif onerror=alert(1)><svg onload=alert(1)></svg>",
  };
  for (const char* html : hostile) {
    SCOPED_TRACE(html);
    // The same order of steps in each of these tests: normalize works on the HTML string, and
    // attributed then builds the document from its result.
    const auto document = SignatureStore::attributed(SignatureStore::normalize(html));
    ASSERT_TRUE(document);
    // The name is split by the <b> tag in the input, so finding it whole shows that both runs
    // survived side by side.
    EXPECT_NE(document->toPlainText().toStdString().find("Ann Example"), std::string::npos);
    const std::string out = SignatureStore::html(*document);
    for (const char* active : {"script", "onclick", "onerror", "onload", "onmouseover", "javascript", "vbscript",
                               "iframe", "http://", "https://", "file:", "@import", "url(", "<style", "<form",
                               "<input", "<svg"}) {
      EXPECT_EQ(out.find(active), std::string::npos) << active << " survived in " << out;
    }
    // The <b> of the input comes out as a style, so the weight is looked for and not the tag.
    EXPECT_NE(out.find("font-weight:700"), std::string::npos) << "emphasis stays: " << out;
  }

  // What a signature may hold stays: a safe link and a data picture.
  const auto kept = SignatureStore::attributed(SignatureStore::normalize(
      "<div>Ann <a href=\"mailto:ann@example.test\">mail me</a></div><img src=\"" + pixel + "\" alt=\"logo\">"));
  const std::string out = SignatureStore::html(*kept);
  EXPECT_NE(out.find("mailto:ann@example.test"), std::string::npos) << out;
  EXPECT_NE(out.find("<img"), std::string::npos) << out;
}

TEST(SignatureCleaning, AFontFaceThatImitatesAnAttributeKeepsItsWords) {
  // Each font name holds a quote of the other kind. Written unescaped into a double-quoted
  // attribute, the first one would end the value at Evil and turn the rest into an onclick
  // attribute.
  for (const char* html : {"<div><font face='Evil\" onclick=\"alert(1)'>Ann Example</font></div>",
                           "<div><font face='Evil\" onclick=alert(1) x=\"'>Ann Example</font></div>",
                           "<div><span style='font-family:\"Evil\\\" onmouseover=alert(1)\"'>Ann Example</span></div>"}) {
    SCOPED_TRACE(html);
    const auto document = SignatureStore::attributed(SignatureStore::normalize(html));
    ASSERT_TRUE(document);
    // Compared as a whole, so no piece of the font name may spill into the visible text.
    EXPECT_EQ(document->toPlainText().toStdString(), "Ann Example");
    const std::string out = SignatureStore::html(*document);
    // The names are searched for where an attribute could begin, after a space or a closing quote.
    // The bare word inside a value is no failure.
    for (const char* attribute : {" onclick=", " onmouseover=", "\" onclick", "\" onmouseover"})
      EXPECT_EQ(out.find(attribute), std::string::npos) << attribute << " is an attribute in " << out;
  }
}

TEST(SignatureCleaning, SanitizeRemovals) {
  struct Case {
    const char* name;
    std::string html;
    std::string sanitized;
  };
  // The results are exact, so whatever is not removed keeps its spelling: `class=x` stays unquoted
  // and `SRC` stays in capitals. A script link keeps its attribute and quotes and only the value
  // becomes "#". In the long rows 65536 / 7 gives 9362 copies of "<script", which come back
  // unchanged because no tag ends, while 8192 complete "<script>" tags vanish.
  const Case cases[] = {
      {"a handler goes with its value", "<div onclick=\"steal()\" class=x>Hi</div>", "<div class=x>Hi</div>"},
      {"handlers of every quoting", "<a onClick='x' onload=y href=\"#a\">a</a>", "<a href=\"#a\">a</a>"},
      {"a handler without white space before it", "<a href=\"x\"onclick=\"y\">a</a>", "<a href=\"x\">a</a>"},
      {"a script link points at #", "<a href='javascript:alert(1)'>a</a><img SRC=\" vbscript:x\">",
       "<a href='#'>a</a><img SRC=\"#\">"},
      {"a data-href too", "<a data-href=\"javascript:x\">a</a>", "<a data-href=\"#\">a</a>"},
      {"a style element with its content", "a<style>p{color:red}</style>b", "ab"},
      {"spaced tags of a script element", "a< script type=x>alert(1)< / SCRIPT >b", "ab"},
      {"tags of active elements", "a<input name=p><meta charset=x></form>b", "ab"},
      {"an unclosed script keeps what follows, without its tag", "a<script src=x>b", "ab"},
      {"text that only reads like a handler stays", "<p>call on=me, onwards = 3</p>", "<p>call on=me, onwards = 3</p>"},
      {"a quoted value that imitates a handler stays one value", "<font face='a\" onclick=\"b'>w</font>",
       "<font face='a\" onclick=\"b'>w</font>"},
      // The shapes that took an expression seconds: many openings and never a close.
      {"\"<script\" again and again, no tag ends", repeated("<script", 64 * 1024 / 7), repeated("<script", 64 * 1024 / 7)},
      {"\"<script>\" again and again, no element ends", repeated("<script>", 64 * 1024 / 8), ""},
      {"quotes that never close where a handler's would", "<a" + repeated(" onx=\"", 8000) + ">", "<a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(SignatureStore::sanitize(c.html), c.sanitized) << c.name;
}

TEST(SignatureCleaning, BlankSignaturesAndDraftsWorthKeeping) {
  struct Case {
    const char* name;
    std::string html;
    bool blank;
  };
  // Blank means that nothing would be visible. Tags have to go before entities are read, so
  // "<b>&nb</b>sp;" joins to one non-breaking space and is blank. A lone "<" starts no complete
  // tag and counts as text, but "<>" is removed as a tag, so 32768 pairs leave nothing. A picture
  // counts as content although it has no text.
  const Case cases[] = {
      {"empty paragraph", "<div><br></div>", true},
      {"only a non-breaking space", "<div>&nbsp;</div>", true},
      {"a picture", "<img src=\"mail-sig://abcdefgh.png\">", false},
      {"text", "<div>Ann</div>", false},
      {"an entity split by a tag", "<b>&nb</b>sp;", true},
      {"an unclosed tag shows its text", "<div>&nbsp;</div><span", false},
      {"64 KB of \"<\"", std::string(64 * 1024, '<'), false},
      {"64 KB of \"<>\"", repeated("<>", 32 * 1024), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignatureStore::isBlank(c.html), c.blank) << c.name;
    // Both functions get the same HTML, so a signature that one calls blank can never be kept by
    // the other.
    EXPECT_EQ(Operations::worthKeeping(c.html), !c.blank) << c.name;
  }
}

} // namespace
} // namespace brisvane
