// The message body view in the real web engine (offscreen): an inline image through the app's
// scheme, remote images blocked with the banner, "Load once" fetching from a loopback HTTPS server
// through a CONNECT proxy (a test proxy that may reach loopback), a deceptive link asking first,
// and the XSS and tracking corpus loaded page by page while a logging proxy and a beacon listener
// watch for any request that leaves the app's schemes and a title marker shows whether a script
// ran.

#include "app/support/AppStateTestAccess.h"
#include "Body/BodyWidgets.h"
#include "Body/HTMLMessageModel.h"
#include "Body/HTMLRenderCache.h"
#include "Body/HTMLMessageResources.h"
#include "Body/MessageBodySection.h"
#include "Body/MessageLinks.h"
#include "Body/MessageRuleList.h"
#include "Body/MessageWebEngine.h"
#include "Body/MessageWebModule.h"
#include "Body/MessageWebView.h"
#include "AI/AnswerText.h"
#include "Body/PlainBodyText.h"
#include "Body/RemoteContentStore.h"
#include "Body/RemoteImageCache.h"
#include "Contracts/MailEngine.h"
#include "Kit/Theme.h"
#include "Reader/ReaderView.h"
#include "Shell/ThreadLayout.h"
#include "Shell/ReaderController.h"
#include "Shell/AppFields.h"
#include "Shell/ComposeRequest.h"
#include "Net/PinnedConnectProxy.h"
#include "Rendering/RenderPlanner.h"
#include "app/support/AppTestSupport.h"
#include "app/support/OwnProcessTest.h"
#include "app/support/ScopedHook.h"
#include "app/peer/MessagePage.h"
#include "app/Body/BodyTestEngine.h"
#include "support/HTTPSServerHarness.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QNetworkProxy>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::evaluate;
using testsupport::pngOf;

zarodido::testsupport::HTTPSRoute pngRoute(const std::string& png) {
  zarodido::testsupport::HTTPSRoute route;
  route.headers = {{"Content-Type", "image/png"}};
  route.binaryBody = png;
  return route;
}

/// The engine's page of a view.
QWebEnginePage* enginePage(const MessageWebView& view) { return qobject_cast<QWebEnginePage*>(view.page()); }

/// The widget that takes the page's mouse events: the last of the view's focus proxies.
QWidget* pageSurface(MessageWebView& view) {
  QWidget* surface = &view;
  while (surface->focusProxy() != nullptr) surface = surface->focusProxy();
  return surface;
}

class BodyView : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  void SetUp() override {
    // What the body view keeps for the process's life (the pool's parked pages, the bodies it
    // remembers with their loaded images) starts empty, whichever tests ran before.
    MessageWebViewPool::shared().clear();
    HTMLRenderCache::reset();
    seen.clear();
    MessageWebEngine::shared().setRequestObserver([this](const QUrl& url, bool allowed) {
      std::lock_guard lock(mutex);
      seen.emplace_back(url.toString().toStdString(), allowed);
    });
  }
  void TearDown() override { MessageWebEngine::shared().setRequestObserver(nullptr); }

  /// A fresh view on screen for the plan's document, over `resources`: the test shows the
  /// document in it and asserts that the page is ready (showsDocument).
  std::unique_ptr<MessageWebView> viewFor(const RenderPlan& plan, HTMLMessageResources& resources) {
    auto view = std::make_unique<MessageWebView>();
    view->resize(700, 400);
    view->show();
    view->setResources(&resources);
    view->setFlaggedLinks(plan.flaggedLinks());
    return view;
  }

  /// Waits until every image of the page has settled (loaded or failed); the test asserts that
  /// this raised no fatal failure.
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
  auto view = viewFor(plan, resources);
  ASSERT_TRUE(testsupport::showsDocument(*view, plan.document));
  ASSERT_NO_FATAL_FAILURE(settleImages(*view));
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
  PinnedConnectProxy proxy = testsupport::pictureServerProxy(serverPort);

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
  auto view = viewFor(blocked, resources);
  ASSERT_TRUE(testsupport::showsDocument(*view, blocked.document));
  ASSERT_NO_FATAL_FAILURE(settleImages(*view));
  EXPECT_TRUE(server.requests().empty()) << "nothing is fetched while blocked";

  // "Load once": the choice for this message, and a new plan that authorises the image.
  prefs.setChoice(RemoteContentChoice::loadOnce, "55");
  input.choice = prefs.choice("55");
  const RenderPlan loaded = RenderPlanner::plan(input);
  ASSERT_EQ(loaded.mode, RemoteImageMode::nonTrackers);
  ASSERT_EQ(loaded.authorizedRemoteIDs.size(), 1u);
  resources.configure(loaded, false);
  ASSERT_TRUE(testsupport::showsDocument(*view, loaded.document));
  ASSERT_NO_FATAL_FAILURE(settleImages(*view));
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

