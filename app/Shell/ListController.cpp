/*
 * Decides which messages the list shows, which one is open and which rows are picked, all kept in
 * the store's AppState and changed through StateEdit. Box, account, filter and query feed
 * visible(), which caches the filtered rows; navigation, picking and showFirst work on those rows.
 * Changes of the selection go through setSelId or followSelection so that selectionHook runs after
 * them. Moving to another box or account sets the scope first, then clears the search and finally
 * selects from the new list. The queries at the end reduce the sync states of the accounts in
 * scope to what the list shows.
 */
#include "Shell/ListController.h"

#include "Bridge/EngineBridge.h"
#include "Contracts/Demo/Seed.h"
#include "Shell/AppStore.h"
#include "Shell/MailboxController.h"
#include "Shell/Perf.h"
#include "Shell/ScreenController.h"
#include "Shell/SelectionState.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace brisvane {
using zarodido::Email;

namespace {

std::string trimmedQuery(const std::string& query) {
  // A query of nothing but spaces becomes empty, which filterVisible treats as no search.
  return zarodido::text::trimmingWhiteSpaceAndLineBreaks(query);
}

} // namespace

// Stops a pending timer whose callback would reach back into this controller.
ListController::~ListController() { cancelMarkRead(); }

// ---- the fields with change hooks ----

void ListController::setBox(const std::string& box) {
  StateEdit edit = store_.edit();
  edit.touch<&AppState::box>();
  // When the value doesn't change, neither the measurement nor the saved default is touched.
  if (!edit.set<&AppState::box>(box)) return;
  store_.perf().begin("folderSwitch");
  if (!store_.state().isDemo && !store_.options().isolated) store_.defaults().set("mail.lastBox", box);
}

void ListController::setAcct(const std::string& acct) {
  StateEdit edit = store_.edit();
  edit.touch<&AppState::acct>();
  if (!edit.set<&AppState::acct>(acct)) return;
  if (!store_.state().isDemo) store_.defaults().set("mail.selectedAccount", acct);
}

void ListController::setFilter(const std::string& filter) {
  StateEdit edit = store_.edit();
  edit.touch<&AppState::filter>();
  if (!edit.set<&AppState::filter>(filter)) return;
  if (!store_.state().isDemo && !store_.options().isolated) store_.defaults().set("mail.lastFilter", filter);
}

// Has to run after selId is set, with the earlier value passed in, because it compares that with
// the state. The shared selection flag is refreshed even when both are equal; measurements and the
// saved default follow real changes only. No selection is saved as 0.
void ListController::selectionHook(std::optional<int64_t> old) {
  const AppState& s = store_.state();
  SelectionState::shared().setHasSelection(s.selId.has_value());
  if (old == s.selId) return;
  if (s.selId) {
    store_.perf().begin("messageOpen");
    store_.perf().begin("messageBody");
  }
  if (!s.isDemo && !store_.options().isolated)
    store_.defaults().set("mail.lastOpen", static_cast<int64_t>(s.selId.value_or(0)));
}

void ListController::setSelId(std::optional<int64_t> id) {
  StateEdit edit = store_.edit();
  // A copy taken before the edit; a reference would already show the new id when the hook
  // compares.
  const auto old = store_.state().selId;
  edit.touch<&AppState::selId>();
  edit.set<&AppState::selId>(id);
  edit.set<&AppState::selConversation>(id);
  // A held message belongs to the earlier selection and must not outlive it.
  edit.set<&AppState::selHeld>(std::nullopt);
  selectionHook(old);
}

// Moves the selection to another message while remembering the conversation it started from. With
// 5 open and 7 to follow, selId becomes 7 and selConversation stays 5, whereas setSelId would set
// both to 7.
void ListController::followSelection(int64_t id) {
  StateEdit edit = store_.edit();
  const AppState& s = store_.state();
  const auto old = s.selId;
  if (!s.selConversation) edit.set<&AppState::selConversation>(old);
  edit.touch<&AppState::selId>();
  edit.set<&AppState::selId>(id);
  edit.set<&AppState::selHeld>(std::nullopt);
  selectionHook(old);
}

