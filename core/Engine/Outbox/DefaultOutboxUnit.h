#pragma once

// The outbox unit's implementation (private to Outbox/).

#include "Engine/EngineCore.h"
#include "Engine/Outbox/MailboxOp.h"
#include "Engine/Outbox/OutboxUnit.h"

#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zarodido {

class DefaultOutboxUnit final : public OutboxUnit, private EngineUnit {
public:
  explicit DefaultOutboxUnit(EngineCore& core) : EngineUnit(core) {}

  // ---- The local-first actions (Actions.cpp) ----

  void markRead(const std::vector<MessageID>& ids, bool read) override;
  void setStarred(const std::vector<MessageID>& ids, bool starred) override;
  void move(const std::vector<MessageID>& ids, const FolderID& destination) override;
  void archive(const std::vector<MessageID>& ids) override;
  void delete_(const std::vector<MessageID>& ids) override;
  using AccountMessages = std::vector<std::pair<AccountID, std::vector<StoredMessage>>>;
  AccountMessages groupByAccount(const std::vector<MessageID>& ids);
  std::set<MessageID> localOnlyIDs(const std::vector<StoredMessage>& messages,
                                   const AccountID& accountID);
  void changeFlags(const std::vector<MessageID>& ids, bool add, const MessageFlags& flags);
  /// Moves the messages as stored now; the caller holds localChanges_ since it read them.
  void relocate(const std::vector<StoredMessage>& messages, const AccountID& accountID,
                const FolderID& destination);
  FolderRecord createArchiveFolder(const AccountID& accountID);
  /// What heldNow could not find: how many messages, and the failure of a folder's sync that
  /// would have listed one; the sync obeys the caller's stop (the store's reads do not).
  struct HeldNow {
    std::stop_token caller;
    std::size_t lost = 0;
    std::exception_ptr failure;
  };
  /// The rows to archive of the messages as read before the archive folder was known: those
  /// still stored, and for one whose row is gone the row now holding it where it was; `looked`
  /// counts those found nowhere.
  std::vector<MessageID> heldNow(const AccountID& accountID, const std::vector<StoredMessage>& read,
                                 HeldNow& looked);

  // ---- The worker (OutboxWorker.cpp) ----

  void kickOutbox(const AccountID& accountID) override;
  void drainOutbox(const AccountID& accountID, std::optional<double> maxWait) override;
  void resumeConnectionWaits(const AccountID& accountID) override;
  void resumeAfterServerChange(const AccountID& accountID) override;
  bool changesWaitForConnection(const AccountID& accountID) override;
  void forgetAccount(const AccountID& accountID) override;
  void outboxLoop(const AccountID& accountID);
  void processDueItems(const AccountID& accountID, const std::shared_ptr<AccountRuntime>& runtime);
  void scheduleOutboxWake(const AccountID& accountID);

  // ---- The runner of mailbox operations (OutboxGroups.cpp; the kinds in MailboxOps.cpp and
  // DraftCopies.cpp) ----

  void executeGroup(const AccountID& accountID, const std::vector<OutboxItem>& due,
                    const OutboxItem& first);
  void finishGroup(const MailboxOp& kind, MailboxOpContext& context, const GroupKey& key,
                   const std::vector<ResolvedOp>& active, const GroupResult& result,
                   std::unordered_set<OutboxItemID>& settled);
  /// The group's command went out and failed (context.landing set): each operation is placed
  /// (MailboxOp::place) on a new connection and settled as it found; what is still in the source
  /// fails as the error says; what could not be placed is tried again (its copy may have landed).
  void settleLostAnswer(const MailboxOp& kind, MailboxOpContext& context, const GroupKey& key,
                        const std::vector<ResolvedOp>& unsettled, const MailError& error);
  /// Resets the store's copy of a landing folder the server renumbered (result.renumberedLanding)
  /// to its new numbering, before rows are bound there.
  void takeLandingNumbering(const AccountID& accountID, const GroupResult& result);

  // ---- Failures and the app's control (OutboxFailures.cpp) ----

