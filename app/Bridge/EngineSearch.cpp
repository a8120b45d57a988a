/*
 * Runs the mail searches and the agent's reads of the store through onEngine and brings the
 * answers back into the driver's cache and the shown list. A typed query goes from
 * searchQueryChanged, or refreshStandingSearch, through a short timer into searchTask, which asks
 * twice and hands each answer to showSearchHits. cache_.searchGeneration ties these steps
 * together: cancelSearch raises it, and a timer or answer that carries an older number is dropped.
 * The agent's methods skip the timer and leave the shown list alone; what agentSearch and
 * loadStoredEmail build goes into agentRows and agentEmails. Each coroutine that waits on onEngine
 * tests its QPointer to the store before it touches the driver again.
 */
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Contracts/MailError.h"
#include "Shell/ListController.h"
#include "Shell/MailboxController.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <unordered_set>

namespace brisvane {
using namespace zarodido;
using namespace zarodido::text;

namespace {

// Blocks until every answer is in. A failed search counts as no hits, so one folder's error does
// not cost the others their answers. The limit of 200 holds per search: without folders one search
// asks for 200, with three folders up to 600 hits can be joined.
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
  // The tasks hold references to `engine` and `answers`, so all of them must have ended before
  // this function reads the slots or returns.
  for (auto& task : tasks) task.wait();
  std::vector<SearchHit> out;
  for (auto& answer : answers) out.insert(out.end(), answer.begin(), answer.end());
  return out;
}

// The parameters are taken by value because the coroutine outlives the timer callback that starts
// it; they live on in its frame across each wait.
QCoro::Task<> searchTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge, std::string text,
                         uint64_t generation) {
  if (!store) co_return;
  // Read once, before the first wait, so both rounds search the same folders even if the box
  // changes in between.
  const auto folders = store->driver().searchFolders();
  auto engine = bridge->engine();
  // The local answer is shown while the second round, which includes the server, is still to come.
  for (SearchScope scope : {SearchScope::localOnly, SearchScope::localAndServer}) {
    auto searchHits = onEngine([engine, text, folders, scope] { return searchBlocking(*engine, text, folders, scope); });
    std::vector<SearchHit> hits = co_await searchHits;
    if (!store) co_return;
    // The generation catches a search that was cancelled or replaced. The text is compared as
    // well, so an answer for "inv" is dropped when the query already reads "invoice" but no new
    // search has been scheduled yet.
    if (store->driver().cache().searchGeneration != generation ||
        trimmingWhiteSpaceAndLineBreaks(store->state().query) != text)
      co_return;
    store->driver().showSearchHits(hits, scope == SearchScope::localOnly);
  }
}

} // namespace

// Raises the generation even when no timer is pending, since a search that is already running has
// none. That search is not stopped; searchTask drops its answer when it arrives.
void EngineDriver::cancelSearch() {
  ++cache_.searchGeneration;
  if (cache_.searchTimer) {
    store_.clock().cancel(*cache_.searchTimer);
    cache_.searchTimer.reset();
  }
}

// Cancels first, so that scheduleSearch picks up the raised generation. A blank query, or an
// engine that does not run, ends the search and takes out the rows that only the search had
// brought in.
void EngineDriver::searchQueryChanged() {
  cancelSearch();
  const AppState& s = store_.state();
  const std::string text = trimmingWhiteSpaceAndLineBreaks(s.query);
  if (store_.engineRuns() && !text.empty()) {
    store_.list().searchStarted();
    scheduleSearch(text);
    return;
  }
  // The ids are collected first because erasing from searchExtras while walking it would
  // invalidate the iterator. The selected message is spared and stays in searchExtras, so a later
  // call that ends a search can still drop it.
  std::set<int64_t> drop;
  for (const auto& [id, email] : cache_.searchExtras) {
    if (!(s.selId && *s.selId == id)) drop.insert(id);
  }
  for (int64_t id : drop) {
    cache_.rows.erase(id);
    cache_.searchExtras.erase(id);
  }
  // Hits that were rows of their box stay rows; the next reload trims them to the page.
  cache_.searchKept.clear();
  store_.list().searchEnded();
  if (!drop.empty()) store_.mailbox().removeRows(drop);
}

