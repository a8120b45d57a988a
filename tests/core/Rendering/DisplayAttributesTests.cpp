/*
 * Feeds attributes and short fragments to the display sanitizer and compares what comes out,
 * character for character where order or quoting matters. Some tests call the static helpers of
 * RenderSanitizer directly with a value; the rest go through renderForAttributes, which renders a
 * whole fragment with one fixed set of options in block mode. Limits are tested on both sides, so
 * a changed limit fails the row just inside or just outside it. One test also runs
 * DefaultHTMLSanitizer, because the promise about addresses holds for both sanitizers. Links and
 * table cells are checked as whole fragments, since their result depends on the elements and text
 * around them.
 */
#include "Rendering/DefaultHTMLSanitizer.h"
#include "Rendering/DisplayImages.h"
#include "Rendering/RenderSanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// The initializer is positional and several neighbouring values are plain integers, so two of them
// swapped would still compile. Keep the order in step with the fields of RenderOptions, and with
// imagesTestOptions in the image tests, which fills the same struct with the same values.
RenderOptions attributeTestOptions() {
  return RenderOptions{RemoteImageMode::block, "zarodido-cid", "zarodido-remote", 2097152, 100,
                       524288, 2097152, false};
}

// The sanitizer is built without a DisplayImages here. A test that needs image handling has to
// create one and pass its address, as the address test below does.
RenderedHTML renderForAttributes(std::string_view html) {
  return RenderSanitizer().render(html, attributeTestOptions());
}

// Each attribute in the result brings its own leading space, so the string can follow whatever the
// start tag already holds, and an empty string means nothing passed. The output keeps the order of
// the input.
TEST(DisplayAttributes, PassThrough) {
  struct Row {
    std::vector<HTMLAttr> attrs;
    std::string written;
  };
  // In the second row the first of two ids wins even though it is empty, so a duplicate cannot
  // replace it. An address, class or style does not pass here because other steps rebuild those,
  // as StartTagOrderAndRel shows. A value of 4,096 characters passes whole, while one of 4,097 is
  // dropped rather than cut. Quotes, angle brackets and ampersands are written as entities, or the
  // value 10"<>& would end its own attribute.
  const std::vector<Row> rows = {
      {{{"onclick", "x()"}, {"target", "_blank"}, {"id", "main"}}, " id=\"main\""},
      {{{"id", ""}, {"id", "second"}}, " id=\"\""},
      {{{"aria-label", "1"}, {"1st", "a"}, {"a.b", "c"}, {"aria:label", "q"}}, " aria-label=\"1\""},
      {{{"width", "600"}, {"bgcolor", "#fff"}, {"align", "center"}, {"hidden", ""}, {"dir", "rtl"}},
       " width=\"600\" bgcolor=\"#fff\" align=\"center\" hidden=\"\" dir=\"rtl\""},
      // Only what the display needs passes: nothing that loads, hints a fetch or re-targets.
      {{{"imagesrcset", "https://t.example/a.png 1x"},
        {"referrerpolicy", "unsafe-url"},
        {"crossorigin", "use-credentials"},
        {"browsingtopics", ""},
        {"sharedstoragewritable", ""},
        {"fetchpriority", "high"},
        {"loading", "eager"},
        {"data-x", "1"}},
       ""},
      {{{"href", "x"}, {"style", "y"}, {"class", "z"}, {"src", "s"}, {"rel", "r"}}, ""},
      {{{"srcset", "a"}, {"formaction", "b"}, {"xmlns", "c"}, {"is", "d"}}, ""},
      {{{"attributionsrc", "https://t.example/"}, {"ping", "https://t.example/"}}, ""},
      {{{"width", "10\"<>&"}}, " width=\"10&quot;&lt;&gt;&amp;\""},
      {{{std::string(64, 'a'), "1"}, {std::string(65, 'b'), "2"}}, ""},
      {{{"summary", std::string(4096, 'v')}, {"abbr", std::string(4097, 'v')}},
       " summary=\"" + std::string(4096, 'v') + "\""},
      {{{"héllo", "1"}, {"_x", "2"}}, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RenderSanitizer::passThroughAttrs(row.attrs), row.written);
  }
}

