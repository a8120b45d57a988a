/*
 * Runs HTML through DefaultHTMLSanitizer and checks the exact markup that comes out, along with
 * the number of blocked remote resources, the number of suspicious links and the truncation flag.
 * Six lists of cases feed one parameterised test body, and a case that needs other settings
 * carries a policy that differs from the common one in a single field. The plain tests below cover
 * image hosts, the limit on language tags, hostile markup and very large input. The hostile markup
 * test reads the output back through HTMLTokenizer, so it judges elements and attributes and not
 * raw text.
 */
#include "Rendering/DefaultHTMLSanitizer.h"
#include "Rendering/HTML/HTMLToken.h"
#include "Rendering/HTML/HTMLTokenizer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zarodido {
namespace {

// The common starting point: no remote content, cid: images rewritten to a private scheme, 4 MiB
// of input and 128 levels of nesting. Changing a value here changes the meaning of each case that
// names no policy.
HTMLSanitizationPolicy detailPolicy() {
  HTMLSanitizationPolicy policy;
  policy.allowRemoteContent = false;
  policy.inlineImageScheme = "zarodido-cid";
  policy.maxInputBytes = 4194304;
  policy.maxDepth = 128;
  return policy;
}

// The cases fill this struct by position, so a new field belongs at the end. The counts and the
// flag default to zero and false and are compared all the same, so a case that leaves them out
// asserts that nothing was counted or cut.
struct SanitizeCase {
  const char* label;
  std::string html;
  std::string expected;
  int64_t blocked = 0;
  int64_t suspicious = 0;
  bool truncated = false;
  HTMLSanitizationPolicy policy = detailPolicy();
};

// Names a failing case by its label, which keeps long HTML out of the test output.
void PrintTo(const SanitizeCase& c, std::ostream* out) {
  *out << c.label;
}

// Remote content allowed still means https alone for images: the table of images below has an http
// source that stays blocked under this policy.
HTMLSanitizationPolicy withRemote() {
  auto policy = detailPolicy();
  policy.allowRemoteContent = true;
  return policy;
}

// Without a scheme there is nothing to rewrite to, so a cid: address is kept as it was written.
HTMLSanitizationPolicy withoutScheme() {
  auto policy = detailPolicy();
  policy.inlineImageScheme.reset();
  return policy;
}

HTMLSanitizationPolicy withDepth(int64_t depth) {
  auto policy = detailPolicy();
  policy.maxDepth = depth;
  return policy;
}

HTMLSanitizationPolicy withInputBytes(int64_t bytes) {
  auto policy = detailPolicy();
  policy.maxInputBytes = bytes;
  return policy;
}

class DefaultHTMLSanitizerTable : public ::testing::TestWithParam<SanitizeCase> {};

// All four results are checked for each case, so a change that leaves the markup alone but
// miscounts still fails.
TEST_P(DefaultHTMLSanitizerTable, Sanitizes) {
  const auto& c = GetParam();
  const auto result = DefaultHTMLSanitizer().sanitize(c.html, c.policy);
  EXPECT_EQ(result.html, c.expected);
  EXPECT_EQ(result.blockedRemoteResourceCount, c.blocked);
  EXPECT_EQ(result.suspiciousLinkCount, c.suspicious);
  EXPECT_EQ(result.wasTruncated, c.truncated);
}

// An element outside the allowed set loses its tags and keeps its text, whereas form controls lose
// their content as well. The literal with \x01 is split because a hexadecimal escape would
// otherwise take the following "f" as another digit. The zero-width joiner and non-joiner stay,
// since emoji sequences and some scripts need them, while other invisible characters go.
INSTANTIATE_TEST_SUITE_P(
    Structure, DefaultHTMLSanitizerTable,
    ::testing::Values(
        SanitizeCase{"empty", "", ""},
        SanitizeCase{"sibling paragraphs", "<p>a<p>b", "<p>a</p><p>b</p>"},
        SanitizeCase{"unclosed b closed at the end", "<b>x", "<b>x</b>"},
        SanitizeCase{"stray end tag", "x</i>y", "xy"},
        SanitizeCase{"end tag closes inner elements", "<b><i>x</b>y", "<b><i>x</i></b>y"},
        SanitizeCase{"th leaves an open td alone", "<table><tr><td>a<th>b</table>",
                     "<table><tr><td>a<th>b</th></td></tr></table>"},
        SanitizeCase{"unknown element keeps its text", "<font color=red>x</font><center>y", "xy"},
        SanitizeCase{"form controls go with content",
                     "<form>a<textarea>t</textarea><button>b</button><select><option>o</select>"
                     "</form>",
                     "a"},
        SanitizeCase{"br and hr are bare", "a<br/><hr class=x id=y>b", "a<br><hr>b"},
        SanitizeCase{"self-closing slash ignored", "<div/>x", "<div>x</div>"},
        SanitizeCase{"comments and doctype vanish", "<!DOCTYPE html><!-- c -->x", "x"},
        SanitizeCase{"text escaped", "a &amp; b &lt;script&gt; \"q\" 'x' > 1",
                     "a &amp; b &lt;script&gt; &quot;q&quot; 'x' &gt; 1"},
        SanitizeCase{"white space kept", "a \n\t b", "a \n\t b"},
        SanitizeCase{"invisible characters dropped",
                     "a\u200Bb\u202Ec\u00ADd&#x200B;e\x01"
                     "f",
                     "abcdef"},
        SanitizeCase{"joiners kept", "\U0001F469\u200D\U0001F4BB\u200Cx",
                     "\U0001F469\u200D\U0001F4BB\u200Cx"}));

// An element counts as blocked when it could have fetched something: frames, embeds, media, style
// sheets and preloads do, an icon link or plain style does not. The source inside the video adds
// nothing, so video and audio make 2. An unclosed head keeps its text, or one missing end tag
// would swallow the whole message. A hidden paragraph ends where the next begins, so the second
// one stays visible.
INSTANTIATE_TEST_SUITE_P(
    Dropped, DefaultHTMLSanitizerTable,
    ::testing::Values(
        SanitizeCase{"script", "a<script>alert(1)</script>b", "ab"},
        SanitizeCase{"hidden div with nested divs", "<div hidden>a<div>b<div>c</div></div>d</div>e",
                     "e"},
        SanitizeCase{"style-hidden span", "<span style=\"display:none\">x</span>y", "y"},
        SanitizeCase{"hidden paragraph ends at the next paragraph", "<p hidden>a<p>b", "<p>b</p>"},
        SanitizeCase{"iframe counts", "<iframe src=\"https://t\">inner</iframe>after", "after", 1},
        SanitizeCase{"embed counts", "<embed src=\"https://t\">x", "x", 1},
        SanitizeCase{"video and audio count", "<video><source src=x></video><audio></audio>", "",
                     2},
        SanitizeCase{"svg does not count", "<svg><a href=\"https://x\">t</a></svg>x", "x"},
        SanitizeCase{"style with import counts", "<style>@IMPORT 'x.css';</style>a", "a", 1},
        SanitizeCase{"style with url counts", "<style>p{background:URL(x)}</style>", "", 1},
        SanitizeCase{"plain style does not count", "<style>p{color:red}</style>", ""},
        SanitizeCase{"stylesheet link counts", "<link rel=\"Alternate StyleSheet\" href=x>", "", 1},
        SanitizeCase{"preload link counts", "<link rel=preload href=x>", "", 1},
        SanitizeCase{"icon link does not count", "<link rel=icon href=x>", ""},
        SanitizeCase{"closed head goes with content", "<head><title>T</title></head>x", "x"},
        SanitizeCase{"unclosed head keeps its content", "<html><head>x<body>y", "xy"},
        SanitizeCase{"event handlers and styles dropped",
                     "<div onclick=\"e()\" style=\"color:red\" class=c id=i>x</div>",
                     "<div>x</div>"}));

INSTANTIATE_TEST_SUITE_P(
    Links, DefaultHTMLSanitizerTable,
    ::testing::Values(
        SanitizeCase{"kept link", "<a href=\" https://x.com/a?b=1&amp;c=2 \" target=_blank>t</a>",
                     "<a href=\"https://x.com/a?b=1&amp;c=2\" rel=\"noopener noreferrer\">t</a>"},
        SanitizeCase{"mailto link", "<a href=\"MAILTO:a@b.org\" title='say \"hi\"'>m</a>",
                     "<a href=\"MAILTO:a@b.org\" title=\"say &quot;hi&quot;\" "
                     "rel=\"noopener noreferrer\">m</a>"},
        SanitizeCase{"script target", "<a href=\"javascript:alert(1)\">t</a>", "t"},
        SanitizeCase{"script target hidden by a tab", "<a href=\"java&#9;script:alert(1)\">t</a>",
                     "t"},
        SanitizeCase{"data target", "<a href=\"data:text/html,x\">t</a>", "t"},
        SanitizeCase{"scheme with tab and zero-width space still tested",
                     "<a href=\"ht&#9;tp&#x200B;s://x.com\">t</a>",
                     "<a href=\"ht\ttp\u200Bs://x.com\" rel=\"noopener noreferrer\">t</a>"},
        SanitizeCase{"no href", "<a name=x>t</a>", "t"},
        SanitizeCase{"other host", "<a href=\"https://evil.example\">https://bank.example</a>",
                     "<a href=\"https://evil.example\" rel=\"noopener noreferrer\">"
                     "https://bank.example</a>",
                     0, 1},
        SanitizeCase{"www on one side only",
                     "<a href=\"https://www.bank.example/x\">HTTPS://Bank.example</a>",
                     "<a href=\"https://www.bank.example/x\" rel=\"noopener noreferrer\">"
                     "HTTPS://Bank.example</a>"},
        SanitizeCase{"text with a space is no URL",
                     "<a href=\"https://evil.example\">www.bank.example now</a>",
                     "<a href=\"https://evil.example\" rel=\"noopener noreferrer\">"
                     "www.bank.example now</a>"},
        SanitizeCase{"www text across inline elements",
                     "<a href=\"https://evil.example\">www.<b>bank</b>.example</a>",
                     "<a href=\"https://evil.example\" rel=\"noopener noreferrer\">"
                     "www.<b>bank</b>.example</a>",
                     0, 1},
        SanitizeCase{"user information before the real host",
                     "<a href=\"https://bank.example@evil.example\">https://bank.example</a>",
                     "<a href=\"https://bank.example@evil.example\" rel=\"noopener noreferrer\">"
                     "https://bank.example</a>",
                     0, 1},
        SanitizeCase{"zero-width space in the text",
                     "<a href=\"https://bank.example\">https://bank\u200B.example</a>",
                     "<a href=\"https://bank.example\" rel=\"noopener noreferrer\">"
                     "https://bank.example</a>"},
        SanitizeCase{"closed by the end of input",
                     "<a href=\"https://evil.example\">https://bank.example",
                     "<a href=\"https://evil.example\" rel=\"noopener noreferrer\">"
                     "https://bank.example</a>",
                     0, 1}));

// A blocked remote image leaves its alternative text, while relative, data: and script sources
// vanish without text or count. A cid: name is decoded and then encoded again, so "logo%20one"
// doesn't become "logo%2520one", and the lone "%" in "50%" turns into "%25". An image opens no
// level of nesting, so it stays even at depth 0.
INSTANTIATE_TEST_SUITE_P(
    Images, DefaultHTMLSanitizerTable,
    ::testing::Values(
        SanitizeCase{"remote image blocked, alt left", "<img src=\"https://x/y.png\" alt=\"a<b\">",
                     "a&lt;b", 1},
        SanitizeCase{"http image blocked even when allowed", "<img src=\"http://x/y.png\" alt=a>",
                     "a", 1, 0, false, withRemote()},
        SanitizeCase{"https image kept when allowed",
                     "<img src=\" https://cdn.example.com/y.png \" alt=\"A&amp;B\" title=t "
                     "width=\" 100% \" height=50px onerror=e()>",
                     "<img src=\"https://cdn.example.com/y.png\" alt=\"A&amp;B\" title=\"t\" "
                     "width=\"100%\">",
                     0, 0, false, withRemote()},
        SanitizeCase{"cid rewritten", "<img src=\"cid:logo%20one\">",
                     "<img src=\"zarodido-cid://cid/logo%20one\">"},
        SanitizeCase{"cid with brackets and symbols", "<img src=\"CID:<a b@x.org>\" alt=\"\">",
                     "<img src=\"zarodido-cid://cid/a%20b%40x.org\">"},
        SanitizeCase{"cid with a broken escape", "<img src=\"cid:50%\">",
                     "<img src=\"zarodido-cid://cid/50%25\">"},
        SanitizeCase{"cid kept without a scheme", "<img src=\"cid:logo%20one\">",
                     "<img src=\"cid:logo%20one\">", 0, 0, false, withoutScheme()},
        SanitizeCase{"relative, data and script sources vanish",
                     "<img src=x.png alt=a><img src=\"data:image/png;base64,AA\"><img "
                     "src=\"javascript:x\"><img alt=b>",
                     ""},
        SanitizeCase{"hidden image not counted", "<img hidden src=\"https://x\" alt=a>", ""},
        SanitizeCase{"image ignores depth", "<img src=\"cid:a\">",
                     "<img src=\"zarodido-cid://cid/a\">", 0, 0, false, withDepth(0)}));

// The cases sit on the edges: a rowspan of 999 passes and 1000 does not, and five digits pass for
// a height while six fail for a width. White space around a colspan is trimmed, but " left" is
// refused as an alignment. Attributes come out in a fixed order, so align precedes dir although
// the input has them the other way round.
INSTANTIATE_TEST_SUITE_P(
    Attributes, DefaultHTMLSanitizerTable,
    ::testing::Values(
        SanitizeCase{"spans", "<td colspan=\" 2 \" rowspan=1000><td colspan=2x rowspan=999>",
                     "<td colspan=\"2\"></td><td rowspan=\"999\"></td>"},
        SanitizeCase{"table dimensions",
                     "<table width=600 height=\"12345\"><tr width=\"123456\"><td width=\"1.5\">",
                     "<table width=\"600\" height=\"12345\"><tr><td></td></tr></table>"},
        SanitizeCase{"div has no dimensions", "<div width=100>x</div>", "<div>x</div>"},
        SanitizeCase{"lang", "<span lang=en-GB>a</span><span lang=en_GB>b</span>",
                     "<span lang=\"en-GB\">a</span><span>b</span>"},
        SanitizeCase{"dir and align", "<p dir=RTL align=Center>x</p><p align=\" left\">y</p>",
                     "<p align=\"center\" dir=\"rtl\">x</p><p>y</p>"},
        SanitizeCase{"dir outside the set", "<p dir=\"ltr;x\">x</p>", "<p>x</p>"}));

// Past the depth limit the tags go and the text stays. The end tag of a dropped element must be
// swallowed with it: at depth 1 the first "</b>" in "<b><b>x</b>y</b>z" would otherwise close the
// outer element and leave "y" outside. The byte limit steps back to a whole character: "ab" and a
// four-byte emoji make 6 bytes, so a limit of 5 keeps just 2. A negative limit acts like 0.
INSTANTIATE_TEST_SUITE_P(
    Limits, DefaultHTMLSanitizerTable,
    ::testing::Values(
        SanitizeCase{"depth 2", "<div><div><div>t</div></div></div>", "<div><div>t</div></div>", 0,
                     0, true, withDepth(2)},
        SanitizeCase{"swallowed end tags do not close outer ones", "<b><b>x</b>y</b>z",
                     "<b>xy</b>z", 0, 0, true, withDepth(1)},
        SanitizeCase{"no input bytes", "<p>abc</p>", "", 0, 0, true, withInputBytes(0)},
        SanitizeCase{"negative input bytes", "x", "", 0, 0, true, withInputBytes(-1)},
        SanitizeCase{"exact input bytes", "abc", "abc", 0, 0, false, withInputBytes(3)},
        SanitizeCase{"cut before a four-byte character", "ab\U0001F600", "ab", 0, 0, true,
                     withInputBytes(5)},
        SanitizeCase{"cut closes open elements", "<p>abcdef</p>", "<p>ab</p>", 0, 0, true,
                     withInputBytes(5)}));

// Remote content on never opens a path to the reader's own machine or network: an image address
// that the public-address policy refuses is removed and counted like any blocked image, however
// its host is spelt.
TEST(DefaultHTMLSanitizer, RemoteImagesOnlyFromPublicHosts) {
  struct Row {
    std::string src;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"https://127.0.0.1:9/x.png", false},
      {"https://0x7f000001/x.png", false},
      {"https://2130706433/x.png", false},
      {"https://[::1]/x.png", false},
      {"https://localhost./x.png", false},
      {"https://LOCALHOST/x.png", false},
      {"https://user@cdn.example.com/x.png", false},
      {"https://@cdn.example.com/x.png", false},
      {"https://10.0.0.1/x.png", false},
      {"https://169.254.169.254/latest/meta-data", false},
      {"https://192.168.1.1/x.png", false},
      {"https://printer.local/x.png", false},
      {"https://router.home.arpa/x.png", false},
      {"https://cdn.example.com:x/x.png", false},
      {"https://cdn.example.com\\@10.0.0.1/x.png", false},
      {"https://cdn.example.com/x.png", true},
      {"https://cdn.example.com:8443/x.png", true},
      {"https://8.8.8.8/x.png", true},
  };
  for (const Row& row : rows) {
    const auto result =
        DefaultHTMLSanitizer().sanitize("<img src=\"" + row.src + "\" alt=\"A\">", withRemote());
    // A refused image shrinks to its alternative text "A" and adds one to the count, so a host
    // refused without being counted fails as well.
    EXPECT_EQ(result.html, row.kept ? "<img src=\"" + row.src + "\" alt=\"A\">" : "A") << row.src;
    EXPECT_EQ(result.blockedRemoteResourceCount, row.kept ? 0 : 1) << row.src;
  }
}

