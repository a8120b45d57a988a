#pragma once

// The app's single observable state. Every window, the menu commands and the engine driver read
// its fields (`state()`, plain data, AppState.h) and change them only by calling the named actions
// of its controllers; each action writes the fields it changes through one StateEdit and the store
// announces exactly those fields with `changed(fields)` once the action is done. Views never write
// state: they read it, watch `changed` for the flags they draw from, and call actions.
//
// The controllers, one per concern, all in app/Shell (`store.list()`, `store.mailbox()`, ...):
//   ListController      box, account scope, filter, query, selection, picked rows, search hits,
//                       the visible list and moving through it
//   MailboxController   the rows (emails) and what the engine says about them: folders, more to
//                       load, uncertain sends, detail loads and body failures
//   ActionController    the user's message actions (move, delete, star, read, summary)
//   AccountController   accounts, the engine's account list and what follows from it (sign-in
//                       needs, sync windows, sync status, the storage problem)
//   FolderController    folder queries and folder changes through the engine
//   NoticeController    the notice board and workflow digests
//   ToastController     toasts, undo, error toasts (ErrorPresenter)
//   ScreenController    which screens show (contacts, tickets, reader in front), window requests
//   ReaderController    the reader's thread layout, expanded entries, summary and quick reply
//   PromptController    the AI prompt pane and its draft job
// The methods of AppStore itself below forward to them (the older call sites use them).
//
// The engine: the engine driver (Bridge/EngineDriver) builds the engine bridge at start — over the
// real engine, or over the in-memory demo engine in demo mode — follows its account list and
// events, loads rows and details, and hands everything to the controllers' actions. Operations
// never fail towards their callers: an engine error becomes a toast.

#include "Bridge/LaunchOptions.h"
#include "Contracts/OAuthTokens.h"
#include "Desktop/MenuBarSummary.h"
#include "Shell/AppFields.h"
#include "Shell/AppHooks.h"
#include "Shell/AppState.h"
#include "Shell/Defaults.h"
#include "Shell/ErrorPresenter.h"
#include "Shell/MainClock.h"
#include "Shell/StateEdit.h"

#include <QFlags>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class AccountController;
class ActionController;
class EngineBridge;
class EngineDriver;
struct EngineCache;
class Operations;
class FolderController;
class ListController;
class MailboxController;
class NoticeController;
class Perf;
class PromptController;
class ReaderController;
class ScreenController;
class SettingsStore;
class ToastController;

/// Everything AppStore is built from; the app's services make the real one, tests their own.
struct AppEnvironment {
  Defaults* defaults = nullptr;
  SettingsStore* settings = nullptr;
  MainClock* clock = nullptr;
  Perf* perf = nullptr;
  LaunchOptions options;
  /// Builds the engine bridge (throws when the data folder or the store cannot be opened). Not
  /// asked in demo mode, which runs over the demo engine.
  std::function<std::shared_ptr<EngineBridge>(const LaunchOptions&)> makeBridge;
  /// Speaks a text to assistive technology (empty texts are never passed).
  std::function<void(const QString&)> announce;
  AppHooks hooks;
};

class AppStore final : public QObject, public AppFields {
  Q_OBJECT
public:
  Q_DECLARE_FLAGS(Fields, Field)

  /// Sets every field to its initial value, loads the notice board and the digests from the
  /// defaults, and starts the engine driver: over the demo engine (whose mailbox is then the
  /// initial list) when the options ask for the demo, else over the bridge of `makeBridge`. The
  /// environment's pointers must outlive the store.
  explicit AppStore(AppEnvironment environment, QObject* parent = nullptr);
  ~AppStore() override;

  const AppState& state() const { return state_; }
  const AppEnvironment& environment() const { return env_; }
  MainClock& clock() { return *env_.clock; }
  Defaults& defaults() { return *env_.defaults; }
  SettingsStore& settings() { return *env_.settings; }
  Perf& perf() { return *env_.perf; }
  const AppHooks& hooks() const { return env_.hooks; }
  const LaunchOptions& options() const { return env_.options; }
  /// The engine bridge; none only when the storage could not be opened.
  EngineBridge* bridge() const;
  std::shared_ptr<EngineBridge> sharedBridge() const;
  /// An engine serves the rows: the account's, or the in-memory demo engine in demo mode. False
  /// only when the storage could not be opened. The list, reader and message actions go through
  /// the engine whenever this holds.
  bool hasEngine() const { return bridge() != nullptr; }
  /// A real account's engine runs: a bridge is present and the demo mailbox is not shown. What
  /// only a real account offers (sending, drafts, server search, account settings, folder
  /// changes) checks this.
  bool engineRuns() const { return bridge() != nullptr && !state_.isDemo; }
  /// The process-wide weak reference through which the menu commands reach the state.
  static AppStore* current();

