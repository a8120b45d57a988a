#include "Body/MessageWebView.h"

#include "Body/LinkHoverStatus.h"
#include "Body/MessageRuleList.h"
#include "Body/MessageWebEngine.h"
#include "Body/MessageWebModule.h"
#ifndef Q_MOC_RUN
#include "Rendering/HeldPictures.h"
#endif

#include <QAbstractScrollArea>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace brisvane {
using namespace zarodido;

MessageWebView::MessageWebView(QWidget* parent) : QWidget(parent) {
  auto& engine = MessageWebEngine::shared();
  token_ = engine.enrol(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (engine.backend() != nullptr) {
    connectPage();
    layout->addWidget(page_->widget());
    // Focus given to the view goes to the page (and on to the engine's drawing widget).
    setFocusProxy(page_->widget());
    return;
  }
  // No engine: the view says why in its place.
  auto* unavailable = new QLabel(
      "This message cannot be shown: the message viewer could not be loaded (" + MessageWebModule::current().error() + ").",
      this);
  unavailable->setObjectName("message.viewerUnavailable");
  unavailable->setTextFormat(Qt::PlainText);
  unavailable->setWordWrap(true);
  unavailable->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(unavailable);
}

void MessageWebView::connectPage() {
  MessagePageEvents events;
  // The engine reports one load at a time, and other loads mix with the document's own: a
  // navigation the page started (a click that arrives late, as the next document starts
  // loading; refused, but it may cancel the document's load), an older document still ending,
  // the attempt that a reload replaced. Their ends come under their own address or under the
  // document's (as a stop, or a failure without an error code), and after such an end the
  // document's real end is not reported at all. So only success under the current document's
  // address ends its load; any other end while it has not loaded means its load may be lost,
  // and it is loaded again (ten times at most for one document, then the view fails instead of
  // waiting for ever; a document that really fails to load ends there too).
  // Nothing the page reports while the view is being destroyed reaches it (closing_).
  events.loadEnded = [this](const QUrl& url, bool succeeded) {
    if (!closing_) pageLoadEnded(url, succeeded);
  };
  events.contentsSizeChanged = [this] {
    if (!closing_) scheduleMeasure(0);
  };
  events.linkHovered = [this](const QString& url) {
    if (closing_) return;
    if (!url.isEmpty()) {
      LinkHoverStatus::shared().setURL(url);
      showingHover_ = true;
    } else if (showingHover_) {
      LinkHoverStatus::shared().setURL(std::nullopt);
      showingHover_ = false;
    }
  };
  events.processGone = [this] {
    if (closing_) return;
    loaded_.reset();
    fail();
  };
  events.navigation = [this](const QUrl& url, MessageNavigation kind) { return !closing_ && allowsNavigation(url, kind); };
  events.wheel = [this](const QPoint& delta) { return !closing_ && scrollEnclosingArea(delta); };
  // A box of the message scrolled, or a picture's download ended: what that brings into sight
  // (or leaves where it can be judged) is judged where it now lies.
  events.scrolledInside = [this] {
    if (!closing_ && holdsPictures_) judgePictures(0, true);
  };
  page_ = MessageWebEngine::shared().backend()->createPage(this, std::move(events));
}

void MessageWebView::pageLoadEnded(const QUrl& url, bool succeeded) {
  const bool current = url.host() == documentHost() && url.path() == documentPath();
  if (current && succeeded) {
    loadFinishedHere();
    return;
  }
  if (loaded_ || failed_ || loadToken_ == 0) return;
  if (reloads_ >= maxReloads) {
    fail();
    return;
  }
  ++reloads_;
  allowInitialNavigation_ = true;
  page_->load(documentURL());
}

bool MessageWebView::allowsNavigation(const QUrl& url, MessageNavigation kind) {
  // Only the view's own document load; a click (or a link that asked for a new window) is handed
  // to the host.
  if (kind == MessageNavigation::newWindow) {
    if (!url.isEmpty()) route(url);
    return false;
  }
  if (allowInitialNavigation_ && kind == MessageNavigation::load && url.scheme() == "zarodido-doc" &&
      url.host() == documentHost() && url.path() == documentPath()) {
    allowInitialNavigation_ = false;
    return true;
  }
  if (kind == MessageNavigation::linkClick) route(url);
  return false;
}

bool MessageWebView::scrollEnclosingArea(const QPoint& delta) {
  if (std::abs(delta.x()) > std::abs(delta.y())) return false;
  // The page never scrolls vertically: the reader's column does.
  for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
      QScrollBar* bar = area->verticalScrollBar();
      bar->setValue(bar->value() - delta.y() / 120.0 * bar->singleStep() * 3);
      return true;
    }
  }
  return true;
}

