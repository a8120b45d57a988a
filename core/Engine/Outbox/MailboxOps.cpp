// The mailbox operations on stored messages: a flag change, a move and a delete. Each finds its
// message where its reference (or, for a flag change, the message's current row) says, acts on a
// group of one folder's messages in one command, and settles or takes back the local row.

#include "Engine/Outbox/MailboxOp.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"
#include "Engine/EngineSupport.h"

#include "Contracts/UIDSet.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>

namespace zarodido {

namespace {

MailError destinationMissing() {
  return MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                      "destination folder missing");
}

bool isNotFound(const MailError& error) {
  const auto* storage = error.as<MailError::Storage>();
  return storage && storage->kind == StorageFailureKind::notFound;
}

/// Runs a store write of a reversal: swallowed after a refusal, passed on after a discard.
template <class Body> void reversalWrite(const Reversal& why, Body&& body) {
  if (why.refusal) {
    engine::quietly(std::forward<Body>(body));
  } else {
    engine::converted(std::forward<Body>(body));
  }
}

/// What the three kinds share: a message reference to resolve, and the search of messages whose
/// UIDs cannot be trusted.
class MessageOp : public MailboxOp {
public:
  std::optional<std::pair<ResolvedOp, GroupKey>> resolve(const OutboxItem& item,
                                                         MailboxOpContext& context) const final {
    MailStore& store = context.core.store();
    GroupKey key = keyOf(item.operation);
    const OutboxMessageRef& target = targetOf(item.operation);
    auto dropItem = [&] { engine::quietly([&] { store.complete(item.id); }); };

    const std::optional<StoredMessage> stored = engine::orFallback<std::optional<StoredMessage>>(
        std::nullopt, [&] { return store.message(target.messageID); });
    if (!stored && (followsTheMessage() || (!target.uid && !target.internetMessageID))) {
      dropItem();
      return std::nullopt;
    }
    // A moved message's row already points at its destination, so moves and deletes act where
    // the reference says; a flag change follows the message to its current server copy.
    FolderID folderID = target.folderID;
    std::optional<IMAPUID> uid = target.uid;
    if (followsTheMessage() && stored) {
      if (stored->fields.uid) {
        folderID = stored->fields.folderID;
        uid = stored->fields.uid;
      } else if (const std::optional<OutboxMessageRef> source =
                     queuedMoveSource(item.id, target.messageID, context)) {
        // The row waits for a move queued after this change (every change queued before it is
        // done): the message is where that move starts, found by its Message-ID when the UID is
        // not known there. The reference may be older than a move that already ran; waiting for
        // a UID instead would wait for ever, as the move waits for this change.
        folderID = source->folderID;
        uid = source->uid;
      } else if (!target.uid) {
        // Not on the server yet as far as the store knows: try again later, at no attempt's cost.
        const Date later =
            context.core.deps().now().addingTimeInterval(context.core.tuning().unknownUIDRetry);
        engine::quietly([&] { store.markInFlight(item.id); });
        engine::quietly([&] { store.release(item.id, later); });
        return std::nullopt;
      }
    }
    const std::optional<FolderRecord> folder = engine::orFallback<std::optional<FolderRecord>>(
        std::nullopt, [&] { return store.folder(folderID); });
    if (!folder) {
      dropItem();
      return std::nullopt;
    }
    std::optional<InternetMessageID> internetID = target.internetMessageID;
    if (!internetID && stored) internetID = stored->fields.threading.messageID;
    key.folder = folder->id;
    return std::make_pair(ResolvedOp{item, target.messageID, *folder, uid, internetID}, key);
  }