  std::vector<OutboxItem> outbox(const std::optional<AccountID>& account) override;
  void retryOutboxItem(const OutboxItemID& id) override;
  void discardOutboxItem(const OutboxItemID& id) override;
  /// What a failed attempt leaves known of whether the item's command was carried out: not (no
  /// command of it went out unanswered), not as the server was asked just now (looked), or not
  /// known (one went out, and neither its answer nor a look at where its message is was had).
  enum class CommandOutcome { notCarriedOut, lookedNotCarriedOut, unknown };
  /// What the item's record says of an earlier attempt: unknown while its last error says that
  /// a command of it went out unanswered, else not carried out.
  static CommandOutcome recordedOutcome(const OutboxItem& item);
  void handleOpFailure(const MailboxOp& kind, const AccountID& accountID, const ResolvedOp& op,
                       const MailError& error, CommandOutcome outcome);
  /// handleOpFailure for each operation of a group whose command failed before it went out, but
  /// those about to fail for good whose server holds what they ask (MailboxOp::heldOnServer) end
  /// as done, and those an earlier attempt may have carried out are settled by a look at where
  /// their message is (settleLostAnswer) rather than failed.
  void handleGroupFailure(const MailboxOp& kind, const AccountID& accountID, const GroupKey& key,
                          const std::vector<ResolvedOp>& ops, const MailError& error);
  /// Keeps an item whose outcome is not known in the queue, due at the last back-off, when the
  /// look at where its message is could not be had (error says why) past its last attempt; the
  /// user is told when it first gets there, unless told already for the account since its
  /// server last answered.
  void keepUnsettled(const AccountID& accountID, const ResolvedOp& op, const MailError& error);
  /// The account's server answered a command or a look of the outbox: an item kept unsettled
  /// after this tells the user again.
  void serverAnswered(const AccountID& accountID);
  /// Ends the account's failed flag changes whose message now holds what they asked, as its
  /// folder's sync read it from the server.
  void settleFailedFlagChanges(const AccountID& accountID);
  /// Fails the item for good, its local change taken back first. looked: the server was asked
  /// just now and holds the message where the item takes it from.
  void failForGood(const MailboxOp& kind, const ResolvedOp& op, const MailError& error,
                   bool looked = false);
  /// The kind's revert of the item's local change, on the kind's lane (held meanwhile) while the
  /// account runs. handOverFirst: a move or delete whose message a later queued move or delete
  /// takes on is withdrawn into it instead, in the same hold of localChanges_ as the revert: that
  /// one starts where the server holds the message (see OutboxStore::handOver), the discards
  /// under way carrying it nowhere. handedOver: the item is gone, nothing taken back; otherwise
  /// the row is back and the caller ends the item (movedBack: a later move back to where the
  /// server holds the message went with it, and the row went back as on a discard).
  OutboxHandOver revertOnLane(const MailboxOp& kind, const OutboxItem& item, const Reversal& why,
                              bool handOverFirst = false);
  /// Takes back the local side of a discarded item (not a send) and withdraws it, in that order.
  /// claimed: the worker set the item aside from its group, in flight still (item as it was
  /// before that claim).
  void withdrawReverted(const OutboxItem& item, bool claimed = false);
  /// The items on the discard lists, set aside, being claimed by a discard, or being withdrawn
  /// now: none of them carries its message anywhere a later move of it could start from.
  std::vector<OutboxItemID> withdrawingItems();
  /// The group's command is going out (on), or its attempt has ended: see committed_.
  void markCommitted(const std::vector<ResolvedOp>& group, bool on);
  /// The item with the operation the store holds for it now.
  OutboxItem currentForm(const OutboxItem& item);
  /// Reads again an item the discard has just claimed, as read before the claim: true when a
  /// later move of its message merged into it meanwhile, the item then back in the queue as it
  /// now is, nothing left to discard; else false, item holding what it now asks.
  bool handedToMergedMove(OutboxItem& item);
  /// Takes the claimed item out of its group when the user discarded it (before the group's
  /// command is written): it stays in flight for runDiscards to withdraw. claimed is the item as
  /// the group holds it, its attempt counted.
  bool setAsideIfDiscarded(const AccountID& accountID, const OutboxItem& claimed);
  /// Takes the request to discard the item off the account's list; false when it is not there
  /// (the worker took it).
  bool takeDiscard(const AccountID& accountID, const OutboxItemID& id);
  /// Tells the user that an item they discarded had been carried out on the server first, where
  /// its message's row stands where the item took it: an item gone for another reason (the
  /// user's move back withdrew it, a second click's discard came first) carried nothing out.
  void tellCarriedOut(const OutboxItem& item);
  /// Carries out the account's discard requests, in order (the worker, between its turns); a
  /// failure reaches the app as the account's error, the item left in the outbox.
  void runDiscards(const AccountID& accountID);
  /// Ends the account's discard requests, current first, when the worker is stopping: each item
  /// stays in the outbox (back in the queue where the discard had claimed it), the user told.
  void abandonDiscards(const AccountID& accountID, const OutboxItemID& current);
  /// What the look at a discarded move or delete found: not moved (or nothing to look for: the
  /// row goes back), settled as the outbox would (moved, gone, or told from no copy: the item
  /// ended), or, the row to go back, a copy that may be in the landing folder: one of several
  /// nothing tells apart (untold), or where the message is could not be had (unproven).
  /// landingFolder gets the folder the command puts the message in, when it has one.
  /// What the look before a discard found: not moved (the row goes back), moved (the server
  /// did it: settled as done, the user told), settled otherwise (gone, or told from no copy),
  /// copies nothing tells apart, or no answer from a server that moves by copying.
  enum class DiscardLook { notMoved, moved, settled, untold, unproven };
  DiscardLook lookBeforeDiscard(const MailboxOp& kind, const OutboxItem& item,
                                std::optional<FolderID>& landingFolder);
  void removeMissingMessage(const AccountID& accountID, const ResolvedOp& op);
  /// A moved message whose copy on the server is not told from others (one of several the
  /// landing folder holds, or a source renumbered meanwhile that cannot say whether it still
  /// holds it): the operation ends, its row goes with what is queued for it (the folders' syncs
  /// list the server's copies), and the app hears why.
  void removeUntoldMessage(const AccountID& accountID, const ResolvedOp& op);

