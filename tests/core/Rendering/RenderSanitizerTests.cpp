/*
 * Feeds markup to the sanitiser and compares the html, counters and signals it returns. The first
 * group pins exact output for small inputs. The safety group reads the output back with the
 * tokenizer and searches it for forbidden text, and the limits group does the same with very large
 * or broken markup. The last group plugs in a recording image handler to see when the walk calls
 * it, what it passes and which boxes it reports as empty. Except in that group, rendering runs
 * without an image handler, so images leave no trace in the output.
 */
#include "Rendering/RenderSanitizer.h"

#include "Rendering/HTML/HTMLTokenizer.h"
#include "Rendering/RenderSanitizerImages.h"
#include "Rendering/RenderStylesheet.h"
#include "Support/Text/Regex.h"
#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// The values are filled by position, so a new or moved field in RenderOptions shifts them. The 100
// is the nesting depth that DepthLimit counts on. Remote images are fully allowed, which means a
// missing image in these tests is not the effect of a blocking mode.
RenderOptions sanitizerTestOptions() {
  return RenderOptions{RemoteImageMode::all, "zarodido-cid", "zarodido-remote", 2097152, 100,
                       524288, 2097152, false};
}

// Takes the options by value, so a test can lower one limit in its own copy without touching the
// others.
RenderedHTML renderHTML(std::string_view html, RenderOptions options = sanitizerTestOptions()) {
  return RenderSanitizer().render(html, options);
}

TEST(RenderSanitizerWalk, EmptyInput) {
  RenderedHTML empty = renderHTML("");
  // Empty input must equal a default-constructed result, so a new field with a non-zero starting
  // value set by the walk would show up here.
  EXPECT_EQ(empty, RenderedHTML{});
  EXPECT_EQ(empty.remoteImageCount(), 0);
}

