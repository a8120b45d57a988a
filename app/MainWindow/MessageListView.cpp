/*
 * Builds the message column and keeps it in step with AppStore. Input goes one way: clicks, search
 * text, filters and keys call the store, whose changed signal returns to storeChanged, where the
 * bits of the change select what is rebuilt. The body switches between the rows page and a single
 * placeholder, and the model has to be reloaded before a row is looked up or scrolled to. Pull,
 * refresh and loading older mail each keep a small flag, so that repeated events do not start the
 * same work twice.
 */
#include "MainWindow/MessageListView.h"

#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FocusRing.h"
#include "Kit/FormControls.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "MainWindow/BulkSelection.h"
#include "MainWindow/ListStates.h"
#include "MainWindow/MessageListModel.h"
#include "MainWindow/MessageRowDelegate.h"
#include "MainWindow/NoticeStack.h"
#include "MainWindow/RowChips.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Shell/AppStore.h"
#include "Shell/ComposeRequest.h"
#include "Shell/Perf.h"
#include "Shell/ReaderHooks.h"
#include "Support/Text/Unicode.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

/// A filter pill: a capsule, filled with `DS.text` while active.
class FilterPill final : public QAbstractButton {
public:
  // The key becomes part of the identifier "list.filter." + key. rebuildHeader finds the active
  // pill by comparing that same string with the object name, so the two spellings have to stay
  // equal.
  FilterPill(const QString& key, const QString& label, QWidget* parent) : QAbstractButton(parent), key_(key) {
    setText(label);
    ax(this, "list.filter." + key, label);
    setFont(Theme::font(12, DSFontWeight::medium));
    setFixedHeight(26);
    setCursor(Qt::PointingHandCursor);
  }
  void setActive(bool active) {
    active_ = active;
    setAccessibleDescription(active ? "selected" : "");
    update();
  }
  bool active() const { return active_; }
  // Leaves 11 pixels on either side of the text: a label 48 wide gives a pill of 70 by 26.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 22, 26}; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& t = Theme::shared();
    // A pen one pixel wide is centred on the path, so the rectangle is drawn in by half a pixel to
    // keep the outline sharp and inside the widget. At height 26 this leaves 25, and half of that,
    // 12.5, makes the ends round.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(t.color(active_ ? DS::text : DS::hairline), 1));
    p.setBrush(t.color(active_ ? DS::text : DS::card));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(t.color(active_ ? DS::card : DS::textStrong));
    p.drawText(rect(), Qt::AlignCenter, ownDirection(text()));
  }

private:
  QString key_;
  bool active_ = false;
};

// A query of nothing but white space comes out empty, and so counts as no search both for the
// placeholder and for loading older mail.
QString trimmedQuery(const std::string& query) {
  return QString::fromStdString(text::trimmingWhiteSpaceAndLineBreaks(query));
}

} // namespace

// ---------------------------------------------------------------- the rows

MessageRowsView::MessageRowsView(AppStore& store, MessageListModel& model, MessageRowDelegate& delegate, QWidget* parent)
    : QListView(parent), store_(store), model_(model), delegate_(delegate) {
  setObjectName("list.rows");
  setModel(&model_);
  setItemDelegate(&delegate_);
  // What is selected lives in the store and is painted by the delegate through the model. Qt's own
  // selection stays off so that there is no second one to disagree with it.
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  // Without tracking, Qt sends moves only while a button is down, and the hover in mouseMoveEvent
  // would not follow the pointer.
  setMouseTracking(true);
  // rebuildBody adds a distance in pixels to the scroll bar's value. That sum is right only while
  // the bar counts pixels and not items.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // A row is as wide as the view: laid out again when the view narrows (its vertical scroll bar
  // appears), never scrolled sideways.
  setResizeMode(QListView::Adjust);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setViewportMargins(6, 4, 6, 8);
  setSpacing(0);
  viewport()->setAutoFillBackground(false);
  setStyleSheet("QListView { background: transparent; border: none; }");
}

