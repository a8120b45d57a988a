#pragma once

// AppStore's driver of the engine. It builds the engine bridge at start and owns it, follows the
// engine's two streams (pumped to the main thread), and splits the work by job:
//
//   AccountFeed     the account list: records, sign-in needs, sync trouble, the first syncs
//   ListLoader      the rows: coalesced reloads one at a time, row patches, paging, blocked senders
//   DetailLoader    opened conversations: bodies, attachments, body failures
//   EventPresenter  each engine event: the list work it asks for, and what the user is told
//
// The driver itself keeps the engine's caches (EngineCache) that these parts share, and does the
// rest: syncs and refresh, account maintenance, uncertain sends and sent-copy notices, search,
// agent lookups, and handing the user's message actions (mark, star, move, restore) to the
// engine. Every engine call runs on the engine pool; every step after one checks that the app
// state still exists. The driver writes no state itself: it hands results to the controllers'
// actions (AppStore.h).

#include "Bridge/EngineCache.h"
#include "Bridge/ListLoader.h"
#include "Bridge/PasswordAnswer.h"
#include "Contracts/AccountSummary.h"
#include "Contracts/EngineEvent.h"
#include "Contracts/MailEngine.h"
#include "Contracts/MessageDetail.h"
#include "Contracts/MessageQuery.h"
#include "Contracts/OutboxItem.h"
#include "Contracts/SearchQuery.h"
#include "Contracts/SentCopyStatus.h"
#include "Contracts/SyncProgress.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"

#include <QCoroTask>
#include <QFuture>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <utility>
#include <vector>

namespace brisvane {

class AccountFeed;
class DetailLoader;
class MoveLanes;
struct MoveReach;
class EngineBridge;
class EventPresenter;

class EngineDriver {
public:
  explicit EngineDriver(AppStore& store);
  ~EngineDriver();

  /// Seconds a running reload may take before a waiting one gives up on it (ListLoader).
  static constexpr double reloadStallLimit = 20.0;

  // ---- the parts ----
  AccountFeed& accountFeed() { return *feed_; }
  ListLoader& lists() { return *lists_; }
  DetailLoader& details() { return *details_; }
  EventPresenter& events() { return *events_; }
  const EngineCache& cache() const { return cache_; }

  // ---- starting the engine ----
  /// Builds the bridge (the options' demo runs over the demo engine, anything else over
  /// `makeBridge`), follows its streams and starts the engine. A bridge that cannot be built
  /// leaves the storage problem in the state for the run; nothing else starts then.
  void startEngine(const LaunchOptions& options);
  /// Uses `bridge` without following its streams or starting its engine (tests drive the parts
  /// by hand).
  void attachBridge(std::shared_ptr<EngineBridge> bridge);
  /// Stops the stream readers (the engine itself is stopped by its owner).
  void stop();
  EngineBridge* bridge() const { return bridge_.get(); }
  const std::shared_ptr<EngineBridge>& sharedBridge() const { return bridge_; }

  // ---- forwards to the parts (the older call sites use them) ----
  void engineAccountsChanged(const std::vector<zarodido::AccountSummary>& summaries);
  void handle(const zarodido::EngineEvent& event);
  void scheduleReload();
  /// Waits for the reload turn, reloads, and (with followUp) schedules the follow-up reload that
  /// changes during it asked for.
  QCoro::Task<> exclusiveReload(bool followUp);
  /// How many reloads have completed (tests and probes).
  uint64_t reloadsCompleted() const;
  bool reloading() const;
  /// How many engine events have reached the driver (tests and probes).
  uint64_t eventsHandled() const { return eventsHandled_; }
  void loadMoreMail();
  using Patch = std::function<void(zarodido::Email&)>;
  void loadDetail(int64_t id);
  QCoro::Task<std::optional<Patch>> detailPatch(int64_t id, zarodido::BodyFetchPolicy fetch, bool quiet);
  void applyDetails(const std::vector<std::pair<int64_t, Patch>>& patches);
  void summarizeAfterDetail(int64_t id);
  /// The user answered a read-receipt request: it is shown no more.
  void forgetReadReceipt(int64_t id);
  /// The blocking page loader (run on the engine pool): ListLoader::loadRows.
  using Rows = ListLoader::Rows;
  static Rows loadRows(zarodido::MailEngine& engine, const zarodido::MessageQuery::Scope& scope, int64_t limit) {
    return ListLoader::loadRows(engine, scope, limit);
  }

