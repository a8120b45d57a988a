// Held remote pictures in the app's own message view, from the reader's side: after the user
// allows remote content, every ordinary picture of real-shaped mail is judged seen and may load,
// wherever it lies in the page and whatever the reader does to bring it into sight (show the
// view, scroll a box of the message, widen the window, switch to dark). Mostly no picture is
// fetched: the question is the view's verdict (HTMLMessageResources::releases). Where a download
// can move another picture, the pictures come from a loopback HTTPS server through a CONNECT
// proxy, and what the server was asked for is the answer.

#include "Body/BodyWidgets.h"
#include "Body/HTMLMessageResources.h"
#include "Body/HTMLRenderCache.h"
#include "Body/MessageWebView.h"
#include "Rendering/RenderPlanner.h"
#include "app/peer/MessagePage.h"
#include "app/support/AppTestSupport.h"
#include "Net/PinnedConnectProxy.h"
#include "support/HTTPSServerHarness.h"

#include <gtest/gtest.h>

#include <QScrollArea>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace brisvane {
namespace {
using namespace zarodido;

class HeldPicturesReader : public ::testing::Test {
protected:
  static void SetUpTestSuite() { qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); }
  void SetUp() override {
    MessageWebViewPool::shared().clear();
    HTMLRenderCache::reset();
    RemoteImageFetcher::Options options;
    options.startProxy = [] { return std::optional<uint16_t>(); }; // nothing is fetched
    resources.setCache(nullptr);
    resources.setFetcherOptions(options);
  }

  /// Plans `html` as a message whose remote content the user allowed, and shows it in a view of
  /// `width` sized to its page (as the reader's column does), shown unless `shown` is false.
  void open(const std::string& html, int width, bool shown = true) {
    RenderPlanInput input;
    input.rawHTML = html;
    input.choice = RemoteContentChoice::loadOnce;
    input.blockTrackers = true;
    plan = RenderPlanner::plan(input);
    ASSERT_TRUE(plan.kind.isHTML());
    ASSERT_TRUE(plan.judgesRemotePictures());
    resources.configure(plan, false);
    view = std::make_unique<MessageWebView>();
    view->setFixedWidth(width);
    view->resize(width, 24);
    MessageWebView* v = view.get();
    view->onHeight = [v](double height) { v->setFixedHeight(static_cast<int>(height)); };
    QObject::connect(view.get(), &MessageWebView::picturesJudged, [this] { ++judgements; });
    QObject::connect(view.get(), &MessageWebView::picturesSettled, [this] { ++settlements; });
    view->setResources(&resources);
    bool ready = false, failed = false;
    view->onReady = [&] { ready = true; };
    view->onFailure = [&] { failed = true; };
    if (shown) view->show();
    view->showDocument(plan.document);
    ASSERT_TRUE(testsupport::spinUntil([&] { return (ready && (!shown || judgements > 0)) || failed; }));
    ASSERT_FALSE(failed);
    view->onReady = nullptr;
    view->onFailure = nullptr;
  }

  /// The authorised pictures the view has not released.
  std::set<int64_t> held() const {
    std::set<int64_t> out;
    for (int64_t id : plan.authorizedRemoteIDs)
      if (!resources.releases(id)) out.insert(id);
    return out;
  }

  /// Waits until the view has no measurement or judgement of its own still to come.
  void settle() {
    ASSERT_TRUE(testsupport::spinUntil([&] { return !view->measuring(); }));
  }

  /// Waits until the view has settled its pictures (nothing it judged waits for a download, and
  /// none that could move one is on its way) and has nothing of its own still to come: what the
  /// page reports from then on is what the test does to it.
  void settlePictures() {
    ASSERT_TRUE(testsupport::spinUntil([&] { return settlements > 0 && !view->measuring(); }));
  }

  /// Has the resources fetch from `server` through `proxy`, each download passing `gate` first
  /// when one is given.
  void fetchFrom(zarodido::testsupport::HTTPSServer& server, PinnedConnectProxy& proxy,
                 testsupport::DownloadGate* gate = nullptr) {
    RemoteImageFetcher::Options options;
    options.startProxy = [&proxy, gate] {
      return gate != nullptr ? gate->pass([&proxy] { return proxy.start(); }) : proxy.start();
    };
    options.client.extraTrustAnchorsPEM = {server.authorityPEM()};
    resources.setFetcherOptions(options);
  }

