/*
 * Builds the snooze and unsnooze buttons of the reader. A click on the snooze button reads the
 * time and calendar, refills the menu through items and fill, and opens it; choosing an entry
 * passes its wake time to the store's snooze hook. The unsnooze button calls the current Snoozing
 * object directly. The handlers hold the store through a QPointer, so a click after the store is
 * gone does nothing.
 */
#include "Triage/SnoozeMenuButton.h"

#include "Kit/Theme.h"
#include "Shell/AppStore.h"
#include "Triage/Snoozing.h"

#include <QMenu>
#include <QPointer>

namespace brisvane {
using zarodido::Date;
namespace DS = zarodido::DS;

namespace {
const char* itemTitle(SnoozeChoice choice) {
  switch (choice) {
  case SnoozeChoice::laterToday: return "Later Today";
  case SnoozeChoice::tomorrow: return "Tomorrow";
  case SnoozeChoice::thisWeekend: return "This Weekend";
  case SnoozeChoice::nextWeek: return "Next Week";
  }
  return "";
}
} // namespace

std::vector<SnoozeMenuButton::Item> SnoozeMenuButton::items(Date now, const zarodido::Calendar& calendar) {
  std::vector<Item> out;
  for (SnoozeChoice choice : SnoozeChoices::allCases) {
    // Skipped when no weekend wake time is left, so the menu can be one entry shorter than the
    // list of choices.
    if (choice == SnoozeChoice::thisWeekend && !SnoozeChoices::weekendWake(now, calendar)) continue;
    const Date wake = SnoozeChoices::date(choice, now, calendar);
    out.push_back({choice, std::string(itemTitle(choice)) + " (" + SnoozeChoices::menuTime(wake, calendar) + ")", wake});
  }
  return out;
}

IconButton* SnoozeMenuButton::make(AppStore& store, QWidget* parent, std::function<Date()> now,
                                   std::function<zarodido::Calendar()> calendar) {
  auto* button = new IconButton("clock", "Snooze", 32, 15, DS::avatarFg, DS::pillTrack, "reader.snooze", parent);
  auto* menu = new QMenu(button);
  menu->setObjectName("reader.snooze.menu");
  QPointer<AppStore> guard(&store);
  QObject::connect(button, &QAbstractButton::clicked, button, [button, menu, guard, now, calendar] {
    if (!guard) return;
    // now and calendar are called on each click, not when the button is made, so a reader left
    // open overnight still offers current times.
    fill(menu, *guard, now(), calendar());
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  });
  return button;
}

void SnoozeMenuButton::fill(QMenu* menu, AppStore& store, Date now, const zarodido::Calendar& calendar) {
  // Deletes the menu's old actions together with their connections, so refilling does not pile up
  // handlers.
  menu->clear();
  QPointer<AppStore> guard(&store);
  for (const Item& item : items(now, calendar)) {
    QAction* action = menu->addAction(QString::fromStdString(item.title));
    action->setObjectName("reader.snooze." + QString::fromStdString(SnoozeChoices::toString(item.choice)));
    const double wake = item.wake.unixSeconds();
    // The message sleeps until the time the item showed, however long the menu stayed open.
    QObject::connect(action, &QAction::triggered, menu, [guard, wake] {
      if (guard && guard->hooks().snooze) guard->hooks().snooze(wake, std::nullopt);
    });
  }
}

IconButton* UnsnoozeButton::make(AppStore& store, int64_t emailID, QWidget* parent) {
  auto* button = new IconButton("clock.badge.xmark", "Unsnooze", 32, 15, DS::avatarFg, DS::pillTrack, "reader.unsnooze", parent);
  QPointer<AppStore> guard(&store);
  QObject::connect(button, &QAbstractButton::clicked, button, [guard, emailID] {
    // Snoozing::current() is looked up at the click and may be null, in which case nothing
    // happens.
    if (guard && Snoozing::current()) Snoozing::current()->unsnooze(emailID);
  });
  return button;
}

} // namespace brisvane