// Keeps a copy of the open message for selected() and showReader() to fall back on when it leaves
// the loaded list. A copy that arrives after the user has moved on is ignored.
void ListController::holdSelection(Email shown) {
  if (store_.state().selId != std::optional<int64_t>(shown.id)) return;
  StateEdit edit = store_.edit();
  edit.set<&AppState::selHeld>(std::move(shown));
}

void ListController::reassignSelId(std::optional<int64_t> id) { setSelId(id); }

void ListController::setQuery(const std::string& query) {
  StateEdit edit = store_.edit();
  edit.touch<&AppState::query>();
  if (!edit.set<&AppState::query>(query)) return;
  store_.perf().begin("search");
  // Comes after the query is stored and only for a real change, so setting the same text again
  // starts no new search.
  store_.searchQueryChanged();
}

// ---- the visible list ----

const std::vector<Email>& ListController::visible() {
  // Returns the cached rows while everything the filter depends on is unchanged. The reference
  // refers to the cache, so callers that change state while still using the rows take a copy.
  const AppState& s = store_.state();
  // The selection is part of the key just for the unread filter, the one case where it affects the
  // result. Under the other filters, opening a message doesn't cause the list to be filtered
  // again.
  VisibleKey key{s.emailsVersion, s.box, s.acct, s.filter, s.query, s.searchHits,
                 s.filter == "unread" ? s.selId : std::nullopt};
  if (visibleCache_ && visibleCache_->first == key) return visibleCache_->second;
  visibleCache_ = std::make_pair(key, filterVisible());
  return visibleCache_->second;
}

std::vector<Email> ListController::filterVisible() const {
  const AppState& s = store_.state();
  // Lowercased once here and compared with lowercased message text below, so the search ignores
  // case.
  const std::string q = zarodido::text::lowercased(trimmedQuery(s.query));
  std::vector<Email> out;
  for (const Email& e : s.emails) {
    // Starred is not a folder but a view across them, leaving out the trash.
    if (s.box == "starred") {
      if (!e.starred || e.folder == "trash") continue;
    } else if (e.folder != s.box) {
      continue;
    }
    if (s.acct != "all" && e.acct != s.acct) continue;
    if (s.filter == "unread") {
      // The open message stays although it has been read. With 4, 5 and 6 unread, opening 5 and
      // marking it read still lists all three; 5 drops out once another message is selected.
      if (!e.unread && !(s.selId && *s.selId == e.id)) continue;
    } else if (s.filter != "all") {
      if (!e.starred) continue;
    }
    // A search hit is accepted without looking at its text, because it may match in a part that
    // isn't loaded. The other messages must contain the query in sender, subject or body.
    if (!q.empty() && !s.searchHits.count(e.id)) {
      std::string body;
      for (std::size_t i = 0; i < e.body.size(); ++i) {
        if (i) body += ' ';
        body += e.body[i];
      }
      const std::string text = zarodido::text::lowercased(e.from + e.subject + body);
      if (text.find(q) == std::string::npos) continue;
    }
    out.push_back(e);
  }
  return out;
}

std::optional<Email> ListController::selected() const {
  const AppState& s = store_.state();
  if (!s.selId) return std::nullopt;
  for (const Email& e : s.emails) {
    if (e.id == *s.selId) return e;
  }
  // The loaded list has priority, since its entry is the current one. The held copy counts only
  // while its id is still the selected one.
  if (s.selHeld && s.selHeld->id == *s.selId) return s.selHeld;
  return std::nullopt;
}

bool ListController::showReader() const {
  const AppState& s = store_.state();
  if (s.mode == ReaderMode::prompt) return false;
  // Whether the selected message is there, without a copy of it (a long one costs the window).
  // A message held open while the app looks for where it went counts as there.
  if (s.selId && (std::any_of(s.emails.begin(), s.emails.end(), [&](const Email& e) { return e.id == *s.selId; }) ||
                  (s.selHeld && s.selHeld->id == *s.selId)))
    return true;
  // With no message to show, an open digest can still fill the reader.
  return s.digests.digest(s.openDigestID) != nullptr;
}

