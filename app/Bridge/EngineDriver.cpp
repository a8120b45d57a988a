#include "Bridge/EngineDriver.h"

#include "Operations/Operations.h"
#include "Operations/SendFailureText.h"

#include "Auth/OAuthProviderTable.h"
#include "Bridge/EngineBridge.h"
#include "Contracts/MailError.h"
#include "Contracts/MailEngineExtras.h"
#include "Shell/L10n.h"
#include "Shell/SettingsStore.h"
#include "Support/Log/Log.h"
#include "Support/Text/Unicode.h"

#include <QDateTime>

#include <algorithm>
#include <typeinfo>
#include <unordered_set>

namespace brisvane {
using namespace zarodido;
using namespace zarodido::text;

namespace {

const Logger& driverLog() {
  static const Logger logger("app.brisvane", "engine");
  return logger;
}

std::string trimmed(const std::string& text) { return trimmingWhiteSpaceAndLineBreaks(text); }

std::string readableTypeName(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const MailError&) {
    return "MailError";
  } catch (const std::filesystem::filesystem_error&) {
    return "FileSystemError";
  } catch (const std::system_error&) {
    return "SystemError";
  } catch (const std::exception&) {
    return "Error";
  } catch (...) {
    return "UnknownError";
  }
}

} // namespace

// The turn of one reload caller: ready when no reload runs; otherwise queued until the running
// one ends or has run past the stall limit.
struct ReloadTurn {
  EngineDriver* driver;
  bool await_ready() const noexcept { return !driver->st().eng.reloading; }
  void await_suspend(std::coroutine_handle<> handle) {
    const uint64_t id = driver->nextWaiter_++;
    EngineDriver::Waiter waiter{handle, std::nullopt, id};
    EngineDriver* d = driver;
    QPointer<AppStore> guard(&driver->store_);
    waiter.timer = driver->store_.clock().schedule(EngineDriver::reloadStallLimit, [d, guard, id] {
      if (!guard) return;
      auto found = std::find_if(d->waiters_.begin(), d->waiters_.end(),
                                [&](const EngineDriver::Waiter& w) { return w.id == id; });
      if (found == d->waiters_.end()) return;
      const auto resumed = found->handle;
      d->waiters_.erase(found);
      // The running reload is stuck: give it up; its answer will be dropped.
      ++d->st().eng.reloadEpoch;
      d->st().eng.reloading = false;
      driverLog().error("a reload did not finish in time and was given up");
      resumed.resume();
    });
    driver->waiters_.push_back(waiter);
  }
  void await_resume() const noexcept {}
};

EngineDriver::EngineDriver(AppStore& store) : store_(store) {}

EngineDriver::~EngineDriver() {
  stop();
  for (auto& waiter : waiters_) {
    if (waiter.timer) store_.clock().cancel(*waiter.timer);
  }
}

AppState& EngineDriver::st() { return store_.mutableState(); }
const AppState& EngineDriver::st() const { return store_.state(); }

void EngineDriver::stop() {
  accountsPump_.stop();
  eventsPump_.stop();
}

// ---------------------------------------------------------------------------------- start

namespace {
QCoro::Task<> startEngineTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine) {
  try {
    auto pending8 = onEngine([engine] { engine->start(); });
    co_await pending8;
  } catch (...) {
    if (store) store->flash("Mail engine could not start");
  }
}
} // namespace

void EngineDriver::startEngine(const LaunchOptions& options) {
  if (options.demo) return;
  std::shared_ptr<EngineBridge> bridge;
  try {
    if (!store_.environment().makeBridge) throw std::runtime_error("no engine bridge maker");
    bridge = store_.environment().makeBridge(options);
  } catch (...) {
    driverLog().error("ZuzeDiz: engine unavailable (" + readableTypeName(std::current_exception()) + ")");
    st().storageProblem =
        "Brisvane could not open its mail storage. Your saved mail has not been touched. Check that "
        "the data folder is readable and writable, then reopen the app.";
    store_.notify(AppStore::Storage);
    store_.flash("Could not open the mail storage. Check that the data folder is writable.", std::nullopt,
                 std::nullopt, nullptr, 30.0);
    return;
  }
  st().bridge = bridge;
  if (bridge->isReadOnly())
    store_.flash("Error: the data folder is read-only. Showing saved mail; changes cannot be saved until it is writable.",
                 std::nullopt, std::nullopt, nullptr, 60.0);
  if (!bridge->dataDir().empty() && !options.demo) ProviderCatalogSetup::start(bridge->dataDir());
  accountsPump_.start(bridge->engine()->accounts(), &store_,
                      [this](std::vector<AccountSummary> list) { engineAccountsChanged(list); });
  eventsPump_.start(bridge->engine()->events(), &store_, [this](EngineEvent event) { handle(event); });
  startEngineTask(QPointer<AppStore>(&store_), bridge->engine());
}

// ---------------------------------------------------------------------------------- account lists and events

