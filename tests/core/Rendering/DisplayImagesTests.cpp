/*
 * Renders fragments with image handling attached and checks the markup, the counters and the list
 * of remote images together. A remote image is first recorded under the next id; whether it is
 * then written as a private address, a placeholder or nothing depends on the mode and on whether
 * it is judged a tracker. The emitted ids tell which of the recorded images the page may really
 * request. The long tables pair pictures nobody can see with close relatives that are visible, so
 * that a rule made stricter or looser fails on one side. Backgrounds follow another path, because
 * an empty box is recognized only after its content has been read.
 */
#include "Rendering/DisplayImages.h"

#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// The values are positional and must follow the field order of RenderOptions. Tests that need
// other limits change the returned copy by field name.
RenderOptions imagesTestOptions(RemoteImageMode mode) {
  return RenderOptions{mode, "zarodido-cid", "zarodido-remote", 2097152,
                       100,  524288,         2097152,           false};
}

// The mode defaults to all, so a test that names none sees images dropped for reasons other than
// the remote setting. The DisplayImages is local and lives through the render call that uses its
// address.
RenderedHTML renderImages(std::string_view html, RemoteImageMode mode = RemoteImageMode::all) {
  DisplayImages images;
  return RenderSanitizer(&images).render(html, imagesTestOptions(mode));
}

// For tests that alter limits such as the data budget or the depth; the mode is then the one in
// the options.
RenderedHTML renderImages(std::string_view html, const RenderOptions& options) {
  DisplayImages images;
  return RenderSanitizer(&images).render(html, options);
}

constexpr std::string_view imagesLogo = "https://cdn.shop.com/logo.png";

TEST(DisplayImagesHelpers, ValidDimensionAndBase64) {
  struct Row {
    std::string value;
    bool valid;
  };
  // One to five ASCII digits, optionally followed by a single percent sign. The last row is an
  // Arabic-Indic digit one, which a check based on Unicode digits would let through.
  // Classification further down reads sizes more leniently and does accept 123456.
  for (const Row& row : std::vector<Row>{{"1", true},
                                         {"600", true},
                                         {"99999", true},
                                         {"100%", true},
                                         {"123456", false},
                                         {"", false},
                                         {"%", false},
                                         {"10%%", false},
                                         {"1.5", false},
                                         {"-1", false},
                                         {"1px", false},
                                         {"\xD9\xA1", false}}) {
    EXPECT_EQ(RenderSanitizer::validDimension(row.value), row.valid) << row.value;
  }
  // Only the characters are checked, so an empty payload is valid. The dash belongs to the URL
  // variant of Base64 and is refused.
  EXPECT_TRUE(RenderSanitizer::validBase64("iVBORw0KGgo+/=="));
  EXPECT_TRUE(RenderSanitizer::validBase64(""));
  EXPECT_FALSE(RenderSanitizer::validBase64("abc*"));
  EXPECT_FALSE(RenderSanitizer::validBase64("ab-c"));
  // Letters, digits, dot, dash, underscore and tilde stay; everything else is encoded byte by
  // byte, so the two UTF-8 bytes of an accented e give two escapes.
  EXPECT_EQ(DisplayImages::encodeContentID("a b/c~d.e_f-9"), "a%20b%2Fc~d.e_f-9");
  EXPECT_EQ(DisplayImages::encodeContentID("\xC3\xA9"), "%C3%A9");
}

TEST(DisplayImagesInline, ContentIDs) {
  // The first two images spell the same id, once with escaped angle brackets and once with plain
  // ones, and must give the same address. Brackets without content leave an empty id, so the
  // fourth image disappears. In the last one %zz is no valid escape; it stays literal, and its
  // percent sign is encoded to %25.
  RenderedHTML result =
      renderImages("<img src=\"cid:%3Cpart1@x%3E\" alt=\"a\"><img src=\" CID:<part1@x> \">"
                   "<img src=\"cid:my%20logo/1\"><img src=\"cid:<>\"><img src=\"cid:%zz\">");
  EXPECT_EQ(result.html, "<img src=\"zarodido-cid://cid/part1%40x\" alt=\"a\">"
                         "<img src=\"zarodido-cid://cid/part1%40x\">"
                         "<img src=\"zarodido-cid://cid/my%20logo%2F1\">"
                         "<img src=\"zarodido-cid://cid/%25zz\">");
  // The references hold the decoded id, not the one in the address. A repeated id is listed again,
  // in document order.
  EXPECT_EQ(result.cidReferences,
            (std::vector<std::string>{"part1@x", "part1@x", "my logo/1", "%zz"}));
  EXPECT_EQ(result.imageCount, 4);
  // The image with the empty id is dropped without being counted as blocked.
  EXPECT_EQ(result.blockedOtherCount, 0);
}