TEST(DefaultHTMLSanitizer, LangOfThirtySixCharactersIsDropped) {
  const DefaultHTMLSanitizer sanitizer;
  const std::string lang35(35, 'a');
  EXPECT_EQ(sanitizer.sanitize("<b lang=" + lang35 + ">", detailPolicy()).html,
            "<b lang=\"" + lang35 + "\"></b>");
  // One letter more and the attribute is dropped whole, not shortened to 35 characters. The
  // element itself stays and is closed at the end of input.
  EXPECT_EQ(sanitizer.sanitize("<b lang=" + lang35 + "a>", detailPolicy()).html, "<b></b>");
}

// Hostile shapes: whatever goes in, the output holds only allowed elements and attributes, link
// and image URLs with allowed schemes, and no script or style element.
TEST(DefaultHTMLSanitizer, HostileInputLeavesOnlyTheAllowedSubset) {
  const std::string vectors[] = {
      "<scr<script>ipt>alert(1)</script>",
      "<img src=x onerror=alert(1)//>",
      "<svg/onload=alert(1)>",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<a href=\"&#106;avascript:alert(1)\">x</a>",
      "<a href=\"vbscript:msgbox(1)\">x</a>",
      "<a href=\" &#14;javascript:alert(1)\">x</a>",
      "<meta http-equiv=refresh content=\"0;url=https://t\">",
      "<base href=\"https://t/\"><a href=\"https://ok.example\">x</a>",
      "<form action=https://t><input name=p></form>",
      "<img srcset=\"https://t/1.png 1x\" src=\"cid:a\">",
      "<div style=\"background:url(https://t)\">x</div>",
      "<table background=\"https://t/b.png\"><tr><td>x",
      "<p title=\"\"><img src=x onerror=alert(1)>\"\">",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
      "<template><script>alert(1)</script></template>",
      "<object data=\"https://t\"><param name=x></object>",
      "<a href=\"https://x\"><a href=\"https://y\">nested</a></a>",
      "<img src=\"https://t/x.png\" width=1 height=1>",
      "<<b>b>x</b>",
      "<b\"onmouseover=alert(1)>x</b>",
  };
  // These lists are written out here and not taken from the sanitizer, so a widened allowlist
  // makes the test fail once a vector yields the new name. An intended addition has to be entered
  // here too.
  const std::set<std::string> allowedAttributes = {"href",  "title",  "colspan", "rowspan",
                                                   "width", "height", "align",   "dir",
                                                   "lang",  "rel",    "src",     "alt"};
  const std::set<std::string> allowedElements = {
      "a",     "abbr", "b",      "blockquote", "br",  "caption", "code",  "dd",    "div",
      "dl",    "dt",   "em",     "h1",         "h2",  "h3",      "h4",    "h5",    "h6",
      "hr",    "i",    "img",    "li",         "ol",  "p",       "pre",   "q",     "s",
      "small", "span", "strike", "strong",     "sub", "sup",     "table", "tbody", "td",
      "tfoot", "th",   "thead",  "tr",         "u",   "ul"};
  // Both policies run, because allowing remote content lets image sources through that the common
  // policy removes.
  for (const auto& policy : {detailPolicy(), withRemote()}) {
    for (const auto& vector : vectors) {
      const auto html = DefaultHTMLSanitizer().sanitize(vector, policy).html;
      // The output is tokenized because words such as "onerror" may remain as escaped text. A
      // search through the string could not tell that text from a real attribute.
      for (const auto& token : HTMLTokenizer::tokenize(html)) {
        // Raw elements are a token kind of their own and would slip past the test for start tags
        // below, so they are ruled out first.
        ASSERT_FALSE(token.as<HTMLToken::RawElement>()) << vector << " -> " << html;
        const auto* start = token.as<HTMLToken::Start>();
        if (!start) {
          continue;
        }
        EXPECT_TRUE(allowedElements.contains(start->name)) << vector << " -> " << html;
        for (const auto& attr : start->attrs) {
          EXPECT_TRUE(allowedAttributes.contains(attr.name)) << vector << " -> " << html;
          if (attr.name == "href" || attr.name == "src") {
            const bool allowedScheme =
                attr.value.starts_with("https://") || attr.value.starts_with("http://") ||
                attr.value.starts_with("mailto:") || attr.value.starts_with("zarodido-cid://");
            EXPECT_TRUE(allowedScheme) << vector << " -> " << html;
          }
        }
      }
    }
  }
}