// With an engine, the folders' own unread counts are added up, so messages not loaded count too.
// Two accounts with 3 and 4 unread in the same box give 7, or just one of them when acct is given.
// Without an engine the loaded messages are counted.
int64_t ListController::folderUnread(const std::string& box, const std::optional<std::string>& acct) const {
  const AppState& s = store_.state();
  int64_t total = 0;
  if (store_.hasEngine()) {
    const auto& adapter = store_.bridge()->adapter();
    for (const auto& folder : s.folderSummaries) {
      if (adapter.boxKey(folder) != box) continue;
      if (acct && adapter.accountKey(folder.accountID) != *acct) continue;
      total += folder.unreadCount;
    }
    return total;
  }
  for (const Email& e : s.emails) {
    if (e.folder == box && e.unread && (!acct || e.acct == *acct)) ++total;
  }
  return total;
}

std::vector<std::string> ListController::scopeKeys() const {
  const AppState& s = store_.state();
  // A chosen account is its own scope, even if it isn't among the known accounts.
  if (s.acct != "all") return {s.acct};
  std::vector<std::string> keys;
  for (const auto& a : s.accounts) keys.push_back(a.key);
  return keys;
}

// Tries the most specific title first: the account's name for its inbox, then a built-in box name,
// then the folder's name from the engine. The raw key is the last resort, so the title isn't lost
// for a box that nothing describes.
std::string ListController::boxTitle() const {
  const AppState& s = store_.state();
  if (s.acct != "all" && s.box == "inbox") return store_.account(s.acct).name;
  if (s.box != "inbox") {
    const auto& names = zarodido::Seed::boxNames();
    if (auto found = names.find(s.box); found != names.end()) return found->second;
    if (auto* bridge = store_.bridge()) {
      for (const auto& folder : s.folderSummaries) {
        if (bridge->adapter().boxKey(folder) == s.box) return folder.name;
      }
    }
    return s.box;
  }
  return s.accounts.size() < 2 ? "Inbox" : "All Inboxes";
}

std::optional<std::string> ListController::scopeSubtitle() const {
  const AppState& s = store_.state();
  if (s.acct == "all") {
    // With fewer than two accounts there is nothing to tell apart, so no subtitle is given.
    if (s.accounts.size() >= 2) return std::string("All accounts");
    return std::nullopt;
  }
  for (const auto& a : s.accounts) {
    if (a.key == s.acct) return a.email;
  }
  return std::nullopt;
}