// The search starts at row 0, stops at the first hit and does not wrap, so it covers the whole
// list once. An unknown identifier gives an invalid index.
QModelIndex MessageRowsView::indexOfIdentifier(const QString& identifier) const {
  const auto found = model_.match(model_.index(0), MessageListModel::IdentifierRole, identifier, 1, Qt::MatchExactly);
  return found.isEmpty() ? QModelIndex() : found.front();
}

// The common path of mouse clicks and of callers that give a row number. A row out of range is
// ignored, since the model's email() does no check of its own.
void MessageRowsView::clickRow(int row, Qt::KeyboardModifiers modifiers) {
  if (row < 0 || row >= model_.rowCount()) return;
  // Clicking a row ends any editing first (a search field keeps no half-typed state).
  if (QWidget* focus = QApplication::focusWidget(); focus && (qobject_cast<QLineEdit*>(focus) != nullptr)) focus->clearFocus();
  // Taken as a copy: picking or opening changes the store, which can reload the model and replace
  // the row a reference would point into.
  const Email e = model_.email(row);
  // Ctrl is tested first, so Ctrl and Shift together act as Ctrl alone. On macOS Qt reports the
  // Command key as this modifier.
  if (modifiers & Qt::ControlModifier) BulkSelection::pick(store_, e, false);
  else if (modifiers & Qt::ShiftModifier) BulkSelection::pick(store_, e, true);
  else store_.open(e);
}

// Acts on the press and does not call the base class, so QListView's own press handling stays out
// of the way. Other buttons, and a press below the last row, do nothing.
void MessageRowsView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) return;
  const Email e = model_.email(index.row());
  const QRect rect = visualRect(index);
  auto& chips = RowChips::shared();
  // Chips are tried before the row, so pressing one does not also open the message. The delegate
  // supplies the same rectangles it paints. The press ends here even when the chip's hook is not
  // set.
  for (const char* slot : {"unsub", "otp"}) {
    if (auto chip = delegate_.chipRect(e, rect, slot); chip && chip->contains(event->position().toPoint())) {
      if (std::string(slot) == "unsub" && chips.startUnsubscribe) chips.startUnsubscribe(e);
      if (std::string(slot) == "otp" && chips.copyOneTimeCode) chips.copyOneTimeCode(e);
      return;
    }
  }
  clickRow(index.row(), event->modifiers());
}

// Empty on purpose: the press has already acted, and the base class must not add a click of its
// own.
void MessageRowsView::mouseReleaseEvent(QMouseEvent*) {}

// Qt delivers a double click as press, release, double click, release. The second press arrives
// only here, which is why this handler calls clickRow itself.
void MessageRowsView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) return;
  // Each click of a double click already acted; a draft also reopens in a compose window.
  const Email e = model_.email(index.row());
  clickRow(index.row(), event->modifiers());
  if (e.folder != "drafts") return;
  // A set openDraft hook takes the draft and ends the matter. Otherwise the request answers
  // through a callback with the compose data; an empty answer, or no registered opener, opens
  // nothing.
  if (RowChips::shared().openDraft) {
    RowChips::shared().openDraft(e);
  } else if (auto& request = ReaderHooks::shared().editDraftRequest) {
    request(store_, e.id, [](std::optional<ComposeRequest> compose) {
      if (compose && WindowOpeners::compose()) WindowOpeners::compose()(*compose);
    });
  }
}

void MessageRowsView::mouseMoveEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  const int row = index.isValid() ? index.row() : -1;
  // Moves within one row cost no repaint. When the row does change, the whole viewport is updated,
  // because the row left behind has to lose its highlight and its hover chip as well.
  if (row != delegate_.hoveredRow()) {
    delegate_.setHoveredRow(row);
    viewport()->update();
  }
}