  // ---- marking, moving, and the message operations the app state uses ----
  void engineMarkRead(const std::vector<int64_t>& ids, bool read, bool listForm);
  /// Starts the move of a row's messages in its folder (the whole thread there; only the message
  /// itself when not `wholeConversation`) to `box` ("archive", "trash", "junk", "inbox"); false
  /// when it cannot start (no row's account has such a folder). `moved` hears the ids and the
  /// folder they left.
  bool engineMove(int64_t id, const std::string& box,
                  std::function<void(std::vector<zarodido::MessageID>, zarodido::FolderID)> moved,
                  bool wholeConversation = true);
  /// Moves the messages back to `folder` (an undo): their rows are listed there at once and stay
  /// there while the move runs. The move back is handed to the engine once the moves of their
  /// rows started before it have been, whatever the server is doing with them; a move of them
  /// started after it is handed over once it has been.
  void engineRestore(const std::vector<zarodido::MessageID>& ids, const zarodido::FolderID& folder);
  /// The messages an engine move took and the folder it took them from.
  using Moved = std::pair<std::vector<zarodido::MessageID>, zarodido::FolderID>;
  /// The user undid the move of the row `row`, listed in `box` before it: the row is listed there
  /// from now on while the moves run, and the move back takes its place among the row's moves
  /// now, before any the user makes later. When its turn comes (the move it undoes has been
  /// handed over or has failed), `moved` tells what that move took, if anything, and that goes
  /// back as engineRestore moves it.
  void engineUndoMove(int64_t row, const std::string& box, std::function<std::optional<Moved>()> moved);
  /// The user undid a move of these rows that the engine may not have made yet: they are listed in
  /// `box` again at once and stay there while the engine's moves of them run (the move back
  /// follows once the engine has taken the move).
  void putBack(const std::set<int64_t>& rows, const std::string& box);
  /// At quit, before the engine stops: runs the event loop until every move and move back the
  /// user made has been handed to the engine, so none is lost with the app. An archive that waits
  /// for the server to create the account's archive folder is cut short instead, and owed (below).
  void finishMoves();
  /// Moves and restores handed to the engine whose task has not ended yet (tests and probes).
  int movesRunning() const { return *movesRunning_; }
  /// Messages whose archive may wait on the server to create their account's archive folder, or
  /// that a quit cut short while it waited: noted in the data folder until the engine has taken
  /// it, archived at the next start (tests and probes).
  int movesOwed() const {
    return static_cast<int>(owed_.size() + std::count_if(owedByMessageID_.begin(), owedByMessageID_.end(),
                                                         [](const auto& entry) { return entry.second.seeking; }));
  }
  /// Whether the start looks for the message of the owed archive of `row` by its folder and
  /// Message-ID, should the row have gone (see findOwedAgain).
  bool soughtAtStart(int64_t row) const { return soughtAtStart_.contains(row); }
  /// Whether a step of the user's made before `step` owes an archive of `row`.
  bool owedBefore(int64_t row, uint64_t step) const {
    const auto owed = owed_.find(row);
    return owed != owed_.end() && owed->second < step;
  }
  /// A quit cut the archive of these messages short: the next start archives them unless it is
  /// settled first. Kept in the data folder at once.
  void oweArchive(const std::vector<zarodido::MessageID>& ids, uint64_t step);
  /// The archive the user made of `row`, owed since the act, takes these messages of its
  /// conversation along at its turn: owed too, but for those a later move of the user's may take
  /// (and none once the act is settled).
  void extendOwed(int64_t row, const std::vector<zarodido::MessageID>& ids);
  /// The engine said the conversation of `row`, archived by the user while no list shows it: a
  /// later whole move of a conversation from the Archive takes its archive on only if it is that.
  void owedThreadRead(int64_t row, const zarodido::ThreadID& thread);
  /// Whether the app's folders hold the account's archive folder (or its folder of all mail), so
  /// that archiving there asks nothing of the server.
  bool knowsArchiveFolder(const std::optional<zarodido::AccountID>& account) const;
  /// The engine took a later move of these messages (or the owed archive itself, or told why it
  /// could not): no archive of them is owed any more.
  /// `upTo` is the step of the user's that ended (see nextStep): what a step made since owes
  /// stays owed (an archive made again after an undo is owed until its own end).
  void settleOwed(const std::vector<zarodido::MessageID>& ids, uint64_t upTo = UINT64_MAX);
  /// The archive the user made at `step` has ended, taken by the engine or refused: an undo that
  /// owed it again (below) owes nothing more either.
  void settleArchiveOf(const std::vector<zarodido::MessageID>& ids, uint64_t step);
  /// Whether the folder is one an archive puts mail in.
  bool isArchiveFolder(const zarodido::FolderID& folder) const;
  /// Once the engine runs at start: the archives the last launch owed and still owed go to the
  /// engine as the user's moves do, each in the order of its message's moves (one the user made
  /// since settled it). An archive the user made before the start ended is left to its own move.
  /// What the engine's store holds, at start, of the archives the last launch owed, read before
  /// any of them moves.
  struct OwedAtStart {
    /// The conversation of each owed row: a later step on a conversation takes on only its own.
    std::map<int64_t, zarodido::ThreadID> threads;
    /// The messages of each conversation owed whole in the archived row's folder, by that row.
    std::map<int64_t, std::vector<zarodido::MessageID>> conversations;
    /// The folder and Message-ID of each owed row, read before the engine's first sync (which
    /// may renumber the folder and list the message under another row).
    std::map<int64_t, std::pair<zarodido::FolderID, std::string>> places;
  };
  void carryOutOwed(const OwedAtStart& read = {});
  /// The rows whose whole conversation an archive owes and whose other messages the engine has
  /// not been asked for yet (a kill came before that archive's turn).
  std::vector<int64_t> owedConversations() const;
  /// The rows of the owed archives.
  std::vector<int64_t> owedRows() const;
  void engineMarkThreadRead(int64_t id);
  void engineSetStarred(int64_t id, bool starred);