TEST(MessageResources, RequestsInFlightAreAnsweredAfterTheResourcesGo) {
  // A page waits for the answer to every image it asked for: its load ends only then. So the
  // resources that go (the message's column is rebuilt) while they read a part, a cached image or
  // a download, or while a request waits for a download slot, still answer each one once.
  const std::string png = pngOf(20, 10).toStdString();
  std::map<std::string, zarodido::testsupport::HTTPSRoute> routes;
  std::string html = "<p>Seven pictures</p>";
  for (int i = 0; i < HTMLMessageResources::maxFetches + 1; ++i) {
    routes["/p" + std::to_string(i) + ".png"] = pngRoute(png);
    html += "<img src=\"https://127.0.0.1:PORT/p" + std::to_string(i) + ".png\" width=\"20\" height=\"10\">";
  }
  zarodido::testsupport::HTTPSServer server(routes);
  for (std::size_t at = html.find("PORT"); at != std::string::npos; at = html.find("PORT"))
    html.replace(at, 4, std::to_string(server.port()));
  QTemporaryDir dir;
  const auto file = std::filesystem::path(dir.path().toStdString()) / "inline.png";
  std::ofstream(file, std::ios::binary) << png;
  auto engine = std::make_shared<testsupport::BodyTestEngine>();
  AttachmentInfo part;
  part.partID = PartID("2");
  part.mimeType = "image/png";
  part.contentID = "<inline@example.org>";
  part.isInline = true;
  engine->stored[7] = {std::nullopt, "", "", {part}, {{"2", file}}};
  RemoteImageCache cache;
  cache.start(dir.path().toStdString() + "/cache");
  const std::string cachedURL = "https://127.0.0.1:" + std::to_string(server.port()) + "/cached.png";
  cache.store(png, cachedURL);

  RenderPlanInput input;
  input.rawHTML = html + "<img src=\"" + cachedURL + "\" width=\"20\" height=\"10\">";
  input.choice = RemoteContentChoice::loadAll;
  input.allowLocalForTesting = true; // the test server is on this machine
  const RenderPlan plan = RenderPlanner::plan(input);
  ASSERT_EQ(plan.authorizedRemoteIDs.size(), static_cast<std::size_t>(HTMLMessageResources::maxFetches + 2));
  struct Case {
    const char* name;
    bool cached; // the disk cache holds the last image
    std::vector<QString> urls;
  };
  std::vector<QString> downloads;
  for (int64_t id : plan.authorizedRemoteIDs) downloads.push_back("zarodido-remote://img/" + QString::number(id));
  const QString cachedImage = downloads.back();
  downloads.pop_back();
  const std::vector<Case> cases = {{"an inline part", false, {"zarodido-cid://cid/inline@example.org"}},
                                   {"a cached image", true, {cachedImage}},
                                   {"six downloads and one waiting for a slot", false, downloads}};
  for (const Case& c : cases) {
    auto resources = std::make_unique<HTMLMessageResources>();
    RemoteImageFetcher::Options options;
    options.client.extraTrustAnchorsPEM = {server.authorityPEM()};
    resources->setFetcherOptions(options);
    resources->setCache(c.cached ? &cache : nullptr);
    resources->setCidLoader(std::make_shared<InlineImageLoader>(engine, MessageID(7)));
    resources->configure(plan, true);
    std::vector<int> answers(c.urls.size(), 0);
    std::vector<std::optional<std::string>> types(c.urls.size());
    for (std::size_t i = 0; i < c.urls.size(); ++i)
      resources->resolve(QUrl(c.urls[i]), [&answers, &types, i](std::optional<HTMLMessageResources::Payload> payload) {
        ++answers[i];
        if (payload) types[i] = payload->mimeType.toStdString();
      });
    if (c.urls.size() > static_cast<std::size_t>(HTMLMessageResources::maxFetches)) {
      EXPECT_EQ(resources->waiting(), 1u) << c.name;
    }
    resources.reset();
    EXPECT_TRUE(testsupport::spinUntil([&] {
      return std::all_of(answers.begin(), answers.end(), [](int n) { return n > 0; });
    })) << c.name;
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
      EXPECT_EQ(answers[i], 1) << c.name << ": " << c.urls[i].toStdString();
      EXPECT_EQ(types[i], std::optional<std::string>("image/png")) << c.name << ": " << c.urls[i].toStdString();
    }
  }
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
  auto view = viewFor(plan, resources);
  ASSERT_TRUE(testsupport::showsDocument(*view, plan.document));
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  std::vector<LinkPrompt> prompts;
  std::vector<QUrl> opened;
  testsupport::ScopedHook confirm(MessageLinks::confirm(), [&](const LinkPrompt& prompt) {
    prompts.push_back(prompt);
    return false;
  });
  testsupport::ScopedHook system(HTMLLinkOpener::system(), [&](const QUrl& url) { opened.push_back(url); });
  view->onOpenLink = [&](const QUrl& url, const LinkClickAssessment& assessment) {
    MessageLinks::open(url, assessment, *store, nullptr);
  };
  const QVariantList box = evaluate(*view, "(function(){var r=document.links[0].getBoundingClientRect();"
                                           "return [r.left+r.width/2, r.top+r.height/2]})()").toList();
  ASSERT_EQ(box.size(), 2);
  const QPoint at(box[0].toInt(), box[1].toInt());
  QWidget* target = pageSurface(*view);
  QTest::mouseClick(target, Qt::LeftButton, {}, at);
  ASSERT_TRUE(testsupport::spinUntil([&] { return !prompts.empty(); }));
  EXPECT_EQ(prompts[0].title, "This link may not go where it says");
  EXPECT_TRUE(prompts[0].detail.ends_with("https://evil.example/login")) << prompts[0].detail;
  EXPECT_TRUE(opened.empty()) << "cancelled: nothing opens";
  EXPECT_EQ(enginePage(*view)->url().scheme(), "zarodido-doc") << "the page never navigates";
}

TEST_F(BodyView, AMailLinkInTheBodyOpensAComposerWithItsCopyRecipients) {
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  auto engine = testsupport::attachEngine(*store);
  engine->stored[601] = {"<p><a href=\"mailto:ann@example.org?cc=bob@example.org&amp;subject=Hi\">write</a></p>", "write",
                         "ann@example.org", {}, {}};
  const Email email = store->state().emails.front();
  const ThreadMsg msg(false, "Ann", "ann@example.org", "Today", {"write"}, {}, {}, {}, {}, 601, true, {}, std::nullopt);
  std::vector<ComposeRequest> composed;
  testsupport::ScopedHook opener(WindowOpeners::compose(), [&](const ComposeRequest& request) { composed.push_back(request); });
  MessageBodySection section(*store, email, msg, 0, false);
  section.resize(700, 400);
  section.show();
  ASSERT_TRUE(testsupport::spinUntil([&] { return section.webView() && section.webView()->loadedDocument(); }));
  section.webView()->route(QUrl("mailto:ann@example.org?cc=bob@example.org&subject=Hi"));
  ASSERT_EQ(composed.size(), 1u);
  EXPECT_EQ(composed[0].to, (std::vector<std::string>{"ann@example.org"}));
  EXPECT_EQ(composed[0].cc, (std::vector<std::string>{"bob@example.org"}));
  EXPECT_EQ(composed[0].subject, "Hi");
  EXPECT_EQ(composed[0].kind, ComposeKind::new_);
}