void MessageRowsView::leaveEvent(QEvent* event) {
  delegate_.setHoveredRow(-1);
  viewport()->update();
  QListView::leaveEvent(event);
}

void MessageRowsView::wheelEvent(QWheelEvent* event) {
  // Touch pads that report pixels are followed exactly. A wheel reports angles, usually 120 a
  // notch, which becomes 30 pixels here.
  const int dy = event->pixelDelta().y() != 0 ? event->pixelDelta().y() : event->angleDelta().y() / 4;
  if (dy > 0 && verticalScrollBar()->value() == verticalScrollBar()->minimum()) {
    // Scrolling up at the top pulls the list past it; the pull settles back when scrolling stops.
    pull_ -= dy;
    if (onPull) onPull(pull_);
    // Each pull event takes a new number and starts its own timer; only the timer holding the
    // latest number resets the pull. Three notches in quick succession give -30, -60 and -90, then
    // a single return to 0 a quarter of a second after the last.
    const int generation = ++pullGeneration_;
    // The timer may fire after the view is gone, so it holds a guarded pointer, which Qt clears
    // when the view is destroyed.
    QPointer<MessageRowsView> self(this);
    store_.clock().schedule(0.25, [self, generation] {
      if (!self || generation != self->pullGeneration_) return;
      self->pull_ = 0;
      if (self->onPull) self->onPull(0);
    });
    event->accept();
    return;
  }
  QListView::wheelEvent(event);
}

// ---------------------------------------------------------------- the column

