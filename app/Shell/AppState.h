#pragma once

// The app's published state: plain data that every window reads (AppStore::state()) and that
// only the controllers of app/Shell write, through their named actions (StateEdit). Each field is
// mapped below to the flag that announces it (AppFields), so a write is announced by
// construction. Caches that no view draws from live with their owners instead: the visible-list
// cache and the mark-read timer in ListController, the toast timers in ToastController, the AI
// draft token in PromptController, the engine's rows, folders and details in the engine driver
// (EngineCache). Main thread only.
//
// Adding a field: declare it here with its initial value, add its `fieldOf` line (an existing
// flag, or a new one in AppFields.h), and write it only in the action of the controller that owns
// its meaning.

#include "Contracts/AccountDef.h"
#include "Contracts/AccountSummary.h"
#include "Contracts/Email.h"
#include "Contracts/FolderSummary.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MessageListRow.h"
#include "Desktop/DigestShelf.h"
#include "Desktop/NoticeBoard.h"
#include "Shell/DeviceSyncModelState.h"
#include "Shell/AccountEdits.h"
#include "Shell/AppFields.h"
#include "Shell/ErrorPresenter.h"
#include "Shell/ToastQueue.h"

#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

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

struct AppState {
  std::vector<zarodido::Email> emails;
  /// Raised by one with every change of emails.
  uint64_t emailsVersion = 0;
  std::string box = "inbox";
  std::string acct = "all";
  std::string filter = "all";
  std::string query;
  std::set<int64_t> searchHits;
  bool searching = false;
  std::optional<int64_t> selId = 1;
  /// The conversation the user opened: the selection's id when the user chose it. It stays when
  /// the selection follows that conversation to another of its rows (a newer message took its
  /// row's place, another client moved it to another folder).
  std::optional<int64_t> selConversation = 1;
  /// The selected message as last shown, while its row is out of the lists (another client moved
  /// it where the app has not looked yet, or it is gone from the server): it stays open, with the
  /// reply being written to it, until the selection changes.
  std::optional<zarodido::Email> selHeld;
  std::set<int64_t> picked;
  std::optional<std::string> settingsTabRequest;
  bool showWorkflowsRequest = false;
  ReaderMode mode = ReaderMode::read;
  bool showContacts = false;
  bool showTickets = false;
  /// The Agent access screen shows in the reader's place.
  bool showAgentAccess = false;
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
  ToastQueue toastQueue;
  /// Bodies that could not be downloaded, by email id: what the reader says and offers.
  std::map<int64_t, ErrorPresentation> failedBodies;
  /// Detail loads under way, by email id (how many of each).
  std::map<int64_t, int> loadingDetails;
  std::vector<zarodido::AccountDef> accounts;
  int64_t connectionRevision = 0;
  /// Names (and server edits) chosen in onboarding for accounts being added, by lower-cased
  /// address, until the engine lists the account.
  std::map<std::string, std::pair<std::string, std::optional<AccountEdits>>> pendingAccountNames;
  /// The mailbox shown is the demo mailbox (its engine is the in-memory demo engine).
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
  /// Messages that could not be read whole, by account key (accounts without any left out).
  std::map<std::string, int64_t> unreadableMessages;
  std::set<std::string> failedSyncKeys;
  std::set<std::string> moreToLoad;
  std::vector<zarodido::FolderSummary> folderSummaries;
  zarodido::NoticeBoard noticeBoard;
  zarodido::DigestShelf digests;
  std::optional<std::string> openDigestID;
  /// Device sync as the Devices screen shows it (published by DeviceSyncModel).
  DeviceSyncModelState deviceSync;
};