TEST(DisplayImagesData, TypesPayloadsAndBudgets) {
  std::string png4000(4000, 'A');
  struct Row {
    std::string src;
    bool kept;
    int64_t blockedOther;
  };
  // The type and the base64 marker may vary in case and have blanks around them, but any further
  // parameter such as a charset refuses the image. A refused image raises the counter, except in
  // the row without a comma, which is not recognizable as a data address with a payload and
  // vanishes uncounted.
  const std::vector<Row> rows = {
      {"data:image/png;base64," + png4000, true, 0},
      {"data: Image/PNG ; base64 ,AAAA\n AAAA", true, 0},
      {"data:image/svg+xml;base64,AAAA", false, 1},
      {"data:image/png,AAAA", false, 1},
      {"data:image/png;charset=x;base64,AAAA", false, 1},
      {"data:image/png;base64,AA*A", false, 1},
      {"data:image/png;base64AAAA", false, 0},
      {"data:text/html;base64,PHNjcmlwdD4=", false, 1},
  };
  for (const Row& row : rows) {
    RenderedHTML result = renderImages("<img src=\"" + row.src + "\">");
    EXPECT_EQ(result.imageCount, row.kept ? 1 : 0) << row.src;
    EXPECT_EQ(result.blockedOtherCount, row.blockedOther) << row.src;
    EXPECT_EQ(result.html.empty(), !row.kept) << row.src;
  }
  // The address is rebuilt rather than copied: type in lower case, blanks removed, and the line
  // break taken out of the payload.
  EXPECT_EQ(renderImages("<img src=\"data: Image/PNG ; base64 ,AAAA\n AAAA\">").html,
            "<img src=\"data:image/png;base64,AAAAAAAA\">");

  // Budgets: each image at most maxDataImageBytes, all together at most maxTotalDataImageBytes;
  // once the total is full, a fifth image above 0 bytes is refused and one of 0 bytes is not.
  RenderOptions budget = imagesTestOptions(RemoteImageMode::all);
  // Four Base64 characters decode to three bytes, so each AAAA just meets the limit for one image,
  // and four of them fill the total of 12 exactly. Both limits are inclusive.
  budget.maxDataImageBytes = 3;
  budget.maxTotalDataImageBytes = 12;
  std::string four;
  for (int i = 0; i < 4; ++i) {
    four += "<img src=\"data:image/gif;base64,AAAA\">";
  }
  RenderedHTML full = renderImages(four + "<img src=\"data:image/gif;base64,AAAA\">", budget);
  EXPECT_EQ(full.imageCount, 4);
  EXPECT_EQ(full.blockedOtherCount, 1);
  // Two characters are counted as 0 bytes, so this image fits even though the total is already
  // used up.
  EXPECT_EQ(renderImages(four + "<img src=\"data:image/gif;base64,AA\">", budget).imageCount, 5);
  RenderOptions small = imagesTestOptions(RemoteImageMode::all);
  small.maxDataImageBytes = 2;
  EXPECT_EQ(renderImages("<img src=\"data:image/gif;base64,AAAA\">", small).blockedOtherCount, 1);
}

TEST(DisplayImagesRemote, ModesTrackersAndPlaceholders) {
  std::string logo = "<img src=\"" + std::string(imagesLogo) + "\" alt=\"Logo\" title=\"t\">";
  std::string pixel = "<img src=\"https://cdn.shop.com/p.gif\" width=1 height=1>";

  // The placeholder shows the alternative text as its content and replaces the author's title with
  // a fixed one. The image is recorded although nothing will load it, while the list of emitted
  // ids stays empty.
  RenderedHTML blocked = renderImages(logo, RemoteImageMode::block);
  EXPECT_EQ(blocked.html,
            "<span class=\"mc-blocked-img\" title=\"Remote image blocked\">Logo</span>");
  EXPECT_EQ(blocked.blockedImageCount, 1);
  EXPECT_EQ(blocked.imageCount, 0);
  EXPECT_EQ(blocked.remoteImages,
            (std::vector<RemoteImage>{{0, std::string(imagesLogo), false, {}}}));
  EXPECT_TRUE(blocked.emittedRemoteImageIDs.empty());

  // Ids follow the order of recording, so the logo gets 0 and the pixel 1. The pixel leaves no
  // placeholder behind and is counted as a tracker, not as a blocked image. Only id 0 is emitted.
  RenderedHTML loaded = renderImages(logo + pixel, RemoteImageMode::nonTrackers);
  EXPECT_EQ(loaded.html, "<img src=\"zarodido-remote://img/0\" alt=\"Logo\" title=\"t\">");
  EXPECT_EQ(loaded.trackerCount, 1);
  EXPECT_EQ(loaded.blockedImageCount, 0);
  ASSERT_EQ(loaded.remoteImages.size(), 2u);
  EXPECT_TRUE(loaded.remoteImages[1].isTracker);
  EXPECT_EQ(loaded.remoteImages[1].reason, "tiny image (1 px wide)");
  EXPECT_EQ(loaded.emittedRemoteImageIDs, (std::set<int64_t>{0}));

  // Even with all images allowed, an address with plain http is not loaded. The pixel disappears
  // as a tracker, and the second image becomes a placeholder that says Image because it has no
  // alternative text.
  RenderedHTML all = renderImages(
      "<img src=\"http://cdn.shop.com/p.gif\" width=1><img src=\"http://cdn.shop.com/a.png\">",
      RemoteImageMode::all);
  EXPECT_EQ(all.html, "<span class=\"mc-blocked-img\" title=\"Remote image blocked\">Image</span>");
  EXPECT_EQ(all.trackerCount, 1);
  EXPECT_EQ(all.blockedImageCount, 1);
  EXPECT_TRUE(all.emittedRemoteImageIDs.empty());

  // The bytes between a and the dot are a zero-width space. Such an address is refused before
  // recording, so it raises only the counter for other blocked content.
  RenderedHTML hostile = renderImages("<img src=\"https://cdn.shop.com/a\xE2\x80\x8B.png\">");
  EXPECT_EQ(hostile.blockedOtherCount, 1);
  EXPECT_TRUE(hostile.remoteImages.empty());

  // An img address is not screened for backslashes or length: it is recorded like any other.
  std::string longAddress = "https://cdn.shop.com/" + std::string(5000, 'a') + ".png";
  RenderedHTML longOne =
      renderImages("<img src=\"" + longAddress + "\"><img src=\"https://a\\b.png\">",
                   RemoteImageMode::nonTrackers);
  EXPECT_EQ(longOne.remoteImages.size(), 2u);
  EXPECT_EQ(longOne.blockedOtherCount, 0);

  // An address that is neither remote, inline nor data leaves no trace. Comparing with a default
  // result also proves that no counter moved.
  for (std::string_view other : {"javascript:alert(1)", "", "ftp://x/y.png", "//cdn/x.png"}) {
    RenderedHTML dropped = renderImages("<img src=\"" + std::string(other) + "\">");
    EXPECT_EQ(dropped, RenderedHTML{}) << other;
  }
}

