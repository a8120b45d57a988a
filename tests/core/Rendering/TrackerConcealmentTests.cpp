// Remote pictures that the reader cannot see are trackers, and a remote picture that loads is
// seen: what the concealment check cannot vouch for leaves the picture and the elements around it.
// The browser tests (peer/TrackerBrowserTests.cpp) draw the same shapes in Chromium.

#include "Rendering/Concealment.h"
#include "Rendering/DisplayDocument.h"
#include "Rendering/DisplayImages.h"
#include "Rendering/RenderPlanner.h"
#include "Rendering/RenderSanitizer.h"
#include "Rendering/StyleProtection.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace {

constexpr std::string_view trackerLogo = "https://cdn.shop.com/logo.png";

RenderedHTML renderWithImages(std::string_view html,
                              RemoteImageMode mode = RemoteImageMode::nonTrackers) {
  DisplayImages images;
  RenderOptions options{mode, "zarodido-cid", "zarodido-remote", 2097152, 100, 524288, 2097152,
                        false};
  return RenderSanitizer(&images).render(html, options);
}

std::string withLogo(std::string html) {
  for (std::size_t at = html.find("LOGO"); at != std::string::npos; at = html.find("LOGO", at)) {
    html.replace(at, 4, trackerLogo);
  }
  return html;
}

void expectTracker(const std::string& html) {
  RenderedHTML result = renderWithImages(html);
  EXPECT_EQ(result.trackerCount, 1) << html;
  EXPECT_TRUE(result.emittedRemoteImageIDs.empty()) << html;
  ASSERT_EQ(result.remoteImages.size(), 1u) << html;
  EXPECT_EQ(result.remoteImages[0].reason, DisplayImages::concealedReason) << html;
}

// The picture loads, and the output holds what says how it is shown.
void expectShown(const std::string& html, const std::vector<std::string>& holds,
                 const std::vector<std::string>& lacks) {
  RenderedHTML result = renderWithImages(html);
  EXPECT_EQ(result.trackerCount, 0) << html;
  EXPECT_EQ(result.emittedRemoteImageIDs, (std::set<int64_t>{0})) << html;
  for (const std::string& text : holds) {
    EXPECT_NE(result.html.find(text), std::string::npos) << html << "\n -> " << result.html;
  }
  for (const std::string& text : lacks) {
    EXPECT_EQ(result.html.find(text), std::string::npos) << html << "\n -> " << result.html;
  }
}