QObject* MessageWebView::page() const { return page_ != nullptr ? page_->pageObject() : nullptr; }

void MessageWebView::runScript(const QString& code, std::function<void(const QVariant&)> done) {
  if (page_ == nullptr || closing_) return;
  if (!done) {
    page_->runScript(code, {});
    return;
  }
  page_->runScript(code, [this, done = std::move(done)](const QVariant& value) {
    // The engine answers the scripts still running when its page goes, while this view is being
    // destroyed: an answer then must not reach the page, half gone itself.
    if (!closing_) done(value);
  });
}

void MessageWebView::setPageBackground(const QColor& colour) {
  if (page_ != nullptr) page_->setBackgroundColor(colour);
}

QString MessageWebView::documentHost() const { return MessageWebEngine::documentHost(token_); }

QUrl MessageWebView::documentURL() const { return QUrl("zarodido-doc://" + documentHost() + documentPath()); }

MessageWebView::~MessageWebView() {
  if (showingHover_) LinkHoverStatus::shared().setURL(std::nullopt);
  MessageWebEngine::shared().withdraw(token_);
  // The engine's view goes first, and what its page still reports while it goes (the end of a
  // load, the answers of scripts still running) is dropped: nothing may call into the page then,
  // whatever order a slow machine ran the page's work in.
  closing_ = true;
  if (page_ != nullptr) delete page_->widget();
}

void MessageWebView::showDocument(const std::string& document) {
  if (loading() && requested_ == document) return; // its end reports to the callbacks set now
  if (loaded_ && *loaded_ == document && !failed_) {
    requested_ = document;
    readyPending_ = true;
    // Its host's resources hear the verdict again: what was revealed, and what is still held.
    holdsPictures_ = document.find(HeldPictures::prefix) != std::string::npos;
    settleChecks_ = 0;
    heightPending_ = true;
    const uint64_t generation = ++measureGeneration_;
    measureLater(0, [this, generation] {
      if (generation != measureGeneration_) return;
      measure();
      measureLater(300, [this, generation] {
        if (generation == measureGeneration_) measure();
      });
    });
    return;
  }
  begin(document);
}

void MessageWebView::reload() {
  if (loadToken_ != 0) begin(requested_);
}

void MessageWebView::begin(const std::string& document) {
  if (showingHover_) {
    LinkHoverStatus::shared().setURL(std::nullopt);
    showingHover_ = false;
  }
  zoomWidth_ = 0;
  loaded_.reset();
  requested_ = document;
  failed_ = false;
  ++loadToken_;
  ++measureGeneration_;
  heightPending_ = true;
  if (page_ == nullptr) {
    // No engine: the failure is told once the host has finished setting the view up.
    QTimer::singleShot(0, this, [this, token = loadToken_] {
      if (token == loadToken_ && !failed_) fail();
    });
    return;
  }
  if (!MessageRuleList::load()) {
    fail();
    return;
  }
  ++loadsStarted_;
  reloads_ = 0;
  allowInitialNavigation_ = true;
  page_->load(documentURL());
}

void MessageWebView::detach() {
  readyPending_ = false;
  settling_ = 0;
  disconnect(frameWatch_);
  frameWatch_ = {};
  ++measureGeneration_;
  if (showingHover_) {
    LinkHoverStatus::shared().setURL(std::nullopt);
    showingHover_ = false;
  }
}

