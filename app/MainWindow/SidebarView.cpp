/*
 * Builds the sidebar column and keeps it in step with the store and the settings. build() makes
 * the whole widget tree, at the start and again on a theme change, and refresh() then patches that
 * tree when a change signal arrives. A SidebarRow is paired in rows_ with a function that computes
 * its Spec from the current state, so counts, titles and the selection change without a new
 * widget. The cards, the folder rows and the account rows come and go: their patch methods compare
 * what is wanted with what stands, and report whether they made anything so that the Tab order is
 * chained again. Clicks go out to the store, the settings, the engine driver or a window hook, and
 * do not repaint rows themselves.
 */
#include "MainWindow/SidebarView.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Contracts/Demo/Seed.h"
#include "Contracts/Demo/SeedText.h"
#include "Kit/AX.h"
#include "Kit/FocusRing.h"
#include "Kit/Buttons.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FocusRing.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "MainWindow/AccountMarkViews.h"
#include "MainWindow/FolderSheet.h"
#include "MainWindow/SidebarRow.h"
#include "Shell/WindowHooks.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Shell/ComposeRequest.h"
#include "Shell/PromptController.h"
#include "Shell/ScreenController.h"
#include "Shell/L10n.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QCollator>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QTextDocument>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {
using namespace zarodido;

namespace {

/// A scroll area that asks for its content's height at its own width (wrapped text is taller in a
/// narrow one), so that it scrolls only when the room is shorter than that.
class FittedScroll final : public QScrollArea {
public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    const QWidget* content = widget();
    if (content == nullptr) return QScrollArea::sizeHint();
    // Before the first layout the viewport may have no width yet; the content's preferred width
    // stands in until resizeEvent() asks again.
    const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    // A content height below zero counts as 0. The frame takes its width at the top and at the
    // bottom: content of 120 in a frame of 1 asks for 122.
    return {QScrollArea::sizeHint().width(), std::max(0, height) + 2 * frameWidth()};
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    // The hint depends on the width through text wrapping, so a new width has to make the parent
    // layout ask again. A change of height alone leaves the hint as it was and needs no new layout
    // round.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
  }
};

} // namespace

namespace {

// Box keys paired with their symbols, in the order the rows appear. The key is what the store gets
// in goBox() and what the row's identifier ends in; build() also hangs the Contacts, Tickets and
// Agent access rows on the key "starred", so renaming or dropping that key would lose them.
const std::vector<std::pair<std::string, std::string>>& nav() {
  static const std::vector<std::pair<std::string, std::string>> boxes = {
      {"inbox", "tray"},      {"starred", "star"},       {"snoozed", "clock"}, {"drafts", "doc"},
      {"sent", "paperplane"}, {"archive", "archivebox"}, {"junk", "xmark.bin"}, {"trash", "trash"}};
  return boxes;
}

// The line sits in a holder whose layout margins inset it at the sides. The caller places the
// holder, and can still give it room above and below, as the switcher's popover does.
QWidget* hairline(QWidget* parent, int left, int right) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(left, 0, right, 0);
  auto* line = new RoundedBox(DS::hairline, 0, holder);
  line->setFixedHeight(1);
  row->addWidget(line);
  return holder;
}

/// A card background: a rounded rectangle in a token at an opacity.
class CardBox final : public QWidget {
public:
  CardBox(DSColor fill, double opacity, double radius, QWidget* parent)
      : QWidget(parent), fill_(fill), opacity_(opacity), radius_(radius) {}
  // Asks for no repaint, so it is meant to be called while the card is being built, before it is
  // first shown.
  void setBorder(bool on) { border_ = on; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::shared().color(fill_);
    // The opacity multiplies the token's own alpha instead of replacing it: a token at alpha 0.5
    // drawn at 0.08 ends up at 0.04.
    fill.setAlphaF(static_cast<float>(fill.alphaF() * opacity_));
    p.setPen(border_ ? QPen(QColor::fromRgbF(Theme::shared().color(DS::teal).redF(), Theme::shared().color(DS::teal).greenF(),
                                             Theme::shared().color(DS::teal).blueF(), 0.6f),
                            1)
                     : QPen(Qt::NoPen));
    p.setBrush(fill);
    // The half pixel on each side centres the one pixel border on whole pixels inside the widget.
    // A card 100 wide is drawn from 0.5 to 99.5, so the border is neither cut at the edge nor
    // smeared over two pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

private:
  DSColor fill_;
  double opacity_;
  double radius_;
  bool border_ = false;
};

/// A flat button drawn as a card: a symbol beside a column of texts over a CardBox; its children
/// leave every click to the button. The caller adds the text lines to `texts`, then calls `done`.
struct ClickableCard {
  // Plain pointers, since Qt's parent and layout ownership keeps the widgets: the box belongs to
  // the button and the button to the parent. The struct itself is a short-lived helper and may go
  // out of scope once done() has returned the button.
  QPushButton* button;
  CardBox* box;
  QVBoxLayout* texts;
  ClickableCard(QWidget* parent, const QString& identifier, const QString& label, DSColor fill, double opacity,
                const char* symbol, DSColor symbolColor) {
    button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { border: none; background: transparent; text-align: left; }");
    ax(button, identifier, label);
    box = new CardBox(fill, opacity, 8, button);
    auto* fillLayout = new QVBoxLayout(button);
    fillLayout->setContentsMargins(0, 0, 0, 0);
    fillLayout->addWidget(box);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    auto* icon = new QLabel(box);
    // The pixmap is rendered here in the colour of the current theme and does not follow a later
    // switch, which is one reason why the view rebuilds when the theme changes.
    icon->setPixmap(Icons::pixmap(symbol, Theme::shared().color(symbolColor), 12, 2));
    row->addWidget(icon, 0, Qt::AlignTop);
    texts = new QVBoxLayout();
    texts->setSpacing(2);
    row->addLayout(texts, 1);
  }
  QPushButton* done() const {
    // The search takes in children at every depth that exist at this moment. A text line added
    // after done() would still receive mouse events and swallow clicks meant for the button.
    for (auto* child : button->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A QPushButton sizes itself by its own text and icon, both empty here, and not by the layout
    // inside it. Without this minimum the card could be laid out lower than its texts.
    button->setMinimumHeight(box->sizeHint().height());
    return button;
  }
};

/// A row of the switcher's popover: fills its width, `DS.bg` while hovered.
class PopRow final : public QAbstractButton {
public:
  // The layout makes `content` a child of this row, so the row owns it from here on. Making it
  // transparent to the mouse lets the click and the hover reach the row itself.
  PopRow(QWidget* content, QWidget* parent) : QAbstractButton(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->addWidget(content);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
  void enterEvent(QEnterEvent* e) override {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(e);
  }
  // Draws the hover fill alone; the content is a child widget and paints itself on top.
  // QAbstractButton leaves painting to its subclasses, so there is no base drawing to call.
  void paintEvent(QPaintEvent*) override {
    if (!hovering_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::shared().color(DS::bg));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }

private:
  bool hovering_ = false;
};

} // namespace

SidebarView::SidebarView(AppStore& store, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), store_(store), settings_(settings) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
    // These are the store fields that the rows, cards and switcher read. When a Spec function or a
    // card starts to read another field, it has to join this mask, or a change to it will not
    // reach the sidebar until something else triggers a refresh.
    if (fields & (AppStore::Box | AppStore::Account | AppStore::Accounts | AppStore::Emails | AppStore::Folders |
                  AppStore::Demo | AppStore::Reauth | AppStore::Uncertain | AppStore::Digests | AppStore::SyncStatus |
                  AppStore::Screens | AppStore::Mode | AppStore::Route))
      refresh();
  });
  connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
    if (key == "settings.folders.hidden") refresh();
  });
  // Its pictures and buttons are drawn in the colours of the appearance they were made in: a live
  // switch makes them again, the keyboard staying on the row it was on.
  connect(&Theme::shared(), &Theme::changed, this, [this] {
    // The focus is noted for the whole view before build() swaps the content, and restored after
    // it.
    const KeptFocus focus = KeptFocus::take({this});
    build();
    focus.restore({this});
  });
  build();
}