// Every known way of hiding a remote picture: either the check sees the picture is hidden (a
// tracker), or what hides it is taken away and the picture loads where the reader sees it.
TEST(TrackerConcealment, ListedConcealmentsAreTrackersOrLoseWhatHidesThem) {
  const std::string img = "<img src=\"LOGO\" width=\"40\" height=\"40\"";
  // Hidden at every width people read at, in light appearance; by math the check evaluates; by
  // perspective; by filters; by a background too small to show, covered or far away; by a border
  // image with no border.
  for (const std::string& html : std::vector<std::string>{
           "<style>@media (min-width:200px){img{display:none}}</style>" + img + ">",
           "<style>@media (max-width:279px){img{display:inline}}</style>" + img +
               " style=\"display:none\">",
           "<style>@media (prefers-color-scheme:light){img{display:none}}</style>" + img + ">",
           img + " style=\"opacity:calc(0)\">",
           img + " style=\"opacity:min(1, calc(.5 - .5))\">",
           img + " style=\"margin-left:calc(-2 * 9999px)\">",
           img + " style=\"transform:translateX(calc(-100px * 100))\">",
           img + " style=\"filter:opacity(calc(0))\">",
           img + " style=\"transform:perspective(10px) translateZ(20px)\">",
           // Filters that flatten its colours or blur it away.
           img + " style=\"filter:contrast(0) brightness(10)\">",
           img + " style=\"filter:brightness(0) invert(1)\">",
           img + " style=\"-webkit-filter:invert(.5)\">",
           img + " style=\"filter:blur(30px)\">",
           "<style>img{filter:brightness(0) invert(1)}</style>" + img + ">",
           "<div style=\"filter:contrast(0)\">" + img + "></div>",
           "<div style=\"background-image:url(LOGO);background-size:1px\">text</div>",
           "<div style=\"background:url(LOGO) 0 0/1px 1px no-repeat\">text</div>",
           "<div style=\"background:url(LOGO) no-repeat -9999px 0\">text</div>",
           "<div style=\"background-image:linear-gradient(#fff,#fff),url(LOGO)\">text</div>",
           "<div style=\"border-image:url(LOGO) 30;border-width:0\">text</div>",
           "<div style=\"border:10px solid;border-image:url(LOGO) 30 / 1 / 10px;"
           "border-width:0\">text</div>",
           "<div style=\"border-image:url(LOGO) 30 fill;border-width:0\">text</div>",
           "<div style=\"border-image:url(LOGO) 30\">text</div>",
           // A picture in a property that shows no picture.
           "<div style=\"cursor:url(LOGO),auto\">text</div>",
           "<div style=\"mask-image:url(LOGO)\">text</div>",
           "<p style=\"list-style-image:url(LOGO)\">text</p>",
           // The same on a picture's own style, whatever its own source.
           "<img src=\"cid:logo\" width=\"40\" height=\"40\" "
           "style=\"background-image:url(LOGO);background-size:1px\">",
           "<img src=\"cid:logo\" style=\"background:url(LOGO) no-repeat -9999px 0\">",
           "<img src=\"cid:logo\" style=\"border-image:url(LOGO) 30;border-width:0\">",
           "<img src=\"cid:logo\" style=\"cursor:url(LOGO),auto\">",
           "<img src=\"data:image/png;base64,iVBORw0KGgo=\" style=\"mask-image:url(LOGO)\">",
       }) {
    expectTracker(withLogo(html));
  }

  // Blended away, seen from too close, moved, clipped by a box that holds nothing of it, or put
  // in a layer of its own under what comes after it: the style goes (from the picture's style attribute, or set back over the sheet's rule),
  // and the picture loads.
  struct Row {
    std::string html;
    std::vector<std::string> holds;
    std::vector<std::string> lacks;
  };
  const std::vector<Row> rows = {
      {"<div style=\"perspective:10px\">" + img + " style=\"transform:translateZ(20px)\"></div>",
       {"<div>"},
       {"perspective"}},
      {"<style>.p{perspective:10px}</style><div class=\"p\">" + img +
           " style=\"transform:translateZ(20px)\"></div>",
       {"perspective:revert!important"},
       {}},
      {"<div style=\"filter:grayscale(1)\">" + img + "></div>", {"<div>"}, {"filter"}},
      {"<div style=\"background:#fff\">" + img + " style=\"mix-blend-mode:lighten\"></div>",
       {},
       {"mix-blend-mode"}},
      {"<div style=\"columns:2;height:0\">" + img + "></div>", {}, {"columns", "height:0"}},
      {"<style>.c{column-count:2;height:0}</style><div class=\"c\">" + img + "></div>",
       {"column-count:revert!important", "height:revert!important"},
       {}},
      {"<table><tr><td height=\"0\">" + img + "></td></tr></table>",
       {"<td height=\"0\" style=\"height:revert!important\">"},
       {}},
      {"<div style=\"opacity:.5;transform:rotate(3deg)\">" + img + "></div>",
       {"<div>"},
       {"opacity", "transform"}},
      {img + " style=\"transform:translateY(-300px)\">", {}, {"transform"}},
      {img + " style=\"margin-top:-60px\">", {}, {"margin"}},
      {"<div style=\"position:absolute;top:-200px\">" + img + "></div>",
       {"<div>"},
       {"position", "top"}},
      {img + " style=\"position:absolute;left:-300px;z-index:1\">",
       {"position:relative!important;z-index:2147483647!important"},
       {"left", "z-index:1"}},
      {"<style>img{position:absolute;left:-300px}</style>" + img + ">",
       {"left:revert!important", "position:relative!important"},
       {}},
      {"<div style=\"text-indent:-100px\">" + img + "></div>", {"<div>"}, {"text-indent"}},
      {"<div style=\"width:1px\">" + img + "></div>", {"<div>"}, {"width:1px"}},
      {img + " style=\"width:10em;outline:20px solid #fff;outline-offset:-20px\">",
       {"outline:20px solid #fff"},
       {"width:10em", "outline-offset"}},
      {"<div style=\"background:url(LOGO) fixed;box-shadow:inset 0 0 0 99px #fff\">text</div>",
       {"background-attachment:revert!important"},
       {"box-shadow"}},
  };
  for (const Row& row : rows) {
    expectShown(withLogo(row.html), row.holds, row.lacks);
  }
}

