#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Support/Text/Unicode.h"

#include <unordered_set>

namespace brisvane {
using namespace zarodido;
using namespace zarodido::text;

namespace {

std::vector<SearchHit> searchBlocking(MailEngine& engine, const std::string& text,
                                      const std::optional<std::vector<FolderSummary>>& folders, SearchScope scope) {
  if (!folders) {
    SearchQuery query;
    query.text = text;
    query.limit = 200;
    try {
      return engine.search(query, scope);
    } catch (...) {
      return {};
    }
  }
  // One search per folder, side by side, joined in folder-list order.
  std::vector<std::vector<SearchHit>> answers(folders->size());
  std::vector<TaskHandle> tasks;
  for (std::size_t i = 0; i < folders->size(); ++i) {
    const FolderSummary folder = (*folders)[i];
    tasks.push_back(TaskHandle::spawn([&engine, &answers, i, folder, text, scope] {
      SearchQuery query;
      query.text = text;
      query.accountID = folder.accountID;
      query.folderID = folder.id;
      query.limit = 200;
      try {
        answers[i] = engine.search(query, scope);
      } catch (...) {
      }
    }));
  }
  for (auto& task : tasks) task.wait();
  std::vector<SearchHit> out;
  for (auto& answer : answers) out.insert(out.end(), answer.begin(), answer.end());
  return out;
}

QCoro::Task<> searchTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge, std::string text,
                         uint64_t generation) {
  if (!store) co_return;
  const auto folders = store->driver().searchFolders();
  auto engine = bridge->engine();
  for (SearchScope scope : {SearchScope::localOnly, SearchScope::localAndServer}) {
    auto pending29 = onEngine([engine, text, folders, scope] { return searchBlocking(*engine, text, folders, scope); });
    std::vector<SearchHit> hits = co_await pending29;
    if (!store) co_return;
    const AppState& s = store->state();
    if (s.eng.searchGeneration != generation || trimmingWhiteSpaceAndLineBreaks(s.query) != text) co_return;
    store->driver().showSearchHits(hits);
    store->mutableState().searching = scope == SearchScope::localOnly;
    store->notify(AppStore::Search);
  }
}

} // namespace

void EngineDriver::searchQueryChanged() {
  AppState& s = st();
  ++s.eng.searchGeneration;
  if (s.eng.searchTimer) {
    store_.clock().cancel(*s.eng.searchTimer);
    s.eng.searchTimer.reset();
  }
  const std::string text = trimmingWhiteSpaceAndLineBreaks(s.query);
  if (store_.engineRuns() && !text.empty()) {
    s.searchHits.clear();
    s.searching = true;
    store_.notify(AppStore::Search);
    const uint64_t generation = s.eng.searchGeneration;
    QPointer<AppStore> guard(&store_);
    auto bridge = s.bridge;
    s.eng.searchTimer = store_.clock().schedule(0.3, [guard, bridge, text, generation] {
      if (!guard || guard->state().eng.searchGeneration != generation) return;
      guard->mutableState().eng.searchTimer.reset();
      searchTask(guard, bridge, text, generation);
    });
    return;
  }
  s.searchHits.clear();
  s.searching = false;
  std::set<int64_t> drop;
  for (const auto& [id, email] : s.eng.searchExtras) {
    if (!(s.selId && *s.selId == id)) drop.insert(id);
  }
  if (!drop.empty()) {
    std::vector<Email> kept;
    for (const auto& e : s.emails) {
      if (!drop.count(e.id)) kept.push_back(e);
    }
    for (int64_t id : drop) {
      s.eng.rows.erase(id);
      s.eng.searchExtras.erase(id);
    }
    store_.setEmails(std::move(kept));
  }
  store_.notify(AppStore::Search);
}