/// The flag that announces a change of each field (AppFields); `unannounced` for the few fields
/// no view draws from, `unmapped` for a field without an entry (StateEdit refuses to write it).
inline constexpr uint32_t unannounced = 0;
inline constexpr uint32_t unmapped = ~uint32_t{0};
template <auto Member> inline constexpr uint32_t fieldOf = unmapped;
#define BRISVANE_FIELD(member, flag) template <> inline constexpr uint32_t fieldOf<&AppState::member> = flag
BRISVANE_FIELD(emails, AppFields::Emails);
BRISVANE_FIELD(box, AppFields::Box);
BRISVANE_FIELD(acct, AppFields::Account);
BRISVANE_FIELD(filter, AppFields::Filter);
BRISVANE_FIELD(query, AppFields::Query);
BRISVANE_FIELD(searchHits, AppFields::Search);
BRISVANE_FIELD(searching, AppFields::Search);
BRISVANE_FIELD(selId, AppFields::Selection);
BRISVANE_FIELD(selConversation, AppFields::Selection);
BRISVANE_FIELD(selHeld, AppFields::Selection);
BRISVANE_FIELD(picked, AppFields::Picked);
BRISVANE_FIELD(settingsTabRequest, AppFields::Requests);
BRISVANE_FIELD(showWorkflowsRequest, AppFields::Requests);
BRISVANE_FIELD(mode, AppFields::Mode);
BRISVANE_FIELD(showContacts, AppFields::Screens);
BRISVANE_FIELD(showTickets, AppFields::Screens);
BRISVANE_FIELD(showAgentAccess, AppFields::Screens);
BRISVANE_FIELD(readerInFront, AppFields::Screens);
BRISVANE_FIELD(view, AppFields::ThreadView);
BRISVANE_FIELD(summaryFor, AppFields::Summary);
BRISVANE_FIELD(expanded, AppFields::Expanded);
BRISVANE_FIELD(replyText, AppFields::Reply);
BRISVANE_FIELD(replyFiles, AppFields::Reply);
BRISVANE_FIELD(prompt, AppFields::Prompt);
BRISVANE_FIELD(promptTo, AppFields::Prompt);
BRISVANE_FIELD(promptFrom, AppFields::Prompt);
BRISVANE_FIELD(waitingChecked, AppFields::Prompt);
BRISVANE_FIELD(writing, AppFields::Prompt);
BRISVANE_FIELD(toastQueue, AppFields::Toasts);
BRISVANE_FIELD(failedBodies, AppFields::Bodies);
BRISVANE_FIELD(loadingDetails, AppFields::Bodies);
BRISVANE_FIELD(accounts, AppFields::Accounts);
BRISVANE_FIELD(connectionRevision, AppFields::Accounts);
BRISVANE_FIELD(pendingAccountNames, unannounced);
BRISVANE_FIELD(isDemo, AppFields::Demo);
BRISVANE_FIELD(loadedFromEngine, unannounced);
BRISVANE_FIELD(launchedWithAccounts, AppFields::Route);
BRISVANE_FIELD(searchFocusTick, AppFields::Query);
BRISVANE_FIELD(lastAccountRemovals, AppFields::Route);
BRISVANE_FIELD(storageProblem, AppFields::Storage);
BRISVANE_FIELD(engineAccountsSeen, unannounced);
BRISVANE_FIELD(syncWindowLabels, AppFields::Accounts);
BRISVANE_FIELD(reauthAccounts, AppFields::Reauth);
BRISVANE_FIELD(oauthAccounts, AppFields::Reauth);
BRISVANE_FIELD(uncertainSends, AppFields::Uncertain);
BRISVANE_FIELD(syncingKeys, AppFields::SyncStatus);
BRISVANE_FIELD(syncTrouble, AppFields::SyncStatus);
BRISVANE_FIELD(unreadableMessages, AppFields::SyncStatus);
BRISVANE_FIELD(failedSyncKeys, AppFields::SyncStatus);
BRISVANE_FIELD(moreToLoad, AppFields::More);
BRISVANE_FIELD(folderSummaries, AppFields::Folders);
BRISVANE_FIELD(noticeBoard, AppFields::Notices);
BRISVANE_FIELD(digests, AppFields::Digests);
BRISVANE_FIELD(openDigestID, AppFields::Digests);
BRISVANE_FIELD(deviceSync, AppFields::DeviceSync);
#undef BRISVANE_FIELD

} // namespace brisvane