void EngineDriver::engineAccountsChanged(const std::vector<AccountSummary>& summaries) {
  AppState& s = st();
  if (!s.bridge) return;
  const auto& adapter = s.bridge->adapter();
  s.eng.summaries = summaries;
  if (!s.engineAccountsSeen) {
    s.engineAccountsSeen = true;
    if (!summaries.empty()) {
      s.launchedWithAccounts = true;
      store_.notify(AppStore::Route);
    }
  }
  if (summaries.empty()) {
    if (!s.isDemo) {
      store_.setEmails({});
      s.accounts.clear();
      store_.reconcileDefaultAccount();
      store_.notify(AppStore::Accounts);
      store_.setSelId(std::nullopt);
      store_.setAcct("all");
      if (!s.eng.knownAccounts.empty()) {
        ++s.lastAccountRemovals;
        store_.notify(AppStore::Route);
      }
    }
    s.eng.knownAccounts.clear();
    return;
  }
  AccountEditStore edits(store_.defaults());
  std::vector<AccountDef> records;
  for (const auto& summary : summaries) {
    AccountDef record = adapter.accountDef(summary);
    const std::string address = lowercased(record.email);
    auto pending = s.pendingAccountNames.find(address);
    if (pending != s.pendingAccountNames.end()) {
      AccountEdits saved = edits.load(record.key).value_or(
          pending->second.second.value_or(AccountEditStore::defaults(record)));
      saved.name = pending->second.first;
      edits.save(record.key, saved);
      s.pendingAccountNames.erase(pending);
    }
    if (auto stored = edits.load(record.key)) {
      const std::string name = trimmed(stored->name);
      if (!name.empty()) record.name = name;
    }
    records.push_back(record);
  }
  std::map<std::string, std::string> labels;
  for (const auto& summary : summaries)
    labels.emplace(adapter.accountKey(summary.config.id), std::string(label(summary.config.syncWindow)));
  if (labels != s.syncWindowLabels) {
    s.syncWindowLabels = labels;
    store_.notify(AppStore::Accounts);
  }
  if (s.isDemo) {
    store_.setSelId(std::nullopt);
    s.isDemo = false;
    store_.notify(AppStore::Demo);
    store_.setEmails({});
    auto lastBox = store_.options().isolated ? std::nullopt : store_.defaults().string("mail.lastBox");
    store_.setBox(lastBox && AppStore::standardBoxes().count(*lastBox) ? *lastBox : "inbox");
    auto lastFilter = store_.options().isolated ? std::nullopt : store_.defaults().string("mail.lastFilter");
    store_.setFilter(lastFilter && (*lastFilter == "all" || *lastFilter == "unread" || *lastFilter == "starred")
                         ? *lastFilter
                         : "all");
    auto lastAccount = store_.defaults().string("mail.selectedAccount");
    bool known = false;
    for (const auto& r : records) known = known || (lastAccount && r.key == *lastAccount);
    store_.setAcct(known ? *lastAccount : "all");
  }
  if (s.accounts != records) {
    s.accounts = records;
    store_.reconcileDefaultAccount();
    store_.notify(AppStore::Accounts);
  }
  if (s.acct != "all") {
    bool present = false;
    for (const auto& r : records) present = present || r.key == s.acct;
    if (!present) store_.setAcct("all");
  }
  for (const auto& summary : summaries) {
    if (s.eng.knownAccounts.insert(summary.config.id.rawValue()).second) runSync(summary.config.id, SyncScope::allFolders());
  }
  std::map<std::string, std::string> signIn;
  std::map<std::string, std::string> oauth;
  std::map<std::string, SyncTrouble> trouble;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const auto& summary = summaries[i];
    const auto& record = records[i];
    if (summary.status.kind() == AccountStatus::Case::needsReauth || summary.sendingNeedsSignIn)
      signIn[record.key] = record.name;
    if (summary.config.authKind == ProviderAuth::oauth)
      oauth[record.key] = summary.config.providerKey == OAuthProviderTable::googleKey ? "Google" : "Microsoft";
    switch (summary.status.kind()) {
    case AccountStatus::Case::offline: trouble[record.key] = SyncTrouble::offline; break;
    case AccountStatus::Case::error: {
      const MailError& error = summary.status.as<AccountStatus::Error>()->error;
      if (error.errorCase() == MailError::Case::network || error.errorCase() == MailError::Case::offline)
        trouble[record.key] = SyncTrouble::unreachable;
      else if (error.errorCase() != MailError::Case::cancelled)
        trouble[record.key] = SyncTrouble::failed;
      break;
    }
    case AccountStatus::Case::syncing: {
      auto current = s.syncTrouble.find(record.key);
      if (current != s.syncTrouble.end()) trouble[record.key] = current->second;
      break;
    }
    default: break;
    }
  }
  if (oauth != s.oauthAccounts) {
    s.oauthAccounts = oauth;
    store_.notify(AppStore::Reauth);
  }
  for (const auto& [key, name] : signIn) {
    if (s.reauthAccounts.count(key)) continue;
    store_.flash(name + (oauth.count(key) ? ": sign in again in Settings" : ": password rejected, update it in Settings"));
  }
  if (signIn != s.reauthAccounts) {
    s.reauthAccounts = signIn;
    store_.notify(AppStore::Reauth);
  }
  if (trouble != s.syncTrouble) {
    s.syncTrouble = trouble;
    store_.notify(AppStore::SyncStatus);
  }
  scheduleReload();
}

void EngineDriver::forgetDMARCMisses() {
  auto& cache = st().eng.dmarcPassed;
  for (auto it = cache.begin(); it != cache.end();) {
    if (!it->second) it = cache.erase(it);
    else ++it;
  }
}

void EngineDriver::handle(const EngineEvent& event) {
  if (store_.hooks().publishEvent) store_.hooks().publishEvent(event);
  store_.operations().engineEvent(event);
  switch (event.kind()) {
  case EngineEvent::Case::newMail: {
    forgetDMARCMisses();
    scheduleReload();
    const auto* mail = event.as<NewMailEvent>();
    if (mail->totalNew >= 1) store_.flash(L10n::newMessages(mail->totalNew));
    break;
  }
  case EngineEvent::Case::foldersChanged:
    forgetDMARCMisses();
    scheduleReload();
    break;
  case EngineEvent::Case::flagsChanged:
  case EngineEvent::Case::messagesRemoved:
  case EngineEvent::Case::accountChanged:
  case EngineEvent::Case::outboxChanged: scheduleReload(); break;
  case EngineEvent::Case::sendResult: {
    const auto& outcome = event.as<SendResult>()->outcome;
    if (outcome.kind() == SendResult::Outcome::Case::sent) {
      store_.flash("Message sent");
    } else if (outcome.kind() == SendResult::Outcome::Case::cancelled) {
      store_.flash("A message that was waiting to send is in Drafts");
    } else {
      const auto* failed = outcome.as<SendResult::Outcome::Failed>();
      const auto* network = failed->error.as<MailError::Network>();
      if (network != nullptr && network->kind == NetworkFailureKind::outcomeUnknown)
        store_.flash("Message may have been sent");
      else if (auto refusal = failed->willRetry ? std::nullopt : sendRefusalText(failed->error, false))
        store_.flash(*refusal); // a refusal the user can act on says why
      else
        store_.flash(failed->willRetry ? "Send failed, will retry" : "Message could not be sent");
    }
    break;
  }
  case EngineEvent::Case::syncError: {
    const auto* error = event.as<EngineEvent::SyncError>();
    if (isSentCopyFailure(error->error)) refreshSentCopyNotices(error->accountID);
    else if (st().reauthAccounts.empty()) store_.flash("Sync problem, will retry");
    break;
  }
  }
}

