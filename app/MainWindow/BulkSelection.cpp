/*
 * Applies one action to all picked rows: it reads them from the store, passes the work to the
 * engine, updates the list through the mailbox controller and ends with a toast. Moves go to the
 * engine first, one by one, because a refusal decides how many rows the list may change. Star and
 * read changes have no such stop. The hooks lead to the same functions, using the store that is
 * current when they are called.
 */
#include "MainWindow/BulkSelection.h"

#include "Shell/AppHooks.h"
#include "Shell/AppStore.h"
#include "Shell/ListController.h"
#include "Shell/MailboxController.h"
#include "Shell/MoveUndo.h"

#include <algorithm>

namespace brisvane {
using zarodido::Email;

void BulkSelection::pick(AppStore& store, const Email& email, bool extend) { store.list().pick(email, extend); }

void BulkSelection::pickAllVisible(AppStore& store) { store.list().pickAll(); }

// Takes the row just below the lowest picked one, else the nearest unpicked row above it. For rows
// 1 to 5 with 2 and 4 picked it gives 5; with 2 and 5 picked it gives 4.
std::optional<int64_t> BulkSelection::nextAfterMove(const std::vector<Email>& rows, const std::set<int64_t>& picked) {
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (picked.count(rows[i].id)) last = i;
  }
  if (!last) return std::nullopt;
  if (*last + 1 < rows.size()) return rows[*last + 1].id;
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (!picked.count(rows[i].id)) return rows[i].id;
  }
  return std::nullopt;
}

std::string BulkSelection::moveText(const std::string& box, std::size_t count) {
  const std::string n = std::to_string(count);
  if (box == "archive") return "Archived " + n + " messages";
  if (box == "trash") return "Moved " + n + " messages to Trash";
  if (box == "inbox") return "Moved " + n + " messages to Inbox";
  if (box == "junk") return "Moved " + n + " messages to Junk";
  return "Moved " + n + " messages";
}

std::string BulkSelection::partialMoveText(const std::string& box, std::size_t done, std::size_t count) {
  const std::string part = std::to_string(done) + " of " + std::to_string(count) + " messages";
  std::string first;
  if (box == "archive") first = "Archived " + part;
  else if (box == "trash") first = "Moved " + part + " to Trash";
  else if (box == "inbox") first = "Moved " + part + " to Inbox";
  else if (box == "junk") first = "Moved " + part + " to Junk";
  else first = "Moved " + part;
  return first + ". The others are not available for this account";
}

void BulkSelection::bulkMove(AppStore& store, const std::string& box) {
  if (box == "snoozed") {
    // The snooze operation acts on the picked messages itself (its own toast and undo).
    store.move("snoozed", "");
    return;
  }
  const AppState& s = store.state();
  const auto rows = store.pickedRows();
  if (rows.empty()) {
    store.list().clearPicked();
    return;
  }
  std::vector<int64_t> ids;
  for (const auto& e : rows) ids.push_back(e.id);
  const std::size_t count = ids.size();
  // Moving to Trash what is all in Trash already deletes it for good; a single message from
  // another folder makes this an ordinary move.
  if (box == "trash" && std::all_of(rows.begin(), rows.end(), [](const Email& e) { return e.folder == "trash"; })) {
    store.deletePermanently(ids);
    return;
  }
  const auto visibleBefore = store.visible();
  // Worked out before any folder changes, because moved rows can leave the visible list and their
  // neighbours could then no longer be found.
  const auto next = nextAfterMove(visibleBefore, s.picked);
  const std::string text = moveText(box, count);
  {
    const MoveUndo moves(store);
    std::size_t done = 0;
    for (const Email& row : rows) {
      // Stopping at the first refusal means done counts an unbroken run from the start of rows.
      if (!store.engineMove(row.id, box, moves.report(row.id, row.folder))) break;
      ++done;
    }
    const auto undo = moves.operation();
    if (done < count) {
      // Stopped at a refusal: what moved stays moved (list and server alike), leaves the picked
      // set and can be undone; the refused messages stay picked.
      if (done == 0) {
        store.flash("Not available for this account");
        return;
      }
      // ids follows the order of rows: with ids 7, 8, 9 and done at 2, the set is {7, 8}.
      const std::set<int64_t> movedIDs(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(done));
      store.mailbox().setFolder(movedIDs, box);
      std::set<int64_t> stillPicked = s.picked;
      for (int64_t id : movedIDs) stillPicked.erase(id);
      store.list().setPicked(std::move(stillPicked));
      // A selected message that moved is deselected without choosing a neighbour; a selected
      // message that was refused stays selected.
      if (s.selId && movedIDs.count(*s.selId)) store.setSelId(std::nullopt);
      store.flash(partialMoveText(box, done, count), std::nullopt, std::nullopt, undo);
      return;
    }
    store.mailbox().setFolder({ids.begin(), ids.end()}, box);
    store.list().clearPicked();
    store.setSelId(next);
    store.flash(text, std::nullopt, std::nullopt, undo);
    return;
  }
}

void BulkSelection::bulkStar(AppStore& store) {
  const auto rows = store.pickedRows();
  if (rows.empty()) return;
  // One unstarred message is enough to star them all. With two of three starred, the engine gets
  // three calls, changing holds one id and the toast counts 3.
  const bool value = !std::all_of(rows.begin(), rows.end(), [](const Email& e) { return e.starred; });
  std::set<int64_t> changing;
  for (const auto& row : rows) {
    // Handed to the engine even where the row shows the star already: the star shown may be
    // one whose take-back is about to replace it with the server's, and only the engine knows
    // which rows to trust.
    store.engineSetStarred(row.id, value);
    if (row.starred != value) changing.insert(row.id);
  }
  store.mailbox().setStarred(changing, value);
  store.flash(std::string(value ? "Starred " : "Unstarred ") + std::to_string(rows.size()) + " messages");
}

void BulkSelection::bulkMarkRead(AppStore& store, bool read) {
  const auto rows = store.pickedRows();
  if (rows.empty()) return;
  std::vector<int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  store.mailbox().setUnread({ids.begin(), ids.end()}, !read);
  store.engineMarkRead(ids, read, true);
  store.flash("Marked " + std::to_string(ids.size()) + " messages as " + (read ? "read" : "unread"));
}

void BulkSelection::bulkToggleRead(AppStore& store) {
  const auto rows = store.pickedRows();
  // Any unread message makes the whole set read; only a fully read set turns unread. With nothing
  // picked, any_of gives false and bulkMarkRead returns at its own empty test.
  bulkMarkRead(store, std::any_of(rows.begin(), rows.end(), [](const Email& e) { return e.unread; }));
}

void BulkSelection::installHooks(AppHooks& hooks) {
  hooks.bulkMove = [](const std::string& box) {
    // Looked up at each call instead of captured, so the hook follows the current store and does
    // nothing while there is none.
    if (AppStore* store = AppStore::current()) bulkMove(*store, box);
  };
  hooks.bulkStar = [] {
    if (AppStore* store = AppStore::current()) bulkStar(*store);
  };
  hooks.bulkToggleRead = [] {
    if (AppStore* store = AppStore::current()) bulkToggleRead(*store);
  };
}

} // namespace brisvane