// The page reports its height after the reader was laid out (a first measure, a reflow after a
// switch of appearance or a narrower pane): the view takes it at once, and so must the column
// around it, or for a turn the view runs past its holder and over what follows it.
TEST_F(BodyView, APageThatReportsANewHeightIsHeldByTheColumnAroundItInTheSameTurn) {
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  auto engine = testsupport::attachEngine(*store);
  engine->stored[601] = {"<p>A short note.</p>", "A short note.", "ann@example.org", {}, {}};
  const Email email = store->state().emails.front();
  const ThreadMsg msg(false, "Ann", "ann@example.org", "Today", {"A short note."}, {}, {}, {}, {}, 601, true, {}, std::nullopt);
  QScrollArea area;
  area.setWidgetResizable(true);
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  auto* section = new MessageBodySection(*store, email, msg, 0, false, page);
  column->addWidget(section);
  auto* after = new QLabel("What follows the message", page);
  column->addWidget(after);
  column->addStretch(1);
  area.setWidget(page);
  area.resize(700, 400);
  area.show();
  ASSERT_TRUE(testsupport::spinUntil([&] { return section->webView() && section->webView()->loadedDocument(); }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  MessageWebView* web = section->webView();
  ASSERT_TRUE(web->onHeight);
  for (const int change : {+260, -120, +600}) {
    SCOPED_TRACE(change);
    const int height = web->height() + change;
    web->onHeight(height);
    // No turn of the event loop in between.
    EXPECT_EQ(web->height(), height);
    for (QWidget* at = web; at != page; at = at->parentWidget())
      EXPECT_TRUE(at->parentWidget()->rect().contains(at->geometry()))
          << at->metaObject()->className() << " " << at->objectName().toStdString() << " at " << at->y() << " + "
          << at->height() << " in " << at->parentWidget()->height();
    EXPECT_GE(after->geometry().top(), section->geometry().bottom()) << "what follows starts under the message";
    EXPECT_GE(page->height(), section->geometry().bottom()) << "the scrolled page holds it";
  }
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

/// Moves the mouse over the page, clicks, and walks the focus with Tab and Enter, as a reader
/// would; clicks that reach a link are handed to the view's callbacks, never followed.
void handle(MessageWebView& view) {
  QWidget* target = pageSurface(view);
  const QVariantList link = evaluate(view, "(function(){var a=document.querySelector('a[href],area[href],[onclick],"
                                           "input,button,form');if(!a)return [];var r=a.getBoundingClientRect();"
                                           "return [r.left+r.width/2,r.top+r.height/2]})()").toList();
  std::vector<QPoint> points = {{5, 5}, {view.width() / 2, 10}, {view.width() / 2, view.height() / 2}};
  if (link.size() == 2) points.emplace_back(link[0].toInt(), link[1].toInt());
  for (const QPoint& at : points) {
    QTest::mouseMove(target, at);
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
  }
  for (int i = 0; i < 3; ++i) QTest::keyClick(target, Qt::Key_Tab);
  QTest::keyClick(target, Qt::Key_Return);
  QTest::keyClick(target, Qt::Key_Space);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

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
  std::vector<std::string> routed;
  auto view = std::make_unique<MessageWebView>();
  view->resize(700, 400);
  view->show();
  view->setResources(&resources);
  view->onOpenLink = [&](const QUrl& url, const LinkClickAssessment&) { routed.push_back(url.toString().toStdString()); };
  view->onMailto = [&](const MailtoLink&) { routed.push_back("mailto"); };
  const int64_t refusedBefore = MessageWebEngine::shared().refused();
  int rawPages = 0;
  // Each vector as the reader shows it (remote content blocked, and allowed as "Load all"), then
  // its raw HTML without the planner, where only the engine's own locks (script off, the request
  // filter, no navigation) stand between the page and the network.
  for (std::size_t index = 0; index < vectors.size(); ++index) {
    const Vector& vector = vectors[index];
    std::string html = vector.html;
    auto replace = [&html](const std::string& from, const std::string& to) {
      for (std::size_t at = html.find(from); at != std::string::npos; at = html.find(from, at + to.size()))
        html.replace(at, from.size(), to);
    };
    replace("{{JS}}", "top.document.title+='PWNED-" + vector.name + " ';new Image().src='" + origin + "/js/" + vector.name + "'");
    replace("{{ORIGIN}}", origin);
    RenderPlanInput input;
    input.rawHTML = html;
    input.globalBlockRemoteImages = index % 2 == 0;
    input.choice = index % 2 == 0 ? RemoteContentChoice::blocked : RemoteContentChoice::loadAll;
    const RenderPlan plan = RenderPlanner::plan(input);
    std::vector<std::string> documents = {"<!doctype html><html><body>" + html + "</body></html>"};
    if (plan.kind.isHTML()) {
      resources.configure(plan, false);
      documents.insert(documents.begin(), plan.document);
    }
    for (const std::string& document : documents) {
      bool ready = false;
      bool failed = false;
      view->onReady = [&] { ready = true; };
      view->onFailure = [&] { failed = true; };
      view->showDocument(document);
      ASSERT_TRUE(testsupport::spinUntil([&] { return ready || failed; })) << vector.name;
      const QUrl shown = view->documentURL();
      handle(*view);
      // A refused navigation may show its address for a moment; the page stays on its document.
      EXPECT_TRUE(testsupport::spinUntil([&] { return enginePage(*view)->url() == shown; }))
          << vector.name << ": the page never navigates (now at " << enginePage(*view)->url().toString().toStdString() << ")";
      titles.insert(evaluate(*view, "document.title").toString().toStdString());
    }
    ++rawPages;
  }
  view.reset();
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
  // The raw pages ask for the beacon's address many times over: each of those was refused.
  int refusedSeen = 0;
  for (const auto& [url, allowed] : requests())
    if (!allowed) {
      ++refusedSeen;
      EXPECT_FALSE(url.starts_with("zarodido-")) << url;
    }
  EXPECT_EQ(rawPages, static_cast<int>(vectors.size()));
  EXPECT_GT(refusedSeen, 20);
  EXPECT_EQ(MessageWebEngine::shared().refused() - refusedBefore, refusedSeen);
  for (const auto& url : routed)
    EXPECT_TRUE(url == "mailto" || url.starts_with("http")) << url;
}

TEST_F(BodyView, AClickRefusedAsTheNextDocumentStartsNeverLosesThatLoad) {
  // The whole page is one link: every click asks to navigate, and is refused. The engine reports
  // the end of the refused navigation late, under the address of the document that started
  // meanwhile; that document's own end then goes unreported unless the view loads it again.
  auto pageOf = [](int n) {
    return "<!doctype html><html><body style=\"margin:0\"><a href=\"https://example.com/" + std::to_string(n) +
           "\" style=\"display:block;height:300px;background:#eee\">page " + std::to_string(n) + "</a></body></html>";
  };
  enum class When { duringTheRefusal, onTheNextTurn, beforeTheClickArrives };
  const std::vector<std::pair<const char*, When>> cases = {{"during the refusal", When::duringTheRefusal},
                                                           {"on the next turn", When::onTheNextTurn},
                                                           {"before the click arrives", When::beforeTheClickArrives}};
  HTMLMessageResources resources;
  auto view = std::make_unique<MessageWebView>();
  view->resize(700, 400);
  view->show();
  view->setResources(&resources);
  int n = 0;
  bool ready = false;
  bool failed = false;
  view->onReady = [&] { ready = true; };
  view->onFailure = [&] { failed = true; };
  view->showDocument(pageOf(n));
  ASSERT_TRUE(testsupport::spinUntil([&] { return ready; }));
  QWidget* target = pageSurface(*view);
  for (const auto& [name, when] : cases) {
    for (int round = 0; round < 8; ++round) {
      ready = false;
      const std::string next = pageOf(++n);
      int refused = 0;
      view->onOpenLink = [&, when](const QUrl&, const LinkClickAssessment&) {
        if (++refused != 1) return;
        if (when == When::duringTheRefusal) view->showDocument(next);
        else if (when == When::onTheNextTurn) QTimer::singleShot(0, view.get(), [&] { view->showDocument(next); });
      };
      QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(40, 40));
      if (when == When::beforeTheClickArrives) view->showDocument(next);
      ASSERT_TRUE(testsupport::spinUntil([&] { return ready || failed; })) << name << ", round " << round;
      EXPECT_FALSE(failed) << name << ", round " << round;
      EXPECT_EQ(view->loadedDocument(), next) << name << ", round " << round;
      EXPECT_TRUE(testsupport::spinUntil([&] { return enginePage(*view)->url() == view->documentURL(); }))
          << name << ", round " << round << ": at " << enginePage(*view)->url().toString().toStdString();
    }
  }
}

/// spinUntil, also running the deletions asked for with deleteLater (no event loop runs here).
bool spinDeleting(const std::function<bool()>& done) {
  return testsupport::spinUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
  });
}

/// Shows the plan's document again in a view that holds it: whether the page says it is ready
/// without a page load started for it (the test asserts it).
::testing::AssertionResult showsAgainWithoutALoad(MessageWebView& view, const RenderPlan& plan) {
  int loads = 0;
  const auto counting = QObject::connect(enginePage(view), &QWebEnginePage::loadStarted, &view, [&] { ++loads; });
  const ::testing::AssertionResult shown = testsupport::showsDocument(view, plan.document);
  QObject::disconnect(counting);
  if (!shown) return shown;
  if (loads != 0) return ::testing::AssertionFailure() << loads << " page load(s) started to show it again";
  return ::testing::AssertionSuccess();
}