  // ---- Draft copies (DraftCopies.cpp) ----

  void deleteServerDraftCopy(const AccountID& accountID,
                             const InternetMessageID& messageID) override;

private:
  /// Held by a local-first action from its read of the messages' rows and queued items to its
  /// store write. Each action queues what it does from where the rows say the messages are; two
  /// at once (two moves of a message made in quick turns, or an undo's move back beside a move
  /// from another caller) would both read the rows as before either, and the later write would
  /// queue a move from where the message no longer is, which finds nothing there and drops the
  /// row while the server still holds the message where the first move put it. The worker's
  /// writes of a row's place take it too, from their read of the row to their write: the binding
  /// of a moved row (finishGroup), the removal of one judged missing or untold, and a revert; an
  /// action then reads the rows as those left them, and they act on the row the user last moved.
  /// The store's transaction is taken inside it. A lane is never waited for while it is held: a
  /// revert takes its lane first (lane, then this), and a sync pass, which holds the lane, never
  /// takes it.
  std::mutex localChanges_;
  /// The messages whose rows had a flag change taken back without the server's flags read
  /// (offline, the look failed or named another copy): the row shows the change's opposite,
  /// which the server may not hold, and no sync that reports no change corrects it. A later mark
  /// of the user is queued for them whatever the row shows (see changeFlags). Under
  /// localChanges_; for this run of the engine (the runs after it go by the folder's cursor, see
  /// guessFlags).
  std::set<MessageID> guessedFlags_;
  /// The row's flags were taken back without the server's: noted in memory, and in its folder's
  /// cursor for the runs that follow, until the folder's next pass reads them all (on the sync
  /// lane, which the caller holds). Under localChanges_.
  void guessFlags(const MessageID& id);
  /// The row's flags are guessed in `folder` (where it is, or where its move puts it): noted in
  /// memory, and in the folder's cursor unless `folders` (the cursors read so far) says it is
  /// marked already. Under localChanges_.
  void guessIn(const MessageID& id, const FolderID& folder, std::map<FolderID, bool>& folders);
  /// Whether the row's flags were guessed, in this run or before it; `folders` holds the
  /// folders' cursors read so far. Under localChanges_.
  bool flagsGuessed(const StoredMessage& message, std::map<FolderID, bool>& folders);
  /// Whether the folder's cursor says its rows' flags were guessed (see flagsGuessed).
  bool folderGuessing(const FolderID& id, std::map<FolderID, bool>& folders);
  /// Runs `write`, the worker's write of where a move or delete put its message's row (bound to
  /// the copy where the server put it, taken back, handed over to a later move): a row whose
  /// flags were guessed, written to another place, is marked as guessing there (see guessIn),
  /// for this run and the runs after it. Under localChanges_.
  void keepingGuess(const OutboxOperation& operation, const std::function<void()>& write);
  /// The accounts whose user was told that a move could not be settled, since their server last
  /// answered the outbox (see keepUnsettled; leaf lock).
  std::mutex unsettledMutex_;
  std::unordered_set<AccountID> unsettledTold_;
  /// The items the user discarded, by account, for the worker to withdraw (leaf lock).
  std::mutex discardsMutex_;
  std::unordered_map<AccountID, std::vector<OutboxItemID>> discards_;
  /// Discarded items the worker took out of their group, claimed, as they were before the claim
  /// (under discardsMutex_).
  std::unordered_map<OutboxItemID, OutboxItem> setAside_;
  /// Each item on the discard lists as the user discarded it, until the worker takes it up: what
  /// tellCarriedOut judges by when the item is gone by then (under discardsMutex_).
  std::unordered_map<OutboxItemID, OutboxItem> discarded_;
  /// The items runDiscards took off the lists and is withdrawing (under discardsMutex_).
  std::unordered_set<OutboxItemID> withdrawingNow_;
  /// The items a call of discardOutboxItem is claiming, or withdrawing itself, once for each such
  /// call under way (under discardsMutex_).
  std::unordered_multiset<OutboxItemID> discarding_;
  /// The items of the group whose command is being written, for that attempt: one discarded now
  /// may still be carried out, and counts as carrying its message (under discardsMutex_).
  std::unordered_set<OutboxItemID> committed_;
};

} // namespace zarodido
