#include "Bridge/ListLoader.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/DetailLoader.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/EventPresenter.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/ListController.h"
#include "Shell/MailboxController.h"
#include "Shell/SettingsStore.h"
#include "Support/Log/Log.h"
#include "Support/Text/Unicode.h"

#include <QPointer>

#include <algorithm>

namespace brisvane {
using namespace zarodido;
using namespace zarodido::text;

namespace {

const Logger& loaderLog() {
  static const Logger logger("app.brisvane", "engine");
  return logger;
}

} // namespace

// The turn of one reload caller: ready when no reload runs; otherwise queued until the running
// one ends or has run past the stall limit.
struct ReloadTurn {
  ListLoader* loader;
  bool await_ready() const noexcept { return !loader->reloading_; }
  void await_suspend(std::coroutine_handle<> handle) {
    const uint64_t id = loader->nextWaiter_++;
    ListLoader::Waiter waiter{handle, std::nullopt, id};
    ListLoader* l = loader;
    QPointer<AppStore> guard(&loader->store_);
    waiter.timer = loader->store_.clock().schedule(EngineDriver::reloadStallLimit, [l, guard, id] {
      if (!guard) return;
      auto found = std::find_if(l->waiters_.begin(), l->waiters_.end(),
                                [&](const ListLoader::Waiter& w) { return w.id == id; });
      if (found == l->waiters_.end()) return;
      const auto resumed = found->handle;
      l->waiters_.erase(found);
      // The running reload is stuck: give it up; its answer will be dropped.
      ++l->reloadEpoch_;
      l->reloading_ = false;
      loaderLog().error("a reload did not finish in time and was given up");
      resumed.resume();
    });
    loader->waiters_.push_back(waiter);
  }
  void await_resume() const noexcept {}
};

ListLoader::ListLoader(AppStore& store, EngineDriver& driver, EngineCache& cache)
    : store_(store), driver_(driver), cache_(cache) {}

ListLoader::~ListLoader() {
  if (reloadTimer_) store_.clock().cancel(*reloadTimer_);
  for (auto& waiter : waiters_) {
    if (waiter.timer) store_.clock().cancel(*waiter.timer);
  }
}

// ---------------------------------------------------------------------------------- scheduling

void ListLoader::request(const std::function<void(Pending&)>& add) {
  if (!driver_.bridge()) return;
  add(pending_);
  scheduleTurn();
}

void ListLoader::scheduleReload() {
  request([](Pending& p) { p.full = true; });
}

void ListLoader::patchFlags(const std::vector<MessageID>& ids) {
  request([&](Pending& p) { p.flagged.insert(ids.begin(), ids.end()); });
}

void ListLoader::patchRemoved(const std::vector<MessageID>& ids) {
  request([&](Pending& p) { p.removed.insert(ids.begin(), ids.end()); });
}

void ListLoader::releaseHeld(const std::vector<int64_t>& rows) {
  request([&](Pending& p) { p.released.insert(p.released.end(), rows.begin(), rows.end()); });
}

void ListLoader::applyReleases(const std::vector<int64_t>& rows) {
  for (int64_t id : rows) {
    auto held = cache_.heldBoxes.find(id);
    if (held != cache_.heldBoxes.end() && --held->second.moves <= 0) cache_.heldBoxes.erase(held);
  }
}

void ListLoader::patchArrived(const NewMailEvent& mail) {
  request([&](Pending& p) {
    p.arrivedCounts[mail.folderID] += mail.totalNew;
    p.folders = true;
    if (mail.totalNew <= static_cast<int64_t>(mail.messages.size())) {
      p.arrived.insert(p.arrived.end(), mail.messages.begin(), mail.messages.end());
      return;
    }
    // More mail than the event carries: its box is read again.
    if (auto folder = cache_.folders.find(mail.folderID); folder != cache_.folders.end())
      p.boxes.insert(driver_.bridge()->adapter().boxKey(folder->second));
    else p.full = true;
  });
}

void ListLoader::checkFolders() {
  request([](Pending& p) { p.folders = true; });
}

void ListLoader::reloadBoxes(const std::set<std::string>& boxes) {
  request([&](Pending& p) {
    p.boxes.insert(boxes.begin(), boxes.end());
    p.outbox = true;
  });
}

void ListLoader::scheduleTurn() {
  if (reloading_) {
    reloadAgain_ = true;
    return;
  }
  const double now = store_.clock().now();
  if (reloadPendingSince_ && now - *reloadPendingSince_ > 1.0) return;
  if (!reloadPendingSince_) reloadPendingSince_ = now;
  if (reloadTimer_) store_.clock().cancel(*reloadTimer_);
  const double delay = store_.state().emails.empty() ? 0.0 : 0.12;
  QPointer<AppStore> guard(&store_);
  reloadTimer_ = store_.clock().schedule(delay, [this, guard] {
    if (!guard) return;
    reloadTimer_.reset();
    reloadPendingSince_.reset();
    runTurn();
  });
}

QCoro::Task<> ListLoader::runTurn() {
  QPointer<AppStore> guard(&store_);
  co_await ReloadTurn{this};
  if (!guard) co_return;
  reloading_ = true;
  const uint64_t epoch = reloadEpoch_;
  Pending work = std::exchange(pending_, Pending{});
  applyReleases(work.released);
  if (work.full) {
    auto reloaded = reloadFromEngine(epoch);
    co_await reloaded;
    if (!guard) co_return;
    if (epoch == reloadEpoch_) ++reloadsCompleted_;
  } else if (!work.empty()) {
    auto patched = patchFromEngine(epoch, std::move(work));
    co_await patched;
    if (!guard) co_return;
    if (epoch == reloadEpoch_) ++patchesCompleted_;
  }
  endReload(epoch);
  if (reloadAgain_) {
    reloadAgain_ = false;
    if (!pending_.empty()) scheduleTurn();
  }
}

QCoro::Task<> ListLoader::exclusiveReload(bool followUp) {
  QPointer<AppStore> guard(&store_);
  co_await ReloadTurn{this};
  if (!guard) co_return;
  reloading_ = true;
  applyReleases(std::exchange(pending_.released, {}));
  const uint64_t epoch = reloadEpoch_;
  auto reloaded = reloadFromEngine(epoch);
  co_await reloaded;
  if (!guard) co_return;
  if (epoch == reloadEpoch_) ++reloadsCompleted_;
  endReload(epoch);
  if (followUp && reloadAgain_) {
    reloadAgain_ = false;
    if (!pending_.empty()) scheduleTurn();
  }
}

void ListLoader::endReload(uint64_t epoch) {
  if (epoch != reloadEpoch_) return; // given up on; the turn was already passed on
  reloading_ = false;
  wakeNextWaiter();
}

void ListLoader::wakeNextWaiter() {
  if (waiters_.empty()) return;
  Waiter next = waiters_.front();
  waiters_.pop_front();
  if (next.timer) store_.clock().cancel(*next.timer);
  QPointer<AppStore> guard(&store_);
  QMetaObject::invokeMethod(
      &store_, [guard, handle = next.handle] {
        if (guard) handle.resume();
      },
      Qt::QueuedConnection);
}

void ListLoader::flashLoadFailure(const std::exception_ptr& error) {
  QPointer<AppStore> weak(&store_);
  store_.flashError(presentError(error, ErrorContext::loadList), [weak] {
    if (weak) weak->scheduleReload();
  });
}

void ListLoader::loadMoreMail() {
  const AppState& s = store_.state();
  if (!store_.hasEngine() || !s.moreToLoad.count(s.box)) return;
  int64_t count = 0;
  for (const auto& e : s.emails) count += e.folder == s.box ? 1 : 0;
  const int64_t limit = EngineCache::pageLimit(cache_.pageLimits, s.box);
  if (count < limit) return;
  cache_.pageLimits[s.box] = limit + 500;
  reloadBoxes({s.box});
}

void ListLoader::dropPending() {
  if (reloadTimer_) store_.clock().cancel(*reloadTimer_);
  reloadTimer_.reset();
  reloadPendingSince_.reset();
  pending_ = Pending{};
  reloadAgain_ = false;
  expectedTotals_.clear();
  if (reloading_) {
    ++reloadEpoch_;
    reloading_ = false;
    wakeNextWaiter();
  }
}

void ListLoader::forgetDMARCMisses() {
  for (auto it = cache_.dmarcPassed.begin(); it != cache_.dmarcPassed.end();) {
    if (!it->second) it = cache_.dmarcPassed.erase(it);
    else ++it;
  }
}

// ---------------------------------------------------------------------------------- blocking loaders

namespace {

/// Up to `limit` thread rows of the scope, page by page (unread pages at most 500 rows each).
ListLoader::Rows loadPages(MailEngine& engine, const MessageQuery::Scope& scope, int64_t limit, bool unreadOnly) {
  ListLoader::Rows out;
  std::optional<PageCursor> cursor;
  do {
    MessageQuery query;
    query.scope = scope;
    query.unreadOnly = unreadOnly;
    query.groupByThread = true;
    const int64_t left = limit - static_cast<int64_t>(out.rows.size());
    query.limit = unreadOnly ? std::min<int64_t>(left, 500) : left;
    query.cursor = cursor;
    auto page = engine.messages(query);
    out.rows.insert(out.rows.end(), page.rows.begin(), page.rows.end());
    cursor = page.nextCursor;
  } while (cursor && static_cast<int64_t>(out.rows.size()) < limit);
  out.more = cursor.has_value();
  return out;
}

} // namespace

ListLoader::Rows ListLoader::loadRows(MailEngine& engine, const MessageQuery::Scope& scope, int64_t limit) {
  return loadPages(engine, scope, limit, false);
}

ListLoader::Rows ListLoader::loadUnreadRows(MailEngine& engine, const MessageQuery::Scope& scope, int64_t limit) {
  return loadPages(engine, scope, limit, true);
}

std::vector<MessageListRow> ListLoader::mergingUnread(const std::vector<MessageListRow>& rows,
                                                      const std::vector<MessageListRow>& unread) {
  std::set<MessageID> ids;
  for (const auto& row : rows) ids.insert(row.id);
  std::vector<MessageListRow> out = rows;
  for (const auto& row : unread) {
    if (ids.insert(row.id).second) out.push_back(row);
  }
  return out;
}

ListLoader::AllRows ListLoader::loadAllRows(MailEngine& engine, const AppModelAdapting& adapter,
                                            const std::map<std::string, int64_t>& limits,
                                            const std::optional<std::string>& unreadBox) {
  return loadBoxes(engine, adapter, limits, unreadBox, std::nullopt);
}

ListLoader::AllRows ListLoader::loadBoxes(MailEngine& engine, const AppModelAdapting& adapter,
                                          const std::map<std::string, int64_t>& limits,
                                          const std::optional<std::string>& unreadBox,
                                          const std::optional<std::set<std::string>>& boxes) {
  AllRows out;
  out.folders = engine.folders(std::nullopt);
  auto loadBox = [&](const std::string& key, const MessageQuery::Scope& scope) {
    if (boxes && !boxes->count(key)) return;
    const int64_t limit = EngineCache::pageLimit(limits, key);
    Rows rows = loadRows(engine, scope, limit);
    out.rows.insert(out.rows.end(), rows.rows.begin(), rows.rows.end());
    if (rows.more) out.more.insert(key);
    if (unreadBox && *unreadBox == key && rows.more) {
      Rows unread = loadUnreadRows(engine, scope, limit);
      out.rows = mergingUnread(out.rows, unread.rows);
      if (unread.more) out.more.insert(key);
    }
  };
  const std::pair<FolderRole, const char*> roles[] = {
      {FolderRole::inbox, "inbox"}, {FolderRole::sent, "sent"},     {FolderRole::drafts, "drafts"},
      {FolderRole::trash, "trash"}, {FolderRole::archive, "archive"}, {FolderRole::junk, "junk"},
      {FolderRole::all, "all"}};
  for (auto [role, key] : roles) loadBox(key, MessageQuery::Scope::role(role));
  for (const auto& folder : out.folders) {
    if (folder.role != FolderRole::custom) continue;
    loadBox(adapter.boxKey(folder), MessageQuery::Scope::folder(folder.id));
  }
  return out;
}

// ---------------------------------------------------------------------------------- rows to emails

Email ListLoader::emailOf(const MessageListRow& row, const Conversion& c) {
  std::optional<FolderSummary> folder;
  if (auto found = c.folders->find(row.folderID); found != c.folders->end()) folder = found->second;
  Email email = c.adapter->email(row, folder, std::nullopt, std::nullopt, c.userAddresses, {}, c.now);
  if (auto detail = c.details->find(email.id); detail != c.details->end()) {
    const Email& d = detail->second;
    email.body = d.body;
    email.attach = d.attach;
    email.thread = d.thread;
    email.unsubscribe = d.unsubscribe;
    email.remoteBlocked = d.remoteBlocked;
    email.bounce = d.bounce;
    email.bounceReportID = d.bounceReportID;
    email.bounceOriginalID = d.bounceOriginalID;
    email.readReceipt = d.readReceipt;
    email.dmarcPass = d.dmarcPass;
  }
  if (auto verdict = c.dmarcPassed->find(row.id); verdict != c.dmarcPassed->end() && verdict->second)
    email.dmarcPass = true;
  if (email.folder != "trash" && c.snoozed != nullptr) {
    auto entry = c.snoozed->find(std::to_string(row.id.rawValue()));
    if (entry != c.snoozed->end() && entry->second > c.now.unixSeconds()) email.folder = "snoozed";
  }
  if (c.held != nullptr) {
    if (auto held = c.held->find(email.id); held != c.held->end()) email.folder = held->second.box;
  }
  return email;
}

ListLoader::Conversion ListLoader::conversion(const std::map<std::string, double>& snoozed) const {
  Conversion c;
  c.adapter = &driver_.bridge()->adapter();
  c.folders = &cache_.folders;
  c.details = &cache_.details;
  c.dmarcPassed = &cache_.dmarcPassed;
  c.snoozed = &snoozed;
  c.held = &cache_.heldBoxes;
  for (const auto& address : cache_.userAddresses()) c.userAddresses.insert(address);
  c.now = Date::now();
  return c;
}

// ---------------------------------------------------------------------------------- full reload

namespace {

/// After rows came in: their attachment chips, then the first unread inbox rows' details, from
/// the store (nothing from the network).
QCoro::Task<> fillFromStore(QPointer<AppStore> store) {
  if (!store) co_return;
  auto attachments = store->driver().details().applyStoredAttachments();
  co_await attachments;
  if (!store) co_return;
  store->driver().details().hydrateCachedDetails(30);
}

} // namespace

QCoro::Task<> ListLoader::reloadFromEngine(uint64_t epoch) {
  QPointer<AppStore> guard(&store_);
  auto stale = [&] { return !guard || reloadEpoch_ != epoch; };
  if (!store_.hasEngine()) co_return;
  auto bridge = driver_.sharedBridge();
  auto engine = bridge->engine();
  const auto limits = cache_.pageLimits;
  const std::optional<std::string> unreadBox =
      store_.state().filter == "unread" ? std::optional<std::string>(store_.state().box) : std::nullopt;
  AllRows all;
  try {
    const AppModelAdapting* adapter = &bridge->adapter();
    auto allRows = onEngine([engine, bridge, adapter, limits, unreadBox] {
      return loadAllRows(*engine, *adapter, limits, unreadBox);
    });
    all = co_await allRows;
  } catch (...) {
    if (!stale()) flashLoadFailure(std::current_exception());
    co_return;
  }
  if (stale()) co_return;
  std::vector<MessageID> unknown;
  for (const auto& row : all.rows) {
    if (!cache_.dmarcPassed.count(row.id)) unknown.push_back(row.id);
  }
  if (!unknown.empty()) {
    std::set<MessageID> passed;
    try {
      auto verdicts = onEngine([engine, unknown] { return engine->dmarcPassed(unknown); });
      passed = co_await verdicts;
    } catch (...) {
    }
    if (stale()) co_return;
    for (const auto& id : unknown) cache_.dmarcPassed[id] = passed.count(id) != 0;
  }
  const AppState& s = store_.state();
  cache_.folders.clear();
  expectedTotals_.clear();
  for (const auto& f : all.folders) {
    cache_.folders[f.id] = f;
    expectedTotals_[f.id] = f.totalCount;
  }
  std::map<std::string, double> snoozed;
  if (store_.hooks().snoozedUntil) snoozed = store_.hooks().snoozedUntil();
  const Conversion convert = conversion(snoozed);
  std::map<int64_t, MessageListRow> rows;
  std::vector<Email> emails;
  emails.reserve(all.rows.size());
  for (const auto& row : all.rows) {
    Email email = emailOf(row, convert);
    rows[email.id] = row;
    emails.push_back(std::move(email));
  }
  if (trimmingWhiteSpaceAndLineBreaks(s.query).empty()) {
    cache_.searchExtras.clear();
    cache_.searchKept.clear();
  }
  // The standing search's hits stay listed, in the form the list shows now, whether the search
  // added them or new mail pushed them out of their box's page since.
  std::map<int64_t, const Email*> shownEmails;
  for (const auto& e : s.emails) shownEmails.emplace(e.id, &e);
  std::set<int64_t> hits(cache_.searchKept);
  for (const auto& [id, extra] : cache_.searchExtras) hits.insert(id);
  // So do the rows held in a box while the engine moves them (wherever the engine's pages have
  // them meanwhile).
  for (const auto& [id, held] : cache_.heldBoxes) hits.insert(id);
  for (int64_t id : hits) {
    if (rows.count(id)) continue;
    auto previous = cache_.rows.find(id);
    if (previous == cache_.rows.end()) continue;
    auto shown = shownEmails.find(id);
    auto extra = cache_.searchExtras.find(id);
    if (shown == shownEmails.end() && extra == cache_.searchExtras.end()) continue;
    rows[id] = previous->second;
    emails.push_back(shown != shownEmails.end() ? *shown->second : extra->second);
  }
  // The unread filter keeps the selected row listed after it was read: its earlier form stays
  // in its place (or in the place of its thread's new row).
  if (s.filter == "unread" && s.selId && !rows.count(*s.selId)) {
    auto previous = cache_.rows.find(*s.selId);
    std::optional<std::size_t> shownAt;
    for (std::size_t i = 0; i < s.emails.size(); ++i) {
      if (s.emails[i].id == *s.selId) {
        shownAt = i;
        break;
      }
    }
    if (previous != cache_.rows.end() && shownAt) {
      const Email shown = s.emails[*shownAt];
      bool replaced = false;
      for (auto& e : emails) {
        auto row = rows.find(e.id);
        if (row != rows.end() && row->second.threadID == previous->second.threadID &&
            row->second.folderID == previous->second.folderID) {
          rows.erase(e.id);
          e = shown;
          replaced = true;
          break;
        }
      }
      if (!replaced)
        emails.insert(emails.begin() + static_cast<std::ptrdiff_t>(std::min(*shownAt, emails.size())), shown);
      rows[*s.selId] = previous->second;
    }
  }
  const auto previousRows = std::move(cache_.rows);
  cache_.rows = std::move(rows);
  const bool wasLoaded = s.loadedFromEngine;
  const bool foldersChanged = s.folderSummaries != all.folders;
  store_.mailbox().applyEngineList(std::move(emails), std::move(all.folders), std::move(all.more));
  if (foldersChanged && store_.hooks().setBadge) {
    const int64_t unread = store_.folderUnread("inbox");
    store_.hooks().setBadge(unread <= 0 ? "" : unread > 999 ? "999+" : std::to_string(unread));
  }
  junkBlockedSenders();
  std::vector<OutboxItem> outbox;
  try {
    auto outboxItems = onEngine([engine] { return engine->outbox(std::nullopt); });
    outbox = co_await outboxItems;
  } catch (...) {
    if (!stale()) flashLoadFailure(std::current_exception());
    co_return;
  }
  if (stale()) co_return;
  std::vector<UncertainSend> uncertain;
  for (const auto& item : outbox) {
    if (auto send = EngineDriver::uncertainSend(item)) uncertain.push_back(*send);
  }
  store_.mailbox().setUncertainSends(std::move(uncertain));
  driver_.events().tellRefusedDrafts(outbox, !wasLoaded);
  keepSelection(previousRows);
  const AppState& u = store_.state();
  if (!wasLoaded) {
    driver_.restoreLastView(u.emails);
    driver_.startCacheTrimming();
    driver_.refreshSentCopyNotices(std::nullopt);
  } else if (std::any_of(u.noticeBoard.notices.begin(), u.noticeBoard.notices.end(),
                         [](const Notice& n) { return n.id.rfind("system.sentcopy.", 0) == 0; })) {
    driver_.refreshSentCopyNotices(std::nullopt);
  }
  auto storedParts = fillFromStore(guard);
  co_await storedParts;
}

void ListLoader::keepSelection(const std::map<int64_t, MessageListRow>& previousRows) {
  const AppState& s = store_.state();
  if (!s.selId || std::any_of(s.emails.begin(), s.emails.end(), [&](const Email& e) { return e.id == *s.selId; }))
    return;
  // The selected row is gone (the mailbox holds the message open as it was shown): the row as the
  // lists last held it.
  std::optional<MessageListRow> gone;
  if (auto previous = previousRows.find(*s.selId); previous != previousRows.end()) gone = previous->second;
  else if (held_ && held_->first == *s.selId) gone = held_->second;
  if (gone) {
    if (auto successor = conversationRow(*gone)) {
      held_.reset();
      store_.list().followSelection(*successor);
      driver_.loadDetail(*successor);
      return;
    }
  }
  if (s.selHeld) {
    // Out of every list, perhaps moved where the app has not looked yet: the message stays open as
    // the user sees it (with the reply being written to it), and its account's folders are read
    // once, so that a copy another client moved elsewhere is found and the selection follows it.
    if (gone && !(held_ && held_->first == *s.selId)) {
      held_ = std::make_pair(*s.selId, *gone);
      driver_.runSync(gone->accountID, SyncScope::allFolders());
    }
    return;
  }
  held_.reset();
  store_.list().setSelId(std::nullopt);
}

std::optional<int64_t> ListLoader::conversationRow(const MessageListRow& gone) const {
  std::optional<int64_t> elsewhere;
  std::optional<int64_t> copy;
  for (const auto& e : store_.state().emails) {
    auto found = cache_.rows.find(e.id);
    if (found == cache_.rows.end() || found->second.accountID != gone.accountID) continue;
    const MessageListRow& row = found->second;
    if (row.threadID == gone.threadID) {
      // Its own folder first: a newer message of the conversation took the row's place there (or
      // a draft was saved again).
      if (row.folderID == gone.folderID) return e.id;
      if (!elsewhere) elsewhere = e.id;
    } else if (!copy && row.date == gone.date && row.subject == gone.subject && row.from == gone.from) {
      // The same message listed again: a copy that another client moved found after the message
      // itself left (the engine threads it anew then).
      copy = e.id;
    }
  }
  return elsewhere ? elsewhere : copy;
}

std::string ListLoader::boxOf(const MessageListRow& row) const {
  auto folder = cache_.folders.find(row.folderID);
  if (folder == cache_.folders.end()) return "";
  return driver_.bridge()->adapter().boxKey(folder->second);
}

namespace {

/// Newest first: a later date, then a higher id.
bool newerRow(const MessageListRow& a, const MessageListRow& b) {
  if (a.date != b.date) return a.date > b.date;
  return a.id.rawValue() > b.id.rawValue();
}

/// What the engine answered for one patch turn (read on the engine pool).
struct PatchAnswers {
  ListLoader::AllRows boxes;
  bool boxesLoaded = false;
  /// The current detail of each message asked about; none when it is gone.
  std::map<MessageID, std::optional<MessageDetail>> messages;
  std::vector<FolderSummary> folders;
  std::set<MessageID> dmarcPassed;
  std::optional<std::vector<OutboxItem>> outbox;
  /// The threads of held thread rows whose message left or moved, to find what remains.
  std::map<ThreadID, std::vector<MessageDetail>> threads;
};

/// A thread row made of the newest of `messages` (one folder's messages of one thread).
MessageListRow threadRow(const std::vector<MessageDetail>& messages) {
  const MessageDetail* newest = &messages.front();
  int64_t unread = 0;
  for (const auto& m : messages) {
    if (m.date > newest->date || (m.date == newest->date && m.id.rawValue() > newest->id.rawValue())) newest = &m;
    if (!m.flags.isSeen() && !m.flags.isDraft()) ++unread;
  }
  MessageListRow row;
  row.id = newest->id;
  row.threadID = newest->threadID;
  row.accountID = newest->accountID;
  row.folderID = newest->folderID;
  if (!newest->from.empty()) row.from = newest->from.front();
  row.subject = newest->subject;
  row.date = newest->date;
  row.flags = newest->flags;
  row.hasAttachments = std::any_of(newest->attachments.begin(), newest->attachments.end(),
                                   [](const AttachmentInfo& a) { return !a.isInline; });
  row.threadMessageCount = static_cast<int64_t>(messages.size());
  row.threadUnreadCount = unread;
  row.localState = newest->localState;
  return row;
}

} // namespace

QCoro::Task<> ListLoader::patchFromEngine(uint64_t epoch, Pending work) {
  QPointer<AppStore> guard(&store_);
  auto stale = [&] { return !guard || reloadEpoch_ != epoch; };
  if (!store_.hasEngine()) co_return;
  auto bridge = driver_.sharedBridge();
  auto engine = bridge->engine();
  const AppModelAdapting* adapter = &bridge->adapter();
  // Only messages the app holds a row of are looked up.
  std::vector<MessageID> asked;
  for (const auto& id : work.flagged)
    if (cache_.rows.count(adapter->emailID(id))) asked.push_back(id);
  for (const auto& id : work.removed)
    if (cache_.rows.count(adapter->emailID(id)) && !work.flagged.count(id)) asked.push_back(id);
  std::vector<ThreadID> threads;
  for (const auto& id : work.removed) {
    auto row = cache_.rows.find(adapter->emailID(id));
    if (row != cache_.rows.end() && row->second.threadMessageCount > 1) threads.push_back(row->second.threadID);
  }
  std::vector<MessageID> arrivedIDs;
  for (const auto& row : work.arrived) arrivedIDs.push_back(row.id);
  const auto limits = cache_.pageLimits;
  const std::optional<std::string> unreadBox =
      store_.state().filter == "unread" ? std::optional<std::string>(store_.state().box) : std::nullopt;
  const std::optional<std::set<std::string>> boxes =
      work.boxes.empty() ? std::nullopt : std::optional<std::set<std::string>>(work.boxes);
  const bool outbox = work.outbox;
  // The rows listed in a reloaded box (not held there while the engine moves them): one its new
  // page leaves out is asked where its message is now. The engine may have moved it before its
  // event is in; judged by the box it was listed in, it would leave every list, and the event,
  // once in, would name a message no list holds.
  std::vector<MessageID> listedInReloaded;
  if (boxes) {
    const std::set<MessageID> already(asked.begin(), asked.end());
    for (const auto& [id, row] : cache_.rows)
      if (!cache_.heldBoxes.count(id) && boxes->count(boxOf(row)) && !already.count(row.id))
        listedInReloaded.push_back(row.id);
  }
  PatchAnswers answers;
  try {
    auto read = onEngine([engine, adapter, asked, listedInReloaded, threads, arrivedIDs, limits, unreadBox, boxes,
                          outbox] {
      PatchAnswers out;
      std::vector<MessageID> asking = asked;
      if (boxes) {
        out.boxes = loadBoxes(*engine, *adapter, limits, unreadBox, boxes);
        out.boxesLoaded = true;
        out.folders = out.boxes.folders;
        std::set<MessageID> paged;
        for (const auto& row : out.boxes.rows) paged.insert(row.id);
        for (const auto& id : listedInReloaded)
          if (!paged.count(id)) asking.push_back(id);
      } else {
        out.folders = engine->folders(std::nullopt);
      }
      for (const auto& id : asking) {
        try {
          out.messages[id] = engine->message(id, BodyFetchPolicy::cachedOnly);
        } catch (const MailError& error) {
          const auto* storage = error.as<MailError::Storage>();
          if (storage == nullptr || storage->kind != StorageFailureKind::notFound) throw;
          out.messages[id] = std::nullopt;
        }
      }
      for (const auto& thread : threads) {
        try {
          out.threads[thread] = engine->thread(thread, BodyFetchPolicy::cachedOnly).messages;
        } catch (const MailError& error) {
          const auto* storage = error.as<MailError::Storage>();
          if (storage == nullptr || storage->kind != StorageFailureKind::notFound) throw;
          out.threads[thread] = {};
        }
      }
      if (!arrivedIDs.empty()) out.dmarcPassed = engine->dmarcPassed(arrivedIDs);
      if (outbox) out.outbox = engine->outbox(std::nullopt);
      return out;
    });
    answers = co_await read;
  } catch (...) {
    if (!stale()) flashLoadFailure(std::current_exception());
    co_return;
  }
  if (stale()) co_return;

  // A folder list that changed (a folder added, removed or renamed) takes a full reload.
  std::set<FolderID> before;
  for (const auto& [id, folder] : cache_.folders) before.insert(id);
  std::set<FolderID> now;
  for (const auto& f : answers.folders) now.insert(f.id);
  if (before != now) {
    pending_.full = true;
    reloadAgain_ = true;
    co_return;
  }
  for (const auto& f : answers.folders) cache_.folders[f.id] = f;
  for (const auto& id : arrivedIDs) cache_.dmarcPassed[id] = answers.dmarcPassed.count(id) != 0;

  std::map<std::string, double> snoozed;
  if (store_.hooks().snoozedUntil) snoozed = store_.hooks().snoozedUntil();
  const Conversion convert = conversion(snoozed);
  const AppState& s = store_.state();
  const auto previousRows = cache_.rows;
  MailboxController::RowChanges changes;
  std::map<int64_t, Email> changed;
  std::set<std::string> reload;

  // Reloaded boxes: their rows replace the held rows of those boxes, in the place of the first.
  std::vector<Email> refreshed;
  if (answers.boxesLoaded) {
    // A hit of the standing search that the new page no longer reaches stays where it is.
    std::set<int64_t> paged;
    for (const auto& row : answers.boxes.rows) paged.insert(adapter->emailID(row.id));
    const bool searching = !trimmingWhiteSpaceAndLineBreaks(s.query).empty();
    // The box a held row's message is in now: where this turn's answer about it puts it, else
    // where the row last was. A row whose message moved out of a reloaded box into one that is not
    // reloaded stays, and follows its message below: judged by its earlier box it would leave the
    // reloaded box's rows without joining any other.
    const auto boxNow = [&](const MessageListRow& row) {
      auto answer = answers.messages.find(row.id);
      if (answer == answers.messages.end() || !answer->second) return boxOf(row);
      MessageListRow now = row;
      now.folderID = answer->second->folderID;
      return boxOf(now);
    };
    std::optional<std::size_t> firstAt;
    std::size_t kept = 0;
    for (const auto& e : s.emails) {
      auto row = cache_.rows.find(e.id);
      // A row held in a box while the engine moves it stays until its moves have landed.
      if (row != cache_.rows.end() && work.boxes.count(boxNow(row->second)) && !cache_.heldBoxes.count(e.id) &&
          !(searching && cache_.standingHit(e.id) && !paged.count(e.id))) {
        changes.removed.insert(e.id);
        if (!firstAt) firstAt = kept;
        continue;
      }
      ++kept;
    }
    for (int64_t id : changes.removed) cache_.rows.erase(id);
    const std::size_t at = firstAt.value_or(kept);
    for (const auto& row : answers.boxes.rows) {
      Email email = emailOf(row, convert);
      const int64_t id = email.id;
      if (auto kept = cache_.rows.find(id); kept != cache_.rows.end()) {
        // A row kept through the reload (held in a box while the engine moves it, or listed in a
        // box not reloaded) is what the engine's page says now, not what an earlier turn read:
        // kept stale, a later reload of the box it named would take it out of every list. A move
        // this turn's answers tell is followed below.
        if (!answers.messages.count(row.id) && kept->second != row) {
          kept->second = row;
          refreshed.push_back(std::move(email));
        }
        continue;
      }
      cache_.rows[id] = row;
      changes.added.emplace_back(at, std::move(email));
    }
    std::set<std::string> more = s.moreToLoad;
    for (const auto& box : work.boxes) more.erase(box);
    more.insert(answers.boxes.more.begin(), answers.boxes.more.end());
    store_.mailbox().setMoreToLoad(std::move(more));
  }

  // Flags, moves and removals of held rows.
  auto heldEmail = [&](int64_t id) -> std::optional<Email> {
    if (auto found = changed.find(id); found != changed.end()) return found->second;
    for (const auto& e : s.emails)
      if (e.id == id) return e;
    return std::nullopt;
  };
  // A held row's list line changes to `fresh`'s; what a loaded detail added stays. False when the
  // mailbox holds no email of it.
  const auto relist = [&](const Email& fresh) {
    auto email = heldEmail(fresh.id);
    if (!email) return false;
    email->unread = fresh.unread;
    email->starred = fresh.starred;
    email->folder = fresh.folder;
    changed.insert_or_assign(fresh.id, *email);
    return true;
  };
  for (const Email& fresh : refreshed) relist(fresh);
  // The rows that stay in the place of a thread row whose message left its folder.
  std::map<int64_t, std::pair<std::size_t, Email>> successors;
  auto succeed = [&](const MessageListRow& gone) {
    auto thread = answers.threads.find(gone.threadID);
    if (thread == answers.threads.end()) return;
    std::vector<MessageDetail> left;
    for (const auto& m : thread->second) {
      if (m.folderID == gone.folderID && m.localState != MessageLocalState::pendingDelete && !m.flags.isDeleted() &&
          !answers.messages.count(m.id))
        left.push_back(m);
    }
    if (left.empty()) return;
    const MessageListRow row = threadRow(left);
    const int64_t id = adapter->emailID(row.id);
    if (cache_.rows.count(id)) return;
    std::size_t at = 0;
    for (const auto& e : s.emails) {
      if (e.id == adapter->emailID(gone.id)) break;
      if (!changes.removed.count(e.id)) ++at;
    }
    cache_.rows[id] = row;
    successors.insert_or_assign(id, std::make_pair(at, emailOf(row, convert)));
  };
  std::vector<int64_t> moved;
  // The boxes a message left: their pages are filled again below when more rows wait.
  std::set<std::string> thinned;
  for (const auto& [messageID, detail] : answers.messages) {
    const int64_t id = adapter->emailID(messageID);
    auto row = cache_.rows.find(id);
    if (row == cache_.rows.end() || changes.removed.count(id)) continue;
    if (!detail) {
      if (auto total = expectedTotals_.find(row->second.folderID); total != expectedTotals_.end()) --total->second;
      thinned.insert(boxOf(row->second));
      const MessageListRow gone = row->second;
      changes.removed.insert(id);
      cache_.rows.erase(row);
      changed.erase(id);
      succeed(gone);
      continue;
    }
    MessageListRow updated = row->second;
    updated.flags = detail->flags;
    if (detail->folderID != updated.folderID) {
      if (auto total = expectedTotals_.find(updated.folderID); total != expectedTotals_.end()) --total->second;
      if (auto total = expectedTotals_.find(detail->folderID); total != expectedTotals_.end()) ++total->second;
      thinned.insert(boxOf(updated));
      succeed(updated);
      updated.folderID = detail->folderID;
      moved.push_back(id);
    }
    if (relist(emailOf(updated, convert))) cache_.rows[id] = updated;
  }
  // A row that moved into a box where its thread already has a row: the newer one stays.
  for (int64_t id : moved) {
    auto row = cache_.rows.find(id);
    if (row == cache_.rows.end()) continue;
    const std::string box = boxOf(row->second);
    for (const auto& e : s.emails) {
      if (e.id == id || changes.removed.count(e.id)) continue;
      auto other = cache_.rows.find(e.id);
      if (other == cache_.rows.end() || other->second.threadID != row->second.threadID || boxOf(other->second) != box)
        continue;
      const bool movedIsNewer = !newerRow(other->second, row->second);
      const int64_t dropped = movedIsNewer ? e.id : id;
      const int64_t kept = movedIsNewer ? id : e.id;
      auto keptRow = cache_.rows.find(kept);
      keptRow->second.threadMessageCount += cache_.rows.at(dropped).threadMessageCount;
      if (auto email = heldEmail(kept)) {
        email->threadCount = keptRow->second.threadMessageCount;
        changed.insert_or_assign(kept, *email);
      }
      changes.removed.insert(dropped);
      changed.erase(dropped);
      cache_.rows.erase(dropped);
      break;
    }
  }
  for (auto& [id, placed] : successors) {
    if (!cache_.rows.count(id)) continue;
    changes.added.emplace_back(placed.first, std::move(placed.second));
  }

  // New mail: each row goes to the top of its box, in place of its thread's row there.
  for (const auto& row : work.arrived) {
    Email email = emailOf(row, convert);
    const int64_t id = email.id;
    if (cache_.rows.count(id)) continue;
    const std::string box = boxOf(row);
    MessageListRow placed = row;
    std::optional<std::size_t> topOfBox;
    std::size_t index = 0;
    for (const auto& e : s.emails) {
      if (changes.removed.count(e.id)) continue;
      auto held = cache_.rows.find(e.id);
      if (held != cache_.rows.end() && boxOf(held->second) == box) {
        if (!topOfBox) topOfBox = index;
        if (held->second.threadID == row.threadID) {
          placed.threadMessageCount = held->second.threadMessageCount + 1;
          placed.threadUnreadCount = held->second.threadUnreadCount + row.threadUnreadCount;
          changes.removed.insert(e.id);
          changed.erase(e.id);
          cache_.rows.erase(held);
          break;
        }
      }
      ++index;
    }
    email.threadCount = placed.threadMessageCount;
    cache_.rows[id] = placed;
    changes.added.emplace_back(topOfBox.value_or(index), std::move(email));
  }
  for (const auto& [folderID, count] : work.arrivedCounts) expectedTotals_[folderID] += count;

  // Folder counts the events did not explain: their boxes are read again. What was read now is
  // the next turn's starting point.
  for (const auto& f : answers.folders) {
    auto expected = expectedTotals_.find(f.id);
    if (expected != expectedTotals_.end() && expected->second != f.totalCount)
      reload.insert(driver_.bridge()->adapter().boxKey(f));
  }
  expectedTotals_.clear();
  for (const auto& f : answers.folders) expectedTotals_[f.id] = f.totalCount;

  for (auto& [id, email] : changed) changes.changed.push_back(std::move(email));
  const bool rowsAdded = !changes.added.empty();
  store_.mailbox().applyRowChanges(changes);
  store_.mailbox().setFolders(answers.folders);
  if (store_.hooks().setBadge) {
    const int64_t unread = store_.folderUnread("inbox");
    store_.hooks().setBadge(unread <= 0 ? "" : unread > 999 ? "999+" : std::to_string(unread));
  }
  if (answers.outbox) {
    std::vector<UncertainSend> uncertain;
    for (const auto& item : *answers.outbox) {
      if (auto send = EngineDriver::uncertainSend(item)) uncertain.push_back(*send);
    }
    store_.mailbox().setUncertainSends(std::move(uncertain));
    driver_.events().tellRefusedDrafts(*answers.outbox, false);
  }
  junkBlockedSenders();
  keepSelection(previousRows);
  // A box whose page lost rows while the engine holds more lists as many as its page again,
  // whatever part of it was listed: archiving or deleting every listed row of a big inbox shows its
  // next rows, never "Inbox is empty".
  for (const auto& box : thinned) {
    if (!store_.state().moreToLoad.count(box)) continue;
    // A row held in a box while the engine moves it counts where it is listed.
    const auto listed = std::count_if(cache_.rows.begin(), cache_.rows.end(), [&](const auto& entry) {
      auto held = cache_.heldBoxes.find(entry.first);
      return (held != cache_.heldBoxes.end() ? held->second.box : boxOf(entry.second)) == box;
    });
    if (listed < EngineCache::pageLimit(cache_.pageLimits, box)) reload.insert(box);
  }
  for (const auto& box : work.boxes) reload.erase(box);
  reload.erase("");
  if (!reload.empty()) {
    pending_.boxes.insert(reload.begin(), reload.end());
    reloadAgain_ = true;
  }
  if (rowsAdded) {
    auto storedParts = fillFromStore(guard);
    co_await storedParts;
  }
}

void ListLoader::junkBlockedSenders() {
  const auto blocked = store_.settings().blockedSet();
  if (blocked.empty()) return;
  const AppState& s = store_.state();
  std::vector<int64_t> candidates;
  for (const auto& e : s.emails) {
    if (e.folder == "inbox" && !cache_.junked.count(e.id) && blocked.count(lowercased(e.email)))
      candidates.push_back(e.id);
  }
  for (int64_t id : candidates) {
    if (!driver_.engineMove(id, "junk", nullptr)) continue;
    cache_.junked.insert(id);
    store_.mailbox().setFolder({id}, "junk");
    if (s.selId == std::optional<int64_t>(id)) store_.list().setSelId(std::nullopt);
  }
}

} // namespace brisvane
