#include "Shell/ListController.h"

#include "Bridge/EngineBridge.h"
#include "Contracts/Demo/Seed.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace brisvane {
using zarodido::Email;

namespace {

std::string trimmedQuery(const std::string& query) {
  return zarodido::text::trimmingWhiteSpaceAndLineBreaks(query);
}

} // namespace

const std::vector<Email>& ListController::visible() {
  AppState& s = store_.mutableState();
  VisibleKey key{s.emailsVersion, s.box, s.acct, s.filter, s.query, s.searchHits,
                 s.filter == "unread" ? s.selId : std::nullopt};
  if (s.visibleCache && s.visibleCache->first == key) return s.visibleCache->second;
  s.visibleCache = std::make_pair(key, filterVisible());
  return s.visibleCache->second;
}

std::vector<Email> ListController::filterVisible() const {
  const AppState& s = store_.state();
  const std::string q = zarodido::text::lowercased(trimmedQuery(s.query));
  std::vector<Email> out;
  for (const Email& e : s.emails) {
    if (s.box == "starred") {
      if (!e.starred || e.folder == "trash") continue;
    } else if (e.folder != s.box) {
      continue;
    }
    if (s.acct != "all" && e.acct != s.acct) continue;
    if (s.filter == "unread") {
      if (!e.unread && !(s.selId && *s.selId == e.id)) continue;
    } else if (s.filter != "all") {
      if (!e.starred) continue;
    }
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

void ListController::goBox(const std::string& box) {
  store_.setBox(box);
  AppState& s = store_.mutableState();
  s.mode = ReaderMode::read;
  s.showContacts = false;
  s.showTickets = false;
  s.picked.clear();
  store_.notify(AppStore::Mode | AppStore::Picked);
  if (!trimmedQuery(s.query).empty()) store_.searchQueryChanged();
  showFirst();
  store_.folderOpened(box);
}

void ListController::open(const Email& email) {
  AppState& s = store_.mutableState();
  const std::string rule = store_.settings().markAsRead();
  if (s.markReadTimer) {
    store_.clock().cancel(*s.markReadTimer);
    s.markReadTimer.reset();
  }
  if (store_.engineRuns()) store_.loadDetail(email.id);
  if (email.unread) {
    if (rule == "immediately") {
      markOpenedRead(email.id);
    } else if (rule == "afterDelay") {
      QPointer<AppStore> weak(&store_);
      const int64_t id = email.id;
      s.markReadTimer = store_.clock().schedule(3.0, [weak, id] {
        if (!weak) return;
        weak->mutableState().markReadTimer.reset();
        const AppState& now = weak->state();
        if (now.selId == std::optional<int64_t>(id) && now.mode == ReaderMode::read)
          weak->markOpenedRead(id);
      });
    }
  }
  s.replyText.clear();
  s.replyFiles.clear();
  s.picked.clear();
  s.openDigestID.reset();
  store_.setSelId(email.id);
  s.mode = ReaderMode::read;
  s.expanded.clear();
  s.readerInFront = true;
  store_.notify(AppStore::Reply | AppStore::Picked | AppStore::Mode | AppStore::Digests);
}

std::optional<Email> ListController::selected() const {
  const AppState& s = store_.state();
  if (!s.selId) return std::nullopt;
  for (const Email& e : s.emails) {
    if (e.id == *s.selId) return e;
  }
  return std::nullopt;
}

bool ListController::showReader() const {
  const AppState& s = store_.state();
  if (s.mode == ReaderMode::prompt) return false;
  if (selected()) return true;
  return s.digests.digest(s.openDigestID) != nullptr;
}

int64_t ListController::folderUnread(const std::string& box, const std::optional<std::string>& acct) const {
  const AppState& s = store_.state();
  int64_t total = 0;
  if (store_.engineRuns()) {
    const auto& adapter = s.bridge->adapter();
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
  if (s.acct != "all") return {s.acct};
  std::vector<std::string> keys;
  for (const auto& a : s.accounts) keys.push_back(a.key);
  return keys;
}

std::string ListController::boxTitle() const {
  const AppState& s = store_.state();
  if (s.acct != "all" && s.box == "inbox") return store_.account(s.acct).name;
  if (s.box != "inbox") {
    const auto& names = zarodido::Seed::boxNames();
    if (auto found = names.find(s.box); found != names.end()) return found->second;
    if (s.bridge) {
      for (const auto& folder : s.folderSummaries) {
        if (s.bridge->adapter().boxKey(folder) == s.box) return folder.name;
      }
    }
    return s.box;
  }
  return s.accounts.size() < 2 ? "Inbox" : "All Inboxes";
}

std::optional<std::string> ListController::scopeSubtitle() const {
  const AppState& s = store_.state();
  if (s.acct == "all") {
    if (s.accounts.size() >= 2) return std::string("All accounts");
    return std::nullopt;
  }
  for (const auto& a : s.accounts) {
    if (a.key == s.acct) return a.email;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> ListController::customFolders() const {
  const AppState& s = store_.state();
  if (!s.bridge) return {};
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
    const std::string key = s.bridge->adapter().boxKey(f);
    if (seen.insert(key).second) out.emplace_back(key, f.name);
  }
  return out;
}

bool ListController::hasAllMail() const {
  const AppState& s = store_.state();
  for (const auto& f : s.folderSummaries) {
    if (f.role != zarodido::FolderRole::all) continue;
    if (s.acct == "all") return true;
    if (s.bridge && s.bridge->adapter().accountKey(f.accountID) == s.acct) return true;
  }
  return false;
}

void ListController::showFirst() {
  const auto& list = visible();
  std::optional<int64_t> first;
  if (!list.empty()) first = list.front().id;
  store_.setSelId(first);
  AppState& s = store_.mutableState();
  s.replyText.clear();
  s.replyFiles.clear();
  s.expanded.clear();
  store_.notify(AppStore::Reply);
  if (store_.engineRuns() && s.selId) store_.loadDetail(*s.selId);
}

void ListController::selectAdjacent(int step) {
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
    target = std::clamp(current + step, 0, count - 1);
    if (target == current) return;
  } else {
    target = std::clamp(step > 0 ? step - 1 : count + step, 0, count - 1);
  }
  open(list[static_cast<std::size_t>(target)]);
}

void ListController::resetScopeView() {
  AppState& s = store_.mutableState();
  s.mode = ReaderMode::read;
  s.showContacts = false;
  s.showTickets = false;
  s.picked.clear();
  store_.notify(AppStore::Mode | AppStore::Picked);
  if (!trimmedQuery(s.query).empty()) store_.searchQueryChanged();
  showFirst();
}

void ListController::showAllAccounts() {
  store_.setAcct("all");
  resetScopeView();
}

void ListController::selectAccount(const std::string& key) {
  store_.setAcct(key);
  store_.setBox("inbox");
  resetScopeView();
}

void ListController::markOpenedRead(int64_t id) {
  if (store_.engineRuns()) store_.engineMarkThreadRead(id);
  AppState& s = store_.mutableState();
  for (Email& e : s.emails) {
    if (e.id == id) {
      e.unread = false;
      ++s.emailsVersion;
      store_.notify(AppStore::Emails);
      return;
    }
  }
}

bool ListController::hasMail(const std::string& key) const {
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

bool ListController::isFetchingFirstMail() const {
  if (!store_.engineRuns()) return false;
  for (const auto& key : scopeKeys()) {
    if (store_.state().syncingKeys.count(key) && !hasMail(key)) return true;
  }
  return false;
}

bool ListController::firstSyncFailed() const {
  if (!store_.engineRuns() || isFetchingFirstMail()) return false;
  for (const auto& key : scopeKeys()) {
    if (store_.state().failedSyncKeys.count(key) && !hasMail(key)) return true;
  }
  return false;
}

std::optional<SyncTrouble> ListController::syncBanner() const {
  if (!store_.engineRuns() || firstSyncFailed()) return std::nullopt;
  std::vector<SyncTrouble> troubles;
  for (const auto& key : scopeKeys()) {
    auto found = store_.state().syncTrouble.find(key);
    if (found != store_.state().syncTrouble.end()) troubles.push_back(found->second);
  }
  if (troubles.empty()) return std::nullopt;
  if (std::all_of(troubles.begin(), troubles.end(), [](SyncTrouble t) { return t == SyncTrouble::offline; }))
    return SyncTrouble::offline;
  if (std::find(troubles.begin(), troubles.end(), SyncTrouble::unreachable) != troubles.end())
    return SyncTrouble::unreachable;
  return SyncTrouble::failed;
}

} // namespace brisvane