void EngineDriver::scheduleReload() {
  AppState& s = st();
  if (!s.bridge) return;
  if (s.eng.reloading) {
    s.eng.reloadAgain = true;
    return;
  }
  const double now = store_.clock().now();
  if (s.eng.reloadPendingSince && now - *s.eng.reloadPendingSince > 1.0) return;
  if (!s.eng.reloadPendingSince) s.eng.reloadPendingSince = now;
  if (s.eng.reloadTask) store_.clock().cancel(*s.eng.reloadTask);
  const double delay = s.emails.empty() ? 0.0 : 0.12;
  QPointer<AppStore> guard(&store_);
  s.eng.reloadTask = store_.clock().schedule(delay, [this, guard] {
    if (!guard) return;
    st().eng.reloadTask.reset();
    st().eng.reloadPendingSince.reset();
    exclusiveReload(true);
  });
}

QCoro::Task<> EngineDriver::exclusiveReload(bool followUp) {
  QPointer<AppStore> guard(&store_);
  co_await ReloadTurn{this};
  if (!guard) co_return;
  st().eng.reloading = true;
  const uint64_t epoch = st().eng.reloadEpoch;
  auto pending9 = reloadFromEngine(epoch);
  co_await pending9;
  if (!guard) co_return;
  endReload(epoch);
  if (followUp && st().eng.reloadAgain) {
    st().eng.reloadAgain = false;
    scheduleReload();
  }
}

void EngineDriver::endReload(uint64_t epoch) {
  if (epoch != st().eng.reloadEpoch) return; // given up on; the lock was already released
  st().eng.reloading = false;
  ++reloadsCompleted_;
  wakeNextWaiter();
}