  // ---- syncs, refresh and folders ----
  void runSync(const zarodido::AccountID& account, const zarodido::SyncScope& scope);
  /// Syncs the account's `scope` and shows the account syncing meanwhile. A request for a sync the
  /// app already waits for (same account and scope) joins it, as the engine would join its run:
  /// the wait holds an engine-pool thread for as long as the sync runs, so each request starting
  /// a wait of its own would let repeated refreshes of a slow sync take every thread of the pool.
  QCoro::Task<> trackedSync(zarodido::AccountID account, zarodido::SyncScope scope);
  void refreshNow();
  void folderOpened(const std::string& box);
  /// Restores the saved custom box and the last opened email, its detail loaded, once rows are
  /// loaded.
  void restoreLastView(const std::vector<zarodido::Email>& emails);
  /// Starts the daily cache trimming (once).
  void startCacheTrimming();

  // ---- account maintenance ----
  std::optional<AccountEdits> engineServerEdits(const std::string& key) const;
  std::string syncWindowLabel(const std::string& key) const;
  void setSyncWindow(const std::string& key, const std::string& label);
  void removeRealAccount(const std::string& key);
  /// Hands the user's edits of the account to the engine, which uses its servers and login name
  /// from the next sync and send on (a failed change flashes "Could not change the account's
  /// settings"). False, without an engine call, when a port or security cannot be used; true when
  /// the engine does not list the account (nothing to change there).
  bool updateRealAccount(const std::string& key, const AccountEdits& edits);
  /// The engine's account gets the new name (what device sync passes on); nothing else changes.
  void renameRealAccount(const std::string& key, const std::string& name);
  /// Checks the password at the account's servers, or at those and with the login name of `edits`
  /// when given (and usable), and has the engine keep it and use those servers; `done` hears how
  /// it went (once), and a toast says it. Nothing is kept when the check failed.
  void reauthorizeRealAccount(const std::string& key, const std::string& password,
                              std::function<void(PasswordAnswer)> done,
                              const std::optional<AccountEdits>& edits = std::nullopt);
  /// What a failed reauthorization was: the server's refusal (an auth error), the keyring's (a
  /// storage error: the server's checks come first, so the server took the password), or no
  /// check at all (anything else, in the words of EngineBridge::describe).
  static PasswordAnswer passwordFailure(const std::exception_ptr& failure, const std::string& providerKey);
  void reauthorizeRealAccountOAuth(const std::string& key);

  // ---- uncertain sends and sent copies ----
  void resolveUncertainSend(const UncertainSend& send, bool sendAgain);
  void refreshSentCopyNotices(std::optional<zarodido::AccountID> raisedFor);
  void retrySentCopies(const std::string& accountKey);
  static std::optional<UncertainSend> uncertainSend(const zarodido::OutboxItem& item);
  static std::string sentCopyNoticeID(const zarodido::AccountID& account,
                                      const std::vector<zarodido::SentCopyStatus>& copies);

