/*
 * Shows a centred card with the number of picked rows and buttons that call BulkSelection on them.
 * The card is never updated in place: rebuild discards it and makes a new one from the rows picked
 * at that moment, which also decides the labels and whether Move to Inbox appears. A click changes
 * the store, and the store's changed signal leads back to rebuild. The column layout stays for the
 * life of the view, while body_ points to the current card.
 */
#include "MainWindow/BulkSelectionView.h"

#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "MainWindow/BulkSelection.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Shell/ActionController.h"
#include "Shell/AppStore.h"
#include "Shell/ListController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {
using namespace zarodido;

namespace {
// The expanding width policy lets the buttons of a row share the block's fixed width, whether the
// row holds two or three.
QAbstractButton* actionButton(const QString& title, const std::string& symbol, const QString& id, QWidget* parent) {
  auto* button = new LinkButton(title, 13, DSFontWeight::medium, DS::text, parent);
  button->setSymbol(symbol);
  button->setOutline(DS::fieldBorder);
  button->setHoverFill(DS::hoverSoft, 18);
  button->setCentered(true);
  button->setPadding(14, 36);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ax(button, id, title);
  return button;
}
} // namespace

BulkSelectionView::BulkSelectionView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
    // The card depends on which rows are picked and on their state; changes to other fields leave
    // it standing.
    if (fields & (AppStore::Picked | AppStore::Emails | AppStore::Box | AppStore::Filter | AppStore::Query)) rebuild();
  });
  rebuild();
}

void BulkSelectionView::rebuild() {
  if (body_) {
    column_->removeWidget(body_);
    body_->hide();
    // A click on one of the card's own buttons can lead here, so the button must outlive its
    // running signal. deleteLater waits for the event loop, and hide keeps the old card out of
    // sight until then.
    body_->deleteLater();
  }
  auto* card = new RoundedBox(DS::card, 10, this);
  card->setBorder(DS::cardBorder);
  body_ = card;
  axContainer(card, "bulk.root", "Selected messages");
  auto* col = new QVBoxLayout(card);
  col->setSpacing(16);
  col->setAlignment(Qt::AlignCenter);
  const auto rows = store_.pickedRows();
  const std::size_t n = rows.size();
  const bool anyUnread = std::any_of(rows.begin(), rows.end(), [](const Email& e) { return e.unread; });
  // all_of is true for an empty range, so without n > 0 an empty selection would offer Unstar;
  // restorable has the same guard.
  const bool allStarred = n > 0 && std::all_of(rows.begin(), rows.end(), [](const Email& e) { return e.starred; });
  // One picked message in a folder outside restorableFolders() takes Move to Inbox away for the
  // whole set.
  const bool restorable = n > 0 && std::all_of(rows.begin(), rows.end(), [](const Email& e) {
    return ActionController::restorableFolders().count(e.folder) != 0;
  });
  // Together with the stretch after the last widget, this keeps the content in the middle of the
  // card's height.
  col->addStretch();
  auto* symbol = new QLabel(card);
  symbol->setPixmap(Icons::pixmap("square.stack.3d.up", Theme::shared().color(DS::text3), 30, 2));
  col->addWidget(symbol, 0, Qt::AlignHCenter);
  auto* count = tokenLabel(QString::number(n) + " messages selected", 16, DSFontWeight::semibold, DS::text, card);
  ax(count, "bulk.count", count->text());
  col->addWidget(count, 0, Qt::AlignHCenter);
  auto* block = new QWidget(card);
  block->setFixedWidth(320);
  auto* blockColumn = new QVBoxLayout(block);
  blockColumn->setContentsMargins(0, 0, 0, 0);
  blockColumn->setSpacing(8);
  auto* first = new QHBoxLayout();
  first->setSpacing(8);
  if (restorable) {
    auto* inbox = actionButton("Move to Inbox", "tray.and.arrow.up", "bulk.moveToInbox", block);
    connect(inbox, &QAbstractButton::clicked, this, [this] { BulkSelection::bulkMove(store_, "inbox"); });
    first->addWidget(inbox);
  }
  auto* archive = actionButton("Archive", "archivebox", "bulk.archive", block);
  connect(archive, &QAbstractButton::clicked, this, [this] { BulkSelection::bulkMove(store_, "archive"); });
  first->addWidget(archive);
  auto* trash = actionButton("Delete", "trash", "bulk.trash", block);
  connect(trash, &QAbstractButton::clicked, this, [this] { BulkSelection::bulkMove(store_, "trash"); });
  first->addWidget(trash);
  blockColumn->addLayout(first);
  auto* second = new QHBoxLayout();
  second->setSpacing(8);
  auto* read = anyUnread ? actionButton("Mark as Read", "envelope.open", "bulk.markRead", block)
                         : actionButton("Mark as Unread", "envelope.badge", "bulk.markUnread", block);
  // anyUnread is captured by value, so the click does what the label says instead of working out
  // the direction again.
  connect(read, &QAbstractButton::clicked, this, [this, anyUnread] { BulkSelection::bulkMarkRead(store_, anyUnread); });
  second->addWidget(read);
  auto* star = allStarred ? actionButton("Unstar", "star.slash", "bulk.star", block)
                          : actionButton("Star", "star", "bulk.star", block);
  // bulkStar takes its direction from the rows at the time of the click, by the same all-starred
  // test that chose the label here.
  connect(star, &QAbstractButton::clicked, this, [this] { BulkSelection::bulkStar(store_); });
  second->addWidget(star);
  blockColumn->addLayout(second);
  col->addWidget(block, 0, Qt::AlignHCenter);
  auto* clear = new LinkButton("Clear selection", 12.5, DSFontWeight::medium, DS::text3, card);
  ax(clear, "bulk.clear", "Clear selection");
  connect(clear, &QAbstractButton::clicked, this, [this] { store_.list().clearPicked(); });
  col->addWidget(clear, 0, Qt::AlignHCenter);
  col->addStretch();
  column_->addWidget(card);
}

} // namespace brisvane