// Asks the standing query again without searchStarted. Each call restarts the timer, so of several
// calls that come closer together than its delay only the last one leads to a search.
void EngineDriver::refreshStandingSearch() {
  const std::string text = trimmingWhiteSpaceAndLineBreaks(store_.state().query);
  if (!store_.engineRuns() || text.empty()) return;
  // The shown hits stay until the new answer replaces them; a burst of arrivals asks once.
  cancelSearch();
  scheduleSearch(text);
}

// Callers run cancelSearch first; the generation read here is then the one this search must still
// match when the timer fires and when its answers come back.
void EngineDriver::scheduleSearch(const std::string& text) {
  const uint64_t generation = cache_.searchGeneration;
  QPointer<AppStore> guard(&store_);
  auto bridge = bridge_;
  cache_.searchTimer = store_.clock().schedule(0.3, [this, guard, bridge, text, generation] {
    // The store is tested before cache_ is read, because `this` may be used only while the store
    // that leads to this driver is alive.
    if (!guard || cache_.searchGeneration != generation) return;
    // Forgets the timer that has just fired, so that a later cancelSearch does not cancel a spent
    // handle.
    cache_.searchTimer.reset();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    searchTask(guard, bridge, text, generation);
  });
}

// Gives the folders behind the shown box, narrowed to the chosen account. With "all" and two
// accounts, the matching folders of both are returned and searchBlocking runs one search for each.
// No value means one search without a folder filter, as for the starred and snoozed boxes.
std::optional<std::vector<FolderSummary>> EngineDriver::searchFolders() const {
  const AppState& s = store_.state();
  if (!bridge_ || s.box == "starred" || s.box == "snoozed") return std::nullopt;
  std::vector<FolderSummary> out;
  for (const auto& [id, folder] : cache_.folders) {
    if (folder.role == FolderRole::flagged) continue;
    if (bridge_->adapter().boxKey(folder) != s.box) continue;
    if (s.acct != "all" && bridge_->adapter().accountKey(folder.accountID) != s.acct) continue;
    out.push_back(folder);
  }
  // An empty list must not be returned: searchBlocking would start no search for it and answer
  // with no hits.
  if (out.empty()) return std::nullopt;
  return out;
}

// Sorts the hits into two groups. A message already cached and listed keeps its row and is only
// noted in searchKept; any other has its row and email stored, and goes into searchExtras so that
// searchQueryChanged can take it out again.
void EngineDriver::showSearchHits(const std::vector<SearchHit>& hits, bool more) {
  const AppState& s = store_.state();
  const auto& adapter = bridge_->adapter();
  std::unordered_set<std::string> addresses;
  for (const auto& address : cache_.userAddresses()) addresses.insert(address);
  const Date now = Date::now();
  std::set<int64_t> shown;
  for (const auto& e : s.emails) shown.insert(e.id);
  std::set<int64_t> ids;
  MailboxController::RowChanges additions;
  for (const auto& hit : hits) {
    std::optional<FolderSummary> folder;
    if (auto f = cache_.folders.find(hit.row.folderID); f != cache_.folders.end()) folder = f->second;
    Email email = adapter.email(hit.row, folder, std::nullopt, std::nullopt, addresses, {}, now);
    ids.insert(email.id);
    if (cache_.rows.count(email.id) && shown.count(email.id)) {
      cache_.searchKept.insert(email.id);
      continue;
    }
    cache_.rows[email.id] = hit.row;
    cache_.searchExtras.insert_or_assign(email.id, email);
    // `shown` also remembers the ids added in this loop, so a message hit twice is added once. The
    // list does not change until applyRowChanges, so with 50 rows listed every addition carries
    // position 50, the end.
    if (shown.insert(email.id).second) additions.added.emplace_back(s.emails.size(), email);
  }
  store_.mailbox().applyRowChanges(additions);
  // `ids` holds all hits, kept and added alike; the added rows go into the list first so that the
  // ids name rows that are there.
  store_.list().showSearchHits(std::move(ids), more);
}