// With remote images allowed and trackers blocked, an image the reader cannot see is a tracker,
// however it hides: none of these may load.
TEST(DisplayImagesRemote, ImagesTheReaderCannotSeeAreTrackers) {
  const std::string logo = "src=\"" + std::string(imagesLogo) + "\"";
  const std::string background = "background:url(" + std::string(imagesLogo) + ")";
  struct Row {
    std::string html;
    std::string reason;
  };
  const std::string hidden(DisplayImages::concealedReason);
  // Hiding is looked for on the image and on its ancestors, since a transparent or collapsed
  // parent hides its content as well. Opacity need not be zero: 0.05 and 4% count as invisible,
  // while 0.5 below does not. One flattened axis is enough, so scale(1, 0) hides. Backgrounds are
  // judged by the box that carries them. The last rows fail by size instead and thus have another
  // reason: 1e0 is read as 1 because reading stops at the letter.
  const std::vector<Row> rows = {
      {"<img hidden " + logo + ">", hidden},
      {"<img style=\"display:none\" " + logo + ">", hidden},
      {"<div style=\"display:none\"><p><b><img " + logo + "></b></p></div>", hidden},
      {"<img style=\"opacity:0\" " + logo + ">", hidden},
      {"<img style=\"opacity:0.05\" " + logo + ">", hidden},
      {"<span style=\"opacity:4%\"><img " + logo + "></span>", hidden},
      {"<img style=\"visibility:hidden\" " + logo + ">", hidden},
      {"<div style=\"visibility:collapse\"><img " + logo + "></div>", hidden},
      {"<img style=\"transform:scale(0)\" " + logo + ">", hidden},
      {"<img style=\"transform:rotate(3deg) scaleY(0)\" " + logo + ">", hidden},
      {"<img style=\"transform:scale(1, 0)\" " + logo + ">", hidden},
      {"<img style=\"scale:0\" " + logo + ">", hidden},
      {"<img style=\"transform:translateX(-9999px)\" " + logo + ">", hidden},
      {"<img style=\"translate:0 -5000px\" " + logo + ">", hidden},
      {"<img style=\"position:absolute;left:-9999px\" " + logo + ">", hidden},
      {"<div style=\"position:absolute;top:-2000px\"><img " + logo + "></div>", hidden},
      {"<img style=\"margin-top:-3000px\" " + logo + ">", hidden},
      {"<div style=\"width:0;overflow:hidden\"><img " + logo + "></div>", hidden},
      {"<div style=\"position:absolute;clip:rect(1px,1px,1px,1px)\"><img " + logo + "></div>",
       hidden},
      {"<p style=\"font-size:0;" + background + "\">text</p>", hidden},
      {"<div style=\"display:none;" + background + "\">text</div>", hidden},
      {"<table><tr><td style=\"opacity:0\" background=\"" + std::string(imagesLogo) +
           "\">text</td></tr></table>",
       hidden},
      // Sizes as browsers read them: not digits alone, still one pixel.
      {"<img width=\"1px\" height=\"1px\" " + logo + ">", "tiny image (1 px wide)"},
      {"<img width=\"1.0\" height=\"1e0\" " + logo + ">", "tiny image (1 px wide)"},
      {"<img width=\" 2\" " + logo + ">", "tiny image (2 px wide)"},
  };
  for (const Row& row : rows) {
    RenderedHTML result = renderImages(row.html, RemoteImageMode::nonTrackers);
    EXPECT_EQ(result.trackerCount, 1) << row.html;
    EXPECT_TRUE(result.emittedRemoteImageIDs.empty()) << row.html;
    EXPECT_EQ(result.html.find("zarodido-remote"), std::string::npos) << row.html;
    // Stops the test before the first entry is read, in case nothing was recorded.
    ASSERT_EQ(result.remoteImages.size(), 1u) << row.html;
    EXPECT_EQ(result.remoteImages[0].reason, row.reason) << row.html;
  }

  // What the reader does see still loads.
  for (const std::string& visible : {"<img style=\"opacity:0.5\" " + logo + ">",
                                     "<img style=\"top:-10px;position:relative\" " + logo + ">",
                                     "<img style=\"transform:scale(1)\" " + logo + ">",
                                     "<img style=\"transform:translateX(-10px)\" " + logo + ">",
                                     "<img width=\"100px\" height=\"30\" " + logo + ">",
                                     "<div style=\"height:0\"><img " + logo + "></div>",
                                     "<p style=\"" + background + "\">text</p>"}) {
    // A height of 0 hides nothing as long as the box does not clip, because the content spills out
    // of it. Small shifts such as 10 pixels also leave the picture in view.
    RenderedHTML result = renderImages(visible, RemoteImageMode::nonTrackers);
    EXPECT_EQ(result.trackerCount, 0) << visible;
    EXPECT_EQ(result.emittedRemoteImageIDs, (std::set<int64_t>{0})) << visible;
  }
}

