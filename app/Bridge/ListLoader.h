#pragma once

// The engine driver's list loader: it turns the engine's list rows into the app's rows, and keeps
// them current by patching what an engine event names instead of reloading every box.
//
// Full reloads: every box's first pages (inbox, sent, drafts, trash, archive, junk, all mail and
// each custom folder, 200 rows a box unless "load more" raised the box's page), the folders, the
// DMARC verdicts of new rows and the outbox's uncertain sends, converted to emails and handed to
// the mailbox in one action. They are for the first load, account changes, a folder list that
// changed, the unread filter and the give-up path.
//
// Patches, for everything else an event says:
//   flags changed       the held rows of those messages get their new flags (one message read
//                       each, no list query); the folder counts are read again
//   messages removed    held rows of messages that are gone leave; of messages that moved, the
//                       row follows to its new box (merging with a row of its thread there); a
//                       thread row that had older messages in its box reloads that box only, and
//                       so does a box left with fewer rows than its page while it holds more
//   new mail            the event's rows go in at the top of their box (replacing the row of
//                       their thread there); when the event carries fewer rows than it counts,
//                       that box reloads
//   folders changed     the counts are read again; a box whose message count moved by more than
//                       the events explained reloads; a folder list that changed reloads all
//   outbox changed      the drafts box reloads and the uncertain sends are read again
// A box reload replaces the rows of that box: a row goes by where its message is now (the turn's
// answer about it, else the reloaded page), never by where an earlier turn found it; a row of the
// box that its new page leaves out is asked about in the same turn (its message may have moved
// before its event came).
// Every request — reload or patch — is coalesced (0.12 s after the last one while mail is shown,
// at once while the list is empty, never pushed back more than about a second) and the pending
// work runs in one turn: one at a time, a caller waiting on the main thread, never by polling. A
// turn that has not finished within EngineDriver::reloadStallLimit seconds of the app's clock is
// given up (its late answer is dropped), so an engine call that never returns cannot hold every
// later reload, folder change or refresh.
//
// After a turn it keeps the selection where the rows allow (a draft that was replaced by its
// saved copy stays selected), moves mail of blocked senders to junk, restores the last view at
// the first load, and keeps the sent-copy notices fresh. Main thread only, except the static
// loaders, which block and run on the engine pool.

#include "Bridge/EngineCache.h"
#include "Contracts/AppModelAdapting.h"
#include "Contracts/Email.h"
#include "Contracts/EngineEvent.h"
#include "Contracts/FolderSummary.h"
#include "Contracts/MailEngine.h"
#include "Contracts/MessageListRow.h"
#include "Contracts/MessageQuery.h"
#include "Shell/MainClock.h"

#include <QCoroTask>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brisvane {

class AppStore;
class EngineDriver;

class ListLoader {
public:
  ListLoader(AppStore& store, EngineDriver& driver, EngineCache& cache);
  ~ListLoader();

  // ---- requests (coalesced; see the file comment) ----
  /// Asks for a full reload; nothing without a bridge.
  void scheduleReload();
  /// Asks to patch the held rows of these messages with their flags.
  void patchFlags(const std::vector<zarodido::MessageID>& ids);
  /// Asks to drop or move the held rows of messages that left their list.
  void patchRemoved(const std::vector<zarodido::MessageID>& ids);
  /// One engine move of each of these rows has landed (or failed): from the next turn on, which
  /// reads the engine after it, the row is no longer held in its box for that move
  /// (EngineCache::heldBoxes).
  void releaseHeld(const std::vector<int64_t>& rows);
  /// Asks to put a new-mail event's rows in (or to reload its box when it carries fewer rows than
  /// it counts).
  void patchArrived(const zarodido::NewMailEvent& mail);
  /// Asks to read the folder counts again and reload the boxes the events did not explain.
  void checkFolders();
  /// Asks to reload these boxes only (box keys) and the uncertain sends.
  void reloadBoxes(const std::set<std::string>& boxes);
  /// Waits for the turn, reloads in full, and (with followUp) schedules the work that requests
  /// during it asked for.
  QCoro::Task<> exclusiveReload(bool followUp);
  /// Completed full reloads and patch turns (tests and probes).
  uint64_t reloadsCompleted() const { return reloadsCompleted_; }
  uint64_t patchesCompleted() const { return patchesCompleted_; }
  /// A turn (reload or patches) runs.
  bool reloading() const { return reloading_; }
  /// A turn is due once the app's clock reaches its coalescing delay.
  bool turnScheduled() const { return reloadTimer_.has_value(); }
  /// No turn runs, waits or is due, and no work is asked for (tests and probes).
  bool idle() const { return !reloading_ && !reloadTimer_ && pending_.empty() && waiters_.empty(); }
  /// Asks for the next 500 rows of the open box when the box has more and all its rows show.
  void loadMoreMail();
  /// Drops the cached DMARC verdicts that did not pass, so that the next load asks again.
  void forgetDMARCMisses();
  /// Forgets the work asked for and makes a running turn's answer stale (the bridge changed).
  void dropPending();