void MessageWebView::fail() {
  failed_ = true;
  if (onFailure) onFailure();
  Q_EMIT loadEnded();
}

void MessageWebView::setDarkAppearance(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  if (loaded_) applyAppearance();
}

void MessageWebView::applyAppearance() {
  // Set through the style object from the app's own script world: the page's content security
  // policy keeps style attributes out of its markup, not this. On the body, not the root: a dark
  // root would paint the engine's own dark canvas over the card colour the view draws behind the
  // page. A measurement asked for after it runs after it, so it sees the paper's padding.
  runScript(QString("(function(d){document.body.style.colorScheme=d?'dark':'light';"
                           "document.querySelectorAll('.mc-paper').forEach(function(p){var s=p.style;"
                           "s.colorScheme=d?'light':'';s.background=d?'#fff':'';s.color=d?'#1c1c1e':'';"
                           "s.padding=d?'12px':'';s.borderRadius=d?'8px':''});return 0})(%1)")
                       .arg(dark_ ? "true" : "false"));
}

void MessageWebView::loadFinishedHere() {
  loaded_ = requested_;
  holdsPictures_ = loaded_->find(HeldPictures::prefix) != std::string::npos;
  applyAppearance();
  if (holdsPictures_) watchPage();
  readyPending_ = true;
  settleChecks_ = 0;
  const uint64_t generation = ++measureGeneration_;
  measure();
  measureLater(600, [this, generation] {
    if (generation == measureGeneration_) measure();
  });
  Q_EMIT loadEnded();
}

void MessageWebView::measureLater(int milliseconds, std::function<void()> work) {
  ++measuresDue_;
  QTimer::singleShot(milliseconds, this, [this, work = std::move(work)] {
    --measuresDue_;
    work();
  });
}

void MessageWebView::scheduleMeasure(int milliseconds) {
  const uint64_t generation = measureGeneration_;
  measureLater(milliseconds, [this, generation] {
    if (generation == measureGeneration_) measure();
  });
}

void MessageWebView::measure() {
  if (!loaded_) return;
  if (std::abs(width() - zoomWidth_) > 0.5) {
    zoomWidth_ = width();
    if (page_->zoomFactor() != 1.0) page_->setZoomFactor(1.0);
  }
  const uint64_t generation = measureGeneration_;
  QPointer<MessageWebView> self(this);
  runScript(
      "(function(){var d=document.documentElement;return [Math.ceil(d.getBoundingClientRect().height),"
      "d.scrollWidth,d.clientWidth,window.innerHeight]})()",
      [self, generation](const QVariant& result) {
        if (!self || generation != self->measureGeneration_) return;
        const QVariantList values = result.toList();
        if (values.size() != 4) return;
        bool a = false, b = false, c = false, d = false;
        const double h = values[0].toDouble(&a), sw = values[1].toDouble(&b), cw = values[2].toDouble(&c),
                     vh = values[3].toDouble(&d);
        if (!a || !b || !c || !d) return;
        self->applyMeasurement(h, sw, cw, vh);
      });
}

void MessageWebView::applyMeasurement(double h, double scrollWidth, double clientWidth, double viewportHeight) {
  const double zoom = page_->zoomFactor();
  if (clientWidth > 0 && scrollWidth > clientWidth + 1 && zoom > 0.5) {
    page_->setZoomFactor(std::max(clientWidth * zoom / scrollWidth, 0.5));
    scheduleMeasure(50);
    return;
  }
  sideways_ = clientWidth > 0 && scrollWidth > clientWidth + 1;
  if (!std::isfinite(h)) return;
  double height = std::ceil(std::min(h * page_->zoomFactor(), maxHeight));
  if (height <= 1) height = 1;
  if (std::abs(height - height_) > 0.5 || heightPending_) {
    height_ = height;
    heightPending_ = false;
    if (onHeight) onHeight(height);
  }
  if (readyPending_) settle(viewportHeight);
  else judgePictures(viewportHeight, false);
}

