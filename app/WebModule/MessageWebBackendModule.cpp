// The web engine module (libbrisvane_web.so): the message profile, its request filter and scheme
// handler, and the engine's view and page of each message view, behind MessageWebBackend. The only
// symbol it exports is the entry point; everything it needs of the app comes through
// MessageWebHost and MessagePageEvents.
//
// The profile is off the record (no disk cache, no cookies kept, no spell checking, no downloads);
// its filter refuses every request the host's rule does not permit, with page script, plugins, the
// PDF viewer, DNS prefetching, drop navigation, WebGL, clipboard access, window opening, error
// pages and insecure content all off. Documents and images come through the host's callbacks (no
// setHtml cap). The engine runs one renderer per site; all message documents are one site.

#include "Body/MessageWebBackend.h"

#include <QAbstractScrollArea>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWheelEvent>

#include <atomic>
#include <mutex>

namespace brisvane {
namespace {

constexpr const char* schemes[] = {"zarodido-doc", "zarodido-cid", "zarodido-remote"};

/// Turns off everything a message page may not use.
void lockDown(QWebEngineSettings* s) {
  using A = QWebEngineSettings;
  for (auto off : {A::JavascriptEnabled, A::JavascriptCanOpenWindows, A::JavascriptCanAccessClipboard,
                   A::JavascriptCanPaste, A::PluginsEnabled, A::PdfViewerEnabled, A::DnsPrefetchEnabled,
                   A::NavigateOnDropEnabled, A::LocalContentCanAccessRemoteUrls, A::LocalContentCanAccessFileUrls,
                   A::AutoLoadIconsForPage, A::TouchIconsEnabled, A::WebGLEnabled, A::Accelerated2dCanvasEnabled,
                   A::HyperlinkAuditingEnabled, A::AllowRunningInsecureContent, A::AllowGeolocationOnInsecureOrigins,
                   A::ScreenCaptureEnabled, A::ErrorPageEnabled, A::FullScreenSupportEnabled,
                   A::AllowWindowActivationFromJavaScript, A::FocusOnNavigationEnabled, A::SpatialNavigationEnabled,
                   A::XSSAuditingEnabled, A::LocalStorageEnabled})
    s->setAttribute(off, false);
  s->setAttribute(A::PlaybackRequiresUserGesture, true);
  s->setAttribute(A::WebRTCPublicInterfacesOnly, true);
  s->setAttribute(A::AutoLoadImages, true);
  s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
}

/// The context-menu entries a message page never offers.
bool isBlockedMenuAction(QWebEnginePage::WebAction action) {
  switch (action) {
  case QWebEnginePage::OpenLinkInThisWindow:
  case QWebEnginePage::OpenLinkInNewWindow:
  case QWebEnginePage::OpenLinkInNewTab:
  case QWebEnginePage::OpenLinkInNewBackgroundTab:
  case QWebEnginePage::DownloadLinkToDisk:
  case QWebEnginePage::DownloadImageToDisk:
  case QWebEnginePage::DownloadMediaToDisk:
  case QWebEnginePage::Reload:
  case QWebEnginePage::ReloadAndBypassCache:
  case QWebEnginePage::Back:
  case QWebEnginePage::Forward:
  case QWebEnginePage::InspectElement:
  case QWebEnginePage::ViewSource:
  case QWebEnginePage::SavePage:
    return true;
  default:
    return false;
  }
}

/// The profile-wide filter: every request of every message page is checked here before anything
/// else sees it, by the host's rule. Thread-safe (the engine filters on its I/O thread).
class RequestFilter final : public QWebEngineUrlRequestInterceptor {
public:
  RequestFilter(std::function<bool(const QUrl&)> permits, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), permits_(std::move(permits)) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const bool allowed = permits_ && permits_(info.requestUrl());
    if (!allowed) {
      info.block(true);
      ++refused_;
    }
    std::function<void(const QUrl&, bool)> observer;
    {
      std::lock_guard guard(lock_);
      observer = observer_;
    }
    if (observer) observer(info.requestUrl(), allowed);
  }