// ---------------------------------------------------------------- derived values

bool SidebarView::merged() const { return store_.state().accounts.size() >= 2 && !store_.scopedAccount(); }

// The account the sidebar stands for, if there is exactly one. An explicit scope wins, and a scope
// whose key is no longer in the list gives nothing. With "all", a single account counts as
// current, while none or several give nothing: two accounts and "all" show as "All accounts" in
// the switcher.
std::optional<AccountDef> SidebarView::current() const {
  const auto& s = store_.state();
  if (s.acct != "all") {
    for (const auto& a : s.accounts) {
      if (a.key == s.acct) return a;
    }
    return std::nullopt;
  }
  if (s.accounts.size() == 1) return s.accounts.front();
  return std::nullopt;
}

// Looks for a display name in three steps: the built-in names, then the folder whose box key
// matches, then the key itself. The middle step needs the bridge, which may be null, and in that
// case a custom folder shows under its key.
std::string SidebarView::boxName(const std::string& key) const {
  const auto& names = Seed::boxNames();
  if (auto found = names.find(key); found != names.end()) return found->second;
  if (auto* bridge = store_.bridge()) {
    for (const auto& folder : store_.state().folderSummaries) {
      if (bridge->adapter().boxKey(folder) == key) return folder.name;
    }
  }
  return key;
}

// Marks the rows that are removed from the sidebar, together with everything below them. It relies
// on the tree being listed parent first, with `depth` growing by level. With A (depth 0, removed),
// A/B (1), A/B/C (2) and D (0), the first three come out hidden and D does not.
std::vector<SidebarView::FolderRow> SidebarView::folderRows(const std::vector<AppStore::FolderRowInfo>& tree,
                                                            const std::set<std::string>& hiddenKeys) {
  std::vector<FolderRow> rows;
  bool inside = false;
  int depth = 0;
  for (const auto& info : tree) {
    bool hidden = false;
    // A row no deeper than the removed folder has left its subtree, so it is judged by its own key
    // again. A removed sibling starts a new subtree at once.
    if (!inside || info.depth <= depth) {
      if (hiddenKeys.count(info.key)) {
        hidden = true;
        inside = true;
        depth = info.depth;
      } else {
        inside = false;
        depth = 0;
      }
    } else {
      // Inside a removed subtree the key is not looked up and `depth` stays that of the topmost
      // removed folder. Taking over a nested folder's depth would end the subtree too early, at
      // that folder's next sibling.
      hidden = true;
    }
    rows.push_back({info, hidden});
  }
  return rows;
}

// One account puts its name in the title and leaves `names` empty, so the card has no second line.
// Several put their number there and name the first two: for A, B, C and D the title begins "4
// accounts: " and the names read "A, B and 2 more". Callers pass at least one name.
SidebarView::ReauthTexts SidebarView::reauthTexts(const std::vector<std::string>& names, bool oauth) {
  ReauthTexts texts;
  const std::size_t n = names.size();
  texts.title = (n == 1 ? names[0] + ": " : std::to_string(n) + " accounts: ") +
                (oauth ? "sign in again" : "password rejected");
  if (n >= 2) {
    texts.names = names[0] + ", " + names[1];
    if (n >= 3) texts.names += " and " + std::to_string(n - 2) + " more";
  }
  texts.hint = oauth ? "Sign in again in Settings" : "Update it in Settings";
  return texts;
}

