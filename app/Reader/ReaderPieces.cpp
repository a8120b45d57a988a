/*
 * Supplies small parts for showing messages: an address line with copy commands, a draft tag, a
 * row of draft buttons and a clickable collapsed row. The address line keeps the full list of
 * people and derives its text and its "more" button from it in refresh, with collapsed() as the
 * single test for both. Its context menu works by position, so menuTitles and triggerMenu must
 * agree on the order, and copying ends in copyText. The draft buttons act through ReaderHooks and
 * hold the store weakly, since an answer can arrive later.
 */
#include "Reader/ReaderPieces.h"

#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/ElidedLabel.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Shell/AppStore.h"
#include "Shell/ReaderHooks.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace brisvane {
using namespace zarodido;

namespace {
}

void copyText(AppStore& store, const std::string& text, const std::string& toast) {
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(QString::fromStdString(text));
  store.flash(toast);
}

// limit only chooses between a single elided line and a wrapping label; it does not cap the number
// of lines. first is how many addresses stay visible while the list is collapsed; without it the
// list never collapses.
CopyableAddresses::CopyableAddresses(AppStore& store, std::vector<MailAddress> people, double size, DSColor color,
                                     int limit, std::optional<int> first, QWidget* parent)
    : QWidget(parent), store_(store), people_(std::move(people)), first_(first) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // One line is cut with an ellipsis (the whole list in its tool tip); more lines wrap.
  if (limit > 1) {
    line_ = new QLabel(this);
    line_->setWordWrap(true);
  } else {
    line_ = new ElidedLabel(QString(), this);
  }
  line_->setTextFormat(Qt::PlainText);
  line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line_->setFont(Theme::font(size));
  line_->setStyleSheet("color: " + Theme::shared().color(color).name(QColor::HexArgb));
  // Passes the right click on to this widget, so contextMenuEvent offers the address commands
  // instead of the label's own text menu.
  line_->setContextMenuPolicy(Qt::NoContextMenu);
  row->addWidget(line_, 1);
  auto* more = new QPushButton(this);
  more->setFlat(true);
  more->setFont(Theme::font(size, DSFontWeight::medium));
  more->setStyleSheet("QPushButton { color: " + css(DS::teal) + "; border: none; }");
  // With showAll_ set, collapsed() turns false, so refresh writes the whole list and hides this
  // button.
  connect(more, &QPushButton::clicked, this, [this] {
    showAll_ = true;
    refresh();
  });
  more_ = more;
  row->addWidget(more_);
  refresh();
}

// The extra 1 keeps the button from standing in for a single address. With first_ at 2, three
// people are all shown (3 < 3 is false), while four give two addresses and "& 2 more". A true
// result also means *first_ is below the list's size, which refresh relies on when it cuts the
// list and counts the hidden ones.
bool CopyableAddresses::collapsed() const {
  return first_ && !showAll_ && static_cast<std::size_t>(*first_ + 1) < people_.size();
}

// Asks the elided label for its full text, so the result does not depend on how much fits the
// width.
QString CopyableAddresses::shownText() const {
  if (auto* elided = qobject_cast<ElidedLabel*>(line_)) return elided->fullText();
  return line_->text();
}

void CopyableAddresses::refresh() {
  std::vector<MailAddress> shown = people_;
  if (collapsed()) shown.resize(static_cast<std::size_t>(*first_));
  const QString line = mailLine(MailAddress::listLine(shown));
  if (auto* elided = qobject_cast<ElidedLabel*>(line_)) elided->setFullText(line);
  else line_->setText(line);
  more_->setVisible(collapsed());
  if (collapsed()) {
    const auto hidden = people_.size() - static_cast<std::size_t>(*first_);
    // Qt reads "&" in button text as a shortcut mark, hence literalButtonText. The cast holds
    // because the constructor stores a QPushButton in more_.
    static_cast<QPushButton*>(more_)->setText(literalButtonText("& " + QString::number(hidden) + " more"));
    ax(more_, "reader.addresses.more", "Show " + QString::number(hidden) + " more addresses");
  }
}

// The order is a contract with triggerMenu. Two people give three titles: all, the first, the
// second. One person gives just "Copy address" at index 0.
QStringList CopyableAddresses::menuTitles() const {
  QStringList titles;
  if (people_.size() >= 2) titles << "Copy all addresses";
  for (const auto& person : people_)
    titles << (people_.size() == 1 ? QString("Copy address") : "Copy " + mailLine(person.email));
  return titles;
}

