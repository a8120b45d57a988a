// A signature's HTML passes the system's HTML sanitizer before it becomes rich text: hostile
// signatures (scripts, event attributes, remote and local-file images, script links, style
// loads, frames, forms — also in the spellings that slip past pattern matching) leave nothing
// active in the editor's document or in the outgoing HTML, while text, emphasis, safe links and
// data pictures stay.

#include "RichText/RichTextDocument.h"
#include "RichText/SignatureStore.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {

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
    const auto document = SignatureStore::attributed(SignatureStore::normalize(html));
    ASSERT_TRUE(document);
    EXPECT_NE(document->toPlainText().toStdString().find("Ann Example"), std::string::npos);
    const std::string out = SignatureStore::html(*document);
    for (const char* active : {"script", "onclick", "onerror", "onload", "onmouseover", "javascript", "vbscript",
                               "iframe", "http://", "https://", "file:", "@import", "url(", "<style", "<form",
                               "<input", "<svg"}) {
      EXPECT_EQ(out.find(active), std::string::npos) << active << " survived in " << out;
    }
    EXPECT_NE(out.find("font-weight:700"), std::string::npos) << "emphasis stays: " << out;
  }

  // What a signature may hold stays: a safe link and a data picture.
  const auto kept = SignatureStore::attributed(SignatureStore::normalize(
      "<div>Ann <a href=\"mailto:ann@example.test\">mail me</a></div><img src=\"" + pixel + "\" alt=\"logo\">"));
  const std::string out = SignatureStore::html(*kept);
  EXPECT_NE(out.find("mailto:ann@example.test"), std::string::npos) << out;
  EXPECT_NE(out.find("<img"), std::string::npos) << out;
}

} // namespace
} // namespace brisvane
