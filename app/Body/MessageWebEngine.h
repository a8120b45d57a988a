#pragma once

// The web engine behind every message page, as the app drives it: the engine itself (one
// off-the-record profile whose request filter lets through only what MessageRuleList permits, the
// scheme handler of "zarodido-doc", "zarodido-cid" and "zarodido-remote") lives in the web module
// (MessageWebBackend, loaded through MessageWebModule); this side answers its questions. Documents
// are served through "zarodido-doc://<view>.message.zarodido/d<n>" from the view that owns the
// host (any size: no setHtml cap); images through "zarodido-cid" and "zarodido-remote", answered by
// the resources of the page that asked (told by the request's initiator, never by the address).
//
// Renderers: every view's documents have an origin of their own (its own host), so no message
// page can reach another's, while all of them are one site ("message.zarodido"), and the engine
// runs one renderer per site: the pool's views share a renderer instead of each starting its own.
// Scripts stay off in every page, and the filter checks every request of the profile.
//
// Quit: when the application is about to quit, the parked views are deleted at once, views that
// hosts drop afterwards are deleted instead of parked, and the profile is deleted once its last
// page is gone (never before: the engine warns and may crash when a profile goes before its
// pages). A later view makes a new profile, which follows that view when its host drops it: once
// the quit began, no view is parked again. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>

namespace brisvane {

class MessageWebBackend;
struct MessageWebHost;
class MessageWebView;

class MessageWebEngine final : public QObject {
  Q_OBJECT
public:
  static MessageWebEngine& shared();

  /// The one site every message document belongs to.
  static constexpr const char* documentSite = "message.zarodido";

  /// The engine, its module loaded and started on the first call; none when the module is
  /// unavailable (MessageWebModule::current().error() says why).
  MessageWebBackend* backend();
  /// Loads and starts the engine's module now, so that the first message opened does not wait
  /// for it; the app calls it once its launch has settled. Makes no profile and no page.
  static void preload();

  /// The profile (a QWebEngineProfile; for tests), made on first use (and again after a quit
  /// released it); none when the module is unavailable.
  QObject* profile();
  bool hasProfile() const;
  /// Requests the profile's filter refused so far.
  int64_t refused() const;
  /// Sees each request's address and whether it passed (tests); called on the engine's I/O thread.
  void setRequestObserver(std::function<void(const QUrl&, bool allowed)> observer);

  /// Every view gets a token that names it in its document address.
  QString enrol(MessageWebView* view);
  void withdraw(const QString& token);
  /// The view whose documents are served under host ("<token>.message.zarodido"), or none.
  MessageWebView* view(const QString& host) const;
  /// The host of a view's documents.
  static QString documentHost(const QString& token);

  /// The quit step (run when the application is about to quit): see the file comment.
  void release();
  bool releasing() const { return releasing_; }

private:
  MessageWebEngine();
  MessageWebHost host();
  MessageWebBackend* started_ = nullptr;
  std::map<QString, QPointer<MessageWebView>> views_;
  uint64_t next_ = 1;
  bool releasing_ = false;
};

} // namespace brisvane