  GroupResult run(IMAPSession& session, const IMAPCapabilities& capabilities, const GroupKey& key,
                  const std::vector<ResolvedOp>& group, MailboxOpContext& context) const final {
    GroupResult result;
    const FolderRecord& folder = group.front().folder;
    const FolderStatus status = session.select(folder.path, false);
    const bool stale = folder.cursor.uidValidity && *folder.cursor.uidValidity != status.uidValidity;
    result.uidValidityChanged = stale;
    std::map<IMAPUID, std::size_t> located;
    std::vector<const ResolvedOp*> renumbered;
    for (std::size_t i = 0; i < group.size(); ++i) {
      const ResolvedOp& op = group[i];
      if (!stale && op.uid) {
        located[*op.uid] = i;
      } else if (stale) {
        renumbered.push_back(&op);
      } else if (op.internetID) {
        const std::vector<IMAPUID> found = engine::exactMessageIDMatches(session, *op.internetID);
        if (found.empty()) {
          result.missing.push_back(op);
        } else {
          located[found.front()] = i;
          result.searchedUIDs[op.item.id] = found.front();
        }
      } else {
        result.missing.push_back(op);
      }
    }
    if (!renumbered.empty()) {
      // The stored UIDs name nothing here: each message is acted on only where one copy alone
      // may be it. Done to the first of several, the change might be done to another message.
      const auto copies = renumberedCopies(session, folder, renumbered, group, context);
      for (std::size_t i = 0; i < group.size(); ++i) {
        const auto found = copies.find(group[i].item.id);
        if (found == copies.end()) continue;
        if (found->second.uid) {
          located[*found->second.uid] = i;
          result.searchedUIDs[group[i].item.id] = *found->second.uid;
        } else if (found->second.several) {
          result.untold.push_back(group[i]);
        } else {
          result.missing.push_back(group[i]);
        }
      }
    }
    if (located.empty()) return result;
    std::vector<IMAPUID> uids;
    for (const auto& [uid, index] : located) uids.push_back(uid);
    act(session, capabilities, key, folder, UIDSet::fromUIDs(uids), result, context);
    if (context.landing) {
      // A server that maps what it moves names every UID it moved; one it does not name (or
      // every one, on a server that maps nothing) is placed as after a lost answer: looked for
      // where the move puts it and where it was. A row bound to no copy would stay for ever (no
      // sync removes a row without a server copy; the folder's own sync lists the copy again).
      std::vector<ResolvedOp> unnamed;
      for (const auto& [uid, index] : located) {
        const bool named = result.mapping && std::find(result.mapping->sourceUIDs.begin(),
                                                       result.mapping->sourceUIDs.end(),
                                                       uid) != result.mapping->sourceUIDs.end();
        if (!named) unnamed.push_back(group[index]);
      }
      if (!unnamed.empty()) placeMoved(session, *context.landing, unnamed, result, context);
    }
    return result;
  }

