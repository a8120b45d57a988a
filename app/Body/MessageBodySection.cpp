/*
 * Turns the state of a body model into widgets. The constructor makes the model, builds the first
 * content and starts the load; after that, a change of the model runs rebuild(), which chooses
 * placeholder, formatted page or plain text. content_ is thrown away and made anew at each switch,
 * while web_ is lifted out first and used again. Sections and views also outlive a column:
 * KeptBodySections moves whole sections into the next one, and the view pool carries loaded pages
 * between sections.
 */
#include "Body/ViewText.h"
#include "Body/MessageBodySection.h"

#include "Body/BodyWidgets.h"
#include "Body/HTMLMessageModel.h"
#include "Body/MessageLinks.h"
#include "Body/MessageWebModule.h"
#include "Body/MessageWebView.h"
#include "Body/PlainBodyText.h"
#include "Body/OffMain.h"
#include "Body/RemoteContentStore.h"
#include "Bridge/EngineBridge.h"
#include "Engine/EngineStoreAdapter.h"
#include "Kit/ElidedLabel.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/LayOutNow.h"
#include "Kit/Theme.h"
#include "Shell/AppStore.h"
#include "Shell/Perf.h"
#include "Shell/SettingsStore.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

MessageBodySection::MessageBodySection(AppStore& store, const Email& email, const ThreadMsg& msg, int idx,
                                       bool provisional, QWidget* parent)
    : QWidget(parent), store_(store), emailID_(email.id), threadSize_(email.thread.size()), msg_(msg), idx_(idx), provisional_(provisional) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(12);
  auto& prefs = RemoteContentStore::forDefaults(store.defaults());
  std::optional<QUuid> key;
  if (store.engineRuns()) key = quuid(msg.id);
  model_ = new HTMLMessageModel(key, prefs, store.settings(), store.clock(), this);
  connect(model_, &HTMLMessageModel::changed, this, &MessageBodySection::rebuild);
  // Joins the settings that call for a new plan into one string, so that a signal about an
  // unrelated setting compares equal and costs no replan. Per-message choices are not part of it,
  // so the code that makes one calls replan() itself. The lambda outlives the constructor: its
  // reference is to the store object behind prefs, not to the local name.
  auto signature = [this, &prefs] {
    std::string s;
    for (const auto& sender : prefs.allowedSenders()) s += sender + "\n";
    s += std::to_string(prefs.preferPlainText()) + std::to_string(prefs.textSize()) +
         std::to_string(store_.settings().remoteImages()) + std::to_string(store_.settings().blockTrackers());
    return s;
  };
  // The baseline is taken before the signals are connected, so the first signal is compared with
  // the state the model started from.
  signature_ = signature();
  auto changed = [this, signature] {
    const std::string now = signature();
    if (now != signature_) {
      signature_ = now;
      model_->replan();
    }
  };
  connect(&prefs, &RemoteContentStore::changed, this, changed);
  connect(&store.settings(), &SettingsStore::changed, this, [this, changed](const QString& key) {
    changed();
    if (key == "settings.general.messageBackground") rebuild();
  });
  rebuild();
  startLoad();
}

MessageBodySection* MessageBodySection::make(AppStore& store, const Email& email, const ThreadMsg& msg, int idx,
                                             bool provisional, QWidget* parent) {
  if (KeptBodySections::current_ != nullptr)
    if (MessageBodySection* kept = KeptBodySections::current_->take(email, msg, idx, provisional)) {
      kept->emailID_ = email.id;
      // mayShow() compares the entry at this position but not the length of the thread, so a kept
      // section may come from a conversation that has since grown or shrunk; the size is brought
      // up to date here.
      kept->threadSize_ = email.thread.size();
      kept->setParent(parent);
      return kept;
    }
  return new MessageBodySection(store, email, msg, idx, provisional, parent);
}

bool MessageBodySection::mayShow(const Email& email) const {
  // The order matters: a negative idx_ would become a huge number in the cast, and the bounds test
  // has to pass before the thread is indexed. A released section has given its view away and never
  // qualifies.
  return !released_ && email.id == emailID_ && idx_ >= 0 && static_cast<std::size_t>(idx_) < email.thread.size() &&
         email.thread[static_cast<std::size_t>(idx_)] == msg_;
}

// Scopes nest as a stack: opening B while A is open makes B current, and the end of B makes A
// current again. They must therefore end in the reverse order of their opening. The sections are
// held by guarded pointers, so one deleted in the meantime reads as null.
KeptBodySections::KeptBodySections(std::vector<MessageBodySection*> sections) : outer_(current_) {
  for (auto* section : sections) sections_.emplace_back(section);
  current_ = this;
}

