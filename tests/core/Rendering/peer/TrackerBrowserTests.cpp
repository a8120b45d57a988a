// No remote picture loads where the reader cannot see it, as Chromium draws the display document.
// Each concealment is first drawn as the message wrote it, in the display document's own page
// (its base style sheet and the message's box), to show that Chromium really draws nothing of the
// picture; then as the body view shows it: the render planner's document (remote pictures allowed,
// trackers blocked), which holds each picture that may load behind a placeholder of its box, laid
// out in the browser and judged by the app's measuring script in a script world of its own with
// the page's script off, and only the pictures it finds seen revealed. A revealed picture must be
// seen. Seen means that drawing it red or white changes a patch of the screen (a few pixels that
// differ, such as a one-pixel dot, are not a picture the reader sees), at a narrow pane and a wide
// window, in light and dark appearance. Ordinary pictures must be judged seen, load and be seen;
// in the newsletter corpus, the judgement of each picture is what its own red and white drawings
// show.

#include "DevToolsBrowser.h"
#include "IdleProxy.h"
#include "Rendering/DisplayDocument.h"
#include "Rendering/HeldPictures.h"
#include "Rendering/RenderPlanner.h"
#include "Screenshot.h"
#include "Support/Text/Base64.h"
#include "support/HiddenPictureCases.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zarodido {
namespace {

namespace fs = std::filesystem;
using testsupport::PictureCase;
using testsupport::Screenshot;

// Where the message names its remote picture.
constexpr std::string_view remoteAddress = "https://cdn.shop.example/p.png";

// The picture as the browser gets it: 40 by 40 pixels of one colour, written so that it needs no
// quotes in an attribute or a url().
std::string picture(std::string_view fill) {
  return "data:image/svg+xml,%3Csvg%20id=%22remote%22"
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

// The picture that stands for held picture id once it is revealed: its own placeholder (the box
// the page was judged with) painted in one colour, under an id the measuring does not take for a
// held picture. Empty when the document holds no placeholder of that id.
std::string painted(const std::string& document, int64_t id, std::string_view fill) {
  const std::string start = std::string(HeldPictures::prefix) + std::to_string(id) + "%27";
  std::size_t at = document.find(start);
  if (at == std::string::npos) {
    return {};
  }
  std::size_t end = document.find("/%3E", at);
  std::string shown = document.substr(at, end - at);
  substitute(shown, "mc-held-", "mc-shown-");
  return shown + "%3E%3Crect%20width=%27100%25%27%20height=%27100%25%27%20fill=%27" +
         std::string(fill) + "%27/%3E%3C/svg%3E";
}

constexpr int narrowPane = 320;
constexpr int wideWindow = 1280;

// What the measuring script found.
struct Verdict {
  std::set<int64_t> seen, unseen, folded, shown, waiting;
};

std::set<int64_t> idsOf(const nlohmann::json& list) {
  std::set<int64_t> ids;
  for (const nlohmann::json& id : list) {
    ids.insert(id.get<int64_t>());
  }
  return ids;
}

// A part of the viewport, in CSS pixels.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One page that shows each document in turn, each a new load from the state of a new page; a
// document shown again, untouched since, is only given its new width and appearance.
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
    show(document, narrowPane, appearance);
    std::vector<std::string> shots{screenshot()};
    resize(wideWindow, 400);
    shots.push_back(screenshot());
    return shots;
  }

  // Shows a document at a width in an appearance; the page's own script is off and the test's
  // script world is made for it. A document that is shown already and that nothing revealed or
  // painted in since is not loaded again (a load costs the browser far more than a new size).
  void show(const std::string& document, int width, const std::string& appearance) {
    const bool load = document != shown_ || touched_;
    if (load) {
      browser_.load(page_, "data:text/html;base64," + base64::encode(document), 100);
      shown_ = document;
      touched_ = false;
    }
    browser_.call("Emulation.setEmulatedMedia",
                  {{"features", {{{"name", "prefers-color-scheme"}, {"value", appearance}}}}}, page_);
    resize(width, 400);
    if (load) {
      world_ = browser_.isolatedWorld(page_);
    }
  }