// With remote images on and trackers blocked, a pixel hidden by the message's style sheet (a
// class rule, a descendant selector, :first-child, a media block), by a transform, filter, zoom or
// clip-path that leaves next to nothing, by a far offset, or inside a box that clips it to nothing,
// is a tracker: none of these may load.
TEST(DisplayImagesRemote, ImagesHiddenByTheStyleSheetOrByAncestorsAreTrackers) {
  // The tag is left open so that each row can append its own attributes before closing it.
  const std::string img = "<img src=\"" + std::string(imagesLogo) + "\"";
  const std::string hidden(DisplayImages::concealedReason);
  const std::string tiny = "tiny image (1 px wide)";
  struct Row {
    std::string html;
    std::string reason;
  };
  // The style rows test the cascade. The class selector .w img outranks a later plain img, so one
  // pixel wins over 100. An important rule beats the inline style, and an invalid width:wide does
  // not undo the valid width before it. The three media blocks make the image one pixel wide up to
  // 600, from 601, and between 600.1 and 600.9, so no pane of whole pixels shows it larger,
  // although no single block covers them all.
  const std::vector<Row> rows = {
      {"<style>.g{opacity:0}</style>" + img + " class=g>", hidden},
      {"<style>.g{visibility:hidden}</style><div class=g>" + img + "></div>", hidden},
      {"<style>.g{display:none}</style><p class=g>" + img + "></p>", hidden},
      {"<style>.w img{width:1px;height:1px}</style><div class=w><p>" + img + "></p></div>", tiny},
      {"<style>.w>img{width:1px;height:1px}</style><div class=w>" + img + "></div>", tiny},
      {"<style>img:first-child{width:1px;height:1px}</style><p>" + img + "></p>", tiny},
      {"<style>@media screen{.t{width:1px;height:1px}}</style>" + img + " class=t>", tiny},
      {"<style>@media (max-width:600px){.t{width:1px}}@media (min-width:601px){.t{width:1px}}"
       "@media (min-width:600.1px) and (max-width:600.9px){.t{width:1px}}</style>" +
           img + " class=t>",
       tiny},
      {"<style>.w img{width:1px;height:1px} img{width:100px;height:100px}</style><div class=w>" +
           img + "></div>",
       tiny},
      {"<style>img{width:1px!important;height:1px!important}</style>" + img +
           " style=\"width:100px;height:100px\">",
       tiny},
      {"<style>img{width:1px;height:1px;width:wide}</style>" + img + ">", tiny},
      {img + " style=\"inline-size:1px;block-size:1px\">", tiny},
      {"<style>body{opacity:0}</style>" + img + ">", hidden},
      {img + " style=\"position:absolute;left:99999px\">", hidden},
      {img + " style=\"position:relative;right:-99999px\">", hidden},
      {img + " style=\"clip-path:inset(50%)\">", hidden},
      {img + " style=\"clip-path:circle(0)\">", hidden},
      {img + " style=\"clip-path:polygon(0 0, 10px 10px, 20px 20px)\">", hidden},
      {img + " style=\"filter:opacity(0)\">", hidden},
      {img + " style=\"filter:opacity(30%) opacity(30%)\">", hidden},
      {img + " style=\"transform:scale(0.001)\">", hidden},
      {img + " style=\"transform:matrix(0,0,0,0,0,0)\">", hidden},
      {img + " style=\"transform:rotateX(90deg)\">", hidden},
      {img + " style=\"rotate:y 0.25turn\">", hidden},
      {img + " style=\"transform:rotateY(180deg);backface-visibility:hidden\">", hidden},
      {img + " style=\"zoom:0.001\">", hidden},
      {"<div style=\"width:1px;height:1px;overflow:hidden\">" + img + "></div>", hidden},
      {"<style>.box{width:1px;height:1px;overflow:hidden}</style><div class=box><span>" + img +
           "></span></div>",
       hidden},
      {"<div style=\"content-visibility:hidden\">" + img + "></div>", hidden},
      {"<div style=\"text-indent:-9999px\">" + img + "></div>", hidden},
  };
  // The inline rows test what effects add up to. Two filters of 30% multiply to 9%, which is next
  // to nothing, though 30% alone is more. A turn of 90 degrees about the x or y axis shows the
  // picture edge-on, and 0.25turn is the same angle. A box of one pixel that clips gives the
  // concealed reason rather than the tiny one, because the image itself has no small size.
  for (const Row& row : rows) {
    RenderedHTML result = renderImages(row.html, RemoteImageMode::nonTrackers);
    EXPECT_EQ(result.trackerCount, 1) << row.html;
    EXPECT_TRUE(result.emittedRemoteImageIDs.empty()) << row.html;
    ASSERT_EQ(result.remoteImages.size(), 1u) << row.html;
    EXPECT_EQ(result.remoteImages[0].reason, row.reason) << row.html;
  }

  // What the reader does see somewhere still loads: hidden only in narrow panes, only when
  // hovered, half transparent, a rule that does not match, a later rule or the inline style
  // showing it again.
  for (const std::string& visible :
       {"<style>@media (max-width:600px){.m{display:none}}</style><td class=m>" + img + "></td>",
        "<style>@media (prefers-color-scheme:dark){.m{opacity:0}}</style>" + img + " class=m>",
        "<style>a:hover img{opacity:0}</style><a href=\"https://x.example/\">" + img + "></a>",
        "<style>.x img{opacity:.5}</style><div class=x>" + img + "></div>",
        "<style>.w img{width:1px;height:1px}</style><div>" + img + "></div>",
        "<style>.w>img{width:1px;height:1px}</style><div class=w><p>" + img + "></p></div>",
        "<style>img:first-child{width:1px;height:1px}</style><p><b>x</b>" + img + "></p>",
        "<style>.g{opacity:0}.g{opacity:1}</style>" + img + " class=g>",
        "<style>.g{opacity:0}</style>" + img + " class=g style=\"opacity:1\">",
        "<style>.g{opacity:0}</style>" + img + " class=h>",
        img + " style=\"transform:rotate(90deg) scale(2)\">",
        img + " style=\"position:static;left:99999px\">",
        "<div style=\"width:300px;height:1px\">" + img + "></div>",
        "<div style=\"width:300px;height:200px;overflow:hidden\">" + img + "></div>"}) {
    // Each of these differs from a hidden row in one point. A left offset has no effect on a
    // static element, the b element takes the place of first child, and the paragraph stands
    // between .w and its supposed child. A box one pixel high without overflow:hidden lets the
    // image spill out. Of two rules with equal specificity the later one wins, and the inline
    // style wins over both.
    RenderedHTML result = renderImages(visible, RemoteImageMode::nonTrackers);
    EXPECT_EQ(result.trackerCount, 0) << visible;
    EXPECT_EQ(result.emittedRemoteImageIDs, (std::set<int64_t>{0})) << visible;
  }
}

