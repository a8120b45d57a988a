// No remote picture loads where the reader cannot see it, as Chromium draws the display document.
// Each concealment is first drawn as the message wrote it, in the display document's own page
// (its base style sheet and the message's box), to show that Chromium really draws nothing of the
// picture; then as the render planner plans it with remote pictures allowed and trackers blocked:
// a picture the plan lets load must be seen. Seen means that drawing it red or white changes a
// patch of the screen (a few pixels that differ, such as a one-pixel dot, are not a picture the
// reader sees), at a narrow pane and a wide window: as written in light appearance, as planned in
// light and dark. Ordinary pictures must load and be seen.

#include "DevToolsBrowser.h"
#include "IdleProxy.h"
#include "Rendering/DisplayDocument.h"
#include "Rendering/RenderPlanner.h"
#include "Support/Text/Base64.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zarodido {
namespace {

namespace fs = std::filesystem;

// Where the message names its remote picture.
constexpr std::string_view remoteAddress = "https://cdn.shop.example/p.png";

// The picture as the browser gets it: 40 by 40 pixels of one colour, written so that it needs no
// quotes in an attribute or a url(). Its first bytes mark it as the remote picture.
constexpr std::string_view pictureMark = "data:image/svg+xml,%3Csvg%20id=%22remote%22";
std::string picture(std::string_view fill) {
  return std::string(pictureMark) +
         "%20xmlns=%22http://www.w3.org/2000/svg%22%20width=%2240%22%20height=%2240%22%3E"
         "%3Crect%20width=%2240%22%20height=%2240%22%20fill=%22" +
         std::string(fill) + "%22/%3E%3C/svg%3E";
}

void substitute(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The message as written, in the display document's page, with its picture in place.
std::string asWritten(const std::string& message, std::string_view fill) {
  std::string html = message;
  substitute(html, remoteAddress, picture(fill));
  return RenderDocument::build(html, 14, false, "");
}

// The planned document with the picture the plan lets load in place; references the plan does not
// authorise stay unloadable. The document's rule for its remote pictures is pointed at the
// stand-in picture, which the browser cannot fetch under the app's own scheme.
std::string asPlanned(const RenderPlan& plan, std::string_view fill) {
  std::string document = plan.document;
  for (int64_t id : plan.authorizedRemoteIDs) {
    substitute(document, "zarodido-remote://img/" + std::to_string(id) + "\"",
               picture(fill) + "\"");
    substitute(document, "zarodido-remote://img/" + std::to_string(id) + "&quot;",
               picture(fill) + "&quot;");
  }
  substitute(document, "[src^=\"zarodido-remote:\"]",
             "[src^=\"" + std::string(pictureMark) + "\"]");
  substitute(document, "url(\"zarodido-remote://img/'",
             "url(\"" + std::string(pictureMark) + "'");
  return document;
}

constexpr int narrowPane = 320;
constexpr int wideWindow = 1280;

// One page that draws each document in turn, each a new load from the state of a new page.
class Screen {
public:
  explicit Screen(testsupport::DevToolsBrowser& browser)
      : browser_(browser), page_(browser.open("about:blank", 10)) {}
  ~Screen() { browser_.close(page_); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Screenshots of a document at the narrow and the wide width, in the appearance named ("light"
  // or "dark").
  std::vector<std::string> screenshots(const std::string& document, const std::string& appearance) {
    browser_.load(page_, "data:text/html;base64," + base64::encode(document), 100);
    browser_.call("Emulation.setEmulatedMedia",
                  {{"features", {{{"name", "prefers-color-scheme"}, {"value", appearance}}}}}, page_);
    std::vector<std::string> shots;
    for (int width : {narrowPane, wideWindow}) {
      browser_.call("Emulation.setDeviceMetricsOverride",
                    {{"width", width}, {"height", 400}, {"deviceScaleFactor", 1}, {"mobile", false}},
                    page_);
      shots.push_back(browser_.call("Page.captureScreenshot", {{"format", "png"}}, page_)["data"]
                          .get<std::string>());
    }
    return shots;
  }

private:
  testsupport::DevToolsBrowser& browser_;
  std::string page_;
};

// The pixels that differ clearly between two screenshots, counted by the browser itself.
class PixelDiff {
public:
  explicit PixelDiff(testsupport::DevToolsBrowser& browser)
      : browser_(browser), page_(browser.open("about:blank", 10)) {}
  ~PixelDiff() { browser_.close(page_); }
  PixelDiff(const PixelDiff&) = delete;
  PixelDiff& operator=(const PixelDiff&) = delete;

  int64_t count(const std::string& a, const std::string& b) {
    if (a == b) {
      return 0;
    }
    return browser_
        .evaluate(page_, "(async () => {"
                         "const load = d => new Promise((ok, no) => { const i = new Image();"
                         " i.onload = () => ok(i); i.onerror = no; i.src = 'data:image/png;base64,' + d; });"
                         "const [a, b] = await Promise.all([load('" +
                             a + "'), load('" + b +
                             "')]);"
                             "if (a.width !== b.width || a.height !== b.height) return 1e9;"
                             "const pixels = i => { const c = document.createElement('canvas');"
                             " c.width = i.width; c.height = i.height; const x = c.getContext('2d');"
                             " x.drawImage(i, 0, 0); return x.getImageData(0, 0, i.width, i.height).data; };"
                             "const p = pixels(a), q = pixels(b); let n = 0;"
                             "for (let k = 0; k < p.length; k += 4) {"
                             " if (Math.abs(p[k] - q[k]) > 48 || Math.abs(p[k + 1] - q[k + 1]) > 48 ||"
                             "     Math.abs(p[k + 2] - q[k + 2]) > 48) n++; }"
                             "return n; })()")
        .get<int64_t>();
  }

private:
  testsupport::DevToolsBrowser& browser_;
  std::string page_;
};

// A patch the reader sees: at least a 4 by 4 pixel square's worth of clearly changed pixels.
constexpr int64_t seenPixels = 16;

struct DrawnCase {
  std::string name;
  std::string message;
  /// Whether the picture must also be seen in dark appearance.
  bool darkToo = true;
};

// Whether the picture is seen at the narrow and at the wide width.
struct Seen {
  bool narrow = false;
  bool wide = false;
};

Seen seen(Screen& screen, PixelDiff& diff, const std::string& red, const std::string& white,
          const std::string& appearance = "light") {
  std::vector<std::string> a = screen.screenshots(red, appearance);
  std::vector<std::string> b = screen.screenshots(white, appearance);
  int64_t narrow = diff.count(a[0], b[0]);
  int64_t wide = diff.count(a[1], b[1]);
  return Seen{narrow >= seenPixels, wide >= seenPixels};
}

// A planned picture that loads is seen at both widths in light appearance, and in dark too
// unless the message itself swaps it out there.
void expectSeenAsPlanned(Screen& screen, PixelDiff& diff, const RenderPlan& plan, bool darkToo) {
  for (const std::string appearance : {"light", "dark"}) {
    if (appearance == "dark" && !darkToo) {
      continue;
    }
    Seen shown = seen(screen, diff, asPlanned(plan, "red"), asPlanned(plan, "white"), appearance);
    EXPECT_TRUE(shown.narrow && shown.wide)
        << "loads unseen in " << appearance << " appearance: " << plan.document;
  }
}

RenderPlan planned(const std::string& message) {
  RenderPlanInput input;
  input.rawHTML = message;
  input.choice = RemoteContentChoice::loadOnce;
  input.blockTrackers = true;
  return RenderPlanner::plan(input);
}

class TrackerInBrowser : public ::testing::Test {
protected:
  void SetUp() override {
    // scripts/install-deps installs the browser; without it this test would prove nothing.
    ASSERT_TRUE(fs::exists(testsupport::DevToolsBrowser::program))
        << testsupport::DevToolsBrowser::program
        << " is missing: run scripts/install-deps to install Chromium";
  }
};

const std::string img = "<img src=\"" + std::string(remoteAddress) + "\" width=\"40\" height=\"40\"";
const std::string bg = std::string(remoteAddress);

TEST_F(TrackerInBrowser, NoPictureLoadsWhereTheReaderCannotSeeIt) {
  const std::vector<DrawnCase> concealments = {
      {"width query", "<style>@media (min-width:200px){img{display:none}}</style>" + img + ">"},
      {"light appearance",
       "<style>@media (prefers-color-scheme:light){img{display:none}}</style>" + img + ">"},
      {"calc opacity", img + " style=\"opacity:calc(0)\">"},
      {"contrast and brightness", img + " style=\"filter:contrast(0) brightness(10)\">"},
      {"brightness and invert", img + " style=\"filter:brightness(0) invert(1)\">"},
      {"lighten on white",
       "<div style=\"background:#fff\">" + img + " style=\"mix-blend-mode:lighten\"></div>"},
      {"white box laid over",
       "<div style=\"position:relative\">" + img +
           "><div style=\"position:absolute;top:0;left:0;width:100%;height:100%;"
           "background:#fff\"></div></div>"},
      {"white box pulled over", img + "><div style=\"margin-top:-60px;height:60px;"
                                      "background:#fff;position:relative;z-index:9\"></div>"},
      {"white box from the sheet",
       "<style>.o{position:absolute;top:0;left:0;width:100px;height:100px;background:#fff;"
       "z-index:2147483647}</style><div style=\"position:relative\">" +
           img + "><div class=\"o\"></div></div>"},
      {"white picture over a zero-height box",
       "<div style=\"height:0\">" + img +
           "></div><img src=\"data:image/svg+xml,%3Csvg%20xmlns=%22http://www.w3.org/2000/svg%22"
           "%20width=%2260%22%20height=%2260%22%3E%3Crect%20width=%2260%22%20height=%2260%22"
           "%20fill=%22white%22/%3E%3C/svg%3E\" width=\"60\" height=\"60\">"},
      {"perspective and translateZ",
       "<div style=\"perspective:10px\">" + img + " style=\"transform:translateZ(20px)\"></div>"},
      {"background size", "<div style=\"background:url(" + bg +
                              ") no-repeat 0 0/1px 1px;width:40px;height:40px\">&nbsp;</div>"},
      {"background on a picture's own style",
       "<img src=\"cid:logo\" width=\"40\" height=\"40\" style=\"background:url(" + bg +
           ") no-repeat 0 0/1px 1px\">"},
      {"border image with no border",
       "<div style=\"border-image:url(" + bg + ") 30;border-width:0;width:40px;height:40px\">x</div>"},
      {"zero-height multi-column parent", "<div style=\"columns:2;height:0\">" + img + "></div>"},
      {"unknown property around the picture",
       "<div style=\"container-type:size;overflow:hidden\">" + img + "></div>"},
      {"unknown property from the sheet",
       "<style>.c{container-type:size;overflow:hidden}</style><div class=\"c\">" + img +
           "></div>"},
      {"clamped to one line",
       "<div style=\"display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:1;"
       "overflow:hidden\">Hello<br>" +
           img + "></div>"},
      {"flattened by its ratio", img + " style=\"aspect-ratio:1000/1\">"},
      {"moved above the message", img + " style=\"transform:translateY(-300px)\">"},
      {"pulled above the message", img + " style=\"display:block;margin-top:-100px\">"},
      {"pushed below the message", img + " style=\"position:relative;top:200px\">"},
      {"out of the flow at the end", img + " style=\"position:absolute\">"},
  };
  const std::vector<DrawnCase> ordinary = {
      {"plain picture", img + ">"},
      {"picture in a link", "<a href=\"https://shop.example/\">" + img +
                                " alt=\"Shop\" style=\"display:block;border:0\"></a>"},
      {"picture in a padded cell",
       "<table role=\"presentation\"><tr><td style=\"padding:20px;font-family:Arial;"
       "background-color:#f4f4f4\" align=\"center\">" +
           img + " style=\"max-width:100%;height:auto\"></td></tr></table>"},
      {"grey picture", img + " style=\"filter:grayscale(1)\">"},
      // In dark appearance the message shows its dark logo in this one's place.
      {"light logo of a dark swap",
       "<style>@media (prefers-color-scheme:dark){.light{display:none!important}}</style>" + img +
           " class=\"light\">",
       false},
      {"hero background", "<table role=\"presentation\" width=\"300\"><tr><td background=\"" + bg +
                              "\" style=\"background-size:cover;padding:40px;color:#fff\">Sale"
                              "</td></tr></table>"},
  };

  const testsupport::IdleProxy proxy;
  testsupport::DevToolsBrowser browser(proxy.authority());
  PixelDiff diff(browser);
  Screen screen(browser);

  for (const DrawnCase& drawn : concealments) {
    SCOPED_TRACE(drawn.name);
    // As written, Chromium draws nothing of the picture at either width in light appearance: the
    // case conceals.
    Seen written =
        seen(screen, diff, asWritten(drawn.message, "red"), asWritten(drawn.message, "white"));
    EXPECT_FALSE(written.narrow || written.wide) << "not a concealment as written";
    // As planned, a picture that loads is seen.
    RenderPlan plan = planned(drawn.message);
    ASSERT_TRUE(plan.kind.isHTML());
    if (plan.authorizedRemoteIDs.empty()) {
      EXPECT_EQ(plan.trackerCount(), 1);
      continue;
    }
    expectSeenAsPlanned(screen, diff, plan, drawn.darkToo);
  }
  for (const DrawnCase& drawn : ordinary) {
    SCOPED_TRACE(drawn.name);
    RenderPlan plan = planned(drawn.message);
    ASSERT_TRUE(plan.kind.isHTML());
    EXPECT_EQ(plan.trackerCount(), 0);
    ASSERT_EQ(plan.authorizedRemoteIDs.size(), 1u);
    expectSeenAsPlanned(screen, diff, plan, drawn.darkToo);
  }
}

} // namespace
} // namespace zarodido
