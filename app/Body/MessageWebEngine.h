#pragma once

// The web engine behind every message page: one off-the-record profile (no disk cache, no
// cookies kept, no spell checking, no downloads) whose request filter (MessageRequestFilter)
// refuses every request but the app's message schemes and "data:", with page script, plugins, the
// PDF viewer, DNS prefetching, drop navigation, WebGL, clipboard access, window opening, error
// pages and insecure content all off. Documents are served through
// "zarodido-doc://<view>.message.zarodido/d<n>" by the scheme handler here (any size: no setHtml
// cap); images through "zarodido-cid" and "zarodido-remote", answered by the resources of the page
// that asked (told by the request's initiator, never by the address).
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

#include <map>

class QWebEngineProfile;
class QWebEngineSettings;

namespace brisvane {

class MessageRequestFilter;
class MessageSchemeHandler;
class MessageWebView;

class MessageWebEngine final : public QObject {
  Q_OBJECT
public:
  /// Registers the three schemes; must run before the first web engine object is made (the app's
  /// main calls it before the application object; later calls do nothing).
  static void registerSchemes();
  static MessageWebEngine& shared();

  /// The one site every message document belongs to.
  static constexpr const char* documentSite = "message.zarodido";

  /// The profile, made on first use (and again after a quit released it).
  QWebEngineProfile* profile();
  bool hasProfile() const { return profile_ != nullptr; }
  MessageRequestFilter& filter() const { return *filter_; }
  /// Turns off everything a message page may not use.
  static void lockDown(QWebEngineSettings* settings);

  /// Every view gets a token that names it in its document address.
  QString enrol(MessageWebView* view);
  void withdraw(const QString& token);
  /// The view whose documents are served under host ("<token>.message.zarodido"), or none.
  MessageWebView* view(const QString& host) const;
  /// The host of a view's documents.
  static QString documentHost(const QString& token);
  /// Counts a page of the profile until it is destroyed.
  void adopt(QObject* page);

  /// The quit step (run when the application is about to quit): see the file comment.
  void release();
  bool releasing() const { return releasing_; }

private:
  MessageWebEngine();
  void pageGone();
  QWebEngineProfile* profile_ = nullptr;
  MessageRequestFilter* filter_ = nullptr;
  MessageSchemeHandler* handler_ = nullptr;
  std::map<QString, QPointer<MessageWebView>> views_;
  uint64_t next_ = 1;
  int pages_ = 0;
  bool releasing_ = false;
};

} // namespace brisvane