// Searches once, with the server included, and returns the emails in the engine's order. A failed
// search, a stopped engine and a store that went away during the wait all give an empty list.
QCoro::Task<std::vector<Email>> EngineDriver::agentSearch(std::string text) {
  QPointer<AppStore> guard(&store_);
  if (!store_.engineRuns()) co_return std::vector<Email>{};
  auto bridge = bridge_;
  auto engine = bridge->engine();
  auto searchHits = onEngine([engine, text] {
    SearchQuery query;
    query.text = text;
    query.limit = 200;
    try {
      return engine->search(query, SearchScope::localAndServer);
    } catch (...) {
      return std::vector<SearchHit>{};
    }
  });
  std::vector<SearchHit> hits = co_await searchHits;
  if (!guard) co_return std::vector<Email>{};
  const AppState& s = store_.state();
  std::unordered_set<std::string> addresses;
  for (const auto& address : cache_.userAddresses()) addresses.insert(address);
  const Date now = Date::now();
  std::map<int64_t, Email> listed;
  for (const auto& e : s.emails) listed.emplace(e.id, e);
  // Keeps the agent's cache bounded. It is emptied before this answer is added, not after, so 1000
  // rows stay and up to 200 more may join them. Both maps are cleared together to keep them on the
  // same ids.
  if (cache_.agentRows.size() > 1000) {
    cache_.agentRows.clear();
    cache_.agentEmails.clear();
  }
  std::vector<Email> out;
  for (const auto& hit : hits) {
    // The listed copy is preferred, then one built earlier for the agent; only a message found in
    // neither is converted and cached.
    const int64_t id = bridge->adapter().emailID(hit.row.id);
    if (auto found = listed.find(id); found != listed.end()) {
      out.push_back(found->second);
    } else if (auto cached = cache_.agentEmails.find(id); cached != cache_.agentEmails.end()) {
      out.push_back(cached->second);
    } else {
      std::optional<FolderSummary> folder;
      if (auto f = cache_.folders.find(hit.row.folderID); f != cache_.folders.end()) folder = f->second;
      Email email = bridge->adapter().email(hit.row, folder, std::nullopt, std::nullopt, addresses, {}, now);
      cache_.agentRows[email.id] = hit.row;
      cache_.agentEmails.insert_or_assign(email.id, email);
      out.push_back(email);
    }
  }
  co_return out;
}

// Drops the `gone` mark, so a caller here cannot tell a removed message from one that could not be
// read.
QCoro::Task<std::optional<Email>> EngineDriver::loadEmailForAgent(int64_t id) {
  StoredEmail found = co_await loadStoredEmail(id);
  co_return std::move(found.email);
}

// Looks in the list and the agent's cache, then in the engine. `gone` is set only on evidence that
// the message is not there; a stopped engine or another error leaves it false, so a missing email
// alone does not mean a deleted message.
QCoro::Task<EngineDriver::StoredEmail> EngineDriver::loadStoredEmail(int64_t id) {
  if (std::optional<Email> known = emailForAgent(id)) co_return StoredEmail{std::move(known), false};
  QPointer<AppStore> guard(&store_);
  if (!store_.engineRuns()) co_return StoredEmail{std::nullopt, false};
  auto bridge = bridge_;
  auto engine = bridge->engine();
  const MessageID messageID = bridge->adapter().messageID(id);
  struct Look {
    std::optional<MessageListRow> row;
    bool gone = false;
  };
  // The message's own thread holds its row; a thread is small, unlike the folder around it.
  auto loading = onEngine([engine, messageID]() -> Look {
    try {
      const MessageDetail detail = engine->message(messageID, BodyFetchPolicy::cachedOnly);
      for (const MessageListRow& row : loadRows(*engine, MessageQuery::Scope::thread(detail.threadID), 200).rows)
        if (row.id == messageID) return Look{row, false};
      return Look{std::nullopt, true};
    } catch (const MailError& error) {
      // Of the errors, only the storage's notFound counts as gone; others, a failed read for
      // example, say nothing about the message.
      const auto* storage = error.as<MailError::Storage>();
      return Look{std::nullopt, storage != nullptr && storage->kind == StorageFailureKind::notFound};
    } catch (...) {
    }
    return Look{};
  });
  const Look look = co_await loading;
  if (!guard || !look.row) co_return StoredEmail{std::nullopt, look.gone};
  // Checked again because the list or another load may have taken the message in during the wait;
  // that copy is then returned.
  if (std::optional<Email> known = emailForAgent(id)) co_return StoredEmail{std::move(known), false};
  const MessageListRow& row = *look.row;
  std::unordered_set<std::string> addresses;
  for (const auto& address : cache_.userAddresses()) addresses.insert(address);
  std::optional<FolderSummary> folder;
  if (auto f = cache_.folders.find(row.folderID); f != cache_.folders.end()) folder = f->second;
  Email email = bridge->adapter().email(row, folder, std::nullopt, std::nullopt, addresses, {}, Date::now());
  cache_.agentRows[email.id] = row;
  cache_.agentEmails.insert_or_assign(email.id, email);
  co_return StoredEmail{std::move(email), false};
}