void MessageWebView::settle(double viewportHeight) {
  // Nothing of a view off screen is drawn now: it is ready as it is.
  if (!isVisible()) {
    finishReady();
    return;
  }
  // A host that sizes the view to its content does so on the height just reported, but the engine
  // lays the page out at the new height a little later, and its frames at the new height reach the
  // view later still: until then the view draws the page's last frame, cut to the view's old
  // height (a first load: the 24 px a view starts with) under a scroll bar of its own, or nothing
  // at all. So ready waits until the page's viewport has the view's height (measured again every
  // 25 ms), then until the page has made two frames at it (asked every 16 ms), and then for the
  // view to draw a frame the page makes after those (awaitDrawing); each step within
  // readyPatience.
  if (std::isfinite(viewportHeight) && viewportHeight * page_->zoomFactor() + 1 < height() &&
      settleChecks_ < readyPatience.settleChecks) {
    ++settleChecks_;
    scheduleMeasure(25);
    return;
  }
  // The page is laid out at the view's height (or will not be soon): its pictures are judged now.
  judgePictures(viewportHeight, true);
  if (settling_ == measureGeneration_) return; // on its way already
  settling_ = measureGeneration_;
  const uint64_t generation = measureGeneration_;
  QPointer<MessageWebView> self(this);
  runScript("(function(){var w=window;w.__framesMade=0;function f(){if(++w.__framesMade<2)"
                   "requestAnimationFrame(f)}requestAnimationFrame(f);return 0})()",
                   [self, generation](const QVariant&) {
                     if (self && generation == self->measureGeneration_) self->awaitFrames(0);
                   });
}

void MessageWebView::awaitFrames(int asked) {
  const uint64_t generation = measureGeneration_;
  QPointer<MessageWebView> self(this);
  runScript(
      "window.__framesMade>=2", [self, generation, asked](const QVariant& made) {
        if (!self || generation != self->measureGeneration_) return;
        if (made.toBool() || asked >= readyPatience.frameChecks) {
          self->awaitDrawing();
          return;
        }
        QTimer::singleShot(16, self, [self, generation, asked] {
          if (self && generation == self->measureGeneration_) self->awaitFrames(asked + 1);
        });
      });
}

void MessageWebView::awaitDrawing() {
  disconnect(frameWatch_);
  const uint64_t generation = measureGeneration_;
  frameWatch_ = page_->afterFrames(this, [this, generation] {
    if (generation == measureGeneration_) finishReady();
  });
  if (!frameWatch_) {
    finishReady();
    return;
  }
  // A page that is still draws nothing new: its root is repainted without a visible change (an
  // outline of a 250th of black at its edge, switched on or off), so that a frame comes.
  runScript("(function(){var s=document.documentElement.style;s.outlineOffset='-1px';"
                   "s.outline=s.outline?'':'1px solid rgba(0,0,0,0.004)';return 0})()");
  QTimer::singleShot(readyPatience.frameWaitMilliseconds, this, [this, generation] {
    if (generation == measureGeneration_) finishReady();
  });
}

void MessageWebView::finishReady() {
  disconnect(frameWatch_);
  frameWatch_ = {};
  if (!readyPending_) return;
  readyPending_ = false;
  settleChecks_ = 0;
  settling_ = 0;
  if (onReady) onReady();
}

void MessageWebView::watchPage() {
  // Scroll events do not bubble, so the watch listens on the document in the capture phase: it
  // hears every box of the message that scrolls. One report a frame, however many scrolls; a
  // scroll that ends where its box last stood (the judging script's own measuring, put back) is
  // no news. Loads and errors do not bubble either: the end of each revealed picture's download
  // is reported, so that the pictures that waited for it are judged where it left them.
  runScript(QString("(function(){var w=window,d=document;if(w.__mcPageWatch)return 0;w.__mcPageWatch=1;"
                    "var due=false,at=new WeakMap();"
                    "d.addEventListener('scroll',function(ev){var t=ev.target;"
                    "if(t===d)t=d.scrollingElement||d.documentElement;if(!t||t.nodeType!==1)return;"
                    "var was=at.get(t)||[0,0];if(was[0]===t.scrollLeft&&was[1]===t.scrollTop)return;"
                    "at.set(t,[t.scrollLeft,t.scrollTop]);if(due)return;due=true;"
                    "requestAnimationFrame(function(){due=false;console.log('%1')})},{capture:true,passive:true});"
                    "function came(ev){var t=ev.target;if(t&&t.tagName==='IMG'&&"
                    "(t.getAttribute('src')||'').lastIndexOf('zarodido-remote:',0)===0)console.log('%1')}"
                    "d.addEventListener('load',came,true);d.addEventListener('error',came,true);"
                    "return 0})()")
                .arg(QLatin1String(scrolledInsideNote)));
}