KeptBodySections::~KeptBodySections() { current_ = outer_; }

MessageBodySection* KeptBodySections::take(const Email& email, const ThreadMsg& msg, int idx, bool provisional) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    MessageBodySection* section = it->data();
    // mayShow() checks the section against the thread's own entry; the comparison of msg_ with msg
    // also ties it to the entry the caller asked for, in case the two differ.
    if (section == nullptr || section->idx_ != idx || section->provisional_ != provisional || !section->mayShow(email) ||
        !(section->msg_ == msg))
      continue;
    // Erasing makes sure that a section is handed out once, and that left() no longer lists it.
    // The iterator is not used after this.
    sections_.erase(it);
    return section;
  }
  return nullptr;
}

std::vector<MessageBodySection*> KeptBodySections::left() const {
  std::vector<MessageBodySection*> out;
  for (const auto& section : sections_)
    if (section) out.push_back(section.data());
  return out;
}

// The child widgets and the model are still alive in this body, since QWidget's destructor deletes
// children after it. A view that is neither dropped nor parked here, because it failed or has no
// cache key, is deleted that way with the section.
MessageBodySection::~MessageBodySection() {
  if (slowTimer_ != 0) store_.clock().cancel(slowTimer_);
  if (web_ != nullptr) {
    // A page still loading is not parked: its requests are answered by this section's resources,
    // which go now.
    if (web_->loading()) MessageWebViewPool::drop(web_);
    else if (model_->cacheKey() && !web_->failed()) MessageWebViewPool::shared().park(web_, model_->cacheKey()->toString());
    web_ = nullptr;
  }
  // A view handed on while loading whose load has not ended (the section went before it, as with
  // the reader itself): the answers its page waits for go with this section, so it is not kept
  // in the pool, and a host that took it loads its document again.
  if (handedOn_ && handedOn_->loading() && !MessageWebViewPool::shared().discard(handedOn_)) handedOn_->reload();
}

MessageWebView* MessageBodySection::releaseView() {
  // Set before the early return, so that the section stops rebuilding and is no longer offered for
  // keeping even when there is no view to hand on.
  released_ = true;
  if (web_ == nullptr || !model_->cacheKey() || web_->failed()) return nullptr;
  // The guarded pointer shows whether the view still exists after park(). web_ is cleared before
  // that call, so the destructor cannot park or drop the same view again.
  QPointer<MessageWebView> view(web_);
  web_ = nullptr;
  MessageWebViewPool::shared().park(view, model_->cacheKey()->toString());
  if (!view || !view->loading()) return nullptr;
  handedOn_ = view;
  return view;
}

void MessageBodySection::startLoad() {
  model_->setViewFailed(false);
  slow_ = false;
  if (slowTimer_ != 0) store_.clock().cancel(slowTimer_);
  QPointer<MessageBodySection> self(this);
  // Until the delay has passed the placeholder stays without bars, so a quick load shows no
  // flicker of them. slow_ remembers that it has passed, for placeholders built later. Setting
  // slowTimer_ to 0 marks the timer as spent, so that nobody cancels it afterwards. The guarded
  // pointer covers a section deleted before the timer fires.
  slowTimer_ = store_.clock().schedule(0.18, [self] {
    if (!self) return;
    self->slowTimer_ = 0;
    self->slow_ = true;
    if (self->cover_ != nullptr) self->cover_->setShown(true);
  });
  model_->load(store_, emailID_, threadSize_, msg_, idx_, provisional_);
}

void MessageBodySection::clearContent() {
  if (web_ != nullptr) {
    // Kept out of the way while the rest of the content is rebuilt; reused by showHTML.
    web_->setParent(this);
    web_->hide();
  }
  if (content_ != nullptr) {
    content_->hide();
    column_->removeWidget(content_);
    // Deletion waits for the event loop, because the content may be replaced from within a handler
    // of one of its own widgets, such as a button of the remote-content banner.
    content_->deleteLater();
    content_ = nullptr;
    // The cover is part of content_ and goes with it; the timer and showHTML() test this pointer
    // for null.
    cover_ = nullptr;
  }
}

