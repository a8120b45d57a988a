/*
 * Writes the message rows and the mail state kept beside them: folder summaries, uncertain sends,
 * running detail loads and failed bodies. The writes go through a StateEdit of the store, and
 * several row methods look at the current rows first, so that they do not ask for a change without
 * need. applyRowChanges and applyEngineList note the selected message before they write and check
 * for its row afterwards, so that a message whose row disappears can stay open.
 */
#include "Shell/MailboxController.h"

#include "Shell/AppStore.h"
#include "Shell/ListController.h"

#include <algorithm>
#include <unordered_map>

namespace brisvane {
using zarodido::Email;

void MailboxController::replaceEmails(std::vector<Email> emails) {
  StateEdit edit = store_.edit();
  edit.change<&AppState::emails>() = std::move(emails);
}

namespace {

// Runs the change on each row whose id is in the set. The result is true when at least one row got
// a new value, and false when none is listed or all of them held it already.
template <class Edit> bool editRows(StateEdit& edit, const std::set<int64_t>& ids, Edit change) {
  const auto& rows = edit.state().emails;
  // Look first, so that a call that finds nothing to change announces nothing.
  const bool any = std::any_of(rows.begin(), rows.end(), [&](const Email& e) { return ids.count(e.id) != 0; });
  if (!any) return false;
  bool changed = false;
  for (Email& e : edit.change<&AppState::emails>()) {
    // change(e) has to stand first: with the flag on the left, the short circuit would skip the
    // rows after the first changed one.
    if (ids.count(e.id)) changed = change(e) || changed;
  }
  return changed;
}

} // namespace

bool MailboxController::setUnread(const std::set<int64_t>& ids, bool unread) {
  StateEdit edit = store_.edit();
  return editRows(edit, ids, [unread](Email& e) { return std::exchange(e.unread, unread) != unread; });
}

bool MailboxController::setStarred(const std::set<int64_t>& ids, bool starred) {
  StateEdit edit = store_.edit();
  return editRows(edit, ids, [starred](Email& e) { return std::exchange(e.starred, starred) != starred; });
}

bool MailboxController::setFolder(const std::set<int64_t>& ids, const std::string& box) {
  StateEdit edit = store_.edit();
  return editRows(edit, ids, [&box](Email& e) {
    if (e.folder == box) return false;
    e.folder = box;
    return true;
  });
}

// Takes the ids out of the rows, the picks and the selection together, so that neither picks nor
// selection keep a removed id. If no row has one of the ids, picks and selection are left alone
// too.
void MailboxController::removeRows(const std::set<int64_t>& ids) {
  StateEdit edit = store_.edit();
  const auto& rows = edit.state().emails;
  if (std::none_of(rows.begin(), rows.end(), [&](const Email& e) { return ids.count(e.id) != 0; })) return;
  std::erase_if(edit.change<&AppState::emails>(), [&](const Email& e) { return ids.count(e.id) != 0; });
  const auto& picked = edit.state().picked;
  if (std::any_of(picked.begin(), picked.end(), [&](int64_t id) { return ids.count(id) != 0; }))
    std::erase_if(edit.change<&AppState::picked>(), [&](int64_t id) { return ids.count(id) != 0; });
  if (edit.state().selId && ids.count(*edit.state().selId)) store_.list().setSelId(std::nullopt);
}

// Expects the message as it was before the rows changed. It is held only if it is still the
// selected one and no row has its id any more.
void MailboxController::holdLeavingSelection(const std::optional<Email>& shown) {
  const AppState& s = store_.state();
  if (!shown || s.selId != std::optional<int64_t>(shown->id)) return;
  if (std::any_of(s.emails.begin(), s.emails.end(), [&](const Email& e) { return e.id == shown->id; })) return;
  store_.list().holdSelection(*shown);
}

void MailboxController::applyRowChanges(const RowChanges& changes) {
  if (changes.empty()) return;
  StateEdit edit = store_.edit();
  const std::optional<Email> shown = store_.selected();
  std::unordered_map<int64_t, const Email*> replacements;
  for (const auto& e : changes.changed) replacements.emplace(e.id, &e);
  bool differs = !changes.removed.empty() || !changes.added.empty();
  for (const Email& e : edit.state().emails) {
    if (differs) break;
    if (auto found = replacements.find(e.id); found != replacements.end()) differs = !(*found->second == e);
  }
  if (!differs) return;
  auto& rows = edit.change<&AppState::emails>();
  if (!changes.removed.empty())
    std::erase_if(rows, [&](const Email& e) { return changes.removed.count(e.id) != 0; });
  for (Email& e : rows) {
    if (auto found = replacements.find(e.id); found != replacements.end()) e = *found->second;
  }
  // In index order, each index moved on by the rows already inserted before it.
  auto added = changes.added;
  // The stable sort keeps rows with the same index in the order they were given.
  std::stable_sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t inserted = 0;
  for (auto& [at, email] : added) {
    // The indexes count without the rows being inserted. Into A, B, C, adding X at 0 and Y at 2
    // gives positions 0 and 2 + 1 = 3, hence X, A, B, Y, C. An index past the end appends.
    const std::size_t position = std::min(at + inserted, rows.size());
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(position), email);
    ++inserted;
  }
  holdLeavingSelection(shown);
}