// A picture's own style is judged apart from its source: a background drawn to nothing is a
// tracker while the picture it decorates loads, and an ordinary one loads with it.
TEST(TrackerConcealment, APicturesOwnStyleIsJudgedApartFromItsSource) {
  const RenderedHTML hidden = renderWithImages(withLogo(
      "<img src=\"LOGO\" width=\"40\" height=\"40\" "
      "style=\"background:url(https://t.example/p.gif) 0 0/1px 1px no-repeat\">"));
  ASSERT_EQ(hidden.remoteImages.size(), 2u) << hidden.html;
  EXPECT_EQ(hidden.remoteImages[0].url, "https://t.example/p.gif");
  EXPECT_TRUE(hidden.remoteImages[0].isTracker);
  EXPECT_FALSE(hidden.remoteImages[1].isTracker);
  EXPECT_EQ(hidden.emittedRemoteImageIDs, (std::set<int64_t>{1})) << hidden.html;

  const RenderedHTML shown = renderWithImages(withLogo(
      "<img src=\"cid:logo\" width=\"40\" height=\"40\" "
      "style=\"background:url(LOGO) center/cover\">"));
  ASSERT_EQ(shown.remoteImages.size(), 1u) << shown.html;
  EXPECT_FALSE(shown.remoteImages[0].isTracker) << shown.html;
  EXPECT_EQ(shown.emittedRemoteImageIDs, (std::set<int64_t>{0})) << shown.html;
}

// What the check does not know, on a remote picture or around it, goes: a property it cannot
// evaluate is not let through because nobody listed it as a trick.
TEST(TrackerConcealment, UnknownStyleAroundAPictureThatLoadsIsRemoved) {
  const std::string img = withLogo("<img src=\"LOGO\" width=\"40\" height=\"40\">");
  // Size containment keeps the box from growing with the picture, which its overflow then clips.
  expectShown("<div style=\"container-type:size;overflow:hidden;color:#333\">" + img + "</div>",
              {"<div style=\"overflow:hidden;color:#333\">"}, {"container-type"});
  expectShown("<style>.c{container-type:size;overflow:hidden}</style><div class=\"c\">" + img +
                  "</div>",
              {"<div class=\"x-c\" style=\"container-type:revert!important\">"}, {});
  // Around a picture, only what the check cannot vouch for goes; a paragraph beside it keeps its
  // own style.
  expectShown("<p style=\"writing-mode:vertical-rl\">text</p><div style=\"zoom-to:3;"
              "font-family:Arial\">" +
                  img + "</div>",
              {"<p style=\"writing-mode:vertical-rl\">", "<div style=\"font-family:Arial\">"},
              {"zoom-to"});
  // On the picture itself.
  expectShown(withLogo("<img src=\"LOGO\" width=\"40\" height=\"40\" style=\"aspect-ratio:1000/1;"
                       "object-view-box:inset(100% 0 0 0);display:block\">"),
              {"style=\"display:block\""}, {"aspect-ratio", "object-view-box"});

  // Around a tracker nothing is taken: it does not load.
  RenderedHTML tracker = renderWithImages(
      withLogo("<div style=\"container-type:size\"><img src=\"LOGO\" width=\"1\" height=\"1\">"
               "</div>"));
  EXPECT_EQ(tracker.trackerCount, 1);
  EXPECT_NE(tracker.html.find("container-type:size"), std::string::npos) << tracker.html;
  // Nor around a picture that the reader did not allow to load.
  RenderedHTML blocked = renderWithImages(
      withLogo("<div style=\"container-type:size\"><img src=\"LOGO\"></div>"),
      RemoteImageMode::block);
  EXPECT_EQ(blocked.blockedImageCount, 1);
  EXPECT_NE(blocked.html.find("container-type:size"), std::string::npos) << blocked.html;
}

// The message's own box (rules for body and html) is around every picture: what it gives up is
// set back by a rule of the sheet, but only once a picture loads, and never what the document's
// confinement decides for it.
TEST(TrackerConcealment, TheMessagesOwnBoxGivesUpWhatCouldHidePictures) {
  const std::string sheet = "<style>body{will-change:transform;filter:grayscale(1);"
                            "position:absolute;contain:strict;color:#222}</style>";
  RenderedHTML loads = renderWithImages(sheet + withLogo("<img src=\"LOGO\">"));
  EXPECT_EQ(loads.emittedRemoteImageIDs, (std::set<int64_t>{0}));
  EXPECT_TRUE(loads.stylesheet.ends_with(
      "body>div.mc-msg{will-change:revert!important;filter:revert!important}"))
      << loads.stylesheet;
  RenderedHTML none = renderWithImages(sheet + "<p>No pictures</p>");
  EXPECT_EQ(none.stylesheet.find("revert"), std::string::npos) << none.stylesheet;
}