void EngineDriver::wakeNextWaiter() {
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

// ---------------------------------------------------------------------------------- rows

EngineDriver::Rows EngineDriver::loadRows(MailEngine& engine, const MessageQuery::Scope& scope, int64_t limit) {
  Rows out;
  std::optional<PageCursor> cursor;
  do {
    MessageQuery query;
    query.scope = scope;
    query.groupByThread = true;
    query.limit = limit - static_cast<int64_t>(out.rows.size());
    query.cursor = cursor;
    auto page = engine.messages(query);
    out.rows.insert(out.rows.end(), page.rows.begin(), page.rows.end());
    cursor = page.nextCursor;
  } while (cursor && static_cast<int64_t>(out.rows.size()) < limit);
  out.more = cursor.has_value();
  return out;
}

EngineDriver::Rows EngineDriver::loadUnreadRows(MailEngine& engine, const MessageQuery::Scope& scope,
                                                int64_t limit) {
  Rows out;
  std::optional<PageCursor> cursor;
  do {
    MessageQuery query;
    query.scope = scope;
    query.unreadOnly = true;
    query.groupByThread = true;
    query.limit = std::min<int64_t>(limit - static_cast<int64_t>(out.rows.size()), 500);
    query.cursor = cursor;
    auto page = engine.messages(query);
    out.rows.insert(out.rows.end(), page.rows.begin(), page.rows.end());
    cursor = page.nextCursor;
  } while (cursor && static_cast<int64_t>(out.rows.size()) < limit);
  out.more = cursor.has_value();
  return out;
}

std::vector<MessageListRow> EngineDriver::mergingUnread(const std::vector<MessageListRow>& rows,
                                                        const std::vector<MessageListRow>& unread) {
  std::set<MessageID> ids;
  for (const auto& row : rows) ids.insert(row.id);
  std::vector<MessageListRow> out = rows;
  for (const auto& row : unread) {
    if (ids.insert(row.id).second) out.push_back(row);
  }
  return out;
}

EngineDriver::AllRows EngineDriver::loadAllRows(MailEngine& engine, const AppModelAdapting& adapter,
                                                const std::map<std::string, int64_t>& limits,
                                                const std::optional<std::string>& unreadBox) {
  AllRows out;
  out.folders = engine.folders(std::nullopt);
  auto limitOf = [&](const std::string& key) {
    auto found = limits.find(key);
    return found == limits.end() ? int64_t{200} : found->second;
  };
  auto loadBox = [&](const std::string& key, const MessageQuery::Scope& scope) {
    const int64_t limit = limitOf(key);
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

// ---------------------------------------------------------------------------------- reloads

QCoro::Task<> EngineDriver::reloadFromEngine(uint64_t epoch) {
  QPointer<AppStore> guard(&store_);
  auto stale = [&] { return !guard || st().eng.reloadEpoch != epoch; };
  if (!st().bridge || st().isDemo) co_return;
  auto bridge = st().bridge;
  auto engine = bridge->engine();
  const auto limits = st().eng.pageLimits;
  const std::optional<std::string> unreadBox =
      st().filter == "unread" ? std::optional<std::string>(st().box) : std::nullopt;
  AllRows all;
  try {
    const AppModelAdapting* adapter = &bridge->adapter();
    auto pending10 = onEngine([engine, bridge, adapter, limits, unreadBox] {
      return loadAllRows(*engine, *adapter, limits, unreadBox);
    });
    all = co_await pending10;
  } catch (...) {
    if (!stale()) store_.flash("Could not load mail");
    co_return;
  }
  if (stale()) co_return;
  AppState& s = st();
  std::map<FolderID, FolderSummary> folderMap;
  for (const auto& f : all.folders) folderMap[f.id] = f;
  std::vector<MessageID> unknown;
  for (const auto& row : all.rows) {
    if (!s.eng.dmarcPassed.count(row.id)) unknown.push_back(row.id);
  }
  if (!unknown.empty()) {
    std::set<MessageID> passed;
    try {
      auto pending11 = onEngine([engine, unknown] { return engine->dmarcPassed(unknown); });
      passed = co_await pending11;
    } catch (...) {
    }
    if (stale()) co_return;
    for (const auto& id : unknown) st().eng.dmarcPassed[id] = passed.count(id) != 0;
  }
  AppState& t = st();
  const auto& adapter = bridge->adapter();
  std::unordered_set<std::string> addresses;
  for (const auto& summary : t.eng.summaries) addresses.insert(lowercased(summary.config.email));
  const Date now = Date::now();
  std::map<std::string, double> snoozed;
  if (store_.hooks().snoozedUntil) snoozed = store_.hooks().snoozedUntil();
  std::map<int64_t, MessageListRow> rows;
  std::vector<Email> emails;
  emails.reserve(all.rows.size());
  for (const auto& row : all.rows) {
    std::optional<FolderSummary> folder;
    if (auto found = folderMap.find(row.folderID); found != folderMap.end()) folder = found->second;
    Email email = adapter.email(row, folder, std::nullopt, std::nullopt, addresses, {}, now);
    if (auto detail = t.eng.details.find(email.id); detail != t.eng.details.end()) {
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
    if (auto verdict = t.eng.dmarcPassed.find(row.id); verdict != t.eng.dmarcPassed.end() && verdict->second)
      email.dmarcPass = true;
    if (email.folder != "trash") {
      auto entry = snoozed.find(std::to_string(row.id.rawValue()));
      if (entry != snoozed.end() && entry->second > now.unixSeconds()) email.folder = "snoozed";
    }
    rows[email.id] = row;
    emails.push_back(std::move(email));
  }
  if (trimmed(t.query).empty()) t.eng.searchExtras.clear();
  for (const auto& [id, extra] : t.eng.searchExtras) {
    if (rows.count(id)) continue;
    auto previous = t.eng.rows.find(id);
    if (previous == t.eng.rows.end()) continue;
    rows[id] = previous->second;
    emails.push_back(extra);
  }
  if (t.filter == "unread" && t.selId && !rows.count(*t.selId)) {
    auto previous = t.eng.rows.find(*t.selId);
    std::optional<std::size_t> shownAt;
    for (std::size_t i = 0; i < t.emails.size(); ++i) {
      if (t.emails[i].id == *t.selId) {
        shownAt = i;
        break;
      }
    }
    if (previous != t.eng.rows.end() && shownAt) {
      const Email shown = t.emails[*shownAt];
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
      if (!replaced) emails.insert(emails.begin() + static_cast<std::ptrdiff_t>(std::min(*shownAt, emails.size())), shown);
      rows[*t.selId] = previous->second;
    }
  }
  const auto previousRows = t.eng.rows;
  t.eng.rows = std::move(rows);
  t.eng.folders = folderMap;
  if (t.folderSummaries != all.folders) {
    t.folderSummaries = all.folders;
    store_.notify(AppStore::Folders);
    if (store_.hooks().setBadge) {
      const int64_t unread = store_.folderUnread("inbox");
      store_.hooks().setBadge(unread <= 0 ? "" : unread > 999 ? "999+" : std::to_string(unread));
    }
  }
  const bool wasLoaded = t.loadedFromEngine;
  t.loadedFromEngine = true;
  store_.setEmails(std::move(emails));
  junkBlockedSenders();
  if (t.moreToLoad != all.more) {
    t.moreToLoad = all.more;
    store_.notify(AppStore::More);
  }
  std::vector<OutboxItem> outbox;
  try {
    auto pending12 = onEngine([engine] { return engine->outbox(std::nullopt); });
    outbox = co_await pending12;
  } catch (...) {
    if (!stale()) store_.flash("Could not load mail");
    co_return;
  }
  if (stale()) co_return;
  AppState& u = st();
  std::vector<UncertainSend> uncertain;
  for (const auto& item : outbox) {
    if (auto send = uncertainSend(item)) uncertain.push_back(*send);
  }
  if (uncertain != u.uncertainSends) {
    u.uncertainSends = uncertain;
    store_.notify(AppStore::Uncertain);
  }
  if (u.selId) {
    bool present = false;
    for (const auto& e : u.emails) present = present || e.id == *u.selId;
    if (!present) {
      std::optional<int64_t> replacement;
      auto previous = previousRows.find(*u.selId);
      if (previous != previousRows.end()) {
        auto folder = u.eng.folders.find(previous->second.folderID);
        if (folder != u.eng.folders.end() && folder->second.role == FolderRole::drafts) {
          for (const auto& e : u.emails) {
            auto row = u.eng.rows.find(e.id);
            if (row != u.eng.rows.end() && row->second.threadID == previous->second.threadID &&
                row->second.folderID == previous->second.folderID) {
              replacement = e.id;
              break;
            }
          }
        }
      }
      store_.setSelId(replacement);
      if (replacement) loadDetail(*replacement);
    }
  }
  if (!wasLoaded) {
    restoreLastView(u.emails);
    startCacheTrimming();
    refreshSentCopyNotices(std::nullopt);
  } else {
    for (const auto& notice : u.noticeBoard.notices) {
      if (notice.id.rfind("system.sentcopy.", 0) == 0) {
        refreshSentCopyNotices(std::nullopt);
        break;
      }
    }
  }
}

void EngineDriver::junkBlockedSenders() {
  const auto blocked = store_.settings().blockedSet();
  if (blocked.empty()) return;
  AppState& s = st();
  std::vector<int64_t> candidates;
  for (const auto& e : s.emails) {
    if (e.folder == "inbox" && !s.eng.junked.count(e.id) && blocked.count(lowercased(e.email)))
      candidates.push_back(e.id);
  }
  for (int64_t id : candidates) {
    if (!engineMove(id, "junk", nullptr)) continue;
    s.eng.junked.insert(id);
    for (auto& e : s.emails) {
      if (e.id == id) {
        e.folder = "junk";
        ++s.emailsVersion;
        store_.notify(AppStore::Emails);
        break;
      }
    }
    if (s.selId == std::optional<int64_t>(id)) store_.setSelId(std::nullopt);
  }
}

void EngineDriver::loadMoreMail() {
  AppState& s = st();
  if (!store_.engineRuns() || !s.moreToLoad.count(s.box)) return;
  int64_t count = 0;
  for (const auto& e : s.emails) count += e.folder == s.box ? 1 : 0;
  auto found = s.eng.pageLimits.find(s.box);
  const int64_t limit = found == s.eng.pageLimits.end() ? 200 : found->second;
  if (count < limit) return;
  s.eng.pageLimits[s.box] = limit + 500;
  scheduleReload();
}

void EngineDriver::startCacheTrimming() {
  if (trimmingStarted_ || !st().bridge || st().bridge->extras() == nullptr) return;
  trimmingStarted_ = true;
  scheduleCacheTrim(60);
}

// Each trim schedules the next one a day later; the driver belongs to the app state, so the guard
// on the state also covers the driver.
void EngineDriver::scheduleCacheTrim(double delay) {
  QPointer<AppStore> guard(&store_);
  std::weak_ptr<MailEngine> engine = st().bridge->engine();
  store_.clock().schedule(delay, [this, guard, engine] {
    if (!guard || !st().bridge) return;
    auto locked = engine.lock();
    if (!locked || st().bridge->extras() == nullptr) return;
    auto bridge = st().bridge;
    (void)QtConcurrent::run(&enginePool(), [bridge] {
      CachePolicy policy;
      policy.maxTotalBytes = 2147483648;
      policy.attachmentMaxAge = 2592000;
      (void)bridge->extras()->trimCache(policy);
    });
    scheduleCacheTrim(86400);
  });
}

// ---------------------------------------------------------------------------------- marking and moving

namespace {

QCoro::Task<> markReadTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine,
                           std::vector<MessageID> ids, bool read, bool listForm) {
  try {
    auto pending13 = onEngine([engine, ids, read] { engine->markRead(ids, read); });
    co_await pending13;
  } catch (...) {
    if (store) store->flash(listForm ? "Could not update the messages" : "Could not update the message");
  }
}

QCoro::Task<> moveTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge, MessageID id,
                       std::optional<MessageListRow> row, std::string box, std::optional<FolderID> junk,
                       std::optional<FolderID> inbox,
                       std::function<void(std::vector<MessageID>, FolderID)> moved) {
  auto engine = bridge->engine();
  std::vector<MessageID> ids{id};
  if (row) {
    try {
      const ThreadID thread = row->threadID;
      auto pending14 = onEngine([engine, thread] { return engine->thread(thread, BodyFetchPolicy::cachedOnly); });
      ThreadDetail detail = co_await pending14;
      std::vector<MessageID> inFolder;
      for (const auto& m : detail.messages) {
        if (m.folderID == row->folderID) inFolder.push_back(m.id);
      }
      if (!inFolder.empty()) ids = inFolder;
    } catch (...) {
    }
  }
  try {
    auto pending15 = onEngine([engine, ids, box, junk, inbox] {
      if (box == "archive") engine->archive(ids);
      else if (box == "trash") engine->delete_(ids);
      else if (box == "junk" && junk) engine->move(ids, *junk);
      else if (box == "inbox" && inbox) engine->move(ids, *inbox);
    });
    co_await pending15;
  } catch (...) {
    if (store) {
      store->flash("Could not move the message");
      store->scheduleReload();
    }
    co_return;
  }
  if (row && moved) moved(ids, row->folderID);
  if (store) {
    auto refreshed = store->operations().refreshConversations(ids);
    co_await refreshed;
  }
  if (store) store->scheduleReload();
}

QCoro::Task<> restoreTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine,
                          std::vector<MessageID> ids, FolderID folder) {
  try {
    auto pending16 = onEngine([engine, ids, folder] { engine->move(ids, folder); });
    co_await pending16;
  } catch (...) {
    if (store) store->flash("Could not undo");
    if (store) store->scheduleReload();
    co_return;
  }
  if (store) {
    auto refreshed = store->operations().refreshConversations(ids);
    co_await refreshed;
  }
  if (store) store->scheduleReload();
}

QCoro::Task<> starTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, MessageID id, bool starred) {
  try {
    auto pending17 = onEngine([engine, id, starred] { engine->setStarred({id}, starred); });
    co_await pending17;
  } catch (...) {
    if (store) store->flash("Could not update the message");
  }
}

QCoro::Task<> threadReadTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, MessageID opened,
                             std::optional<ThreadID> thread) {
  try {
    auto pending18 = onEngine([engine, opened, thread] {
      std::vector<MessageID> ids{opened};
      if (thread) {
        ids.clear();
        for (const auto& m : engine->thread(*thread, BodyFetchPolicy::cachedOnly).messages) {
          if (!m.flags.isSeen()) ids.push_back(m.id);
        }
        if (std::find(ids.begin(), ids.end(), opened) == ids.end()) ids.push_back(opened);
      }
      engine->markRead(ids, true);
    });
    co_await pending18;
  } catch (...) {
    if (store) store->flash("Could not update the message");
  }
}

} // namespace