MessageListView::MessageListView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  // The order matters: the delegate keeps a reference to the model, and the rows view created
  // further down keeps references to both.
  model_ = std::make_unique<MessageListModel>(store_);
  delegate_ = std::make_unique<MessageRowDelegate>(*model_);
  auto* card = new RoundedBox(DS::card, 10, this);
  card->setBorder(DS::cardBorder);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);
  axContainer(card, "list.root", "Message list");
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(card);
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(14, 14, 14, 10);
  headerColumn->setSpacing(12);
  auto* top = new QHBoxLayout();
  top->setSpacing(6);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(1);
  // A folder's name may be longer than a narrow list has room for: it ends in "…".
  title_ = elidedLabel("", header, 17, DSFontWeight::semibold, DS::text);
  title_->setObjectName("list.title");
  scope_ = tokenLabel("", 12, DSFontWeight::regular, DS::text3, header);
  scope_->setObjectName("list.scope");
  titles->addWidget(title_);
  titles->addWidget(scope_);
  top->addLayout(titles, 1);
  refresh_ = new CircleIconButton("arrow.clockwise", "Refresh", "list.refresh", header);
  // The button goes straight to startRefresh, so the 1.2 second wait that pullChanged applies does
  // not hold it back.
  connect(refresh_, &QAbstractButton::clicked, this, [this] { startRefresh(); });
  top->addWidget(refresh_);
  auto* compose = new CircleIconButton("square.and.pencil", "New message", "list.compose", header);
  connect(compose, &QAbstractButton::clicked, this, [] {
    if (auto& open = WindowOpeners::compose()) open(ComposeRequest{});
  });
  top->addWidget(compose);
  headerColumn->addLayout(top);
  search_ = new SearchField("Search", "list.search", "Search mail", "list.clearSearch", 32, header);
  connect(search_, &SearchField::textChanged, this, [this](const QString& text) { store_.setQuery(text.toStdString()); });
  headerColumn->addWidget(search_);
  auto* pills = new QHBoxLayout();
  pills->setSpacing(6);
  pills->addWidget(pill("all", "All mail"));
  pills->addWidget(pill("unread", "Unread"));
  pills->addWidget(pill("starred", "Starred"));
  pills->addStretch();
  headerColumn->addLayout(pills);
  column->addWidget(header);
  auto* divider = new RoundedBox(DS::rowDivider, 0, card);
  divider->setFixedHeight(1);
  column->addWidget(divider);
  notices_ = new NoticeStack(store_, card);
  column->addWidget(notices_);

  body_ = new QStackedWidget(card);
  auto* listPage = new QWidget(body_);
  auto* listColumn = new QVBoxLayout(listPage);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  rows_ = new MessageRowsView(store_, *model_, *delegate_, listPage);
  rows_->onPull = [this](double offset) { pullChanged(offset); };
  listColumn->addWidget(rows_, 1);
  loadMore_ = listPlaceholder("list.loadMore", "Loading older mail\u2026", "", "", false, true, listPage);
  static_cast<QVBoxLayout*>(loadMore_->layout())->setContentsMargins(0, 14, 0, 14);
  listColumn->addWidget(loadMore_);
  loadMore_->hide();
  body_->addWidget(listPage);
  column->addWidget(body_, 1);
  // Both signals are needed: scrolling moves the value, while rows coming in or a resized window
  // may change only the range, and either can bring the end of the list into view.
  connect(rows_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateLoadMore(); });
  connect(rows_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateLoadMore(); });

  // A child of the rows view but in no layout, so it floats above the rows; startRefresh sizes and
  // places it by hand each time.
  refreshPill_ = new RoundedBox(DS::card, 15, rows_);
  static_cast<RoundedBox*>(refreshPill_)->setBorder(DS::hairline);
  refreshPill_->setObjectName("list.refreshing");
  auto* pillRow = new QHBoxLayout(refreshPill_);
  pillRow->setContentsMargins(13, 0, 13, 0);
  pillRow->setSpacing(7);
  pillRow->addWidget(new SmallSpinner(12, refreshPill_));
  pillRow->addWidget(tokenLabel("Refreshing\u2026", 11.5, DSFontWeight::medium, DS::text2, refreshPill_));
  refreshPill_->setFixedHeight(30);
  refreshPill_->hide();

  keys_ = new ListArrowKeys(this, {[this](int step) { store_.selectAdjacent(step); },
                                   [this] { BulkSelection::pickAllVisible(store_); },
                                   [this](ListArrowKeys::Triage triage) {
                                     const auto& s = store_.state();
                                     // Archive and trash need a selected message or at least two
                                     // picked ones. A single picked row without a selection does
                                     // not count, in line with how rows are drawn as selected.
                                     if (!s.selId && s.picked.size() < 2) return;
                                     if (triage == ListArrowKeys::Triage::archive) store_.move("archive", "Archived");
                                     else store_.move("trash", "Moved to Trash");
                                   }});
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) { storeChanged(fields.toInt()); });
  // All bits set fills every part for the first time. This stays last because the rebuild
  // functions use the widgets created above.
  storeChanged(0xffffffffu);
}

// Defined here and not in the header, because the header only declares the model and delegate
// types, and unique_ptr needs the full types to delete them.
MessageListView::~MessageListView() = default;

QWidget* MessageListView::pill(const QString& key, const QString& label) {
  auto* button = new FilterPill(key, label, this);
  connect(button, &QAbstractButton::clicked, this, [this, key] {
    store_.setFilter(key.toStdString());
    if (key == "unread") store_.scheduleReload();
  });
  pills_.push_back(button);
  return button;
}

// The bits are tested one group at a time, so a single change may rebuild the header, the notices
// and the body together.
void MessageListView::storeChanged(uint32_t fields) {
  if (fields & (AppStore::Box | AppStore::Account | AppStore::Filter | AppStore::Query | AppStore::Search |
                AppStore::SyncStatus | AppStore::Demo | AppStore::Accounts | AppStore::Notices))
    rebuildHeader();
  if (fields & (AppStore::Notices | AppStore::SyncStatus | AppStore::Accounts)) notices_->rebuild();
  if (fields & (AppStore::Emails | AppStore::Box | AppStore::Account | AppStore::Filter | AppStore::Query |
                AppStore::Search | AppStore::Selection | AppStore::Picked | AppStore::Mode | AppStore::Accounts |
                AppStore::Demo | AppStore::SyncStatus | AppStore::More)) {
    rebuildBody();
  }
  // Runs after rebuildBody, which the Selection bit also triggers, so the row is looked up in the
  // reloaded model.
  if (fields & AppStore::Selection) keepSelectionVisible();
  if (fields & AppStore::Query) search_->setFocusTick(store_.state().searchFocusTick);
}