// No box of the message may be lifted to or above the layer of its remote pictures: such a
// z-index leaves style attributes and the sheet; lower ones stay.
TEST(TrackerConcealment, NoBoxOutranksThePictures) {
  RenderedHTML result = renderWithImages(
      "<style>.a{z-index:2147483647;position:relative}.b{z-index:10}.c{color:red;"
      "z-index:99999999999}</style><div style=\"position:relative;z-index:2147483647\">x</div>"
      "<div style=\"z-index:calc(1)\">y</div><div style=\"z-index:5\">z</div>");
  EXPECT_EQ(result.stylesheet,
            ".mc-msg .x-a{position:relative}.mc-msg .x-b{z-index:10}.mc-msg .x-c{color:red}");
  EXPECT_EQ(result.html, "<div style=\"position:relative\">x</div><div>y</div>"
                         "<div style=\"z-index:5\">z</div>");

  struct Row {
    std::string css;
    std::string kept;
  };
  for (const Row& row : std::vector<Row>{
           {".a{z-index:1;color:red}", ".a{z-index:1;color:red}"},
           {".a{color:red;z-index:2147483647}", ".a{color:red}"},
           {".a{z-index:2147483647!important;color:red}", ".a{color:red}"},
           {".a{z-index:2147483647}", ".a{}"},
           {"@media (max-width:600px){.a{z-index:auto;z-index:9999999999}}",
            "@media (max-width:600px){.a{z-index:auto}}"},
           {".a{x-z-index:2147483647}", ".a{x-z-index:2147483647}"},
           {".a{z-index:-2147483648}", ".a{z-index:-2147483648}"},
       }) {
    EXPECT_EQ(StyleProtection::withoutOutrankingLayers(row.css), row.kept) << row.css;
  }

  // The document lifts its remote pictures above everything else of the message.
  RenderPlanInput input;
  input.rawHTML = withLogo("<img src=\"LOGO\">");
  input.choice = RemoteContentChoice::loadOnce;
  input.blockTrackers = true;
  EXPECT_NE(RenderPlanner::plan(input).document.find(RenderDocument::pictureLayer),
            std::string::npos);
  input.rawHTML = "<p>No pictures</p>";
  EXPECT_EQ(RenderPlanner::plan(input).document.find(RenderDocument::pictureLayer),
            std::string::npos);
}

// A picture is judged at the widths people read at, 280 to 3840 pixels: shown at some whole width
// there it loads; shown only at widths nobody reads at (a fraction of a pixel between two
// breakpoints, below or above the range) it is a tracker.
TEST(TrackerConcealment, JudgedAtTheWidthsPeopleReadAt) {
  const std::string img = withLogo("<img class=\"m\" src=\"LOGO\" width=\"40\" height=\"40\">");
  struct Row {
    std::string sheet;
    bool hidden;
  };
  for (const Row& row : std::vector<Row>{
           {"@media (min-width:200px){.m{display:none}}", true},
           {"@media (min-width:281px){.m{display:none}}", false},
           {"@media (max-width:3839px){.m{display:none}}", false},
           {"@media (max-width:3840px){.m{display:none}}", true},
           {"@media (max-width:4000px){.m{display:none}}", true},
           {".m{display:none}@media (min-width:600.1px) and (max-width:600.9px){.m{display:inline}}",
            true},
           {".m{display:none}@media (min-width:600px) and (max-width:600px){.m{display:inline}}",
            false},
           {".m{display:none}@media (max-width:600px){.m{display:inline}}", false},
           {".m{display:none}@media (min-width:4000px){.m{display:inline}}", true},
           {"@media (max-width:600px){.m{display:none}}@media (min-width:601px){.m{opacity:0}}",
            true},
           {"@media (max-width:600px){.m{display:none}}@media (min-width:601.5px){.m{opacity:0}}",
            false},
           // The light appearance decides: a picture only a dark rule shows is hidden from the
           // reader in light, one only a dark rule hides is seen there.
           {".m{display:none}@media (prefers-color-scheme:dark){.m{display:inline}}", true},
           {"@media (prefers-color-scheme:dark){.m{display:none}}", false},
       }) {
    RenderedHTML result = renderWithImages("<style>" + row.sheet + "</style>" + img);
    EXPECT_EQ(result.trackerCount, row.hidden ? 1 : 0) << row.sheet;
    EXPECT_EQ(result.emittedRemoteImageIDs.empty(), row.hidden) << row.sheet;
  }
}