// Runs at every change of the model, so the loading state and the state without an engine return
// early when they are already on show. Html without a plan, or with a failed view, leaves the
// switch and ends as plain text, with a notice where there is a reason to tell.
void MessageBodySection::rebuild() {
  if (released_) return;
  if (!store_.engineRuns()) {
    if (showing_ != "plain") showPlain({});
    return;
  }
  switch (model_->phase()) {
  case HTMLMessageModel::Phase::loading:
    if (showing_ != "loading") showLoading();
    return;
  case HTMLMessageModel::Phase::html:
    if (model_->plan() && !model_->viewFailed()) {
      showHTML();
      return;
    }
    break;
  case HTMLMessageModel::Phase::plain:
    break;
  }
  QString notice;
  // A failed view is looked at before the plan's own reason, since the plan may well be fine when
  // the viewer is not. The error of the web module, if there is one, is the more exact of the two
  // messages.
  if (model_->viewFailed() && !MessageWebModule::current().error().isEmpty()) {
    notice = "The message viewer could not be loaded (" + MessageWebModule::current().error() + "). Showing plain text.";
  } else if (model_->viewFailed()) {
    notice = "The message could not be displayed safely. Showing plain text.";
  } else if (model_->plan()) {
    // Three fallback reasons have a notice; with any other reason the plain text appears without
    // one.
    if (auto reason = model_->plan()->kind.plainReason()) {
      if (*reason == PlainFallbackReason::tooLarge)
        notice = "The formatted version of this message is too large to show safely. Showing plain text.";
      else if (*reason == PlainFallbackReason::truncated)
        notice = "The formatted version of this message is too complex to show safely. Showing plain text.";
      else if (*reason == PlainFallbackReason::nothingVisible)
        notice = "The formatted version of this message has nothing readable. Showing plain text.";
    }
  }
  showPlain(notice);
}

void MessageBodySection::showLoading() {
  clearContent();
  showing_ = "loading";
  // A reserved height from the model is preferred to the estimate from the message, so that the
  // column moves less when the body arrives.
  const double height = model_->reserved().value_or(BodyPlaceholder::estimate(msg_));
  auto* placeholder = new BodyPlaceholder(height, this);
  placeholder->setShown(slow_);
  cover_ = placeholder;
  content_ = placeholder;
  column_->addWidget(content_);
}

QWidget* MessageBodySection::paragraphs() {
  QPointer<AppStore> store(&store_);
  // Plain text carries no assessment of its links, so none is passed and MessageLinks::open judges
  // the address itself. The guarded pointer makes a click after the store has gone do nothing.
  return new PlainBodyText(msg_.body, idx_, [store](const QUrl& url) {
    if (store) MessageLinks::open(url, std::nullopt, *store, MessageLinks::composeWindow());
  }, this);
}

void MessageBodySection::showPlain(const QString& notice) {
  clearContent();
  showing_ = model_->viewFailed() ? "failed" : "plain";
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  if (!notice.isEmpty()) {
    auto* row = new QWidget(box);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(Icons::pixmap("doc.plaintext", Theme::shared().color(DS::text3), 12, devicePixelRatioF()));
    auto* text = new QLabel(notice, row);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(Theme::font(12));
    text->setStyleSheet("color: " + css(DS::text3));
    line->addWidget(icon, 0, Qt::AlignTop);
    line->addWidget(text, 1);
    ax(row, "reader.message." + QString::number(idx_) + ".plainNotice", notice);
    column->addWidget(row);
  }
  QWidget* text = paragraphs();
  // The offer needs an email id to read the stored text by, so without one a cut body gets no
  // notice. The text widget exists before the notice, which must know what to replace, but is
  // added after it and so stands below.
  if (msg_.bodyCut && msg_.emailID) column->addWidget(cutNotice(box, text));
  column->addWidget(text);
  content_ = box;
  column_->addWidget(content_);
  store_.perf().endAfterCommit("messageBody");
}