  /// The label of the tracker chip for the pictures the resources hold back now.
  std::string chip() {
    plan.unseenRemoteIDs = resources.unseen();
    return RemoteCounts::chipLabel(plan);
  }

  void TearDown() override {
    if (view) {
      view->onHeight = nullptr;
      view.reset();
    }
  }

  HTMLMessageResources resources;
  RenderPlan plan;
  std::unique_ptr<MessageWebView> view;
  int judgements = 0;
  int settlements = 0;
};

std::string picture(int n, const std::string& attributes) {
  return "<img src=\"https://images.example.com/news/p" + std::to_string(n) + ".jpg\" alt=\"Story " +
         std::to_string(n) + "\" " + attributes + ">";
}

// A long newsletter: a 600 px table under a banner (a background picture behind its title), of
// stories, each with a picture (declared sizes, width only, none at all, sized by the cell), far
// below the first screen.
std::string newsletter(int stories) {
  std::string html = "<html><body style=\"margin:0;background:#eee\"><center><table width=\"600\" "
                     "cellpadding=\"0\" cellspacing=\"0\" style=\"background:#fff\"><tr><td style=\"height:120px;"
                     "background:#135 url(https://images.example.com/news/banner.jpg) center/cover no-repeat;"
                     "color:#fff;font:bold 32px Arial,sans-serif;text-align:center\">The Weekly</td></tr>";
  for (int i = 0; i < stories; ++i) {
    std::string img;
    switch (i % 4) {
    case 0: img = picture(i, "width=\"600\" height=\"300\" style=\"display:block;width:100%;height:auto\""); break;
    case 1: img = picture(i, "width=\"280\" style=\"display:block;max-width:100%\""); break;
    case 2: img = picture(i, "style=\"display:block;max-width:100%;border:0\""); break;
    default: img = picture(i, "width=\"600\" height=\"200\" border=\"0\""); break;
    }
    html += "<tr><td style=\"padding:24px 20px 8px 20px\">" + img +
            "</td></tr><tr><td style=\"padding:0 20px 24px 20px;font:16px/24px Arial,sans-serif\"><h2>Story " +
            std::to_string(i) + "</h2><p>" + std::string(6, ' ') +
            "A paragraph of ordinary newsletter text that runs over several lines in a 600 pixel column, "
            "long enough to push the next story well down the page.</p></td></tr>";
  }
  html += "</table></center></body></html>";
  return html;
}

TEST_F(HeldPicturesReader, EveryPictureOfALongNewsletterLoads) {
  open(newsletter(40), 760);
  EXPECT_GT(view->height(), 5000);
  EXPECT_EQ(plan.authorizedRemoteIDs.size(), 41u);
  EXPECT_EQ(held(), std::set<int64_t>{});
}

// Loaded while its view is not shown (a message opened behind another window or tab), then shown.
TEST_F(HeldPicturesReader, PicturesOfAViewShownAfterItsLoadLoad) {
  open(newsletter(4), 760, false);
  settle(); // the view is still, behind the other window
  const int before = judgements;
  view->show();
  ASSERT_TRUE(testsupport::spinUntil([&] { return judgements > before; })) << "never judged once shown";
  EXPECT_EQ(held(), std::set<int64_t>{});
}