  // ---- search ----
  void searchQueryChanged();
  /// New mail arrived, or the search now finds messages a sync listed before: a standing search
  /// asks the engine again (after the same pause as typing), keeping its shown hits until the
  /// answer replaces them. Nothing without a query.
  void refreshStandingSearch();
  std::optional<std::vector<zarodido::FolderSummary>> searchFolders() const;
  void showSearchHits(const std::vector<zarodido::SearchHit>& hits, bool more);
  QCoro::Task<std::vector<zarodido::Email>> agentSearch(std::string text);
  std::optional<zarodido::Email> emailForAgent(int64_t id) const;
  /// emailForAgent, after loading the row from the engine when the app holds it nowhere (a draft
  /// an agent just saved, in a folder no list shows): from then on every agent tool knows it.
  QCoro::Task<std::optional<zarodido::Email>> loadEmailForAgent(int64_t id);
  /// What loadStoredEmail found: the row, or none with `gone` when the store does not hold the
  /// message; none without `gone` when the store could not be read (worth asking again later).
  struct StoredEmail {
    std::optional<zarodido::Email> email;
    bool gone = false;
  };
  /// loadEmailForAgent, telling a message the store no longer holds from a store it could not read.
  QCoro::Task<StoredEmail> loadStoredEmail(int64_t id);
  /// The Message-ID each of the stored messages carries, by Email id: the one name of a message
  /// the store may hold more than one row of (a copy in another folder, a row taken in again after
  /// another client moved it). None for a message without one or that the store could not read.
  QCoro::Task<std::map<int64_t, std::string>> internetMessageIDs(std::vector<int64_t> ids);
  /// What storedArrivals read: the messages, one row each, in the order the store took them in;
  /// the highest row id read (`after` when none); whether more follow it.
  struct StoredArrivals {
    std::vector<zarodido::Email> emails;
    int64_t newest = 0;
    bool more = false;
  };
  /// The highest row id at or below `mark` of the messages storedArrivals reads (0 when the store
  /// holds none of them); none when the store could not be read. Costs a read when the store holds
  /// the message of `mark`, and a search of a few dozen reads otherwise.
  QCoro::Task<std::optional<int64_t>> storedUpTo(int64_t mark);
  /// The messages the store took in after the row id `after`, in every account's folders but the
  /// trash and junk, at most about `most` an account, whether or not a list shows them; with
  /// `withEmails` false only how far they go. None when the store could not be read.
  QCoro::Task<std::optional<StoredArrivals>> storedArrivals(int64_t after, int64_t most, bool withEmails);

private:
  friend struct AppStateTestAccess;
  friend class AccountFeed;
  friend class DetailLoader;
  friend class EventPresenter;
  friend class ListLoader;
  void follow();
  /// One more engine move of each row is in flight; the list shows the rows in `box` meanwhile.
  void holdRows(const std::vector<int64_t>& rows, const std::string& box);
  /// Hands the update to the engine; its failure flashes "Could not change the account's settings".
  void updateEngineAccount(const zarodido::AccountID& id, const zarodido::AccountUpdate& update);
  void scheduleCacheTrim(double delay);
  /// Ends the search on its way (a later answer of it is not shown).
  void cancelSearch();
  /// Starts the search for text after the typing pause, under the current search generation.
  void scheduleSearch(const std::string& text);
  /// The end of the account's `scope` sync: the running wait for it, or a new one.
  QFuture<EngineOutcome<std::monostate>> syncEnd(const zarodido::AccountID& account,
                                                 const zarodido::SyncScope& scope);

  /// A sync the app waits for on the engine pool.
  struct SyncWait {
    zarodido::AccountID account;
    zarodido::SyncScope scope;
    QFuture<EngineOutcome<std::monostate>> end;
  };