// A pixel behind a mask that lets nothing through (every spelling, the shorthand, on the image or
// an ancestor), a clip-path inset that leaves nothing, a picture pushed out of its own box: the
// reader sees none of them, so none may load.
TEST(DisplayImagesRemote, MaskedClippedAndPushedOutImagesAreTrackers) {
  const std::string img = "<img src=\"" + std::string(imagesLogo) + "\"";
  // Both stops are transparent, so as a mask it hides everything. The rows below repeat that in
  // other notations for zero alpha, such as #0000, or #ff000000 where the last two digits are the
  // alpha.
  const std::string clear = "linear-gradient(transparent,transparent)";
  // A mask hides the image when none of its layers lets anything through. An opaque gradient does
  // so too once its size is 0 and it does not repeat. The remaining rows leave no room by
  // arithmetic: insets of 60% and 40% from two sides add up to the full width, and so do 50 and 50
  // pixels of a width of 100.
  const std::vector<std::string> hiddenRows = {
      img + " style=\"mask-image:" + clear + "\">",
      img + " style=\"-webkit-mask-image:linear-gradient(#0000, #0000)\">",
      img + " style=\"mask-image:linear-gradient(to right, rgba(0,0,0,0) 10%, #ff000000)\">",
      img + " style=\"mask-image:radial-gradient(circle at center, rgb(0 0 0 / 0) 0 50%, "
            "hsl(0 0% 0% / 0%))\">",
      img + " style=\"mask-image:none, repeating-conic-gradient(transparent 0 25%, #0000 0)\">",
      img + " style=\"-webkit-mask-image:-webkit-gradient(linear, left top, left bottom, "
            "from(transparent), to(rgba(0,0,0,0)))\">",
      img + " style=\"mask:" + clear + "\">",
      img + " style=\"-webkit-mask:" + clear + " no-repeat center\">",
      img + " style=\"mask:linear-gradient(red,red) 0 0/0 0 no-repeat\">",
      img + " style=\"mask-image:linear-gradient(red,red);mask-size:0\">",
      img + " style=\"-webkit-mask-image:linear-gradient(red,red);-webkit-mask-size:0% auto\">",
      img + " style=\"-webkit-mask-box-image:" + clear + " 10 fill\">",
      "<div style=\"mask-image:" + clear + "\"><p>" + img + "></p></div>",
      "<style>.m{-webkit-mask:" + clear + "}</style><div class=m>" + img + "></div>",
      img + " style=\"clip-path:inset(0 100% 0 0)\">",
      img + " style=\"clip-path:inset(0 0 100%)\">",
      img + " style=\"clip-path:inset(0 60% 0 40%)\">",
      img + " width=\"100\" style=\"clip-path:inset(0 50px 0 50px)\">",
      img + " style=\"object-position:-9999px 0\">",
      img + " style=\"object-position:right 9999px top 0\">",
      img + " width=\"100\" height=\"20\" style=\"object-position:0 40px\">",
      img + " width=\"100\" style=\"box-sizing:border-box;padding-left:9999px\">",
      img + " style=\"box-sizing:border-box;width:100px;padding:0 0 0 100px\">",
      img + " style=\"box-sizing:border-box;width:50px;border-left:9999px solid red\">",
      img + " style=\"box-sizing:border-box;height:20px;border-width:10px;border-style:solid\">",
      img + " width=\"100\" style=\"padding-left:9999px\">",
      "<div style=\"padding-left:9999px;box-sizing:border-box;width:10px\">" + img + "></div>",
      "<div style=\"columns:2;height:0;overflow:hidden\">" + img + "></div>",
  };
  // In the rows with border-box, padding and border are taken out of the stated size. A width of
  // 100 with 100 pixels of left padding leaves 0 for the picture, and so does a height of 20 with
  // borders of 10 above and below. With object-position the box stays but the picture leaves it:
  // 40 pixels down in a box 20 high shows nothing.
  for (const std::string& html : hiddenRows) {
    RenderedHTML result = renderImages(html, RemoteImageMode::nonTrackers);
    EXPECT_EQ(result.trackerCount, 1) << html;
    EXPECT_TRUE(result.emittedRemoteImageIDs.empty()) << html;
    ASSERT_EQ(result.remoteImages.size(), 1u) << html;
    EXPECT_EQ(result.remoteImages[0].reason, DisplayImages::concealedReason) << html;
  }

  // Masks and boxes that still show the picture.
  for (const std::string& visible : {
           // One stop with some opacity, or one opaque layer among clear ones, is enough to show
           // the picture. A mask size without a mask image does nothing, and a later
           // mask-image:none cancels the earlier one. Insets of 40% on two sides leave 20%
           // visible. A border given only a width is not drawn and takes no space, because its
           // style defaults to none; with solid, the same 9999px was a hidden row above.
           img + " style=\"mask-image:linear-gradient(black, transparent)\">",
           img + " style=\"mask-image:linear-gradient(#0000, red)\">",
           img + " style=\"mask-image:linear-gradient(rgba(0,0,0,.5), rgba(0,0,0,0))\">",
           img + " style=\"mask-image:" + clear + ", linear-gradient(red,red)\">",
           img + " style=\"mask-image:none\">",
           img + " style=\"mask-size:0\">",
           img + " style=\"mask:linear-gradient(red,red) 0 0\">",
           img + " style=\"mask-image:" + clear + ";mask-image:none\">",
           img + " style=\"clip-path:inset(0 40% 0 40%)\">",
           img + " style=\"object-position:10px 0\">",
           img + " style=\"object-position:right 10px bottom 5px\">",
           img + " width=\"100\" style=\"padding-left:40px\">",
           img + " width=\"100\" style=\"box-sizing:border-box;padding-left:40px\">",
           img + " width=\"100\" style=\"box-sizing:border-box;border-left:9999px\">",
           "<div style=\"padding-left:40px;box-sizing:border-box;width:10px\">" + img +
               "></div>",
           // A multi-column box of no height still draws its first column's content.
           "<div style=\"columns:2;height:0\">" + img + "></div>",
       }) {
    RenderedHTML result = renderImages(visible, RemoteImageMode::nonTrackers);
    EXPECT_EQ(result.trackerCount, 0) << visible;
    EXPECT_EQ(result.emittedRemoteImageIDs, (std::set<int64_t>{0})) << visible;
  }
}

