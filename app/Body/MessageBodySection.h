#pragma once

// The body of one message of a thread in the reader. It shows, from its body model's state: the
// plain paragraphs (with the quoted history folded) when no engine runs or in the demo; a reserved
// placeholder while the body loads (its bars appear after 0.18 s on the app's clock); the formatted
// body in the locked-down web view, under the remote-content banner or summary chip, laid out
// hidden under the placeholder until the page reports it is ready (or 5 s pass); otherwise the
// plain paragraphs headed by a one-line notice when there is a reason to tell. A change of the
// remote-content settings or choices re-plans the body. Link clicks go to MessageLinks. A section
// that goes parks its web view in the pool (MessageWebViewPool) under the message's key when the
// page has loaded; the reader hands the view on earlier, before it builds the section's successor
// (releaseView), also while the page still loads, and keeps the section itself when its message
// shows as before (KeptBodySections). Main thread only.

#include "Contracts/Email.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace brisvane {

class AppStore;
class BodyPlaceholder;
class HTMLMessageModel;
class MessageWebView;

class MessageBodySection final : public QWidget {
  Q_OBJECT
public:
  MessageBodySection(AppStore& store, const zarodido::Email& email, const zarodido::ThreadMsg& msg, int idx,
                     bool provisional, QWidget* parent = nullptr);
  ~MessageBodySection() override;
  /// The section of a message in a column being built: while a KeptBodySections is open, its
  /// section of the same message made as this one would be (moved under `parent`), else a new one.
  static MessageBodySection* make(AppStore& store, const zarodido::Email& email, const zarodido::ThreadMsg& msg,
                                  int idx, bool provisional, QWidget* parent);
  /// The section may stand for the entry at its position in `email` (a conversation shown again).
  bool mayShow(const zarodido::Email& email) const;

  HTMLMessageModel& model() { return *model_; }
  MessageWebView* webView() const { return web_; }
  /// "plain", "loading", "html" or "failed": what the section shows now (tests).
  QString showing() const { return showing_; }
  /// Parks the web view now, so that the next section of the same message takes it back without
  /// loading its page again; the section shows nothing more after this and only waits to be
  /// deleted. A page still loading goes on in the pool, and its requests are still answered by
  /// this section's resources: that view is returned, and the caller keeps the section until the
  /// view's load ends (MessageWebView::loadEnded) or the view is gone. None otherwise.
  MessageWebView* releaseView();

private:
  friend class KeptBodySections;
  void rebuild();
  void showPlain(const QString& notice);
  void showLoading();
  void showHTML();
  void clearContent();
  void startLoad();
  void replanIfSettingsChanged();
  QWidget* paragraphs();
  /// Above the text of a body cut for display (ThreadMsg::bodyCut): says so, and offers to read
  /// the stored text whole, which then takes the place of `text`.
  QWidget* cutNotice(QWidget* box, QWidget* text);
  void showWhole(zarodido::BodyParagraphs whole, QWidget* shown, QWidget* notice);

  AppStore& store_;
  /// The conversation's Email id and its number of messages (not a copy of it: a long one would
  /// cost the window a frame each time a section is made or kept).
  int64_t emailID_ = 0;
  std::size_t threadSize_ = 0;
  zarodido::ThreadMsg msg_;
  int idx_;
  bool provisional_;
  HTMLMessageModel* model_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  MessageWebView* web_ = nullptr;
  /// The view handed on by releaseView while it was loading.
  QPointer<MessageWebView> handedOn_;
  bool released_ = false;
  BodyPlaceholder* cover_ = nullptr;
  QString showing_;
  std::string shownDocument_;
  bool slow_ = false;
  uint64_t slowTimer_ = 0;
  std::string signature_;
};

/// While the reader builds a column in place of the one it shows: the old column's body sections
/// that the new column may keep (MessageBodySection::mayShow). A section asked for by
/// MessageBodySection::make with the same conversation, message entry, position and provisional
/// state is moved over whole, its page loaded and drawn as it is: a change elsewhere in the pane
/// (a star, a flag, a card opened or closed) neither loads nor redraws the bodies that stay. The
/// new column is built in the old one's window (a widget moved to another window has its drawing
/// set up anew, and a page shows blank until it draws again). One at a time; main thread only.
class KeptBodySections {
public:
  explicit KeptBodySections(std::vector<MessageBodySection*> sections);
  ~KeptBodySections();
  KeptBodySections(const KeptBodySections&) = delete;
  KeptBodySections& operator=(const KeptBodySections&) = delete;
  /// The sections offered and not taken (after the new column is built).
  std::vector<MessageBodySection*> left() const;

private:
  friend class MessageBodySection;
  MessageBodySection* take(const zarodido::Email& email, const zarodido::ThreadMsg& msg, int idx, bool provisional);

  std::vector<QPointer<MessageBodySection>> sections_;
  KeptBodySections* outer_ = nullptr;
  static inline KeptBodySections* current_ = nullptr;
};

} // namespace brisvane
