/*
 * Carries out the user's actions on messages by joining three sides: the rows in the app state,
 * the engine, and optional hooks for work done elsewhere. Single moves and permanent deletions ask
 * the engine first and change rows only once it accepts, whereas stars and read marks change the
 * rows first. Actions without a given id work on the selection, and several of them turn to the
 * picked messages when there are at least two. What needs the old list, such as the next
 * selection, is worked out before the rows change.
 */
#include "Shell/ActionController.h"

#include "Bridge/DetailLoader.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Shell/ListController.h"
#include "Shell/MailboxController.h"
#include "Shell/MoveUndo.h"
#include "Shell/ScreenController.h"
#include "Shell/SnoozeChoice.h"

#include <QDateTime>

#include <algorithm>
#include <memory>

namespace brisvane {
using zarodido::Email;

const std::set<std::string>& ActionController::restorableFolders() {
  static const std::set<std::string> boxes = {"trash", "archive", "junk", "all"};
  return boxes;
}

double ActionController::tomorrowMorning(double nowUnix) {
  // The snooze choice "tomorrow", on the user's calendar (a skipped 08:00 moves on, a repeated one
  // is its first occurrence).
  return SnoozeChoices::date(SnoozeChoice::tomorrow, zarodido::Date::fromUnixSeconds(nowUnix), zarodido::Calendar::current())
      .unixSeconds();
}

// Returns a copy, so callers can still read the message's old folder or marks after the rows have
// changed. None means that the id is not among the loaded rows.
std::optional<Email> ActionController::find(int64_t id) const {
  for (const Email& e : store_.state().emails) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

// A given id wins over the picks, and the picks win over the selection. A single picked message
// does not count as a bulk move: the selection is moved then.
void ActionController::move(const std::string& box, const std::string& text, std::optional<int64_t> id,
                            std::function<void()> onUndo) {
  const AppState& s = store_.state();
  // Snoozing ends here: the hook gets the wake time and the id as given, and neither the toast
  // text nor onUndo is used.
  if (box == "snoozed") {
    if (store_.hooks().snooze)
      store_.hooks().snooze(tomorrowMorning(static_cast<double>(QDateTime::currentSecsSinceEpoch())), id);
    return;
  }
  int64_t target = 0;
  if (id) {
    target = *id;
  } else {
    if (s.picked.size() > 1) {
      if (store_.hooks().bulkMove) store_.hooks().bulkMove(box);
      return;
    }
    if (!s.selId) return;
    target = *s.selId;
  }
  const auto message = find(target);
  // Trashing a message that already lies in Trash means deleting it for good, so it takes the path
  // with the confirmation and without Undo.
  if (box == "trash" && message && message->folder == "trash") {
    deletePermanently({target});
    return;
  }
  // The next selection, from the visible list before any change.
  std::optional<int64_t> next;
  {
    // The row below takes over, or the row above when the last one moves. With rows 10, 20, 30,
    // moving 20 gives 30, moving 30 gives 20, and a lone row gives none.
    const auto list = store_.visible();
    for (std::size_t p = 0; p < list.size(); ++p) {
      if (list[p].id != target) continue;
      if (p + 1 < list.size()) next = list[p + 1].id;
      else if (p > 0) next = list[p - 1].id;
      break;
    }
  }
  if (store_.engineRuns() && message && message->folder == "snoozed" && store_.hooks().unsnooze)
    store_.hooks().unsnooze(store_.bridge()->adapter().messageID(target));
  const MoveUndo undo(store_);
  // The engine is asked before the rows change, so a refusal leaves the list and the selection as
  // they were. The undo report is given the message's old folder, or the box on show when its row
  // is not loaded.
  if (!store_.engineMove(target, box, undo.report(target, message ? message->folder : s.box))) {
    store_.flash("Not available for this account");
    return;
  }
  {
    StateEdit edit = store_.edit();
    store_.mailbox().setFolder({target}, box);
    // Moving a message other than the selected one, by its id, leaves the selection alone.
    if (s.selId == std::optional<int64_t>(target)) selectNext(next);
  }
  store_.flash(text, std::nullopt, std::nullopt, undo.operation(std::move(onUndo)));
}

void ActionController::selectNext(std::optional<int64_t> next) {
  store_.list().setSelId(next);
  // The reader shows the newly selected message as if it had been opened (what the store holds
  // at once, then what is missing), not only its list line.
  if (next && store_.hasEngine()) store_.driver().details().loadIfMissing(*next);
}

void ActionController::deletePermanently(const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  const std::string question = ids.size() == 1 ? "Delete this message permanently?"
                                               : "Delete " + std::to_string(ids.size()) + " messages permanently?";
  if (!store_.hooks().confirmDelete ||
      !store_.hooks().confirmDelete(question, "It is removed from Trash on the server. You can't undo this."))
    return;
  const std::set<int64_t> set(ids.begin(), ids.end());
  const auto before = store_.visible();
  // Ends up just past the lowest row being deleted. With rows 1 to 5, deleting 2 and 4 gives start
  // 4, so row 5 is next. Deleting 4 and 5 gives start 5 and no next; the search from the end
  // further down then finds 3.
  std::size_t start = 1;
  for (std::size_t p = 0; p < before.size(); ++p) {
    if (set.count(before[p].id)) start = p + 1;
  }
  std::optional<int64_t> next;
  for (std::size_t p = start; p < before.size(); ++p) {
    if (!set.count(before[p].id)) {
      next = before[p].id;
      break;
    }
  }
  // Counts the ids the engine accepted. The loop stops at the first refusal, so the accepted ones
  // are the first `deleted` entries of ids, which the partial case below relies on.
  std::size_t deleted = ids.size();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!store_.engineMove(ids[i], "trash", nullptr)) {
      deleted = i;
      break;
    }
  }
  if (deleted == 0) {
    store_.flash("Not available for this account");
    return;
  }
  const AppState& s = store_.state();
  if (deleted < ids.size()) {
    // The deletion stopped at a refusal: the messages deleted before it leave the list too, so the
    // list and the server stay in step, and the toast says how many went.
    const std::set<int64_t> gone(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(deleted));
    store_.mailbox().removeRows(gone);
    store_.flash("Deleted " + std::to_string(deleted) + " of " + std::to_string(ids.size()) +
                 " messages permanently. The others are not available for this account");
    return;
  }
  {
    StateEdit edit = store_.edit();
    // Must be read before the rows go: s refers to the live state, not to a copy of it.
    const bool selectionGoes = s.selId && set.count(*s.selId);
    store_.mailbox().removeRows(set);
    store_.list().clearPicked();
    if (selectionGoes) {
      if (!next) {
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
          if (!set.count(it->id)) {
            next = it->id;
            break;
          }
        }
      }
      if (next) selectNext(next);
    }
  }
  store_.flash(ids.size() == 1 ? "Deleted permanently"
                               : "Deleted " + std::to_string(ids.size()) + " messages permanently");
}