TEST(RenderSanitizerWalk, ExactOutputs) {
  struct Row {
    std::string input;
    std::string html;
  };
  // A new p closes an open p only when no other element lies between them: "<p>a<b>x<p>b" nests.
  // An end tag inside a cell doesn't reach past the table, so the stray </div> is ignored and the
  // text becomes "xy". An unknown element loses its tags and keeps its text, but if it is hidden
  // the text goes too, because no written tag could hide it. A closed form is dropped with its
  // content, while an unclosed one loses only its tag. The slash in <span/> has no effect.
  const std::vector<Row> rows = {
      {"<p>a<p>b", "<p>a</p><p>b</p>"},
      {"<p>a<b>x<p>b", "<p>a<b>x<p>b</p></b></p>"},
      {"<table><tr><td>a<td>b</table>c", "<table><tr><td>a</td><td>b</td></tr></table>c"},
      {"<div><table><tr><td>x</div>y</td></tr></table></div>",
       "<div><table><tr><td>xy</td></tr></table></div>"},
      {"<script>alert(1)</script><style>p{color:red}</style>ok", "ok"},
      {"a<iframe>inner</iframe>b", "ab"},
      {"a<embed src=x>b", "ab"},
      {"<form action=x><p>keep</p>", "<p>keep</p>"},
      {"<form>drop</form>after", "after"},
      {"<div hidden>secret</div>", "<div hidden=\"\">secret</div>"},
      {"<custom hidden>secret</custom>x", "x"},
      {"<custom>kept text</custom>", "kept text"},
      {"a\xE2\x80\x8B" "b", "ab"},
      {"<b>unclosed<i>tags", "<b>unclosed<i>tags</i></b>"},
      {"</div>stray</b>", "stray"},
      {"<br/><hr><span/>x", "<br><hr><span>x</span>"},
      {"<ul><li>a<li>b</ul>", "<ul><li>a</li><li>b</li></ul>"},
      {"1 < 2 & \"q\"", "1 &lt; 2 &amp; &quot;q&quot;"},
      {"&lt;script&gt;", "&lt;script&gt;"},
      {"<select><option>a<option>b</select>c", "c"},
      {"<video><p>x</p></video>y", "y"},
      {"<object><object></object>inner</object>z", "z"},
      {"<noscript><p>a</p></noscript>b", "b"},
      {"<p>x<template><p>y</template>z", "<p>xz</p>"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(renderHTML(row.input).html, row.html) << row.input;
  }
}

// While an element is skipped, the walk must know where the skip ends. An option ends at the next
// option, but other names are counted by nesting, so the first </custom> below closes the inner
// element and "c" is still dropped.
TEST(RenderSanitizerWalk, SkippedImplicitlyClosingElementResumesAtTheNextOne) {
  // A hidden option is dropped with its content; the next option start tag ends the skip.
  EXPECT_EQ(renderHTML("<option hidden>a<option>b").html, "b");
  // Other names nest while skipping.
  EXPECT_EQ(renderHTML("<custom hidden>a<custom>b</custom>c</custom>d").html, "d");
  // A hidden element that may be written stays, with its text.
  EXPECT_EQ(renderHTML("<ul><li style=\"display:none\">a<li>b</ul>").html,
            "<ul><li style=\"display:none\">a</li><li>b</li></ul>");
}

TEST(RenderSanitizerWalk, Counts) {
  // The iframe, embed, object and audio elements give one each. Canvas and math are dropped as
  // well but leave the counter alone.
  EXPECT_EQ(renderHTML("<iframe>x</iframe><embed><object></object><audio></audio>").blockedOtherCount,
            4);
  EXPECT_EQ(renderHTML("<canvas>x</canvas><math>y</math>").blockedOtherCount, 0);
  // The rel value is compared without regard to case. Stylesheet and icon count because they would
  // fetch something; author doesn't.
  EXPECT_EQ(renderHTML("<link rel=\"Stylesheet\" href=x><link rel=icon><link rel=author>")
                .blockedOtherCount,
            2);
  EXPECT_EQ(renderHTML("<link rel=stylesheet>").html, "");
  // Style sheets add to the same counter: one for the background address and one for the import.
  EXPECT_EQ(renderHTML("<style>p{background:url(x)}</style><style>@import 'y';</style>")
                .blockedOtherCount,
            2);
}

TEST(RenderSanitizerWalk, VisibleText) {
  // Spaces aren't counted, so "ab c" gives 3. Hidden text is written to the output but doesn't
  // count as visible either.
  EXPECT_EQ(renderHTML("<p>ab c</p>").visibleTextLength, 3);
  EXPECT_EQ(renderHTML("<div hidden>secret</div>ok").visibleTextLength, 2);
  EXPECT_EQ(renderHTML("<div style=\"display:none\">secret</div>ok").visibleTextLength, 2);
  // No-break spaces count as nothing in named, decimal and hexadecimal form, even when the closing
  // semicolon is missing.
  EXPECT_EQ(renderHTML(" &nbsp; &#160; &#xA0 ").visibleTextLength, 0);
  // U+200B and U+00AD are invisible and leave two letters. The literal is split because a hex
  // escape would otherwise take the following "b" as another digit.
  EXPECT_EQ(renderHTML("a\xE2\x80\x8B" "b\xC2\xAD").visibleTextLength, 2);
  // A character reference counts as the one character it stands for, not as its eight bytes of
  // source.
  EXPECT_EQ(renderHTML("&eacute;").visibleTextLength, 1);
}

TEST(RenderSanitizerWalk, StyleSheetAndSignals) {
  RenderedHTML result = renderHTML("<style>p{color:red} .x{display:none}</style><p class=x>t</p>");
  // Selectors are confined to the message container, and class names get an "x-" prefix in both
  // the sheet and the markup. The two must be renamed alike, or the rule would no longer match the
  // element.
  EXPECT_EQ(result.stylesheet, ".mc-msg p{color:red}.mc-msg .x-x{display:none}");
  EXPECT_TRUE(result.usesAuthorColors);
  EXPECT_EQ(result.html, "<p class=\"x-x\">t</p>");

  EXPECT_TRUE(renderHTML("<meta name=color-scheme content=\"light dark\">").declaresDarkScheme);
  EXPECT_TRUE(renderHTML("<style>@media (prefers-color-scheme: dark){p{color:white}}</style>")
                  .declaresDarkScheme);
  // The words in body text don't count; the signal has to come from a meta element or from a style
  // sheet.
  EXPECT_FALSE(renderHTML("<p>prefers-color-scheme: dark</p>").declaresDarkScheme);
  EXPECT_TRUE(renderHTML("<style>:root{color-scheme:light dark}</style>").declaresDarkScheme);
  EXPECT_FALSE(renderHTML("<p style=\"color:red\">x</p>").declaresDarkScheme);
}

TEST(RenderSanitizerWalk, DepthLimit) {
  std::string html;
  // One div more than the limit of 100. The extra element loses its tags but not its text, so the
  // "x" survives inside the hundredth div, and "after" must still end up outside them all.
  for (int i = 0; i < 101; ++i) {
    html += "<div>";
  }
  html += "x";
  for (int i = 0; i < 101; ++i) {
    html += "</div>";
  }
  html += "after";
  RenderedHTML result = renderHTML(html);
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    expected += "<div>";
  }
  expected += "x";
  for (int i = 0; i < 100; ++i) {
    expected += "</div>";
  }
  expected += "after";
  EXPECT_EQ(result.html, expected);
  EXPECT_TRUE(result.wasTruncated);
  EXPECT_FALSE(renderHTML("<div>x</div>").wasTruncated);
}