TEST_F(BodyView, ThePoolKeepsSixLoadedViewsAndHandsEachBackOnce) {
  auto& pool = MessageWebViewPool::shared();
  pool.clear();
  RenderPlanInput input;
  input.rawHTML = "<p>Pooled</p>";
  const RenderPlan plan = RenderPlanner::plan(input);
  HTMLMessageResources resources;
  std::vector<QPointer<MessageWebView>> views;
  for (int i = 0; i < 7; ++i) {
    auto view = viewFor(plan, resources);
    ASSERT_TRUE(testsupport::showsDocument(*view, plan.document)) << "view " << i;
    views.emplace_back(view.get());
    pool.park(view.release(), "k" + QString::number(i));
  }
  EXPECT_EQ(pool.size(), MessageWebViewPool::capacity);
  ASSERT_TRUE(spinDeleting([&] { return views[0].isNull(); })) << "the oldest goes";
  EXPECT_EQ(pool.take("k0"), nullptr);

  // Taken back once, and shown again without a new load.
  MessageWebView* taken = pool.take("k6");
  ASSERT_EQ(taken, views[6].data());
  EXPECT_EQ(pool.take("k6"), nullptr) << "handed out once";
  ASSERT_TRUE(showsAgainWithoutALoad(*taken, plan));

  // Parking under a key in use replaces its view. A view still loading its document is kept, and
  // shown that document again it goes on with that load; one that never had a document is not
  // kept, but its key's older entry goes all the same.
  pool.park(taken, "k5");
  ASSERT_TRUE(spinDeleting([&] { return views[5].isNull(); }));
  EXPECT_EQ(pool.take("k5"), views[6].data());
  pool.park(taken, "k5");
  QPointer<MessageWebView> loading = new MessageWebView();
  loading->showDocument(plan.document);
  const uint64_t loadsBefore = MessageWebView::loadsStarted();
  pool.park(loading, "k4");
  ASSERT_TRUE(spinDeleting([&] { return views[4].isNull(); }));
  ASSERT_EQ(pool.take("k4"), loading.data());
  ASSERT_TRUE(testsupport::showsDocument(*loading, plan.document));
  EXPECT_EQ(MessageWebView::loadsStarted(), loadsBefore) << "the load it had goes on";
  delete loading.data();
  QPointer<MessageWebView> empty = new MessageWebView();
  pool.park(empty, "k4");
  ASSERT_TRUE(spinDeleting([&] { return empty.isNull(); }));
  EXPECT_EQ(pool.take("k4"), nullptr);

  // A parked view that is on screen is not handed out; the entry stays.
  QWidget window;
  window.show();
  views[3]->setParent(&window);
  views[3]->show();
  EXPECT_EQ(pool.take("k3"), nullptr);
  views[3]->setParent(nullptr);
  views[3]->hide();
  EXPECT_EQ(pool.take("k3"), views[3].data());
  delete views[3].data();
  pool.clear();
  EXPECT_EQ(pool.size(), 0u);
}

TEST_F(BodyView, AViewSizedToItsPageIsReadyOnlyWhenItShowsThePageWhole) {
  // A page of one block of colour, far taller than the 24 px a view starts at, in a host that
  // sizes the view to the height it reports, as the reader does. What the view shows at the moment
  // it says it is ready must be the page at that height, down to its last rows.
  // Patience far beyond any machine's speed: ready must come from the page showing whole, not
  // from a bound running out on a busy machine.
  testsupport::ScopedHook patience(MessageWebView::readyPatience,
                                   MessageViewReadyPatience{4000, 3000, 60000});
  RenderPlanInput input;
  input.rawHTML = "<div style=\"height:360px;background-color:#00c800\">Block</div>";
  const RenderPlan plan = RenderPlanner::plan(input);
  ASSERT_TRUE(plan.kind.isHTML());
  HTMLMessageResources resources;
  QWidget window;
  window.resize(760, 700);
  auto* column = new QVBoxLayout(&window);
  auto* view = new MessageWebView(&window);
  view->setFixedHeight(24);
  column->addWidget(view);
  column->addStretch();
  window.show();
  QImage shown;
  bool ready = false;
  view->onHeight = [view](double height) { view->setFixedHeight(static_cast<int>(height)); };
  view->onReady = [&] {
    shown = view->grab().toImage();
    ready = true;
  };
  view->setResources(&resources);
  view->showDocument(plan.document);
  ASSERT_TRUE(testsupport::spinUntil([&] { return ready; }));
  ASSERT_GE(view->measuredHeight(), 360);
  ASSERT_EQ(shown.height(), view->height());
  // Rows near the block's top, middle and end all show its colour.
  for (int y : {20, 180, 354}) {
    const QColor colour = shown.pixelColor(shown.width() / 2, y);
    EXPECT_TRUE(colour.green() > 150 && colour.red() < 60 && colour.blue() < 60)
        << "row " << y << " of " << shown.height() << " shows " << colour.name().toStdString();
  }
}

TEST_F(BodyView, APageTakesTheAppearanceItsHostGivesIt) {
  // Mail that takes the app's colours is drawn with light text when the app is dark; author-coloured
  // mail shown in a dark app sits on white paper with dark text; back to light, both go back. The
  // web engine here prefers light whatever the app shows, so without the view's own setting the
  // dark text stays black on the dark card.
  struct Case {
    std::string html;
    const char* element; // whose colours are read
    bool lightTextWhenDark;
    const char* backgroundWhenDark;
  };
  const Case cases[] = {
      {"<p>Hello</p>", "document.body", true, "rgba(0, 0, 0, 0)"},
      {"<p style=\"color:#333366\">Hello</p><div style=\"background:#ffeecc\">Box</div>",
       "document.querySelector('.mc-paper')", false, "rgb(255, 255, 255)"},
  };
  for (const Case& c : cases) {
    RenderPlanInput input;
    input.rawHTML = c.html;
    const RenderPlan plan = RenderPlanner::plan(input);
    ASSERT_TRUE(plan.kind.isHTML()) << c.html;
    HTMLMessageResources resources;
    auto view = std::make_unique<MessageWebView>();
    view->resize(600, 300);
    view->show();
    view->setDarkAppearance(true);
    view->setResources(&resources);
    ASSERT_TRUE(testsupport::showsDocument(*view, plan.document)) << c.html;
    const QString colours = QString("(function(){var s=getComputedStyle(%1);return [s.color,s.backgroundColor]})()")
                                .arg(c.element);
    auto lightness = [](const QString& rgb) {
      const QStringList parts = QString(rgb).remove("rgba(").remove("rgb(").remove(")").split(",");
      return parts.size() < 3 ? -1 : (parts[0].toInt() + parts[1].toInt() + parts[2].toInt()) / 3;
    };
    QStringList dark = evaluate(*view, colours).toStringList();
    ASSERT_EQ(dark.size(), 2) << c.html;
    EXPECT_EQ(lightness(dark[0]) > 160, c.lightTextWhenDark) << c.html << " text " << dark[0].toStdString();
    EXPECT_EQ(dark[1].toStdString(), c.backgroundWhenDark) << c.html;
    view->setDarkAppearance(false);
    QStringList light = evaluate(*view, colours).toStringList();
    ASSERT_EQ(light.size(), 2) << c.html;
    EXPECT_LT(lightness(light[0]), 120) << c.html << " text " << light[0].toStdString();
    if (std::string(c.element) != "document.body") {
      EXPECT_EQ(light[1].toStdString(), "rgba(0, 0, 0, 0)") << c.html;
    }
  }
}

/// The tallest widget inside the view: the engine's drawing widget, whose surface is its size.
int drawingHeight(const QWidget& view) {
  int tallest = 0;
  for (const QWidget* child : view.findChildren<QWidget*>()) tallest = std::max(tallest, child->height());
  return tallest;
}