void EngineDriver::engineMarkRead(const std::vector<int64_t>& ids, bool read, bool listForm) {
  if (!store_.engineRuns()) return;
  std::vector<MessageID> messageIDs;
  for (int64_t id : ids) messageIDs.push_back(st().bridge->adapter().messageID(id));
  markReadTask(QPointer<AppStore>(&store_), st().bridge->engine(), messageIDs, read, listForm);
}

bool EngineDriver::engineMove(int64_t id, const std::string& box,
                              std::function<void(std::vector<MessageID>, FolderID)> moved) {
  if (!store_.engineRuns()) return false;
  AppState& s = st();
  const MessageID messageID = s.bridge->adapter().messageID(id);
  std::optional<MessageListRow> row;
  if (auto found = s.eng.rows.find(id); found != s.eng.rows.end()) row = found->second;
  auto folderOf = [&](FolderRole role) -> std::optional<FolderID> {
    if (!row) return std::nullopt;
    for (const auto& [fid, folder] : s.eng.folders) {
      if (folder.accountID == row->accountID && folder.role == role) return fid;
    }
    return std::nullopt;
  };
  const auto junk = folderOf(FolderRole::junk);
  const auto inbox = folderOf(FolderRole::inbox);
  if (box == "junk" && !junk) return false;
  if (box == "inbox" && !inbox) return false;
  moveTask(QPointer<AppStore>(&store_), s.bridge, messageID, row, box, junk, inbox, std::move(moved));
  return box == "archive" || box == "trash" || box == "junk" || box == "inbox";
}