// A box of the message that scrolls (a list of photos in a box of its own height): a picture the
// reader scrolls into sight there loads. A picture in a box of 1 px that scrolls too is never
// released: the scroll only has the page judged again, and only what is seen then is revealed.
TEST_F(HeldPicturesReader, APictureScrolledIntoSightInABoxLoads) {
  std::string column;
  for (int i = 0; i < 4; ++i) column += picture(i, "width=\"300\" height=\"200\" style=\"display:block\"");
  open("<html><body><p>Photos from the trip:</p><div id=\"photos\" style=\"height:220px;overflow-y:auto\">" +
           column + "</div><div id=\"pixel\" style=\"width:1px;height:1px;overflow:auto\">" +
           picture(4, "width=\"300\" height=\"200\" style=\"display:block\"") +
           "</div><p>See you soon.</p></body></html>",
       600);
  const int64_t pixel = 4; // the page's last picture
  // What the engine reports late (the downloads of the pictures revealed ending) has the view
  // judge again, which would hide whether a scroll did.
  settlePictures();
  const std::set<int64_t> first = held();
  ASSERT_FALSE(first.empty()) << "all seen at once";
  // The reader scrolls both boxes to their ends.
  const int before = judgements;
  testsupport::evaluate(*view, "(function(){['photos','pixel'].forEach(function(n){"
                               "document.getElementById(n).scrollTop=100000});return 0})()");
  ASSERT_TRUE(testsupport::spinUntil([&] { return judgements > before && held().empty(); }))
      << "never judged again after the scroll";
  EXPECT_FALSE(resources.releases(pixel));
}

// The window widened: a picture beyond the narrow page's edge loads once the page shows it.
TEST_F(HeldPicturesReader, APictureBeyondTheEdgeLoadsWhenTheWindowWidens) {
  open("<html><body><table width=\"1000\"><tr><td width=\"800\">Text</td><td>" +
           picture(0, "width=\"200\" height=\"100\"") + "</td></tr></table></body></html>",
       320);
  EXPECT_FALSE(held().empty());
  const int before = judgements;
  view->setFixedWidth(1100);
  ASSERT_TRUE(testsupport::spinUntil([&] { return judgements > before && held().empty(); }));
}

// Dark mode switched on after the verdict: nothing seen is taken back, nothing new is held.
TEST_F(HeldPicturesReader, ASwitchToDarkKeepsThePicturesLoaded) {
  open(newsletter(6), 760);
  ASSERT_EQ(held(), std::set<int64_t>{});
  view->setDarkAppearance(true);
  settle();
  EXPECT_EQ(held(), std::set<int64_t>{});
  EXPECT_EQ(resources.unseen(), std::set<int64_t>{});
}

// A picture whose own size only its download tells (no declared size: judged at the default
// box) lies above a picture of declared size inside a box cut to the height of both as judged.
// Both are seen at the verdict and both revealed at once; once the first loads at its real
// height, the second is pushed out of the box and never drawn, but it was asked of the server.
TEST_F(HeldPicturesReader, APicturePushedOutOfSightByAnotherThatLoadsIsNotAskedFor) {
  std::map<std::string, zarodido::testsupport::HTTPSRoute> routes;
  zarodido::testsupport::HTTPSRoute tall, small;
  tall.headers = small.headers = {{"Content-Type", "image/png"}};
  tall.binaryBody = testsupport::pngOf(20, 400).toStdString();
  small.binaryBody = testsupport::pngOf(40, 40).toStdString();
  routes["/tall.png"] = tall;
  routes["/photo2.png"] = small;
  zarodido::testsupport::HTTPSServer server(routes, "DNS:images.example.com");
  const uint16_t port = server.port();
  PinnedConnectProxy proxy = testsupport::pictureServerProxy(port);
  fetchFrom(server, proxy);
  auto requested = [&server](const std::string& path) { return testsupport::requestsFor(server, path); };
  const std::string base = "https://images.example.com:" + std::to_string(port);
  open("<html><body><p>Hello</p><div style=\"width:60px;height:60px;overflow:hidden\"><img src=\"" + base +
           "/tall.png\" style=\"display:block\"><img src=\"" + base +
           "/photo2.png\" width=\"40\" height=\"40\" style=\"display:block\"></div><p>Bye</p></body></html>",
       600);
  ASSERT_EQ(plan.authorizedRemoteIDs.size(), 2u);
  // The first picture loads (and the second if it was released) and the page is laid out again.
  ASSERT_TRUE(testsupport::spinUntil([&] {
    return requested("/tall.png") > 0 && resources.activeFetches() == 0 && resources.waiting() == 0;
  }));
  // The first picture's real height pushes the second below the box (60 px high).
  ASSERT_TRUE(testsupport::spinUntil([&] {
    return testsupport::evaluate(*view, "(function(){var i=document.images;return i.length==2?Math.round("
                                        "i[1].getBoundingClientRect().top-i[1].parentElement.getBoundingClientRect()"
                                        ".top):-1})()")
               .toInt() >= 60;
  }));
  settlePictures();
  EXPECT_EQ(requested("/photo2.png"), 0) << "asked for, never drawn";
  // Held back for good, it is counted with the trackers.
  EXPECT_EQ(resources.unseen(), std::set<int64_t>{1});
  EXPECT_EQ(chip(), "1 tracker blocked");
  view.reset();
}