// With two or more people index 0 is the "all" entry, so the others shift down by one: of two
// people, index 2 becomes 1 and copies the second address. An index outside the list does nothing.
void CopyableAddresses::triggerMenu(int index) {
  if (people_.size() >= 2) {
    if (index == 0) {
      std::string all;
      for (std::size_t i = 0; i < people_.size(); ++i) all += (i ? ", " : "") + people_[i].email;
      copyText(store_, all, "Addresses copied");
      return;
    }
    --index;
  }
  if (index >= 0 && static_cast<std::size_t>(index) < people_.size())
    copyText(store_, people_[static_cast<std::size_t>(index)].email, "Address copied");
}

// exec returns only once the menu has closed, so a menu on the stack lives long enough for its
// actions.
void CopyableAddresses::contextMenuEvent(QContextMenuEvent* event) {
  if (people_.empty()) return;
  QMenu menu(this);
  const QStringList titles = menuTitles();
  for (int i = 0; i < titles.size(); ++i) menu.addAction(titles[i], this, [this, i] { triggerMenu(i); });
  menu.exec(event->globalPos());
}

QLabel* makeDraftTag(double size, QWidget* parent) {
  auto* tag = new QLabel("Draft", parent);
  tag->setTextFormat(Qt::PlainText);
  tag->setFont(Theme::font(size, DSFontWeight::semibold));
  tag->setStyleSheet("color: " + css(DS::error));
  ax(tag, "reader.draftTag", "Draft, not sent");
  return tag;
}

// Without a draft id the buttons stay visible but the whole row is disabled. idx keeps the
// accessibility names apart: 3 gives "reader.message.3.sendDraft".
DraftActions::DraftActions(AppStore& store, int64_t conversation, std::optional<int64_t> draftID, int idx, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  const QString prefix = "reader.message." + QString::number(idx) + ".";
  auto* send = new IconButton("paperplane", "Send draft", 32, 15, DS::avatarFg, DS::pillTrack, prefix + "sendDraft", this);
  auto* edit = new IconButton("square.and.pencil", "Edit draft", 32, 15, DS::avatarFg, DS::pillTrack, prefix + "editDraft", this);
  auto* remove = new IconButton("trash", "Delete draft", 32, 15, DS::avatarFg, DS::pillTrack, prefix + "deleteDraft", this);
  QPointer<AppStore> guard(&store);
  connect(send, &QAbstractButton::clicked, this, [guard, draftID] {
    if (guard && draftID && ReaderHooks::shared().sendDraft) ReaderHooks::shared().sendDraft(*guard, *draftID);
  });
  connect(edit, &QAbstractButton::clicked, this, [guard, draftID] {
    if (!guard || !draftID) return;
    auto& hook = ReaderHooks::shared().editDraftRequest;
    if (!hook) {
      guard->flash("This draft can't be opened yet. Find it in Drafts.");
      return;
    }
    // The answer may come after the store is gone, so the guard is tested again inside. The
    // callback does not capture this row, which may have been replaced by then.
    hook(*guard, *draftID, [guard](std::optional<ComposeRequest> request) {
      if (!guard) return;
      if (!request) guard->flash("This draft can't be opened yet. Find it in Drafts.");
      else if (auto& opener = WindowOpeners::compose()) opener(*request);
    });
  });
  connect(remove, &QAbstractButton::clicked, this, [guard, draftID, conversation] {
    if (guard && draftID && ReaderHooks::shared().deleteDraft) ReaderHooks::shared().deleteDraft(*guard, *draftID, conversation);
  });
  row->addWidget(send);
  row->addWidget(edit);
  row->addWidget(remove);
  row->addStretch();
  setEnabled(draftID.has_value());
}

CollapsedRow::CollapsedRow(std::function<void()> action, QWidget* parent) : QFrame(parent), action_(std::move(action)) {
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 12, 6, 12);
  content_ = new QWidget(this);
  layout->addWidget(content_);
}

void CollapsedRow::mouseReleaseEvent(QMouseEvent*) { click(); }
// Entering and leaving only record the state and ask for a repaint; paintEvent draws the highlight
// from hovering_.
void CollapsedRow::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}
void CollapsedRow::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void CollapsedRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovering_) {
    QPainterPath path;
    // Stops one pixel above the bottom edge, leaving that line to the divider.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -1), 6, 6);
    painter.fillPath(path, Theme::shared().color(DS::hoverSoft));
  }
  // Drawn whether hovered or not, inset by 6 on both sides to match the layout's side margins: a
  // row 300 wide gets a line of 288.
  painter.fillRect(QRectF(6, height() - 1, width() - 12, 1), Theme::shared().color(DS::rowDivider));
}

} // namespace brisvane