void EngineDriver::engineRestore(const std::vector<MessageID>& ids, const FolderID& folder) {
  if (!store_.engineRuns()) return;
  restoreTask(QPointer<AppStore>(&store_), st().bridge->engine(), ids, folder);
}

void EngineDriver::engineMarkThreadRead(int64_t id) {
  if (!store_.engineRuns()) return;
  std::optional<ThreadID> thread;
  if (auto row = st().eng.rows.find(id); row != st().eng.rows.end()) thread = row->second.threadID;
  threadReadTask(QPointer<AppStore>(&store_), st().bridge->engine(), st().bridge->adapter().messageID(id), thread);
}

void EngineDriver::engineSetStarred(int64_t id, bool starred) {
  if (!store_.engineRuns()) return;
  starTask(QPointer<AppStore>(&store_), st().bridge->engine(), st().bridge->adapter().messageID(id), starred);
}

// ---------------------------------------------------------------------------------- syncs and folders

QCoro::Task<> EngineDriver::trackedSync(AccountID account, SyncScope scope) {
  QPointer<AppStore> guard(&store_);
  if (!st().bridge) co_return;
  auto engine = st().bridge->engine();
  const std::string key = st().bridge->adapter().accountKey(account);
  ++st().eng.syncRuns[key];
  if (st().syncingKeys.insert(key).second) store_.notify(AppStore::SyncStatus);
  bool failed = false;
  try {
    auto pending19 = onEngine([engine, account, scope] {
      auto progress = engine->sync(account, scope);
      while (progress->next()) {
      }
    });
    co_await pending19;
  } catch (...) {
    failed = true;
  }
  if (!guard) co_return;
  AppState& s = st();
  auto count = s.eng.syncRuns.find(key);
  const int left = (count == s.eng.syncRuns.end() ? 1 : count->second) - 1;
  if (left <= 0) {
    s.eng.syncRuns.erase(key);
    s.syncingKeys.erase(key);
  } else {
    s.eng.syncRuns[key] = left;
  }
  if (scope.kind() != SyncScope::Case::folder) {
    if (failed) s.failedSyncKeys.insert(key);
    else s.failedSyncKeys.erase(key);
  }
  store_.notify(AppStore::SyncStatus);
}

namespace {
QCoro::Task<> runSyncTask(QPointer<AppStore> store, AccountID account, SyncScope scope) {
  if (!store) co_return;
  auto pending20 = store->driver().trackedSync(account, scope);
  co_await pending20;
  if (store) store->scheduleReload();
}
} // namespace

void EngineDriver::runSync(const AccountID& account, const SyncScope& scope) {
  if (!st().bridge) return;
  runSyncTask(QPointer<AppStore>(&store_), account, scope);
}

void EngineDriver::refreshNow() {
  if (!store_.engineRuns()) {
    store_.flash("Up to date");
    return;
  }
  for (const auto& summary : st().eng.summaries) {
    if (st().acct == "all" || st().bridge->adapter().accountKey(summary.config.id) == st().acct)
      runSync(summary.config.id, SyncScope::allFolders());
  }
}

void EngineDriver::folderOpened(const std::string& box) {
  if (!store_.engineRuns() || box == "inbox") return;
  const auto& adapter = st().bridge->adapter();
  for (const auto& folder : st().folderSummaries) {
    if (adapter.boxKey(folder) != box || folder.role == FolderRole::inbox) continue;
    if (st().acct != "all" && adapter.accountKey(folder.accountID) != st().acct) continue;
    runSync(folder.accountID, SyncScope::folder(folder.id));
  }
}

void EngineDriver::restoreLastView(const std::vector<Email>& emails) {
  if (store_.options().isolated) return;
  auto lastBox = store_.defaults().string("mail.lastBox");
  if (lastBox && !AppStore::standardBoxes().count(*lastBox)) {
    bool exists = std::any_of(emails.begin(), emails.end(), [&](const Email& e) { return e.folder == *lastBox; });
    if (!exists && st().bridge) {
      for (const auto& f : st().folderSummaries) exists = exists || st().bridge->adapter().boxKey(f) == *lastBox;
    }
    if (exists) store_.setBox(*lastBox);
  }
  const int64_t lastOpen = store_.defaults().integer("mail.lastOpen").value_or(0);
  if (lastOpen != 0 && !st().selId) {
    const bool loaded = std::any_of(emails.begin(), emails.end(), [&](const Email& e) { return e.id == lastOpen; });
    const auto& shown = store_.visible();
    const bool visible = std::any_of(shown.begin(), shown.end(), [&](const Email& e) { return e.id == lastOpen; });
    if (loaded && visible) store_.setSelId(lastOpen);
  }
}

