#pragma once

// The app's single observable state: every window, the menu commands and the engine driver read
// its fields and call its operations on the main thread. AppStore is a façade: the state lives in
// one AppState that a few controllers share (the visible list and selection, toasts, notices,
// accounts, message actions, folders, and the engine driver in Bridge/); AppStore forwards to them
// and announces every change with `changed(fields)`.
//
// Engine or local model: an operation acts through the engine when `bridge` is present and
// `isDemo` is false, and on the app's own list otherwise. Operations never fail towards their
// callers: an engine error becomes a toast.

#include "Bridge/LaunchOptions.h"
#include "Contracts/OAuthTokens.h"
#include "Desktop/MenuBarSummary.h"
#include "Shell/AppHooks.h"
#include "Shell/AppState.h"
#include "Shell/Defaults.h"
#include "Shell/MainClock.h"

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
class EngineDriver;
class Operations;
class FolderController;
class ListController;
class NoticeController;
class Perf;
class SettingsStore;
class ToastController;

/// Everything AppStore is built from; the app's services make the real one, tests their own.
struct AppEnvironment {
  Defaults* defaults = nullptr;
  SettingsStore* settings = nullptr;
  MainClock* clock = nullptr;
  Perf* perf = nullptr;
  LaunchOptions options;
  /// Builds the engine bridge (throws when the data folder or the store cannot be opened).
  std::function<std::shared_ptr<EngineBridge>(const LaunchOptions&)> makeBridge;
  /// Speaks a text to assistive technology (empty texts are never passed).
  std::function<void(const QString&)> announce;
  AppHooks hooks;
};

class AppStore final : public QObject {
  Q_OBJECT
public:
  enum Field : uint32_t {
    Emails = 1u << 0,
    Selection = 1u << 1,
    Box = 1u << 2,
    Account = 1u << 3,
    Filter = 1u << 4,
    Query = 1u << 5,
    Search = 1u << 6,
    Picked = 1u << 7,
    Mode = 1u << 8,
    Toasts = 1u << 9,
    Accounts = 1u << 10,
    Demo = 1u << 11,
    Route = 1u << 12,
    Storage = 1u << 13,
    SyncStatus = 1u << 14,
    Folders = 1u << 15,
    Notices = 1u << 16,
    Digests = 1u << 17,
    Reauth = 1u << 18,
    Uncertain = 1u << 19,
    More = 1u << 20,
    Reply = 1u << 21,
    Bodies = 1u << 22,
    Other = 1u << 31,
  };
  Q_DECLARE_FLAGS(Fields, Field)

  /// Sets every field to its initial value (the demo mailbox), loads the notice board and the
  /// digests from the defaults, and starts the engine (startEngine) unless the options ask for the
  /// demo. The environment's pointers must outlive the store.
  explicit AppStore(AppEnvironment environment, QObject* parent = nullptr);
  ~AppStore() override;

  const AppState& state() const { return state_; }
  AppState& mutableState() { return state_; }
  const AppEnvironment& environment() const { return env_; }
  MainClock& clock() { return *env_.clock; }
  Defaults& defaults() { return *env_.defaults; }
  SettingsStore& settings() { return *env_.settings; }
  Perf& perf() { return *env_.perf; }
  const AppHooks& hooks() const { return env_.hooks; }
  const LaunchOptions& options() const { return env_.options; }
  EngineBridge* bridge() const { return state_.bridge.get(); }
  /// An engine bridge is present and the demo mailbox is not shown.
  bool engineRuns() const { return state_.bridge != nullptr && !state_.isDemo; }
  /// The process-wide weak reference through which the menu commands reach the state.
  static AppStore* current();

  /// Tells the observers which fields changed.
  void notify(Fields fields) { Q_EMIT changed(fields); }

  // ---- view fields with change hooks, lookups ----
  void setBox(const std::string& box);
  void setAcct(const std::string& acct);
  void setFilter(const std::string& filter);
  void setSelId(std::optional<int64_t> id);
  /// Runs the selection's change hook with the previous value (also for an unchanged value).
  void reassignSelId(std::optional<int64_t> id);
  void setQuery(const std::string& query);
  /// Replaces the list and raises emailsVersion.
  void setEmails(std::vector<zarodido::Email> emails);
  zarodido::AccountDef account(const std::string& key) const;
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
  /// The held-send toast "Sending in N s", counting down once a second.
  QUuid flashSendCountdown(int seconds, std::function<void()> undo);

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
  using Connector = std::function<void(const ConnectedAccount&, const std::string& history,
                                       std::function<void(std::optional<std::string>)> done)>;
  /// None without an engine bridge; otherwise adds the account through the bridge and answers
  /// none or the sentence to show, on the main thread.
  std::optional<Connector> onboardingConnector();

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
  /// The operations that write mail: sending, drafts, attachments, quick reply (app/Operations).
  Operations& operations() { return *operations_; }
  void refreshNow();
  void scheduleReload();
  void loadDetail(int64_t id);
  void loadMoreMail();
  void folderOpened(const std::string& box);
  void searchQueryChanged();
  void engineMarkRead(const std::vector<int64_t>& ids, bool read, bool listForm);
  bool engineMove(int64_t id, const std::string& box,
                  std::function<void(std::vector<zarodido::MessageID>, zarodido::FolderID)> moved);
  void engineRestore(const std::vector<zarodido::MessageID>& ids, const zarodido::FolderID& folder);
  void engineMarkThreadRead(int64_t id);
  void engineSetStarred(int64_t id, bool starred);

Q_SIGNALS:
  void changed(AppStore::Fields fields);

private:
  friend class AccountController;
  friend class ActionController;
  friend class EngineDriver;
  friend class FolderController;
  friend class ListController;
  friend class NoticeController;
  friend class ToastController;

  void selectionHook(std::optional<int64_t> old);

  AppEnvironment env_;
  AppState state_;
  std::unique_ptr<ListController> list_;
  std::unique_ptr<ToastController> toasts_;
  std::unique_ptr<NoticeController> notices_;
  std::unique_ptr<AccountController> accounts_;
  std::unique_ptr<ActionController> actions_;
  std::unique_ptr<FolderController> folders_;
  std::unique_ptr<EngineDriver> driver_;
  std::unique_ptr<Operations> operations_;
};

} // namespace brisvane

Q_DECLARE_OPERATORS_FOR_FLAGS(brisvane::AppStore::Fields)