  // ---- the blocking loaders (engine pool) ----
  struct Rows {
    std::vector<zarodido::MessageListRow> rows;
    bool more = false;
  };
  struct AllRows {
    std::vector<zarodido::FolderSummary> folders;
    std::vector<zarodido::MessageListRow> rows;
    std::set<std::string> more;
  };
  /// Up to `limit` thread rows of the scope, newest first, page by page.
  static Rows loadRows(zarodido::MailEngine& engine, const zarodido::MessageQuery::Scope& scope, int64_t limit);
  /// The same for unread rows only, in pages of at most 500.
  static Rows loadUnreadRows(zarodido::MailEngine& engine, const zarodido::MessageQuery::Scope& scope,
                             int64_t limit);
  /// `rows` followed by the rows of `unread` it does not hold.
  static std::vector<zarodido::MessageListRow> mergingUnread(const std::vector<zarodido::MessageListRow>& rows,
                                                             const std::vector<zarodido::MessageListRow>& unread);
  /// Every box's rows and the folders. The box named `unreadBox` (the unread filter's) also gets
  /// its unread rows beyond the page.
  static AllRows loadAllRows(zarodido::MailEngine& engine, const zarodido::AppModelAdapting& adapter,
                             const std::map<std::string, int64_t>& limits,
                             const std::optional<std::string>& unreadBox);
  /// The same for the named boxes only (all of them for none).
  static AllRows loadBoxes(zarodido::MailEngine& engine, const zarodido::AppModelAdapting& adapter,
                           const std::map<std::string, int64_t>& limits,
                           const std::optional<std::string>& unreadBox,
                           const std::optional<std::set<std::string>>& boxes);

  // ---- rows to emails ----
  /// What the conversion of rows needs besides the rows.
  struct Conversion {
    const zarodido::AppModelAdapting* adapter = nullptr;
    const std::map<zarodido::FolderID, zarodido::FolderSummary>* folders = nullptr;
    /// Loaded details whose body, attachments, conversation and extras a row keeps.
    const std::map<int64_t, zarodido::Email>* details = nullptr;
    const std::map<zarodido::MessageID, bool>* dmarcPassed = nullptr;
    /// Pending snooze wake dates (Unix seconds) by message id text.
    const std::map<std::string, double>* snoozed = nullptr;
    /// Rows held in the box the user put them in while the engine moves them.
    const std::map<int64_t, EngineCache::HeldBox>* held = nullptr;
    std::unordered_set<std::string> userAddresses;
    zarodido::Date now;
  };
  /// The email of one row: the adapter's, with the loaded detail's parts, a cached DMARC pass,
  /// and "snoozed" as its box while a snooze holds it (not in trash); a row held in a box while
  /// the engine moves it is in that box.
  static zarodido::Email emailOf(const zarodido::MessageListRow& row, const Conversion& conversion);

private:
  friend struct ReloadTurn;
  struct Waiter {
    std::coroutine_handle<> handle;
    std::optional<MainClock::TimerID> timer;
    uint64_t id = 0;
  };
  /// The list work asked for since the last turn.
  struct Pending {
    bool full = false;
    std::set<std::string> boxes;
    std::set<zarodido::MessageID> flagged;
    std::set<zarodido::MessageID> removed;
    std::vector<zarodido::MessageListRow> arrived;
    /// Messages the new-mail events counted, by folder (what the folder counts should grow by).
    std::map<zarodido::FolderID, int64_t> arrivedCounts;
    bool folders = false;
    bool outbox = false;
    /// Rows whose engine move landed, once for each move.
    std::vector<int64_t> released;
    bool empty() const {
      return !full && boxes.empty() && flagged.empty() && removed.empty() && arrived.empty() && !folders && !outbox &&
             released.empty();
    }
  };
  void request(const std::function<void(Pending&)>& add);
  /// At the start of a turn (no other turn runs, this one reads the engine after): the moves that
  /// landed let go of their rows.
  void applyReleases(const std::vector<int64_t>& rows);
  void scheduleTurn();
  QCoro::Task<> runTurn();
  QCoro::Task<> reloadFromEngine(uint64_t epoch);
  QCoro::Task<> patchFromEngine(uint64_t epoch, Pending work);
  /// The box key of a held row (by its engine folder); empty when unknown.
  std::string boxOf(const zarodido::MessageListRow& row) const;
  /// When the selected row is gone: the selection follows its conversation to the row that stands
  /// for it now (conversationRow); with none, the message stays open as the mailbox holds it and
  /// its account's folders are read once to find where it went; with nothing held, nothing is
  /// selected.
  void keepSelection(const std::map<int64_t, zarodido::MessageListRow>& previousRows);
  /// The listed row of the conversation of `gone`: in its folder (a newer message of it took the
  /// row's place there, a draft was saved again), else in another folder of its account; else a
  /// row of that account with the same date, subject and sender (the message itself, which another
  /// client moved, found after it left).
  std::optional<int64_t> conversationRow(const zarodido::MessageListRow& gone) const;
  void endReload(uint64_t epoch);
  void wakeNextWaiter();
  void flashLoadFailure(const std::exception_ptr& error);
  Conversion conversion(const std::map<std::string, double>& snoozed) const;
  void junkBlockedSenders();

  AppStore& store_;
  EngineDriver& driver_;
  EngineCache& cache_;
  /// The pending turn's debounce timer, and when its first request came.
  std::optional<MainClock::TimerID> reloadTimer_;
  std::optional<double> reloadPendingSince_;
  Pending pending_;
  bool reloading_ = false;
  bool reloadAgain_ = false;
  /// The message count of each folder as the last read and the events since explain it.
  std::map<zarodido::FolderID, int64_t> expectedTotals_;
  /// The selection held open after its row left the lists, with that row.
  std::optional<std::pair<int64_t, zarodido::MessageListRow>> held_;
  /// Raised when a reload that outlived its limit is given up, so that its late answer is dropped.
  uint64_t reloadEpoch_ = 0;
  std::deque<Waiter> waiters_;
  uint64_t nextWaiter_ = 1;
  uint64_t reloadsCompleted_ = 0;
  uint64_t patchesCompleted_ = 0;
};

} // namespace brisvane