// An id whose message has no internet message ID, or could not be read, is absent from the map, so
// callers must look an id up and expect to miss.
QCoro::Task<std::map<int64_t, std::string>> EngineDriver::internetMessageIDs(std::vector<int64_t> ids) {
  if (!store_.engineRuns() || ids.empty()) co_return {};
  QPointer<AppStore> guard(&store_);
  auto bridge = bridge_;
  auto engine = bridge->engine();
  std::vector<std::pair<int64_t, MessageID>> asked;
  for (const int64_t id : ids) asked.emplace_back(id, bridge->adapter().messageID(id));
  auto reading = onEngine([engine, asked = std::move(asked)] {
    std::map<int64_t, std::string> found;
    for (const auto& [id, message] : asked) {
      // The try sits inside the loop so that one unreadable message does not lose the IDs already
      // found or still to come.
      try {
        if (auto internet = engine->message(message, BodyFetchPolicy::cachedOnly).internetMessageID)
          found.emplace(id, internet->value());
      } catch (...) {
      }
    }
    return found;
  });
  std::map<int64_t, std::string> found = co_await reading;
  if (!guard) co_return {};
  co_return found;
}

// Gives the smaller of `mark` and the highest row id that the account reads find, or 0 when they
// find none. No value means the question could not be answered, which callers must keep apart from
// 0.
QCoro::Task<std::optional<int64_t>> EngineDriver::storedUpTo(int64_t mark) {
  if (!store_.engineRuns()) co_return std::nullopt;
  QPointer<AppStore> guard(&store_);
  auto bridge = bridge_;
  auto engine = bridge->engine();
  auto reading = onEngine([engine, bridge, mark]() -> std::optional<int64_t> {
    try {
      std::vector<AccountID> accounts;
      for (const FolderSummary& folder : engine->folders(std::nullopt))
        if (std::find(accounts.begin(), accounts.end(), folder.accountID) == accounts.end())
          accounts.push_back(folder.accountID);
      // Whether the store holds a message above the row id: the read of arrivals, one row long.
      const auto holdsAbove = [&](int64_t after) {
        for (const AccountID& account : accounts) {
          MessageQuery query;
          query.scope = MessageQuery::Scope::account(account);
          query.storedAfter = bridge->adapter().messageID(after);
          query.limit = 1;
          if (!engine->messages(query).rows.empty()) return true;
        }
        return false;
      };
      // Asking above `mark - 1` asks whether a message at `mark` or higher exists; if so the mark
      // stands and no search is needed.
      if (mark <= 0 || holdsAbove(mark - 1)) return mark;
      if (!holdsAbove(0)) return int64_t{0};
      // Above `low` the store holds a message, above `high` none: the highest is `high` once the
      // two meet.
      int64_t low = 0;
      int64_t high = mark - 1;
      // Halves the gap, one short read per account and step. With mark 10 and highest id 6 the
      // pair goes (0, 9), (4, 9), (4, 6), (5, 6) and the answer is 6.
      while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        (holdsAbove(middle) ? low : high) = middle;
      }
      return high;
    } catch (...) {
      return std::nullopt;
    }
  });
  const std::optional<int64_t> found = co_await reading;
  if (!guard) co_return std::nullopt;
  co_return found;
}