  void resize(int width, int height) {
    browser_.call("Emulation.setDeviceMetricsOverride",
                  {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
                  page_);
  }

  // The page as tall as its content (up to a limit), so that all of it is in the viewport, as in
  // the app's view, which is sized to its page.
  void fitHeight(int width) {
    int height = script("document.documentElement.scrollHeight").get<int>();
    resize(width, std::clamp(height, 400, 12000));
  }

  // The measuring script's verdict on the page shown.
  Verdict judge() {
    nlohmann::json answer = script(HeldPictures::sightScript());
    return Verdict{idsOf(answer[0]), idsOf(answer[1]), idsOf(answer[2]), idsOf(answer[3]),
                   idsOf(answer[4])};
  }

  // Reveals the pictures as the view does, each painted in fill.
  void reveal(const std::string& document, const std::set<int64_t>& ids, std::string_view fill) {
    std::vector<std::pair<int64_t, std::string>> references;
    for (int64_t id : ids) {
      references.emplace_back(id, painted(document, id, fill));
    }
    reveal(references);
  }

  // Puts each reference in place of its picture's placeholder, as the view does.
  void reveal(const std::vector<std::pair<int64_t, std::string>>& references) {
    script(HeldPictures::revealScript(references));
    touched_ = true;
    browser_.settle(page_, 100);
  }

  // Paints every revealed picture in fill.
  void repaintAll(std::string_view fill) { paint(nlohmann::json::object(), fill); }

  // Paints each revealed picture named in fills in its fill, in one change of the page.
  void repaint(const std::map<int64_t, std::string>& fills) {
    nlohmann::json named = nlohmann::json::object();
    for (const auto& [id, fill] : fills) {
      named[std::to_string(id)] = fill;
    }
    paint(named, "");
  }

  // The viewport, or the part of it in box.
  std::string screenshot(const std::optional<Box>& box = std::nullopt) {
    nlohmann::json params = {{"format", "png"}};
    if (box) {
      params["clip"] = {{"x", box->x},
                        {"y", box->y},
                        {"width", box->width},
                        {"height", box->height},
                        {"scale", 1}};
    }
    return browser_.call("Page.captureScreenshot", params, page_)["data"].get<std::string>();
  }

  // The part of the viewport where the elements that show revealed picture id lie (their boxes
  // as the engine draws them, transforms included, cut to the viewport); none when they lie
  // nowhere in it.
  std::optional<Box> boxOf(int64_t id) {
    nlohmann::json box = script(
        "(function(id){var l=1e9,t=1e9,r=-1e9,b=-1e9;"
        "document.querySelectorAll('[src*=\"mc-shown-'+id+'%27\"],[style*=\"mc-shown-'+id+'%27\"]')"
        ".forEach(function(e){var q=e.getBoundingClientRect();if(q.width>0&&q.height>0){"
        "l=Math.min(l,q.left);t=Math.min(t,q.top);r=Math.max(r,q.right);b=Math.max(b,q.bottom);}});"
        "var w=document.documentElement.clientWidth,h=window.innerHeight;"
        "l=Math.max(Math.floor(l),0);t=Math.max(Math.floor(t),0);r=Math.min(Math.ceil(r),w);"
        "b=Math.min(Math.ceil(b),h);return r>l&&b>t?[l,t,r-l,b-t]:[];})(" +
        std::to_string(id) + ")");
    if (box.size() != 4) {
      return std::nullopt;
    }
    return Box{box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>()};
  }

private:
  nlohmann::json script(const std::string& expression) {
    return browser_.evaluateIn(page_, world_, expression);
  }

  // Paints each revealed picture named in fills (ids as keys) in its fill, or every one in all
  // when all is not empty, and lets the page draw it.
  void paint(const nlohmann::json& fills, std::string_view all) {
    script("(function(fills, all){"
           "var shown = /mc-shown-(\\d+)%27([^\")]*?)fill=%27[a-z]+%27/g;"
           "function paint(text){return text.replace(shown, function(m, id, rest){"
           "var fill = all || fills[id];"
           "return fill ? 'mc-shown-' + id + '%27' + rest + 'fill=%27' + fill + '%27' : m;});}"
           "document.querySelectorAll('[src*=\"mc-shown-\"],[style*=\"mc-shown-\"]').forEach("
           "function(e){['src','style'].forEach(function(a){var v = e.getAttribute(a);"
           "if (v && v.indexOf('mc-shown-') >= 0 && paint(v) !== v) e.setAttribute(a, paint(v));});});"
           "return 0;})(" +
           fills.dump() + ", '" + std::string(all) + "')");
    touched_ = true;
    browser_.settle(page_, 100);
  }

  testsupport::DevToolsBrowser& browser_;
  std::string page_;
  int64_t world_ = 0;
  // The document the page shows, and whether anything was revealed or painted in it since.
  std::string shown_;
  bool touched_ = false;
};

// The pixels that differ clearly between two screenshots (the same bytes are the same picture).
int64_t differentPixels(const std::string& a, const std::string& b) {
  if (a == b) {
    return 0;
  }
  return testsupport::clearlyDifferentPixels(Screenshot::decode(a), Screenshot::decode(b));
}

// A patch the reader sees: at least a 4 by 4 pixel square's worth of clearly changed pixels.
constexpr int64_t seenPixels = 16;

// Whether the picture is seen at the narrow and at the wide width.
struct Seen {
  bool narrow = false;
  bool wide = false;
};

Seen seen(Screen& screen, const std::string& red, const std::string& white,
          const std::string& appearance = "light") {
  std::vector<std::string> a = screen.screenshots(red, appearance);
  std::vector<std::string> b = screen.screenshots(white, appearance);
  int64_t narrow = differentPixels(a[0], b[0]);
  int64_t wide = differentPixels(a[1], b[1]);
  return Seen{narrow >= seenPixels, wide >= seenPixels};
}

RenderPlan planned(const std::string& message) {
  RenderPlanInput input;
  input.rawHTML = message;
  input.choice = RemoteContentChoice::loadOnce;
  input.blockTrackers = true;
  return RenderPlanner::plan(input);
}

// The stand-in of a picture whose reference stands in the document itself (it loads without
// being judged): 40 by 40 pixels of one colour (or the size given), named as a revealed picture
// is.
std::string standIn(int64_t id, std::string_view fill, int width = 40, int height = 40) {
  return "data:image/svg+xml,%3Csvg%20id=%27mc-shown-" + std::to_string(id) +
         "%27%20xmlns=%27http://www.w3.org/2000/svg%27%20width=%27" + std::to_string(width) +
         "%27%20height=%27" + std::to_string(height) +
         "%27%3E%3Crect%20width=%27100%25%27%20height=%27100%25%27%20fill=%27" +
         std::string(fill) + "%27/%3E%3C/svg%3E";
}

// The plan's document as the browser gets it: each reference that stands in it is a red stand-in
// (its ids go into direct), and its picture layer takes in the stand-ins and the revealed
// pictures, as it takes in the app's references.
std::string withStandIns(const RenderPlan& plan, std::set<int64_t>& direct) {
  std::string document = plan.document;
  for (int64_t id : plan.authorizedRemoteIDs) {
    const std::string reference = "zarodido-remote://img/" + std::to_string(id);
    for (const std::string quote : {"\"", "&quot;"}) {
      if (document.find(quote + reference + quote) != std::string::npos) {
        substitute(document, quote + reference + quote, quote + standIn(id, "red") + quote);
        direct.insert(id);
      }
    }
  }
  substitute(document, "img[src^=\"zarodido-remote:\"]",
             "img[src^=\"data:image/svg+xml,%3Csvg%20id=%27mc-shown-\"]");
  return document;
}

// The message part of a document, for failure messages.
std::string bodyOf(const std::string& document) {
  std::size_t at = document.find("<body>");
  return at == std::string::npos ? document : document.substr(at);
}

// The plan's document as the view shows it at a width and appearance: judged, and the pictures
// found seen revealed. What loads (those, and any whose reference stands in the document) and
// whether it is seen (drawn red, then white).
struct Shown {
  Verdict verdict;
  std::set<int64_t> loading;
  bool loadingSeen = false;
};

Shown showAsTheViewDoes(Screen& screen, const RenderPlan& plan, int width,
                        const std::string& appearance) {
  std::set<int64_t> direct;
  const std::string document = withStandIns(plan, direct);
  screen.show(document, width, appearance);
  Shown shown{screen.judge(), direct};
  shown.loading.insert(shown.verdict.seen.begin(), shown.verdict.seen.end());
  if (!shown.verdict.seen.empty()) {
    screen.reveal(document, shown.verdict.seen, "red");
  }
  if (!shown.loading.empty()) {
    std::string red = screen.screenshot();
    screen.repaintAll("white");
    shown.loadingSeen = differentPixels(red, screen.screenshot()) >= seenPixels;
  }
  return shown;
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

TEST_F(TrackerInBrowser, NoPictureLoadsWhereTheReaderCannotSeeIt) {
  // The hiding the planner's style rules catch, and the hiding only the engine's drawing shows
  // (shears, clipped lines, clipped backgrounds), of which nothing may load at all.
  struct Concealment {
    PictureCase drawn;
    bool onlyTheEngineSees = false;
  };
  std::vector<Concealment> concealments;
  for (PictureCase& drawn : testsupport::styledConcealments(std::string(remoteAddress))) {
    concealments.push_back({std::move(drawn), false});
  }
  for (PictureCase& drawn : testsupport::drawnConcealments(std::string(remoteAddress))) {
    concealments.push_back({std::move(drawn), true});
  }

  const testsupport::IdleProxy proxy;
  testsupport::DevToolsBrowser browser(proxy.authority(), testsupport::drawingOnly);
  Screen screen(browser);

  for (const auto& [drawn, onlyTheEngineSees] : concealments) {
    SCOPED_TRACE(drawn.name);
    // As written, Chromium draws nothing of the picture at either width in light appearance: the
    // case conceals.
    Seen written =
        seen(screen, asWritten(drawn.message, "red"), asWritten(drawn.message, "white"));
    EXPECT_FALSE(written.narrow || written.wide) << "not a concealment as written";
    RenderPlan plan = planned(drawn.message);
    ASSERT_TRUE(plan.kind.isHTML());
    ASSERT_EQ(plan.rendered->remoteImageCount(), 1);
    // As the view shows it, a picture that loads is seen; every picture that may load is judged.
    for (const std::string appearance : {"light", "dark"}) {
      for (int width : {narrowPane, wideWindow}) {
        SCOPED_TRACE(appearance + " at " + std::to_string(width));
        Shown shown = showAsTheViewDoes(screen, plan, width, appearance);
        EXPECT_TRUE(shown.loading.empty() || shown.loadingSeen)
            << "loads unseen: " << bodyOf(plan.document);
        if (onlyTheEngineSees) {
          EXPECT_TRUE(shown.loading.empty()) << "loads: " << bodyOf(plan.document);
        }
        std::set<int64_t> judged = shown.verdict.seen;
        judged.insert(shown.verdict.unseen.begin(), shown.verdict.unseen.end());
        EXPECT_EQ(judged, plan.authorizedRemoteIDs);
        if (appearance == "light" && width == wideWindow && shown.loading.empty()) {
          // Held back, it is counted with the trackers and nothing of it loads.
          plan.unseenRemoteIDs = shown.verdict.unseen;
          EXPECT_EQ(plan.trackerCount(), 1);
          EXPECT_EQ(plan.loadedCount(), 0);
        }
      }
    }
  }
}

TEST_F(TrackerInBrowser, OrdinaryPicturesAreJudgedSeenAndLoad) {
  const testsupport::IdleProxy proxy;
  testsupport::DevToolsBrowser browser(proxy.authority(), testsupport::drawingOnly);
  Screen screen(browser);

  for (const PictureCase& drawn : testsupport::ordinaryPictures(std::string(remoteAddress))) {
    SCOPED_TRACE(drawn.name);
    RenderPlan plan = planned(drawn.message);
    ASSERT_TRUE(plan.kind.isHTML());
    EXPECT_EQ(plan.trackerCount(), 0);
    ASSERT_EQ(plan.authorizedRemoteIDs.size(), 1u);
    EXPECT_TRUE(plan.judgesRemotePictures());
    for (const std::string appearance : {"light", "dark"}) {
      if (appearance == "dark" && !drawn.darkToo) {
        continue;
      }
      for (int width : {narrowPane, wideWindow}) {
        SCOPED_TRACE(appearance + " at " + std::to_string(width));
        Shown shown = showAsTheViewDoes(screen, plan, width, appearance);
        EXPECT_EQ(shown.verdict.seen, plan.authorizedRemoteIDs) << bodyOf(plan.document);
        EXPECT_TRUE(shown.loadingSeen) << bodyOf(plan.document);
      }
    }
  }
}

// A picture that a download still to come could push out of its box, or squeeze, is seen but
// waits (held) until that download has come; judged again then, it is seen or not as the
// download left it. When every picture seen would wait for another and nothing is on its way,
// the first goes alone.
TEST_F(TrackerInBrowser, APictureADownloadCouldHideWaitsForIt) {
  const std::string sized = "width=\"40\" height=\"40\" style=\"display:block\"";
  struct Row {
    std::string name;
    std::string message;
    std::set<int64_t> waiting;
    // The first picture's size once it comes, and whether the second is seen then.
    int height;
    bool secondSeen;
  };
  const std::string box = "<p>Hello</p><div style=\"width:60px;height:60px;overflow:hidden\"><img src=\"" +
                          std::string(remoteAddress) + "?a\" style=\"display:block\"><img src=\"" +
                          std::string(remoteAddress) + "?b\" " + sized + "></div><p>Bye</p>";
  // Two pictures on one line of a box cut to that line: either, coming taller, would push the
  // other down to the foot of the line.
  const std::string line = "<p>Hello</p><div style=\"width:200px;height:30px;overflow:hidden\"><img src=\"" +
                           std::string(remoteAddress) + "?a\" width=\"20\"><img src=\"" +
                           std::string(remoteAddress) + "?b\" width=\"20\"></div><p>Bye</p>";
  const std::vector<Row> rows = {{"pushed out of its box", box, {1}, 400, false},
                                 {"left in its box", box, {1}, 20, true},
                                 {"each pushing the other down its line", line, {1}, 20, true},
                                 {"pushed down its line", line, {1}, 400, false}};
  const testsupport::IdleProxy proxy;
  testsupport::DevToolsBrowser browser(proxy.authority());
  Screen screen(browser);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RenderPlan plan = planned(row.message);
    ASSERT_TRUE(plan.kind.isHTML());
    ASSERT_EQ(plan.authorizedRemoteIDs, (std::set<int64_t>{0, 1}));
    screen.show(plan.document, wideWindow, "light");
    screen.fitHeight(wideWindow);
    Verdict first = screen.judge();
    EXPECT_EQ(first.seen, (std::set<int64_t>{0, 1}));
    EXPECT_EQ(first.waiting, row.waiting);
    // The first picture comes, at its own size.
    screen.reveal({{0, standIn(0, "red", 20, row.height)}});
    Verdict then = screen.judge();
    EXPECT_TRUE(then.waiting.empty());
    EXPECT_EQ(then.seen.contains(1), row.secondSeen);
    EXPECT_EQ(then.unseen.contains(1), !row.secondSeen);
  }
}

// Real-shaped newsletters: at a wide window and a narrow pane, each picture that may load is
// judged seen exactly when drawing it red and then white changes the screen, with every other
// picture drawn in place (their boxes as the page was judged with).
TEST_F(TrackerInBrowser, EachNewsletterPictureIsJudgedAsItIsDrawn) {
  const fs::path folder = testsupport::requireInSourceTree("tests/fixtures/newsletters");
  std::vector<fs::path> letters;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".html") {
      letters.push_back(entry.path());
    }
  }
  std::sort(letters.begin(), letters.end());
  ASSERT_GE(letters.size(), 5u);

  const testsupport::IdleProxy proxy;
  testsupport::DevToolsBrowser browser(proxy.authority(), testsupport::drawingOnly);
  Screen screen(browser);
  int64_t pictures = 0;
  int64_t seenPictures = 0;
  for (const fs::path& letter : letters) {
    std::ifstream in(letter);
    std::stringstream text;
    text << in.rdbuf();
    RenderPlan plan = planned(text.str());
    ASSERT_TRUE(plan.kind.isHTML()) << letter;
    for (int width : {wideWindow, narrowPane}) {
      SCOPED_TRACE(letter.filename().string() + " at " + std::to_string(width));
      std::set<int64_t> direct;
      const std::string document = withStandIns(plan, direct);
      screen.show(document, width, "light");
      screen.fitHeight(width);
      Verdict verdict = screen.judge();
      verdict.seen.insert(direct.begin(), direct.end());
      screen.reveal(document, plan.authorizedRemoteIDs, "red");
      // With every picture red, the box of each shows what it draws red with every other picture
      // in place; then it alone is drawn white (and the one before it red again).
      const Screenshot allRed = Screenshot::decode(screen.screenshot());
      std::optional<int64_t> white;
      for (int64_t id : plan.authorizedRemoteIDs) {
        bool drawn = false;
        if (std::optional<Box> box = screen.boxOf(id)) {
          std::map<int64_t, std::string> fills{{id, "white"}};
          if (white) {
            fills[*white] = "red";
          }
          screen.repaint(fills);
          white = id;
          drawn = testsupport::clearlyDifferentPixels(
                      allRed.cropped(box->x, box->y, box->width, box->height),
                      Screenshot::decode(screen.screenshot(box))) >= seenPixels;
        }
        const std::string& url = plan.rendered->remoteImages[static_cast<std::size_t>(id)].url;
        EXPECT_EQ(verdict.seen.contains(id), drawn)
            << "picture " << id << " (" << url << ") is " << (drawn ? "" : "not ") << "drawn";
        ++pictures;
        seenPictures += drawn ? 1 : 0;
      }
    }
  }
  std::cout << "newsletter pictures judged: " << pictures << ", drawn: " << seenPictures << "\n";
  // The corpus shows pictures and hides some (dark-appearance logos, pictures for small screens).
  EXPECT_GT(seenPictures, 20);
  EXPECT_GT(pictures, seenPictures);
}

} // namespace
} // namespace zarodido
