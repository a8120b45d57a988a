#pragma once

// AppStore's driver of the engine: builds the bridge and starts the engine, follows its account
// list and event streams (pumped to the main thread), coalesces reloads and runs them one at a
// time, rebuilds the rows and folders from the engine, starts and tracks syncs, searches, loads
// message details, settles uncertain sends and sent-copy notices, and hands message changes and
// account maintenance to the engine. Every engine call runs on the engine pool; every step after
// an engine call checks that the app state still exists.
//
// Reloads are serialised by a turn queue on the main thread, never by polling: a caller waits for
// its turn, and a reload that has not finished within `reloadStallLimit` seconds of the app's
// clock is given up (its late answer is dropped), so an engine call that never returns cannot hold
// every later reload, folder change or refresh.

#include "Contracts/AccountSummary.h"
#include "Contracts/AppModelAdapting.h"
#include "Contracts/MailEngine.h"
#include "Contracts/OutboxItem.h"
#include "Contracts/SentCopyStatus.h"
#include "Contracts/EngineEvent.h"
#include "Contracts/MessageDetail.h"
#include "Contracts/MessageQuery.h"
#include "Contracts/SearchQuery.h"
#include "Contracts/SearchScope.h"
#include "Contracts/SyncProgress.h"
#include "Contracts/ThreadDetail.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brisvane {

class EngineDriver {
public:
  explicit EngineDriver(AppStore& store);
  ~EngineDriver();

  /// Seconds a running reload may take before a waiting one gives up on it.
  static constexpr double reloadStallLimit = 20.0;

  // ---- starting the engine ----
  void startEngine(const LaunchOptions& options);
  /// Stops the stream readers (the engine itself is stopped by its owner).
  void stop();

  // ---- account lists and events ----
  void engineAccountsChanged(const std::vector<zarodido::AccountSummary>& summaries);
  void handle(const zarodido::EngineEvent& event);
  void scheduleReload();
  /// Waits for the reload turn, reloads, and (with followUp) schedules the follow-up reload that
  /// changes during it asked for.
  QCoro::Task<> exclusiveReload(bool followUp);
  void forgetDMARCMisses();

  // ---- marking, moving, and the message operations the app state uses ----
  void engineMarkRead(const std::vector<int64_t>& ids, bool read, bool listForm);
  bool engineMove(int64_t id, const std::string& box,
                  std::function<void(std::vector<zarodido::MessageID>, zarodido::FolderID)> moved);
  void engineRestore(const std::vector<zarodido::MessageID>& ids, const zarodido::FolderID& folder);
  void engineMarkThreadRead(int64_t id);
  void engineSetStarred(int64_t id, bool starred);

  // ---- syncs, refresh and folders ----
  void runSync(const zarodido::AccountID& account, const zarodido::SyncScope& scope);
  QCoro::Task<> trackedSync(zarodido::AccountID account, zarodido::SyncScope scope);
  void refreshNow();
  void folderOpened(const std::string& box);
  void restoreLastView(const std::vector<zarodido::Email>& emails);

  // ---- account maintenance ----
  std::optional<AccountEdits> engineServerEdits(const std::string& key) const;
  std::string syncWindowLabel(const std::string& key) const;
  void setSyncWindow(const std::string& key, const std::string& label);
  void removeRealAccount(const std::string& key);
  void reauthorizeRealAccount(const std::string& key, const std::string& password,
                              std::function<void(bool)> done);
  void reauthorizeRealAccountOAuth(const std::string& key);

  // ---- uncertain sends and sent copies ----
  void resolveUncertainSend(const UncertainSend& send, bool sendAgain);
  void refreshSentCopyNotices(std::optional<zarodido::AccountID> raisedFor);
  void retrySentCopies(const std::string& accountKey);
  static std::optional<UncertainSend> uncertainSend(const zarodido::OutboxItem& item);
  static std::string sentCopyNoticeID(const zarodido::AccountID& account,
                                      const std::vector<zarodido::SentCopyStatus>& copies);

  // ---- reloads and rows ----
  void loadMoreMail();
  void junkBlockedSenders();
  struct Rows {
    std::vector<zarodido::MessageListRow> rows;
    bool more = false;
  };
  struct AllRows {
    std::vector<zarodido::FolderSummary> folders;
    std::vector<zarodido::MessageListRow> rows;
    std::set<std::string> more;
  };
  /// Blocking (run on the engine pool).
  static Rows loadRows(zarodido::MailEngine& engine, const zarodido::MessageQuery::Scope& scope, int64_t limit);
  static Rows loadUnreadRows(zarodido::MailEngine& engine, const zarodido::MessageQuery::Scope& scope,
                             int64_t limit);
  static std::vector<zarodido::MessageListRow> mergingUnread(const std::vector<zarodido::MessageListRow>& rows,
                                                             const std::vector<zarodido::MessageListRow>& unread);
  static AllRows loadAllRows(zarodido::MailEngine& engine, const zarodido::AppModelAdapting& adapter,
                             const std::map<std::string, int64_t>& limits,
                             const std::optional<std::string>& unreadBox);

  // ---- search ----
  void searchQueryChanged();
  std::optional<std::vector<zarodido::FolderSummary>> searchFolders() const;
  void showSearchHits(const std::vector<zarodido::SearchHit>& hits);
  QCoro::Task<std::vector<zarodido::Email>> agentSearch(std::string text);
  std::optional<zarodido::Email> emailForAgent(int64_t id) const;

  // ---- message details ----
  using Patch = std::function<void(zarodido::Email&)>;
  void loadDetail(int64_t id);
  QCoro::Task<std::optional<Patch>> detailPatch(int64_t id, zarodido::BodyFetchPolicy fetch, bool quiet);
  void applyDetails(const std::vector<std::pair<int64_t, Patch>>& patches);
  void summarizeAfterDetail(int64_t id);
  struct ConversationEntry {
    zarodido::MessageDetail message;
    bool isDraft = false;
  };
  static std::vector<ConversationEntry> conversation(
      const std::vector<zarodido::MessageDetail>& messages, const zarodido::FolderID& openedFolder,
      const std::function<std::optional<zarodido::FolderRole>(const zarodido::FolderID&)>& role);
  static std::string bodyFailureText(const std::exception_ptr& error);

  /// How many reloads have completed (for tests and the probes).
  uint64_t reloadsCompleted() const { return reloadsCompleted_; }

private:
  friend struct ReloadTurn;
  AppState& st();
  const AppState& st() const;
  QCoro::Task<> reloadFromEngine(uint64_t epoch);
  void endReload(uint64_t epoch);
  void wakeNextWaiter();
  void startCacheTrimming();
  void scheduleCacheTrim(double delay);

  AppStore& store_;
  StreamPump<std::vector<zarodido::AccountSummary>> accountsPump_;
  StreamPump<zarodido::EngineEvent> eventsPump_;
  struct Waiter {
    std::coroutine_handle<> handle;
    std::optional<MainClock::TimerID> timer;
    uint64_t id = 0;
  };
  std::deque<Waiter> waiters_;
  uint64_t nextWaiter_ = 1;
  uint64_t reloadsCompleted_ = 0;
  bool trimmingStarted_ = false;
};

} // namespace brisvane