// No attribute that names an address other than the rebuilt ones (a link's href, an image's src,
// a table background) reaches the output of either sanitizer, in any remote-content mode: an
// engine that fetched one of them would load it without the reader's consent.
TEST(DisplayAttributes, NoOtherAddressBearingAttributeSurvives) {
  // The tests search the output for the host alone, so a leak is found however the address was
  // quoted, escaped or shortened around it. The fixed src and href in the markup use other hosts
  // and can never match.
  const std::string leak = "https://leak.example/x.png";
  const std::vector<std::string> attributes = {
      "srcset",        "imagesrcset",    "imagesizes",  "poster",         "data",
      "action",        "formaction",     "cite",        "longdesc",       "usemap",
      "ping",          "lowsrc",         "dynsrc",      "codebase",       "archive",
      "manifest",      "profile",        "classid",     "xlink:href",     "attributionsrc",
      "itemtype",      "itemid",         "icon",        "href",           "src",
      "background",    "referrerpolicy", "crossorigin", "browsingtopics", "sharedstoragewritable",
      "fetchpriority", "loading",        "data-src",    "srcdoc",         "content"};
  const std::vector<std::string> elements = {"img", "a", "div", "table", "td", "p", "span", "font"};
  // All three start as block; the next two lines change the second and third, so one piece of
  // markup is rendered in block, nonTrackers and all.
  RenderOptions modes[] = {attributeTestOptions(), attributeTestOptions(), attributeTestOptions()};
  modes[1].mode = RemoteImageMode::nonTrackers;
  modes[2].mode = RemoteImageMode::all;
  for (const std::string& element : elements) {
    for (const std::string& attribute : attributes) {
      // The rebuilt attributes carry their address on purpose; they are checked elsewhere.
      bool rebuilt = (attribute == "href" && element == "a") ||
                     (attribute == "src" && element == "img") ||
                     (attribute == "background" &&
                      (element == "table" || element == "td" || element == "div"));
      if (rebuilt) {
        continue;
      }
      // The link gets an acceptable href because a refused one would cost it the whole tag, and
      // the attribute under test would vanish for the wrong reason. The trailing 1x turns the
      // value into a well-formed srcset candidate and leaves the address in it intact.
      std::string html = "<" + element + " src=\"cid:a\" href=\"https://example.com/\" " +
                         attribute + "=\"" + leak + " 1x\">x</" + element + ">";
      for (const RenderOptions& options : modes) {
        // The sanitizer receives a pointer, so the object has to outlive the render call.
        // Declaring it inside the loop gives each render its own instance.
        DisplayImages images;
        EXPECT_EQ(RenderSanitizer(&images).render(html, options).html.find("leak.example"),
                  std::string::npos)
            << html << " in mode " << toString(options.mode);
      }
      for (bool remote : {false, true}) {
        // This sanitizer takes a yes or no for remote content instead of a mode, so two runs cover
        // that choice.
        HTMLSanitizationPolicy policy{remote, "zarodido-cid", 4194304, 128};
        EXPECT_EQ(DefaultHTMLSanitizer().sanitize(html, policy).html.find("leak.example"),
                  std::string::npos)
            << html << (remote ? " with remote content" : "");
      }
    }
  }
}

TEST(DisplayAttributes, ClassNames) {
  // The value is split at blanks and tabs into a, b!c and c_d. A name with a character that is not
  // allowed is dropped whole, not repaired to bc. The written attribute carries the x- prefix,
  // while names keeps the plain form.
  auto kept = RenderSanitizer::classAttr(std::string("a  b!c\tc_d"));
  EXPECT_EQ(kept.attr, " class=\"x-a x-c_d\"");
  EXPECT_EQ(kept.names, (std::vector<std::string>{"a", "c_d"}));

  // Builds n0 to n24, 25 names in all. Only the first 20 are kept, so the last one is n19.
  std::string many;
  for (int i = 0; i < 25; ++i) {
    many += 'n';
    many += std::to_string(i);
    many += ' ';
  }
  auto twenty = RenderSanitizer::classAttr(many);
  ASSERT_EQ(twenty.names.size(), 20u);
  EXPECT_EQ(twenty.names.back(), "n19");

  // The length limit applies to the raw value before it is split: 2,047 blanks and one letter make
  // 2,048 characters and pass. One more blank adds no name, yet the value of 2,049 is refused as a
  // whole.
  std::string atLimit = std::string(2047, ' ') + "k";
  EXPECT_EQ(RenderSanitizer::classAttr(atLimit).names, std::vector<std::string>{"k"});
  EXPECT_EQ(RenderSanitizer::classAttr(atLimit + " ").attr, "");
  EXPECT_EQ(RenderSanitizer::classAttr(std::nullopt), RenderSanitizer::ClassAttr{});
  // When no name survives, no attribute is written, rather than an empty class.
  EXPECT_EQ(RenderSanitizer::classAttr(std::string("!! ??")).attr, "");
}

