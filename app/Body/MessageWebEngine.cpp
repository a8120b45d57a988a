#include "Body/MessageWebEngine.h"

#include "Body/HTMLMessageResources.h"
#include "Body/MessageRuleList.h"
#include "Body/MessageWebView.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <cstdlib>

namespace brisvane {

class MessageSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
  explicit MessageSchemeHandler(MessageWebEngine& engine) : engine_(engine) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme == "zarodido-doc") {
      MessageWebView* view = engine_.view(url.host());
      if (view == nullptr || job->requestMethod() != "GET" || url.path() != view->documentPath()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
      }
      auto* buffer = new QBuffer(job);
      buffer->setData(QByteArray::fromStdString(view->requestedDocument()));
      job->reply("text/html", buffer);
      return;
    }
    // Images: only for a page of ours, and answered by that page's resources.
    const QUrl initiator = job->initiator();
    MessageWebView* view = initiator.scheme() == "zarodido-doc" ? engine_.view(initiator.host()) : nullptr;
    HTMLMessageResources* resources = view != nullptr ? view->resources() : nullptr;
    if (resources == nullptr || job->requestMethod() != "GET") {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    QPointer<QWebEngineUrlRequestJob> guard(job);
    auto cancelled = std::make_shared<bool>(false);
    QObject::connect(job, &QObject::destroyed, [cancelled] { *cancelled = true; });
    resources->resolve(
        url,
        [guard](std::optional<HTMLMessageResources::Payload> payload) {
          if (!guard) return;
          if (!payload) {
            guard->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
          }
          auto* buffer = new QBuffer(guard);
          buffer->setData(payload->data);
          guard->reply(payload->mimeType.toLatin1(), buffer);
        },
        cancelled);
  }

private:
  MessageWebEngine& engine_;
};

void MessageWebEngine::registerSchemes() {
  static bool done = false;
  if (done) return;
  done = true;
  // One renderer per site instead of one per page: message documents are one site.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.contains("--process-per-site")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());
  for (const char* name : {"zarodido-doc", "zarodido-cid", "zarodido-remote"}) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

MessageWebEngine& MessageWebEngine::shared() {
  // Never destroyed: pages parked in the pool may outlive every window until the process ends.
  static auto* engine = new MessageWebEngine();
  return *engine;
}

void MessageWebEngine::lockDown(QWebEngineSettings* s) {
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

MessageWebEngine::MessageWebEngine() {
  registerSchemes();
  filter_ = new MessageRequestFilter(this);
  handler_ = new MessageSchemeHandler(*this);
  if (auto* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, this, &MessageWebEngine::release);
}

QWebEngineProfile* MessageWebEngine::profile() {
  if (profile_ != nullptr) return profile_;
  // A view made while the app quits still gets a profile; quitting goes on (the view is deleted,
  // not parked, when its host drops it, and the profile follows its last page).
  // The engine's own sandbox stays on unless the environment turns it off (tests run as root).
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::NoCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  profile_->setHttpUserAgent("Mozilla/5.0");
  lockDown(profile_->settings());
  profile_->setUrlRequestInterceptor(filter_);
  for (const char* name : {"zarodido-doc", "zarodido-cid", "zarodido-remote"})
    profile_->installUrlSchemeHandler(QByteArray(name), handler_);
  // A page of ours never downloads anything.
  QObject::connect(profile_, &QWebEngineProfile::downloadRequested, this,
                   [](QWebEngineDownloadRequest* download) { download->cancel(); });
  return profile_;
}

QString MessageWebEngine::enrol(MessageWebView* view) {
  const QString token = "v" + QString::number(next_++);
  views_[token] = view;
  return token;
}

void MessageWebEngine::withdraw(const QString& token) { views_.erase(token); }

QString MessageWebEngine::documentHost(const QString& token) { return token + "." + documentSite; }

MessageWebView* MessageWebEngine::view(const QString& host) const {
  const QString suffix = QString(".") + documentSite;
  const QString lower = host.toLower();
  if (!lower.endsWith(suffix)) return nullptr;
  auto found = views_.find(lower.left(lower.size() - suffix.size()));
  return found == views_.end() ? nullptr : found->second.data();
}

void MessageWebEngine::adopt(QObject* page) {
  ++pages_;
  QObject::connect(page, &QObject::destroyed, this, &MessageWebEngine::pageGone);
}

void MessageWebEngine::pageGone() {
  --pages_;
  if (releasing_ && pages_ == 0 && profile_ != nullptr) {
    delete profile_;
    profile_ = nullptr;
  }
}

void MessageWebEngine::release() {
  releasing_ = true;
  MessageWebViewPool::shared().clear();
  if (pages_ == 0 && profile_ != nullptr) {
    delete profile_;
    profile_ = nullptr;
  }
}

} // namespace brisvane