  GroupResult place(IMAPSession& session, const GroupKey&, const std::vector<ResolvedOp>& group,
                    MailboxOpContext& context) const override {
    GroupResult result;
    if (context.landing) placeMoved(session, *context.landing, group, result, context);
    return result;
  }

protected:
  /// The copies of the landing folder that may be each operation's message, found by its
  /// Message-ID, by item (an operation without one is left out): those the store does not hold
  /// there and that are newer than its last sync of the folder. A copy the store holds is
  /// another message with the same Message-ID, not one the move made; so is one from before the
  /// store's last sync.
  static std::unordered_map<OutboxItemID, std::vector<IMAPUID>>
  findLanded(IMAPSession& session, const FolderRecord& folder, const std::vector<ResolvedOp>& ops,
             MailboxOpContext& context) {
    std::unordered_map<OutboxItemID, std::vector<IMAPUID>> found;
    const FolderStatus status = session.select(folder.path, false);
    const bool stale = folder.cursor.uidValidity && *folder.cursor.uidValidity != status.uidValidity;
    const IMAPUID from = stale ? IMAPUID(1) : folder.cursor.uidNext.value_or(IMAPUID(1));
    const std::set<IMAPUID> held = stale ? std::set<IMAPUID>{} : heldUIDs(folder, context);
    for (const ResolvedOp& op : ops) {
      if (!op.internetID) continue;
      std::vector<IMAPUID>& copies = found[op.item.id];
      for (const IMAPUID& uid : engine::exactMessageIDMatches(session, *op.internetID))
        if (uid >= from && !held.contains(uid)) copies.push_back(uid);
    }
    return found;
  }
  /// The UIDs the store holds rows at in the folder.
  static std::set<IMAPUID> heldUIDs(const FolderRecord& folder, MailboxOpContext& context) {
    std::set<IMAPUID> held;
    for (const LocalUIDEntry& entry : engine::converted(
             [&] { return context.core.store().localEntries(folder.id, std::nullopt); }))
      held.insert(entry.uid);
    return held;
  }
  /// Places moved operations (see MailboxOp::place) into result, on the session: the landing
  /// folder searched by Message-ID first; for those it does not hold, the source asked whether it
  /// still has them (by UID, or by Message-ID under another UIDVALIDITY); those gone from it and
  /// without a Message-ID are recognised in the landing folder among the copies the store does
  /// not hold, by size, internal date, subject and date. A copy is bound only when it alone fits
  /// and fits that message alone; a message whose place nothing tells is left as not moved.
  static void placeMoved(IMAPSession& session, const FolderRecord& landing,
                         const std::vector<ResolvedOp>& ops, GroupResult& result,
                         MailboxOpContext& context) {
    // A copy found by Message-ID is bound when it alone may be the message and no other
    // operation of the group may be it too; several that may be (a twin another client put
    // there, two messages with one Message-ID) tell nothing, and the message is placed by
    // whether the source still holds it.
    const auto landed = findLanded(session, landing, ops, context);
    std::map<IMAPUID, int> claimed;
    for (const auto& [item, copies] : landed)
      for (const IMAPUID& uid : copies) ++claimed[uid];
    std::unordered_set<OutboxItemID> ambiguous;
    for (const auto& [item, copies] : landed) {
      if (copies.size() == 1 && claimed[copies.front()] == 1) {
        result.landedUIDs[item] = copies.front();
      } else if (!copies.empty()) {
        ambiguous.insert(item);
      }
    }
    const FolderRecord& source = ops.front().folder;
    if (!session.capabilities().supportsMove()) finishCopiedMoves(session, source, ops, result);
    std::vector<const ResolvedOp*> open;
    for (const ResolvedOp& op : ops)
      if (!result.landedUIDs.contains(op.item.id)) open.push_back(&op);
    if (open.empty()) return;

    const FolderStatus status = session.select(source.path, false);
    const bool stale = source.cursor.uidValidity && *source.cursor.uidValidity != status.uidValidity;
    const auto sourceUID = [&](const ResolvedOp& op) -> std::optional<IMAPUID> {
      if (auto searched = result.searchedUIDs.find(op.item.id); searched != result.searchedUIDs.end())
        return searched->second;
      return stale ? std::nullopt : op.uid;
    };
    std::vector<IMAPUID> asked;
    for (const ResolvedOp* op : open)
      if (auto uid = sourceUID(*op)) asked.push_back(*uid);
    std::set<IMAPUID> present;
    if (!asked.empty())
      for (const IMAPMessageSummary& summary :
           session.fetchSummaries(UIDSet::fromUIDs(asked), SummaryFetchOptions::flagsOnly))
        present.insert(summary.uid);
    std::vector<const ResolvedOp*> left, unnamed;
    for (const ResolvedOp* op : open) {
      bool gone = false;
      if (auto uid = sourceUID(*op)) {
        gone = !present.contains(*uid);
      } else if (op->internetID) {
        gone = engine::exactMessageIDMatches(session, *op->internetID).empty();
      }
      if (!gone) continue; // still in the source, or nothing tells: not moved
      left.push_back(op);
      if (!op->internetID) unnamed.push_back(op);
    }
    const std::unordered_map<OutboxItemID, Fit> fits =
        unnamed.empty() ? std::unordered_map<OutboxItemID, Fit>{}
                        : fittingCopies(session, landing, unnamed, context);
    std::map<IMAPUID, int> fitted; // how many of the messages each copy fits
    for (const auto& [item, fit] : fits)
      for (const IMAPUID& uid : fit.copies) ++fitted[uid];
    for (const ResolvedOp* op : left) {
      const auto found = fits.find(op->item.id);
      if (ambiguous.contains(op->item.id)) {
        result.untold.push_back(*op); // gone from the source to one of several copies
      } else if (op->internetID || found == fits.end() || found->second.copies.empty()) {
        result.missing.push_back(*op); // searched for by its Message-ID, or no copy fits
      } else if (found->second.known && found->second.copies.size() == 1 &&
                 fitted[found->second.copies.front()] == 1) {
        result.landedUIDs[op->item.id] = found->second.copies.front();
      } else {
        result.untold.push_back(*op);
      }
    }
  }
  /// On a server without MOVE a move is a copy, then a \\Deleted mark and an expunge of the
  /// source's messages; an answer lost between them leaves the message in both folders. Where
  /// the landing folder holds the move's own copy and the source still holds the message, the
  /// move is finished there: left as it is, the source's message would be listed by no sync (the
  /// row names the copy) and a retry would copy it once more.
  static void finishCopiedMoves(IMAPSession& session, const FolderRecord& source,
                                const std::vector<ResolvedOp>& ops, const GroupResult& result) {
    const FolderStatus status = session.select(source.path, false);
    if (source.cursor.uidValidity && *source.cursor.uidValidity != status.uidValidity) return;
    std::vector<IMAPUID> asked;
    for (const ResolvedOp& op : ops)
      if (op.uid && result.landedUIDs.contains(op.item.id)) asked.push_back(*op.uid);
    if (asked.empty()) return;
    std::vector<IMAPUID> present;
    for (const IMAPMessageSummary& summary :
         session.fetchSummaries(UIDSet::fromUIDs(asked), SummaryFetchOptions::flagsOnly))
      present.push_back(summary.uid);
    if (present.empty()) return;
    const UIDSet set = UIDSet::fromUIDs(present);
    session.storeFlags(set, FlagOperation::add, MessageFlags(MessageFlags::System::deleted, {}), true);
    session.expunge(set);
  }
  /// The most copies of a folder that are compared with a message's stored row: the landing
  /// folder's that the store does not hold, or the candidates of a renumbered folder.
  static constexpr std::size_t unheldCopyLimit = 50;
  /// The copies of the landing folder that may be a message without a Message-ID.
  struct Fit {
    std::vector<IMAPUID> copies;
    /// False when the stored row cannot be read or has no internal date: every copy the store
    /// does not hold may be the message, and none is bound.
    bool known = true;
  };
  /// The copies of the landing folder that the store does not hold and that fit each operation's
  /// stored row (its message has no Message-ID), by item.
  static std::unordered_map<OutboxItemID, Fit>
  fittingCopies(IMAPSession& session, const FolderRecord& landing,
                const std::vector<const ResolvedOp*>& ops, MailboxOpContext& context) {
    MailStore& store = context.core.store();
    const FolderStatus status = session.select(landing.path, false);
    const std::set<IMAPUID> held = heldUIDs(landing, context);
    // The copies a move put there are newer than those the store knew of at its last sync.
    const bool stale = landing.cursor.uidValidity && *landing.cursor.uidValidity != status.uidValidity;
    const IMAPUID from = stale ? IMAPUID(1) : landing.cursor.uidNext.value_or(IMAPUID(1));
    std::vector<IMAPUID> unheld;
    for (const IMAPUID& uid : session.uidSearch(IMAPSearchCriteria::uids(UIDRange::from(from))))
      if (uid >= from && (stale || !held.contains(uid))) unheld.push_back(uid);
    std::unordered_map<OutboxItemID, Fit> fits;
    if (unheld.empty() || unheld.size() > unheldCopyLimit) {
      // None, or more than a look at each is worth (a folder the store holds little of): no
      // copy is bound.
      for (const ResolvedOp* op : ops) fits[op->item.id] = Fit{unheld, unheld.empty()};
      return fits;
    }
    const std::vector<IMAPMessageSummary> summaries =
        session.fetchSummaries(UIDSet::fromUIDs(unheld), SummaryFetchOptions::listSync);
    for (const ResolvedOp* op : ops) {
      const std::optional<StoredMessage> row = engine::orFallback<std::optional<StoredMessage>>(
          std::nullopt, [&] { return store.message(op->messageID); });
      Fit& fit = fits[op->item.id];
      fit.known = row && row->fields.internalDate;
      for (const IMAPMessageSummary& summary : summaries)
        if (!fit.known || fitsRow(summary, *row, std::nullopt)) fit.copies.push_back(summary.uid);
    }
    return fits;
  }
  /// Whether a server copy (a list-sync summary) may be the stored row's message: the same
  /// Message-ID (or none on both), size, internal date, subject and date, none of which a
  /// server changes on a message.
  static bool fitsRow(const IMAPMessageSummary& summary, const StoredMessage& row,
                      const std::optional<InternetMessageID>& messageID) {
    if (!summary.headers || summary.internalDate != row.fields.internalDate ||
        summary.size != row.fields.size || summary.headers->subject != row.fields.subject ||
        (summary.headers->date && *summary.headers->date != row.fields.date))
      return false;
    const auto& carried = summary.headers->messageID;
    return messageID ? carried && carried->normalizedKey() == messageID->normalizedKey() : !carried;
  }
  /// Where an operation's message is in a folder renumbered since the store's last look at it.
  struct RenumberedCopy {
    /// The copy, when it alone may be the message.
    std::optional<IMAPUID> uid;
    /// More than one copy may be it, or the one that fits may as well be another row's message.
    bool several = false;
  };
  /// The copy of the (renumbered) selected folder that is each operation's message, by item:
  /// found by its Message-ID or, without one, by its arrival, and bound only when one copy alone
  /// fits its stored row (see fitsRow) and fits no other row that may be held there: the
  /// store's other rows in the folder, the group's other messages, those a queued move or
  /// delete takes from the folder. An operation whose row cannot be read is bound by its
  /// Message-ID alone, when no other row carries it there. None for an operation that no copy
  /// fits.
  static std::unordered_map<OutboxItemID, RenumberedCopy>
  renumberedCopies(IMAPSession& session, const FolderRecord& folder,
                   const std::vector<const ResolvedOp*>& ops, const std::vector<ResolvedOp>& group,
                   MailboxOpContext& context) {
    MailStore& store = context.core.store();
    const auto rowOf = [&](const MessageID& id) {
      return engine::orFallback<std::optional<StoredMessage>>(std::nullopt,
                                                              [&] { return store.message(id); });
    };
    std::vector<StoredMessage> others; // rows that may be a copy of the folder
    for (const ResolvedOp& op : group)
      if (auto row = rowOf(op.messageID)) others.push_back(*row);
    // A row moved away whose move has not run yet: its copy is still here.
    for (const OutboxItem& item : engine::orFallback<std::vector<OutboxItem>>(
             {}, [&] { return store.items(context.accountID); }))
      if (const OutboxMessageRef* source = movedFrom(item.operation);
          source && source->folderID == folder.id)
        if (auto row = rowOf(source->messageID)) others.push_back(*row);
    if (std::any_of(ops.begin(), ops.end(), [](const ResolvedOp* op) { return !op->internetID; })) {
      // The folder's rows without a Message-ID, read a page at a time.
      const std::vector<LocalUIDEntry> entries = engine::orFallback<std::vector<LocalUIDEntry>>(
          {}, [&] { return store.localEntries(folder.id, std::nullopt); });
      constexpr std::size_t page = 500;
      for (std::size_t at = 0; at < entries.size(); at += page) {
        std::vector<MessageID> ids;
        for (std::size_t i = at; i < std::min(entries.size(), at + page); ++i)
          ids.push_back(entries[i].id);
        for (const StoredMessage& row : engine::orFallback<std::vector<StoredMessage>>(
                 {}, [&] { return store.messages(ids); }))
          if (!row.fields.threading.messageID) others.push_back(row);
      }
    }
    std::unordered_map<OutboxItemID, RenumberedCopy> found;
    for (const ResolvedOp* op : ops) {
      RenumberedCopy& copy = found[op->item.id];
      const std::optional<StoredMessage> row = rowOf(op->messageID);
      const bool known = row && row->fields.internalDate;
      std::vector<const StoredMessage*> rivals;
      for (const StoredMessage& other : others)
        if (other.id != op->messageID) rivals.push_back(&other);
      std::vector<StoredMessage> namesakes;
      std::vector<IMAPUID> candidates;
      if (op->internetID) {
        candidates = engine::exactMessageIDMatches(session, *op->internetID);
        namesakes = engine::orFallback<std::vector<StoredMessage>>(
            {}, [&] { return store.messages(context.accountID, *op->internetID); });
        for (const StoredMessage& other : namesakes)
          if (other.id != op->messageID && other.fields.folderID == folder.id)
            rivals.push_back(&other);
      } else if (known) {
        candidates = arrivedCopies(session, *row);
      }
      if (candidates.empty()) continue;
      const bool namesakeHere =
          std::any_of(rivals.begin(), rivals.end(), [&](const StoredMessage* rival) {
            const auto& carried = rival->fields.threading.messageID;
            return carried && op->internetID &&
                   carried->normalizedKey() == op->internetID->normalizedKey();
          });
      if (candidates.size() > unheldCopyLimit || (!known && namesakeHere)) {
        copy.several = true;
        continue;
      }
      std::vector<IMAPUID> fitting;
      for (const IMAPMessageSummary& summary :
           session.fetchSummaries(UIDSet::fromUIDs(candidates), SummaryFetchOptions::listSync)) {
        if (known && !fitsRow(summary, *row, op->internetID)) continue;
        fitting.push_back(summary.uid);
        for (const StoredMessage* rival : rivals)
          if (fitsRow(summary, *rival, rival->fields.threading.messageID)) copy.several = true;
      }
      if (fitting.size() > 1) copy.several = true;
      if (fitting.size() == 1 && !copy.several) copy.uid = fitting.front();
    }
    return found;
  }
  /// The copies of the selected folder that may be the row's message (without a Message-ID) by
  /// its arrival: received since the day before its internal date (the server's day may be
  /// another zone's) and, when those are more than are worth a look, of them those whose text
  /// holds its subject. A text search that finds none of them tells nothing: all are given.
  static std::vector<IMAPUID> arrivedCopies(IMAPSession& session, const StoredMessage& row) {
    std::vector<IMAPUID> since = session.uidSearch(
        IMAPSearchCriteria::since(row.fields.internalDate->addingTimeInterval(-24 * 60 * 60)));
    if (since.size() <= unheldCopyLimit || row.fields.subject.empty()) return since;
    std::vector<IMAPUID> bySubject =
        session.uidSearch(IMAPSearchCriteria::text(row.fields.subject));
    std::sort(since.begin(), since.end());
    std::sort(bySubject.begin(), bySubject.end());
    std::vector<IMAPUID> both;
    std::set_intersection(since.begin(), since.end(), bySubject.begin(), bySubject.end(),
                          std::back_inserter(both));
    return both.empty() ? since : both;
  }
  /// The reference of the oldest queued move or delete of the message other than the item (none
  /// when the outbox cannot be read).
  static std::optional<OutboxMessageRef> queuedMoveSource(const OutboxItemID& item,
                                                          const MessageID& message,
                                                          MailboxOpContext& context) {
    const std::vector<OutboxItem> items = engine::orFallback<std::vector<OutboxItem>>(
        {}, [&] { return context.core.store().items(context.accountID); });
    for (const OutboxItem& other : items) {
      if (other.id == item || other.state != OutboxState::queued) continue;
      const OutboxMessageRef* source = movedFrom(other.operation);
      if (source && source->messageID == message) return *source;
    }
    return std::nullopt;
  }
  /// Where a move or delete takes its message from (none for other kinds).
  static const OutboxMessageRef* movedFrom(const OutboxOperation& operation) {
    if (const auto* move = operation.as<OutboxOperation::Move>()) return &move->target;
    if (const auto* deletion = operation.as<OutboxOperation::Delete>()) return &deletion->target;
    return nullptr;
  }
  /// The key fields of the operation (the folder is the resolver's).
  virtual GroupKey keyOf(const OutboxOperation& operation) const = 0;
  virtual const OutboxMessageRef& targetOf(const OutboxOperation& operation) const = 0;
  /// Whether the operation follows its message to its current row (a flag change) rather than
  /// acting where its reference says (a move or delete queued after the row moved locally).
  virtual bool followsTheMessage() const { return false; }
  /// The one command on the located messages of the selected folder.
  virtual void act(IMAPSession& session, const IMAPCapabilities& capabilities, const GroupKey& key,
                   const FolderRecord& folder, const UIDSet& set, GroupResult& result,
                   MailboxOpContext& context) const = 0;

