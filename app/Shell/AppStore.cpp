/*
 * The store owns the app state, the controllers that write it and the engine driver that feeds
 * them. Calls from the views arrive here and nearly all pass straight to one controller or the
 * driver; the code kept here looks up accounts, picks the compose account and gathers picked rows.
 * Controllers change the state inside edits that may nest, and closing the outermost one emits the
 * collected flags as a single signal. The constructor fills the state, then builds the
 * controllers, then starts the engine; the destructor stops the engine before it takes anything
 * apart.
 */
#include "Shell/AppStore.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineCache.h"
#include "Bridge/EngineDriver.h"
#include "Contracts/Demo/Seed.h"
#include "Operations/Operations.h"
#include "Shell/AccountController.h"
#include "Shell/ActionController.h"
#include "Shell/FolderController.h"
#include "Shell/ListController.h"
#include "Shell/MailboxController.h"
#include "Shell/NoticeController.h"
#include "Shell/PromptController.h"
#include "Shell/ReaderController.h"
#include "Shell/ScreenController.h"
#include "Shell/Perf.h"
#include "Shell/ReaderHooks.h"
#include "Shell/SelectionState.h"
#include "Shell/SettingsStore.h"
#include "Shell/ToastController.h"
#include "Support/Text/Unicode.h"