// ---------------------------------------------------------------------------------- account maintenance

std::optional<AccountEdits> EngineDriver::engineServerEdits(const std::string& key) const {
  if (!store_.engineRuns()) return std::nullopt;
  const AccountDef* def = nullptr;
  for (const auto& a : st().accounts) {
    if (a.key == key) def = &a;
  }
  if (def == nullptr) return std::nullopt;
  for (const auto& summary : st().eng.summaries) {
    if (st().bridge->adapter().accountKey(summary.config.id) != key) continue;
    const auto& c = summary.config;
    auto sec = [](TransportSecurity t) { return t == TransportSecurity::startTLS ? "STARTTLS" : "SSL/TLS"; };
    return AccountEdits{def->name, c.email, c.imap.host, std::to_string(c.imap.port), sec(c.imap.security),
                        c.smtp.host, std::to_string(c.smtp.port), sec(c.smtp.security), c.username};
  }
  return std::nullopt;
}

std::string EngineDriver::syncWindowLabel(const std::string& key) const {
  if (store_.engineRuns()) {
    auto found = st().syncWindowLabels.find(key);
    if (found != st().syncWindowLabels.end()) return found->second;
  }
  return store_.environment().settings->syncWindow(key);
}

namespace {
const AccountSummary* summaryOf(const AppState& s, const std::string& key) {
  if (!s.bridge) return nullptr;
  for (const auto& summary : s.eng.summaries) {
    if (s.bridge->adapter().accountKey(summary.config.id) == key) return &summary;
  }
  return nullptr;
}

QCoro::Task<> syncWindowTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge, AccountID id,
                             SyncWindow window) {
  auto engine = bridge->engine();
  try {
    auto pending21 = onEngine([engine, id, window] { engine->setSyncWindow(id, window); });
    co_await pending21;
    if (store) store->scheduleReload();
  } catch (...) {
    if (store) store->flash("Could not change the sync window");
  }
}

QCoro::Task<> removeTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge, AccountID id,
                         std::string key, SettingsStore* settings) {
  auto engine = bridge->engine();
  try {
    auto pending22 = onEngine([engine, id] { engine->removeAccount(id); });
    co_await pending22;
  } catch (...) {
    if (store) store->flash("Could not remove the account");
  }
  if (store) settings->restoreAccount(key);
}

QCoro::Task<> reauthTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge, AccountID id,
                         Credentials credentials, std::function<void(bool)> done) {
  auto engine = bridge->engine();
  try {
    auto pending23 = onEngine([engine, id, credentials] { engine->reauthorize(id, credentials); });
    co_await pending23;
  } catch (...) {
    if (store) store->flash("The server did not accept that password");
    if (done) done(false);
    co_return;
  }
  if (store) store->flash("Password updated");
  if (done) done(true);
}

QCoro::Task<> reauthOAuthTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge,
                              AccountSummary summary, std::string provider) {
  auto oauth = bridge->oauthSignIn();
  if (!oauth) co_return;
  auto pending24 = oauth->signIn(summary.config.providerKey, summary.config.email);
  OAuthSignInOutcome outcome = co_await pending24;
  if (auto* failure = std::get_if<OAuthSignInFailure>(&outcome)) {
    if (failure->kind() != OAuthSignInFailure::Case::cancelled && store) store->flash(failure->title(provider));
  } else {
    const auto& tokens = std::get<OAuthSignInResult>(outcome).tokens;
    auto engine = bridge->engine();
    const Credentials credentials = Credentials::oauth(tokens.accessToken, tokens.refreshToken, tokens.expiresAt);
    const AccountID id = summary.config.id;
    bool ok = true;
    try {
      auto pending25 = onEngine([engine, id, credentials] { engine->reauthorize(id, credentials); });
      co_await pending25;
    } catch (...) {
      ok = false;
    }
    if (store) store->flash(ok ? "Signed in again" : "The server did not accept the sign in");
  }
  if (store) store->scheduleReload();
}
} // namespace

void EngineDriver::setSyncWindow(const std::string& key, const std::string& labelText) {
  const AccountSummary* summary = store_.engineRuns() ? summaryOf(st(), key) : nullptr;
  const auto window = syncWindowFromLabel(labelText);
  if (summary != nullptr && window) {
    st().syncWindowLabels[key] = labelText;
    store_.notify(AppStore::Accounts);
    syncWindowTask(QPointer<AppStore>(&store_), st().bridge, summary->config.id, *window);
    return;
  }
  store_.environment().settings->setSyncWindowLabel(key, labelText);
}

void EngineDriver::removeRealAccount(const std::string& key) {
  const AccountSummary* summary = summaryOf(st(), key);
  if (summary == nullptr) {
    store_.environment().settings->restoreAccount(key);
    return;
  }
  removeTask(QPointer<AppStore>(&store_), st().bridge, summary->config.id, key, store_.environment().settings);
}

void EngineDriver::reauthorizeRealAccount(const std::string& key, const std::string& password,
                                          std::function<void(bool)> done) {
  const AccountSummary* summary = summaryOf(st(), key);
  if (summary == nullptr) {
    if (done) done(false);
    return;
  }
  const Credentials credentials = summary->config.authKind == ProviderAuth::app ? Credentials::appPassword(password)
                                                                                : Credentials::password(password);
  reauthTask(QPointer<AppStore>(&store_), st().bridge, summary->config.id, credentials, std::move(done));
}

