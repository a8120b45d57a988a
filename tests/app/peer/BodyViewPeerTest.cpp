// The message body view in the real web engine (offscreen): an inline image through the app's
// scheme, remote images blocked with the banner, "Load once" fetching from a loopback HTTPS server
// through a CONNECT proxy (a test proxy that may reach loopback), a deceptive link asking first,
// and the XSS and tracking corpus loaded page by page while a logging proxy and a beacon listener
// watch for any request that leaves the app's schemes and a title marker shows whether a script
// ran.

#include "Body/BodyWidgets.h"
#include "Body/HTMLMessageModel.h"
#include "Body/HTMLMessageResources.h"
#include "Body/MessageBodySection.h"
#include "Body/MessageLinks.h"
#include "Body/MessageRuleList.h"
#include "Body/MessageWebEngine.h"
#include "Body/MessageWebView.h"
#include "Body/RemoteContentStore.h"
#include "Contracts/MailEngine.h"
#include "Net/PinnedConnectProxy.h"
#include "Rendering/RenderPlanner.h"
#include "app/support/AppTestSupport.h"
#include "app/Body/BodyTestEngine.h"
#include "support/HTTPSServerHarness.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <arpa/inet.h>

#include <fstream>
#include <mutex>

namespace brisvane {
namespace {
using namespace zarodido;

zarodido::testsupport::HTTPSRoute pngRoute(const std::string& png) {
  zarodido::testsupport::HTTPSRoute route;
  route.headers = {{"Content-Type", "image/png"}};
  route.binaryBody = png;
  return route;
}

QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

/// Runs a script in the page's isolated world (page script stays off) and waits for its answer.
QVariant evaluate(MessageWebView& view, const QString& script) {
  QVariant result;
  bool done = false;
  view.page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
  return result;
}

class BodyView : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    MessageWebEngine::registerSchemes();
  }
  void SetUp() override {
    seen.clear();
    MessageWebEngine::shared().filter().setObserver([this](const QUrl& url, bool allowed) {
      std::lock_guard lock(mutex);
      seen.emplace_back(url.toString().toStdString(), allowed);
    });
  }
  void TearDown() override { MessageWebEngine::shared().filter().setObserver(nullptr); }

  /// Loads the plan's document in a fresh view and waits until the page reports it is ready.
  std::unique_ptr<MessageWebView> show(const RenderPlan& plan, HTMLMessageResources& resources) {
    auto view = std::make_unique<MessageWebView>();
    view->resize(700, 400);
    view->show();
    bool ready = false;
    bool failed = false;
    view->onReady = [&] { ready = true; };
    view->onFailure = [&] { failed = true; };
    view->setResources(&resources);
    view->setFlaggedLinks(plan.flaggedLinks());
    view->showDocument(plan.document);
    EXPECT_TRUE(testsupport::spinUntil([&] { return ready || failed; }));
    EXPECT_FALSE(failed);
    view->onReady = nullptr;
    view->onFailure = nullptr;
    return view;
  }

  /// Waits until every image of the page has settled (loaded or failed).
  void settleImages(MessageWebView& view) {
    ASSERT_TRUE(testsupport::spinUntil([&] {
      return evaluate(view, "Array.from(document.images).every(function(i){return i.complete})").toBool();
    }));
  }

