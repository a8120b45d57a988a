// Remote pictures in the app's own message view (the real web engine, offscreen), sized to its
// page as the reader sizes it, at a narrow pane and a wide window, from a loopback HTTPS server
// through a CONNECT proxy. The tracker set's concealments: a picture that only the engine's
// drawing hides (a shear, a clipped line, a clipped background) is judged unseen and never asked
// of the server (the view's resources hold it back and count it: "1 tracker blocked"); of the
// others, a picture that loads is drawn where the reader sees it (the view before its download
// may go on, and after, differ). The pictures of ordinary mail are judged seen, loaded and drawn.
// The same set is checked against what headless Chromium draws in the rendering library's browser
// tests.

#include "Body/BodyWidgets.h"
#include "Body/HTMLMessageResources.h"
#include "Body/HTMLRenderCache.h"
#include "Body/MessageWebEngine.h"
#include "Body/MessageWebView.h"
#include "Net/PinnedConnectProxy.h"
#include "Rendering/RenderPlanner.h"
#include "app/support/AppTestSupport.h"
#include "support/HTTPSServerHarness.h"
#include "support/HiddenPictureCases.h"
#include "app/peer/MessagePage.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brisvane {
namespace {
using namespace zarodido;
using zarodido::testsupport::PictureCase;

/// Pixels that differ clearly between two drawings of a view (a change of size counts whole).
int64_t changedPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return static_cast<int64_t>(a.width()) * a.height();
  int64_t changed = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      if (std::abs(p.red() - q.red()) > 48 || std::abs(p.green() - q.green()) > 48 || std::abs(p.blue() - q.blue()) > 48)
        ++changed;
    }
  return changed;
}

/// A patch the reader sees: a 4 by 4 pixel square's worth.
constexpr int64_t seenPixels = 16;

class HiddenPictures : public ::testing::Test {
protected:
  static void SetUpTestSuite() { qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); }
  void SetUp() override {
    MessageWebViewPool::shared().clear();
    HTMLRenderCache::reset();
  }
};