// A flat list over all accounts, whatever account is chosen. Folders are sorted by whole path,
// ignoring case, and those sharing a box key are listed once under the name that sorts first.
std::vector<std::pair<std::string, std::string>> ListController::customFolders() const {
  const AppState& s = store_.state();
  auto* bridge = store_.bridge();
  if (bridge == nullptr) return {};
  std::vector<zarodido::FolderSummary> folders;
  for (const auto& f : s.folderSummaries) {
    if (f.role == zarodido::FolderRole::custom) folders.push_back(f);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
  if (collator) collator->setStrength(icu::Collator::SECONDARY);
  std::stable_sort(folders.begin(), folders.end(), [&](const auto& a, const auto& b) {
    if (!collator) return zarodido::text::compareIgnoringCase(a.path, b.path) < 0;
    UErrorCode error = U_ZERO_ERROR;
    return collator->compareUTF8(a.path, b.path, error) == UCOL_LESS;
  });
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string> seen;
  for (const auto& f : folders) {
    const std::string key = bridge->adapter().boxKey(f);
    if (seen.insert(key).second) out.emplace_back(key, f.name);
  }
  return out;
}

// For a single account the folder has to belong to it; in the combined view one account with such
// a folder is enough.
bool ListController::hasAllMail() const {
  const AppState& s = store_.state();
  for (const auto& f : s.folderSummaries) {
    if (f.role != zarodido::FolderRole::all) continue;
    if (s.acct == "all") return true;
    if (store_.bridge() && store_.bridge()->adapter().accountKey(f.accountID) == s.acct) return true;
  }
  return false;
}

// ---- moving around ----

void ListController::goBox(const std::string& box) {
  StateEdit edit = store_.edit();
  // Box and query have to be settled before showFirst, because visible() filters by both and would
  // otherwise pick a message of the old list.
  setBox(box);
  edit.set<&AppState::mode>(ReaderMode::read);
  store_.screens().closeScreens();
  edit.change<&AppState::picked>().clear();
  // Another folder opens whole: a search typed in the last one would hide its mail behind
  // "Nothing matches". The search text goes, with what goes with it (its hits, its extra rows).
  if (!store_.state().query.empty()) setQuery("");
  showFirst();
  store_.folderOpened(box);
}

void ListController::cancelMarkRead() {
  // Clearing the handle as well makes repeated calls harmless.
  if (!markReadTimer_) return;
  store_.clock().cancel(*markReadTimer_);
  markReadTimer_.reset();
}

// Opens a message as the single selection and applies the mark-as-read setting. Settings other
// than the two handled below leave it unread. Reply drafts, picked rows, an open digest and
// expanded messages belong to what was shown before and are reset.
void ListController::open(const Email& email) {
  StateEdit edit = store_.edit();
  const std::string rule = store_.settings().markAsRead();
  // Opening the next message stops the countdown of the last one, so skimming through a list
  // doesn't mark everything read.
  cancelMarkRead();
  if (store_.hasEngine()) store_.loadDetail(email.id);
  if (email.unread) {
    if (rule == "immediately") {
      markOpenedRead(email.id);
    } else if (rule == "afterDelay") {
      // The callback carries a guarded store pointer and a copied id, because both the store and
      // the email reference may be gone when it fires.
      QPointer<AppStore> weak(&store_);
      const int64_t id = email.id;
      markReadTimer_ = store_.clock().schedule(3.0, [weak, id] {
        if (!weak) return;
        auto& list = weak->list();
        list.markReadTimer_.reset();
        const AppState& now = weak->state();
        // Checked at firing time: the message must still be selected and the reader still in read
        // mode.
        if (now.selId == std::optional<int64_t>(id) && now.mode == ReaderMode::read) list.markOpenedRead(id);
      });
    }
  }
  edit.set<&AppState::replyText>(std::string());
  edit.set<&AppState::replyFiles>(std::vector<FileChip>());
  edit.change<&AppState::picked>().clear();
  edit.set<&AppState::openDigestID>(std::nullopt);
  setSelId(email.id);
  edit.set<&AppState::mode>(ReaderMode::read);
  edit.change<&AppState::expanded>().clear();
  edit.set<&AppState::readerInFront>(true);
}

// Selects the top row of the current list, or nothing when it is empty. Unlike open(), it doesn't
// apply the mark-as-read setting, so merely switching folders leaves the first message unread.
void ListController::showFirst() {
  StateEdit edit = store_.edit();
  const auto& list = visible();
  std::optional<int64_t> first;
  // The id is copied out before the selection changes, since a new selection can invalidate the
  // cached rows under the unread filter.
  if (!list.empty()) first = list.front().id;
  setSelId(first);
  edit.set<&AppState::replyText>(std::string());
  edit.set<&AppState::replyFiles>(std::vector<FileChip>());
  edit.change<&AppState::expanded>().clear();
  if (store_.hasEngine() && first) store_.loadDetail(*first);
}

void ListController::selectAdjacent(int step) {
  // A copy, because open() receives a reference to one of these rows and changes the state the
  // cache depends on.
  const auto list = visible();
  if (list.empty()) return;
  const int count = static_cast<int>(list.size());
  const auto& sel = store_.state().selId;
  int target = 0;
  int current = -1;
  for (int i = 0; i < count; ++i) {
    if (sel && list[static_cast<std::size_t>(i)].id == *sel) {
      current = i;
      break;
    }
  }
  if (current >= 0) {
    // Stops at both ends: in a list of 5, step 1 from index 4 clamps back to 4 and returns without
    // reopening the message.
    target = std::clamp(current + step, 0, count - 1);
    if (target == current) return;
  } else {
    // Without a selected row in view, stepping enters from the matching end. In a list of 5, step
    // 1 gives index 0 and step -1 gives index 4.
    target = std::clamp(step > 0 ? step - 1 : count + step, 0, count - 1);
  }
  open(list[static_cast<std::size_t>(target)]);
}

// The shared end of an account change. It expects account and box to be set already, and selects
// from the list they produce.
void ListController::resetScopeView() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::mode>(ReaderMode::read);
  store_.screens().closeScreens();
  edit.change<&AppState::picked>().clear();
  // Another folder opens whole: a search typed in the last one would hide its mail behind
  // "Nothing matches". The search text goes, with what goes with it (its hits, its extra rows).
  if (!store_.state().query.empty()) setQuery("");
  showFirst();
}