  // ---- the controllers (their actions are the only writers of the state) ----
  ListController& list() { return *list_; }
  MailboxController& mailbox() { return *mailbox_; }
  ActionController& actions() { return *actions_; }
  AccountController& accounts() { return *accounts_; }
  FolderController& folders() { return *folders_; }
  NoticeController& notices() { return *notices_; }
  ToastController& toasts() { return *toasts_; }
  ScreenController& screens() { return *screens_; }
  ReaderController& reader() { return *reader_; }
  PromptController& prompt() { return *prompt_; }

  // ---- view fields with change hooks, lookups ----
  void setBox(const std::string& box);
  void setAcct(const std::string& acct);
  void setFilter(const std::string& filter);
  void setSelId(std::optional<int64_t> id);
  /// Runs the selection's change hook with the previous value (also for an unchanged value).
  void reassignSelId(std::optional<int64_t> id);
  void setQuery(const std::string& query);
  /// Replaces the list (emailsVersion goes up).
  void setEmails(std::vector<zarodido::Email> emails);
  zarodido::AccountDef account(const std::string& key) const;
  /// The user's name for an account's mail (a reply's sign-off): the demo user's in the demo;
  /// with an engine, the name the account's sent mail carries, else its address; without one the
  /// account's name, else its address. Empty for a key no account has.
  std::string myName(const std::string& key) const;
  std::string composeAccountKey() const;
  void reconcileDefaultAccount();
  static const std::set<std::string>& standardBoxes();

  // ---- visible list, scope and selection ----
  const std::vector<zarodido::Email>& visible();
  void goBox(const std::string& box);
  void open(const zarodido::Email& email);
  std::optional<zarodido::Email> selected() const;
  bool showReader() const;
  int64_t folderUnread(const std::string& box, const std::optional<std::string>& acct = {}) const;
  std::optional<std::string> scopedAccount() const;
  std::string boxTitle() const;
  std::optional<std::string> scopeSubtitle() const;
  std::vector<std::pair<std::string, std::string>> customFolders() const;
  bool hasAllMail() const;
  void showFirst();
  void selectAdjacent(int step);
  void showAllAccounts();
  void selectAccount(const std::string& key);
  void markOpenedRead(int64_t id);
  std::vector<zarodido::Email> pickedRows();

  // ---- sync status, notices, digests ----
  bool isRefreshing() const;
  bool isFetchingFirstMail() const;
  bool firstSyncFailed() const;
  std::optional<SyncTrouble> syncBanner() const;
  std::optional<zarodido::Notice> syncNotice() const;
  zarodido::NoticeBoard currentNotices() const;
  void setNoticeBoard(zarodido::NoticeBoard board);
  void setDigests(zarodido::DigestShelf shelf);
  void showDigest(const std::string& id);
  void closeDigest(const std::string& id);
  void runNoticeAction(const std::string& actionID, const std::string& noticeID);

  // ---- toasts ----
  std::string toast() const;
  QUuid flash(const std::string& text, std::optional<std::vector<zarodido::Email>> snap = std::nullopt,
              std::optional<int64_t> sel = std::nullopt, std::function<void()> undo = nullptr,
              double seconds = 3.2, bool holdsSend = false);
  void undo(const std::optional<QUuid>& id = std::nullopt);
  void announce(const std::string& text);
  /// A toast for an engine error, worded by ErrorPresenter, its action as the button (see
  /// ToastController::flashError).
  QUuid flashError(const ErrorPresentation& shown, std::function<void()> retry = nullptr, double seconds = 3.2);
  /// The held-send toast "Sending in N s", counting down once a second.
  QUuid flashSendCountdown(int seconds, std::function<void()> undo);
  /// Asks the settings window to open on `tab` ("Accounts", "Workflows", ...).
  void openSettings(const std::string& tab);

  // ---- accounts ----
  struct ConnectedAccount {
    QUuid id = QUuid::createUuid();
    std::string email;
    std::string key;
    std::string name;
    std::optional<AccountEdits> servers;
    std::string password;
    std::optional<zarodido::OAuthTokens> oauth;
  };
  void addAccounts(const std::vector<ConnectedAccount>& connected);
  void renameAccount(const std::string& key, const std::string& to,
                     const std::optional<AccountEdits>& servers);
  void updateAccount(const std::string& key, const AccountEdits& edits);
  void forgetAccountConnection(const std::string& key);