// Returns the first line that holds more than spaces and tabs, trimmed of both at its ends, or
// nothing for an empty or blank body. The body "\n  Hello \nBye" gives "Hello".
std::optional<std::string> SidebarView::digestPreview(const std::string& body) {
  std::size_t start = 0;
  // `start` may equal the size after a trailing newline. substr() still accepts that position and
  // yields an empty line, and the search for a newline finds none, so the loop ends there.
  while (start <= body.size()) {
    const std::size_t end = body.find('\n', start);
    std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto first = line.find_first_not_of(" \t");
    if (first != std::string::npos) {
      const auto last = line.find_last_not_of(" \t");
      return line.substr(first, last - first + 1);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// True when the store reports folder changes as offline for the whole set of accounts that can
// hold folders. It governs the button for a new folder; the menu of a single folder asks for that
// folder's key instead.
bool SidebarView::allOffline() const {
  std::vector<std::string> keys;
  for (const auto& [key, name] : store_.folderAccounts()) keys.push_back(key);
  return store_.folderChangesOffline(keys);
}

// The warning carries the number of messages in the folder and the folders under it. One sidebar
// row can stand for folders of the same key in several accounts, so the text then lists the
// accounts it touches.
std::string SidebarView::deleteMessage(const std::string& key) const {
  std::string message = L10n::deleteFolderWarning(store_.messagesInFolderTree(key));
  std::vector<std::string> names;
  if (auto* bridge = store_.bridge()) {
    for (const auto& folder : store_.customFolders(key)) {
      const std::string accountKey = bridge->adapter().accountKey(folder.accountID);
      // Maps the folder's account to its display name. A folder whose account is not in the
      // current list adds no name.
      for (const auto& a : store_.state().accounts) {
        if (a.key == accountKey) {
          names.push_back(a.name);
          break;
        }
      }
    }
  }
  // One account needs no list. For Work and Home the text gains " It is deleted in Work, Home."
  if (names.size() > 1) {
    message += " It is deleted in ";
    for (std::size_t i = 0; i < names.size(); ++i) message += (i ? ", " : "") + names[i];
    message += ".";
  }
  return message;
}

// Contacts, Tickets and Agent access take over the window while the state's `box` keeps its value.
// The box, folder and account rows check this so that none of them looks selected beside the open
// screen's row.
bool SidebarView::elsewhere() const {
  const auto& s = store_.state();
  return s.showContacts || s.showTickets || s.showAgentAccess;
}

// A snapshot of everything the cards draw, which patchCards() compares with the previous one. A
// value newly shown on a card has to be added here as well, or a change to it will leave the old
// card standing.
SidebarView::Cards SidebarView::cardsNow() const {
  const auto& s = store_.state();
  Cards cards;
  cards.reauth = s.reauthAccounts;
  cards.oauth = s.oauthAccounts;
  // The hook may be unset; the count then keeps its default.
  if (auto& pending = WindowHooks::shared().pendingWorkflows) cards.pendingWorkflows = pending();
  // The limit of two digests matches the one in patchCards(). If the two differed, a change in a
  // shown digest could go unnoticed, or a change in one not shown would rebuild the cards for
  // nothing.
  for (std::size_t i = 0; i < s.digests.digests.size() && i < 2; ++i) {
    const auto& digest = s.digests.digests[i];
    cards.digests.emplace_back(digest.id, digest.count, digest.subject, digest.body);
  }
  cards.openDigest = s.openDigestID;
  if (!s.uncertainSends.empty()) cards.uncertain = s.uncertainSends.front();
  cards.uncertainCount = s.uncertainSends.size();
  return cards;
}

void SidebarView::refresh() {
  // The first call may come before there is any content. build() sets content_ before it calls
  // back into refresh(), so the two do not recurse.
  if (!content_) {
    build();
    return;
  }
  const bool madeCards = patchCards();
  patchSwitcher();
  const auto& s = store_.state();
  const auto scoped = current();
  // A single account is current as well, but it needs neither a header with its name nor a way
  // back to all accounts.
  scopedHeader_->setVisible(s.accounts.size() >= 2 && scoped);
  if (scoped) scopedTitle_->setText(qs(scoped->name.empty() ? scoped->email : scoped->name));
  allMailRow_->setVisible(store_.hasAllMail());
  const bool madeFolders = patchFolders();
  accountsTitle_->setVisible(s.accounts.size() >= 2);
  const bool madeAccounts = patchAccounts();
  // rows_ holds guarded pointers, which turn null when a widget is deleted. They must be dropped
  // before the loop below dereferences them. A row retired just now is still alive until the event
  // loop deletes it, so it may get one more Spec here and leaves the list at a later refresh.
  std::erase_if(rows_, [](const auto& row) { return row.first.isNull(); });
  for (auto& [row, spec] : rows_) row->setSpec(spec());
  // What was made now takes its place in the Tab order, not the window's end.
  if (madeCards || madeFolders || madeAccounts) chainTabOrder({content_});
}

// Hidden at once so that the layout closes the gap, but deleted later: the refresh may have been
// set off by the click or menu of the very row that goes, whose handlers are then still on the
// stack.
void SidebarView::retire(const std::vector<QWidget*>& rows) {
  for (QWidget* row : rows) {
    row->hide();
    row->deleteLater();
  }
}

// Runs `spec` once for the first look and keeps it in rows_ for every later refresh(). Both
// functions outlive the call by far, so they must capture keys and texts by value, not references
// into the state. The row is placed in no layout here; addRow() or the patched row lists do that.
SidebarRow* SidebarView::makeRow(std::function<SidebarRow::Spec()> spec, std::function<void()> action, QWidget* parent) {
  auto* row = new SidebarRow(spec(), parent);
  connect(row, &QAbstractButton::clicked, this, std::move(action));
  rows_.emplace_back(row, std::move(spec));
  return row;
}

SidebarRow* SidebarView::addRow(std::function<SidebarRow::Spec()> spec, std::function<void()> action, QWidget* parent,
                                QVBoxLayout* into) {
  auto* row = makeRow(std::move(spec), std::move(action), parent);
  into->addWidget(row);
  return row;
}

// ---------------------------------------------------------------- building

QWidget* SidebarView::sectionLabel(const QString& text, QWidget* parent, QLabel** label) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(10, 0, 10, 4);
  auto* made = tokenLabel(text, 11, DSFontWeight::semibold, DS::text3, holder);
  row->addWidget(made);
  // Hands the label out for a section whose title changes later, as the scoped account's header
  // does; the other callers leave `label` null.
  if (label) *label = made;
  return holder;
}

void SidebarView::build() {
  // The rebuild makes a new scroll area that would start at the top; the position is kept here and
  // set again at the end.
  if (scroll_) scrollValue_ = scroll_->verticalScrollBar()->value();
  // The old content stands until the new one is in place: the control that had the keyboard
  // focus (a row the user tabbed to) passes it straight to its successor, never to a control
  // elsewhere in the window, where a key typed meanwhile would land.
  QWidget* old = content_;
  const KeptFocus focus = KeptFocus::take({old});
  if (old) column_->removeWidget(old);
  rows_.clear();
  // Forces patchCards() to run in full during the refresh() below. The card data may well be
  // unchanged after a theme switch, and an equal snapshot would leave the new, empty card area
  // without cards.
  cardsShown_.reset();
  content_ = new QWidget(this);
  axContainer(content_, "sidebar.root", "Sidebar");
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(10, 6, 10, 6);
  col->setSpacing(0);

  col->addSpacing(22);
  col->addWidget(switcher());
  col->addSpacing(16);
  // The cards take the height they need, and scroll in it when the window is too short for them
  // and the rows (a laptop's small screen): never squeezed to cut their text.
  auto* cardsScroll = new FittedScroll(content_);
  cardsScroll->setObjectName("sidebar.cards");
  cardsScroll->setFrameShape(QFrame::NoFrame);
  cardsScroll->setWidgetResizable(true);
  cardsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  cardsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  cardsScroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  // With Maximum the height hint is an upper limit that the layout may go below. That is what lets
  // the cards shrink and scroll in a low window instead of pushing the rows out.
  cardsScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  cards_ = new QWidget(cardsScroll);
  auto* cardsColumn = new QVBoxLayout(cards_);
  cardsColumn->setContentsMargins(0, 0, 0, 0);
  cardsColumn->setSpacing(0);
  // The previous cards belong to the old content and are deleted with it. Without this reset
  // patchCards() would treat them as standing in the new card area and try to swap them out of its
  // layout.
  cardsContent_ = nullptr;
  cardsScroll->setWidget(cards_);
  cardsScroll_ = cardsScroll;
  col->addWidget(cardsScroll);

  auto* compose = new PrimaryButton("New message", content_);
  ax(compose, "sidebar.compose", "New message");
  compose->setFixedHeight(36);
  // The opener is a hook that may not be set, in which case the click does nothing.
  connect(compose, &QAbstractButton::clicked, this, [] {
    if (auto& open = WindowOpeners::compose()) open(ComposeRequest{});
  });
  col->addWidget(compose);
  col->addSpacing(14);

  scroll_ = new QScrollArea(content_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // On a short screen the boxes and accounts run past the bottom rows: a scroll bar shows there is more.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* scrolled = new QWidget(scroll_);
  auto* sc = new QVBoxLayout(scrolled);
  sc->setContentsMargins(0, 0, 0, 12);
  sc->setSpacing(1);
  scopedHeader_ = new QWidget(scrolled);
  {
    auto* row = new QHBoxLayout(scopedHeader_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(sectionLabel(QString(), scopedHeader_, &scopedTitle_), 1);
    auto* all = new LinkButton("All accounts", 11, DSFontWeight::medium, DS::text3, scopedHeader_);
    ax(all, "sidebar.allAccounts", "Show all accounts");
    connect(all, &QAbstractButton::clicked, this, [this] { store_.showAllAccounts(); });
    row->addWidget(all);
  }
  sc->addWidget(scopedHeader_);
  for (const auto& [key, icon] : nav()) {
    const std::string k = key, symbol = icon;
    // The loop makes the row once, and the function then recomputes its look at every refresh. The
    // key and symbol are captured as copies, while the scope and the selection are read afresh
    // each time.
    addRow(
        [this, k, symbol] {
          const auto scope = store_.scopedAccount();
          SidebarRow::Spec spec;
          // The inbox is the one box whose symbol and title depend on merged(): several accounts
          // without a scope show "All Inboxes", anything else "Inbox".
          spec.icon = k == "inbox" && merged() ? "tray.2" : symbol;
          spec.title = k == "inbox" ? (merged() ? "All Inboxes" : "Inbox") : boxName(k);
          // Unread counts are shown for the inbox and junk; the other boxes pass 0. The count
          // follows the scoped account when there is one.
          spec.badge = k == "inbox" || k == "junk" ? store_.folderUnread(k, scope) : 0;
          spec.selected = store_.state().box == k && !elsewhere();
          spec.axID = "sidebar.box." + k;
          return spec;
        },
        [this, k] { store_.goBox(k); }, scrolled, sc);
    if (key == "starred") {
      addRow([this] { return SidebarRow::Spec{"person.2", "Contacts", 0, true, store_.state().showContacts, false, 0, "sidebar.contacts", ""}; },
             [this] { store_.screens().showContacts(); },
             scrolled, sc);
      addRow([this] { return SidebarRow::Spec{"ticket", "Tickets", 0, true, store_.state().showTickets, false, 0, "sidebar.tickets", ""}; },
             [this] { store_.screens().showTickets(); },
             scrolled, sc);
      addRow([this] {
               return SidebarRow::Spec{"sparkles", "Agent access", 0, true, store_.state().showAgentAccess, false, 0,
                                       "sidebar.agentAccess", ""};
             },
             [this] { store_.screens().showAgentAccess(); },
             scrolled, sc);
    }
  }
  // The row is made in any case, and refresh() shows it when the store has an all-mail box.
  allMailRow_ = addRow(
      [this] {
        return SidebarRow::Spec{"tray.full", boxName("all"), 0, true, store_.state().box == "all" && !elsewhere(), false, 0,
                                "sidebar.box.all", ""};
      },
      [this] { store_.goBox("all"); }, scrolled, sc);
  sc->addWidget(folderSection(scrolled));
  sc->addSpacing(14);
  sc->addWidget(hairline(scrolled, 10, 10));
  sc->addSpacing(14);
  accountsTitle_ = sectionLabel("Accounts", scrolled);
  sc->addWidget(accountsTitle_);
  accountColumn_ = new QWidget(scrolled);
  auto* accountRows = new QVBoxLayout(accountColumn_);
  accountRows->setContentsMargins(0, 0, 0, 0);
  accountRows->setSpacing(1);
  // A fresh list bound to the new layout, with no rows yet, so the refresh() below makes every
  // account row anew under the new parent.
  accountRows_ = PatchedRows<std::string>(accountRows);
  sc->addWidget(accountColumn_);
  // Takes up the spare height, so that a short list stays at the top instead of spreading over the
  // scroll area.
  sc->addStretch();
  scroll_->setWidget(scrolled);
  col->addWidget(scroll_, 1);
  col->addWidget(hairline(content_, 10, 10));
  col->addSpacing(8);
  auto* bottom = new QVBoxLayout();
  bottom->setSpacing(1);
  col->addLayout(bottom);
  // Wraps a constant Spec as a function, since addRow() wants one. These rows get the same Spec
  // again at each refresh and are never shown as selected.
  auto fixedRow = [](SidebarRow::Spec spec) { return [spec] { return spec; }; };
  addRow(fixedRow({"sparkle", "Draft with AI", 0, true, false, false, 0, "sidebar.draftWithAI", ""}),
         [this] { store_.prompt().openPrompt(); },
         content_, bottom);
  addRow(fixedRow({"plus.circle", "Add Account", 0, true, false, false, 0, "sidebar.addAccount", ""}),
         [] {
           if (auto& open = WindowHooks::shared().openAddAccount) open();
         },
         content_, bottom);
  addRow(fixedRow({"slider.horizontal.3", "Settings", 0, true, false, false, 0, "sidebar.settings", ""}),
         [] {
           if (auto& open = WindowHooks::shared().openSettings) open();
         },
         content_, bottom);
  // What depends on the state: the switcher's texts, the cards, the parts that come and go and
  // the folder and account rows, in the order the column shows them.
  refresh();
  // The new content joins the column after refresh() has filled it, so it does not first appear
  // with empty labels or without its rows.
  column_->addWidget(content_);
  scroll_->verticalScrollBar()->setValue(scrollValue_);
  if (old) {
    // Shown now, not on the layout's next turn: the sidebar never goes blank in between.
    content_->show();
    focus.restore({content_});
    old->hide();
    old->deleteLater();
  }
}

bool SidebarView::patchCards() {
  Cards now = cardsNow();
  // An equal snapshot keeps the cards as they are. Without this, every new mail or sync step would
  // remake them, along with the buttons the user may be about to press.
  if (cardsShown_ && *cardsShown_ == now) return false;
  cardsShown_ = std::move(now);
  // As the whole sidebar on a switch: the old cards stand until the new ones are in place, and
  // the focus on a card's control passes to its successor.
  QWidget* old = cardsContent_;
  const KeptFocus focus = KeptFocus::take({old});
  if (old) cards_->layout()->removeWidget(old);
  cardsContent_ = new QWidget(cards_);
  auto* col = new QVBoxLayout(cardsContent_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  const auto& s = store_.state();
  // Re-authorisation cards: OAuth accounts first, then password accounts, names sorted.
  std::vector<std::pair<std::string, std::string>> reauth(s.reauthAccounts.begin(), s.reauthAccounts.end());
  QCollator collator;
  // The collator orders names by the rules of the locale, not by byte value. The sort is stable,
  // so accounts with equal names keep the order the state gives them.
  std::stable_sort(reauth.begin(), reauth.end(), [&](const auto& a, const auto& b) {
    return collator.compare(QString::fromStdString(a.second), QString::fromStdString(b.second)) < 0;
  });
  // One pass for each kind of sign-in, each with at most one card. If A and C sign in by OAuth and
  // B by password, the first card names A and C and the second B; a kind without accounts adds no
  // card.
  for (bool oauth : {true, false}) {
    std::vector<std::string> names;
    for (const auto& [key, name] : reauth) {
      if ((s.oauthAccounts.count(key) != 0) == oauth) names.push_back(name);
    }
    if (!names.empty()) col->addWidget(reauthCard(names, oauth));
  }
  // Uses the count in the snapshot instead of calling the hook again, so the card shows exactly
  // the number that later comparisons are made against.
  if (const int n = cardsShown_->pendingWorkflows; n > 0) {
    const std::string title = n == 1 ? "1 workflow needs your approval" : std::to_string(n) + " workflows need your approval";
    ClickableCard built(cardsContent_, "sidebar.workflowsPending", qs(title), DS::tint, 1.0, "checkmark.shield.fill", DS::teal);
    built.texts->addWidget(tokenLabel(qs(title), 12, DSFontWeight::medium, DS::text, built.box, true));
    built.texts->addWidget(tokenLabel("Nothing runs until you approve it", 11, DSFontWeight::regular, DS::text3, built.box));
    auto* card = built.done();
    connect(card, &QPushButton::clicked, this, [this] { store_.openSettings("Workflows"); });
    col->addWidget(card);
    col->addSpacing(12);
  }
  const auto& digests = s.digests.digests;
  for (std::size_t i = 0; i < digests.size() && i < 2; ++i) col->addWidget(digestCard(digests[i]));
  // Just the first uncertain send gets a card, and the total tells how many wait behind it. When
  // it is resolved the snapshot changes and the next one takes its place.
  if (!s.uncertainSends.empty()) col->addWidget(uncertainCard(s.uncertainSends.front(), s.uncertainSends.size()));
  cards_->layout()->addWidget(cardsContent_);
  // With no cards at all both the content and its scroll area hide, so they take no room above the
  // compose button.
  cards_->setVisible(!col->isEmpty());
  cardsScroll_->setVisible(!col->isEmpty());
  // The new cards may need another height than the old ones, and the column has to ask for the
  // hint again to give it to them.
  cardsScroll_->updateGeometry();
  if (old) {
    cardsContent_->show();
    focus.restore({cardsContent_});
    old->hide();
    old->deleteLater();
  }
  return true;
}

// The same three steps as for folders: plan() takes the wanted keys and returns the rows that must
// go, make() calls back for the rows that are missing, and the ones that go are retired. An
// account that stays keeps its widget, and a new name or count reaches it through its Spec.
bool SidebarView::patchAccounts() {
  std::vector<std::string> keys;
  for (const auto& a : store_.state().accounts) keys.push_back(a.key);
  const auto going = accountRows_.plan(keys);
  bool made = false;
  accountRows_.make([&](const std::string& key, std::size_t) -> QWidget* {
    made = true;
    return accountRow(key, accountColumn_);
  });
  retire(going);
  accountColumn_->setVisible(accountRows_.size() > 0);
  return made;
}

// Captures the key and not the account, and looks the account up at each refresh, so a changed
// name or address shows in the same row.
SidebarRow* SidebarView::accountRow(const std::string& key, QWidget* parent) {
  return makeRow(
      [this, key] {
        // An account without a name is its address here, so that several of them stay apart.
        const auto& accounts = store_.state().accounts;
        const auto account = std::find_if(accounts.begin(), accounts.end(), [&](const AccountDef& a) { return a.key == key; });
        // A row whose account has just been removed can still be asked for its Spec before it is
        // deleted; it then gets an empty title instead of reading past the end of the list.
        const std::string title = account == accounts.end() ? "" : account->name.empty() ? account->email : account->name;
        return SidebarRow::Spec{"envelope", title, store_.folderUnread("inbox", key), false,
                                store_.state().acct == key && !elsewhere(), true, 0, "sidebar.account." + key, key};
      },
      [this, key] { store_.selectAccount(key); }, parent);
}

// ---------------------------------------------------------------- the switcher

void SidebarView::setSwitcherOpen(bool open) {
  // Asking for the state it already has does nothing, so a second popover cannot open over the
  // first.
  if (open == switcherOpen_) return;
  switcherOpen_ = open;
  // Closing also deletes the popover, and its destroyed handler then resets the same two members
  // once more, without further effect.
  if (!open && popover_) popover_->close();
  if (open && switcher_) showSwitcherPopover(switcher_);
}

// Makes the button with empty labels and with both the account mark and the "All accounts" tile in
// place; patchSwitcher() fills the texts and shows one of the two.
QWidget* SidebarView::switcher() {
  auto* button = new QPushButton(content_);
  switcher_ = button;
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFixedHeight(38);
  // The hover colour is written out with its alpha, since a plain colour name would turn a
  // translucent overlay opaque. As the style sheet holds the colour as text, a theme switch needs
  // a new button.
  button->setStyleSheet(QString("QPushButton { border: none; border-radius: 8px; background: transparent; text-align: left; }"
                                "QPushButton:hover { background: %1; }")
                            .arg(Theme::shared().color(DS::hoverOverlay).name(QColor::HexArgb)));
  ax(button, "sidebar.switcher", "Account switcher");
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(9);
  // The scoped account's mark, or the "All accounts" tile: the tray symbol on the accent fill.
  switcherMark_ = new AccountMark("", 24, AccountMark::Fallback::initials, button);
  row->addWidget(switcherMark_);
  auto* tile = new RoundedBox(DS::tealFill, 6, button);
  tile->setFixedSize(24, 24);
  auto* tl = new QVBoxLayout(tile);
  tl->setContentsMargins(6, 6, 6, 6);
  auto* symbolLabel = new QLabel(tile);
  symbolLabel->setPixmap(Icons::pixmap("tray.2", Theme::shared().color(DS::onAccent), 12, 2));
  tl->addWidget(symbolLabel);
  row->addWidget(tile);
  switcherTile_ = tile;
  auto* texts = new QVBoxLayout();
  texts->setSpacing(0);
  switcherTitle_ = elidedTokenLabel(QString(), 13, DSFontWeight::semibold, DS::text, button);
  switcherTitle_->setObjectName("sidebar.switcher.title");
  texts->addWidget(switcherTitle_);
  switcherSubtitle_ = elidedTokenLabel(QString(), 11, DSFontWeight::regular, DS::text3, button);
  switcherSubtitle_->setObjectName("sidebar.switcher.subtitle");
  texts->addWidget(switcherSubtitle_);
  row->addLayout(texts, 1);
  auto* chevron = new QLabel(button);
  chevron->setPixmap(Icons::pixmap("chevron.up.chevron.down", Theme::shared().color(DS::text2), 10, 2));
  row->addWidget(chevron);
  // Has to come after the last child is made: the mark, tile, labels and chevron cover most of the
  // button and would otherwise take its clicks and hover.
  for (auto* child : button->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(button, &QPushButton::clicked, this, [this] { setSwitcherOpen(!switcherOpen_); });
  return button;
}

// Shows the current account's name over its address, or the address in both places when it has no
// name. With three accounts and no scope it reads "All accounts" over "3 accounts".
void SidebarView::patchSwitcher() {
  const auto scoped = current();
  const auto& accounts = store_.state().accounts;
  const std::string title = scoped ? (scoped->name.empty() ? scoped->email : scoped->name) : "All accounts";
  const std::string subtitle = scoped ? scoped->email : std::to_string(accounts.size()) + " accounts";
  switcher_->setAccessibleName(qs("Account switcher, " + title));
  // Refreshes come for many reasons that leave these texts alone, so a label is set again only
  // when its full text differs. The full text is compared, not the elided one on screen.
  if (switcherTitle_->fullText() != qs(title)) switcherTitle_->setFullText(qs(title));
  if (switcherSubtitle_->fullText() != qs(subtitle)) switcherSubtitle_->setFullText(qs(subtitle));
  // The labels take no mouse events, so the button carries the whole texts a narrow sidebar cuts.
  switcher_->setToolTip(qs(title) + "\n" + qs(subtitle));
  if (scoped) {
    switcherMark_->setKey(scoped->key);
    switcherMark_->setAccount(*scoped);
  }
  // Exactly one of the mark and the tile is visible, so the texts beside them keep their place.
  switcherMark_->setVisible(scoped.has_value());
  switcherTile_->setVisible(!scoped);
}

// Makes a new popover for each opening. Its rows are filled once from the state and are not in
// rows_, so a refresh while it is open does not change them.
void SidebarView::showSwitcherPopover(QWidget* anchor) {
  auto* popover = new RoundedBox(DS::card, 10, this);
  // As a popup it is a window of its own that closes on a click outside it, while the sidebar
  // stays its parent. Closing deletes it, whichever way it was closed.
  popover->setWindowFlags(Qt::Popup);
  popover->setAttribute(Qt::WA_DeleteOnClose);
  popover->setBorder(DS::cardBorder);
  popover->setObjectName("sidebar.switcher.popover");
  popover->setFixedWidth(252);
  popover_ = popover;
  auto* col = new QVBoxLayout(popover);
  col->setContentsMargins(5, 5, 5, 5);
  col->setSpacing(0);
  const auto& s = store_.state();
  // The label keeps its 12 pixels even without a checkmark, so the texts of all rows get the same
  // width.
  auto check = [popover](bool shown) {
    auto* label = new QLabel(popover);
    if (shown) label->setPixmap(Icons::pixmap("checkmark", Theme::shared().color(DS::text), 11, 2));
    label->setFixedWidth(12);
    return label;
  };
  // A local helper with the same name as the member function, but for the popover: it makes a
  // PopRow, gives it its object name and connects its click.
  auto addRow = [&](QWidget* content, const QString& id, std::function<void()> action) {
    auto* row = new PopRow(content, popover);
    row->setObjectName(id);
    connect(row, &QAbstractButton::clicked, this, std::move(action));
    col->addWidget(row);
    return row;
  };
  if (s.accounts.size() >= 2) {
    auto* content = new QWidget(popover);
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(tokenLabel("All Inboxes", 13, DSFontWeight::medium, DS::text, content));
    texts->addWidget(tokenLabel(QString::number(s.accounts.size()) + " accounts", 12, DSFontWeight::regular, DS::text3, content));
    line->addLayout(texts, 1);
    line->addWidget(check(s.acct == "all"));
    addRow(content, "sidebar.switcher.all", [this] {
      // Clears the account scope first and then goes to the inbox, so that the row leads to the
      // merged inbox and not to the box that was open before.
      store_.showAllAccounts();
      store_.goBox("inbox");
      setSwitcherOpen(false);
    });
  }
  for (const auto& a : s.accounts) {
    auto* content = new QWidget(popover);
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* mark = new AccountMark(a.key, 22, AccountMark::Fallback::initials, content);
    mark->setAccount(a);
    line->addWidget(mark);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(elidedTokenLabel(qs(a.name), 13, DSFontWeight::medium, DS::text, content));
    texts->addWidget(elidedTokenLabel(qs(a.email), 12, DSFontWeight::regular, DS::text3, content));
    line->addLayout(texts, 1);
    line->addWidget(check(s.acct == a.key));
    // A copy, because the handler runs after this loop is over and `a` refers into a list the
    // store may have changed by then.
    const std::string key = a.key;
    auto* row = addRow(content, "sidebar.switcher.account." + qs(a.key), [this, key] {
      store_.selectAccount(key);
      setSwitcherOpen(false);
    });
    row->setToolTip(qs(a.name) + "\n" + qs(a.email));
  }
  auto* divider = hairline(popover, 6, 6);
  // These margins belong to the holder widget and add to those of its layout: 5 above and below
  // the line, while the insets of 6 at the sides stay.
  divider->setContentsMargins(0, 5, 0, 5);
  col->addWidget(divider);
  addRow(tokenLabel("Add account", 13, DSFontWeight::regular, DS::text, popover), "sidebar.switcher.addAccount", [this] {
    // A popup holds the mouse and the keyboard, so it closes before another window is opened.
    setSwitcherOpen(false);
    if (auto& open = WindowHooks::shared().openAddAccount) open();
  });
  addRow(tokenLabel("Manage accounts\u2026", 13, DSFontWeight::regular, DS::text, popover), "sidebar.switcher.manage",
         [this] {
           setSwitcherOpen(false);
           store_.openSettings("Accounts");
         });
  // Covers the ways of closing that bypass setSwitcherOpen(), such as a click outside. If
  // switcherOpen_ stayed true, the next click on the switcher would count as closing and show
  // nothing.
  connect(popover, &QObject::destroyed, this, [this] {
    switcherOpen_ = false;
    popover_ = nullptr;
  });
  popover->adjustSize();
  // Placed 4 pixels under the button, flush with its left edge: for a button 38 high the top is at
  // 42 in the button's coordinates, turned into screen coordinates because the popup is a window.
  popover->move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
  popover->show();
}

// ---------------------------------------------------------------- cards

QWidget* SidebarView::reauthCard(const std::vector<std::string>& names, bool oauth) {
  const auto texts = reauthTexts(names, oauth);
  auto* holder = new QWidget(cardsContent_);
  auto* outer = new QVBoxLayout(holder);
  outer->setContentsMargins(0, 0, 0, 12);
  // The two kinds carry different identifiers because both cards can stand at the same time. The
  // fill is the error colour at 8 percent, while the symbol has it in full.
  ClickableCard built(holder, oauth ? "sidebar.reauth.oauth" : "sidebar.reauth.password", qs(texts.title), DS::error,
                      0.08, "exclamationmark.triangle.fill", DS::error);
  built.texts->addWidget(tokenLabel(qs(texts.title), 12, DSFontWeight::medium, DS::text, built.box, true));
  if (!texts.names.empty())
    built.texts->addWidget(tokenLabel(qs(texts.names), 11, DSFontWeight::regular, DS::text2, built.box, true));
  built.texts->addWidget(tokenLabel(qs(texts.hint), 11, DSFontWeight::regular, DS::text3, built.box));
  auto* card = built.done();
  connect(card, &QPushButton::clicked, this, [this] { store_.openSettings("Accounts"); });
  outer->addWidget(card);
  return holder;
}

QWidget* SidebarView::digestCard(const WorkflowDigest& digest) {
  // With no digest open the optional is empty and equals no id, so no card is marked.
  const bool isOpen = store_.state().openDigestID == std::optional<std::string>(digest.id);
  auto* holder = new QWidget(cardsContent_);
  auto* outer = new QVBoxLayout(holder);
  outer->setContentsMargins(0, 0, 0, 12);
  auto* card = new CardBox(DS::tint, 1.0, 10, holder);
  card->setBorder(isOpen);
  axContainer(card, "sidebar.digest." + qs(digest.id), mailLine(digest.subject));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(12, 12, 12, 12);
  col->setSpacing(10);
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  auto* tile = new RoundedBox(DS::teal, 7, card);
  tile->setFixedSize(26, 26);
  auto* tl = new QVBoxLayout(tile);
  tl->setContentsMargins(6, 6, 6, 6);
  auto* symbolLabel = new QLabel(tile);
  symbolLabel->setPixmap(Icons::pixmap("doc.text", Theme::shared().color(DS::onAccent), 13, 2));
  tl->addWidget(symbolLabel);
  header->addWidget(tile);
  auto* labels = new QVBoxLayout();
  labels->setSpacing(1);
  labels->addWidget(tokenLabel("Digest ready", 11, DSFontWeight::medium, DS::teal, card));
  labels->addWidget(tokenLabel(QString::number(digest.count) + (digest.count == 1 ? " message" : " messages"), 11,
                               DSFontWeight::regular, DS::text3, card));
  header->addLayout(labels, 1);
  auto* close = new LinkButton("", 9, DSFontWeight::semibold, DS::text3, card);
  close->setSymbol("xmark");
  close->setFixedSize(18, 18);
  close->setToolTip("Close digest");
  ax(close, "sidebar.digest.dismiss." + qs(digest.id), "Close digest");
  // The buttons outlive this call and `digest` is a reference into the state, so they keep a copy
  // of the id.
  const std::string id = digest.id;
  connect(close, &QAbstractButton::clicked, this, [this, id] { store_.closeDigest(id); });
  header->addWidget(close);
  col->addLayout(header);
  // Two lines of the subject and three of the preview, each ending in an ellipsis (the whole text
  // its tooltip) when there is more.
  auto* subject = elidedLabel(mailLine(digest.subject), card, 13, DSFontWeight::medium, DS::text);
  subject->setMaxLines(2);
  col->addWidget(subject);
  // A blank body yields no preview, and the card then goes straight from the subject to the
  // button.
  if (auto preview = digestPreview(digest.body)) {
    auto* line = elidedLabel(qs(*preview), card, 11, DSFontWeight::regular, DS::text2);
    line->setMaxLines(3);
    col->addWidget(line);
  }
  auto* open = new QPushButton(isOpen ? "Showing in reader" : "Open digest", card);
  open->setFont(Theme::font(12, DSFontWeight::medium));
  // The button of the digest already in the reader is off and says so. Opening or closing a digest
  // changes the snapshot's openDigest, which remakes the cards and so updates this.
  open->setEnabled(!isOpen);
  ax(open, "sidebar.digest.open." + qs(digest.id), "Open digest");
  connect(open, &QPushButton::clicked, this, [this, id] { store_.showDigest(id); });
  col->addWidget(open);
  outer->addWidget(card);
  return holder;
}

QWidget* SidebarView::uncertainCard(const UncertainSend& send, std::size_t total) {
  auto* holder = new QWidget(cardsContent_);
  auto* outer = new QVBoxLayout(holder);
  outer->setContentsMargins(0, 0, 0, 12);
  auto* card = new CardBox(DS::tint, 1.0, 8, holder);
  const QString id = qs(send.id.rawValue());
  axContainer(card, "sidebar.maybeSent." + id, "May have been sent: " + mailLine(send.subject));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(10, 10, 10, 10);
  col->setSpacing(8);
  auto* top = new QHBoxLayout();
  top->setSpacing(8);
  auto* icon = new QLabel(card);
  icon->setPixmap(Icons::pixmap("questionmark.circle.fill", Theme::shared().color(DS::star), 12, 2));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(tokenLabel("May have been sent", 12, DSFontWeight::medium, DS::text, card));
  texts->addWidget(tokenLabel(mailLine(send.subject), 11, DSFontWeight::regular, DS::text2, card));
  if (!send.recipients.empty()) texts->addWidget(tokenLabel("To " + mailLine(send.recipients), 11, DSFontWeight::regular, DS::text3, card));
  // `total` counts this send too: a total of 3 reads "+2 more after this one", and a total of 1
  // adds no line.
  if (total >= 2)
    texts->addWidget(tokenLabel("+" + QString::number(total - 1) + " more after this one", 11, DSFontWeight::regular, DS::text3, card));
  top->addLayout(texts, 1);
  col->addLayout(top);
  col->addWidget(tokenLabel("The app closed while it was sending. Check with the recipient before sending again.", 11,
                            DSFontWeight::regular, DS::text3, card, true));
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  auto* again = new QPushButton("Send again", card);
  ax(again, "sidebar.maybeSent.sendAgain." + id, "Send again");
  auto* discard = new QPushButton("Discard", card);
  ax(discard, "sidebar.maybeSent.discard." + id, "Discard");
  for (auto* b : {again, discard}) b->setFont(Theme::font(11));
  // The store's own operation removes the card's entry and tells the engine.
  connect(again, &QPushButton::clicked, this, [this, send] { store_.driver().resolveUncertainSend(send, true); });
  connect(discard, &QPushButton::clicked, this, [this, send] { store_.driver().resolveUncertainSend(send, false); });
  buttons->addWidget(again);
  buttons->addWidget(discard);
  buttons->addStretch();
  col->addLayout(buttons);
  outer->addWidget(card);
  return holder;
}

// ---------------------------------------------------------------- folders

std::vector<SidebarView::MenuEntry> SidebarView::folderMenu(const std::string& key, bool hidden) {
  // The menu is described as data and turned into a QMenu by folderRow(). A title of "-" stands
  // for a separator, and an entry with a null action does nothing when chosen.
  const bool offline = store_.folderChangesOfflineForKey(key);
  std::vector<MenuEntry> entries;
  if (hidden) {
    // Showing or removing a folder changes the settings alone, so these entries stay enabled
    // offline, unlike the ones below that change the server.
    entries.push_back({"Show in Sidebar", true, [this, key] { settings_.setFolder(key, false); }});
  } else {
    entries.push_back({"Remove from Sidebar", true, [this, key] {
                         settings_.setFolder(key, true);
                         // Leaves the folder when it is the one in view, or the window would go on
                         // showing a box whose row has just gone from the sidebar.
                         if (store_.state().box == key) store_.goBox("inbox");
                       }});
  }
  entries.push_back({"-", true, nullptr});
  entries.push_back({"New Subfolder\u2026", !offline, [this, key] { openFolderSheet(key, std::nullopt); }});
  entries.push_back({"Rename\u2026", !offline, [this, key] { openFolderSheet(std::nullopt, key); }});
  entries.push_back({"-", true, nullptr});
  entries.push_back({"Delete from Server\u2026", !offline, [this, key] { confirmDelete(key); }});
  // A last entry that cannot be chosen tells why the three server changes are greyed out.
  if (offline) {
    entries.push_back({"-", true, nullptr});
    entries.push_back({"You're offline. Folder changes need a connection.", false, nullptr});
  }
  return entries;
}

// Makes the header, an empty column for the rows and the toggle. Whether they show, and which rows
// they hold, is left to patchFolders(), which needs these members set first.
QWidget* SidebarView::folderSection(QWidget* parent) {
  folders_ = new QWidget(parent);
  auto* col = new QVBoxLayout(folders_);
  // The room above the section goes with it when it hides.
  col->setContentsMargins(0, 14, 0, 0);
  col->setSpacing(1);
  auto* header = new QHBoxLayout();
  header->addWidget(sectionLabel("Folders", folders_), 1);
  folderAdd_ = new LinkButton("", 11, DSFontWeight::semibold, DS::text3, folders_);
  folderAdd_->setSymbol("plus");
  folderAdd_->setFixedSize(20, 18);
  ax(folderAdd_, "sidebar.folders.add", "New folder");
  // The empty string stands for a folder without a parent, so openFolderSheet() sets no parent key
  // for it.
  connect(folderAdd_, &QAbstractButton::clicked, this, [this] { openFolderSheet(std::string(), std::nullopt); });
  header->addWidget(folderAdd_);
  col->addLayout(header);
  folderColumn_ = new QWidget(folders_);
  auto* rows = new QVBoxLayout(folderColumn_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(1);
  folderRows_ = PatchedRows<FolderKey>(rows);
  col->addWidget(folderColumn_);
  folderToggle_ = new LinkButton("", 11.5, DSFontWeight::regular, DS::text3, folders_);
  folderToggle_->setPadding(10, 22);
  ax(folderToggle_, "sidebar.folders.showHidden", "Show removed folders");
  connect(folderToggle_, &QAbstractButton::clicked, this, [this] {
    // The choice is a member of the view, so it survives a rebuild, but it is not written to the
    // settings.
    showHiddenFolders_ = !showHiddenFolders_;
    refresh();
  });
  col->addWidget(folderToggle_);
  return folders_;
}

// The section shows while the engine runs, so that a first folder can be added, and otherwise just
// when there are custom folders. When it is hidden the wanted list stays empty, which retires
// every folder row.
bool SidebarView::patchFolders() {
  const bool engineRuns = store_.engineRuns();
  const bool shown = engineRuns || !store_.customFolders().empty();
  folders_->setVisible(shown);
  std::vector<FolderKey> keys;
  int hiddenCount = 0;
  if (shown) {
    const bool offline = engineRuns && allOffline();
    folderAdd_->setVisible(engineRuns);
    folderAdd_->setEnabled(!offline);
    folderAdd_->setToolTip(offline ? "You're offline. Folder changes need a connection." : "New folder");
    for (const auto& row : folderRows(store_.folderTree(), settings_.hiddenFolderKeys())) {
      // Counted before the row may be skipped, because the toggle has to tell how many are
      // missing. Of five folders with two removed, three rows are made and the toggle reads "Show
      // removed folders (2)".
      hiddenCount += row.hidden ? 1 : 0;
      if (row.hidden && !showHiddenFolders_) continue;
      // The whole tuple is the row's identity. Name, depth and hidden state are fixed in the
      // widget when folderRow() makes it, so a change in one of them has to yield a new row;
      // unread count and selection reach a standing row through its Spec.
      keys.emplace_back(row.info.key, row.info.name, row.info.depth, row.hidden);
    }
  }
  const auto going = folderRows_.plan(std::move(keys));
  bool made = false;
  folderRows_.make([&](const FolderKey& key, std::size_t) -> QWidget* {
    made = true;
    return folderRow(key, folderColumn_);
  });
  retire(going);
  folderColumn_->setVisible(folderRows_.size() > 0);
  // With no removed folder left the toggle goes away, even if it was switched on.
  folderToggle_->setVisible(hiddenCount > 0);
  folderToggle_->setText(showHiddenFolders_ ? "Hide removed folders"
                                            : "Show removed folders (" + QString::number(hiddenCount) + ")");
  return made;
}

// The indent is 14 pixels a level, so a folder at depth 2 starts 28 further in. A removed folder
// that is shown on request is drawn at half opacity to set it apart.
SidebarRow* SidebarView::folderRow(const FolderKey& row, QWidget* parent) {
  const auto& [key, name, depth, hidden] = row;
  auto* widget = makeRow(
      [this, key, name, depth] {
        return SidebarRow::Spec{"folder", name, store_.folderUnread(key, store_.scopedAccount()), true,
                                store_.state().box == key && !elsewhere(), false, depth * 14.0, "sidebar.box." + key, ""};
      },
      [this, key] { store_.goBox(key); }, parent);
  if (hidden) {
    // The widget owns the effect once it is set, and deletes it with itself.
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.5);
    widget->setGraphicsEffect(effect);
  }
  widget->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(widget, &QWidget::customContextMenuRequested, this, [this, widget, key, hidden](const QPoint& at) {
    QMenu menu(widget);
    // The entries are made at each request and not with the row, so they reflect whether the
    // account is offline at that moment.
    for (const auto& entry : folderMenu(key, hidden)) {
      if (entry.title == "-") {
        menu.addSeparator();
        continue;
      }
      QAction* action = menu.addAction(qs(entry.title));
      action->setEnabled(entry.enabled);
      if (entry.action) connect(action, &QAction::triggered, this, entry.action);
    }
    // The position arrives in the row's coordinates and exec() wants screen ones. The call waits
    // until the menu closes, which is why the menu can live on the stack.
    menu.exec(widget->mapToGlobal(at));
  });
  return widget;
}

// One sheet serves three tasks: a rename key wins, then a non-empty parent makes a subfolder, and
// a task with neither set creates a folder at the top level.
void SidebarView::openFolderSheet(std::optional<std::string> createParent, std::optional<std::string> renameKey) {
  FolderSheet::Task task;
  if (renameKey) task.renameKey = *renameKey;
  else if (createParent && !createParent->empty()) task.parentKey = *createParent;
  auto* sheet = new FolderSheet(store_, task, window());
  // open() returns at once while the sheet stays up, so the sheet has to delete itself when it
  // closes.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void SidebarView::confirmDelete(const std::string& key) {
  QMessageBox dialog(QMessageBox::Warning, "", qs("Delete \u201C" + boxName(key) + "\u201D?"), QMessageBox::NoButton, window());
  dialog.setObjectName("folder.delete");
  dialog.setTextFormat(Qt::PlainText);
  // Folder and account names come from the server and synced devices: escaped, they show as written.
  dialog.setInformativeText(Qt::convertFromPlainText(qs(deleteMessage(key))));
  QPushButton* remove = dialog.addButton("Delete folder", QMessageBox::DestructiveRole);
  remove->setObjectName("folder.delete.confirm");
  QPushButton* cancel = dialog.addButton("Cancel", QMessageBox::RejectRole);
  cancel->setObjectName("folder.delete.cancel");
  // Return in the fresh dialog presses Cancel, so a stray key does not delete the folder.
  dialog.setDefaultButton(cancel);
  dialog.exec();
  // Deletes on the one explicit button. Escape, closing the dialog and Cancel all leave another
  // button, or none, as the clicked one.
  if (dialog.clickedButton() == remove) store_.deleteFolder(key);
}

} // namespace brisvane
