#pragma once

// The web engine behind every message page: one off-the-record profile (no disk cache, no
// cookies kept, no spell checking, no downloads) whose request filter (MessageRequestFilter)
// refuses every request but the app's message schemes and "data:", with page script, plugins, the
// PDF viewer, DNS prefetching, drop navigation, WebGL, clipboard access, window opening, error
// pages and insecure content all off. Documents are served through "zarodido-doc://<view>/<n>"
// by the scheme handler here (any size: no setHtml cap); images through "zarodido-cid" and
// "zarodido-remote", answered by the resources of the page that asked (told by the request's
// initiator, never by the address). Main thread only.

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

  QWebEngineProfile* profile() const { return profile_; }
  MessageRequestFilter& filter() const { return *filter_; }
  /// Turns off everything a message page may not use.
  static void lockDown(QWebEngineSettings* settings);

  /// Every view gets a token that names it in its document address.
  QString enrol(MessageWebView* view);
  void withdraw(const QString& token);
  MessageWebView* view(const QString& token) const;

private:
  MessageWebEngine();
  QWebEngineProfile* profile_ = nullptr;
  MessageRequestFilter* filter_ = nullptr;
  MessageSchemeHandler* handler_ = nullptr;
  std::map<QString, QPointer<MessageWebView>> views_;
  uint64_t next_ = 1;
};

} // namespace brisvane