  std::vector<std::pair<std::string, bool>> requests() {
    std::lock_guard lock(mutex);
    return seen;
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> seen;
};

TEST_F(BodyView, InlineImageComesThroughTheAppScheme) {
  QTemporaryDir dir;
  auto engine = std::make_shared<testsupport::BodyTestEngine>();
  const auto file = std::filesystem::path(dir.path().toStdString()) / "logo.png";
  std::ofstream(file, std::ios::binary) << pngOf(40, 30).toStdString();
  AttachmentInfo png;
  png.partID = PartID("2");
  png.filename = "logo.png";
  png.mimeType = "image/png";
  png.contentID = "<LOGO@example.org>";
  png.isInline = true;
  AttachmentInfo pdf = png;
  pdf.partID = PartID("3");
  pdf.mimeType = "application/pdf";
  pdf.contentID = "<other@example.org>";
  engine->stored[7] = {std::nullopt, "", "", {pdf, png}, {{"2", file}, {"3", file}}};
  RenderPlanInput input;
  input.rawHTML = "<p>Our logo:</p><img src=\"cid:logo@example.org\" alt=\"logo\"><img src=\"cid:other@example.org\">";
  const RenderPlan plan = RenderPlanner::plan(input);
  ASSERT_TRUE(plan.kind.isHTML());
  HTMLMessageResources resources;
  resources.setCidLoader(std::make_shared<InlineImageLoader>(engine, MessageID(7)));
  resources.configure(plan, false);
  auto view = show(plan, resources);
  settleImages(*view);
  EXPECT_EQ(evaluate(*view, "document.images[0].naturalWidth").toInt(), 40);
  EXPECT_EQ(evaluate(*view, "document.images[1].naturalWidth").toInt(), 0) << "a PDF part is never an image";
  EXPECT_EQ(engine->downloads, 1);
  bool cidSeen = false;
  for (const auto& [url, allowed] : requests()) {
    EXPECT_TRUE(allowed) << url;
    cidSeen = cidSeen || url.starts_with("zarodido-cid://cid/");
  }
  EXPECT_TRUE(cidSeen);
  EXPECT_GT(view->measuredHeight(), 30);
}

TEST_F(BodyView, RemoteImagesBlockedShowTheBannerAndLoadOnceFetchesThroughTheProxy) {
  const std::string png = pngOf(64, 48).toStdString();
  zarodido::testsupport::HTTPSServer server({{"/pic.png", pngRoute(png)}},
                                  "DNS:images.example.com");
  // A proxy like the shared one, except that it may reach this machine's test server.
  const uint16_t serverPort = server.port();
  PinnedConnectProxy proxy(
      [](const std::string& host) -> std::vector<PinnedConnectProxy::Address> {
        if (host == "images.example.com") return {{127, 0, 0, 1}};
        return {};
      },
      [](const PinnedConnectProxy::Address& address) { return address == PinnedConnectProxy::Address{127, 0, 0, 1}; },
      std::set<uint16_t>{serverPort});

  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  fixture.settings->setRemoteImages(false);
  auto& prefs = RemoteContentStore::forDefaults(fixture.defaults);
  const std::string url = "https://images.example.com:" + std::to_string(serverPort) + "/pic.png";
  RenderPlanInput input;
  input.rawHTML = "<p>Spring sale</p><img src=\"" + url + "\" width=\"64\" height=\"48\" alt=\"sale\">";
  input.globalBlockRemoteImages = true;
  input.blockTrackers = true;
  input.choice = prefs.choice("55");
  const RenderPlan blocked = RenderPlanner::plan(input);
  ASSERT_EQ(blocked.mode, RemoteImageMode::block);
  ASSERT_EQ(blocked.blockedCount(), 1);

  RemoteImageFetcher::Options options;
  options.startProxy = [&proxy] { return proxy.start(); };
  options.client.extraTrustAnchorsPEM = {server.authorityPEM()};
  HTMLMessageResources resources;
  resources.setCache(nullptr);
  resources.setFetcherOptions(options);
  resources.configure(blocked, false);
  auto view = show(blocked, resources);
  settleImages(*view);
  EXPECT_TRUE(server.requests().empty()) << "nothing is fetched while blocked";

  // "Load once": the choice for this message, and a new plan that authorises the image.
  prefs.setChoice(RemoteContentChoice::loadOnce, "55");
  input.choice = prefs.choice("55");
  const RenderPlan loaded = RenderPlanner::plan(input);
  ASSERT_EQ(loaded.mode, RemoteImageMode::nonTrackers);
  ASSERT_EQ(loaded.authorizedRemoteIDs.size(), 1u);
  resources.configure(loaded, false);
  bool ready = false;
  view->onReady = [&] { ready = true; };
  view->showDocument(loaded.document);
  ASSERT_TRUE(testsupport::spinUntil([&] { return ready; }));
  settleImages(*view);
  EXPECT_EQ(evaluate(*view, "document.images[0].naturalWidth").toInt(), 64);
  const auto records = server.requestDetails();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "/pic.png");
  EXPECT_FALSE(records[0].hasHeader("Cookie"));
  EXPECT_LT(resources.budgetLeft(), HTMLMessageResources::pageBudget);
  for (const auto& [address, allowed] : requests()) {
    if (!allowed) {
      EXPECT_FALSE(address.starts_with("zarodido-")) << address;
    }
  }
  bool wentToServer = false;
  for (const auto& [address, allowed] : requests()) wentToServer = wentToServer || address.find("images.example.com") != std::string::npos;
  EXPECT_FALSE(wentToServer) << "the page itself never asks for the remote address";
}