void ListController::showAllAccounts() {
  StateEdit edit = store_.edit();
  // The box stays as it is, so the same folder is now shown across accounts.
  setAcct("all");
  resetScopeView();
}

void ListController::selectAccount(const std::string& key) {
  StateEdit edit = store_.edit();
  setAcct(key);
  // A custom box of the last account may not exist in this one, so the inbox is opened.
  setBox("inbox");
  resetScopeView();
}

void ListController::markOpenedRead(int64_t id) {
  // The engine is told about the whole thread; the mailbox call below updates the opened message
  // itself.
  store_.engineMarkThreadRead(id);
  store_.mailbox().setUnread({id}, false);
}

// ---- picked rows ----

void ListController::pick(const Email& email, bool extend) {
  StateEdit edit = store_.edit();
  // A reference to the live state: after the edit below, s.picked is the new set, which the checks
  // at the end depend on.
  const AppState& s = store_.state();
  const auto rows = visible();
  auto indexOf = [&](int64_t id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].id == id) return i;
    }
    return std::nullopt;
  };
  std::optional<std::size_t> anchor = s.selId ? indexOf(*s.selId) : std::nullopt;
  std::optional<std::size_t> target = indexOf(email.id);
  std::set<int64_t> picked;
  if (extend && anchor && target) {
    // A range runs from the open row to the clicked one in either direction, both included, and
    // replaces earlier picks. With the open row at index 4 and a click at 2, rows 2, 3 and 4 are
    // picked.
    for (std::size_t i = std::min(*anchor, *target); i <= std::max(*anchor, *target); ++i) picked.insert(rows[i].id);
  } else {
    picked = s.picked;
    // The first pick takes the open message along: with 5 open, picking 8 gives 5 and 8.
    if (picked.empty() && anchor) picked.insert(*s.selId);
    if (picked.count(email.id)) picked.erase(email.id);
    else picked.insert(email.id);
  }
  edit.touch<&AppState::picked>();
  edit.set<&AppState::picked>(std::move(picked));
  edit.touch<&AppState::mode>();
  edit.set<&AppState::mode>(ReaderMode::read);
  // A single remaining pick becomes an ordinary open message. From 5 and 8, picking 8 again leaves
  // 5, which is opened, and open() clears the set.
  if (s.picked.size() == 1) {
    for (const auto& row : rows) {
      if (s.picked.count(row.id)) {
        open(row);
        return;
      }
    }
  }
  // Picking the message that is already open, with nothing else picked, adds it and removes it
  // again. The empty set then means it should be deselected.
  if (s.picked.empty() && s.selId == std::optional<int64_t>(email.id)) setSelId(std::nullopt);
}

void ListController::pickAll() {
  const auto rows = visible();
  if (rows.empty()) return;
  // One row can't form a group, so it is opened normally, as in pick().
  if (rows.size() == 1) {
    open(rows.front());
    return;
  }
  StateEdit edit = store_.edit();
  const AppState& s = store_.state();
  const bool selectedVisible =
      s.selId && std::any_of(rows.begin(), rows.end(), [&](const Email& e) { return e.id == *s.selId; });
  // The selection must be a visible row, because pick() uses it as the anchor when a range is
  // extended later.
  if (!selectedVisible) setSelId(rows.front().id);
  std::set<int64_t> picked;
  for (const auto& e : rows) picked.insert(e.id);
  edit.touch<&AppState::picked>();
  edit.set<&AppState::picked>(std::move(picked));
  edit.touch<&AppState::mode>();
  edit.set<&AppState::mode>(ReaderMode::read);
}