TEST_F(BodyView, AParkedViewLetsItsPageSizedSurfaceGoAndComesBackWhole) {
  auto& pool = MessageWebViewPool::shared();
  pool.clear();
  RenderPlanInput input;
  std::string html = "<h1>Long letter</h1>";
  for (int i = 0; i < 300; ++i) html += "<p>Line " + std::to_string(i) + " of a long newsletter.</p>";
  input.rawHTML = html;
  const RenderPlan plan = RenderPlanner::plan(input);
  HTMLMessageResources resources;
  QPointer<MessageWebView> view = viewFor(plan, resources).release();
  ASSERT_TRUE(testsupport::showsDocument(*view, plan.document));
  // Sized to its content, as the reader sizes it.
  const int tall = static_cast<int>(view->measuredHeight());
  ASSERT_GT(tall, 3000);
  view->setFixedHeight(tall);
  ASSERT_TRUE(testsupport::spinUntil([&] { return drawingHeight(*view) >= tall; }));

  // Parked, it holds nothing the size of the page (a hidden view would keep its last surfaces).
  pool.park(view, "long");
  EXPECT_EQ(view->height(), 1);
  EXPECT_TRUE(testsupport::spinUntil([&] { return drawingHeight(*view) <= 1; })) << drawingHeight(*view);
  EXPECT_TRUE(view->testAttribute(Qt::WA_DontShowOnScreen)) << "drawn off screen only";

  // Taken back: the same page, not loaded again, measured at its full height and drawn.
  ASSERT_EQ(pool.take("long"), view.data());
  EXPECT_FALSE(view->testAttribute(Qt::WA_DontShowOnScreen));
  QWidget window;
  window.resize(760, 600);
  view->setParent(&window);
  view->setFixedHeight(tall);
  window.show();
  view->show();
  ASSERT_TRUE(showsAgainWithoutALoad(*view, plan));
  EXPECT_NEAR(view->measuredHeight(), tall, 2);
  EXPECT_TRUE(testsupport::spinUntil([&] { return drawingHeight(*view) >= tall; }));
  delete view.data();
}