  /// Binds a moved message's row to where the server put it, unless it has moved on since.
  static void bindMoved(const ResolvedOp& op, const FolderID& newFolder, const GroupResult& result,
                        MailboxOpContext& context) {
    // The mapping names source UIDs as the command used them: the UID a Message-ID search found
    // (the stored one of an old UIDVALIDITY, or none known, as for a move queued while the one
    // before it was still on its way).
    std::optional<IMAPUID> source = op.uid;
    if (auto searched = result.searchedUIDs.find(op.item.id); searched != result.searchedUIDs.end())
      source = searched->second;
    std::optional<IMAPUID> newUID;
    if (auto landed = result.landedUIDs.find(op.item.id); landed != result.landedUIDs.end()) {
      newUID = landed->second;
    } else if (result.mapping && source) {
      const auto& sources = result.mapping->sourceUIDs;
      const auto at = std::find(sources.begin(), sources.end(), *source);
      const auto index = static_cast<std::size_t>(at - sources.begin());
      if (at != sources.end() && index < result.mapping->destinationUIDs.size())
        newUID = result.mapping->destinationUIDs[index];
    }
    // A row the user moved on meanwhile (an undo while the move was on its way) keeps its place;
    // its queued move then starts from this copy.
    try {
      context.core.store().bindMovedMessage(op.messageID, newFolder, newUID);
    } catch (...) {
      const MailError error = MailError::wrapping(std::current_exception());
      if (!isNotFound(error)) throw error; // the row or folder gone meanwhile is no failure
    }
  }