namespace brisvane {
using zarodido::Email;

namespace {
// A QPointer turns null by itself once the QObject it points to is destroyed, so nobody has to
// reset the box when the store goes away. Being a function-local static, it is created on first
// use and doesn't depend on the initialization order of other statics.
QPointer<AppStore>& storeBox() {
  static QPointer<AppStore> box;
  return box;
}
} // namespace

// Null before a store has registered itself and after it is gone, so callers have to test the
// result. The constructor registers only after building the controllers, so a controller's own
// constructor can't reach its store this way.
AppStore* AppStore::current() { return storeBox().data(); }

const std::set<std::string>& AppStore::standardBoxes() {
  static const std::set<std::string> boxes = {"inbox", "sent", "drafts", "trash", "archive", "junk", "all", "snoozed"};
  return boxes;
}

// The environment is moved into env_ first, and everything below reads env_ because the parameter
// is left moved-from. The defaults pointer is dereferenced here, so it must not be null.
AppStore::AppStore(AppEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
  // These writes go directly to state_ without an edit, so no changed signal comes from them. They
  // come before the controllers are built, so each controller finds a filled state from its first
  // moment.
  state_.emails = zarodido::Seed::emails();
  state_.accounts = zarodido::Seed::accounts();
  state_.noticeBoard = NoticeController::loadNotices(*env_.defaults, zarodido::Date::now());
  state_.digests = NoticeController::loadDigests(*env_.defaults);
  list_ = std::make_unique<ListController>(*this);
  mailbox_ = std::make_unique<MailboxController>(*this);
  toasts_ = std::make_unique<ToastController>(*this);
  notices_ = std::make_unique<NoticeController>(*this);
  accounts_ = std::make_unique<AccountController>(*this);
  actions_ = std::make_unique<ActionController>(*this);
  folders_ = std::make_unique<FolderController>(*this);
  screens_ = std::make_unique<ScreenController>(*this);
  reader_ = std::make_unique<ReaderController>(*this);
  prompt_ = std::make_unique<PromptController>(*this);
  // Built after the controllers because it hands them what the engine delivers. Until this line
  // bridge() returns null, and hasEngine() and engineRuns() are false.
  driver_ = std::make_unique<EngineDriver>(*this);
  operations_ = std::make_unique<Operations>(*this);
  storeBox() = this;
  // The shared selection flag lives outside the store, so it is set here to match the initial
  // selection rather than keep a value from before.
  SelectionState::shared().setHasSelection(state_.selId.has_value());
  // Last on purpose: once the engine starts, its results may call on the controllers and
  // operations, and by now they all exist.
  driver_->startEngine(env_.options);
}

AppStore::~AppStore() {
  // Stopped while every controller still exists, since the driver works through them.
  driver_->stop();
  // The parts that hold timers go first, while the clock and the state are still whole.
  operations_.reset();
  // From here bridge() returns null, so the parts destroyed later see hasEngine() as false.
  // Members not reset by hand go afterwards in reverse order of declaration, which leaves state_
  // and env_ until after the controllers.
  driver_.reset();
  toasts_.reset();
  list_.reset();
}

// Each call must pair with one editOpened(). Example: an outer edit marks flag 1 and an inner one
// marks flag 4. The inner close takes the depth from 2 to 1 and returns; the outer close takes it
// to 0 and emits 5 once.
void AppStore::editClosed() {
  // The decrement stands first in the condition so that it runs on every close, even when nothing
  // was marked. An outermost edit without marked fields emits nothing.
  if (--editDepth_ > 0 || pending_ == 0) return;
  // The flags are cleared before the signal goes out. A slot that opens its own edit then starts
  // from zero and emits only its own fields; clearing afterwards would lose what it marked.
  const uint32_t fields = std::exchange(pending_, 0);
  Q_EMIT changed(Fields::fromInt(static_cast<int>(fields)));
}

// The driver is null during part of construction and teardown, so that case is answered with null,
// the same answer as having no bridge.
EngineBridge* AppStore::bridge() const { return driver_ ? driver_->bridge() : nullptr; }

// Unlike bridge(), this needs a live driver. myName() asks engineRuns() first, which rules out a
// null one.
const EngineCache& AppStore::engineCache() const { return driver_->cache(); }
// For callers that must keep the bridge alive beyond the current call, whatever happens to the
// driver meanwhile.
std::shared_ptr<EngineBridge> AppStore::sharedBridge() const {
  return driver_ ? driver_->sharedBridge() : nullptr;
}

// ---- view fields and their change hooks ----

void AppStore::setBox(const std::string& box) { list_->setBox(box); }
void AppStore::setAcct(const std::string& acct) { list_->setAcct(acct); }
void AppStore::setFilter(const std::string& filter) { list_->setFilter(filter); }
void AppStore::setSelId(std::optional<int64_t> id) { list_->setSelId(id); }
void AppStore::reassignSelId(std::optional<int64_t> id) { list_->reassignSelId(id); }
void AppStore::setQuery(const std::string& query) { list_->setQuery(query); }
void AppStore::setEmails(std::vector<Email> emails) { mailbox_->replaceEmails(std::move(emails)); }

// ---- account lookups ----

zarodido::AccountDef AppStore::account(const std::string& key) const {
  for (const auto& a : state_.accounts) {
    if (a.key == key) return a;
  }
  // An unknown key yields the first account, so a caller can't tell from the result that the key
  // was not found. It has to compare the returned key with the one it asked for.
  if (!state_.accounts.empty()) return state_.accounts.front();
  // With no accounts at all, the result carries the requested key and is otherwise blank.
  return zarodido::AccountDef{key, "", ""};
}

std::string AppStore::myName(const std::string& key) const {
  // In the demo the key isn't checked, so even an unknown one gets the demo user's name.
  if (state_.isDemo) return std::string(zarodido::Seed::me);
  for (const auto& a : state_.accounts) {
    if (a.key != key) continue;
    if (!engineRuns()) return a.name.empty() ? a.email : a.name;
    // The user's name is the one sent mail carries, never the account's label ("Personal").
    for (const auto& summary : engineCache().summaries) {
      if (zarodido::text::lowercased(summary.config.email) != zarodido::text::lowercased(a.email)) continue;
      // A missing sender name and one made only of spaces both end up empty here, and the address
      // is used instead.
      const std::string name = zarodido::text::trimmingWhiteSpaceAndLineBreaks(summary.config.senderName.value_or(""));
      return name.empty() ? a.email : name;
    }
    // The engine has no summary for this address, so the address itself serves as the name.
    return a.email;
  }
  return "";
}

// Tries the account in scope, then the default from the settings, then the first account. Example
// with accounts "a" and "b" and scope "all": a default of "b" gives "b", while a default of "c"
// gives "a".
std::string AppStore::composeAccountKey() const {
  auto has = [&](const std::string& key) {
    for (const auto& a : state_.accounts) {
      if (a.key == key) return true;
    }
    return false;
  };
  if (state_.acct != "all" && has(state_.acct)) return state_.acct;
  const std::string setting = env_.settings->defaultAccount();
  if (has(setting)) return setting;
  if (!state_.accounts.empty()) return state_.accounts.front().key;
  // Without accounts the stored default is returned as it is, so the result may be a key that no
  // account has.
  return setting;
}

// Repoints the stored default when its account is no longer available. With accounts "a" and "b",
// "a" removed and "a" as default, the default becomes "b".
void AppStore::reconcileDefaultAccount() {
  const auto removed = env_.settings->removedKeys();
  std::vector<std::string> keys;
  for (const auto& a : state_.accounts) {
    // An account can still be in the state while the settings already list it as removed, and such
    // a key must not become the default.
    if (!removed.count(a.key)) keys.push_back(a.key);
  }
  // With nothing to choose from, the stored default stays untouched.
  if (keys.empty()) return;
  const std::string setting = env_.settings->defaultAccount();
  // The setting is written only when it names no remaining account, so a valid choice by the user
  // survives.
  if (std::find(keys.begin(), keys.end(), setting) == keys.end()) env_.settings->setDefaultAccount(keys.front());
}

// ---- forwarding ----

const std::vector<Email>& AppStore::visible() { return list_->visible(); }
void AppStore::goBox(const std::string& box) { list_->goBox(box); }
void AppStore::open(const Email& email) { list_->open(email); }
std::optional<Email> AppStore::selected() const { return list_->selected(); }
bool AppStore::showReader() const { return list_->showReader(); }
int64_t AppStore::folderUnread(const std::string& box, const std::optional<std::string>& acct) const {
  return list_->folderUnread(box, acct);
}
// Turns the scope value "all" into no account, the form in which folderUnread() takes its optional
// account.
std::optional<std::string> AppStore::scopedAccount() const {
  return state_.acct == "all" ? std::nullopt : std::optional<std::string>(state_.acct);
}
std::string AppStore::boxTitle() const { return list_->boxTitle(); }
std::optional<std::string> AppStore::scopeSubtitle() const { return list_->scopeSubtitle(); }
std::vector<std::pair<std::string, std::string>> AppStore::customFolders() const { return list_->customFolders(); }
bool AppStore::hasAllMail() const { return list_->hasAllMail(); }
void AppStore::showFirst() { list_->showFirst(); }
void AppStore::selectAdjacent(int step) { list_->selectAdjacent(step); }
void AppStore::showAllAccounts() { list_->showAllAccounts(); }
void AppStore::selectAccount(const std::string& key) { list_->selectAccount(key); }
void AppStore::markOpenedRead(int64_t id) { list_->markOpenedRead(id); }
// The result follows the order of the visible list, not the order of picking, and leaves out
// picked ids that aren't visible. With rows 5, 3, 9 and picks 9, 7, 5 it returns 5 and 9. The rows
// are copies, so they stay valid when the list changes.
std::vector<Email> AppStore::pickedRows() {
  std::vector<Email> out;
  for (const auto& e : visible()) {
    if (state_.picked.count(e.id)) out.push_back(e);
  }
  return out;
}

bool AppStore::isRefreshing() const { return list_->isRefreshing(); }
bool AppStore::isFetchingFirstMail() const { return list_->isFetchingFirstMail(); }
bool AppStore::firstSyncFailed() const { return list_->firstSyncFailed(); }
std::optional<SyncTrouble> AppStore::syncBanner() const { return list_->syncBanner(); }
std::optional<zarodido::Notice> AppStore::syncNotice() const { return notices_->syncNotice(); }
zarodido::NoticeBoard AppStore::currentNotices() const { return notices_->currentNotices(); }
void AppStore::setNoticeBoard(zarodido::NoticeBoard board) { notices_->setNoticeBoard(std::move(board)); }
void AppStore::setDigests(zarodido::DigestShelf shelf) { notices_->setDigests(std::move(shelf)); }
void AppStore::showDigest(const std::string& id) { notices_->showDigest(id); }
void AppStore::closeDigest(const std::string& id) { notices_->closeDigest(id); }
// The notice id is accepted but not used: the action id alone decides what runs.
void AppStore::runNoticeAction(const std::string& actionID, const std::string&) {
  notices_->runNoticeAction(actionID);
}

std::string AppStore::toast() const { return toasts_->toast(); }
QUuid AppStore::flash(const std::string& text, std::optional<std::vector<Email>> snap, std::optional<int64_t> sel,
                      std::function<void()> undo, double seconds, bool holdsSend) {
  return toasts_->flash(text, std::move(snap), sel, std::move(undo), seconds, holdsSend);
}
void AppStore::undo(const std::optional<QUuid>& id) { toasts_->undo(id); }
void AppStore::announce(const std::string& text) {
  // The announce hook is optional, and calling an empty std::function would throw.
  if (text.empty() || !env_.announce) return;
  env_.announce(QString::fromStdString(text));
}
QUuid AppStore::flashError(const ErrorPresentation& shown, std::function<void()> retry, double seconds) {
  return toasts_->flashError(shown, std::move(retry), seconds);
}
void AppStore::openSettings(const std::string& tab) { screens_->openSettings(tab); }
QUuid AppStore::flashSendCountdown(int seconds, std::function<void()> undo) {
  return toasts_->flashSendCountdown(seconds, std::move(undo));
}

void AppStore::addAccounts(const std::vector<ConnectedAccount>& connected) { accounts_->addAccounts(connected); }
void AppStore::renameAccount(const std::string& key, const std::string& to, const std::optional<AccountEdits>& servers) {
  accounts_->renameAccount(key, to, servers);
}
void AppStore::updateAccount(const std::string& key, const AccountEdits& edits) { accounts_->updateAccount(key, edits); }
void AppStore::forgetAccountConnection(const std::string& key) { accounts_->forgetAccountConnection(key); }

void AppStore::move(const std::string& box, const std::string& text, std::optional<int64_t> id,
                    std::function<void()> onUndo) {
  actions_->move(box, text, id, std::move(onUndo));
}
void AppStore::deletePermanently(const std::vector<int64_t>& ids) { actions_->deletePermanently(ids); }
bool AppStore::canMoveToInbox() { return actions_->canMoveToInbox(); }
void AppStore::moveToInbox() { actions_->moveToInbox(); }
void AppStore::toggleStar() { actions_->toggleStar(); }
void AppStore::toggleSummary() { actions_->toggleSummary(); }
zarodido::MenuBarSummary AppStore::menuBarSummary() const { return actions_->menuBarSummary(); }
void AppStore::toggleRead(int64_t id) { actions_->toggleRead(id); }
void AppStore::markAllRead() { actions_->markAllRead(); }
void AppStore::quickMarkRead(int64_t id) { actions_->quickMarkRead(id); }
void AppStore::quickArchive(int64_t id) { actions_->quickArchive(id); }
void AppStore::reveal(int64_t id) { actions_->reveal(id); }

std::vector<AppStore::FolderRowInfo> AppStore::folderTree() const { return folders_->folderTree(); }
// Works on a single account through the folder controller, whereas the overload without a key asks
// the list controller and returns pairs of strings.
std::vector<zarodido::FolderSummary> AppStore::customFolders(const std::string& forKey) const {
  return folders_->customFolders(forKey);
}
std::vector<std::pair<std::string, std::string>> AppStore::folderAccounts() const { return folders_->folderAccounts(); }
bool AppStore::folderChangesOffline(const std::vector<std::string>& keys) const {
  return folders_->folderChangesOffline(keys);
}
bool AppStore::folderChangesOfflineForKey(const std::string& key) const { return folders_->folderChangesOfflineForKey(key); }
int64_t AppStore::messagesInFolderTree(const std::string& key) const { return folders_->messagesInFolderTree(key); }
std::optional<std::string> AppStore::newFolderProblem(const std::string& name, const std::string& accountKey,
                                                      const std::optional<std::string>& parentPath) const {
  return folders_->newFolderProblem(name, accountKey, parentPath);
}
std::optional<std::string> AppStore::renameProblem(const std::string& name, const std::string& key) const {
  return folders_->renameProblem(name, key);
}
void AppStore::createFolder(const std::string& name, const std::string& accountKey,
                            const std::optional<std::string>& parentPath, FolderAnswer done) {
  folders_->createFolder(name, accountKey, parentPath, std::move(done));
}
void AppStore::renameFolder(const std::string& key, const std::string& to, FolderAnswer done) {
  folders_->renameFolder(key, to, std::move(done));
}
void AppStore::deleteFolder(const std::string& key, std::function<void()> done) {
  folders_->deleteFolder(key, std::move(done));
}
std::string AppStore::folderError(const std::exception_ptr& error) { return FolderController::folderError(error); }

// The engine calls from here on use driver_ without a null check, so they are valid only between
// its creation in the constructor and its reset in the destructor.
void AppStore::refreshNow() { driver_->refreshNow(); }
void AppStore::scheduleReload() { driver_->scheduleReload(); }
void AppStore::loadDetail(int64_t id) { driver_->loadDetail(id); }
void AppStore::retryBody(int64_t emailID) {
  // Cleared before the new attempt starts, so that a failure reported by that attempt isn't wiped
  // out. The single entry limits the change to this message.
  mailbox_->setBodyFailures({{emailID, std::nullopt}});
  // A hook that is set replaces the plain reload entirely; just one of the two paths runs.
  if (ReaderHooks::shared().retryBody) ReaderHooks::shared().retryBody(*this, emailID);
  else loadDetail(emailID);
}
void AppStore::loadMoreMail() { driver_->loadMoreMail(); }
void AppStore::folderOpened(const std::string& box) { driver_->folderOpened(box); }
void AppStore::searchQueryChanged() { driver_->searchQueryChanged(); }
void AppStore::engineMarkRead(const std::vector<int64_t>& ids, bool read, bool listForm) {
  driver_->engineMarkRead(ids, read, listForm);
}
// The callback is given message ids and a folder id, the same types engineRestore() takes.
bool AppStore::engineMove(int64_t id, const std::string& box,
                          std::function<void(std::vector<zarodido::MessageID>, zarodido::FolderID)> moved,
                          bool wholeConversation) {
  return driver_->engineMove(id, box, std::move(moved), wholeConversation);
}
void AppStore::engineRestore(const std::vector<zarodido::MessageID>& ids, const zarodido::FolderID& folder) {
  driver_->engineRestore(ids, folder);
}
void AppStore::engineMarkThreadRead(int64_t id) { driver_->engineMarkThreadRead(id); }
void AppStore::engineSetStarred(int64_t id, bool starred) { driver_->engineSetStarred(id, starred); }

} // namespace brisvane