TEST(DisplayImagesRemote, PlaceholderSizes) {
  struct Row {
    std::string attrs;
    std::string span;
  };
  // The placeholder takes over the image's size so that the layout holds. The height becomes a
  // minimum, so longer text can still grow the box. A width of 2001 is too large and is left out,
  // while the height next to it is kept; a percentage gives no size. In the last row max-width
  // lowers 600 to 300. Only the narrow box of 40 pixels gets nowrap. The author's classes follow
  // the placeholder's own class with their prefix, and the alternative text is escaped.
  const std::vector<Row> rows = {
      {"width=40 height=20 class=\"a b\"",
       "<span class=\"mc-blocked-img x-a x-b\" title=\"Remote image blocked\" "
       "style=\"width:40px;white-space:nowrap;min-height:20px;\">Image</span>"},
      {"width=2001 height=300", "<span class=\"mc-blocked-img\" title=\"Remote image blocked\" "
                                "style=\"min-height:300px;\">Image</span>"},
      {"width=\"100%\" alt=\"<b>\"",
       "<span class=\"mc-blocked-img\" title=\"Remote image blocked\">&lt;b&gt;</span>"},
      {"width=600 style=\"max-width:300px\"",
       "<span class=\"mc-blocked-img\" title=\"Remote image blocked\" "
       "style=\"width:300px;\">Image</span>"},
  };
  for (const Row& row : rows) {
    RenderedHTML result = renderImages(
        "<img src=\"" + std::string(imagesLogo) + "\" " + row.attrs + ">", RemoteImageMode::block);
    EXPECT_EQ(result.html, row.span) << row.attrs;
  }
}

TEST(DisplayImagesSize, ClassificationSize) {
  struct Row {
    std::string attrs;
    std::vector<std::string> classes;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
  };
  // The result is the smaller of the attribute and the style, after the style's own limits have
  // been applied. In the fourth row min-width raises 50 to 80, and 80 is below the attribute's 90.
  // In the fifth the style says 500, so 90 stays. The hero class sets 200; with an inline width of
  // 300 the inline value replaces it, and 300 against the attribute's 400 gives 300.
  const std::vector<Row> rows = {
      {"width=\"1\" height=\"1\"", {}, 1, 1},
      {"width=\"100%\" height=\" 7\t\"", {}, std::nullopt, 7},
      {"width=\"600\" style=\"max-width:300px\"", {}, 300, std::nullopt},
      {"style=\"width:50px;min-width:80px\" width=\"90\"", {}, 80, std::nullopt},
      {"style=\"width:500px\" width=\"90\"", {}, 90, std::nullopt},
      {"style=\"max-height:10px\"", {}, std::nullopt, 10},
      {"width=\"400\"", {"hero"}, 200, std::nullopt},
      {"width=\"400\" style=\"width:300px\"", {"hero"}, 300, std::nullopt},
      // Attribute sizes are read as browsers read them: leading blanks, digits and a fraction,
      // whatever follows ignored; a percentage or a value that starts with no digit has no size.
      {"width=\"1px\" height=\"1.0\"", {}, 1, 1},
      {"width=\"1e0\" height=\"0.5\"", {}, 1, 0},
      {"height=\"7\n\"", {}, std::nullopt, 7},
      {"width=\"123456\"", {}, 123456, std::nullopt},
      {"width=\"+1\" height=\"-1\"", {}, std::nullopt, std::nullopt},
      {"width=\".5\" height=\"50.5%\"", {}, std::nullopt, std::nullopt},
  };
  // Supplies the one class rule that the hero rows rely on; all other rows take their size from
  // attributes and inline style alone.
  SanitizedStylesheet sheet = RenderStylesheet::sanitize({".hero{width:200px}"});
  RenderOptions options = imagesTestOptions(RemoteImageMode::all);
  DisplayImages images;
  for (const Row& row : rows) {
    // The walk is built on this result, so every row starts with a new one and carries over no
    // counts.
    RenderedHTML result;
    RenderWalk walk(options, sheet, result);
    const std::string markup = "<img " + row.attrs + ">";
    HTMLTokenStream tag(markup);
    // The markup holds a single tag, so the first token is the image's start tag.
    RenderElement element("img", tag[0].attrs);
    element.classNames = row.classes;
    // The walk cascades the style before it measures; so does this.
    StyleAncestor root;
    // Marks the outermost ancestor. The image is styled as its direct child, with no other element
    // in between that could hide or resize it.
    root.root = true;
    StyleNode node{"img", row.classes, true};
    element.style = walk.styles.styleOf(&node, std::span(&root, 1), element.inlineStyle());
    images.measure(walk, element);
    EXPECT_EQ(element.classificationWidth, row.width) << row.attrs;
    EXPECT_EQ(element.classificationHeight, row.height) << row.attrs;
  }
}