  /// Puts a moved or deleted row back where its reference says, when the server refused the
  /// change or (while the row is not synced) the user discarded it.
  static void putBack(const OutboxMessageRef& target, const Reversal& why,
                      MailboxOpContext& context) {
    MailStore& store = context.core.store();
    if (!why.refusal) {
      const std::optional<StoredMessage> message =
          engine::converted([&] { return store.message(target.messageID); });
      if (!message || message->localState == MessageLocalState::synced) return;
    }
    reversalWrite(why, [&] { store.revertLocalChange(target.messageID, target.folderID, target.uid); });
    context.core.emit(EngineEvent::flagsChanged(context.accountID, {target.messageID}));
  }
};

class SetFlagsOp final : public MessageOp {
public:
  void settle(const ResolvedOp&, const GroupKey&, const GroupResult&,
              MailboxOpContext&) const override {}

  void revert(const OutboxItem& item, const Reversal& why,
              MailboxOpContext& context) const override {
    const auto& change = *item.operation.as<OutboxOperation::SetFlags>();
    // The server will not take the change (or the user withdrew it), so the server's flags stand:
    // the local copy takes back what the change did (the change was queued only where it altered
    // the flags), or it would stay apart from the server through every later sync that reports no
    // change for the message. After a refusal the app hears why, as nothing else on screen would
    // say why the flag came back.
    const FlagOperation undo =
        change.operation == FlagOperation::add ? FlagOperation::remove : FlagOperation::add;
    reversalWrite(why, [&] {
      context.core.store().applyLocalFlags({change.target.messageID}, undo, change.flags);
    });
    context.core.emit(EngineEvent::flagsChanged(context.accountID, {change.target.messageID}));
    if (why.refusal) context.core.emit(EngineEvent::syncError(context.accountID, *why.refusal));
  }

protected:
  GroupKey keyOf(const OutboxOperation& operation) const override {
    const auto& flags = *operation.as<OutboxOperation::SetFlags>();
    GroupKey key;
    key.kind = OutboxOperation::Kind::setFlags;
    key.flagOperation = flags.operation;
    key.flags = flags.flags;
    return key;
  }
  const OutboxMessageRef& targetOf(const OutboxOperation& operation) const override {
    return operation.as<OutboxOperation::SetFlags>()->target;
  }
  bool followsTheMessage() const override { return true; }
  void act(IMAPSession& session, const IMAPCapabilities&, const GroupKey& key, const FolderRecord&,
           const UIDSet& set, GroupResult&, MailboxOpContext&) const override {
    session.storeFlags(set, key.flagOperation.value_or(FlagOperation::add),
                       key.flags.value_or(MessageFlags()), true);
  }
};

class MoveOp final : public MessageOp {
public:
  void settle(const ResolvedOp& op, const GroupKey& key, const GroupResult& result,
              MailboxOpContext& context) const override {
    if (key.destination) bindMoved(op, *key.destination, result, context);
  }
  void revert(const OutboxItem& item, const Reversal& why,
              MailboxOpContext& context) const override {
    putBack(item.operation.as<OutboxOperation::Move>()->target, why, context);
  }

protected:
  GroupKey keyOf(const OutboxOperation& operation) const override {
    GroupKey key;
    key.kind = OutboxOperation::Kind::move;
    key.destination = operation.as<OutboxOperation::Move>()->destination;
    return key;
  }
  const OutboxMessageRef& targetOf(const OutboxOperation& operation) const override {
    return operation.as<OutboxOperation::Move>()->target;
  }
  void act(IMAPSession& session, const IMAPCapabilities&, const GroupKey& key, const FolderRecord&,
           const UIDSet& set, GroupResult& result, MailboxOpContext& context) const override {
    if (!key.destination) throw destinationMissing();
    const std::optional<FolderRecord> destination =
        engine::converted([&] { return context.core.store().folder(*key.destination); });
    if (!destination) throw destinationMissing();
    context.landing = *destination;
    result.mapping = session.move(set, destination->path);
  }
};

class DeleteOp final : public MessageOp {
public:
  void settle(const ResolvedOp& op, const GroupKey&, const GroupResult& result,
              MailboxOpContext& context) const override {
    if (result.movedToTrash) {
      bindMoved(op, result.movedToTrash->id, result, context);
    } else if (result.expunged) {
      engine::converted(
          [&] { context.core.store().removeMessages(std::vector<MessageID>{op.messageID}); });
    }
  }
  void revert(const OutboxItem& item, const Reversal& why,
              MailboxOpContext& context) const override {
    putBack(item.operation.as<OutboxOperation::Delete>()->target, why, context);
  }
  GroupResult place(IMAPSession& session, const GroupKey& key,
                    const std::vector<ResolvedOp>& group,
                    MailboxOpContext& context) const override {
    GroupResult result = MessageOp::place(session, key, group, context);
    result.movedToTrash = context.landing;
    return result;
  }

protected:
  GroupKey keyOf(const OutboxOperation&) const override {
    GroupKey key;
    key.kind = OutboxOperation::Kind::delete_;
    return key;
  }
  const OutboxMessageRef& targetOf(const OutboxOperation& operation) const override {
    return operation.as<OutboxOperation::Delete>()->target;
  }
  void act(IMAPSession& session, const IMAPCapabilities& capabilities, const GroupKey&,
           const FolderRecord& folder, const UIDSet& set, GroupResult& result,
           MailboxOpContext& context) const override {
    // In Trash, or without one, a delete is for good; elsewhere it is a move to Trash.
    const std::vector<FolderRecord> folders =
        engine::converted([&] { return context.core.store().folders(context.accountID); });
    const std::optional<FolderRecord> trash = engine::firstWithRole(folders, FolderRole::trash);
    if (folder.role != FolderRole::trash && trash) {
      context.landing = *trash;
      result.mapping = session.move(set, trash->path);
      result.movedToTrash = *trash;
      return;
    }
    session.storeFlags(set, FlagOperation::add, MessageFlags(MessageFlags::System::deleted, {}),
                       true);
    if (capabilities.supportsUIDPlus()) {
      session.expunge(set);
      result.expunged = true;
    }
  }
};

} // namespace

IMAPLane MailboxOp::lane() const { return IMAPLane::sync; }

const MailboxOp& draftCopyOp();

const MailboxOp* mailboxOpFor(OutboxOperation::Kind kind) {
  static const SetFlagsOp setFlags;
  static const MoveOp move;
  static const DeleteOp deletion;
  switch (kind) {
  case OutboxOperation::Kind::setFlags:
    return &setFlags;
  case OutboxOperation::Kind::move:
    return &move;
  case OutboxOperation::Kind::delete_:
    return &deletion;
  case OutboxOperation::Kind::saveDraft:
    return &draftCopyOp();
  case OutboxOperation::Kind::send:
    return nullptr;
  }
  return nullptr;
}

} // namespace zarodido
