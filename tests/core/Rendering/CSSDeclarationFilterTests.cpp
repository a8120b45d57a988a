/*
 * Feeds short CSS declaration lists to the sanitizer and checks the exact text that comes back,
 * together with the flags and pixel sizes read from the same declarations. Most tests are tables
 * of input and expected output, and the input is streamed into the failure message so that a
 * broken row can be found. Some rows also run through RenderStylesheet::sanitize as the body of a
 * rule, because a style sheet and a style attribute can give different results for one
 * declaration. The url() tests pass a mapper that receives the address found in a call and returns
 * its replacement, and one test compares that routing with a slower version built on the regular
 * expression.
 */
#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"
#include "Support/Text/Regex.h"
#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

using Filtered = RenderSanitizer::FilteredStyle;

// Drops the flags and sizes for tests that compare text alone. No mapper is passed, so a
// well-formed url() comes back as "none" in these results.
std::string filteredCSS(std::string_view style, bool sheet = false) {
  return RenderSanitizer::filterStyle(style, sheet).css;
}

// Property names are lowercased and trimmed while the value keeps its case, so "  COLOR :  ReD ;"
// becomes "color:ReD". A refused declaration takes just itself away: "margin:0;x:@import" still
// yields "margin:0".
TEST(CSSDeclarationFilter, ExactOutputs) {
  struct Row {
    std::string input;
    std::string css;
  };
  // Several rows depend on the value being read without white space and case: "ExPr Ession(" and
  // "java script:" are refused although a space splits the word. In "url(a.png), url(b.png" the
  // first call is well formed, yet the unclosed second one costs the whole declaration. A comment
  // after a plain value stays, while one in front of url() does not save the declaration.
  const std::vector<Row> rows = {
      {"  COLOR :  ReD ;  ;   ", "color:ReD"},
      {"color:red;font-weight:bold", "color:red;font-weight:bold"},
      {"display:NONE", "display:NONE"},
      {"background:url(http://x.example/a.png)", "background:none"},
      {"background:url('a.png') no-repeat", "background:none no-repeat"},
      {"background:url(a.png), url(b.png", ""},
      {"font-family:x//y", ""},
      {"margin:0;x:@import", "margin:0"},
      {"-moz-binding:foo", ""},
      {"x-behavior:foo", ""},
      {"width:ExPr Ession(alert(1))", ""},
      {"background:java script:alert(1)", ""},
      {"color:VBScript", ""},
      {"color:red\\9", ""},
      {"font-family:a\nb", ""},
      {"color:red /* note */", "color:red /* note */"},
      {"color:/**/url(x)", ""},
      {"bad name:1", ""},
      {"my_prop:1", "my_prop:1"},
      {"nocolon", ""},
      {"", ""},
      {"color:", ""},
      {"content:\"<b>\"", "content:\"<b>\""},
      {"width:10px;;height:5px", "width:10px;height:5px"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(filteredCSS(row.input), row.css) << row.input;
  }
}

// The first two inputs pass unchanged as style attributes in the table above. In a sheet the text
// sits inside a style element and a rule, so "<" and "}" are refused even within quotes, where CSS
// itself would read them as plain string text.
TEST(CSSDeclarationFilter, SheetModeRefusesBreakoutCharactersAndComments) {
  EXPECT_EQ(filteredCSS("color:red /* note */", true), "");
  EXPECT_EQ(filteredCSS("content:\"<b>\"", true), "");
  EXPECT_EQ(filteredCSS("content:\"}\"", true), "");
  EXPECT_EQ(filteredCSS("color:red", true), "color:red");
}

// A background sets usesColor even when it holds nothing but a url(). A border depends on its
// value: "#000" counts and the name "black" does not.
TEST(CSSDeclarationFilter, Flags) {
  EXPECT_TRUE(RenderSanitizer::filterStyle("COLOR : ReD", false).usesColor);
  EXPECT_TRUE(RenderSanitizer::filterStyle("background-color:#fff", false).usesColor);
  EXPECT_TRUE(RenderSanitizer::filterStyle("background:url(x)", false).usesColor);
  EXPECT_TRUE(RenderSanitizer::filterStyle("border:1px solid #000", false).usesColor);
  EXPECT_FALSE(RenderSanitizer::filterStyle("border:1px solid black", false).usesColor);
  EXPECT_FALSE(RenderSanitizer::filterStyle("font-size:12px", false).usesColor);
  for (std::string_view style : {"display:none", "DISPLAY:None", "display:none!important",
                                 "display:none !important"}) {
    Filtered filtered = RenderSanitizer::filterStyle(style, false);
    EXPECT_TRUE(filtered.hides) << style;
    // The expected text comes from the input: "display:" is eight characters, so substr(8) is the
    // untouched value. "DISPLAY:None" must therefore give "display:None", and either spelling of
    // !important is kept as written.
    EXPECT_EQ(filtered.css, std::string("display:") + std::string(style.substr(8))) << style;
  }
  EXPECT_FALSE(RenderSanitizer::filterStyle("display:block", false).hides);
}

// Sizes follow the cascade within one list, while the returned text still holds the declarations
// that lost.
TEST(CSSDeclarationFilter, DeclaredSizes) {
  // A later "auto" clears the 100 recorded before it, so the result is no width at all and not the
  // last number seen.
  Filtered autoWins = RenderSanitizer::filterStyle("width:100px;width:auto", false);
  EXPECT_FALSE(autoWins.declared.width.has_value());

  // The marked 50px beats the later unmarked 80px. Both stay in the text, since the browser makes
  // the same choice itself.
  Filtered important = RenderSanitizer::filterStyle("width:50px!important;width:80px", false);
  EXPECT_EQ(important.declared.width, 50);
  EXPECT_EQ(important.width, 50);
  EXPECT_EQ(important.css, "width:50px!important;width:80px");

  // Between two important values the later one wins, with or without a space before the mark.
  Filtered laterImportant =
      RenderSanitizer::filterStyle("width:50px!important;width:80px !important", false);
  EXPECT_EQ(laterImportant.declared.width, 80);

  // The fraction is cut off and not rounded: 120.9 gives 120, where rounding would give 121.
  Filtered fraction = RenderSanitizer::filterStyle("width:120.9px", false);
  EXPECT_EQ(fraction.width, 120);

  // Each property lands in its own field, whatever the order in the list. An em counts as 16
  // pixels, so 2em is 32, and a percentage is taken of 600 even for a height, so 10% is 60.
  Filtered all = RenderSanitizer::filterStyle(
      "max-width:300px;min-width:2em;height:1px;max-height:10%;min-height:fn(2px);width:10px 5px",
      false);
  EXPECT_EQ(all.declared.maxWidth, 300);
  EXPECT_EQ(all.declared.minWidth, 32);
  EXPECT_EQ(all.declared.height, 1);
  EXPECT_EQ(all.height, 1);
  EXPECT_EQ(all.declared.maxHeight, 60);
  EXPECT_EQ(all.declared.minHeight, 0); // a suspect value counts as 0
  EXPECT_FALSE(all.declared.width.has_value()); // an invalid value records nothing
}

TEST(CSSDeclarationFilter, LengthCap) {
  std::string head = "color:red;";
  // Fills the list to exactly 65,536 bytes: 10 for the head, 2 for "x:" and 65,524 letters.
  std::string exact = head + "x:" + std::string(65536 - head.size() - 2, 'a');
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_EQ(RenderSanitizer::filterStyle(exact, false).css.substr(0, 9), "color:red");
  // One byte more and nothing survives, not even the valid "color:red" at the front. The list is
  // refused as a whole and not cut, so the flags and sizes must be at their defaults too.
  Filtered over = RenderSanitizer::filterStyle(exact + "a", false);
  EXPECT_EQ(over, Filtered{});
}

// A list keeps at most 1,024 declarations: one that would keep more gives the empty result, as
// a list over the length cap does (what the pipeline makes of each declaration stays bounded).
TEST(CSSDeclarationFilter, DeclarationCap) {
  // Builds declarations of four bytes, so 1,025 of them take 4,100 bytes. That is far below the
  // length cap, which leaves the count as the sole reason for the empty results below.
  const auto declarations = [](int count) {
    std::string style;
    for (int i = 0; i < count; ++i)
      style += "a:0;";
    return style;
  };
  // Uses parseStyle because it exposes the declarations themselves, so the boundary can be checked
  // by number and not by text.
  EXPECT_EQ(RenderSanitizer::parseStyle(declarations(1024), false).declarations.size(), 1024u);
  EXPECT_EQ(RenderSanitizer::filterStyle(declarations(1025), false), Filtered{});
  EXPECT_EQ(RenderSanitizer::filterStyle(declarations(1025), true), Filtered{});
  // Declarations the filter drops do not count.
  EXPECT_EQ(RenderSanitizer::parseStyle(declarations(1024) + std::string(4000, ';') + "b:expression(x)",
                                        false)
                .declarations.size(),
            1024u);
}

TEST(CSSDeclarationFilter, RoutingThroughTheMapper) {
  std::vector<std::string> seen;
  // The number in the returned address is taken after the push, so the first address seen gets 0.
  // A refused address uses up a number as well, which makes the order of the calls visible in the
  // output.
  RenderSanitizer::URLMapper mapper = [&](std::string_view address) -> std::optional<std::string> {
    seen.emplace_back(address);
    if (address == "blocked") {
      return std::nullopt;
    }
    return "zarodido-remote://img/" + std::to_string(seen.size() - 1);
  };
  // Covers padding inside the parentheses, both kinds of quote, no quotes and an uppercase URL.
  // The last address is mapped first and gets 0, "blocked" takes 1 and turns into none, and the
  // first address gets 2. Replacements come back in double quotes however the input was quoted.
  Filtered routed = RenderSanitizer::filterStyle(
      "background:url( \"https://a.example/x.png\" ), URL('blocked'), url(https://b.example/y)",
      false, mapper);
  // The matches are rewritten from the last to the first, so the mapper sees them in that order.
  EXPECT_EQ(routed.css, "background:url(\"zarodido-remote://img/2\"), none, "
                        "url(\"zarodido-remote://img/0\")");
  EXPECT_EQ(seen, (std::vector<std::string>{"https://b.example/y", "blocked",
                                            "https://a.example/x.png"}));
  // A value without a call comes back as it is. An empty optional means that the whole value must
  // be refused, which differs from "none", the replacement for a single call when there is no
  // mapper.
  EXPECT_EQ(RenderSanitizer::routeURLs("red", mapper), std::optional<std::string>("red"));
  EXPECT_EQ(RenderSanitizer::routeURLs("url(a) url(b", nullptr), std::nullopt);
  EXPECT_EQ(RenderSanitizer::routeURLs("url()", nullptr), std::optional<std::string>("none"));
  // The opening and closing quotes differ, so this is no well-formed call and the value is
  // refused.
  EXPECT_EQ(RenderSanitizer::routeURLs("url(\"a')", nullptr), std::nullopt);
}

// Values that made both url() patterns rescan from every "url(" to the end: each must be settled
// in one pass (a 64 KB value took minutes before), with the result the patterns would give.
TEST(CSSDeclarationFilter, HostileURLRunsAreSettledInOnePass) {
  auto repeated = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      out += unit;
    }
    return out;
  };
  struct Row {
    std::string label;
    std::string style;
    std::string css;
  };
  // The styles come close to the 64 KB cap without passing it: 13,000 copies of "url(a" make
  // 65,000 bytes, plus 11 for "background:". The last row is well formed, so long input as such is
  // not refused.
  const std::vector<Row> rows = {
      {"url(a run without )", "background:" + repeated("url(a", 13000), ""},
      {"url( run", "background:" + repeated("url(", 16000), ""},
      {"one call then a run", "background:url(a) " + repeated("url(b", 12000), ""},
      {"one open call", "background:url(" + std::string(65000, 'a'), ""},
      {"quote never closed", "background:url('" + repeated("url(a", 12000), ""},
      {"many closed calls", "background:" + repeated("url(a),", 9000) + "red",
       "background:" + repeated("none,", 9000) + "red"},
  };
  for (const Row& row : rows) {
    // An oversized row would give the empty result through the length cap and pass without
    // reaching the url() scan at all, so the size is asserted first.
    ASSERT_LE(row.style.size(), 65536u) << row.label;
    EXPECT_EQ(filteredCSS(row.style), row.css) << row.label;
    // The same value goes through the sheet path. When its one declaration is refused the whole
    // rule disappears, so no empty ".mc-msg p{}" is left behind.
    EXPECT_EQ(RenderStylesheet::sanitize({"p{" + row.style + "}"}).css,
              row.css.empty() ? "" : ".mc-msg p{" + row.css + "}")
        << row.label;
  }
}