// Reads the messages stored after the row id `after`, up to `most` per account, and gives the mark
// to pass in next time. With `most` 2, ids 11, 12 and 13 in one account and 14 in another, the
// first read after 10 keeps 11 and 12, sets the mark to 12 and `more` to true.
QCoro::Task<std::optional<EngineDriver::StoredArrivals>> EngineDriver::storedArrivals(int64_t after, int64_t most,
                                                                                       bool withEmails) {
  if (!store_.engineRuns()) co_return std::nullopt;
  QPointer<AppStore> guard(&store_);
  auto bridge = bridge_;
  auto engine = bridge->engine();
  const MessageID mark = bridge->adapter().messageID(after);
  struct Read {
    std::vector<MessageListRow> rows;
    std::map<FolderID, FolderSummary> folders;
    std::optional<MessageID> newest;
    bool more = false;
  };
  auto reading = onEngine([engine, mark, most]() -> std::optional<Read> {
    try {
      Read read;
      std::vector<AccountID> accounts;
      for (const FolderSummary& folder : engine->folders(std::nullopt)) {
        // The folders travel with the rows, so the emails below are built from this read and not
        // from cache_.folders.
        read.folders.emplace(folder.id, folder);
        if (std::find(accounts.begin(), accounts.end(), folder.accountID) == accounts.end())
          accounts.push_back(folder.accountID);
      }
      std::optional<MessageID> cut;
      for (const AccountID& account : accounts) {
        MessageQuery query;
        query.scope = MessageQuery::Scope::account(account);
        query.storedAfter = mark;
        query.limit = most;
        const MessageListPage page = engine->messages(query);
        // A cursor means the account holds more than this page. Its last row has the page's
        // highest id, and the lowest such id of all accounts becomes the cut.
        if (page.nextCursor && !page.rows.empty() && (!cut || page.rows.back().id.rawValue() < cut->rawValue()))
          cut = page.rows.back().id;
        read.rows.insert(read.rows.end(), page.rows.begin(), page.rows.end());
      }
      // An account with more than a page sets how far this read goes: what the others hold
      // beyond that is read with the next page, so nothing under the new mark is left unread.
      if (cut) {
        std::erase_if(read.rows, [&](const MessageListRow& row) { return row.id.rawValue() > cut->rawValue(); });
        read.more = true;
      }
      // The rows were appended account by account; only after this sort is the last one the
      // newest.
      std::sort(read.rows.begin(), read.rows.end(),
                [](const MessageListRow& a, const MessageListRow& b) { return a.id.rawValue() < b.id.rawValue(); });
      if (!read.rows.empty())
        read.newest = read.rows.back().id;
      return read;
    } catch (...) {
      return std::nullopt;
    }
  });
  const std::optional<Read> read = co_await reading;
  if (!guard || !read) co_return std::nullopt;
  StoredArrivals arrivals;
  // With no rows the mark stays where it was, so the next call asks from the same place.
  arrivals.newest = read->newest ? bridge->adapter().emailID(*read->newest) : after;
  arrivals.more = read->more;
  if (!withEmails) co_return arrivals;
  std::unordered_set<std::string> addresses;
  for (const auto& address : cache_.userAddresses()) addresses.insert(address);
  const Date now = Date::now();
  for (const MessageListRow& row : read->rows) {
    std::optional<FolderSummary> folder;
    if (auto f = read->folders.find(row.folderID); f != read->folders.end()) folder = f->second;
    arrivals.emails.push_back(bridge->adapter().email(row, folder, std::nullopt, std::nullopt, addresses, {}, now));
  }
  co_return arrivals;
}

// The listed email wins over the agent's cached one when both exist.
std::optional<Email> EngineDriver::emailForAgent(int64_t id) const {
  for (const auto& e : store_.state().emails) {
    if (e.id == id) return e;
  }
  auto found = cache_.agentEmails.find(id);
  if (found != cache_.agentEmails.end()) return found->second;
  return std::nullopt;
}

} // namespace brisvane