void ListController::setPicked(std::set<int64_t> ids) {
  StateEdit edit = store_.edit();
  edit.touch<&AppState::picked>();
  edit.set<&AppState::picked>(std::move(ids));
}

void ListController::clearPicked() { setPicked({}); }

// ---- search ----

void ListController::searchStarted() {
  StateEdit edit = store_.edit();
  // Hits of the previous query would let messages through that don't match the new one. Until new
  // hits arrive, the list relies on the text match in filterVisible.
  edit.change<&AppState::searchHits>().clear();
  edit.set<&AppState::searching>(true);
}

void ListController::showSearchHits(std::set<int64_t> hits, bool more) {
  StateEdit edit = store_.edit();
  edit.touch<&AppState::searchHits>();
  // The new hits replace the old set instead of adding to it, so a caller delivering them in parts
  // passes the whole set each time.
  edit.set<&AppState::searchHits>(std::move(hits));
  edit.set<&AppState::searching>(more);
}

void ListController::searchEnded() {
  StateEdit edit = store_.edit();
  edit.change<&AppState::searchHits>().clear();
  edit.set<&AppState::searching>(false);
}

void ListController::focusSearch() {
  StateEdit edit = store_.edit();
  store_.screens().closeScreens();
  // A counter and not a flag, so asking for focus twice in a row is still seen as a change.
  ++edit.change<&AppState::searchFocusTick>();
}

// ---- sync states of the scope ----

bool ListController::hasMail(const std::string& key) const {
  // Looks at the loaded messages of any folder, not just the open box.
  for (const Email& e : store_.state().emails) {
    if (e.acct == key) return true;
  }
  return false;
}

bool ListController::isRefreshing() const {
  if (!store_.engineRuns()) return false;
  for (const auto& key : scopeKeys()) {
    if (store_.state().syncingKeys.count(key)) return true;
  }
  return false;
}

// True when an account in scope is syncing and has no loaded mail yet. Accounts that already have
// mail count for isRefreshing() only.
bool ListController::isFetchingFirstMail() const {
  if (!store_.engineRuns()) return false;
  for (const auto& key : scopeKeys()) {
    if (store_.state().syncingKeys.count(key) && !hasMail(key)) return true;
  }
  return false;
}

bool ListController::firstSyncFailed() const {
  // While another account in scope is still fetching its first mail, the failure is held back, as
  // mail may yet appear.
  if (!store_.engineRuns() || isFetchingFirstMail()) return false;
  for (const auto& key : scopeKeys()) {
    if (store_.state().failedSyncKeys.count(key) && !hasMail(key)) return true;
  }
  return false;
}

std::optional<SyncTrouble> ListController::syncBanner() const {
  // A failed first sync is reported by firstSyncFailed(), so the banner stays away and the trouble
  // isn't shown twice.
  if (!store_.engineRuns() || firstSyncFailed()) return std::nullopt;
  std::vector<SyncTrouble> troubles;
  for (const auto& key : scopeKeys()) {
    auto found = store_.state().syncTrouble.find(key);
    if (found != store_.state().syncTrouble.end()) troubles.push_back(found->second);
  }
  if (troubles.empty()) return std::nullopt;
  // Accounts without trouble aren't in the list, so one offline account beside a working one still
  // gives offline. Otherwise unreachable outranks the rest: offline with unreachable gives
  // unreachable, offline with failed gives failed.
  if (std::all_of(troubles.begin(), troubles.end(), [](SyncTrouble t) { return t == SyncTrouble::offline; }))
    return SyncTrouble::offline;
  if (std::find(troubles.begin(), troubles.end(), SyncTrouble::unreachable) != troubles.end())
    return SyncTrouble::unreachable;
  return SyncTrouble::failed;
}

} // namespace brisvane
