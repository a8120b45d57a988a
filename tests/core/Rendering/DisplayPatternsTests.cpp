/*
 * Runs the DisplayPatterns checks and the matching RenderSanitizer regular expressions over the
 * same strings and expects equal answers. The regular expression is the reference: no expected
 * result is written down, so changing a pattern also changes what its check must return. Each test
 * loops over one list of inputs with EXPECT_EQ, so a mismatch prints the offending string and the
 * loop carries on with the next one.
 */
#include "Rendering/DisplayPatterns.h"
#include "Rendering/RenderSanitizer.h"
#include "Support/Text/Regex.h"
#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// Each scan must answer what searching with its pattern answers, on the shapes that sit near the
// pattern's edges.

TEST(DisplayPatterns, ColourAsThePatternReadsIt) {
  // Several inputs come in pairs that differ by one character, such as 30 and 31 letters or 40 and
  // 41 digits inside hsl(), so an off-by-one in a length limit shows up. The line endings after
  // "red" matter because an end anchor in many regex engines also matches just before one final
  // line terminator; a plain comparison with the end of the string would not.
  for (const std::string& value : std::vector<std::string>{"#abc",
                                                           "#aabbccdd",
                                                           "#ab",
                                                           "#abcdefabc",
                                                           "#ABC",
                                                           "#abg",
                                                           "red",
                                                           "re",
                                                           std::string(30, 'a'),
                                                           std::string(31, 'a'),
                                                           "red\n",
                                                           "red\r\n",
                                                           "red\n\n",
                                                           "red \n",
                                                           "red\u2028",
                                                           "\nred",
                                                           "rgb(1, 2, 3)",
                                                           "rgba(1,2,3,.5)",
                                                           "rgb()",
                                                           "rgb(a)",
                                                           "hsl(1 2% 3% / .5)",
                                                           "hsla(1,2%,3%,.5)",
                                                           "hsl(" + std::string(40, '1') + ")",
                                                           "hsl(" + std::string(41, '1') + ")",
                                                           "rgb(1,2,3))",
                                                           "rgb(1,2,3) ",
                                                           "url(x)",
                                                           "",
                                                           "#",
                                                           "transparent",
                                                           "currentcolor1"}) {
    EXPECT_EQ(DisplayPatterns::isColor(value), RenderSanitizer::colorRegex().search(value))
        << value;
  }
}

TEST(DisplayPatterns, NoBreakSpaceAsThePatternFindsIt) {
  // 160 decimal is A0 hexadecimal, so both spellings appear with leading zeros, with either case
  // of x and with neighbours such as 1600 and x0a1. "&&nbsp" and "a&b&#160" need the check to
  // start again at a later ampersand after an earlier one has failed.
  for (const std::string& text : std::vector<std::string>{
           "&nbsp;", "&NBSP",    "&nbs",    "&#160;", "&#00160", "&#0160x", "&#16",
           "&#1600", "&#xA0;",   "&#x00a0", "&#X0A0", "&#xa",    "&#x0a1",  "& nbsp",
           "&&nbsp", "a&b&#160", "&#",      "&#x",    "",        "nbsp",    "&#0x160"}) {
    EXPECT_EQ(DisplayPatterns::hasNoBreakSpaceReference(text),
              RenderSanitizer::noBreakSpaceRegex().search(text))
        << text;
  }
}

TEST(DisplayPatterns, VerticalPaddingAsThePatternFindsIt) {
  // The names vary on both sides of "padding": a letter before it, a longer suffix after it, or no
  // colon at all. In the input with padding-inline, a plain padding follows later, so giving up at
  // the first "padding" could miss it.
  for (const std::string& css : std::vector<std::string>{
           "padding:1px", "color:red;padding-top:1px", "padding-bottom:0", "padding-block-end:2px",
           "padding-block:2px", "padding-left:1px", "xpadding:1px", "color:red; padding:1px",
           "padding-top-x:1px", "padding-block-:1px", "padding-block1:1px", "padding",
           ";padding:", "a:b;padding-inline:1px;padding:2px", ""}) {
    EXPECT_EQ(DisplayPatterns::hasVerticalPadding(css),
              RenderSanitizer::verticalPaddingRegex().search(css))
        << css;
  }
}

TEST(DisplayPatterns, DarkSchemeAsThePatternFindsIt) {
  // Forty filler characters followed by "dark", and then forty-one once the extra x is added,
  // probe how far apart the two words may stand.
  const std::string forty(40, 'x');
  // Lower-casing can change both letters and lengths. The Kelvin sign U+212A becomes k, which
  // completes "dark". U+0130 becomes two scalars under full Unicode lower-casing, so a gap of 20 +
  // 1 + 18 = 39 characters grows to 40, and one of 39 + 1 = 40 grows to 41. A check that counts
  // the gap in the original text would disagree here.
  for (const std::string& html : std::vector<std::string>{
           "<meta name=\"color-scheme\" content=\"light dark\">",
           ":root{color-scheme:dark}",
           "@media (prefers-color-scheme: dark)",
           "color-scheme:light;x:dark",
           "COLOR-SCHEME: DARK",
           "Prefers-Color-Scheme:dark",
           "xprefers-color-scheme dark",
           "color-scheme" + forty + "dark",
           "color-scheme" + forty + "xdark",
           "color-scheme{dark",
           "color-scheme>dark",
           "color-scheme: dar\u212A",
           "color-scheme \u0130\u0130\u0130 dark",
           "color-scheme" + std::string(20, ' ') + "\u0130" + std::string(18, ' ') + "dark",
           "color-scheme" + std::string(39, ' ') + "\u0130dark",
           "color-schemdark",
           "-scheme dark",
           "color-scheme",
           "",
           "color-scheme: light dark; color-scheme: dark"}) {
    // Only the regular expression gets lower-cased text. declaresDarkScheme receives the original
    // and has to account for case by itself.
    EXPECT_EQ(DisplayPatterns::declaresDarkScheme(html),
              RenderSanitizer::darkSchemeRegex().search(text::lowercased(html)))
        << html;
  }
}

} // namespace
} // namespace zarodido