TEST(RenderSanitizerWalk, InputCut) {
  RenderOptions options = sanitizerTestOptions();
  // Five bytes are "<p>ab"; the walk closes the open paragraph itself. At 13 bytes the limit
  // equals the input's length, so nothing is cut and the flag stays off.
  options.maxInputBytes = 5;
  RenderedHTML result = renderHTML("<p>abcdef</p>", options);
  EXPECT_TRUE(result.wasTruncated);
  EXPECT_EQ(result.html, "<p>ab</p>");
  options.maxInputBytes = 13;
  EXPECT_FALSE(renderHTML("<p>abcdef</p>", options).wasTruncated);
}

TEST(RenderSanitizerWalk, Escaping) {
  // Apostrophes are left alone, so escaped text may only be placed in attributes with double
  // quotes.
  EXPECT_EQ(RenderSanitizer::esc("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  // A quote followed by a combining accent must still be escaped. Code that compared whole
  // user-perceived characters would miss it, since the pair forms one.
  EXPECT_EQ(RenderSanitizer::esc("\"\xCC\x81"), "&quot;\xCC\x81");
  EXPECT_TRUE(RenderSanitizer::hasHostileScalars("a b"));
  // The four bytes encode U+E0001, an invisible tag character. The joiner U+200D in the next check
  // is accepted, as ordinary emoji and some scripts need it.
  EXPECT_TRUE(RenderSanitizer::hasHostileScalars("a\xF3\xA0\x80\x81"));
  EXPECT_FALSE(RenderSanitizer::hasHostileScalars("a\xE2\x80\x8D" "b"));
  // Tabs, spaces and zero-width characters between the letters are removed, so a scheme can't be
  // disguised by splitting it.
  EXPECT_EQ(RenderSanitizer::cleanScheme("j\ta\xE2\x80\x8Bv a"), "java");
}

// ---- Safety over the whole output -------------------------------------------------------------

// Checks that html is markup the walk could have written: only allowed elements, properly
// nested, no event handlers, refused or unknown URL-bearing attributes, and link targets only
// to http, https or mailto.
void expectSafeStructure(const std::string& html, const std::string& vector) {
  // Holds the names of elements still open, innermost last; an end tag must match the last one.
  std::vector<std::string> open;
  // The output is parsed again instead of searched as text, so text that merely looks like an
  // attribute isn't mistaken for one.
  for (const HTMLToken& token : HTMLTokenizer::tokenize(html)) {
    if (const auto* start = token.as<HTMLToken::Start>()) {
      EXPECT_TRUE(RenderSanitizer::allowedTags.contains(start->name)) << vector << " " << html;
      for (const HTMLAttr& attr : start->attrs) {
        EXPECT_FALSE(attr.name.starts_with("on")) << vector << " " << html;
        EXPECT_FALSE(RenderSanitizer::refusedAttrs().contains(attr.name)) << vector << " " << html;
        // Image addresses are written by an image handler, and the callers render without one, so
        // a src here means something slipped through.
        EXPECT_NE(attr.name, "src") << vector << " " << html;
        EXPECT_NE(attr.name, "background") << vector << " " << html;
        if (attr.name == "href") {
          // Lowercased first, because a scheme may be written in any case.
          std::string lower = text::lowercased(attr.value);
          EXPECT_TRUE(lower.starts_with("http://") || lower.starts_with("https://") ||
                      lower.starts_with("mailto:"))
              << vector << " " << html;
        }
        if (attr.name == "style") {
          std::string lower = text::lowercased(attr.value);
          EXPECT_EQ(lower.find("url("), std::string::npos) << vector << " " << html;
          EXPECT_EQ(lower.find("expression"), std::string::npos) << vector << " " << html;
          EXPECT_EQ(lower.find("image-set"), std::string::npos) << vector << " " << html;
          EXPECT_EQ(lower.find("@import"), std::string::npos) << vector << " " << html;
        }
      }
      // Void elements such as br have no end tag; pushing them would make the next end tag
      // mismatch.
      if (!HTMLHidden::voidTags.contains(start->name)) {
        open.push_back(start->name);
      }
    } else if (const auto* end = token.as<HTMLToken::End>()) {
      // An assertion, since back() on an empty stack is undefined. It leaves only this helper, and
      // the calling test goes on with its next input.
      ASSERT_FALSE(open.empty()) << vector << " " << html;
      EXPECT_EQ(open.back(), end->name) << vector << " " << html;
      open.pop_back();
    } else {
      // Besides start and end tags only text may appear, so a comment or doctype in the output
      // fails.
      EXPECT_EQ(token.kind(), HTMLToken::Case::text) << vector << " " << html;
    }
  }
  EXPECT_TRUE(open.empty()) << vector << " " << html;
}

TEST(RenderSanitizerSafety, NothingThatRunsOrFetchesSurvives) {
  const std::vector<std::string> vectors = {
      "<script>alert(1)</script>",
      "<SCRIPT SRC=https://evil.example/x.js></SCRIPT>",
      "<scr<script>ipt>alert(1)</script>",
      "<img src=x onerror=alert(1)>",
      "<img src=\"javascript:alert(1)\">",
      "<img srcset=\"https://evil.example/a.png 1x\">",
      "<body onload=alert(1)>x",
      "<div onmouseover=\"alert(1)\" ONCLICK=alert(2)>x</div>",
      "<a href=\"javascript:alert(1)\">x</a>",
      "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
      "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
      "<a href=\"&#106;avascript:alert(1)\">x</a>",
      "<a href=\" javascript:alert(1)\">x</a>",
      "<a href=\"java\nscript:alert(1)\">x</a>",
      "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>",
      "<a href=\"vbscript:msgbox(1)\">x</a>",
      "<a href=\"https://ok.example/\" ping=\"https://evil.example/\" target=_blank>x</a>",
      "<svg onload=alert(1)><script>alert(1)</script></svg>",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<math href=\"javascript:alert(1)\">x</math>",
      "<form action=\"https://evil.example/\"><input name=p><button formaction=x>go</button></form>",
      "<iframe src=\"https://evil.example/\"></iframe>",
      "<iframe srcdoc=\"<script>alert(1)</script>\">",
      "<object data=\"https://evil.example/x.swf\"></object>",
      "<embed src=\"https://evil.example/x.swf\">",
      "<video poster=\"https://evil.example/p.png\"><source src=x></video>",
      "<audio src=x>",
      "<meta http-equiv=\"refresh\" content=\"0;url=https://evil.example/\">",
      "<base href=\"https://evil.example/\">",
      "<link rel=stylesheet href=\"https://evil.example/x.css\">",
      "<style>@import url(https://evil.example/x.css); p{background:url(https://e.example/x)}</style>",
      "<style>@font-face{src:url(https://evil.example/f)}</style>",
      "<div style=\"background:url(https://evil.example/t.png)\">x</div>",
      "<div style=\"background:URL( 'https://evil.example/t.png' )\">x</div>",
      "<div style=\"background-image:image-set('t.png' 1x)\">x</div>",
      "<div style=\"background-image:-webkit-image-set(url(t.png) 1x)\">x</div>",
      "<div style=\"width:expression(alert(1))\">x</div>",
      "<div style=\"width:exp/**/ression(alert(1))\">x</div>",
      "<div style=\"background:u\\72l(https://evil.example/)\">x</div>",
      "<div style=\"behavior:url(x.htc);-moz-binding:url(x.xml#y)\">x</div>",
      "<div style=\"background:url(https://evil.example/a) , url(x\">x</div>",
      "<div style=\"x:y;@import 'https://evil.example/x.css'\">x</div>",
      "<table background=\"https://evil.example/bg.png\"><tr><td>x</td></tr></table>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
      "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">",
      "<textarea><img src=x onerror=alert(1)></textarea>",
      "<title><img src=x onerror=alert(1)></title>",
      "<template><img src=x onerror=alert(1)></template>",
      "<p contenteditable autofocus onfocus=alert(1) popover is=x>x</p>",
      "<div xmlns=\"http://www.w3.org/1999/xhtml\" data=\"x\">x</div>",
      "<!--<img src=x onerror=alert(1)>-->",
      "<![CDATA[<img src=x onerror=alert(1)>]]>",
      "<img src=\"https://evil.example/pixel.gif\" width=1 height=1>",
      "<img src=\"cid:part1\">",
      "<img src=\"data:image/png;base64,iVBORw0KGgo=\">",
      "<div style=\"color:red\" style=\"background:url(https://evil.example/)\">x</div>",
      "<a href=\"https://ok.example/\" href=\"javascript:alert(1)\">x</a>",
      "<p style=\"font-family:'</style><script>alert(1)</script>'\">x</p>",
      "<div title=\"\"><script>alert(1)</script>\">x</div>",
      "<isindex action=javascript:alert(1)>",
      "<keygen autofocus onfocus=alert(1)>",
      "<marquee onstart=alert(1)>x</marquee>",
      "<details open ontoggle=alert(1)>x</details>",
      "<a href=\"https://ok.example/\" attributionsrc=\"https://t.example/\">x</a>",
      "<p><style>p{color:red}</style><a href=\"https://ok.example/\" style=\"x:url(\">y</a></p>",
  };
  for (const std::string& vector : vectors) {
    RenderedHTML result = renderHTML(vector);
    std::string lower = text::lowercased(result.html);
    // A blunt search over the whole output, text included. Escaped text passes, as "&lt;script"
    // doesn't contain "<script", but a new row whose visible text contains "data:" or
    // "javascript:" would fail although its markup is harmless.
    for (std::string_view forbidden : {"<script", "javascript:", "vbscript:", "data:", "<svg",
                                       "<math", "<iframe", "<form", "<base", "<meta", "<link",
                                       "<style", "<object", "<embed", "<input", "<button",
                                       "<textarea", "<video", "<audio", "srcset", "url(",
                                       "@import", "expression(", "<img", "attributionsrc"}) {
      EXPECT_EQ(lower.find(forbidden), std::string::npos)
          << "vector: " << vector << "\noutput: " << result.html << "\nfound: " << forbidden;
    }
    expectSafeStructure(result.html, vector);
    std::string sheet = text::lowercased(result.stylesheet);
    EXPECT_EQ(sheet.find("url("), std::string::npos) << vector;
    EXPECT_EQ(sheet.find("@import"), std::string::npos) << vector;
    // No "<" at all is accepted in the sheet, because "</style" would end a style element early.
    EXPECT_EQ(sheet.find('<'), std::string::npos) << vector;
  }
}

// ---- Large and broken input -------------------------------------------------------------------

TEST(RenderSanitizerLimits, DeepNestingFinishes) {
  std::string html;
  // 100000 open elements, far beyond the limit of 100. The text at the bottom must survive, and
  // the output must still be properly nested.
  for (int i = 0; i < 50000; ++i) {
    html += "<div><b>";
  }
  html += "deep";
  RenderedHTML result = renderHTML(html);
  EXPECT_TRUE(result.wasTruncated);
  EXPECT_NE(result.html.find("deep"), std::string::npos);
  expectSafeStructure(result.html, "deep nesting");
}

TEST(RenderSanitizerLimits, ManyUnclosedAndStrayTags) {
  std::string html;
  for (int i = 0; i < 20000; ++i) {
    html += "<p>a<td></span><li><table><tr>";
  }
  RenderedHTML result = renderHTML(html);
  expectSafeStructure(result.html, "unclosed");
  // Each round contributes a single "a", so 20000 proves that no text got lost, although the open
  // lists and tables soon pass the depth limit.
  EXPECT_EQ(result.visibleTextLength, 20000);
}

TEST(RenderSanitizerLimits, MegabyteAttributes) {
  // One mebibyte, used five times below, next to a class value with as many spaces.
  std::string big(1 << 20, 'a');
  std::string html = "<div class=\"" + big + "\" style=\"color:" + big + "\" id=\"" + big +
                     "\" title=\"t\"><a href=\"https://x.example/" + big + "\">l</a>" +
                     "<p class=\"" + std::string(1 << 20, ' ') + "k\">z</p></div><p " + big +
                     "=1>end</p>";
  RenderOptions options = sanitizerTestOptions();
  // Together the six long values take about 6 MiB. The input limit is raised to 8 MiB so that the
  // whole markup is read and the result shows how each long value is treated.
  options.maxInputBytes = 8 << 20;
  RenderedHTML result = renderHTML(html, options);
  // Long values are dropped whole, not shortened, while the short title on the same element stays.
  // The link loses its tags and keeps its text. The class made mostly of spaces goes too, although
  // the name at its end is an ordinary one.
  EXPECT_EQ(result.html, "<div title=\"t\">l<p>z</p></div><p>end</p>");
}

TEST(RenderSanitizerLimits, UnterminatedConstructs) {
  // The input ends inside a tag, an attribute value, a comment, a style or a script. What was
  // started must not spill out as text, which is why "alert" may not appear.
  for (std::string_view html : {"<div", "<a href=\"https://x.example/", "<p>x<!-- never closed",
                                "<style>p{color:red", "<script>alert(1)", "<div title='x>y"}) {
    RenderedHTML result = renderHTML(html);
    expectSafeStructure(result.html, std::string(html));
    EXPECT_EQ(text::lowercased(result.html).find("alert"), std::string::npos) << html;
  }
}

// ---- The image seam ---------------------------------------------------------------------------

// Routes every background address to a numbered reference and records what the walk asked.
class RecordingImages final : public RenderImageHandling {
public:
  // Mutable because the hooks are const in the interface and still have to record.
  mutable std::vector<std::string> calls;
  // Gets one inner list per emptyBox call, so its size is the number of boxes found empty, and
  // each list has the image ids of that box.
  mutable std::vector<std::vector<int64_t>> emptyBoxes;

  void measure(RenderWalk&, RenderElement& element) const override {
    calls.push_back("measure " + std::string(element.name));
  }
  std::optional<RoutedBackground> backgroundAttribute(RenderWalk&,
                                                      RenderElement& element) const override {
    // Recorded even for elements without a background attribute, since the walk asks for each
    // element it measures here. Returning no value means the attribute supplies no image.
    calls.push_back("background " + std::string(element.name));
    return std::nullopt;
  }
  std::optional<RoutedBackground> backgroundImage(RenderWalk& walk, RenderElement& element,
                                                  std::string_view address) const override {
    calls.push_back("route " + std::string(address));
    // The id must be read before the image is appended, so that it equals the image's index in
    // remoteImages: 0 for the first, 1 for the next.
    int64_t id = walk.result.remoteImageCount();
    walk.result.remoteImages.push_back(RemoteImage{id, std::string(address), false, std::nullopt});
    // The image is registered in three places: in the result, in the element's remote ids and in
    // its background ids. The tests read the results of this through emittedRemoteImageIDs and
    // emptyBoxes.
    element.remoteIDs.insert(id);
    element.backgroundIDs.push_back(id);
    return RoutedBackground{id, "zarodido-remote://img/" + std::to_string(id)};
  }
  void writeImage(RenderWalk& walk, RenderElement& element) const override {
    calls.push_back("image");
    // classAttr brings its own leading space, and is empty when there is no class, so it can be
    // appended directly.
    walk.result.html += "<img" + element.classAttr + ">";
    // Tells the walk that something was drawn. Without it, a cell holding nothing but an image
    // would be reported as an empty box.
    ++walk.contentCount;
  }
  void emptyBox(RenderWalk& walk,
                const std::vector<BackgroundReference>& references) const override {
    std::vector<int64_t> ids;
    // Offsets and lengths refer to the html written so far, so they hold only while nothing before
    // them is inserted or removed. The quotes are part of the check in escaped form, as they stand
    // in the attribute.
    for (const BackgroundReference& reference : references) {
      ids.push_back(reference.id);
      // The walk says where the reference stands: exactly the url() call it wrote.
      EXPECT_EQ(walk.result.html.substr(reference.offset, reference.length),
                "url(&quot;zarodido-remote://img/" + std::to_string(reference.id) + "&quot;)");
    }
    emptyBoxes.push_back(ids);
  }
};

TEST(RenderSanitizerImageSeam, HooksRunInOrderAndEmptyBoxesSettle) {
  RecordingImages images;
  // The sanitiser gets a pointer; images is declared before it and so outlives it.
  RenderSanitizer sanitizer(&images);
  RenderedHTML result = sanitizer.render(
      "<td style=\"background:url(https://a.example/x.png)\"></td>"
      "<td style=\"background:url(https://a.example/y.png)\">text</td>"
      "<td style=\"background:url(https://a.example/z.png)\"><img class=c></td>"
      "<div style=\"padding:4px;background:url(https://a.example/w.png)\"></div>",
      sanitizerTestOptions());
  EXPECT_EQ(result.html,
            "<td style=\"background:url(&quot;zarodido-remote://img/0&quot;)\"></td>"
            "<td style=\"background:url(&quot;zarodido-remote://img/1&quot;)\">text</td>"
            "<td style=\"background:url(&quot;zarodido-remote://img/2&quot;)\">"
            "<img class=\"x-c\"></td>"
            "<div style=\"padding:4px;background:url(&quot;zarodido-remote://img/3&quot;)\"></div>");
  // Only the first cell is empty. The others have text, an image and a padding, and the padding
  // alone is enough because it gives the box a size.
  EXPECT_EQ(images.emptyBoxes, (std::vector<std::vector<int64_t>>{{0}}));
  // Image 0 is included: this handler records the empty box without removing the reference, so its
  // id still counts as written.
  EXPECT_EQ(result.emittedRemoteImageIDs, (std::set<int64_t>{0, 1, 2, 3}));
  // Per element the order is measure, background attribute, then the addresses in the style. A
  // handler may therefore use what it measured when it routes an address.
  EXPECT_EQ(std::vector<std::string>(images.calls.begin(), images.calls.begin() + 3),
            (std::vector<std::string>{"measure td", "background td",
                                      "route https://a.example/x.png"}));
}

TEST(RenderSanitizerImageSeam, WhatCountsAsContentForTheEmptyBoxRule) {
  struct Row {
    std::string inner;
    bool empty;
  };
  // Content here is not the same as visible text. A no-break space or hidden text doesn't count as
  // visible, yet it keeps the box from being empty, as do br and hr. Plain white space, an empty
  // span and a zero-width space, which is removed from the text, leave it empty. Some references
  // lack the semicolon or have odd case or extra zeros and must still be recognised.
  const std::vector<Row> rows = {
      {"", true},
      {"<span></span>", true},
      {" \n ", true},
      {"<span hidden>x</span>", false},
      {" &NBSP ", false},
      {"&#00160;", false},
      {"&#xa0", false},
      {"<br>", false},
      {"<hr>", false},
      {"<div style=\"padding-top:2px\"></div>", false},
      {"\xE2\x80\x8B", true},
  };
  for (const Row& row : rows) {
    // A new recorder for each row, so the count of empty boxes starts from zero.
    RecordingImages images;
    RenderSanitizer(&images).render(
        "<div style=\"background:url(https://a.example/x.png)\">" + row.inner + "</div>",
        sanitizerTestOptions());
    EXPECT_EQ(images.emptyBoxes.size(), row.empty ? 1u : 0u) << row.inner;
  }
}

TEST(RenderSanitizerImageSeam, DepthDroppedElementsStillRouteTheirBackgrounds) {
  RecordingImages images;
  RenderOptions options = sanitizerTestOptions();
  // With a depth of one the inner div isn't written, and its text moves into the outer one. Its
  // background is still routed, so the image is known and counted, but its id isn't among the
  // emitted ones because no reference to it was written.
  options.maxDepth = 1;
  RenderedHTML result = RenderSanitizer(&images).render(
      "<div><div style=\"background:url(https://a.example/x.png)\">x</div></div>", options);
  EXPECT_EQ(result.html, "<div>x</div>");
  EXPECT_EQ(result.remoteImageCount(), 1);
  EXPECT_TRUE(result.emittedRemoteImageIDs.empty());
  EXPECT_TRUE(result.wasTruncated);
}

TEST(RenderSanitizerImageSeam, WithoutImageSupportImagesAndBackgroundsVanish) {
  RenderedHTML result = renderHTML(
      "<img src=\"https://a.example/x.png\"><div style=\"background:url(https://a.example/y)\">"
      "x</div>");
  // The declaration stays with the value none instead of an address. The image element disappears
  // without being counted, so imageCount stays zero.
  EXPECT_EQ(result.html, "<div style=\"background:none\">x</div>");
  EXPECT_EQ(result.imageCount, 0);
  EXPECT_TRUE(result.remoteImages.empty());
}

} // namespace
} // namespace zarodido