TEST(DisplayAttributes, LinkTargets) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"  https://example.com/a \n", "https://example.com/a"},
      {"HTTP://example.com", "HTTP://example.com"},
      {"mailto:ann@example.org", "mailto:ann@example.org"},
      {"javascript:alert(1)", std::nullopt},
      {"java\tscript:alert(1)", std::nullopt},
      {"data:text/html,<b>", std::nullopt},
      {"vbscript:x", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"/relative", std::nullopt},
      {"", std::nullopt},
      {"https://exa\u200bmple.com", std::nullopt},
      {"ht\u200btps://example.com", std::nullopt},
      {"https://example.com\\@evil.example", std::nullopt},
      {"https://example.com/" + std::string(4076, 'a'), "https://example.com/" + std::string(4076, 'a')},
      {"https://example.com/" + std::string(4077, 'a'), std::nullopt},
  };
  for (const auto& [href, target] : rows) {
    EXPECT_EQ(RenderSanitizer::linkTarget(href), target) << href;
  }
  EXPECT_EQ(RenderSanitizer::linkTarget(std::nullopt), std::nullopt);
}

TEST(DisplayAttributes, StartTagOrderAndRel) {
  // The attributes are written in a deliberately different order from the expected one. The output
  // order is fixed: address, title, passed attributes, class, style, and last the rel that each
  // kept link receives.
  RenderedHTML result = renderForAttributes(
      "<a class=\"c\" style=\"color:red\" id=\"i\" title=\"T\" href=\"https://example.com/\" "
      "target=\"_blank\" onmouseover=\"x\">go</a>");
  EXPECT_EQ(result.html, "<a href=\"https://example.com/\" title=\"T\" id=\"i\" class=\"x-c\" "
                         "style=\"color:red\" rel=\"noopener noreferrer\">go</a>");
  EXPECT_TRUE(result.usesAuthorColors);
}

TEST(DisplayAttributes, RejectedLinksLoseOnlyTheirTag) {
  for (std::string_view href : {"javascript:alert(1)", "https://exa\u200bmple.com/", "ftp://x.org/",
                                "https://example.com\\x", "ht\u200btps://example.com/"}) {
    // The surrounding paragraph shows that only the link's own tags go. Nothing is flagged either,
    // since what remains is plain text that leads nowhere.
    RenderedHTML result = renderForAttributes("<p><a href=\"" + std::string(href) + "\">text</a></p>");
    EXPECT_EQ(result.html, "<p>text</p>") << href;
    EXPECT_TRUE(result.flaggedLinks.empty()) << href;
  }
}

TEST(DisplayAttributes, FlaggedLinks) {
  RenderedHTML mismatch =
      renderForAttributes("<a href=\"https://evil.example/\"> Visit bank.example </a>");
  // An assertion that stops the test, because the lines after it index the first entry. The text
  // is flagged since it names bank.example while the address leads to evil.example, and
  // displayText is stored without its outer blanks.
  ASSERT_EQ(mismatch.flaggedLinks.size(), 1u);
  EXPECT_EQ(mismatch.flaggedLinks[0].href, "https://evil.example/");
  EXPECT_EQ(mismatch.flaggedLinks[0].displayText, "Visit bank.example");
  EXPECT_EQ(mismatch.flaggedLinks[0].warnings,
            std::vector<LinkWarning>{LinkWarning::displayDomainMismatch("bank.example", "evil.example")});

  RenderedHTML clean = renderForAttributes("<a href=\"https://bank.example/\">bank.example</a>");
  EXPECT_TRUE(clean.flaggedLinks.empty());

  RenderedHTML mailto = renderForAttributes("<a href=\"mailto:ann@example.org\">Ann</a>");
  EXPECT_EQ(mailto.html,
            "<a href=\"mailto:ann@example.org\" rel=\"noopener noreferrer\">Ann</a>");

  // Hidden mismatching text still counts through the full text.
  RenderedHTML hidden = renderForAttributes(
      "<a href=\"https://evil.example/\">Click <span hidden>bank.example</span></a>");
  ASSERT_EQ(hidden.flaggedLinks.size(), 1u);
  EXPECT_EQ(hidden.flaggedLinks[0].displayText, "Click bank.example");

  // Text inside a class that the style sheet hides is left out of what was shown.
  RenderedHTML hideable = renderForAttributes(
      "<style>.g{display:none}</style><a href=\"http://evil.example/\">bank.example "
      "<span class=\"g\">evil.example</span></a>");
  // The full text names both domains, including the true one. Only after the hidden span is left
  // out does the text name bank.example alone, which makes the mismatch. The http scheme adds a
  // second warning, which comes first; the mismatch may stand anywhere in the list.
  ASSERT_EQ(hideable.flaggedLinks.size(), 1u);
  EXPECT_EQ(hideable.flaggedLinks[0].warnings.front(), LinkWarning::insecureScheme());
  EXPECT_NE(std::find(hideable.flaggedLinks[0].warnings.begin(),
                      hideable.flaggedLinks[0].warnings.end(),
                      LinkWarning::displayDomainMismatch("bank.example", "evil.example")),
            hideable.flaggedLinks[0].warnings.end());
}

