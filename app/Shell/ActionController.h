#pragma once

// The actions on the selected or a given message: move (archive, trash, junk, inbox, snooze),
// delete for good after a confirmation, star, the AI summary toggle, the read toggle, mark all
// read, the one-click actions of the menu-bar item and notifications, and revealing a message.
// Each changes the app's list first, then hands the change to the engine (the demo mailbox's too),
// and reports with a toast (with Undo where the action can be reversed: the engine puts the
// messages back and the rows follow). Part of AppStore.

#include "Shell/AppStore.h"

namespace brisvane {

class ActionController {
public:
  explicit ActionController(AppStore& store) : store_(store) {}

  void move(const std::string& box, const std::string& text, std::optional<int64_t> id,
            std::function<void()> onUndo);
  void deletePermanently(const std::vector<int64_t>& ids);
  bool canMoveToInbox();
  void moveToInbox();
  void toggleStar();
  void toggleSummary();
  zarodido::MenuBarSummary menuBarSummary() const;
  void toggleRead(int64_t id);
  void markAllRead();
  void quickMarkRead(int64_t id);
  void quickArchive(int64_t id);
  void reveal(int64_t id);

  static const std::set<std::string>& restorableFolders();
  /// 08:00 local time of the day after `nowUnix` (Unix seconds).
  static double tomorrowMorning(double nowUnix);

private:
  std::optional<zarodido::Email> find(int64_t id) const;
  /// Selects the row a move or deletion leaves selected, and shows its message.
  void selectNext(std::optional<int64_t> next);
  AppStore& store_;
};

} // namespace brisvane