void MessageWebView::judgePictures(double viewportHeight, bool anyway) {
  if (!holdsPictures_ || !loaded_ || !resources_ || page_ == nullptr) return;
  // Judged where the page is laid out at the view's height: pictures below a viewport that is
  // still short would count as unseen.
  if (!anyway && std::isfinite(viewportHeight) && viewportHeight * page_->zoomFactor() + 1 < height()) return;
  if (judging_) {
    judgeAgain_ = true;
    return;
  }
  judging_ = true;
  QPointer<MessageWebView> self(this);
  runScript(QString::fromStdString(HeldPictures::sightScript()), [self, token = loadToken_](const QVariant& answer) {
    if (self) self->pictureVerdict(token, answer);
  });
}

void MessageWebView::pictureVerdict(uint64_t token, const QVariant& answer) {
  judging_ = false;
  const QVariantList lists = answer.toList();
  if (token != loadToken_ || !loaded_ || lists.size() != 6) return;
  auto ids = [&](int at) {
    std::set<int64_t> out;
    for (const QVariant& id : lists[at].toList()) {
      bool ok = false;
      const qlonglong value = id.toLongLong(&ok);
      if (ok && value >= 0) out.insert(value);
    }
    return out;
  };
  std::set<int64_t> seen = ids(0), unseen = ids(1), folded = ids(2);
  const std::set<int64_t> waiting = ids(4);
  bool counted = false;
  const qlonglong downloads = lists[5].toLongLong(&counted);
  // A picture seen now that a download still to come could move out of sight stays held (and
  // counted with the trackers) until the view judges it again, once that download has ended.
  for (int64_t id : waiting)
    if (seen.erase(id) > 0) unseen.insert(id);
  // A plan that loads every picture (the user's "Load all") has them all put in place.
  if (resources_ && !resources_->judges()) {
    seen.insert(unseen.begin(), unseen.end());
    seen.insert(folded.begin(), folded.end());
    unseen.clear();
    folded.clear();
  }
  std::set<int64_t> released = ids(3);
  released.insert(seen.begin(), seen.end());
  // The resources release what was seen before the page asks for it; then its references go in.
  if (resources_) resources_->judged(*loaded_, released, unseen);
  if (!seen.empty() && resources_) {
    // Each under an address of this load's own: the engine keeps the pictures it was given by
    // address, across the pages of its renderer, and would show another message's picture n.
    const std::string page = "?" + token_.toStdString() + "." + std::to_string(loadToken_);
    std::vector<std::pair<int64_t, std::string>> references;
    for (int64_t id : seen) references.emplace_back(id, "zarodido-remote://img/" + std::to_string(id) + page);
    runScript(QString::fromStdString(HeldPictures::revealScript(references)));
  }
  holdsPictures_ = !unseen.empty() || !folded.empty();
  Q_EMIT picturesJudged();
  if (judgeAgain_ && holdsPictures_) {
    judgeAgain_ = false;
    judgePictures(0, true);
    return;
  }
  judgeAgain_ = false;
  // Nothing the page reports of its downloads can change this verdict any more.
  if (!holdsPictures_ || (waiting.empty() && counted && downloads == 0)) Q_EMIT picturesSettled();
}