// The same box, its first picture's download held back at the proxy: while it is on its way, the
// second picture waits (held, counted with the trackers: whatever size the first comes at could
// push it out). Once the download has ended, the second is judged where the first left it: asked
// for when it is still seen (after the first), held and counted when it is not.
TEST_F(HeldPicturesReader, APictureWaitsForTheDownloadsThatCouldMoveIt) {
  struct Row {
    std::string name;
    int status;
    int firstHeight;
    bool secondSeen;
  };
  const std::vector<Row> rows = {{"first taller than the box", 200, 400, false},
                                 {"first as small as judged", 200, 20, true},
                                 {"first failing", 404, 20, true}};
  std::map<std::string, zarodido::testsupport::HTTPSRoute> routes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    zarodido::testsupport::HTTPSRoute first, second;
    first.status = rows[i].status;
    first.headers = second.headers = {{"Content-Type", "image/png"}};
    first.binaryBody = testsupport::pngOf(20, rows[i].firstHeight).toStdString();
    second.binaryBody = testsupport::pngOf(40, 40).toStdString();
    routes["/first" + std::to_string(i) + ".png"] = first;
    routes["/second" + std::to_string(i) + ".png"] = second;
  }
  zarodido::testsupport::HTTPSServer server(routes, "DNS:images.example.com");
  const uint16_t port = server.port();
  PinnedConnectProxy proxy = testsupport::pictureServerProxy(port);
  testsupport::DownloadGate gate;
  fetchFrom(server, proxy, &gate);
  const std::string base = "https://images.example.com:" + std::to_string(port);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string first = "/first" + std::to_string(i) + ".png", second = "/second" + std::to_string(i) + ".png";
    gate.set(false);
    judgements = settlements = 0;
    open("<html><body><p>Hello</p><div style=\"width:60px;height:60px;overflow:hidden\"><img src=\"" + base + first +
             "\" style=\"display:block\"><img src=\"" + base + second +
             "\" width=\"40\" height=\"40\" style=\"display:block\"></div><p>Bye</p></body></html>",
         600);
    ASSERT_EQ(plan.authorizedRemoteIDs, (std::set<int64_t>{0, 1}));
    // The first picture's download waits at the gate (and the second's, were it released); the
    // view has judged all it can.
    ASSERT_TRUE(testsupport::spinUntil([&] { return resources.activeFetches() > 0 && !view->measuring(); }));
    EXPECT_TRUE(resources.releases(0));
    EXPECT_FALSE(resources.releases(1)) << "released while a download that can push it out is on its way";
    EXPECT_EQ(chip(), "1 tracker blocked");
    EXPECT_EQ(settlements, 0);
    gate.set(true);
    settlePictures();
    ASSERT_TRUE(testsupport::spinUntil([&] {
      return testsupport::requestsFor(server, first) > 0 &&
             (!row.secondSeen || testsupport::requestsFor(server, second) > 0) && resources.activeFetches() == 0 &&
             resources.waiting() == 0;
    }));
    EXPECT_EQ(testsupport::requestsFor(server, first), 1);
    EXPECT_EQ(testsupport::requestsFor(server, second), row.secondSeen ? 1 : 0);
    EXPECT_EQ(resources.releases(1), row.secondSeen);
    EXPECT_EQ(chip(), row.secondSeen ? "Remote content" : "1 tracker blocked");
    if (row.secondSeen) {
      // Asked for only after the first picture's download.
      const auto lines = server.requests();
      const auto at = [&](const std::string& path) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(" " + path); });
      };
      EXPECT_LT(at(first), at(second));
    }
    view.reset();
  }
}

} // namespace
} // namespace brisvane