  int64_t refused() const { return refused_.load(); }
  void setObserver(std::function<void(const QUrl&, bool)> observer) {
    std::lock_guard guard(lock_);
    observer_ = std::move(observer);
  }

private:
  const std::function<bool(const QUrl&)> permits_;
  std::atomic<int64_t> refused_{0};
  std::mutex lock_;
  std::function<void(const QUrl&, bool)> observer_;
};

/// Serves documents and images of the app's schemes through the host.
class SchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
  SchemeHandler(const MessageWebHost& host, QObject* parent) : QWebEngineUrlSchemeHandler(parent), host_(host) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.scheme().toLower() == "zarodido-doc") {
      const auto document = job->requestMethod() == "GET" && host_.document ? host_.document(url) : std::nullopt;
      if (!document) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
      }
      auto* buffer = new QBuffer(job);
      buffer->setData(*document);
      job->reply("text/html", buffer);
      return;
    }
    QPointer<QWebEngineUrlRequestJob> guard(job);
    auto cancelled = std::make_shared<bool>(false);
    QObject::connect(job, &QObject::destroyed, [cancelled] { *cancelled = true; });
    auto reply = [guard](std::optional<MessageWebPayload> payload) {
      if (!guard) return;
      if (!payload) {
        guard->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
      }
      auto* buffer = new QBuffer(guard);
      buffer->setData(payload->data);
      guard->reply(payload->mimeType.toLatin1(), buffer);
    };
    if (job->requestMethod() != "GET" || !host_.resolve || !host_.resolve(job->initiator(), url, reply, cancelled))
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
  }

private:
  const MessageWebHost& host_;
};

class Backend;

/// The page of a message view: navigation only as the host allows, new windows reported and never
/// opened, no console output.
class Page final : public QWebEnginePage {
public:
  /// A page of the backend's profile, counted by it until it goes.
  Page(Backend& backend, QObject* parent, std::shared_ptr<const MessagePageEvents> events, bool catcher = false);

protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    if (catcher_) {
      // A link that asked for a new window: reported like a click in the page, then forgotten.
      if (!url.isEmpty() && events_->navigation) events_->navigation(url, MessageNavigation::newWindow);
      deleteLater();
      return false;
    }
    MessageNavigation kind = MessageNavigation::other;
    if (isMainFrame && (type == NavigationTypeTyped || type == NavigationTypeOther)) kind = MessageNavigation::load;
    else if (isMainFrame && type == NavigationTypeLinkClicked) kind = MessageNavigation::linkClick;
    return events_->navigation && events_->navigation(url, kind);
  }
  QWebEnginePage* createWindow(WebWindowType) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
    if (message == QLatin1String(scrolledInsideNote) && events_->scrolledInside) events_->scrolledInside();
  }

private:
  Backend& backend_;
  std::shared_ptr<const MessagePageEvents> events_;
  bool catcher_;
};

/// The engine's view of one message page, inside the host's widget.
class View final : public QWebEngineView, public MessageWebPage {
public:
  View(Backend& backend, QWidget* host, MessagePageEvents events);
  /// The page goes after this view's own parts (as a child of the engine's widget): what it still
  /// signals while it goes must not reach them.
  ~View() override { QObject::disconnect(page_, nullptr, this, nullptr); }

  QWidget* widget() override { return this; }
  QObject* pageObject() override { return page_; }
  void load(const QUrl& url) override { page_->load(url); }
  void runScript(const QString& script, std::function<void(const QVariant&)> done) override {
    if (done) page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, done);
    else page_->runJavaScript(script, QWebEngineScript::ApplicationWorld);
  }
  double zoomFactor() const override { return page_->zoomFactor(); }
  void setZoomFactor(double factor) override { page_->setZoomFactor(factor); }
  void setBackgroundColor(const QColor& colour) override { page_->setBackgroundColor(colour); }
  QMetaObject::Connection afterFrames(QObject* context, std::function<void()> drawn) override {
    QQuickWindow* drawing = nullptr;
    for (auto* surface : findChildren<QQuickWidget*>())
      if (surface->isVisible()) drawing = surface->quickWindow();
    if (drawing == nullptr) return {};
    return QObject::connect(drawing, &QQuickWindow::afterRendering, context, std::move(drawn), Qt::QueuedConnection);
  }

protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu* menu = createStandardContextMenu();
    for (int action = 0; action < QWebEnginePage::WebActionCount; ++action) {
      const auto webAction = static_cast<QWebEnginePage::WebAction>(action);
      if (!isBlockedMenuAction(webAction)) continue;
      if (QAction* entry = pageAction(webAction)) menu->removeAction(entry);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }
  void childEvent(QChildEvent* event) override {
    QWebEngineView::childEvent(event);
    // The engine's drawing widget gets the wheel turns: the host sees them first.
    if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Wheel && events_->wheel &&
        events_->wheel(static_cast<QWheelEvent*>(event)->angleDelta()))
      return true;
    return QWebEngineView::eventFilter(watched, event);
  }