void MessageListView::rebuildHeader() {
  title_->setFullText(qs(store_.boxTitle()));
  title_->setAccessibleName(title_->fullText());
  const auto scope = store_.scopeSubtitle();
  scope_->setText(scope ? qs(*scope) : QString());
  scope_->setVisible(scope.has_value());
  // The button stays busy until both the minimum display time and the store's own refresh are
  // over, whichever ends later.
  refresh_->setBusy(refreshing_ || store_.isRefreshing());
  // Written only when it differs. Text typed by the user already matches the store, so the cursor
  // is not disturbed and the textChanged connection does not start another round.
  if (search_->text().toStdString() != store_.state().query) search_->setText(qs(store_.state().query));
  for (auto* widget : pills_) {
    auto* p = static_cast<FilterPill*>(widget);
    p->setActive(p->objectName() == "list.filter." + qs(store_.state().filter));
  }
}

void MessageListView::rebuildBody() {
  // A patch keeps what the user looks at in place: the row at the top of the scrolled list stays
  // where it is, whatever came in or left above it.
  std::optional<std::pair<int64_t, int>> anchor;
  // At the very top no anchor is taken, so newly arrived rows come into view there.
  if (rows_->verticalScrollBar()->value() > 0) {
    const QModelIndex top = rows_->indexAt(QPoint(1, 1));
    if (top.isValid()) anchor = std::make_pair(model_->email(top.row()).id, rows_->visualRect(top).top());
  }
  model_->reload();
  // Layout is forced first so that visualRect gives the new positions. If the top row stood at -12
  // and two rows of 94 came in above it, it is now at 176; moved is 188, and scrolling by that
  // puts it back at -12. If the row itself is gone, the scroll position is left alone.
  if (anchor) {
    rows_->doItemsLayout();
    if (auto row = model_->rowOf(anchor->first)) {
      const int moved = rows_->visualRect(model_->index(*row)).top() - anchor->second;
      if (moved != 0) rows_->verticalScrollBar()->setValue(rows_->verticalScrollBar()->value() + moved);
    }
  }
  rows_->viewport()->update();
  const auto& visible = store_.visible();
  store_.perf().listBuilt(static_cast<int64_t>(visible.size()), store_.engineRuns());
  if (!visible.empty()) {
    body_->setCurrentIndex(0);
    updateLoadMore();
    return;
  }
  // The order decides: a query wins over the sync states, and those win over the plain empty box.
  // The key carries the query or the box title where the text shows it, so a new query builds a
  // new placeholder while a repeated change keeps the present one.
  const QString q = trimmedQuery(store_.state().query);
  std::string key;
  if (!q.isEmpty() && store_.state().searching) key = "searching";
  else if (!q.isEmpty()) key = "noResults:" + q.toStdString();
  else if (store_.isFetchingFirstMail()) key = "fetching";
  else if (store_.firstSyncFailed()) key = "failed";
  else key = "empty:" + store_.boxTitle();
  if (key != placeholderKey_ || placeholder_ == nullptr) {
    placeholderKey_ = key;
    // The old one stands until its successor is in place: a button of it that had the keyboard
    // focus passes it on, never to a control elsewhere in the window.
    QWidget* old = placeholder_;
    const KeptFocus focus = KeptFocus::take({old});
    if (key == "searching") placeholder_ = listPlaceholder("list.searching", "Searching\u2026", "", "", false, true, body_);
    else if (key.rfind("noResults:", 0) == 0)
      placeholder_ = listPlaceholder("list.noResults", "No results", "Nothing matches \u201C" + q + "\u201D.",
                                     "magnifyingglass", false, false, body_);
    else if (key == "fetching") placeholder_ = new FetchingMailView(body_);
    else if (key == "failed") placeholder_ = new SyncFailedView([this] { store_.refreshNow(); }, body_);
    else
      placeholder_ = listPlaceholder("list.empty", "No messages", qs(store_.boxTitle()) + " is empty.", "", true, false, body_);
    body_->addWidget(placeholder_);
    body_->setCurrentWidget(placeholder_);
    if (old) {
      focus.restore({placeholder_});
      body_->removeWidget(old);
      old->hide();
      old->deleteLater();
    }
  }
  // Needed for an unchanged key too: the placeholder is kept while rows are shown, and the stack
  // may still be on the list page.
  body_->setCurrentWidget(placeholder_);
}