  AppStore& store_;
  std::shared_ptr<EngineBridge> bridge_;
  EngineCache cache_;
  StreamPump<std::vector<zarodido::AccountSummary>> accountsPump_;
  StreamPump<zarodido::EngineEvent> eventsPump_;
  std::unique_ptr<AccountFeed> feed_;
  std::unique_ptr<ListLoader> lists_;
  std::unique_ptr<DetailLoader> details_;
  std::unique_ptr<EventPresenter> events_;
  /// Syncs waited for (finished ones are dropped at the next request).
  std::vector<SyncWait> syncWaits_;
  bool trimmingStarted_ = false;
  uint64_t eventsHandled_ = 0;
  /// Shared with the move tasks, which may outlive the driver.
  std::shared_ptr<int> movesRunning_ = std::make_shared<int>(0);
  /// The moves and moves back of rows, in the order the user made them (EngineActions.cpp).
  std::shared_ptr<MoveLanes> moveLanes_;
  MoveLanes& moveLanes();
  /// Fired at quit: an archive call still waiting on the server then ends.
  std::stop_source quitting_;
  /// The row ids of the owed archives, as the data folder's note holds them, each with the step
  /// of the user's that owes it (0: read from the note at start).
  std::map<int64_t, uint64_t> owed_;
  /// The conversation of an owed row, where known (the lists may not hold its row).
  std::map<int64_t, zarodido::ThreadID> owedThreads_;
  std::optional<zarodido::ThreadID> owedThread(int64_t row) const;
  /// The user's moves, restores and undos, numbered in the order they were made.
  uint64_t steps_ = 0;
  uint64_t nextStep() { return ++steps_; }
  /// An archive the user made that may wait on the server, owed from the act until the engine
  /// has taken it: the messages it owes, and what a later move of the user's takes of those it
  /// will take along at its turn (the rest of its conversation in the row's folder).
  struct OwedArchive {
    std::vector<zarodido::MessageID> ids;
    std::optional<zarodido::ThreadID> thread;
    std::set<int64_t> takenLater;
    /// The archive takes the row's whole conversation, and its turn has not yet named the other
    /// messages: the note says so, so that a kill before the turn leaves the next start to
    /// archive the conversation, not the row alone.
    bool conversationUnnamed = false;
    /// The step that made the archive.
    uint64_t step = 0;
    /// Kept in takenArchives_: the later step that took it on, whose undo owes it again.
    uint64_t takenBy = 0;
  };
  /// By the row the user archived.
  std::map<int64_t, OwedArchive> owedByRow_;
  /// The owed archives a later step of the user's took on, by the row archived: the undo of that
  /// step puts the row back in the Archive the user saw, and owes the archive again.
  std::map<int64_t, OwedArchive> takenArchives_;
  /// Archives owed again by an undo, by row: the step whose archive each stands for, settled
  /// when that archive ends whatever the undo's own turn does.
  std::map<int64_t, uint64_t> oweAgainFor_;
  /// The engine has said, at start, which conversation each message the note owes is in.
  bool owedThreadsRead_ = false;
  /// The whole-conversation moves the user made before the engine said, each with its step,
  /// judged once it has.
  std::vector<std::pair<MoveReach, uint64_t>> reachedBeforeRead_;
  /// The step of the archive the user made that `row`'s debt, owed at `step`, stands for (an
  /// undo's renewed debt stands for the archive it renews).
  uint64_t archiveStepOf(int64_t row, uint64_t step) const {
    const auto again = oweAgainFor_.find(row);
    return again != oweAgainFor_.end() ? again->second : step;
  }
  /// The undo at `step` of a later step on `row` lists it in the Archive again.
  void oweAgainOnUndo(int64_t row, uint64_t step);
  /// The user archived `row` (`thread` its conversation, if listed); it may wait on the server.
  void oweArchiveOf(int64_t row, std::optional<zarodido::ThreadID> thread, bool wholeConversation, uint64_t step);
  /// A later move (or move back) of the user's may take these messages elsewhere: no archive of
  /// them stays owed, so that the next start never archives what the user has since moved on.
  /// The owed archives that the later step at `step` takes on settle.
  void settleTakenBy(const MoveReach& later, uint64_t step);
  /// The note of owed archives in the data folder (none for a bridge without one).
  std::optional<std::filesystem::path> owedNote() const;
  void writeOwed();
  /// At start, before anything else: the note of owed archives.
  void readOwed();
  /// An archive the last launch owed, kept by its message's folder and Message-ID until that
  /// folder's first sync at this start: the sync of a folder the server renumbered drops the
  /// row the note names (an archive of it then finds nothing) and lists the message anew.
  struct OwedMessage {
    zarodido::FolderID folder;
    /// The Message-ID's value.
    std::string messageID;
    /// The archive takes the message's whole conversation in that folder.
    bool conversation = false;
    /// Looked for at this start; not once the folder's sync failed (the note keeps it for the
    /// next start).
    bool seeking = true;
  };
  /// By the row the note names.
  std::map<int64_t, OwedMessage> owedByMessageID_;
  /// The rows of owedByMessageID_ at this start, kept after they are looked for.
  std::set<int64_t> soughtAtStart_;
  /// Once the folder of the owed archive of `row` has synced: the message is archived where the
  /// sync lists it anew, when its row has gone.
  QCoro::Task<> findOwedAgain(int64_t row);
};

} // namespace brisvane