// "url" with white space before "(" is a call to the filter's own white-space-free reading, so it
// must be routed or dropped, never passed on: browsers that read it as a call would load it.
TEST(CSSDeclarationFilter, EveryURLTokenIsRoutedOrDropped) {
  // Beyond space and tab, the rows use Unicode white space that CSS does not count as white space,
  // and one splits the word itself as "u rl(". The row with two addresses shows that a good call
  // does not rescue a declaration holding a spaced one.
  const std::vector<std::string> spaced = {
      "background:url (http://h.example/p.png)",
      "background:url ( http://h.example/p.png )",
      "background:URL  ('http://h.example/p.png')",
      "background:url\t(http://h.example/p.png)",
      "background:url\u00A0(http://h.example/p.png)",
      "background:url\u3000(http://h.example/p.png)",
      "background:url\u2028(http://h.example/p.png)",
      "background:url\u0085(http://h.example/p.png)",
      "background:url(https://h.example/a.png), url (https://h.example/b.png)",
      "background:u rl(http://h.example/p.png)",
      "list-style:url (a.png)",
  };
  // Accepts any address, so an empty result below can't come from the mapper refusing one.
  RenderSanitizer::URLMapper route = [](std::string_view) -> std::optional<std::string> {
    return "zarodido-remote://img/0";
  };
  for (const std::string& style : spaced) {
    EXPECT_EQ(RenderSanitizer::filterStyle(style, false).css, "") << style;
    EXPECT_EQ(RenderSanitizer::filterStyle(style, false, route).css, "") << style;
    EXPECT_EQ(RenderSanitizer::filterStyle(style, true).css, "") << style;
    // routeURLs takes a bare value. The first colon is the one after the property name, so a colon
    // within an address is left alone.
    std::string value = style.substr(style.find(':') + 1);
    EXPECT_EQ(RenderSanitizer::routeURLs(value, route), std::nullopt) << style;
  }
  // A "url" that opens no call stays, and a well-formed call is routed.
  EXPECT_EQ(filteredCSS("font-family:url-font, urlish"), "font-family:url-font, urlish");
  EXPECT_EQ(
      RenderSanitizer::filterStyle("background:url( 'https://h.example/p.png' )", false, route).css,
      "background:url(\"zarodido-remote://img/0\")");
}