// Patches a copy, so that a patch without effect leaves the field untouched. True means that the
// row was found, not that it changed.
bool MailboxController::patchRow(int64_t id, const std::function<void(Email&)>& patch) {
  StateEdit edit = store_.edit();
  const auto& rows = edit.state().emails;
  auto found = std::find_if(rows.begin(), rows.end(), [id](const Email& e) { return e.id == id; });
  if (found == rows.end()) return false;
  Email patched = *found;
  patch(patched);
  if (patched == *found) return true;
  auto& held = edit.change<&AppState::emails>();
  held[static_cast<std::size_t>(found - rows.begin())] = std::move(patched);
  return true;
}

void MailboxController::patchRows(const std::vector<std::pair<int64_t, std::function<void(Email&)>>>& patches) {
  if (patches.empty()) return;
  StateEdit edit = store_.edit();
  // Runs in the order given, so a second patch for the same id sees the result of the first; ids
  // without a row are skipped.
  for (const auto& [id, patch] : patches) patchRow(id, patch);
}

void MailboxController::forgetReadReceipt(int64_t id) {
  patchRow(id, [](Email& e) { e.readReceipt.reset(); });
}

void MailboxController::applyEngineList(std::vector<Email> emails, std::vector<zarodido::FolderSummary> folders,
                                        std::set<std::string> more) {
  StateEdit edit = store_.edit();
  // Has to be read before the rows are replaced, since the new list may lack the selected message.
  const std::optional<Email> shown = store_.selected();
  edit.set<&AppState::folderSummaries>(std::move(folders));
  edit.set<&AppState::loadedFromEngine>(true);
  edit.set<&AppState::emails>(std::move(emails));
  edit.set<&AppState::moreToLoad>(std::move(more));
  holdLeavingSelection(shown);
}

void MailboxController::setFolders(std::vector<zarodido::FolderSummary> folders) {
  StateEdit edit = store_.edit();
  edit.set<&AppState::folderSummaries>(std::move(folders));
}

void MailboxController::setMoreToLoad(std::set<std::string> boxes) {
  StateEdit edit = store_.edit();
  edit.set<&AppState::moreToLoad>(std::move(boxes));
}

void MailboxController::setUncertainSends(std::vector<UncertainSend> sends) {
  StateEdit edit = store_.edit();
  edit.set<&AppState::uncertainSends>(std::move(sends));
}

void MailboxController::dropUncertainSend(const zarodido::OutboxItemID& id) {
  StateEdit edit = store_.edit();
  std::erase_if(edit.change<&AppState::uncertainSends>(), [&](const UncertainSend& u) { return u.id == id; });
}

void MailboxController::setLoadedFromEngine() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::loadedFromEngine>(true);
}

void MailboxController::detailLoadStarted(int64_t id) {
  StateEdit edit = store_.edit();
  // Loads of one message can overlap, so they are counted: two starts give 2, the first end leaves
  // 1 and the second removes the entry.
  ++edit.change<&AppState::loadingDetails>()[id];
}

void MailboxController::detailLoadEnded(int64_t id) {
  StateEdit edit = store_.edit();
  const auto& loading = edit.state().loadingDetails;
  auto count = loading.find(id);
  // An end without a counted start is ignored, so the count never drops below zero.
  if (count == loading.end()) return;
  auto& held = edit.change<&AppState::loadingDetails>();
  if (count->second <= 1) held.erase(id);
  else --held[id];
}

// Merges into the known failures: an id with a failure sets or replaces its entry, an id with
// nullopt clears it, and ids not mentioned keep theirs.
void MailboxController::setBodyFailures(const std::map<int64_t, std::optional<ErrorPresentation>>& failures) {
  StateEdit edit = store_.edit();
  auto next = edit.state().failedBodies;
  for (const auto& [id, failure] : failures) {
    if (failure) next.insert_or_assign(id, *failure);
    else next.erase(id);
  }
  edit.set<&AppState::failedBodies>(std::move(next));
}

} // namespace brisvane