TEST(DisplayImagesBackground, AttributeAndInlineRouting) {
  // The attribute is turned into a declaration ahead of the author's inline style, so a background
  // set there would still win as the later one. Blanks around the address are trimmed.
  RenderedHTML cell = renderImages(
      "<table><tr><td background=\" https://cdn.shop.com/bg.png \" style=\"color:red\">x</td>"
      "</tr></table>");
  EXPECT_EQ(cell.html,
            "<table><tr><td style=\"background-image:url(&quot;zarodido-remote://img/0&quot;);"
            "color:red\">x</td></tr></table>");
  EXPECT_EQ(cell.emittedRemoteImageIDs, (std::set<int64_t>{0}));

  // A background attribute is screened for backslashes, which the style filter never lets by.
  RenderedHTML slash = renderImages("<div background=\"https://a.example/x\\y.png\">x</div>");
  // The element and its text remain; only the background is lost, and it is counted without being
  // recorded.
  EXPECT_EQ(slash.html, "<div>x</div>");
  EXPECT_EQ(slash.blockedOtherCount, 1);
  EXPECT_TRUE(slash.remoteImages.empty());

  // background is read only on table, td, th, tr and div.
  EXPECT_TRUE(
      renderImages("<p background=\"https://cdn.shop.com/bg.png\">x</p>").remoteImages.empty());

  struct Row {
    std::string style;
    std::string written;
    int64_t blockedOther;
    std::size_t recorded;
  };
  // In a style only remote addresses can stay, so data and content id references become none and
  // are counted, while an empty url() is replaced silently. The long address has 4,121 characters
  // and is refused before recording, unlike the even longer address of an img element above. Only
  // the reference is exchanged; the declaration around it survives.
  const std::vector<Row> rows = {
      {"background:url(data:image/png,AAAA)", "background:none", 1, 0},
      {"background:url(cid:x)", "background:none", 1, 0},
      {"background:url()", "background:none", 0, 0},
      {"background:url(https://cdn.shop.com/" + std::string(4100, 'a') + ")", "background:none", 1,
       0},
      {"background:url(https://cdn.shop.com/bg.png)",
       "background:url(&quot;zarodido-remote://img/0&quot;)", 0, 1},
  };
  for (const Row& row : rows) {
    RenderedHTML result = renderImages("<div style=\"" + row.style + "\">text</div>");
    EXPECT_EQ(result.html, "<div style=\"" + row.written + "\">text</div>") << row.style;
    EXPECT_EQ(result.blockedOtherCount, row.blockedOther) << row.style;
    EXPECT_EQ(result.remoteImages.size(), row.recorded) << row.style;
  }

  // A blocked background raises the same counter as a blocked picture, but there is no
  // placeholder: the text of the box stays as it was.
  RenderedHTML blocked =
      renderImages("<div style=\"background:url(https://cdn.shop.com/bg.png)\">text</div>",
                   RemoteImageMode::block);
  EXPECT_EQ(blocked.html, "<div style=\"background:none\">text</div>");
  EXPECT_EQ(blocked.blockedImageCount, 1);
}