// The one-pass routing finds exactly the calls, and the addresses, that urlRegex finds.
TEST(CSSDeclarationFilter, RoutingFindsWhatThePatternFinds) {
  // Reference version of the routing. It counts the "url(" openers and the pattern's matches and
  // refuses the value when the numbers differ: "url(a) url(b" has two openers but one match. The
  // text before an opener is not looked at, so "nourl(a)" counts as a call.
  auto patternRouted = [](std::string_view value) -> std::optional<std::string> {
    std::string lower = text::lowercased(value);
    std::size_t openers = 0;
    for (std::size_t at = lower.find("url("); at != std::string::npos;
         at = lower.find("url(", at + 4)) {
      ++openers;
    }
    if (openers == 0) {
      return std::string(value);
    }
    std::vector<text::RegexMatch> matches = RenderSanitizer::urlRegex().allMatches(value);
    if (matches.size() != openers) {
      return std::nullopt;
    }
    std::string out;
    std::size_t copied = 0;
    // Works forwards: copied marks the end of the last match, so the text between calls and after
    // the last one is carried over unchanged.
    for (const text::RegexMatch& match : matches) {
      text::RegexRange range = *match.range(0);
      out.append(value.substr(copied, range.begin - copied));
      // Must give the same form as the mark mapper below combined with the quotes routeURLs adds,
      // for example url("<a>"). If one of the two changes, the comparison fails for values that
      // were routed correctly.
      out += "url(\"<" + text::trimmingWhiteSpace(match.text(2)) + ">\")";
      copied = range.end;
    }
    out.append(value.substr(copied));
    return out;
  };
  // Angle brackets show where the address begins and ends, so white space or a quote wrongly taken
  // into it appears in the result.
  RenderSanitizer::URLMapper mark = [](std::string_view address) -> std::optional<std::string> {
    return "<" + std::string(address) + ">";
  };
  for (std::string_view value : {"url(a)",
                                 "URL( 'a' )",
                                 "Url(\"a\")",
                                 "url(\"a')",
                                 "url(a) url(b",
                                 "url(url(a))",
                                 "url()",
                                 "url(  )",
                                 "url('')",
                                 "url(\"a\"b)",
                                 "url(a\"b)",
                                 "url('a)'",
                                 "url(a)url(b)",
                                 "x url(a)y url( \"b c\" )z",
                                 "url(\u2028a\u2028)",
                                 "url(\u00A0a )",
                                 "url('a' \t)",
                                 "url(a b)",
                                 "url(a",
                                 "url('a",
                                 "url(\"\")",
                                 "nourl(a)",
                                 "url(a)(b)",
                                 "url(a))",
                                 "url((a)",
                                 "url( \"a\" x)",
                                 "image:url(a), url(b), url(c)",
                                 "red"}) {
    EXPECT_EQ(RenderSanitizer::routeURLs(value, mark), patternRouted(value)) << value;
  }
}