std::optional<std::vector<FolderSummary>> EngineDriver::searchFolders() const {
  const AppState& s = st();
  if (!s.bridge || s.box == "starred" || s.box == "snoozed") return std::nullopt;
  std::vector<FolderSummary> out;
  for (const auto& [id, folder] : s.eng.folders) {
    if (folder.role == FolderRole::flagged) continue;
    if (s.bridge->adapter().boxKey(folder) != s.box) continue;
    if (s.acct != "all" && s.bridge->adapter().accountKey(folder.accountID) != s.acct) continue;
    out.push_back(folder);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void EngineDriver::showSearchHits(const std::vector<SearchHit>& hits) {
  AppState& s = st();
  const auto& adapter = s.bridge->adapter();
  std::unordered_set<std::string> addresses;
  for (const auto& summary : s.eng.summaries) addresses.insert(lowercased(summary.config.email));
  const Date now = Date::now();
  std::set<int64_t> shown;
  for (const auto& e : s.emails) shown.insert(e.id);
  std::set<int64_t> ids;
  std::vector<Email> additions;
  for (const auto& hit : hits) {
    std::optional<FolderSummary> folder;
    if (auto f = s.eng.folders.find(hit.row.folderID); f != s.eng.folders.end()) folder = f->second;
    Email email = adapter.email(hit.row, folder, std::nullopt, std::nullopt, addresses, {}, now);
    ids.insert(email.id);
    if (s.eng.rows.count(email.id) && shown.count(email.id)) continue;
    s.eng.rows[email.id] = hit.row;
    s.eng.searchExtras.insert_or_assign(email.id, email);
    if (shown.insert(email.id).second) additions.push_back(email);
  }
  if (!additions.empty()) {
    auto list = s.emails;
    list.insert(list.end(), additions.begin(), additions.end());
    store_.setEmails(std::move(list));
  }
  s.searchHits = ids;
  store_.notify(AppStore::Search);
}

QCoro::Task<std::vector<Email>> EngineDriver::agentSearch(std::string text) {
  QPointer<AppStore> guard(&store_);
  if (!store_.engineRuns()) co_return std::vector<Email>{};
  auto bridge = st().bridge;
  auto engine = bridge->engine();
  auto pending30 = onEngine([engine, text] {
    SearchQuery query;
    query.text = text;
    query.limit = 200;
    try {
      return engine->search(query, SearchScope::localAndServer);
    } catch (...) {
      return std::vector<SearchHit>{};
    }
  });
  std::vector<SearchHit> hits = co_await pending30;
  if (!guard) co_return std::vector<Email>{};
  AppState& s = st();
  std::unordered_set<std::string> addresses;
  for (const auto& summary : s.eng.summaries) addresses.insert(lowercased(summary.config.email));
  const Date now = Date::now();
  std::map<int64_t, Email> listed;
  for (const auto& e : s.emails) listed.emplace(e.id, e);
  if (s.eng.agentRows.size() > 1000) {
    s.eng.agentRows.clear();
    s.eng.agentEmails.clear();
  }
  std::vector<Email> out;
  for (const auto& hit : hits) {
    const int64_t id = bridge->adapter().emailID(hit.row.id);
    if (auto found = listed.find(id); found != listed.end()) {
      out.push_back(found->second);
    } else if (auto cached = s.eng.agentEmails.find(id); cached != s.eng.agentEmails.end()) {
      out.push_back(cached->second);
    } else {
      std::optional<FolderSummary> folder;
      if (auto f = s.eng.folders.find(hit.row.folderID); f != s.eng.folders.end()) folder = f->second;
      Email email = bridge->adapter().email(hit.row, folder, std::nullopt, std::nullopt, addresses, {}, now);
      s.eng.agentRows[email.id] = hit.row;
      s.eng.agentEmails.insert_or_assign(email.id, email);
      out.push_back(email);
    }
  }
  co_return out;
}

std::optional<Email> EngineDriver::emailForAgent(int64_t id) const {
  for (const auto& e : st().emails) {
    if (e.id == id) return e;
  }
  auto found = st().eng.agentEmails.find(id);
  if (found != st().eng.agentEmails.end()) return found->second;
  return std::nullopt;
}

} // namespace brisvane