QWidget* MessageBodySection::cutNotice(QWidget* box, QWidget* text) {
  const QString prefix = "reader.message." + QString::number(idx_) + ".";
  const QString said = "This message is longer than the reader shows at once: only its first part is shown.";
  // The words over the width of the body, the offer under them.
  auto* row = new QWidget(box);
  ax(row, prefix + "notShown", said);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  auto* icon = new QLabel(row);
  icon->setPixmap(Icons::pixmap("doc.plaintext", Theme::shared().color(DS::text3), 12, devicePixelRatioF()));
  line->addWidget(icon, 0, Qt::AlignTop);
  auto* words = elidedLabel(said, row, 12, DSFontWeight::regular, DS::text3);
  words->setMaxLines(4);
  line->addWidget(words, 1);
  column->addLayout(line);
  // The reply may come after the content was rebuilt or the section deleted. The button, the text
  // and the notice are therefore all held by guarded pointers and tested again before use.
  QPointer<QPushButton> show = new QPushButton("Show whole message", row);
  show->setObjectName(prefix + "showWhole");
  show->setFont(Theme::font(12, DSFontWeight::medium));
  show->setCursor(Qt::PointingHandCursor);
  show->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 12px; "
                              "padding: 2px 10px; }")
                          .arg(css(DS::teal), css(DS::tintBorder)));
  column->addWidget(show, 0, Qt::AlignLeft);
  QPointer<MessageBodySection> self(this);
  QPointer<QWidget> shown(text), notice(row);
  connect(show, &QPushButton::clicked, this, [self, show, shown, notice] {
    if (!self || !show) return;
    auto bridge = self->store_.sharedBridge();
    if (!bridge || !self->msg_.emailID) return;
    // Disabled while the read runs, so that a second click cannot start another one; a failed read
    // enables it again for a new try.
    show->setEnabled(false);
    show->setText("Loading\u2026");
    auto engine = bridge->engine();
    // The id is looked up here on the main thread. The worker captures the engine and the id by
    // value and so never touches the section or the store.
    const MessageID id = bridge->adapter().messageID(*self->msg_.emailID);
    // Read and cut into paragraphs off the main thread: the whole of a long body is megabytes.
    offMain<std::optional<std::vector<std::string>>>(
        self, [engine, id]() -> std::optional<std::vector<std::string>> {
          try {
            const auto whole = engine->wholeText(id);
            if (!whole) return std::nullopt;
            return EngineStoreAdapter::paragraphs(*whole);
          } catch (...) {
            // An exception counts the same as a missing text: both reach the reply as none and
            // lead to the short message and the restored button.
            return std::nullopt;
          }
        },
        [self, show, shown, notice](std::optional<std::vector<std::string>> whole) {
          if (!self) return;
          if (!whole) {
            if (show) {
              show->setEnabled(true);
              show->setText("Show whole message");
            }
            self->store_.flash("Could not read the whole message");
            return;
          }
          self->showWhole(BodyParagraphs(std::move(*whole)), shown, notice);
        });
  });
  return row;
}

void MessageBodySection::showWhole(BodyParagraphs whole, QWidget* shown, QWidget* notice) {
  // Null when the content was replaced while the text was being read; the late reply is then
  // dropped.
  if (content_ == nullptr || shown == nullptr) return;
  auto* column = qobject_cast<QVBoxLayout*>(content_->layout());
  if (column == nullptr) return;
  QPointer<AppStore> store(&store_);
  auto* text = new PlainBodyText(std::move(whole), idx_, [store](const QUrl& url) {
    if (store) MessageLinks::open(url, std::nullopt, *store, MessageLinks::composeWindow());
  }, content_);
  // The keyboard, if it was on the notice's button, stays in the message.
  const bool focused = notice != nullptr && notice->isAncestorOf(QApplication::focusWidget());
  column->replaceWidget(shown, text);
  shown->hide();
  shown->deleteLater();
  if (notice != nullptr) {
    notice->hide();
    column->removeWidget(notice);
    notice->deleteLater();
  }
  // A child made under a parent that is already visible starts out hidden, so it is shown before
  // it is given the focus.
  text->setVisible(true);
  if (focused) text->setFocus(Qt::OtherFocusReason);
}