// A stray end tag must not walk a deep stack each time, whatever depth the policy allows.
TEST(DefaultHTMLSanitizer, DeepNestingWithStrayEndTagsStaysLinear) {
  constexpr int count = 100000;
  std::string html;
  for (int i = 0; i < count; ++i) {
    html += "<div>";
  }
  // No span is open, so a search of the whole stack for each end tag would take 100,000 times
  // 100,000 steps. The input is 1.2 million bytes, below the input limit, so it is not cut.
  for (int i = 0; i < count; ++i) {
    html += "</span>";
  }
  auto policy = detailPolicy();
  // Lifts the depth cap so that the stack really grows to 100,000 elements. Under the common
  // policy it would stop at 128 and hide a slow search.
  policy.maxDepth = INT64_MAX;
  const auto result = DefaultHTMLSanitizer().sanitize(html, policy);
  // An empty div with both tags is 11 bytes, so this size means that each div was kept and closed,
  // and that the stray end tags left nothing.
  EXPECT_EQ(result.html.size(), static_cast<std::size_t>(count) * 11);
  EXPECT_FALSE(result.wasTruncated);

  // With the cap, 128 divs remain, or 1,408 bytes. Dropping the deeper ones sets the truncation
  // flag although the input was read to its end.
  const auto capped = DefaultHTMLSanitizer().sanitize(html, detailPolicy());
  EXPECT_EQ(capped.html.size(), 128u * 11);
  EXPECT_TRUE(capped.wasTruncated);
}

TEST(DefaultHTMLSanitizer, MegabyteAttributesAndUnclosedTags) {
  // One mebibyte, used twice, which stays below the 4 MiB input limit. The result therefore shows
  // how long attributes are handled and not where the input was cut.
  const std::string huge(1 << 20, 'a');
  const auto result = DefaultHTMLSanitizer().sanitize(
      "<a href=\"https://x.example/" + huge + "\">t</a><img src=\"data:" + huge + "\"><p",
      detailPolicy());
  // The long link comes through whole, the data: image vanishes, and the "<p" that never reaches
  // its ">" leaves neither a tag nor text.
  EXPECT_EQ(result.html,
            "<a href=\"https://x.example/" + huge + "\" rel=\"noopener noreferrer\">t</a>");
}

} // namespace
} // namespace zarodido