// The filters as colour transforms: a list that flattens the picture's colours, or blurs it away,
// does not keep it; others do.
TEST(TrackerConcealment, FiltersThatFlattenThePicture) {
  struct Row {
    std::string filter;
    bool keeps;
  };
  for (const Row& row : std::vector<Row>{
           {"none", true},
           {"grayscale(1)", true},
           {"sepia(100%) saturate(3) hue-rotate(90deg)", true},
           {"brightness(1.2) contrast(1.1)", true},
           {"brightness(0)", false},
           {"brightness(0) invert(1)", false},
           {"contrast(0) brightness(10)", false},
           {"contrast(0.05)", false},
           {"invert(0.5)", false},
           {"invert(50%)", false},
           {"saturate(0) brightness(0.05)", false},
           {"blur(2px)", true},
           {"blur(30px)", false},
           {"drop-shadow(0 0 2px red) grayscale(.5)", true},
           {"url(#f)", false},
           {"brightness(var(--b))", false},
           {"swirl(3)", false},
           {"brightness(calc(0))", false},
       }) {
    EXPECT_EQ(Concealment::filterKeepsPicture(row.filter), row.keeps) << row.filter;
  }
}

// An ordinary newsletter keeps its layout and its pictures: nothing of it is taken away, and its
// pictures are classified as before.
TEST(TrackerConcealment, AnOrdinaryNewsletterKeepsItsStyle) {
  const std::string html =
      "<style>.wrap{width:100%;background-color:#f4f4f4}.btn{background:#1a82e2;color:#fff;"
      "padding:12px 24px;border-radius:4px;text-decoration:none;display:inline-block}"
      "@media (max-width:600px){.col{display:block!important;width:100%!important}"
      ".hide-mobile{display:none!important}}</style>"
      "<table class=\"wrap\" role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\">"
      "<tr><td align=\"center\" style=\"padding:20px 0;font-family:Arial,sans-serif;"
      "font-size:14px;line-height:20px;color:#333333;mso-line-height-rule:exactly\">"
      "<a href=\"https://shop.example/\"><img src=\"https://cdn.shop.com/logo.png\" width=\"200\" "
      "height=\"50\" alt=\"Shop\" style=\"display:block;border:0;outline:none;"
      "text-decoration:none;-ms-interpolation-mode:bicubic;max-width:100%;height:auto\"></a>"
      "</td></tr><tr><td class=\"col\" width=\"300\" valign=\"top\" style=\"padding:0 10px\">"
      "<img src=\"https://cdn.shop.com/hero.jpg\" width=\"280\" alt=\"\" style=\"width:100%;"
      "max-width:280px\"><p style=\"margin:0 0 12px;font-size:16px\">New in</p>"
      "<a class=\"btn\" href=\"https://shop.example/new\">Shop now</a></td>"
      "<td class=\"col hide-mobile\" width=\"300\" background=\"https://cdn.shop.com/bg.jpg\" "
      "style=\"background-size:cover;background-position:center;padding:40px\">Sale</td></tr>"
      "<tr><td><img src=\"https://mail.shop.com/open/1x1.gif\" width=\"1\" height=\"1\" "
      "alt=\"\"></td></tr></table>";
  RenderedHTML result = renderWithImages(html);
  EXPECT_EQ(result.html.find("revert"), std::string::npos) << result.html;
  EXPECT_EQ(result.trackerCount, 1);
  EXPECT_EQ(result.emittedRemoteImageIDs, (std::set<int64_t>{0, 1, 2}));
  for (std::string_view kept :
       {"style=\"padding:20px 0;font-family:Arial,sans-serif;font-size:14px;line-height:20px;"
        "color:#333333;mso-line-height-rule:exactly\"",
        "style=\"display:block;border:0;outline:none;text-decoration:none;"
        "-ms-interpolation-mode:bicubic;max-width:100%;height:auto\"",
        "style=\"width:100%;max-width:280px\"", "style=\"margin:0 0 12px;font-size:16px\"",
        "background-size:cover;background-position:center;padding:40px"}) {
    EXPECT_NE(result.html.find(kept), std::string::npos) << kept << "\n" << result.html;
  }
}

} // namespace
} // namespace zarodido