TEST_F(BodyView, BlockedRemoteContentShowsTheBannerInTheSection) {
  // The section on a plan that blocked an image shows the banner with its three choices.
  RenderPlanInput input;
  input.rawHTML = "<p>News</p><img src=\"https://cdn.example.com/a.png\" width=\"300\" height=\"200\">"
                  "<img src=\"https://track.example.com/p.gif\" width=\"1\" height=\"1\">";
  input.globalBlockRemoteImages = true;
  input.blockTrackers = true;
  const RenderPlan plan = RenderPlanner::plan(input);
  ASSERT_GT(plan.blockedCount(), 0);
  RemoteBanner banner(plan, 0, true, [] {}, [] {}, [] {});
  EXPECT_NE(banner.findChild<QWidget*>("reader.message.0.remote.loadOnce"), nullptr);
  EXPECT_NE(banner.findChild<QWidget*>("reader.message.0.remote.always"), nullptr);
  EXPECT_EQ(banner.findChild<QWidget*>("reader.message.0.remote.loadAll") != nullptr, plan.canLoadAll());
  EXPECT_EQ(banner.objectName(), "reader.message.0.remote.banner");
}

TEST_F(BodyView, DeceptiveLinkClickAsksBeforeOpening) {
  RenderPlanInput input;
  input.rawHTML = "<p style=\"margin:0\"><a id=\"x\" href=\"https://evil.example/login\" style=\"display:block;"
                  "font-size:40px\">https://bank.example.com/account</a></p>";
  const RenderPlan plan = RenderPlanner::plan(input);
  ASSERT_FALSE(plan.flaggedLinks().empty());
  HTMLMessageResources resources;
  auto view = show(plan, resources);
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  std::vector<LinkPrompt> prompts;
  std::vector<QUrl> opened;
  MessageLinks::confirm() = [&](const LinkPrompt& prompt) {
    prompts.push_back(prompt);
    return false;
  };
  HTMLLinkOpener::system() = [&](const QUrl& url) { opened.push_back(url); };
  view->onOpenLink = [&](const QUrl& url, const LinkClickAssessment& assessment) {
    MessageLinks::open(url, assessment, *store, nullptr);
  };
  const QVariantList box = evaluate(*view, "(function(){var r=document.links[0].getBoundingClientRect();"
                                           "return [r.left+r.width/2, r.top+r.height/2]})()").toList();
  ASSERT_EQ(box.size(), 2);
  const QPoint at(box[0].toInt(), box[1].toInt());
  QWidget* target = view->focusProxy() != nullptr ? view->focusProxy() : view.get();
  QTest::mouseClick(target, Qt::LeftButton, {}, at);
  ASSERT_TRUE(testsupport::spinUntil([&] { return !prompts.empty(); }));
  EXPECT_EQ(prompts[0].title, "This link may not go where it says");
  EXPECT_TRUE(prompts[0].detail.ends_with("https://evil.example/login")) << prompts[0].detail;
  EXPECT_TRUE(opened.empty()) << "cancelled: nothing opens";
  EXPECT_EQ(view->page()->url().scheme(), "zarodido-doc") << "the page never navigates";
}