bool ActionController::canMoveToInbox() {
  const AppState& s = store_.state();
  if (s.picked.size() < 2) {
    auto sel = store_.selected();
    return sel && restorableFolders().count(sel->folder);
  }
  const auto rows = store_.pickedRows();
  // all_of is true for an empty range, so without this check picks that have no rows would count
  // as movable.
  if (rows.empty()) return false;
  return std::all_of(rows.begin(), rows.end(), [](const Email& e) { return restorableFolders().count(e.folder) != 0; });
}

// Only chooses the toast text; move finds the target again by its own rules. With several picks
// the text goes unused, because the bulk hook shows its own toasts.
void ActionController::moveToInbox() {
  auto sel = store_.selected();
  const bool restored = store_.state().picked.size() <= 1 && sel && sel->folder == "trash";
  move("inbox", restored ? "Restored to Inbox" : "Moved to Inbox", std::nullopt, nullptr);
}

void ActionController::toggleStar() {
  const AppState& s = store_.state();
  if (s.picked.size() >= 2) {
    if (store_.hooks().bulkStar) store_.hooks().bulkStar();
    return;
  }
  if (!s.selId) return;
  const int64_t id = *s.selId;
  const auto message = find(id);
  if (!message) return;
  const bool starred = !message->starred;
  store_.mailbox().setStarred({id}, starred);
  store_.engineSetStarred(id, starred);
}