TEST(DisplayAttributes, NestedLinks) {
  // Links cannot nest, so the second start tag closes the first link, and the surplus end tag at
  // the end is ignored. The first text matches its own host; only the second, which shows
  // c.example and leads to b.example, is flagged.
  RenderedHTML nested = renderForAttributes(
      "<a href=\"https://a.example/\">a.example <a href=\"https://b.example/\">c.example</a></a>");
  EXPECT_EQ(nested.html, "<a href=\"https://a.example/\" rel=\"noopener noreferrer\">a.example </a>"
                         "<a href=\"https://b.example/\" rel=\"noopener noreferrer\">c.example</a>");
  ASSERT_EQ(nested.flaggedLinks.size(), 1u);
  EXPECT_EQ(nested.flaggedLinks[0].href, "https://b.example/");

  // A table cell is a boundary: a link that starts inside it does not close the one around the
  // table, so both stay open and nest.
  RenderedHTML inCell = renderForAttributes(
      "<a href=\"https://a.example/\"><table><tr><td><a href=\"https://b.example/\">x</a>"
      "</td></tr></table></a>");
  EXPECT_EQ(inCell.html,
            "<a href=\"https://a.example/\" rel=\"noopener noreferrer\"><table><tr><td>"
            "<a href=\"https://b.example/\" rel=\"noopener noreferrer\">x</a></td></tr></table></a>");
}

TEST(DisplayAttributes, TableSpans) {
  // Blanks around the number are accepted but not written back.
  EXPECT_EQ(renderForAttributes("<td colspan=\"3\" rowspan=\" 2 \">x").html,
            "<td colspan=\"3\" rowspan=\"2\">x</td>");
  // A span of 1 is what a cell has anyway, and the others are not plain numbers in range. Only the
  // attribute goes; the cell stays, and its missing end tag is supplied.
  for (std::string_view span : {"1", "0", "1000", "", "2a", "-2", "+3"}) {
    EXPECT_EQ(renderForAttributes("<td colspan=\"" + std::string(span) + "\">").html, "<td></td>")
        << span;
  }
  // A value above 30 is lowered to 30, whereas 1000 in the loop above was dropped altogether.
  EXPECT_EQ(renderForAttributes("<th colspan=45>").html, "<th colspan=\"30\"></th>");
  EXPECT_EQ(renderForAttributes("<div colspan=3></div>").html, "<div></div>");

  // 166 cells of 30 use 4,980, one of 10 brings the total to 4,990: 16 no longer fits, 2 does.
  std::string html = "<table><tr>";
  for (int i = 0; i < 166; ++i) {
    html += "<td colspan=30>";
  }
  // A cell costs its columns times its rows, so the big one would need 4 x 4 = 16 and bring the
  // total to 5,006. It loses both spans but keeps its id. The refused cost is not charged, which
  // is why the next cell can still take 2 and reach 4,992.
  html += "<td colspan=10><td colspan=4 rowspan=4 id=big><td colspan=2 id=small></table>";
  std::string out = renderForAttributes(html).html;
  EXPECT_NE(out.find("<td id=\"big\">"), std::string::npos);
  EXPECT_NE(out.find("<td colspan=\"2\" id=\"small\">"), std::string::npos);
}

TEST(DisplayAttributes, AuthorColoursAndTitle) {
  EXPECT_TRUE(renderForAttributes("<td bgcolor=\" #ABC \">").usesAuthorColors);
  EXPECT_EQ(renderForAttributes("<td bgcolor=\"#ABC\">").html, "<td bgcolor=\"#ABC\"></td>");
  EXPECT_FALSE(renderForAttributes("<td bgcolor=\"url(x)\">").usesAuthorColors);
  // The color attribute counts as an author colour on font and not on span, where it has no effect
  // in a browser.
  EXPECT_TRUE(renderForAttributes("<font color=red>x</font>").usesAuthorColors);
  EXPECT_FALSE(renderForAttributes("<span color=red>x</span>").usesAuthorColors);
  EXPECT_EQ(renderForAttributes("<span title=\"\">x</span>").html, "<span title=\"\">x</span>");
  // The two bytes after the quote are a combining accent that merges with it into one visible
  // character. Escaping must still see the quote by itself, or it would end the attribute.
  EXPECT_EQ(renderForAttributes("<span title='\"\xCC\x81'>x</span>").html,
            "<span title=\"&quot;\xCC\x81\">x</span>");
  // When the style filter leaves no declaration, the attribute is omitted instead of being written
  // empty.
  EXPECT_EQ(renderForAttributes("<span style=\"behavior:url(x)\">x</span>").html, "<span>x</span>");
}

} // namespace
} // namespace zarodido
