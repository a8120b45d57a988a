#pragma once

// The one state object that AppStore's controllers share: every published field of the app state
// and the engine driver's own caches (EngineState). Plain data; AppStore owns it and announces
// changes. Main thread only.

#include "Contracts/AccountDef.h"
#include "Contracts/AccountSummary.h"
#include "Contracts/Email.h"
#include "Contracts/FolderSummary.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MessageListRow.h"
#include "Desktop/DigestShelf.h"
#include "Desktop/NoticeBoard.h"
#include "Shell/AccountEdits.h"
#include "Shell/MainClock.h"
#include "Shell/ToastQueue.h"

#include <QUuid>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

class EngineBridge;

enum class ReaderMode { read, prompt };
enum class ThreadViewMode { messages, chat };
/// Why an account's last sync is in trouble.
enum class SyncTrouble { offline, unreachable, failed };

/// A file attached in the app (the quick reply's chips).
struct FileChip {
  QUuid id = QUuid::createUuid();
  std::string name;
  /// Display text such as "12 KB".
  std::string size;
  std::optional<std::string> path;
  friend bool operator==(const FileChip&, const FileChip&) = default;
};

/// A send whose outcome the engine cannot tell (the connection broke before the final reply).
struct UncertainSend {
  zarodido::OutboxItemID id;
  std::string subject;
  std::string recipients;
  friend bool operator==(const UncertainSend&, const UncertainSend&) = default;
};

/// The cache key of the visible list.
struct VisibleKey {
  uint64_t emails = 0;
  std::string box;
  std::string acct;
  std::string filter;
  std::string query;
  std::set<int64_t> hits;
  std::optional<int64_t> sel;
  friend bool operator==(const VisibleKey&, const VisibleKey&) = default;
};

/// The engine driver's caches and flags.
struct EngineState {
  std::map<int64_t, zarodido::MessageListRow> rows;
  std::map<zarodido::FolderID, zarodido::FolderSummary> folders;
  std::map<int64_t, zarodido::Email> details;
  std::map<int64_t, int> loadingDetails;
  std::vector<zarodido::AccountSummary> summaries;
  /// The pending reload debounce (a timer of the app's clock).
  std::optional<MainClock::TimerID> reloadTask;
  bool reloading = false;
  bool reloadAgain = false;
  std::optional<double> reloadPendingSince;
  /// Raised when a reload that outlived its limit is given up, so its late answer is dropped.
  uint64_t reloadEpoch = 0;
  std::set<int64_t> junked;
  /// The running search (its generation; a newer search bumps it).
  uint64_t searchGeneration = 0;
  std::optional<MainClock::TimerID> searchTimer;
  std::map<int64_t, zarodido::Email> searchExtras;
  std::map<zarodido::MessageID, bool> dmarcPassed;
  std::map<int64_t, zarodido::MessageListRow> agentRows;
  std::map<int64_t, zarodido::Email> agentEmails;
  std::map<std::string, int> syncRuns;
  std::set<std::string> knownAccounts;
  /// Rows to load per box; a box without an entry loads 200.
  std::map<std::string, int64_t> pageLimits;
};

struct AppState {
  std::vector<zarodido::Email> emails;
  uint64_t emailsVersion = 0;
  std::optional<std::pair<VisibleKey, std::vector<zarodido::Email>>> visibleCache;
  std::string box = "inbox";
  std::string acct = "all";
  std::string filter = "all";
  std::string query;
  std::set<int64_t> searchHits;
  bool searching = false;
  std::optional<int64_t> selId = 1;
  std::set<int64_t> picked;
  std::optional<std::string> settingsTabRequest;
  bool showWorkflowsRequest = false;
  ReaderMode mode = ReaderMode::read;
  bool showContacts = false;
  bool showTickets = false;
  bool readerInFront = false;
  ThreadViewMode view = ThreadViewMode::messages;
  std::optional<int64_t> summaryFor;
  std::set<std::string> expanded;
  std::string replyText;
  std::vector<FileChip> replyFiles;
  std::string prompt;
  std::optional<std::string> promptTo;
  std::optional<std::string> promptFrom;
  std::set<int64_t> waitingChecked;
  bool writing = false;
  int64_t draftToken = 0;
  std::optional<MainClock::TimerID> markReadTimer;
  ToastQueue toastQueue;
  std::map<int64_t, std::string> failedBodies;
  std::vector<zarodido::AccountDef> accounts;
  int64_t connectionRevision = 0;
  std::map<std::string, std::pair<std::string, std::optional<AccountEdits>>> pendingAccountNames;
  std::map<QUuid, MainClock::TimerID> toastTimers;
  bool isDemo = true;
  bool loadedFromEngine = false;
  bool launchedWithAccounts = false;
  int64_t searchFocusTick = 0;
  int64_t lastAccountRemovals = 0;
  std::optional<std::string> storageProblem;
  bool engineAccountsSeen = false;
  std::map<std::string, std::string> syncWindowLabels;
  std::map<std::string, std::string> reauthAccounts;
  std::map<std::string, std::string> oauthAccounts;
  std::vector<UncertainSend> uncertainSends;
  std::set<std::string> syncingKeys;
  std::map<std::string, SyncTrouble> syncTrouble;
  std::set<std::string> failedSyncKeys;
  std::set<std::string> moreToLoad;
  std::vector<zarodido::FolderSummary> folderSummaries;
  zarodido::NoticeBoard noticeBoard;
  zarodido::DigestShelf digests;
  std::optional<std::string> openDigestID;
  std::shared_ptr<EngineBridge> bridge;
  EngineState eng;
};

} // namespace brisvane