void MessageListView::updateLoadMore() {
  const auto& s = store_.state();
  const bool wanted = !model_->rows().empty() && trimmedQuery(s.query).isEmpty() && s.filter != "unread" &&
                      s.moreToLoad.count(s.box) != 0;
  auto* bar = rows_->verticalScrollBar();
  // Showing the row shortens the list by its height; once shown it stays while the end is in view.
  const int slack = 4 + (loadMoreShown_ ? loadMore_->sizeHint().height() + 4 : 0);
  // With a row 45 high, value 998 of 1000 is within 4 of the end, so the row shows. The list
  // shrinks and the maximum becomes 1045; the slack is now 53, and 998 is still past 992. With the
  // small slack the row would hide again at once. A maximum of 0 means that everything fits.
  const bool atEnd = bar->maximum() == 0 || bar->value() >= bar->maximum() - slack;
  const bool shown = wanted && atEnd;
  loadMore_->setVisible(shown);
  // Each time the row comes into view it asks for older mail.
  if (shown && !loadMoreShown_) store_.loadMoreMail();
  loadMoreShown_ = shown;
}

void MessageListView::keepSelectionVisible() {
  const auto& sel = store_.state().selId;
  if (!sel) return;
  if (auto row = model_->rowOf(*sel)) rows_->scrollTo(model_->index(*row), QAbstractItemView::EnsureVisible);
}

void MessageListView::pullChanged(double offset) {
  // Coming back to within 8 pixels of rest arms the gesture again. Until then one long pull starts
  // no second refresh.
  if (offset >= -8) {
    pullArmed_ = true;
    return;
  }
  if (!pullArmed_ || refreshing_ || store_.isRefreshing() || !(offset < -60)) return;
  // Counted from the start of the last refresh, whether the button or a pull began it.
  if (lastRefreshAt_ && !(store_.clock().now() - *lastRefreshAt_ > 1.2)) return;
  pullArmed_ = false;
  startRefresh();
}

void MessageListView::startRefresh() {
  if (refreshing_ || store_.isRefreshing()) return;
  // Set before the store is called, so that a change it reports during the call already finds the
  // header busy.
  refreshing_ = true;
  lastRefreshAt_ = store_.clock().now();
  store_.refreshNow();
  // The width has to be settled before the pill is centred: a pill 110 wide in a list 360 wide
  // goes to x = 125.
  refreshPill_->adjustSize();
  refreshPill_->move((rows_->width() - refreshPill_->width()) / 2, 10);
  refreshPill_->show();
  refreshPill_->raise();
  refresh_->setBusy(true);
  QPointer<MessageListView> self(this);
  store_.clock().schedule(0.8, [self] {
    if (!self) return;
    self->refreshing_ = false;
    self->refreshPill_->hide();
    // The store may still be refreshing after 0.8 seconds, so the button's state is worked out
    // anew and not simply cleared.
    self->rebuildHeader();
  });
}

} // namespace brisvane