void ActionController::toggleSummary() {
  const AppState& s = store_.state();
  if (!s.selId) return;
  const int64_t selected = *s.selId;
  {
    StateEdit edit = store_.edit();
    edit.touch<&AppState::summaryFor>();
    edit.set<&AppState::summaryFor>(s.summaryFor == std::optional<int64_t>(selected) ? std::nullopt
                                                                                       : std::optional<int64_t>(selected));
  }
  // s refers to the live state, so this sees the value just written. With 7 selected, a summary
  // open for 7 is now closed and gets cancelled; one open for 3, or none, has become 7 and is
  // started.
  if (s.summaryFor != std::optional<int64_t>(selected)) {
    if (store_.hooks().cancelSummary) store_.hooks().cancelSummary(selected);
    return;
  }
  store_.driver().summarizeAfterDetail(selected);
}

zarodido::MenuBarSummary ActionController::menuBarSummary() const {
  std::vector<zarodido::TriageItem> items;
  int64_t position = 0;
  for (const Email& e : store_.state().emails) {
    if (e.folder != "inbox" || !e.unread) continue;
    zarodido::TriageItem item;
    item.id = e.id;
    item.sender = e.from;
    item.subject = e.subject;
    item.accountKey = e.acct;
    // Not the message's real date: each row gets one second less than the row before it, so
    // ordering by date, newest first, keeps the order of the list.
    item.date = zarodido::Date::fromUnixSeconds(2000000000.0 - static_cast<double>(position++));
    items.push_back(item);
  }
  return zarodido::MenuBarSummary::make(items, 6);
}

void ActionController::toggleRead(int64_t id) {
  const auto message = find(id);
  if (!message) return;
  // Kept from before the change because the two calls take opposite meanings: the rows are given
  // the new unread state, the engine whether to mark as read. For an unread message that is false
  // and true.
  const bool wasUnread = message->unread;
  store_.mailbox().setUnread({id}, !wasUnread);
  store_.engineMarkRead({id}, wasUnread, false);
}

void ActionController::markAllRead() {
  std::set<int64_t> ids;
  std::vector<int64_t> shown;
  for (const Email& e : store_.visible()) {
    shown.push_back(e.id);
    if (e.unread) ids.insert(e.id);
  }
  // The engine is handed every row shown, read or not, even when none shows unread: one may show
  // a read mark that its take-back is about to replace with the server's, and only the engine
  // knows which rows to trust (it queues nothing for the others). The undo marks unread only
  // those that showed unread.
  if (!ids.empty()) store_.mailbox().setUnread(ids, false);
  if (!shown.empty()) store_.engineMarkRead(shown, true, true);
  if (ids.empty()) {
    store_.flash("No unread messages here");
    return;
  }
  const std::vector<int64_t> list(ids.begin(), ids.end());
  // The toast may hold the undo longer than the store lives, so it keeps a weak pointer and its
  // own copies of the ids.
  QPointer<AppStore> weak(&store_);
  store_.flash(ids.size() == 1 ? "Marked 1 message as read"
                               : "Marked " + std::to_string(ids.size()) + " messages as read",
               std::nullopt, std::nullopt, [weak, ids, list] {
                 if (!weak) return;
                 weak->mailbox().setUnread(ids, true);
                 weak->engineMarkRead(list, false, true);
               });
}

// Sets the mark rather than toggling it, so a repeated click leaves the message read.
void ActionController::quickMarkRead(int64_t id) {
  store_.mailbox().setUnread({id}, false);
  store_.engineMarkRead({id}, true, false);
}

void ActionController::quickArchive(int64_t id) {
  // The message of the notification or tray row alone, not the rest of its conversation.
  (void)store_.engineMove(id, "archive", nullptr, false);
  StateEdit edit = store_.edit();
  store_.mailbox().setFolder({id}, "archive");
  if (store_.state().selId == std::optional<int64_t>(id)) {
    const auto& list = store_.visible();
    // The selection goes to the first row on show, or to none in an empty list, not to the
    // neighbour as in move.
    store_.list().setSelId(list.empty() ? std::nullopt : std::optional<int64_t>(list.front().id));
  }
}

// Account scope, filter and query are reset so that none of them hides the message, and it is
// opened last, once the inbox is on show. An id that is not loaded changes nothing.
void ActionController::reveal(int64_t id) {
  const auto message = find(id);
  if (!message) return;
  StateEdit edit = store_.edit();
  ListController& list = store_.list();
  list.setBox("inbox");
  list.setAcct("all");
  store_.screens().closeScreens();
  list.setFilter("all");
  list.setQuery("");
  list.open(*message);
}

} // namespace brisvane
