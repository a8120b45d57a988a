#pragma once

// The web view of one message body. It shows nothing but the document it is handed: page script
// is off, every request passes the profile's filter (MessageWebEngine), images come only through
// the page's resources, no navigation ever happens after the document's own load (link clicks are
// handed to the host: http and https with their assessment, mailto parsed), new windows, downloads
// and the context menu's open, download, reload, back, forward and inspect entries are refused.
// A document load that the engine may have lost (any end of a load but the document's success,
// while it has not loaded: a refused navigation the page asked for, reported in its place) is
// started again, ten times at most; then the view fails rather than wait for ever.
// The view measures its content and reports the height (the host sizes it to that, so the body sits
// inline in the reader's column), shrinking the page (down to half) when it is wider than the
// view; it reports ready once it draws the page whole at the height the host gave it. A document
// that holds its remote pictures back (behind placeholders of their boxes, HeldPictures) has them
// judged in the page itself once the page is laid out at the view's height, and again whenever
// its layout changes while some are still held (a new width, quoted history opened, a revealed
// picture's download ended) or a box inside the page scrolls: the measuring script runs in the
// app's own script world and finds which placeholders the engine really shows, and which of those
// a download still to come could move out of sight (those wait, held, until it has ended); the
// view tells the resources (only the pictures seen and not waiting may load, and the others are
// counted) and then puts the references of those in place. Vertical wheel turns go to the
// enclosing scroll area. A view that its host drops may be parked in the
// pool (MessageWebViewPool) and taken back without a reload when the same document returns; a
// view whose document is still loading goes on loading there, and the host that takes it back
// gets that load's ready and height. The engine's own view sits inside this widget and comes from
// the web module (MessageWebBackend); when the module cannot be loaded, the view shows why in its
// place and fails (onFailure) instead of loading. Main thread only.

#ifndef Q_MOC_RUN
#include "Rendering/LinkClickAssessment.h"
#endif
#ifndef Q_MOC_RUN
#include "Rendering/MailtoLink.h"
#endif
#ifndef Q_MOC_RUN
#include "Rendering/RenderSanitizer.h"
#endif

#include "Body/HTMLMessageResources.h"
#include "Body/MessageWebBackend.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

/// How long a message view's ready waits for its page to show whole before it reports ready anyway
/// (so that a page that never settles cannot hold the reader). A test that checks what shows at
/// ready raises it, so that its outcome does not hang on the machine's speed.
struct MessageViewReadyPatience {
  /// Measurements that may find the page's viewport short of the view's height (25 ms apart).
  int settleChecks = 40;
  /// Times ready asks whether the page made its frames at the view's height (16 ms apart).
  int frameChecks = 30;
  /// How long ready waits for the view to draw after that, in milliseconds.
  int frameWaitMilliseconds = 500;
};

class MessageWebView final : public QWidget {
  Q_OBJECT
public:
  static constexpr double maxHeight = 200000;
  /// How long ready waits for the page to show whole (process-wide; see MessageViewReadyPatience).
  static inline MessageViewReadyPatience readyPatience;

  explicit MessageWebView(QWidget* parent = nullptr);
  ~MessageWebView() override;

  // ---- what the host sets ----
  void setResources(HTMLMessageResources* resources) { resources_ = resources; }
  HTMLMessageResources* resources() const { return resources_.data(); }
  void setFlaggedLinks(std::vector<zarodido::FlaggedLink> links) { flagged_ = std::move(links); }
  /// The appearance the page is drawn in: dark when the app is dark and the message takes the
  /// app's colours, else light. The web engine here reports a light preference whatever the app
  /// shows, so the page's own dark rules would never apply; the view sets the page's colour
  /// scheme itself (the document and any page it loads later) and, when dark, puts author-coloured
  /// mail on its white paper as the document's dark rule would.
  void setDarkAppearance(bool dark);
  /// The colour the page is drawn on before and around its document.
  void setPageBackground(const QColor& colour);
  /// Shows the document: a view that already shows it (taken from the pool) only measures and
  /// reports ready and its height again; one that is loading it goes on with that load (its end is
  /// reported to the callbacks set now); otherwise it loads it.
  void showDocument(const std::string& document);
  /// Loads the current document again from the start (the answers to its page's requests were
  /// lost with the resources that were to give them).
  void reload();
  /// Ends pending measuring and the report of ready before the view is parked or dropped; a load
  /// in progress goes on.
  void detach();

  std::function<void()> onReady;
  std::function<void(double height)> onHeight;
  std::function<void(const QUrl&, const zarodido::LinkClickAssessment&)> onOpenLink;
  std::function<void(const zarodido::MailtoLink&)> onMailto;
  std::function<void()> onFailure;

  // ---- state ----
  const std::string& requestedDocument() const { return requested_; }
  /// The document whose load finished; none while loading and after the page's process died.
  const std::optional<std::string>& loadedDocument() const { return loaded_; }
  /// A document's load runs (neither finished nor failed).
  bool loading() const { return loadToken_ != 0 && !loaded_ && !failed_; }
  /// Document loads started by every view of the process (tests, probe).
  static uint64_t loadsStarted() { return loadsStarted_; }
  QString documentPath() const { return "/d" + QString::number(loadToken_); }
  QString token() const { return token_; }
  /// The host of this view's documents: an origin of its own within the one message site.
  QString documentHost() const;
  QUrl documentURL() const;
  double measuredHeight() const { return height_; }
  /// The last measurement found the page wider than the view at the smallest zoom: it would
  /// scroll sideways as a whole.
  bool scrollsSideways() const { return sideways_; }
  bool failed() const { return failed_; }

