#pragma once

// The web engine behind the message views, as the app sees it. The engine's code lives in a module
// of our own (libbrisvane_web.so, built from app/WebModule/ next to the program), which
// MessageWebModule loads when the first message view is made or once the launch has settled: the
// program itself links no web engine library, so that its start does not pay for loading and
// relocating them. This header is the whole contract between the two: Qt types only, no web engine
// header, and the module uses nothing of the app but what is handed to it here (the app's
// documents, images and request rule as callbacks). Main thread only, except where a member says
// otherwise.

#include <QByteArray>
#include <QColor>
#include <QMetaObject>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QWidget;

namespace brisvane {

/// An answer to a page's image request.
struct MessageWebPayload {
  QByteArray data;
  QString mimeType;
};

/// What the app gives the engine when the module starts.
struct MessageWebHost {
  /// The document served for a GET of "zarodido-doc://<host>/<path>"; none when no view has that
  /// address (the request fails as not found).
  std::function<std::optional<QByteArray>(const QUrl& url)> document;
  /// Takes an image request ("zarodido-cid", "zarodido-remote") of the page at `initiator`: false
  /// when no page of ours with resources asked (the request is refused at once); otherwise `reply`
  /// is called once, later, on the main thread (none: the image failed), unless `cancelled` turned
  /// true because the request went first.
  std::function<bool(const QUrl& initiator, const QUrl& url,
                     std::function<void(std::optional<MessageWebPayload>)> reply, std::shared_ptr<bool> cancelled)>
      resolve;
  /// Whether a request of a message page may go on. Called on the engine's I/O thread, for every
  /// request of the message profile; a request it refuses is blocked and counted.
  std::function<bool(const QUrl& url)> permits;
};

/// Which kind of navigation a page asks for.
enum class MessageNavigation {
  /// A main-frame load the view started itself (typed or other).
  load,
  /// A click on a link in the main frame.
  linkClick,
  /// A link or script that asked for a new window: never opened, only reported.
  newWindow,
  /// Anything else (frames, form posts, redirects, history).
  other,
};

/// What a page reports to its host. Each may be empty.
struct MessagePageEvents {
  /// A load ended at `url`: succeeded, or failed, stopped or replaced. Starts are not reported.
  std::function<void(const QUrl& url, bool succeeded)> loadEnded;
  std::function<void()> contentsSizeChanged;
  /// The address under the pointer; empty when it left the link.
  std::function<void(const QString& url)> linkHovered;
  /// The page's renderer process ended.
  std::function<void()> processGone;
  /// Whether the page may go to `url`. A new window is never opened, whatever this returns.
  std::function<bool(const QUrl& url, MessageNavigation kind)> navigation;
  /// A wheel turn over the page; true when the host used it (the page then does not scroll).
  std::function<bool(const QPoint& angleDelta)> wheel;
  /// Something inside the page scrolled (at most once a frame), or the download of a picture the
  /// host revealed ended: reported by the watch the host put in the app's own script world.
  std::function<void()> scrolledInside;
};

/// The console line by which the app's watch reports a scroll inside the page or the end of a
/// revealed picture's download; the page's own script is off, and no other console output is
/// heard.
inline constexpr const char* scrolledInsideNote = "zarodido-scrolled-inside";

/// One message page in the engine's view. Made by MessageWebBackend::createPage; the view is a
/// child of the host widget and goes with it (or when the host deletes widget()).
class MessageWebPage {
public:
  virtual ~MessageWebPage() = default;
  /// The engine's view: a child of the host, which lays it out.
  virtual QWidget* widget() = 0;
  /// The engine's page object (a QWebEnginePage; for tests that look inside).
  virtual QObject* pageObject() = 0;
  virtual void load(const QUrl& url) = 0;
  /// Runs a script in the app's own script world (page script stays off); `done` gets its value.
  virtual void runScript(const QString& script, std::function<void(const QVariant&)> done = {}) = 0;
  virtual double zoomFactor() const = 0;
  virtual void setZoomFactor(double factor) = 0;
  virtual void setBackgroundColor(const QColor& colour) = 0;
  /// Calls `drawn` (queued, while `context` lives) after each frame that the view's visible drawing
  /// surface renders, until the connection returned is broken; an invalid connection when no drawing
  /// surface is visible.
  virtual QMetaObject::Connection afterFrames(QObject* context, std::function<void()> drawn) = 0;
};

/// The engine: one off-the-record profile for every message page, its request filter and the
/// scheme handler of the app's three schemes.
class MessageWebBackend {
public:
  /// Changes whenever this header changes shape; a module built for another refuses to start.
  static constexpr int interfaceVersion = 1;
  /// The module's one exported function: `MessageWebBackend* <name>(int interfaceVersion)`, none
  /// when the versions differ. The backend lives as long as the process.
  static constexpr const char* entryPoint = "brisvane_message_web_backend";
  using Entry = MessageWebBackend* (*)(int);

  virtual ~MessageWebBackend() = default;
  /// Registers the schemes and sets the engine's process flags; runs before any profile or page
  /// exists (the first call to the module), once.
  virtual void start(MessageWebHost host) = 0;
  /// A new page in a new view, child of `host`, in the profile (made on first use, and again after
  /// a quit released it).
  virtual MessageWebPage* createPage(QWidget* host, MessagePageEvents events) = 0;
  virtual bool hasProfile() const = 0;
  /// The profile (a QWebEngineProfile; for tests), made on first use.
  virtual QObject* profile() = 0;
  /// The quit step: the profile is deleted once its last page is gone (at once when none is left);
  /// a later page makes a new one, which follows its last page too.
  virtual void release() = 0;
  /// Requests the filter refused so far.
  virtual int64_t refused() const = 0;
  /// Sees each request's address and whether it passed (tests); called on the engine's I/O thread.
  virtual void setRequestObserver(std::function<void(const QUrl& url, bool allowed)> observer) = 0;
};

} // namespace brisvane
