/*
 * Pins down the complete page that RenderDocument::build wraps around sanitized markup. One test
 * compares whole documents assembled from the two constants below, so any change to the head or
 * base sheet, even a blank, has to be repeated here. The others search the page for one detail
 * each: the text size, the handling of the author's sheet and the content policy.
 */
#include "Rendering/DisplayDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Ends with an opened style element so that the base sheet can follow directly. The policy stands
// ahead of the styles because a policy in a meta element does not govern what precedes it. The
// only image sources it admits are data addresses and the two private schemes that the sanitizer
// writes.
const std::string documentHead =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta "
    "http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src 'none'; script-src 'none'; img-src zarodido-cid: zarodido-remote: "
    "data:; "
    "style-src 'unsafe-inline'; font-src 'none'; connect-src 'none'; media-src 'none'; object-src "
    "'none'; frame-src 'none'; child-src 'none'; form-action 'none'; base-uri 'none'\"><meta "
    "name=\"referrer\" content=\"no-referrer\"><meta http-equiv=\"x-dns-prefetch-control\" "
    "content=\"off\"><meta name=\"color-scheme\" content=\"light dark\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\"><style>";

// The sheet as written for a text size of 14, which appears in the font shorthand of body; the
// other sizes in it are fixed or relative. The closing rule for the message container uses
// !important so that ordinary author declarations cannot override it.
const std::string documentBaseSheet14 =
    ":root{color-scheme:light dark}html,body{margin:0;padding:0;background:transparent}"
    "body{font:14px/1.5 -apple-system,BlinkMacSystemFont,\"Helvetica Neue\",Helvetica,Arial,"
    "sans-serif;color:CanvasText;overflow-wrap:anywhere;word-wrap:break-word;"
    "-webkit-text-size-adjust:100%;-webkit-user-select:text}a{color:LinkText}"
    "img{max-width:100%;height:auto;border:0}table{max-width:100%}pre{white-space:pre-wrap}"
    "blockquote{margin:0 0 0 .4em;padding-left:1em;border-left:3px solid rgba(128,128,128,.4)}"
    "details.mc-quote{margin:10px 0 0}details.mc-quote>summary{cursor:pointer;color:GrayText;"
    "font-size:12px;line-height:1.3;list-style:none}"
    "details.mc-quote>summary::-webkit-details-marker{display:none}"
    "details.mc-quote>summary .mc-q-hide{display:none}"
    "details.mc-quote[open]>summary .mc-q-show{display:none}"
    "details.mc-quote[open]>summary .mc-q-hide{display:inline}"
    "details.mc-quote .mc-q-body{margin-top:8px;padding-left:10px;border-left:3px solid "
    "rgba(128,128,128,.35);color:GrayText}"
    ".mc-blocked-img{display:inline-block;box-sizing:border-box;max-width:100%;padding:4px 8px;"
    "border-radius:4px;border:1px dashed rgba(128,128,128,.55);background:rgba(128,128,128,.10);"
    "color:GrayText;font-size:.8em;line-height:1.3;overflow:hidden;text-overflow:ellipsis;"
    "vertical-align:middle}@media (prefers-color-scheme:dark){.mc-paper{color-scheme:light;"
    "background:#fff;color:#1c1c1e;padding:12px;border-radius:8px}}"
    "body>div.mc-msg{position:relative!important;contain:layout!important;"
    "overflow-x:auto!important;overflow-y:hidden!important}";

TEST(RenderDocument, ExactDocument) {
  // The boolean picks the container class, mc-body for false and mc-paper for true. An empty
  // author sheet adds no second style element.
  EXPECT_EQ(RenderDocument::build("<p>Hi</p>", 14, false, ""),
            documentHead + documentBaseSheet14 +
                "</style></head><body><div class=\"mc-body mc-msg\"><p>Hi</p></div></body></html>");
  // An empty body still gets its container. The author's sheet has its own element after the base
  // sheet, so at equal specificity its rules win.
  EXPECT_EQ(RenderDocument::build("", 14, true, ".x-a{color:red}"),
            documentHead + documentBaseSheet14 +
                "</style><style>.x-a{color:red}</style></head><body><div class=\"mc-paper "
                "mc-msg\"></div></body></html>");
}

TEST(RenderDocument, TextSizeIsClampedAndTruncated) {
  struct Row {
    double size;
    std::string pixels;
  };
  // The size is limited to 9 through 40 and its fraction cut off, never rounded: 14.9 gives 14.
  // Converting infinity or NaN to an integer is undefined in C++, so the limits must act before
  // the conversion; NaN compares false with everything and has to end at 9.
  const std::vector<Row> rows = {
      {14, "14"},
      {14.9, "14"},
      {3, "9"},
      {-5, "9"},
      {9, "9"},
      {9.5, "9"},
      {40, "40"},
      {40.5, "40"},
      {72, "40"},
      {std::numeric_limits<double>::infinity(), "40"},
      {-std::numeric_limits<double>::infinity(), "9"},
      {std::nan(""), "9"},
  };
  for (const Row& row : rows) {
    std::string document = RenderDocument::build("", row.size, false, "");
    EXPECT_NE(document.find("body{font:" + row.pixels + "px/1.5 "), std::string::npos) << row.size;
  }
}

TEST(RenderDocument, AuthorSheetWithAngleBracketIsDropped) {
  // A style element ends at the first closing tag in its raw text, whatever the CSS around it
  // means. One angle bracket therefore discards the entire sheet, even inside a quoted string as
  // in the second example.
  for (std::string_view sheet : {"p{}</style><script>alert(1)</script>", ".x-a{content:\"<\"}"}) {
    std::string document = RenderDocument::build("b", 14, false, sheet);
    // The end of the base sheet touching the end of the head proves that no second style element
    // was written.
    EXPECT_NE(document.find("</style></head><body>"), std::string::npos) << sheet;
    EXPECT_EQ(document.find("<script"), std::string::npos) << sheet;
  }
  std::string document = RenderDocument::build("b", 14, false, "");
  EXPECT_EQ(document.find("<style></style>"), std::string::npos);
}

TEST(RenderDocument, PolicyIsTheConstant) {
  std::string document = RenderDocument::build("", 14, false, "");
  // Ties the public constant to the page. The head constant above spells the policy out again, so
  // a change of policy must be made in both places.
  std::string attribute = "content=\"" + std::string(RenderDocument::csp) + "\"";
  EXPECT_NE(document.find(attribute), std::string::npos);
}

} // namespace
} // namespace zarodido