TEST_F(HiddenPictures, TheViewLoadsOnlyThePicturesItsPageShows) {
  enum class Kind { styled, drawn, ordinary };
  struct Row {
    PictureCase drawn;
    Kind kind;
    std::string path;
  };
  // Each case names a picture of its own on the server, so that its request tells the case.
  std::vector<Row> rows;
  auto add = [&rows](std::vector<PictureCase> cases, Kind kind) {
    for (PictureCase& drawn : cases) rows.push_back({std::move(drawn), kind, ""});
  };
  const std::string mark = "https://images.example.com/PICTURE";
  add(zarodido::testsupport::styledConcealments(mark), Kind::styled);
  add(zarodido::testsupport::drawnConcealments(mark), Kind::drawn);
  add(zarodido::testsupport::ordinaryPictures(mark), Kind::ordinary);
  std::map<std::string, zarodido::testsupport::HTTPSRoute> routes;
  zarodido::testsupport::HTTPSRoute png;
  png.headers = {{"Content-Type", "image/png"}};
  png.binaryBody = testsupport::pngOf(40, 40).toStdString();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].path = "/c" + std::to_string(i) + ".png";
    routes[rows[i].path] = png;
  }
  zarodido::testsupport::HTTPSServer server(routes, "DNS:images.example.com");
  const uint16_t serverPort = server.port();
  PinnedConnectProxy proxy = testsupport::pictureServerProxy(serverPort);
  // A download waits until the test has drawn the view without the picture.
  testsupport::DownloadGate downloads;
  RemoteImageFetcher::Options options;
  options.startProxy = [&proxy, &downloads] { return downloads.pass([&proxy] { return proxy.start(); }); };
  options.client.extraTrustAnchorsPEM = {server.authorityPEM()};
  auto requested = [&server](const std::string& path) { return testsupport::requestsFor(server, path); };

  for (int width : {320, 1000}) {
    SCOPED_TRACE("at " + std::to_string(width));
    // A host that sizes the view to its page, as the reader's column does.
    int judgements = 0;
    auto hostedView = [width, &judgements] {
      auto view = std::make_unique<MessageWebView>();
      view->setFixedWidth(width);
      view->resize(width, 24);
      MessageWebView* shown = view.get();
      view->onHeight = [shown](double height) { shown->setFixedHeight(static_cast<int>(height)); };
      view->show();
      QObject::connect(view.get(), &MessageWebView::picturesJudged, [&judgements] { ++judgements; });
      return view;
    };
    auto view = hostedView();
    std::string previous;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.drawn.name);
      std::string message = row.drawn.message;
      const std::string address = "https://images.example.com:" + std::to_string(serverPort) + row.path;
      for (std::size_t at = message.find(mark); at != std::string::npos; at = message.find(mark, at + address.size()))
        message.replace(at, mark.size(), address);
      RenderPlanInput input;
      input.rawHTML = message;
      input.choice = RemoteContentChoice::loadOnce;
      input.blockTrackers = true;
      RenderPlan plan = RenderPlanner::plan(input);
      ASSERT_TRUE(plan.kind.isHTML());
      // A view given the document it shows already keeps its page (and the pictures in it): a
      // case planned to the document of the case before it is shown in a view of its own.
      if (plan.document == previous) view = hostedView();
      previous = plan.document;
      HTMLMessageResources resources;
      resources.setCache(nullptr);
      resources.setFetcherOptions(options);
      resources.configure(plan, false);
      view->setResources(&resources);
      const int before = requested(row.path);
      const int judgedBefore = judgements;
      bool ready = false;
      bool failed = false;
      view->onReady = [&] { ready = true; };
      view->onFailure = [&] { failed = true; };
      view->showDocument(plan.document);
      ASSERT_TRUE(testsupport::spinUntil([&] { return (ready && (!plan.judgesRemotePictures() || judgements > judgedBefore)) || failed; }));
      ASSERT_FALSE(failed);
      const QImage without = view->grab().toImage();
      const bool released = std::any_of(plan.authorizedRemoteIDs.begin(), plan.authorizedRemoteIDs.end(),
                                        [&](int64_t id) { return resources.releases(id); });
      if (row.kind == Kind::ordinary) {
        EXPECT_TRUE(released);
      }
      if (row.kind == Kind::drawn) {
        EXPECT_FALSE(released);
      }
      if (released) {
        // Judged seen: asked of the server, and drawn where the reader sees it.
        downloads.set(true);
        ASSERT_TRUE(testsupport::spinUntil([&] {
          return requested(row.path) > before && resources.activeFetches() == 0 && resources.waiting() == 0;
        }));
        EXPECT_TRUE(testsupport::spinUntil([&] { return changedPixels(without, view->grab().toImage()) >= seenPixels; }))
            << "loads unseen";
      } else {
        // Held back: counted with the trackers, and nothing in the page asks for it.
        EXPECT_EQ(resources.unseen(), plan.authorizedRemoteIDs);
        plan.unseenRemoteIDs = resources.unseen();
        EXPECT_EQ(plan.trackerCount(), 1);
        EXPECT_EQ(RemoteCounts::chipLabel(plan), "1 tracker blocked");
        EXPECT_EQ(testsupport::evaluate(*view, "document.querySelectorAll('[src^=\"zarodido-remote:\"],[style*=\"zarodido-remote:\"]')"
                                   ".length")
                      .toInt(),
                  0);
        EXPECT_EQ(requested(row.path), before);
      }
      downloads.set(false);
      view->setResources(nullptr);
    }
    view->onHeight = nullptr;
    view->onReady = nullptr;
    view->onFailure = nullptr;
    view.reset();
    // What only the engine's drawing hides was never asked of the server, at any time.
    for (const Row& row : rows) {
      if (row.kind == Kind::drawn) {
        EXPECT_EQ(requested(row.path), 0) << row.drawn.name;
      }
    }
  }
}

} // namespace
} // namespace brisvane