private:
  std::shared_ptr<const MessagePageEvents> events_;
  Page* page_ = nullptr;
};

class Backend final : public MessageWebBackend {
public:
  void start(MessageWebHost host) override {
    if (started_) return;
    started_ = true;
    host_ = std::move(host);
    // One renderer per site instead of one per page: message documents are one site.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site"))
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());
    for (const char* name : schemes) {
      QWebEngineUrlScheme scheme(name);
      scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
      scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
      QWebEngineUrlScheme::registerScheme(scheme);
    }
    owner_ = new QObject();
    filter_ = new RequestFilter(host_.permits, owner_);
    handler_ = new SchemeHandler(host_, owner_);
  }

  MessageWebPage* createPage(QWidget* host, MessagePageEvents events) override { return new View(*this, host, std::move(events)); }

  bool hasProfile() const override { return profile_ != nullptr; }

  QWebEngineProfile* engineProfile() {
    if (profile_ != nullptr) return profile_;
    // The engine's own sandbox stays on unless the environment turns it off (tests run as root).
    profile_ = new QWebEngineProfile(owner_);
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setSpellCheckEnabled(false);
    profile_->setHttpUserAgent("Mozilla/5.0");
    lockDown(profile_->settings());
    profile_->setUrlRequestInterceptor(filter_);
    for (const char* name : schemes) profile_->installUrlSchemeHandler(QByteArray(name), handler_);
    // A page of ours never downloads anything.
    QObject::connect(profile_, &QWebEngineProfile::downloadRequested, owner_,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    return profile_;
  }
  QObject* profile() override { return engineProfile(); }

  /// Counts a page of the profile until it is destroyed.
  void adopt(QObject* page) {
    ++pages_;
    QObject::connect(page, &QObject::destroyed, owner_, [this] {
      --pages_;
      if (releasing_ && pages_ == 0) dropProfile();
    });
  }

  void release() override {
    releasing_ = true;
    if (pages_ == 0) dropProfile();
  }

  int64_t refused() const override { return filter_ != nullptr ? filter_->refused() : 0; }
  void setRequestObserver(std::function<void(const QUrl&, bool)> observer) override {
    if (filter_ != nullptr) filter_->setObserver(std::move(observer));
  }

private:
  // The engine warns and may crash when a profile goes before its pages: never before the last.
  void dropProfile() {
    delete profile_;
    profile_ = nullptr;
  }

  bool started_ = false;
  MessageWebHost host_;
  // Never destroyed: pages may outlive every window until the process ends.
  QObject* owner_ = nullptr;
  RequestFilter* filter_ = nullptr;
  SchemeHandler* handler_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  int pages_ = 0;
  bool releasing_ = false;
};

Page::Page(Backend& backend, QObject* parent, std::shared_ptr<const MessagePageEvents> events, bool catcher)
    : QWebEnginePage(backend.engineProfile(), parent), backend_(backend), events_(std::move(events)), catcher_(catcher) {
  lockDown(settings());
  backend.adopt(this);
}

QWebEnginePage* Page::createWindow(WebWindowType) { return new Page(backend_, this, events_, true); }

View::View(Backend& backend, QWidget* host, MessagePageEvents events)
    : QWebEngineView(host), events_(std::make_shared<const MessagePageEvents>(std::move(events))) {
  page_ = new Page(backend, this, events_);
  setPage(page_);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setAcceptDrops(false);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus || !events_->loadEnded) return;
    events_->loadEnded(info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
  });
  connect(page_, &QWebEnginePage::contentsSizeChanged, this, [this](const QSizeF&) {
    if (events_->contentsSizeChanged) events_->contentsSizeChanged();
  });
  connect(page_, &QWebEnginePage::linkHovered, this, [this](const QString& url) {
    if (events_->linkHovered) events_->linkHovered(url);
  });
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
            if (events_->processGone) events_->processGone();
          });
}

} // namespace
} // namespace brisvane

extern "C" __attribute__((visibility("default"))) brisvane::MessageWebBackend*
brisvane_message_web_backend(int interfaceVersion) {
  if (interfaceVersion != brisvane::MessageWebBackend::interfaceVersion) return nullptr;
  // Lives as long as the process: pages parked by the app may outlive every window.
  static auto* backend = new brisvane::Backend();
  return backend;
}