  /// Handles a clicked address as the page would (public for the host's own links and tests).
  void route(const QUrl& url);
  /// Measures now (content height, widths), adjusting the zoom first when the page is too wide.
  void measure();
  /// The engine's page object (a QWebEnginePage; for tests that look inside); none when the web
  /// module is unavailable.
  QObject* page() const;
  /// Runs a script in the app's own script world of the page; nothing without a page. `done` gets
  /// its answer, unless the view is being destroyed by then.
  void runScript(const QString& script, std::function<void(const QVariant&)> done = {});

  /// Whether pictures of the loaded document may still be held back (none judged yet, or the last
  /// verdict held some).
  bool holdsPictures() const { return holdsPictures_; }
  /// Whether the view has a measurement or a judgement of its pictures still to come (one it
  /// scheduled itself; what the page reports later starts new ones).
  bool measuring() const { return measuresDue_ > 0 || judging_; }

Q_SIGNALS:
  /// The document's load ended: it finished, failed, or the page's process died.
  void loadEnded();
  /// The held pictures of the loaded document were judged and those seen revealed.
  void picturesJudged();
  /// A judgement left no picture waiting and no download pending that could move a held one (or
  /// nothing is held any more): what the page still reports of its pictures changes nothing, until
  /// the reader changes the page (a scroll, a new width, quoted history opened).
  void picturesSettled();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  /// The events of the engine's page, routed to this view.
  void connectPage();
  bool allowsNavigation(const QUrl& url, MessageNavigation kind);
  void pageLoadEnded(const QUrl& url, bool succeeded);
  bool scrollEnclosingArea(const QPoint& angleDelta);
  void begin(const std::string& document);
  void loadFinishedHere();
  void fail();
  void scheduleMeasure(int milliseconds);
  /// Runs `work` (a measurement's step) after `milliseconds`, counted in measuresDue_ till then.
  void measureLater(int milliseconds, std::function<void()> work);
  void applyMeasurement(double h, double scrollWidth, double clientWidth, double viewportHeight);
  /// Reports ready once the view draws the page whole at its height (the steps below).
  void settle(double viewportHeight);
  void awaitFrames(int asked);
  void awaitDrawing();
  void finishReady();
  /// Judges the held pictures (see the file comment) unless a judgement runs already (it then
  /// runs once more after it) or the page is not laid out at the view's height yet (unless
  /// `anyway`).
  void judgePictures(double viewportHeight, bool anyway);
  void pictureVerdict(uint64_t token, const QVariant& answer);
  /// Has the page report each scroll inside it and the end of each revealed picture's download
  /// (events.scrolledInside) while pictures are held.
  void watchPage();

  /// The engine's page and view (a child of this widget); none when the module is unavailable.
  MessageWebPage* page_ = nullptr;
  QString token_;
  QPointer<HTMLMessageResources> resources_;
  std::vector<zarodido::FlaggedLink> flagged_;
  std::string requested_;
  std::optional<std::string> loaded_;
  uint64_t loadToken_ = 0;
  bool allowInitialNavigation_ = false;
  static constexpr int maxReloads = 10;
  int reloads_ = 0;
  bool readyPending_ = false;
  bool dark_ = false;
  void applyAppearance();
  int settleChecks_ = 0;
  /// The measuring generation whose ready waits for frames (0: none).
  uint64_t settling_ = 0;
  /// Ready waits for the next frame of the view's drawing widget.
  QMetaObject::Connection frameWatch_;
  /// The next measurement reports the height even when it did not change (a new host).
  bool heightPending_ = false;
  bool failed_ = false;
  /// The view is being destroyed: what its page still reports is dropped.
  bool closing_ = false;
  bool showingHover_ = false;
  double height_ = 0;
  bool sideways_ = false;
  double zoomWidth_ = 0;
  uint64_t measureGeneration_ = 0;
  static inline uint64_t loadsStarted_ = 0;
  bool holdsPictures_ = false;
  bool judging_ = false;
  bool judgeAgain_ = false;
  int measuresDue_ = 0;
};

/// Views that their hosts dropped, each under the key of the message it showed, at most six (the
/// oldest goes first), so that showing the same message again takes the view back: loaded, or
/// still loading its document (the load goes on). Main thread only.
class MessageWebViewPool final : public QObject {
  Q_OBJECT
public:
  static constexpr std::size_t capacity = 6;
  static MessageWebViewPool& shared();

  /// Parks a view that has loaded its document or is loading it (one with neither, or that failed,
  /// is dropped instead; any older entry under the key or of the view goes either way). A loading
  /// view keeps its resources: its page's requests still need answers, and whoever parks it keeps
  /// them until the load ends. A parked view is one pixel high and off screen, so that it holds no
  /// drawing surface of its page's size. While the app quits, the view is deleted at once instead.
  void park(MessageWebView* view, const QString& key);
  /// The view parked under the key, taken out of the pool (hidden, for its host to size and show);
  /// none when there is none, when it failed while parked (it is deleted), or when it is still
  /// shown in a window (the entry then stays).
  MessageWebView* take(const QString& key);
  /// Drops the view if it is parked here; false when it is not.
  bool discard(MessageWebView* view);
  /// Ends the view's work for its host and deletes it later (at once while the app quits).
  static void drop(MessageWebView* view);
  std::size_t size() const { return kept_.size(); }
  /// Deletes every parked view at once (quit, tests).
  void clear();

private:
  struct Kept {
    QString key;
    QPointer<MessageWebView> view;
  };
  std::vector<Kept> kept_;
};

} // namespace brisvane