TEST(DisplayImagesBackground, EmptyBoxes) {
  const std::string bg = "https://cdn.shop.com/bg.png";
  // Whether a box is empty is known only at its end, after its start tag with the reference has
  // been written. The reference is then replaced by none in the finished markup, and its id must
  // leave the emitted set as well, or the page would seem entitled to request it.
  RenderedHTML empty = renderImages("<table><tr><td background=\"" + bg + "\"></td></tr></table>",
                                    RemoteImageMode::nonTrackers);
  EXPECT_EQ(empty.html, "<table><tr><td style=\"background-image:none\"></td></tr></table>");
  EXPECT_EQ(empty.trackerCount, 1);
  EXPECT_TRUE(empty.remoteImages[0].isTracker);
  EXPECT_EQ(empty.remoteImages[0].reason, "background image on an empty box");
  EXPECT_TRUE(empty.emittedRemoteImageIDs.empty());
  EXPECT_EQ(empty.blockedImageCount, 0);

  // In this mode trackers load too, so the reference stays, yet the image is still counted as a
  // tracker.
  RenderedHTML all = renderImages("<table><tr><td background=\"" + bg + "\"></td></tr></table>",
                                  RemoteImageMode::all);
  EXPECT_NE(all.html.find("url(&quot;zarodido-remote://img/0&quot;)"), std::string::npos);
  EXPECT_EQ(all.emittedRemoteImageIDs, (std::set<int64_t>{0}));
  EXPECT_EQ(all.trackerCount, 1);

  RenderedHTML withText =
      renderImages("<table><tr><td background=\"" + bg + "\">Hi</td></tr></table>",
                   RemoteImageMode::nonTrackers);
  EXPECT_EQ(withText.trackerCount, 0);
  EXPECT_EQ(withText.emittedRemoteImageIDs, (std::set<int64_t>{0}));

  struct Row {
    std::string style;
    bool emptyBox;
  };
  // A box without content counts as visible when its style gives it some extent. A height of 1
  // pixel is still treated as empty, whereas a minimum height of 3 or a padding of 4 is enough to
  // show the picture.
  for (const Row& row : std::vector<Row>{{"height:1px", true},
                                         {"height:10px", false},
                                         {"padding-top:4px", false},
                                         {"min-height:3px", false},
                                         {"", true}}) {
    RenderedHTML result =
        renderImages("<div style=\"background-image:url(" + bg + ");" + row.style + "\"></div>",
                     RemoteImageMode::nonTrackers);
    EXPECT_EQ(result.trackerCount, row.emptyBox ? 1 : 0) << row.style;
    EXPECT_EQ(result.html.find("zarodido-remote") == std::string::npos, row.emptyBox) << row.style;
  }

  // Text that spells a reference before the box does not take the replacement.
  RenderedHTML decoy = renderImages("url(\"zarodido-remote://img/0\")<div style=\"background:url(" +
                                        bg + ")\"></div>",
                                    RemoteImageMode::nonTrackers);
  // The quotes in the text are escaped just as in the attribute, so both references look identical
  // in the output. Replacing the first match would change the text and leave the real one in
  // place.
  EXPECT_EQ(decoy.html, "url(&quot;zarodido-remote://img/0&quot;)<div style=\"background:none\">"
                        "</div>");

  // The reference is replaced where the pipeline wrote it: an attribute written before the style
  // that spells the same reference (a title, a class) keeps its text.
  RenderedHTML titled = renderImages(
      "<div title='url(\"zarodido-remote://img/0\")' style=\"background:url(" + bg + ")\"></div>",
      RemoteImageMode::nonTrackers);
  EXPECT_EQ(titled.html, "<div title=\"url(&quot;zarodido-remote://img/0&quot;)\" "
                         "style=\"background:none\"></div>");
  EXPECT_TRUE(titled.emittedRemoteImageIDs.empty());

  // A background attribute and two inline images on one box, boxes inside boxes: every reference
  // goes, each at its own place. (The box's two inline layers lay one picture over the other, so
  // its pictures are trackers from the start and the attribute's is not written at all.)
  RenderedHTML nested = renderImages(
      "<table><tr><td background=\"" + bg + "?a\" style=\"background:url(" + bg +
          "?b),url(" + bg + "?c)\"><div style=\"background:url(" + bg +
          "?d)\"><div style=\"background:url(" + bg + "?e)\"></div></div></td></tr></table>",
      RemoteImageMode::nonTrackers);
  EXPECT_EQ(nested.html,
            "<table><tr><td style=\"background:none,none\"><div "
            "style=\"background:none\"><div style=\"background:none\"></div></div></td></tr>"
            "</table>");
  // The five are a from the attribute, b and c from the two inline layers, and d and e from the
  // inner boxes. The picture of the attribute counts although it was never written.
  EXPECT_EQ(nested.trackerCount, 5);
  EXPECT_TRUE(nested.emittedRemoteImageIDs.empty());

  // Ids 1 and 12: the replacement of one never touches the other.
  std::string many;
  // Each address has its own number, so the ids run from 0 to 12 in step with the loop. Only box 1
  // is empty.
  for (int i = 0; i < 13; ++i) {
    many += "<div style=\"background:url(" + bg + "?" + std::to_string(i) + ")\">" +
            (i == 1 ? "" : "x") + "</div>";
  }
  RenderedHTML ids = renderImages(many, RemoteImageMode::nonTrackers);
  EXPECT_EQ(ids.trackerCount, 1);
  // The closing entity is part of the search text; without it img/1 would also match the
  // references of 10, 11 and 12, which must remain.
  EXPECT_EQ(ids.html.find("img/1&quot;"), std::string::npos);
  EXPECT_NE(ids.html.find("img/12&quot;"), std::string::npos);
}

TEST(DisplayImagesBackground, EmptyBoxesStayLinear) {
  // Thousands of empty boxes one after the other: each replacement searches only its own element.
  std::string html;
  for (int i = 0; i < 5000; ++i) {
    html += "<div style=\"background:url(https://cdn.shop.com/bg.png?" + std::to_string(i) +
            ")\"></div>";
  }
  // No time is measured here. If each replacement searched the whole output, the work would grow
  // with the square of the 5,000 boxes and the run would become noticeably slow.
  RenderedHTML result = renderImages(html, RemoteImageMode::nonTrackers);
  EXPECT_EQ(result.trackerCount, 5000);
  EXPECT_EQ(result.html.find("zarodido-remote"), std::string::npos);
}

TEST(DisplayImagesBackground, DepthDroppedElementsStillRecord) {
  RenderOptions options = imagesTestOptions(RemoteImageMode::nonTrackers);
  // With a depth of 1 the outer div is the deepest element allowed, so the inner one loses its
  // tag. Its background is recorded all the same, which keeps the list of remote images complete,
  // but there is no tag left to carry a reference.
  options.maxDepth = 1;
  RenderedHTML result = renderImages(
      "<div><div style=\"background:url(https://cdn.shop.com/bg.png)\">x</div></div>", options);
  EXPECT_TRUE(result.wasTruncated);
  EXPECT_EQ(result.remoteImages.size(), 1u);
  EXPECT_EQ(result.html.find("zarodido-remote"), std::string::npos);
}

} // namespace
} // namespace zarodido