/// The web engine's processes under this one: renderers (forked from a zygote, so they keep its
/// command line) and together with this process their proportional set size in kB.
struct EngineProcesses {
  int renderers = 0;
  long long pssKB = 0;
  long long enginePssKB = 0;
};
// Any process on the machine may exit while its files are read: a failed read (ESRCH) gives what was
// read so far. A file stream would throw from inside its buffer for that.
std::string readProc(const std::string& pid, const char* file) {
  std::string text;
  const int fd = ::open(("/proc/" + pid + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return text;
}
long long pssOf(const std::string& pid) {
  std::istringstream in(readProc(pid, "smaps_rollup"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Pss:")) return std::stoll(line.substr(4));
  return 0;
}
std::string parentOf(const std::string& pid) {
  const std::string text = readProc(pid, "stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) return "0";
  std::istringstream rest(text.substr(close + 2));
  std::string state, parent;
  rest >> state >> parent;
  return parent;
}
EngineProcesses engineProcesses() {
  EngineProcesses out;
  const std::string self = std::to_string(::getpid());
  out.pssKB = pssOf(self);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    if (readProc(pid, "cmdline").find("QtWebEngineProcess") == std::string::npos) continue;
    std::string at = pid;
    bool ours = false;
    for (int depth = 0; depth < 4 && !ours && at != "0" && at != "1"; ++depth) {
      at = parentOf(at);
      ours = at == self;
    }
    if (!ours) continue;
    const long long pss = pssOf(pid);
    out.pssKB += pss;
    out.enginePssKB += pss;
    const std::string parent = parentOf(pid);
    if (parent != self && readProc(parent, "cmdline").find("--type=zygote") != std::string::npos) ++out.renderers;
  }
  return out;
}

TEST_F(BodyView, TwelveMessageViewsShareARenderer) {
  MessageWebViewPool::shared().clear();
  std::vector<std::unique_ptr<HTMLMessageResources>> resources;
  std::vector<std::unique_ptr<MessageWebView>> views;
  QWidget window;
  window.resize(800, 600);
  window.show();
  for (int i = 0; i < 12; ++i) {
    RenderPlanInput input;
    input.rawHTML = "<h1>Message " + std::to_string(i) + "</h1><p>" + std::string(2000, 'x') + "</p>";
    const RenderPlan plan = RenderPlanner::plan(input);
    resources.push_back(std::make_unique<HTMLMessageResources>());
    resources.back()->configure(plan, false);
    views.push_back(viewFor(plan, *resources.back()));
    ASSERT_TRUE(testsupport::showsDocument(*views.back(), plan.document)) << "message " << i;
  }
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const EngineProcesses now = engineProcesses();
  std::cout << "12 message views: " << now.renderers << " renderer process(es); proportional set size "
            << now.pssKB / 1024 << " MB for the app and its engine processes, " << now.enginePssKB / 1024
            << " MB of it in the engine processes\n";
  EXPECT_GE(now.renderers, 1);
  EXPECT_LE(now.renderers, 2) << "one renderer for the message site (and at most a spare one)";
  // Each page still has an origin of its own.
  std::set<QString> hosts;
  for (const auto& view : views) hosts.insert(enginePage(*view)->url().host());
  EXPECT_EQ(hosts.size(), 12u);
}

/// The plan of `html` for a quit test, over an empty pool with earlier tests' pages gone.
RenderPlan planBeforeQuit(const std::string& html) {
  MessageWebViewPool::shared().clear();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  RenderPlanInput input;
  input.rawHTML = html;
  return RenderPlanner::plan(input);
}

// The quit step is the app's last: once it ran, the process's web engine stays in it (no view is
// parked again). Each quit test runs in a process of its own, so that the tests after it meet the
// engine as a running app has it.
TEST(BodyViewQuit, DeletesEveryPageBeforeItsProfile) {
  testsupport::expectPassesInOwnProcess("BodyView.DISABLED_QuitDeletesEveryPageBeforeItsProfile");
}

TEST(BodyViewQuit, DeletesAParkedViewThatIsStillLoading) {
  testsupport::expectPassesInOwnProcess("BodyView.DISABLED_QuitDeletesAParkedViewThatIsStillLoading");
}

TEST_F(BodyView, DISABLED_QuitDeletesEveryPageBeforeItsProfile) {
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
    warnings << text;
  });
  const RenderPlan plan = planBeforeQuit("<p>Quit</p>");
  HTMLMessageResources resources;
  auto kept = viewFor(plan, resources);
  ASSERT_TRUE(testsupport::showsDocument(*kept, plan.document));
  MessageWebView* parked = kept.release();
  MessageWebViewPool::shared().park(parked, "quit-key");
  auto window = std::make_unique<QWidget>();
  window->show();
  auto shown = viewFor(plan, resources);
  ASSERT_TRUE(testsupport::showsDocument(*shown, plan.document));
  shown->setParent(window.get());
  MessageWebView* onScreen = shown.release();
  std::vector<std::string> order;
  QObject::connect(enginePage(*parked), &QObject::destroyed, [&] { order.push_back("parked page"); });
  QObject::connect(enginePage(*onScreen), &QObject::destroyed, [&] { order.push_back("shown page"); });
  QWebEngineProfile* profile = qobject_cast<QWebEngineProfile*>(MessageWebEngine::shared().profile());
  const QPointer<QWebEnginePage> pages[] = {enginePage(*parked), enginePage(*onScreen)};
  QObject::connect(profile, &QObject::destroyed, [&] {
    const auto alive = std::count_if(std::begin(pages), std::end(pages), [](const auto& page) { return !page.isNull(); });
    order.push_back("profile (" + std::to_string(alive) + " pages left)");
  });

  MessageWebEngine::shared().release(); // what the app does when it is about to quit
  EXPECT_EQ(order, (std::vector<std::string>{"parked page"})) << "the pool empties at once";
  EXPECT_TRUE(MessageWebEngine::shared().hasProfile()) << "a page is still shown";
  // The window goes: its view is not parked, and the profile follows its last page.
  MessageWebViewPool::shared().park(onScreen, "shown-key");
  window.reset();
  std::sort(order.begin() + 1, order.end()); // the shown page and the profile go in one step
  EXPECT_EQ(order, (std::vector<std::string>{"parked page", "profile (0 pages left)", "shown page"}));
  EXPECT_FALSE(MessageWebEngine::shared().hasProfile());
  EXPECT_EQ(MessageWebViewPool::shared().size(), 0u);
  qInstallMessageHandler(previous);
  for (const auto& text : warnings) EXPECT_FALSE(text.contains("Release of profile requested")) << text.toStdString();

  // A later view makes a new profile and works; the app still quitting, it is not parked when its
  // host drops it but goes at once, and its profile after it.
  HTMLMessageResources again;
  auto next = viewFor(plan, again);
  ASSERT_TRUE(testsupport::showsDocument(*next, plan.document));
  EXPECT_GT(next->measuredHeight(), 0);
  const QPointer<QWebEnginePage> nextPage = enginePage(*next);
  const QPointer<QWebEngineProfile> nextProfile = qobject_cast<QWebEngineProfile*>(MessageWebEngine::shared().profile());
  MessageWebViewPool::shared().park(next.release(), "after-quit");
  EXPECT_TRUE(nextPage.isNull());
  EXPECT_TRUE(nextProfile.isNull());
  EXPECT_EQ(MessageWebViewPool::shared().size(), 0u);
}

/// The reader over an engine holding HTML messages. A message's page may show an inline image whose
/// file the engine hands out only once the test lets it go, so that a page can be held in the
/// middle of its load with a request of its page still to be answered.
class ReaderLoads : public BodyView {
protected:
  /// Holds the engine's downloads until opened.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int asked = 0;
  };

  void SetUp() override {
    BodyView::SetUp();
    logoFile = std::filesystem::path(dir.path().toStdString()) / "logo.png";
    std::ofstream(logoFile, std::ios::binary) << pngOf(40, 30).toStdString();
    logo.partID = PartID("2");
    logo.filename = "logo.png";
    logo.mimeType = "image/png";
    logo.contentID = "<logo@example.org>";
    logo.isInline = true;
    fresh();
  }
  void TearDown() override {
    letImagesGo();
    reader.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MessageWebViewPool::shared().clear();
    BodyView::TearDown();
  }

  /// A new app state on a new engine, no reader, an empty pool and a closed gate.
  void fresh() {
    letImagesGo();
    reader.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MessageWebViewPool::shared().clear();
    store = fixture.make();
    engine = testsupport::attachEngine(*store);
    gate = std::make_shared<Gate>();
    engine->beforeDownload = [held = gate] {
      std::unique_lock lock(held->mutex);
      ++held->asked;
      held->opened.wait(lock, [&] { return held->open; });
    };
  }
  void letImagesGo() {
    if (!gate) return;
    {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();
  }

  enum class Body { imageHTML, textHTML, plain };
  /// Stores message `id` and makes the conversation at `row` of the list that one message.
  void put(std::size_t row, int64_t id, const std::string& text, Body body) {
    std::optional<std::string> html;
    if (body != Body::plain) html = "<p>" + text + "</p>";
    if (body == Body::imageHTML) *html += "<img src=\"cid:logo@example.org\" alt=\"logo\">";
    engine->stored[id] = {html, text, "ann@example.org", {logo}, {{"2", logoFile}}};
    AppStateTestAccess::edit(*store, [&](AppState& s) {
      s.emails[row].thread = {ThreadMsg(false, "Ann", "ann@example.org", "Today", {text}, {}, {}, {}, {}, id, false, {},
                                        std::nullopt)};
    }, AppFields::Emails);
  }
  void open() {
    reader = std::make_unique<ReaderView>(*store);
    reader->resize(900, 800);
    reader->show();
  }
  MessageBodySection* section() const { return reader ? reader->findChild<MessageBodySection*>() : nullptr; }
  bool ready() const { return section() != nullptr && section()->model().revealed(); }

  /// Shows the conversation at `row` (a new column), then runs the deletions the event loop would.
  void select(std::size_t row) {
    const MessageBodySection* before = section();
    const int64_t id = store->state().emails[row].id;
    AppStateTestAccess::edit(*store, [&](AppState& s) { s.selId = id; }, AppFields::Selection);
    if (!reader) return;
    ASSERT_TRUE(testsupport::spinUntil([&] { return section() != before; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  /// A change of the shown message, then the deletions the event loop would run. The page is
  /// patched: a change of the message's entry in the conversation (as the body's arrival makes)
  /// makes its card anew, its body in a new section; a star toggle (or a flag from the engine)
  /// leaves the card and its section as they are.
  enum class Change { entry, star };
  void rebuild(Change change = Change::entry) {
    const MessageBodySection* before = section();
    const QWidget* page = reader->scrollArea()->widget();
    AppStateTestAccess::edit(*store, [&](AppState& s) {
      for (auto& e : s.emails) {
        if (e.id != *s.selId) continue;
        e.starred = !e.starred;
        if (change == Change::entry) e.thread.front().time += " ";
      }
    }, AppFields::Emails);
    if (change == Change::entry) {
      ASSERT_TRUE(testsupport::spinUntil([&] { return section() != before; })) << "a new section";
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(reader->scrollArea()->widget(), page) << "the page is patched, not built again";
    if (change == Change::star) {
      EXPECT_EQ(section(), before) << "the section stays";
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  /// Opens the reader on "Alpha" (message `id`, its page held loading) with "Bravo" (`id` + 1)
  /// the next conversation.
  void openHeldAlpha(int64_t id, Body bravo) {
    put(0, id, "Alpha", Body::imageHTML);
    put(1, id + 1, "Bravo", bravo);
    select(0);
    open();
    waitAsked();
  }
  /// Waits until the shown page asked for its held image: it is loading, with a request open.
  void waitAsked() {
    ASSERT_TRUE(testsupport::spinUntil([&] {
      std::lock_guard lock(gate->mutex);
      return gate->asked > 0;
    }));
    ASSERT_NE(section(), nullptr);
    ASSERT_NE(section()->webView(), nullptr);
    ASSERT_TRUE(section()->webView()->loading()) << "the page waits for its image";
  }

  QTemporaryDir dir;
  AttachmentInfo logo;
  std::filesystem::path logoFile;
  testsupport::StoreFixture fixture;
  std::unique_ptr<AppStore> store;
  std::shared_ptr<testsupport::BodyTestEngine> engine;
  std::unique_ptr<ReaderView> reader;
  std::shared_ptr<Gate> gate;
};

TEST_F(ReaderLoads, OpeningAMessageLoadsItsPageOnceThroughRebuildsAndSwitches) {
  enum class Step { loadStarts, loaded, rebuild, star, other, back, letGo };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  using S = Step;
  const std::vector<Case> cases = {
      {"a rebuild while the page loads", {S::loadStarts, S::rebuild, S::letGo}},
      {"rebuilds one after another while the page loads", {S::loadStarts, S::rebuild, S::rebuild, S::rebuild, S::letGo}},
      {"a rebuild after the page loaded", {S::letGo, S::loaded, S::rebuild}},
      {"stars toggled while the page loads and after", {S::loadStarts, S::star, S::rebuild, S::star, S::letGo, S::loaded, S::star}},
      {"another message and back after the page loaded", {S::letGo, S::loaded, S::other, S::back}},
      {"another message and back while the page loads", {S::loadStarts, S::other, S::back, S::letGo}},
  };
  int64_t id = 700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    id += 10;
    put(0, id, "Alpha", Body::imageHTML);
    put(1, id + 1, "Bravo", Body::plain); // no page of its own
    ASSERT_NO_FATAL_FAILURE(select(0));
    const uint64_t loadsBefore = MessageWebView::loadsStarted();
    open();
    for (Step step : c.steps) {
      switch (step) {
      case S::loadStarts: waitAsked(); break;
      case S::loaded: ASSERT_TRUE(testsupport::spinUntil([&] { return ready(); })); break;
      case S::rebuild: rebuild(); break;
      case S::star: rebuild(Change::star); break;
      case S::other:
        ASSERT_NO_FATAL_FAILURE(select(1));
        ASSERT_TRUE(testsupport::spinUntil([&] { return section()->showing() == "plain"; }));
        break;
      case S::back: select(0); break;
      case S::letGo: letImagesGo(); break;
      }
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return ready(); }));
    EXPECT_EQ(MessageWebView::loadsStarted() - loadsBefore, 1u) << "one page load for the message";
    MessageWebView* view = section()->webView();
    ASSERT_NE(view, nullptr);
    ASSERT_NO_FATAL_FAILURE(settleImages(*view));
    EXPECT_EQ(evaluate(*view, "document.images[0].naturalWidth").toInt(), 40) << "the image came in";
    EXPECT_GT(view->measuredHeight(), 30);
    EXPECT_EQ(view->height(), static_cast<int>(view->measuredHeight())) << "sized by the section that shows it";
  }
}

TEST_F(ReaderLoads, AContinuedLoadReportsToTheNewSectionOnly) {
  ASSERT_NO_FATAL_FAILURE(openHeldAlpha(800, Body::plain));
  QPointer<MessageBodySection> first = section();
  QPointer<MessageWebView> view = first->webView();
  bool firstTold = false;
  QObject::connect(&first->model(), &HTMLMessageModel::changed, [&] {
    if (first && (first->model().revealed() || first->model().height() > 24)) firstTold = true;
  });
  const uint64_t loadsBefore = MessageWebView::loadsStarted();
  ASSERT_NO_FATAL_FAILURE(rebuild());
  MessageBodySection* second = section();
  ASSERT_NE(second, nullptr);
  ASSERT_FALSE(view.isNull());
  EXPECT_EQ(second->webView(), view.data()) << "the same view, handed on";
  EXPECT_TRUE(first) << "the old card stays while the page it handed on loads";
  letImagesGo();
  ASSERT_TRUE(testsupport::spinUntil([&] { return ready(); }));
  EXPECT_EQ(MessageWebView::loadsStarted(), loadsBefore);
  EXPECT_FALSE(firstTold) << "nothing reported to the section that gave the view up";
  EXPECT_NEAR(second->model().height(), view->measuredHeight(), 0.5);
  // The old card goes once the load it handed on has ended.
  EXPECT_TRUE(spinDeleting([&] { return first.isNull(); }));
}

TEST_F(ReaderLoads, ARebuildToAnotherMessageLoadsThatMessage) {
  ASSERT_NO_FATAL_FAILURE(openHeldAlpha(900, Body::textHTML));
  QPointer<MessageWebView> alpha = section()->webView();
  QPointer<MessageBodySection> first = section();
  const uint64_t loadsBefore = MessageWebView::loadsStarted();
  ASSERT_NO_FATAL_FAILURE(select(1));
  ASSERT_TRUE(testsupport::spinUntil([&] { return ready(); }));
  EXPECT_EQ(MessageWebView::loadsStarted() - loadsBefore, 1u);
  ASSERT_NE(section()->webView(), alpha.data());
  EXPECT_EQ(evaluate(*section()->webView(), "document.body.innerText").toString().trimmed(), "Bravo");
  // The first page, parked while it loads, ends its load there; its column goes after that.
  EXPECT_EQ(MessageWebViewPool::shared().size(), 1u);
  letImagesGo();
  EXPECT_TRUE(spinDeleting([&] { return first.isNull(); }));
  ASSERT_TRUE(alpha);
  EXPECT_TRUE(alpha->loadedDocument().has_value());
}

TEST_F(ReaderLoads, ClosingTheReaderDropsAPageItHandedOnWhileLoading) {
  ASSERT_NO_FATAL_FAILURE(openHeldAlpha(950, Body::plain));
  QPointer<MessageWebView> alpha = section()->webView();
  ASSERT_NO_FATAL_FAILURE(select(1));
  ASSERT_EQ(MessageWebViewPool::shared().size(), 1u);
  // The column that answers the parked page's requests goes with the reader: the page is not kept
  // to wait for answers that will not come.
  reader.reset();
  EXPECT_TRUE(spinDeleting([&] { return alpha.isNull(); }));
  EXPECT_EQ(MessageWebViewPool::shared().size(), 0u);
}

TEST_F(ReaderLoads, AChangeBesideTheBodiesOfALongConversationKeepsThemLoadedAndDrawn) {
  // Eight formatted messages, more than the pool keeps, every card open.
  constexpr int count = 8;
  const int64_t first = 1200;
  std::vector<ThreadMsg> thread;
  for (int i = 0; i < count; ++i) {
    const int64_t id = first + i;
    const std::string text = "Message " + std::to_string(i);
    engine->stored[id] = {"<p>" + text + "</p>", text, "ann@example.org", {}, {}};
    thread.push_back(ThreadMsg(false, "Ann", "ann@example.org", "Today", {text}, {}, {}, {}, {}, id, false, {}, std::nullopt));
  }
  AppStateTestAccess::edit(*store, [&](AppState& s) {
    s.emails[0].thread = thread;
    s.selId = s.emails[0].id;
  }, AppFields::Emails | AppFields::Selection);
  const int64_t conversation = store->state().emails[0].id;
  for (int i = 0; i < count; ++i) store->reader().setExpansion(CardThreadLayout::cardKey(conversation, i), conversation, true);
  open();
  auto sections = [&] { return reader->scrollArea()->widget()->findChildren<MessageBodySection*>(); };
  auto allShown = [&] {
    const auto shown = sections();
    return shown.size() == count && std::all_of(shown.begin(), shown.end(), [](MessageBodySection* section) {
             return section->showing() == "html" && section->model().revealed();
           });
  };
  ASSERT_TRUE(testsupport::spinUntil(allShown));

  struct Change {
    const char* name;
    std::function<void()> apply;
    /// The position whose card is made anew (the others stay as they are).
    std::optional<int> remade;
  };
  const std::vector<Change> changes = {
      {"a star", [&] { AppStateTestAccess::edit(*store, [](AppState& s) { s.emails[0].starred = !s.emails[0].starred; }, AppFields::Emails); }, std::nullopt},
      {"the read state from the engine",
       [&] { AppStateTestAccess::edit(*store, [](AppState& s) { s.emails[0].unread = !s.emails[0].unread; }, AppFields::Emails); },
       std::nullopt},
      {"a card's details opened", [&] { store->reader().setExpansion("details:" + CardThreadLayout::cardKey(conversation, 2), conversation, true); }, 2},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    std::vector<QPointer<MessageWebView>> views;
    for (auto* section : sections()) views.emplace_back(section->webView());
    QPointer<QWidget> page = reader->scrollArea()->widget();
    QPointer<QWidget> card = change.remade ? sections()[*change.remade]->parentWidget() : nullptr;
    const uint64_t loadsBefore = MessageWebView::loadsStarted();
    change.apply();
    QCoreApplication::processEvents();
    EXPECT_EQ(reader->scrollArea()->widget(), page.data()) << "the page is patched, not built again";
    if (change.remade) {
      ASSERT_TRUE(testsupport::spinUntil([&] { return sections()[*change.remade]->parentWidget() != card.data(); }))
          << "its card is made anew";
    }
    // Each page shows its text straight away (nothing blank to draw again).
    for (auto* section : sections()) {
      const QImage drawn = section->webView()->grab().toImage();
      int dark = 0;
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) dark += qGray(drawn.pixel(x, y)) < 100;
      EXPECT_GT(dark, 50) << "a page drawn blank after the change";
    }
    const auto now = sections();
    ASSERT_EQ(now.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(now[i]->webView(), views[i].data()) << "message " << i << " keeps its view";
      EXPECT_TRUE(now[i]->model().revealed()) << "message " << i << " stays uncovered";
      EXPECT_TRUE(now[i]->isVisibleTo(reader.get())) << "message " << i;
    }
    EXPECT_EQ(MessageWebView::loadsStarted(), loadsBefore) << "no body loads again";
    if (change.remade) {
      EXPECT_TRUE(spinDeleting([&] { return card.isNull(); })) << "the old card goes";
    }
  }

  // A message whose entry changed gets a section anew, its page taken back from the pool; the
  // others stay as they are.
  QPointer<MessageBodySection> third = sections()[3];
  QPointer<MessageBodySection> fourth = sections()[4];
  const uint64_t loadsBefore = MessageWebView::loadsStarted();
  AppStateTestAccess::edit(*store, [](AppState& s) { s.emails[0].thread[3].time = "Yesterday"; }, AppFields::Emails);
  ASSERT_TRUE(testsupport::spinUntil([&] { return sections().size() == count && sections()[3] != third.data(); }));
  EXPECT_EQ(sections()[4], fourth.data());
  ASSERT_TRUE(testsupport::spinUntil(allShown));
  EXPECT_EQ(MessageWebView::loadsStarted(), loadsBefore) << "its page came back from the pool";

  // A change of theme makes every body anew, in the new colours. (The old sections are deleted
  // later, by the event loop, so no new one can take an old one's address before the comparison.)
  const auto before = sections();
  const zarodido::DSAppearance appearance = Theme::shared().appearance();
  Theme::shared().set(appearance == zarodido::DSAppearance::dark ? zarodido::DSAppearance::light : zarodido::DSAppearance::dark, false);
  const auto restyled = sections();
  Theme::shared().set(appearance, false);
  ASSERT_EQ(restyled.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_NE(restyled[i], before[i]) << "message " << i;
}

TEST_F(ReaderLoads, WithoutTheWebModuleAnHTMLBodyIsPlainTextThatSaysWhy) {
  QTemporaryDir empty;
  MessageWebModule missing(empty.filePath(MessageWebModule::fileName));
  testsupport::ScopedHook module(MessageWebModule::replacement, &missing);
  put(0, 900, "Alpha", Body::textHTML);
  ASSERT_NO_FATAL_FAILURE(select(0));
  open();
  ASSERT_TRUE(testsupport::spinUntil([&] { return section() != nullptr && section()->showing() == "failed"; }));
  const auto* notice = section()->findChild<QWidget*>("reader.message.0.plainNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->accessibleName().startsWith("The message viewer could not be loaded ("))
      << notice->accessibleName().toStdString();
  EXPECT_TRUE(notice->accessibleName().contains(MessageWebModule::fileName)) << "the path it was looked for at";
  // The message itself, as plain text.
  EXPECT_TRUE(testsupport::spinUntil([&] {
    for (const auto* body : section()->findChildren<PlainBodyText*>())
      if (body->text() && body->text()->text() == "Alpha") return true;
    return false;
  }));
}

TEST_F(BodyView, DISABLED_QuitDeletesAParkedViewThatIsStillLoading) {
  const RenderPlan plan = planBeforeQuit("<p>Still loading</p>");
  HTMLMessageResources resources;
  QPointer<MessageWebView> view = new MessageWebView();
  view->setResources(&resources);
  view->showDocument(plan.document);
  ASSERT_TRUE(view->loading());
  MessageWebViewPool::shared().park(view, "loading-key");
  ASSERT_EQ(MessageWebViewPool::shared().size(), 1u) << "kept while it loads";
  QPointer<QWebEnginePage> page = enginePage(*view);
  MessageWebEngine::shared().release(); // what the app does when it is about to quit
  EXPECT_TRUE(view.isNull());
  EXPECT_TRUE(page.isNull());
  EXPECT_EQ(MessageWebViewPool::shared().size(), 0u);
  EXPECT_FALSE(MessageWebEngine::shared().hasProfile()) << "the profile after its last page";
}

TEST_F(BodyView, WideTablesAndPreformattedTextKeepThePageAtTheViewsWidth) {
  // In a reader pane 320 px wide, each shape as a sender writes it (the sanitiser takes the
  // styles out, the page's own rules fit tables, pictures and preformatted lines to the width):
  // the page never scrolls sideways, and the text around it wraps at the view's edge.
  std::string cells;
  for (int i = 0; i < 14; ++i) cells += "<td>1,234,567.89</td>";
  const struct {
    const char* name;
    std::string html;
  } cases[] = {
      {"a table of figures that does not wrap",
       "<table style=\"white-space:nowrap\"><tr>" + cells + "</tr></table>"},
      {"preformatted text that keeps its lines",
       "<pre style=\"white-space:pre\">" + std::string(300, '=') + "</pre>"},
      {"a report's table of fourteen columns",
       "<table border=\"1\" cellpadding=\"6\" style=\"border-collapse:collapse;white-space:nowrap\"><tr><th>Region</th>"
       "<th>January</th><th>February</th><th>March</th><th>April</th></tr><tr><td>North-West Europe</td>" + cells +
           "</tr></table>"},
      {"a layout table inside a layout table",
       "<table width=\"100%\"><tr><td><table style=\"white-space:nowrap\"><tr>" + cells +
           "</tr></table></td></tr></table>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderPlanInput input;
    input.rawHTML = "<p id=\"before\">The figures for the quarter, as agreed in the meeting on Monday.</p>" + c.html +
                    "<p id=\"after\">Questions to the finance team, please, before the end of the week.</p>";
    const RenderPlan plan = RenderPlanner::plan(input);
    ASSERT_TRUE(plan.kind.isHTML());
    HTMLMessageResources resources;
    resources.configure(plan, false);
    MessageWebView view;
    view.resize(320, 400);
    view.show();
    view.setResources(&resources);
    ASSERT_TRUE(testsupport::showsDocument(view, plan.document));
    // Measured again after the boxes are given: the page as it stays.
    ASSERT_TRUE(testsupport::spinUntil([&] {
      return evaluate(view, "document.documentElement.scrollWidth <= document.documentElement.clientWidth + 1").toBool();
    })) << "the page is " << evaluate(view, "document.documentElement.scrollWidth").toInt() << " px wide";
    EXPECT_TRUE(testsupport::spinUntil([&] { return !view.scrollsSideways(); }));
    for (const char* id : {"before", "after"})
      EXPECT_LE(evaluate(view, QString("document.getElementById('%1').getBoundingClientRect().right").arg(id)).toDouble(),
                evaluate(view, "document.documentElement.clientWidth").toDouble() + 1)
          << id;
  }
}

} // namespace
} // namespace brisvane