// Fixed positioning is read from the declaration's tokens, in style attributes and in the
// message's style sheet alike: however it is spelt, it becomes absolute.
TEST(CSSDeclarationFilter, FixedPositionIsConfinedToTheMessage) {
  // css is the result for a style attribute and sheetBody the body expected in a style sheet rule.
  // An empty sheetBody would mean that the rule is gone altogether.
  struct Row {
    std::string style;
    std::string css;
    std::string sheetBody;
  };
  const std::vector<Row> rows = {
      {"position:fixed;inset:0;z-index:2147483647", "position:absolute;inset:0;z-index:2147483647",
       "position:absolute;inset:0;z-index:2147483647"},
      {"POSITION: Fixed !important", "position:absolute!important", "position:absolute!important"},
      {"position:FIXED!IMPORTANT", "position:absolute!important", "position:absolute!important"},
      {"position:fixed ! important", "position:absolute!important", "position:absolute!important"},
      {"position:fixed\t!\timportant", "position:absolute!important",
       "position:absolute!important"},
      {"position:fixed/**/", "position:absolute", "position:absolute"},
      {"position:/**/fixed", "position:absolute", "position:absolute"},
      {"position:fixed/* x */!/* y */important", "position:absolute!important",
       "position:absolute!important"},
      {"position:relative", "position:relative", "position:relative"},
      {"position:fixedx", "position:fixedx", "position:fixedx"},
      // The browser reads two words here; the sheet's comments are gone before its rules are read.
      {"position:fi/**/xed", "position:fi/**/xed", "position:absolute"},
      {"x-position:fixed", "x-position:fixed", "x-position:fixed"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(filteredCSS(row.style), row.css) << row.style;
    EXPECT_EQ(RenderStylesheet::sanitize({"div{" + row.style + "}"}).css,
              row.sheetBody.empty() ? "" : ".mc-msg div{" + row.sheetBody + "}")
        << row.style;
  }
}

// Where the pipeline decides on a value (position, sizes, what conceals an element), a value the
// browser completes from elsewhere would decide unseen: var() and env() go there, and stay
// everywhere else. Functions that take an address from a string go everywhere, as an unrouted
// url() would.
TEST(CSSDeclarationFilter, SubstitutedValuesAndUnroutedAddressFunctions) {
  // In the first row the custom property keeps its definition and the declaration that would
  // become fixed through it goes. "VAR( --p )" shows that case and inner spaces make no
  // difference. Color and font size keep their var(), since neither is among the values decided on
  // here.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"--p:fixed;position:var(--p)", "--p:fixed"},
      {"position:VAR( --p )", ""},
      {"position:env(nothing, fixed)", ""},
      {"width:var(--w, 1px)", ""},
      {"inline-size:var(--w)", ""},
      {"opacity:var(--o)", ""},
      {"visibility:var(--v)", ""},
      {"display:var(--d)", ""},
      {"transform:var(--t)", ""},
      {"-webkit-transform:var(--t)", ""},
      {"inset:var(--i)", ""},
      {"margin:0 var(--m)", ""},
      {"overflow:var(--o)", ""},
      {"clip-path:var(--c)", ""},
      {"filter:var(--f)", ""},
      {"color:var(--c);font-size:var(--s)", "color:var(--c);font-size:var(--s)"},
      {"background-image:attr(data-x url)", ""},
      {"content:attr(title)", ""},
      {"background:src(\"https://h.example/a.png\")", ""},
      {"background-image:image(\"https://h.example/a.png\")", ""},
      {"list-style:Image( 'x.png' )", ""},
  };
  for (const auto& [style, css] : rows) {
    EXPECT_EQ(filteredCSS(style), css) << style;
  }
}