void MessageWebView::route(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  if (scheme == "mailto") {
    if (auto link = MailtoLink::parse(text); link && onMailto) onMailto(*link);
  } else if (scheme == "http" || scheme == "https") {
    const LinkClickAssessment assessment = LinkClick::assess(text, flagged_);
    if (onOpenLink) onOpenLink(url, assessment);
  }
}

void MessageWebView::resizeEvent(QResizeEvent* event) {
  const int oldWidth = event->oldSize().width();
  QWidget::resizeEvent(event);
  if (std::abs(event->size().width() - oldWidth) > 0 && loaded_) {
    const uint64_t generation = ++measureGeneration_;
    measureLater(80, [this, generation] {
      if (generation != measureGeneration_) return;
      measure();
      measureLater(220, [this, generation] {
        if (generation == measureGeneration_) measure();
      });
    });
  }
}

MessageWebViewPool& MessageWebViewPool::shared() {
  static auto* pool = new MessageWebViewPool();
  return *pool;
}

namespace {
/// Nothing of the view reaches its former host any more.
void quieten(MessageWebView* view) {
  view->detach();
  view->onReady = nullptr;
  view->onHeight = nullptr;
  view->onOpenLink = nullptr;
  view->onMailto = nullptr;
  view->onFailure = nullptr;
}
} // namespace

void MessageWebViewPool::drop(MessageWebView* view) {
  quieten(view);
  view->setResources(nullptr);
  // Quitting: the view goes before its profile.
  if (MessageWebEngine::shared().releasing()) delete view;
  else view->deleteLater();
}

void MessageWebViewPool::park(MessageWebView* view, const QString& key) {
  std::erase_if(kept_, [&](const Kept& k) {
    if (k.view && k.view != view && k.key == key) k.view->deleteLater(); // replaced: nobody holds it
    return !k.view || k.key == key || k.view == view;
  });
  // Quitting: nothing is kept.
  if (MessageWebEngine::shared().releasing() || view->failed() || (!view->loadedDocument() && !view->loading())) {
    drop(view);
    return;
  }
  quieten(view);
  // A loading view's page still asks for its images: the resources stay until the load ends.
  if (!view->loading()) view->setResources(nullptr);
  view->setParent(nullptr);
  // A view keeps drawing surfaces the size it last had (the engine's frame, the widget's copy of
  // it and the compositor's), and a view sized to a long message is tens of thousands of pixels
  // high: a hidden one keeps them all, some 150 MB for a long newsletter. Parked, it is one pixel
  // high (its width, and so the page's layout, stay) and shown off screen, so that the engine
  // draws that pixel and lets the big surfaces go; the host that takes it back sizes and shows it.
  view->setFixedHeight(1);
  view->setAttribute(Qt::WA_DontShowOnScreen, true);
  view->setAttribute(Qt::WA_ShowWithoutActivating, true);
  view->setAttribute(Qt::WA_QuitOnClose, false);
  view->show();
  kept_.push_back({key, view});
  if (kept_.size() > capacity) {
    if (kept_.front().view) kept_.front().view->deleteLater();
    kept_.erase(kept_.begin());
  }
}

MessageWebView* MessageWebViewPool::take(const QString& key) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->key != key) continue;
    if (!it->view) {
      kept_.erase(it);
      return nullptr;
    }
    if (it->view->failed()) {
      // Its load failed while it was parked: never shown again.
      drop(it->view);
      kept_.erase(it);
      return nullptr;
    }
    if (it->view->window() != it->view && it->view->isVisible()) return nullptr;
    MessageWebView* view = it->view;
    kept_.erase(it);
    view->hide();
    view->setAttribute(Qt::WA_DontShowOnScreen, false);
    return view;
  }
  return nullptr;
}

bool MessageWebViewPool::discard(MessageWebView* view) {
  auto found = std::find_if(kept_.begin(), kept_.end(), [view](const Kept& k) { return k.view == view; });
  if (found == kept_.end()) return false;
  kept_.erase(found);
  drop(view);
  return true;
}

void MessageWebViewPool::clear() {
  std::vector<Kept> kept;
  kept.swap(kept_);
  for (auto& k : kept) delete k.view.data();
}

} // namespace brisvane