void EngineDriver::reauthorizeRealAccountOAuth(const std::string& key) {
  const AccountSummary* summary = summaryOf(st(), key);
  if (summary == nullptr) return;
  const std::string provider = summary->config.providerKey == OAuthProviderTable::googleKey ? "Google" : "Microsoft";
  reauthOAuthTask(QPointer<AppStore>(&store_), st().bridge, *summary, provider);
}

// ---------------------------------------------------------------------------------- uncertain sends

std::optional<UncertainSend> EngineDriver::uncertainSend(const OutboxItem& item) {
  if (item.state != OutboxState::failed || !item.lastError) return std::nullopt;
  const auto* network = item.lastError->as<MailError::Network>();
  if (network == nullptr || network->kind != NetworkFailureKind::outcomeUnknown) return std::nullopt;
  const auto* send = std::get_if<OutboxOperation::Send>(&item.operation.payload());
  if (send == nullptr) return std::nullopt;
  const auto& message = send->send.message;
  std::string recipients;
  for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
    for (const auto& address : *list) {
      if (!recipients.empty()) recipients += ", ";
      recipients += address.name ? *address.name : address.email;
    }
  }
  return UncertainSend{item.id, message.subject.empty() ? "(no subject)" : message.subject, recipients};
}

std::string EngineDriver::sentCopyNoticeID(const AccountID& account, const std::vector<SentCopyStatus>& copies) {
  std::string greatest;
  for (const auto& copy : copies) greatest = std::max(greatest, copy.messageID.normalizedKey());
  return "system.sentcopy." + account.rawValue() + "." + greatest;
}

namespace {
QCoro::Task<> resolveTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, OutboxItemID id,
                          bool sendAgain) {
  try {
    auto pending26 = onEngine([engine, id, sendAgain] {
      if (sendAgain) engine->retryOutboxItem(id);
      else engine->discardOutboxItem(id);
    });
    co_await pending26;
  } catch (...) {
    if (store) store->flash(sendAgain ? "Could not send the message again" : "Could not discard the message");
  }
  if (store) store->scheduleReload();
}

QCoro::Task<> sentCopyTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge,
                           std::optional<AccountID> raisedFor) {
  auto* extras = bridge->extras();
  if (extras == nullptr) co_return;
  std::vector<SentCopyStatus> copies;
  try {
    auto pending27 = onEngine([bridge] { return bridge->extras()->pendingSentCopies(std::nullopt); });
    copies = co_await pending27;
  } catch (...) {
    co_return;
  }
  if (!store) co_return;
  std::vector<std::pair<AccountID, std::vector<SentCopyStatus>>> groups;
  for (const auto& copy : copies) {
    auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == copy.accountID; });
    if (found == groups.end()) groups.push_back({copy.accountID, {copy}});
    else found->second.push_back(copy);
  }
  NoticeBoard board = store->state().noticeBoard;
  for (const auto& notice : store->state().noticeBoard.notices) {
    if (notice.id.rfind("system.sentcopy.", 0) != 0) continue;
    bool live = false;
    for (const auto& [account, list] : groups) live = live || EngineDriver::sentCopyNoticeID(account, list) == notice.id;
    if (!live) board.withdraw(notice.id);
  }
  for (const auto& [account, list] : groups) {
    bool existing = false;
    for (const auto& notice : board.notices)
      existing = existing || notice.id.rfind("system.sentcopy." + account.rawValue(), 0) == 0;
    if (raisedFor && !(*raisedFor == account) && !existing) continue;
    const std::string key = bridge->adapter().accountKey(account);
    std::optional<std::string> labelText;
    for (const auto& a : store->state().accounts) {
      if (a.key == key) labelText = a.email.empty() ? a.name : a.email;
    }
    Notice notice;
    notice.id = EngineDriver::sentCopyNoticeID(account, list);
    notice.kind = Notice::Kind::system;
    notice.icon = "tray.and.arrow.up";
    notice.title = list.size() == 1 ? "A sent message isn't in Sent"
                                    : std::to_string(list.size()) + " sent messages aren't in Sent";
    notice.body = std::string(list.size() == 1 ? "It was delivered" : "They were delivered") +
                  (labelText ? " from " + *labelText : "") +
                  ", but the copy for your Sent folder couldn't be saved. Brisvane keeps trying.";
    notice.actions = {Notice::Action{"sync:" + key, "Try Again"}};
    notice.dismissible = true;
    notice.critical = true;
    notice.posted = Date::now();
    board.post(notice);
  }
  store->setNoticeBoard(board);
}

QCoro::Task<> retryCopiesTask(QPointer<AppStore> store, AccountID account) {
  if (!store) co_return;
  auto pending28 = store->driver().trackedSync(account, SyncScope::allFolders());
  co_await pending28;
  if (!store) co_return;
  store->driver().refreshSentCopyNotices(std::nullopt);
  store->scheduleReload();
}
} // namespace

void EngineDriver::resolveUncertainSend(const UncertainSend& send, bool sendAgain) {
  if (!st().bridge) return;
  auto& list = st().uncertainSends;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const UncertainSend& u) { return u.id == send.id; }),
             list.end());
  store_.notify(AppStore::Uncertain);
  resolveTask(QPointer<AppStore>(&store_), st().bridge->engine(), send.id, sendAgain);
}

void EngineDriver::refreshSentCopyNotices(std::optional<AccountID> raisedFor) {
  if (!st().bridge || st().bridge->extras() == nullptr) return;
  sentCopyTask(QPointer<AppStore>(&store_), st().bridge, std::move(raisedFor));
}

void EngineDriver::retrySentCopies(const std::string& accountKey) {
  const AccountSummary* summary = summaryOf(st(), accountKey);
  if (summary == nullptr) return;
  retryCopiesTask(QPointer<AppStore>(&store_), summary->config.id);
}

} // namespace brisvane