// Hiding and sizes are read from the tokens too.
TEST(CSSDeclarationFilter, FlagsAndSizesFromTheTokens) {
  // The comments on both sides of "none" are not part of the value, so the element still counts as
  // hidden.
  Filtered hidden = RenderSanitizer::filterStyle("display:/**/none/**/", false);
  EXPECT_TRUE(hidden.hides);
  // The spaced "! important" is recognised, so the 2px height holds against the later 40px.
  Filtered sized = RenderSanitizer::filterStyle("width:1px/* x */;height:2px ! important;"
                                                "height:40px",
                                                false);
  EXPECT_EQ(sized.width, 1);
  EXPECT_EQ(sized.height, 2);
}

TEST(CSSDeclarationFilter, StripComments) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a/* x */b", "ab"},
      {"a/*/ b", "a"},
      {"a/*/ b */c", "ac"},
      {"<!--p{}-->", " p{} "},
      {"a/**/b/*", "ab"},
      {"no comment", "no comment"},
  };
  for (const auto& [input, expected] : rows) {
    EXPECT_EQ(RenderStylesheet::strip(input), expected) << input;
  }
}

TEST(CSSDeclarationFilter, Patterns) {
  const auto& color = RenderSanitizer::colorRegex();
  for (std::string_view value : {"#abc", "#aabbccdd", "red", "rgb(1, 2, 3)", "hsla(1,2%,3%,.5)"}) {
    EXPECT_TRUE(color.search(value)) << value;
  }
  // Two and nine hex digits lie outside the accepted lengths, and "rgb(a)" has the function but no
  // number.
  for (std::string_view value : {"#ab", "url(x)", "#abcdefabc", "re", "rgb(a)"}) {
    EXPECT_FALSE(color.search(value)) << value;
  }
  // 160 in decimal is A0 in hexadecimal. Leading zeros, either letter case and a missing semicolon
  // are accepted, as HTML parsers accept them for these references.
  const auto& nbsp = RenderSanitizer::noBreakSpaceRegex();
  for (std::string_view value : {"&nbsp;", "&NBSP", "&#160;", "&#00160", "&#xA0;", "&#x00a0"}) {
    EXPECT_TRUE(nbsp.search(value)) << value;
  }
  EXPECT_FALSE(nbsp.search("&#161;"));
  // The property must stand at the start or directly after a semicolon, so "color:red;
  // padding:1px" is not found. The filter joins its declarations without a space, so the pattern
  // suits filtered text and not raw input.
  const auto& padding = RenderSanitizer::verticalPaddingRegex();
  for (std::string_view value : {"padding:1px", "color:red;padding-top:1px", "padding-block-end:2px"}) {
    EXPECT_TRUE(padding.search(value)) << value;
  }
  for (std::string_view value : {"padding-left:1px", "xpadding:1px", "color:red; padding:1px"}) {
    EXPECT_FALSE(padding.search(value)) << value;
  }
  // The media feature "prefers-color-scheme" contains the searched name but declares nothing, so
  // it must not match. In the last case "dark" belongs to another declaration.
  const auto& dark = RenderSanitizer::darkSchemeRegex();
  EXPECT_TRUE(dark.search("<meta name=\"color-scheme\" content=\"light dark\">"));
  EXPECT_TRUE(dark.search(":root{color-scheme:dark}"));
  EXPECT_FALSE(dark.search("@media (prefers-color-scheme: dark)"));
  EXPECT_FALSE(dark.search("color-scheme:light;x:dark"));
}

} // namespace
} // namespace zarodido