// Expects a plan, which rebuild() has checked. With the same document already on show it adjusts
// just the cover and the height and leaves the page alone; a different document gets new content
// around the view.
void MessageBodySection::showHTML() {
  const RenderPlan& plan = *model_->plan();
  const bool sameDocument = showing_ == "html" && web_ != nullptr && shownDocument_ == plan.document;
  if (sameDocument) {
    if (cover_ != nullptr) cover_->setVisible(!model_->revealed());
    // The fraction is cut off: 640.7 gives 640. If the view is already 640 high, the layout pass
    // is skipped.
    const int height = static_cast<int>(model_->height());
    const bool changed = web_->height() != height;
    web_->setFixedHeight(height);
    if (changed) layOutUpNow(web_);
    return;
  }
  clearContent();
  showing_ = "html";
  shownDocument_ = plan.document;
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  QPointer<HTMLMessageModel> model(model_);
  auto& prefs = RemoteContentStore::forDefaults(store_.defaults());
  // Builds the handler for one choice: it stores the choice under the message's key and then
  // replans. The handler belongs to a banner or chip, and the guarded pointer covers a model that
  // has gone by the time of the click.
  auto choose = [model, &prefs](RemoteContentChoice choice) {
    return [model, &prefs, choice] {
      if (!model) return;
      prefs.setChoice(choice, model->messageKey());
      model->replan();
    };
  };
  // Blocked images in block mode get the banner with its offers. Otherwise an HTML plan with
  // something to count gets the chip: in block mode, 3 blocked gives the banner, while 0 blocked
  // and 2 trackers gives the chip. With all counts at zero there is neither.
  if (plan.mode == RemoteImageMode::block && plan.blockedCount() > 0) {
    column->addWidget(new RemoteBanner(
        plan, idx_, !model_->sender().empty(), choose(RemoteContentChoice::loadOnce),
        [model, &prefs] {
          if (!model) return;
          prefs.allow(model->sender());
          model->replan();
        },
        choose(RemoteContentChoice::loadAll), box));
  } else if (plan.kind.isHTML() && (plan.blockedCount() > 0 || plan.trackerCount() > 0 || plan.loadedCount() > 0)) {
    column->addWidget(new RemoteSummaryChip(plan, idx_, choose(RemoteContentChoice::loadAll), box));
  }
  auto* stack = new QWidget(box);
  auto* layers = new QStackedLayout(stack);
  // StackAll keeps both layers visible, so the page can be laid out and report its height while
  // the cover lies over it.
  layers->setStackingMode(QStackedLayout::StackAll);
  // The view is looked for in order of cost: the one kept by clearContent(), then one parked under
  // this message's key, then a new one.
  if (web_ == nullptr && model_->cacheKey()) web_ = MessageWebViewPool::shared().take(model_->cacheKey()->toString());
  if (web_ == nullptr) web_ = new MessageWebView();
  web_->setParent(stack);
  ax(web_, "reader.message." + QString::number(idx_) + ".content", "Message content");
  web_->setResources(model_->resources());
  web_->setFlaggedLinks(plan.flaggedLinks());
  web_->setFixedHeight(static_cast<int>(model_->height()));
  // With the "match" setting or a plan that follows the theme, the page takes the card colour and
  // is dark when the app is. Otherwise it is white and light, also in a dark app.
  const bool matchApp = store_.settings().messageBackground() == "match" || plan.followsTheme();
  web_->setPageBackground(matchApp ? Theme::shared().color(DS::card) : QColor(Qt::white));
  web_->setDarkAppearance(matchApp && Theme::shared().appearance() == DSAppearance::dark);
  // A view can outlive this section in the pool, so the callbacks that need the section hold a
  // guarded pointer to it. A view taken from the pool has its former callbacks replaced here.
  QPointer<MessageBodySection> self(this);
  web_->onHeight = [self](double height) {
    if (!self) return;
    self->model_->setHeight(height);
    // Tested again after setHeight(), because a change of the model can run rebuild(), which may
    // alter what is on show.
    if (!self->web_) return;
    // The page learns its height after the reader was laid out: the column around it takes the
    // new height in the same turn, never a frame later with the view over what follows it.
    const bool changed = self->web_->height() != static_cast<int>(height);
    self->web_->setFixedHeight(static_cast<int>(height));
    if (changed) layOutUpNow(self->web_);
  };
  web_->onReady = [self] {
    if (!self) return;
    // The cover is not touched here: its visibility follows revealed(), which showHTML() reads on
    // its path for an unchanged document.
    self->model_->setRevealed(true);
    self->store_.perf().endAfterCommit("messageBody");
  };
  web_->onFailure = [self] {
    // The flag makes rebuild() choose plain text from then on; startLoad() clears it.
    if (self) self->model_->setViewFailed(true);
  };
  web_->onOpenLink = [self](const QUrl& url, const LinkClickAssessment& assessment) {
    if (self) MessageLinks::open(url, assessment, self->store_, MessageLinks::composeWindow());
  };
  web_->onMailto = [](const MailtoLink& link) { MessageLinks::composeWindow()(MessageLinks::mailtoRequest(link)); };
  layers->addWidget(web_);
  cover_ = new BodyPlaceholder(model_->reserved().value_or(BodyPlaceholder::estimate(msg_)), stack);
  cover_->setShown(slow_);
  layers->addWidget(cover_);
  cover_->raise();
  cover_->setVisible(!model_->revealed());
  web_->show();
  column->addWidget(stack);
  content_ = box;
  column_->addWidget(content_);
  // Comes last, since loading may at once ask for resources and report back: the resources, the
  // flagged links, the colours and the callbacks must be in place by then.
  web_->showDocument(plan.document);
}

} // namespace brisvane