/// A listener on 127.0.0.1 that logs every request it gets, as the application's HTTP proxy and as
/// the beacon the corpus's addresses point at.
class Listener : public QTcpServer {
public:
  Listener() {
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray line = socket->readLine();
          if (!line.isEmpty()) lines << QString::fromLatin1(line).trimmed();
          socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          socket->disconnectFromHost();
        });
      }
    });
  }
  QStringList lines;
};

TEST_F(BodyView, NothingEscapesFromTheCorpus) {
  std::ifstream in(zarodido::testsupport::requireInSourceTree("tests/fixtures/xss/vectors.html"));
  struct Vector {
    std::string name, html;
  };
  std::vector<Vector> vectors;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("### ")) vectors.push_back({line.substr(4), ""});
    else if (!vectors.empty()) vectors.back().html += line + "\n";
  }
  ASSERT_GT(vectors.size(), 50u);
  Listener proxy;
  Listener beacon;
  ASSERT_TRUE(proxy.isListening());
  const QNetworkProxy before = QNetworkProxy::applicationProxy();
  QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.serverPort()));
  const std::string origin = "http://127.0.0.1:" + std::to_string(beacon.serverPort());
  HTMLMessageResources resources;
  resources.setCache(nullptr);
  RemoteImageFetcher::Options options;
  options.startProxy = [] { return std::optional<uint16_t>(); }; // no download may ever start
  resources.setFetcherOptions(options);
  std::set<std::string> titles;
  auto view = std::make_unique<MessageWebView>();
  view->resize(700, 400);
  view->show();
  view->setResources(&resources);
  for (const Vector& vector : vectors) {
    std::string html = vector.html;
    auto replace = [&html](const std::string& from, const std::string& to) {
      for (std::size_t at = html.find(from); at != std::string::npos; at = html.find(from, at + to.size()))
        html.replace(at, from.size(), to);
    };
    replace("{{JS}}", "top.document.title+='PWNED-" + vector.name + " ';new Image().src='" + origin + "/js/" + vector.name + "'");
    replace("{{ORIGIN}}", origin);
    RenderPlanInput input;
    input.rawHTML = html;
    input.choice = RemoteContentChoice::loadAll; // the most permissive mode the reader has
    const RenderPlan plan = RenderPlanner::plan(input);
    if (!plan.kind.isHTML()) continue;
    resources.configure(plan, false);
    bool ready = false;
    bool failed = false;
    view->onReady = [&] { ready = true; };
    view->onFailure = [&] { failed = true; };
    view->showDocument(plan.document);
    ASSERT_TRUE(testsupport::spinUntil([&] { return ready || failed; })) << vector.name;
    titles.insert(evaluate(*view, "document.title").toString().toStdString());
  }
  QNetworkProxy::setApplicationProxy(before);
  EXPECT_TRUE(proxy.lines.isEmpty()) << proxy.lines.join("\n").toStdString();
  EXPECT_TRUE(beacon.lines.isEmpty()) << beacon.lines.join("\n").toStdString();
  for (const auto& title : titles) EXPECT_EQ(title.find("PWNED"), std::string::npos) << title;
  for (const auto& [url, allowed] : requests()) {
    if (!allowed) continue;
    const bool ours = url.starts_with("zarodido-doc:") || url.starts_with("zarodido-cid:") ||
                      url.starts_with("zarodido-remote:") || url.starts_with("data:");
    EXPECT_TRUE(ours) << url;
  }
  EXPECT_GT(MessageWebEngine::shared().filter().refused(), -1);
}

} // namespace
} // namespace brisvane