  // ---- message actions ----
  void move(const std::string& box, const std::string& text, std::optional<int64_t> id = std::nullopt,
            std::function<void()> onUndo = nullptr);
  void deletePermanently(const std::vector<int64_t>& ids);
  bool canMoveToInbox();
  void moveToInbox();
  void toggleStar();
  void toggleSummary();
  zarodido::MenuBarSummary menuBarSummary() const;
  void toggleRead(int64_t id);
  void markAllRead();
  void quickMarkRead(int64_t id);
  void quickArchive(int64_t id);
  void reveal(int64_t id);

  // ---- folders ----
  struct FolderRowInfo {
    std::string key;
    std::string name;
    int depth = 0;
    friend bool operator==(const FolderRowInfo&, const FolderRowInfo&) = default;
  };
  std::vector<FolderRowInfo> folderTree() const;
  std::vector<zarodido::FolderSummary> customFolders(const std::string& forKey) const;
  std::vector<std::pair<std::string, std::string>> folderAccounts() const;
  bool folderChangesOffline(const std::vector<std::string>& accountKeys) const;
  bool folderChangesOfflineForKey(const std::string& key) const;
  int64_t messagesInFolderTree(const std::string& key) const;
  std::optional<std::string> newFolderProblem(const std::string& name, const std::string& accountKey,
                                              const std::optional<std::string>& parentPath) const;
  std::optional<std::string> renameProblem(const std::string& name, const std::string& key) const;
  using FolderAnswer = std::function<void(std::optional<std::string>)>;
  void createFolder(const std::string& name, const std::string& accountKey,
                    const std::optional<std::string>& parentPath, FolderAnswer done);
  void renameFolder(const std::string& key, const std::string& to, FolderAnswer done);
  void deleteFolder(const std::string& key, std::function<void()> done = nullptr);
  static std::string folderError(const std::exception_ptr& error);

  // ---- the engine driver (Bridge/EngineDriver) ----
  EngineDriver& driver() { return *driver_; }
  const EngineDriver& driver() const { return *driver_; }
  /// The engine driver's caches (the rows, folders and details behind the state), for reading.
  const EngineCache& engineCache() const;
  /// The operations that write mail: sending, drafts, attachments, quick reply (app/Operations).
  Operations& operations() { return *operations_; }
  void refreshNow();
  void scheduleReload();
  void loadDetail(int64_t id);
  /// Forgets the body failure of the message and downloads it again (the reader's Retry).
  void retryBody(int64_t emailID);
  void loadMoreMail();
  void folderOpened(const std::string& box);
  void searchQueryChanged();
  void engineMarkRead(const std::vector<int64_t>& ids, bool read, bool listForm);
  /// EngineDriver::engineMove: the row's conversation in its folder, or the one message alone.
  bool engineMove(int64_t id, const std::string& box,
                  std::function<void(std::vector<zarodido::MessageID>, zarodido::FolderID)> moved,
                  bool wholeConversation = true);
  void engineRestore(const std::vector<zarodido::MessageID>& ids, const zarodido::FolderID& folder);
  void engineMarkThreadRead(int64_t id);
  void engineSetStarred(int64_t id, bool starred);

Q_SIGNALS:
  /// The fields the last action changed (the union of their flags), once per outermost edit.
  void changed(AppStore::Fields fields);

private:
  // The writers: only these open edits (tests/tools/state_writers.py checks the list).
  friend class AccountController;
  friend class DeviceSyncController;
  friend class ActionController;
  friend class FolderController;
  friend class ListController;
  friend class MailboxController;
  friend class NoticeController;
  friend class PromptController;
  friend class ReaderController;
  friend class ScreenController;
  friend class ToastController;
  // Tests set up state through it (tests/app/support/AppStateTestAccess.h).
  friend struct AppStateTestAccess;
  friend class StateEdit;

  /// Opens an edit of the state (see StateEdit).
  StateEdit edit() { return StateEdit(*this, state_); }
  void editOpened() { ++editDepth_; }
  void editClosed();
  void markChanged(uint32_t fields) { pending_ |= fields; }

  AppEnvironment env_;
  AppState state_;
  int editDepth_ = 0;
  uint32_t pending_ = 0;
  std::unique_ptr<ListController> list_;
  std::unique_ptr<MailboxController> mailbox_;
  std::unique_ptr<ToastController> toasts_;
  std::unique_ptr<NoticeController> notices_;
  std::unique_ptr<AccountController> accounts_;
  std::unique_ptr<ActionController> actions_;
  std::unique_ptr<FolderController> folders_;
  std::unique_ptr<ScreenController> screens_;
  std::unique_ptr<ReaderController> reader_;
  std::unique_ptr<PromptController> prompt_;
  std::unique_ptr<EngineDriver> driver_;
  std::unique_ptr<Operations> operations_;
};

} // namespace brisvane

Q_DECLARE_OPERATORS_FOR_FLAGS(brisvane::AppStore::Fields)
