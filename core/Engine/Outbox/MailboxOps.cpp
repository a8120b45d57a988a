// The mailbox operations on stored messages: a flag change, a move and a delete. Each finds its
// message where its reference (or, for a flag change, the message's current row) says, acts on a
// group of one folder's messages in one command, and settles or takes back the local row.

#include "Engine/Outbox/MailboxOp.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"
#include "Engine/EngineSupport.h"

#include "Contracts/UIDSet.h"
#include "Platform/Crypto/SHA256.h"
#include "Support/JSON/Coding.h"
#include "Support/Text/Hex.h"

#include <algorithm>
#include <iterator>
#include <limits>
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

    // A read that fails (the engine stopping cancels the store's reads) says nothing of the
    // message or its folder: it throws, the item left as it was for a later turn. Taken for a
    // message or folder gone, the item would end undone while its row waits where the user put
    // it, bound to no server copy, and the server keeps the message where it was.
    const std::optional<StoredMessage> stored =
        engine::converted([&] { return store.message(target.messageID); });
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
    const std::optional<FolderRecord> folder =
        engine::converted([&] { return store.folder(folderID); });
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
    const std::optional<FolderRecord> landing = landingOf(key, folder, context);
    if (landing && key.kind == OutboxOperation::Kind::delete_) result.movedToTrash = *landing;
    std::vector<ResolvedOp> acting = group;
    if (landing) {
      // An earlier attempt whose answer was lost may have left its copy in the landing folder
      // with the message still in the source (its look failed too, or could not tell, or the app
      // quit before the answer or the look): a server without MOVE moves by copying, and one
      // with MOVE may still be carrying out the command of a connection that is gone, its copy
      // made and the source's message not yet expunged. A retry looks first, as after a lost
      // answer: copying or moving again would leave the message twice in the landing folder
      // (the server's own expunge then finds nothing left to do). An attempt the app's quit cut
      // short leaves no error, only the note that its command went out (SentAt).
      std::vector<ResolvedOp> retried;
      const SentNotes notes = sentNotes(context);
      std::erase_if(acting, [&](const ResolvedOp& op) {
        if (!op.item.lastError && !notes.contains(op.item.id)) return false;
        retried.push_back(op);
        return true;
      });
      if (!retried.empty()) {
        context.landing = *landing;
        placeMoved(session, *landing, retried, group, result, context, false);
        for (const ResolvedOp& op : retried)
          if (!decided(result, op)) acting.push_back(op);
      }
    }
    if (acting.empty()) {
      // Every one placed by its look: the copies bound are still theirs alone.
      if (landing) noteTaken(*landing, group, result, context);
      return result;
    }

    const FolderStatus status = session.select(folder.path, false);
    const bool stale = renumbered(folder, status);
    result.uidValidityChanged = stale;
    std::map<IMAPUID, std::size_t> located;
    // Operations the source does not hold where their reference says: those of a move are looked
    // for where the move puts them (an earlier attempt may have moved them, its answer lost).
    std::vector<ResolvedOp> unfound;
    const auto copies = findInSource(session, folder, stale, acting, context);
    for (std::size_t i = 0; i < acting.size(); ++i) {
      const ResolvedOp& op = acting[i];
      const SourceCopy& copy = copies.at(op.item.id);
      if (copy.several && !landing) {
        // Done on one of the copies it might act on another message.
        result.untold.push_back(op);
      } else if (copy.uid && !located.contains(*copy.uid)) {
        located[*copy.uid] = i;
        if (copy.searched) result.searchedUIDs[op.item.id] = *copy.uid;
      } else {
        unfound.push_back(op);
      }
    }
    if (!landing) {
      for (ResolvedOp& op : unfound) result.missing.push_back(std::move(op));
      unfound.clear();
    }
    if (!located.empty()) {
      std::vector<IMAPUID> uids;
      std::vector<const ResolvedOp*> sent;
      for (const auto& [uid, index] : located) {
        uids.push_back(uid);
        sent.push_back(&acting[index]);
      }
      if (landing) {
        noteSent(*landing, sent, context);
        markSent(sent, context);
      }
      context.landing = landing;
      act(session, capabilities, key, folder, UIDSet::fromUIDs(uids), result, context);
      if (landing && result.mapping) takeHeardNumbering(*landing, *result.mapping, result);
    }
    if (landing) {
      // A server that maps what it moves names every UID it moved; one it does not name (or
      // every one, on a server that maps nothing) is placed as after a lost answer: looked for
      // where the move puts it and where it was. A row bound to no copy would stay for ever (no
      // sync removes a row without a server copy; the folder's own sync lists the copy again).
      std::vector<ResolvedOp> unnamed = std::move(unfound);
      for (const auto& [uid, index] : located) {
        const bool named = result.mapping && std::find(result.mapping->sourceUIDs.begin(),
                                                       result.mapping->sourceUIDs.end(),
                                                       uid) != result.mapping->sourceUIDs.end();
        if (!named) unnamed.push_back(acting[index]);
      }
      if (!unnamed.empty()) {
        context.landing = landing;
        placeMoved(session, *landing, unnamed, group, result, context, true);
      }
      noteTaken(*landing, group, result, context);
    }
    return result;
  }

  std::optional<FolderRecord> landing(const GroupKey& key, const FolderRecord& source,
                                      MailboxOpContext& context) const final {
    return landingOf(key, source, context);
  }

  GroupResult place(IMAPSession& session, const GroupKey&, const std::vector<ResolvedOp>& group,
                    MailboxOpContext& context) const override {
    GroupResult result;
    if (context.landing) {
      placeMoved(session, *context.landing, group, group, result, context, false);
      noteTaken(*context.landing, group, result, context);
    }
    return result;
  }

protected:
  /// Whether the server numbers the folder's messages otherwise than the store last saw.
  static bool renumbered(const FolderRecord& folder, const FolderStatus& status) {
    return folder.cursor.uidValidity && *folder.cursor.uidValidity != status.uidValidity;
  }
  /// The new UIDs an answer names hold under the UIDVALIDITY it names. When the landing folder
  /// was renumbered since the store last saw it, it takes that numbering before the moved rows
  /// are bound there (as after a look that finds it renumbered): bound beside the old one, the
  /// folder's next sync would reset them, dropping the rows and what is queued for them.
  static void takeHeardNumbering(const FolderRecord& landing, const IMAPUIDMapping& mapping,
                                 GroupResult& result) {
    if (landing.cursor.uidValidity && *landing.cursor.uidValidity != mapping.destinationUIDValidity)
      result.renumberedLanding = std::make_pair(landing.id, mapping.destinationUIDValidity);
  }
  /// Where the selected source may hold an operation's message.
  struct SourceCopy {
    /// The UID its reference names, or the copy found by Message-ID, or (without one) the only
    /// copy that fits its stored row (none when several may be it).
    std::optional<IMAPUID> uid;
    /// Whether the UID was searched for rather than named by the reference.
    bool searched = false;
    /// Whether more than one copy may be the message, or the fit could not be judged.
    bool several = false;
  };
  /// Where the selected source (renumbered by the server when stale) holds each operation's
  /// message, by item (every operation has an entry). A message named by a UID of the stored
  /// numbering is taken to be there; the caller asks the server when it needs to know.
  static std::unordered_map<OutboxItemID, SourceCopy>
  findInSource(IMAPSession& session, const FolderRecord& source, bool stale,
               const std::vector<ResolvedOp>& ops, MailboxOpContext& context) {
    std::unordered_map<OutboxItemID, SourceCopy> copies;
    for (const ResolvedOp& op : ops) copies[op.item.id];
    if (stale) {
      // The stored UIDs name nothing here: a message is found only where one copy alone may be
      // it (see renumberedCopies).
      std::vector<const ResolvedOp*> all;
      for (const ResolvedOp& op : ops) all.push_back(&op);
      for (const auto& [item, copy] : renumberedCopies(session, source, all, ops, context))
        copies[item] = SourceCopy{copy.uid, true, copy.several};
      return copies;
    }
    // The outbox, read once when a message is looked for by its Message-ID (none when it cannot
    // be read: namesakesIn then takes no copy).
    std::optional<std::optional<std::vector<OutboxItem>>> items;
    const auto queued = [&]() -> const std::optional<std::vector<OutboxItem>>& {
      if (!items)
        items = engine::orFallback<std::optional<std::vector<OutboxItem>>>(
            std::nullopt, [&] { return context.core.store().items(context.accountID); });
      return *items;
    };
    std::vector<const ResolvedOp*> bare;
    for (const ResolvedOp& op : ops) {
      SourceCopy& copy = copies[op.item.id];
      if (op.uid) {
        copy.uid = op.uid;
      } else if (op.internetID) {
        const std::vector<IMAPUID> found = copiesCarrying(session, *op.internetID);
        // A copy another row holds is that row's message; a row moved here without a UID yet may
        // be any copy with the Message-ID. Several left, or a row that may be one of them:
        // nothing says which is this one, and done to one it might be done to another message.
        if (!found.empty()) {
          const Namesakes others = namesakesIn(source, op, queued(), context);
          std::vector<IMAPUID> left;
          for (const IMAPUID& uid : found)
            if (!others.held.contains(uid)) left.push_back(uid);
          if (left.size() == 1 && !others.unbound) {
            copy = SourceCopy{left.front(), true};
          } else if (found.size() == 1 && left.empty() && !others.unbound) {
            copy = copyListedAfterReset(op, source, found.front(), context);
          }
          copy.several = !copy.uid;
        }
      } else {
        bare.push_back(&op);
      }
    }
    if (bare.empty()) return copies;
    // Without a UID or a Message-ID, a message is recognised by what its stored row says.
    const auto fits = fittingCopies(session, source, bare, context);
    const auto fitted = countFits(fits);
    for (const ResolvedOp* op : bare) {
      const Fit& fit = fits.at(op->item.id);
      if (const std::optional<IMAPUID> one = onlyCopy(fit, fitted)) {
        copies[op->item.id] = SourceCopy{*one, true};
      } else if (!fit.copies.empty() || !fit.known) {
        copies[op->item.id].several = true;
      }
    }
    return copies;
  }
  /// Where the one copy with an operation's Message-ID is held by a row of its own: a move or
  /// delete whose UID the source's reset cleared (another client renumbered the folder) named
  /// that copy, which the folder's sync then listed anew (a row moved away, or gone with the
  /// reset, is matched by UID alone). The store judges whether that row is the message's and
  /// drops it, the item taking the copy, in one transaction (see takeCopyListedAfterReset); any
  /// other row holding the copy is another message sharing the Message-ID, never taken.
  static SourceCopy copyListedAfterReset(const ResolvedOp& op, const FolderRecord& source,
                                         const IMAPUID& uid, MailboxOpContext& context) {
    const OutboxMessageRef* target = movedFrom(op.item.operation);
    if (!target || target->folderID != source.id || !target->clearedByReset())
      return {};
    const std::optional<MessageID> dropped =
        engine::orFallback<std::optional<MessageID>>(std::nullopt, [&] {
          return context.core.store().takeCopyListedAfterReset(op.item.id, uid);
        });
    if (!dropped)
      return {};
    context.core.emit(EngineEvent::messagesRemoved(context.accountID, {*dropped}));
    return SourceCopy{uid, true};
  }
  /// The copies of the selected folder from `from` on that carry the Message-ID, ascending, read a
  /// search's worth at a time (see exactMessageIDMatches, which answers the lowest of them), until
  /// more than namesakeCopyLimit: in a folder holding hundreds of other messages with it, the
  /// copy a move just made (the highest) is among them.
  static std::vector<IMAPUID> copiesCarrying(IMAPSession& session, const InternetMessageID& id,
                                             IMAPUID from = IMAPUID(1)) {
    std::vector<IMAPUID> copies;
    for (;;) {
      const std::vector<IMAPUID> page = engine::exactMessageIDMatches(session, id, from);
      copies.insert(copies.end(), page.begin(), page.end());
      if (page.size() < engine::messageIDCandidateLimit || copies.size() > namesakeCopyLimit ||
          page.back().rawValue() == std::numeric_limits<uint32_t>::max())
        return copies;
      from = IMAPUID(page.back().rawValue() + 1);
    }
  }
  /// What the store says of the copies of a folder (not renumbered) that carry an operation's
  /// Message-ID, besides its own message: the UIDs other rows hold there (theirs, as are those a
  /// queued move or delete takes from there), and whether a row may be held there without a UID
  /// yet (moved in, its copy not bound; or a queued move's from there without one), which may be
  /// any of them. A store that cannot be read counts as such a row.
  struct Namesakes {
    std::set<IMAPUID> held;
    bool unbound = false;
  };
  static Namesakes namesakesIn(const FolderRecord& folder, const ResolvedOp& op,
                               const std::optional<std::vector<OutboxItem>>& queued,
                               MailboxOpContext& context) {
    Namesakes others;
    const std::string key = op.internetID->normalizedKey();
    const auto note = [&](const std::optional<IMAPUID>& uid) {
      if (uid) {
        others.held.insert(*uid);
      } else {
        others.unbound = true;
      }
    };
    const std::optional<std::vector<StoredMessage>> rows =
        engine::orFallback<std::optional<std::vector<StoredMessage>>>(std::nullopt, [&] {
          return context.core.store().messages(context.accountID, *op.internetID);
        });
    if (!rows || !queued) others.unbound = true;
    std::set<MessageID> namesakes;
    for (const StoredMessage& row : rows.value_or(std::vector<StoredMessage>())) {
      if (row.id == op.messageID) continue;
      namesakes.insert(row.id);
      if (row.fields.folderID == folder.id) note(row.fields.uid);
    }
    for (const OutboxItem& item : queued.value_or(std::vector<OutboxItem>())) {
      const OutboxMessageRef* source = movedFrom(item.operation);
      if (!source || source->folderID != folder.id || source->messageID == op.messageID) continue;
      const auto& carried = source->internetMessageID;
      if (namesakes.contains(source->messageID) || (carried && carried->normalizedKey() == key))
        note(source->uid);
    }
    return others;
  }
  /// Whether an operation was placed (landed, missing or untold).
  static bool decided(const GroupResult& result, const ResolvedOp& op) {
    const auto in = [&](const std::vector<ResolvedOp>& ops) {
      return std::any_of(ops.begin(), ops.end(),
                         [&](const ResolvedOp& other) { return other.item.id == op.item.id; });
    };
    return result.landedUIDs.contains(op.item.id) || in(result.missing) || in(result.untold) ||
           in(result.heldUntold);
  }
  /// The copies of the selected landing folder that may be each operation's message, found by
  /// its Message-ID, by item (an operation without one is left out): those the store does not
  /// hold there and that are newer than its last sync of the folder (any, when the folder was
  /// renumbered), and that fit its stored row (see fitsRow). A copy the store holds is another
  /// message with the same Message-ID, not one the move made; so is one from before the store's
  /// last sync. A Message-ID alone does not make a copy the message's: another message carrying
  /// it (a reply tool that reuses it, a sender's resend) may arrive while the answer is lost, and
  /// taken for the message's copy it would have the message expunged from its source. Where the
  /// row cannot be read, or there are more copies than are compared, every copy by Message-ID
  /// stays a candidate. `unfit` gets the items whose only copies by Message-ID fit not: gone from
  /// the source, such a message is not told missing (a server that kept no internal date on its
  /// copy would otherwise have the message dropped while it sits in the landing folder). `judged`
  /// gets the items whose copies were compared with their row.
  static std::unordered_map<OutboxItemID, std::vector<IMAPUID>>
  findLanded(IMAPSession& session, const FolderRecord& folder, bool stale,
             const std::vector<ResolvedOp>& ops, MailboxOpContext& context,
             std::unordered_set<OutboxItemID>& unfit, std::unordered_set<OutboxItemID>& judged) {
    std::unordered_map<OutboxItemID, std::vector<IMAPUID>> found;
    std::vector<const ResolvedOp*> all;
    for (const ResolvedOp& op : ops) all.push_back(&op);
    const NewCopies fresh = newCopies(folder, stale, all, context);
    std::set<IMAPUID> candidates;
    for (const ResolvedOp& op : ops) {
      if (!op.internetID) continue;
      std::vector<IMAPUID>& copies = found[op.item.id];
      for (const IMAPUID& uid : copiesCarrying(session, *op.internetID, fresh.from))
        if (fresh.mayBe(uid)) {
          copies.push_back(uid);
          candidates.insert(uid);
        }
    }
    if (candidates.empty() || candidates.size() > namesakeCopyLimit) return found;
    std::map<IMAPUID, IMAPMessageSummary> summaries;
    for (IMAPMessageSummary& summary : session.fetchSummaries(
             UIDSet::fromUIDs(std::vector<IMAPUID>(candidates.begin(), candidates.end())),
             SummaryFetchOptions::listSync))
      summaries.emplace(summary.uid, std::move(summary));
    for (const ResolvedOp& op : ops) {
      if (!op.internetID) continue;
      const std::optional<StoredMessage> row = engine::orFallback<std::optional<StoredMessage>>(
          std::nullopt, [&] { return context.core.store().message(op.messageID); });
      if (!row || !row->fields.internalDate) continue;
      judged.insert(op.item.id);
      std::vector<IMAPUID>& copies = found[op.item.id];
      const bool any = !copies.empty();
      std::erase_if(copies, [&](const IMAPUID& uid) {
        const auto summary = summaries.find(uid);
        return summary == summaries.end() || !fitsRow(summary->second, *row, op.internetID);
      });
      if (any && copies.empty()) unfit.insert(op.item.id);
    }
    return found;
  }
  /// Which copies of a folder a move may have made: those that arrived since an operation's
  /// command first went out there (see SentAt), held by the store or not: a sync of the folder
  /// in between (after a restart, or before a retry) lists the move's copy as a row of its own,
  /// and only its fit tells it from the others that arrived. Without that note, those newer than
  /// the store's last sync of the folder that the store does not hold. Any, when the server
  /// renumbered the folder.
  struct NewCopies {
    IMAPUID from;
    /// The UIDs from `from` on that the store holds rows at (only those: a folder may hold 100k).
    std::set<IMAPUID> held;
    bool mayBe(const IMAPUID& uid) const { return uid >= from && !held.contains(uid); }
  };
  static NewCopies newCopies(const FolderRecord& folder, bool stale,
                             const std::vector<const ResolvedOp*>& ops, MailboxOpContext& context) {
    NewCopies fresh{stale ? IMAPUID(1) : folder.cursor.uidNext.value_or(IMAPUID(1)), {}};
    if (stale) return fresh;
    std::optional<IMAPUID> sentFrom;
    std::set<IMAPUID> taken;
    const SentNotes notes = sentNotes(context);
    for (const ResolvedOp* op : ops)
      if (const auto sent = notes.find(op->item.id);
          sent != notes.end() && sent->second.folder == folder.id &&
          sent->second.uidValidity == folder.cursor.uidValidity) {
        if (!sentFrom || sent->second.uidNext < *sentFrom) sentFrom = sent->second.uidNext;
        taken.insert(sent->second.taken.begin(), sent->second.taken.end());
      }
    if (sentFrom) {
      fresh.from = *sentFrom;
      fresh.held = std::move(taken); // the copies other moves were bound to meanwhile
      return fresh;
    }
    for (const LocalUIDEntry& entry : engine::converted(
             [&] { return context.core.store().localEntries(folder.id, fresh.from); }))
      fresh.held.insert(entry.uid);
    return fresh;
  }
  /// The landing folder's numbering when an item's command first went out to it: the copies
  /// the command may have made are those from `uidNext` on (past the stored UIDNEXT and every
  /// UID the store held there then: a copy made later has a higher UID). Kept in the store's
  /// settings, as the answer may be lost with the app quitting before it or before the look,
  /// and a sync of the folder (which binds the copy to a row of its own) may come before the
  /// retry.
  struct SentAt {
    FolderID folder;
    UIDValidity uidValidity;
    IMAPUID uidNext;
    /// The copies from `uidNext` on that other moves of the account were bound to since (a twin
    /// the user moved there beside the message): theirs, never this item's.
    std::set<IMAPUID> taken = {};
    /// The flags a move finished by its look owes its copy (`copy`, under `uidValidity`): the
    /// source's, read just before its message was expunged, kept until the copy is given them
    /// or they are queued for it. Once the source's message is gone, nothing else on the server
    /// holds them: a connection lost, or an app quitting, before the copy has them would leave
    /// it with flags of its own (another client's, or none), the row taking those at the
    /// folder's next sync. The look that settles the move gives them (see giveOwedFlags).
    std::optional<MessageFlags> owed = std::nullopt;
    std::optional<IMAPUID> copy = std::nullopt;
  };
  using SentNotes = std::unordered_map<OutboxItemID, SentAt>;
  /// The JSON a setting of the store holds; none when it is not set. Throws the store's and the
  /// parser's errors.
  static std::optional<json::Value> settingJSON(const std::string& key, MailboxOpContext& context) {
    const std::optional<std::vector<uint8_t>> bytes = context.core.store().settingData(key);
    if (!bytes) return std::nullopt;
    return json::parse(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  /// The account's SentAt by item; none for an item when none was kept, and none at all when
  /// they cannot be read (the cursor's bound then stands).
  static SentNotes sentNotes(MailboxOpContext& context) {
    try {
      return readNotes(context);
    } catch (...) {
      return {};
    }
  }
  /// The same; throws when they cannot be read.
  static SentNotes readNotes(MailboxOpContext& context) {
    SentNotes notes;
    const std::optional<json::Value> value = settingJSON(landingNotesKey(context.accountID), context);
    if (!value) return notes;
    for (const auto& [item, note] : value->items()) {
      const auto taken = json::decodeOptionalField<std::vector<IMAPUID>>(note, "taken");
      notes.emplace(OutboxItemID(item),
                    SentAt{json::decodeField<FolderID>(note, "folder"),
                           json::decodeField<UIDValidity>(note, "uidValidity"),
                           json::decodeField<IMAPUID>(note, "uidNext"),
                           taken ? std::set<IMAPUID>(taken->begin(), taken->end())
                                 : std::set<IMAPUID>(),
                           json::decodeOptionalField<MessageFlags>(note, "owed"),
                           json::decodeOptionalField<IMAPUID>(note, "copy")});
    }
    return notes;
  }
  /// Marks each operation whose command is about to go out as one whose outcome is not known
  /// until its answer is heard: a quit or a kill before then puts it back in the queue with the
  /// mark (its attempt taken back, the mark kept), and what the user does with the message at the
  /// next start queues behind it rather than withdrawing or rewriting a move the server may have
  /// carried out. An answer heard ends the item or replaces the mark with its own error.
  static void markSent(const std::vector<const ResolvedOp*>& ops, MailboxOpContext& context) {
    const MailError marker = MailError::network(
        NetworkFailureKind::outcomeUnknown, "the command went out and its answer was not heard");
    for (const ResolvedOp* op : ops)
      engine::quietly(
          [&] { context.core.store().recordProgress(op->item.id, marker, std::nullopt); });
  }
  /// Keeps the landing folder's numbering for operations whose command is about to go out
  /// there, unless one under the same numbering is kept already (the first attempt's bound
  /// covers every later attempt's copy), and lets go of those of items no longer queued. A
  /// store that fails here leaves the cursor's bound.
  static void noteSent(const FolderRecord& landing, const std::vector<const ResolvedOp*>& ops,
                       MailboxOpContext& context) {
    if (!landing.cursor.uidValidity || !landing.cursor.uidNext) return; // every copy is new
    engine::quietly([&] {
      MailStore& store = context.core.store();
      IMAPUID from = *landing.cursor.uidNext;
      for (const LocalUIDEntry& entry : store.localEntries(landing.id, from))
        if (entry.uid >= from && entry.uid.rawValue() < std::numeric_limits<uint32_t>::max())
          from = IMAPUID(entry.uid.rawValue() + 1);
      SentNotes notes = sentNotes(context);
      std::unordered_set<OutboxItemID> queued;
      for (const OutboxItem& item : store.items(context.accountID)) queued.insert(item.id);
      std::erase_if(notes, [&](const auto& note) { return !queued.contains(note.first); });
      for (const ResolvedOp* op : ops) {
        const auto kept = notes.find(op->item.id);
        if (kept != notes.end() && kept->second.folder == landing.id &&
            kept->second.uidValidity == *landing.cursor.uidValidity)
          continue;
        notes.insert_or_assign(op->item.id, SentAt{landing.id, *landing.cursor.uidValidity, from});
      }
      writeNotes(notes, context);
    });
  }
  static void writeNotes(const SentNotes& notes, MailboxOpContext& context) {
    json::Value value = json::Value::object();
    for (const auto& [item, note] : notes) {
      json::Value& written = value[item.rawValue()];
      written["folder"] = note.folder;
      written["uidValidity"] = note.uidValidity;
      written["uidNext"] = note.uidNext;
      if (!note.taken.empty())
        written["taken"] = std::vector<IMAPUID>(note.taken.begin(), note.taken.end());
      if (note.owed && note.copy) {
        written["owed"] = *note.owed;
        written["copy"] = *note.copy;
      }
    }
    context.core.store().setSettingData(engine::bytesOf(json::write(value)),
                                        landingNotesKey(context.accountID));
  }
  /// Keeps the copies of the landing folder the group's moves were bound to (named by the
  /// answer or found by a look) in the notes of the account's other items whose command went
  /// out there before: a twin of a message moved beside it is the twin's, not a copy the lost
  /// command may have made (their look would take both for that message's, and tell nothing).
  /// A store that fails here leaves the notes as they were.
  static void noteTaken(const FolderRecord& landing, const std::vector<ResolvedOp>& group,
                        const GroupResult& result, MailboxOpContext& context) {
    std::vector<std::pair<UIDValidity, IMAPUID>> bound;
    if (result.mapping)
      for (const IMAPUID& uid : result.mapping->destinationUIDs)
        bound.emplace_back(result.mapping->destinationUIDValidity, uid);
    const std::optional<UIDValidity> looked =
        result.renumberedLanding && result.renumberedLanding->first == landing.id
            ? std::optional<UIDValidity>(result.renumberedLanding->second)
            : landing.cursor.uidValidity;
    if (looked)
      for (const auto& [item, uid] : result.landedUIDs) bound.emplace_back(*looked, uid);
    if (bound.empty()) return;
    engine::quietly([&] {
      SentNotes notes = sentNotes(context);
      std::unordered_set<OutboxItemID> own;
      for (const ResolvedOp& op : group) own.insert(op.item.id);
      bool changed = false;
      for (auto& [item, note] : notes) {
        if (own.contains(item) || note.folder != landing.id) continue;
        for (const auto& [uidValidity, uid] : bound)
          if (uidValidity == note.uidValidity && uid >= note.uidNext)
            changed |= note.taken.insert(uid).second;
      }
      if (changed) writeNotes(notes, context);
    });
  }
  /// Places moved operations (see MailboxOp::place) into result, on the session. The landing
  /// folder is searched for the copy each may be: by Message-ID, or, without one, among the
  /// copies the store does not hold by size, internal date, subject and date; a copy counts only
  /// when it alone fits and fits that message alone, once what proves a copy another message's
  /// is struck (a copy the group's answer named; for a message still in the source, every copy
  /// on a server that moves whole and has answered the command, every copy of another text where
  /// the source may hold the message beside its copy, see `copied`). The source is asked whether
  /// it still holds each (by UID; under another UIDVALIDITY by Message-ID, or, without one, by the
  /// same fit). Then: a copy found is the message's (the source's message, if still there, is
  /// deleted, the move finished there), unless the source still holds the message on a server
  /// whose move leaves none behind once answered; several copies, or a source that cannot
  /// tell, leave the message untold; no copy and gone from the source, missing; still in the
  /// source, not moved. Messages of the group that nothing but their UIDs tells apart are paired
  /// off with as many copies (see alikeGroups). In a landing folder the server renumbered every
  /// copy is new to the store. `answered`: the answer to this connection's command for the
  /// operations was heard (the server's work on them is over).
  static void placeMoved(IMAPSession& session, const FolderRecord& landing,
                         const std::vector<ResolvedOp>& ops, const std::vector<ResolvedOp>& group,
                         GroupResult& result, MailboxOpContext& context, bool answered) {
    // Whether the source may hold an operation's message beside its copy: on a server that moves
    // by copying, and, on one that moves whole, after a command of the operation whose answer
    // was not heard (the server may still be carrying it out for a connection that is gone: its
    // copy made, the source's message expunged only later). Taken there for a move not done, the
    // message would be moved again, and left twice in the landing folder.
    // A server that cannot expunge by UID cannot have such a move finished (see
    // finishCopiedMoves): there the message still in the source is moved again, as it always was.
    const bool copiesOnly = !session.capabilities().supportsMove();
    const bool finishable = session.capabilities().supportsUIDPlus();
    const SentNotes sentAt =
        copiesOnly || answered || !finishable ? SentNotes() : sentNotes(context);
    const auto copied = [&](const ResolvedOp& op) {
      return copiesOnly || (!answered && finishable &&
                            (op.item.lastError.has_value() || sentAt.contains(op.item.id)));
    };
    const std::optional<UIDValidity> lookedBefore =
        result.renumberedLanding && result.renumberedLanding->first == landing.id
            ? std::optional<UIDValidity>(result.renumberedLanding->second)
            : landing.cursor.uidValidity;
    const FolderStatus landingStatus = session.select(landing.path, false);
    const bool landingStale = renumbered(landing, landingStatus);
    if (landingStale) result.renumberedLanding = std::make_pair(landing.id, landingStatus.uidValidity);
    // The copies each operation may be: found by Message-ID, or, without one, by fit.
    std::unordered_set<OutboxItemID> unfit;
    std::unordered_set<OutboxItemID> judged; // whose copies were compared with their row
    std::unordered_map<OutboxItemID, std::vector<IMAPUID>> claims =
        findLanded(session, landing, landingStale, ops, context, unfit, judged);
    std::unordered_set<OutboxItemID> unknown; // without a Message-ID, their fit not judged
    std::vector<const ResolvedOp*> bare;
    for (const ResolvedOp& op : ops)
      if (!op.internetID) bare.push_back(&op);
    if (!bare.empty()) {
      const auto fits = fittingCopies(session, landing, bare, context);
      for (const ResolvedOp* op : bare) {
        const Fit& fit = fits.at(op->item.id);
        (fit.known ? judged : unknown).insert(op->item.id);
        if (!fit.copies.empty()) claims[op->item.id] = fit.copies;
      }
    }

    const FolderRecord& source = ops.front().folder;
    const bool stale = renumbered(source, session.select(source.path, false));
    // Where the source holds each message: its UID when known; told when the source was asked
    // and holds none (gone) or cannot say which it is (unsure).
    std::unordered_map<OutboxItemID, IMAPUID> sourceUID;
    std::unordered_set<OutboxItemID> unsure;
    std::vector<ResolvedOp> unplaced;
    for (const ResolvedOp& op : ops) {
      if (auto searched = result.searchedUIDs.find(op.item.id); searched != result.searchedUIDs.end()) {
        sourceUID[op.item.id] = searched->second;
      } else {
        unplaced.push_back(op);
      }
    }
    for (const auto& [item, copy] : findInSource(session, source, stale, unplaced, context)) {
      if (copy.several) {
        unsure.insert(item);
      } else if (copy.uid) {
        sourceUID[item] = *copy.uid;
      }
    }
    std::vector<IMAPUID> asked;
    for (const auto& [item, uid] : sourceUID) asked.push_back(uid);
    std::set<IMAPUID> present;
    if (!asked.empty())
      for (const IMAPMessageSummary& summary :
           session.fetchSummaries(UIDSet::fromUIDs(asked), SummaryFetchOptions::flagsOnly))
        present.insert(summary.uid);
    const auto heldIn = [&](const OutboxItemID& item) {
      const auto at = sourceUID.find(item);
      return at != sourceUID.end() && present.contains(at->second);
    };

    // Those that claim a copy another claims too: alike messages, whose texts are kept once bound
    // (see keepTexts).
    std::unordered_set<OutboxItemID> alikeItems;
    {
      std::map<IMAPUID, int> claimants;
      for (const auto& [item, copies] : claims)
        for (const IMAPUID& uid : copies) ++claimants[uid];
      for (const auto& [item, copies] : claims)
        if (std::any_of(copies.begin(), copies.end(),
                        [&](const IMAPUID& uid) { return claimants[uid] > 1; }))
          alikeItems.insert(item);
    }

    // A fit says nothing of the body, and alike messages (one Message-ID or none, the same
    // headers, size and dates, bodies that may differ) all fit each other's copies: what proves
    // a copy is not an operation's is struck from its claims before any copy is taken, so that
    // the others' copies are told by what is left. A copy this group's answer named, or a look
    // bound, is that message's. A message still in the source of a server that moves whole and
    // has answered the command was not moved: no copy is its. One still in the source where it
    // may be beside its copy is copied only into copies of its text, byte for byte (see
    // sameText). What is left is taken only where one copy alone may be the message and no other
    // operation may be it too; several that may be (a twin another client put there, two
    // messages with one Message-ID) tell nothing.
    std::set<IMAPUID> taken;
    if (result.mapping && result.mapping->destinationUIDValidity == landingStatus.uidValidity)
      taken.insert(result.mapping->destinationUIDs.begin(), result.mapping->destinationUIDs.end());
    if (lookedBefore == landingStatus.uidValidity)
      for (const auto& [item, uid] : result.landedUIDs) taken.insert(uid);
    TextDigests texts;
    std::vector<CopyPair> beside; // each copy a message still in the source may be
    std::set<IMAPUID> besideCopies;
    for (auto& [item, copies] : claims) {
      std::erase_if(copies, [&](const IMAPUID& uid) { return taken.contains(uid); });
      if (!heldIn(item)) continue;
      const auto op = std::find_if(ops.begin(), ops.end(),
                                   [&](const ResolvedOp& one) { return one.item.id == item; });
      if (!copied(*op)) {
        copies.clear();
        continue;
      }
      for (const IMAPUID& uid : copies) {
        beside.push_back(CopyPair{&*op, sourceUID.at(item), uid});
        besideCopies.insert(uid);
      }
    }
    if (!beside.empty() && besideCopies.size() <= unheldCopyLimit) {
      const auto same = sameText(session, source, landing, beside, context, texts);
      for (auto& [item, copies] : claims) {
        if (!heldIn(item)) continue;
        const auto own = same.find(item);
        copies = own != same.end() ? own->second : std::vector<IMAPUID>();
      }
    }
    std::erase_if(claims, [](const auto& claim) { return claim.second.empty(); });
    // Counted apart: a copy the fit of a message without a Message-ID could not judge is no
    // rival of one found by Message-ID.
    std::map<IMAPUID, int> claimed;
    std::map<IMAPUID, int> fitted;
    std::unordered_set<OutboxItemID> bareItems;
    for (const ResolvedOp* op : bare) bareItems.insert(op->item.id);
    for (const auto& [item, copies] : claims)
      for (const IMAPUID& uid : copies) ++(bareItems.contains(item) ? fitted : claimed)[uid];
    std::unordered_map<OutboxItemID, IMAPUID> candidate;
    std::unordered_map<OutboxItemID, std::vector<IMAPUID>> ambiguous; // the copies that may be it
    for (const auto& [item, copies] : claims) {
      const bool alone = bareItems.contains(item)
                             ? !unknown.contains(item) && fitted[copies.front()] == 1
                             : claimed[copies.front()] == 1;
      if (copies.size() == 1 && alone) {
        candidate[item] = copies.front();
      } else {
        ambiguous[item] = copies;
      }
    }

    // Messages nothing tells apart, each paired with one of their copies: all in the source of a
    // server without MOVE, each pair compared as above, all of them or none taken; all gone from
    // the source, their copies are theirs by fit.
    const auto held = [&](const ResolvedOp* op) {
      const auto at = sourceUID.find(op->item.id);
      return at != sourceUID.end() && present.contains(at->second);
    };
    const auto gone = [&](const ResolvedOp* op) {
      return !held(op) && !unsure.contains(op->item.id);
    };
    std::vector<const ResolvedOp*> all;
    for (const ResolvedOp& op : ops) all.push_back(&op);
    const auto order = [&](const ResolvedOp& op) {
      const auto at = sourceUID.find(op.item.id);
      return at != sourceUID.end() ? std::optional<IMAPUID>(at->second) : op.uid;
    };
    std::vector<Alike> compared;
    std::unordered_set<OutboxItemID> pairedOff; // the items of those compared
    for (Alike& alike : alikeGroups(all, ambiguous, judged, order)) {
      if (std::any_of(alike.ops.begin(), alike.ops.end(),
                      [&](const ResolvedOp* op) { return decided(result, *op); }))
        continue;
      if (std::all_of(alike.ops.begin(), alike.ops.end(),
                      [&](const ResolvedOp* op) { return copied(*op) && held(op); })) {
        for (const ResolvedOp* op : alike.ops) pairedOff.insert(op->item.id);
        compared.push_back(std::move(alike));
      } else if (std::all_of(alike.ops.begin(), alike.ops.end(), gone)) {
        for (std::size_t i = 0; i < alike.ops.size(); ++i) {
          candidate[alike.ops[i]->item.id] = alike.copies[i];
          ambiguous.erase(alike.ops[i]->item.id);
        }
      }
    }
    // Alike messages of this group left untold may be paired with the account's other moves
    // there whose answers were lost too (a twin moved beside it from another folder).
    std::vector<const ResolvedOp*> lone;
    for (const ResolvedOp* op : all)
      if (!decided(result, *op) && !pairedOff.contains(op->item.id) &&
          !candidate.contains(op->item.id) && ambiguous.contains(op->item.id) &&
          judged.contains(op->item.id))
        lone.push_back(op);
    for (const auto& [item, uid] :
         alikeAcross(session, source, landing, landingStale, lone, group, ambiguous, context)) {
      candidate[item] = uid;
      ambiguous.erase(item);
    }
    std::vector<CopyPair> pairs;
    for (const Alike& alike : compared)
      for (std::size_t i = 0; i < alike.ops.size(); ++i)
        pairs.push_back(
            CopyPair{alike.ops[i], sourceUID.at(alike.ops[i]->item.id), alike.copies[i]});
    for (const ResolvedOp& op : ops) {
      const auto at = sourceUID.find(op.item.id);
      if (!copied(op) || decided(result, op) || at == sourceUID.end() ||
          !present.contains(at->second) || pairedOff.contains(op.item.id))
        continue;
      if (const auto found = candidate.find(op.item.id); found != candidate.end())
        pairs.push_back(CopyPair{&op, at->second, found->second});
      if (const auto several = ambiguous.find(op.item.id); several != ambiguous.end())
        for (const IMAPUID& uid : several->second)
          if (claimed[uid] <= 1) pairs.push_back(CopyPair{&op, at->second, uid});
    }
    // Of several copies of the message's text (another client copied it there too), the lowest.
    std::unordered_map<OutboxItemID, IMAPUID> same;
    for (const auto& [item, copies] : sameText(session, source, landing, pairs, context, texts))
      same.emplace(item, copies.front());
    std::map<IMAPUID, int> chosen; // two messages of the same text: neither copy tells which
    for (const auto& [item, uid] : same) ++chosen[uid];
    std::erase_if(same, [&](const auto& entry) { return chosen[entry.second] != 1; });
    for (const Alike& alike : compared)
      if (!std::all_of(alike.ops.begin(), alike.ops.end(),
                       [&](const ResolvedOp* op) { return same.contains(op->item.id); }))
        for (const ResolvedOp* op : alike.ops) same.erase(op->item.id);
    for (const auto& [item, uid] : same) {
      candidate[item] = uid;
      ambiguous.erase(item);
    }

    std::vector<CopyPair> finished;
    std::vector<const ResolvedOp*> landedGone; // bound to a copy, gone from the source
    for (const ResolvedOp& op : ops) {
      if (decided(result, op)) continue;
      const OutboxItemID& id = op.item.id;
      const auto at = sourceUID.find(id);
      const bool inSource = at != sourceUID.end() && present.contains(at->second);
      const bool gone = !inSource && !unsure.contains(id);
      const auto found = candidate.find(id);
      if (found != candidate.end() &&
          (inSource ? same.contains(id) : op.internetID || gone || copied(op))) {
        result.landedUIDs[id] = found->second;
        if (inSource) {
          finished.push_back(CopyPair{&op, at->second, found->second});
        } else {
          landedGone.push_back(&op);
        }
      } else if (found != candidate.end() && inSource) {
        // Another message's copy: the source holds this one, not moved.
      } else if (found != candidate.end() || ambiguous.contains(id)) {
        // A copy that may be another message, or several that may be this one: gone from the
        // source (or where its copy may have landed beside it) it is untold; still in the source
        // of a server that moves whole and answered, it was not moved. Still where its row names
        // it where it may be beside its copy, it is untold but kept there: dropped, its row would
        // leave the source's message listed by no sync (its UID is one the folder's sync has
        // seen).
        if (inSource && copied(op) && !stale && op.uid && at->second == *op.uid)
          result.heldUntold.push_back(op);
        else if (!inSource || copied(op))
          result.untold.push_back(op);
      } else if (gone && unfit.contains(id)) {
        // Gone from the source, and the landing folder holds copies with its Message-ID that fit
        // not its stored row: one of them may still be it (a server that changed its date).
        result.untold.push_back(op);
      } else if (gone) {
        result.missing.push_back(op); // in neither folder
      } else if (!inSource) {
        result.untold.push_back(op); // the renumbered source cannot say whether it holds it
      }
    }
    if (!finished.empty())
      finishCopiedMoves(session, landing, landingStatus.uidValidity, finished, context);
    giveOwedFlags(session, landing, landingStatus.uidValidity, landedGone, result, context);
    std::vector<std::pair<MessageID, IMAPUID>> paired;
    for (const ResolvedOp& op : ops)
      if (const auto bound = result.landedUIDs.find(op.item.id);
          alikeItems.contains(op.item.id) && bound != result.landedUIDs.end())
        paired.emplace_back(op.messageID, bound->second);
    keepTexts(session, source, landing, paired, texts, context);
  }
  /// Operations of a group that nothing tells apart (the same Message-ID or none, size, internal
  /// date, subject and date) and as many copies of a folder, each of which fits every one of
  /// them and may be no other operation's: two messages of the same bytes moved (or marked)
  /// together. Either binding leaves each message held once with what the user did to it, so
  /// they are paired off in UID order (the order in which a server copies a set), where
  /// otherwise none would be bound and nothing that follows done. Fewer operations than copies
  /// (a twin another client put there), a copy that may be another operation's, or an operation
  /// whose fit was not judged (its row unread, or a row outside the group may be one of its
  /// copies), make no group. `several` holds the copies each operation may be (every one that
  /// claims a copy), `judged` those whose claim may make a group.
  struct Alike {
    /// By `order` (a UID, then as given).
    std::vector<const ResolvedOp*> ops;
    /// Ascending.
    std::vector<IMAPUID> copies;
  };
  template <class Order>
  static std::vector<Alike>
  alikeGroups(const std::vector<const ResolvedOp*>& ops,
              const std::unordered_map<OutboxItemID, std::vector<IMAPUID>>& several,
              const std::unordered_set<OutboxItemID>& judged, Order&& order) {
    std::map<IMAPUID, std::size_t> claims;
    for (const auto& [item, copies] : several)
      for (const IMAPUID& uid : std::set<IMAPUID>(copies.begin(), copies.end())) ++claims[uid];
    std::map<std::set<IMAPUID>, std::vector<const ResolvedOp*>> bySet;
    for (const ResolvedOp* op : ops)
      if (const auto at = several.find(op->item.id);
          at != several.end() && judged.contains(op->item.id))
        bySet[std::set<IMAPUID>(at->second.begin(), at->second.end())].push_back(op);
    std::vector<Alike> groups;
    for (auto& [copies, members] : bySet) {
      if (members.size() < 2 || members.size() != copies.size() ||
          std::any_of(copies.begin(), copies.end(),
                      [&](const IMAPUID& uid) { return claims[uid] != members.size(); }))
        continue;
      std::stable_sort(members.begin(), members.end(),
                       [&](const ResolvedOp* a, const ResolvedOp* b) {
                         const auto left = order(*a), right = order(*b);
                         return left && (!right || *left < *right);
                       });
      groups.push_back(
          Alike{std::move(members), std::vector<IMAPUID>(copies.begin(), copies.end())});
    }
    return groups;
  }
  /// The copy each of `lone` (operations of `group` that several copies of the landing folder
  /// fit, none bound) is taken for when it is one of a few alike messages whose commands went
  /// out there one after another, each its own group, every answer lost: the account's other
  /// queued moves and deletes noted as sent there under the same numbering whose rows fit the
  /// same copies (past their own bound, not taken by another move) and no other, as many as the
  /// copies (see alikeGroups). The commands to one account go out in the outbox's order, and a
  /// server gives each copy a higher UID than the one before: they are paired off in that order.
  /// What proves the copy the message's stays with the caller (the same text beside a message
  /// still in the source). Reads the landing folder's summaries of those copies and leaves the
  /// source selected.
  static std::unordered_map<OutboxItemID, IMAPUID>
  alikeAcross(IMAPSession& session, const FolderRecord& source, const FolderRecord& landing,
              bool landingStale, const std::vector<const ResolvedOp*>& lone,
              const std::vector<ResolvedOp>& group,
              const std::unordered_map<OutboxItemID, std::vector<IMAPUID>>& several,
              MailboxOpContext& context) {
    std::unordered_map<OutboxItemID, IMAPUID> paired;
    if (lone.empty() || landingStale || !landing.cursor.uidValidity) return paired;
    MailStore& store = context.core.store();
    const SentNotes notes = sentNotes(context);
    const auto noted = [&](const OutboxItemID& item) -> const SentAt* {
      const auto at = notes.find(item);
      return at != notes.end() && at->second.folder == landing.id &&
                     at->second.uidValidity == *landing.cursor.uidValidity
                 ? &at->second
                 : nullptr;
    };
    const std::optional<std::vector<OutboxItem>> items =
        engine::orFallback<std::optional<std::vector<OutboxItem>>>(
            std::nullopt, [&] { return store.items(context.accountID); });
    if (!items) return paired;
    std::unordered_map<OutboxItemID, std::size_t> position; // the outbox's order
    for (std::size_t i = 0; i < items->size(); ++i) position[(*items)[i].id] = i;
    std::set<IMAPUID> pool;
    for (const ResolvedOp* op : lone) {
      if (!noted(op->item.id) || !position.contains(op->item.id)) return paired;
      const std::vector<IMAPUID>& copies = several.at(op->item.id);
      pool.insert(copies.begin(), copies.end());
    }
    std::unordered_set<OutboxItemID> own;
    for (const ResolvedOp& op : group) own.insert(op.item.id);
    std::vector<std::pair<ResolvedOp, StoredMessage>> others;
    for (const OutboxItem& item : *items) {
      const OutboxMessageRef* from = movedFrom(item.operation);
      if (own.contains(item.id) || !from || !noted(item.id)) continue;
      const std::optional<StoredMessage> row = engine::orFallback<std::optional<StoredMessage>>(
          std::nullopt, [&] { return store.message(from->messageID); });
      // A move there whose row cannot be read may be any of the copies: nothing is paired.
      if (!row || !row->fields.internalDate) return paired;
      // One already bound there holds its copy; should that be one of these, it is not free.
      if (row->fields.folderID == landing.id && row->fields.uid) {
        if (pool.contains(*row->fields.uid)) return paired;
        continue;
      }
      others.emplace_back(ResolvedOp{item, from->messageID, landing, from->uid,
                                     from->internetMessageID ? from->internetMessageID
                                                             : row->fields.threading.messageID},
                          *row);
    }
    if (others.empty() || pool.size() > unheldCopyLimit) return paired;
    std::map<IMAPUID, IMAPMessageSummary> summaries;
    if (session.select(landing.path, false).uidValidity != *landing.cursor.uidValidity) {
      session.select(source.path, false);
      return paired;
    }
    for (IMAPMessageSummary& summary :
         session.fetchSummaries(UIDSet::fromUIDs(std::vector<IMAPUID>(pool.begin(), pool.end())),
                                SummaryFetchOptions::listSync))
      summaries.emplace(summary.uid, std::move(summary));
    session.select(source.path, false);
    std::unordered_map<OutboxItemID, std::vector<IMAPUID>> claims;
    std::unordered_set<OutboxItemID> judged;
    std::vector<const ResolvedOp*> all = lone;
    for (const ResolvedOp* op : lone) {
      claims[op->item.id] = several.at(op->item.id);
      judged.insert(op->item.id);
    }
    for (const auto& [other, row] : others) {
      const SentAt& sent = *noted(other.item.id);
      std::vector<IMAPUID> fitting;
      for (const auto& [uid, summary] : summaries)
        if (uid >= sent.uidNext && !sent.taken.contains(uid) &&
            fitsRow(summary, row, other.internetID))
          fitting.push_back(uid);
      if (fitting.empty()) continue;
      claims[other.item.id] = std::move(fitting);
      judged.insert(other.item.id);
      all.push_back(&other);
    }
    const auto order = [&](const ResolvedOp& op) {
      const auto at = position.find(op.item.id);
      return at != position.end() ? std::optional<std::size_t>(at->second) : std::nullopt;
    };
    for (const Alike& alike : alikeGroups(all, claims, judged, order))
      for (std::size_t i = 0; i < alike.ops.size(); ++i)
        if (own.contains(alike.ops[i]->item.id)) paired[alike.ops[i]->item.id] = alike.copies[i];
    return paired;
  }
  /// A message still in the selected source and the landing folder's copy that fits its row.
  struct CopyPair {
    const ResolvedOp* op;
    IMAPUID source;
    IMAPUID copy;
  };
  /// The SHA-256 digest of the selected folder's message, read whole up to the largest body the
  /// engine fetches; none for a message gone. A digest no sender can match with other bytes: a
  /// message whose copy holds it may be expunged from its source. Throws the session's other
  /// errors.
  static std::optional<crypto::SHA256Digest> textDigest(IMAPSession& session, const IMAPUID& uid,
                                                        MailboxOpContext& context) {
    try {
      return crypto::sha256(crypto::ByteView(
          session.fetchMessage(uid, context.core.tuning().bodyFetchMaxBytes)));
    } catch (const MailError& error) {
      const auto* violation = error.as<MailError::ProtocolViolation>();
      if (!violation || violation->kind != ProtocolIssueKind::messageGone) throw;
      return std::nullopt;
    }
  }
  /// The digests of texts a look read (see sameText), by UID: of the selected source's messages
  /// and of the landing folder's copies. None for a message gone. Each text is read once a look.
  struct TextDigests {
    std::map<IMAPUID, std::optional<crypto::SHA256Digest>> sources;
    std::map<IMAPUID, std::optional<crypto::SHA256Digest>> copies;
  };
  /// The landing copies of each item that hold what the source holds, byte for byte (compared by
  /// a SHA-256 digest of each), ascending, each text read whole up to the largest body the
  /// engine fetches: the stored row says nothing that bounds it (a server's RFC822.SIZE may count
  /// otherwise than its bytes, and the row may be gone, reset by a sync, while the look runs). A
  /// message gone is not the same; a read refused, garbled or larger still says nothing of the
  /// text, and taken for another's it would have the move copied again: it fails the look. Texts
  /// read already (kept in `texts`) are not read again. Leaves the source selected.
  static std::unordered_map<OutboxItemID, std::vector<IMAPUID>>
  sameText(IMAPSession& session, const FolderRecord& source, const FolderRecord& landing,
           const std::vector<CopyPair>& pairs, MailboxOpContext& context, TextDigests& texts) {
    std::unordered_map<OutboxItemID, std::vector<IMAPUID>> same;
    if (pairs.empty()) return same;
    for (const CopyPair& pair : pairs)
      if (!texts.sources.contains(pair.source))
        texts.sources[pair.source] = textDigest(session, pair.source, context);
    if (std::any_of(pairs.begin(), pairs.end(),
                    [&](const CopyPair& pair) { return !texts.copies.contains(pair.copy); })) {
      session.select(landing.path, false);
      for (const CopyPair& pair : pairs)
        if (!texts.copies.contains(pair.copy))
          texts.copies[pair.copy] = textDigest(session, pair.copy, context);
      session.select(source.path, false);
    }
    // Several copies of the same bytes as the message (another client copied it there too) are
    // one as good as another.
    for (const CopyPair& pair : pairs)
      if (const std::optional<crypto::SHA256Digest>& text = texts.sources.at(pair.source);
          text && texts.copies.at(pair.copy) == text) {
        std::vector<IMAPUID>& copies = same[pair.op->item.id];
        if (std::find(copies.begin(), copies.end(), pair.copy) == copies.end())
          copies.push_back(pair.copy);
      }
    for (auto& [item, copies] : same) std::sort(copies.begin(), copies.end());
    return same;
  }
  /// The texts of alike messages a look bound (each fits the others' copies), by row: the SHA-256
  /// digest of the copy each was bound to. Once their folder is renumbered, their UIDs name
  /// nothing there and their copies still fit every one of them: only the text tells which copy
  /// holds which (see renumberedCopies). Kept in the store's settings, one setting an account.
  using KeptTexts = std::map<MessageID, crypto::SHA256Digest>;
  /// The account's kept texts; none when they cannot be read.
  static KeptTexts keptTexts(MailboxOpContext& context) {
    KeptTexts kept;
    try {
      const std::optional<json::Value> value =
          settingJSON(keptTextsKey(context.accountID), context);
      if (!value) return kept;
      for (const auto& [row, digest] : value->items()) {
        const std::string hex = json::decode<std::string>(digest);
        crypto::SHA256Digest bytesOf{};
        if (hex.size() != 2 * bytesOf.size()) continue;
        bool valid = true;
        for (std::size_t i = 0; i < bytesOf.size(); ++i) {
          const int high = text::hexDigitValue(hex[2 * i]);
          const int low = text::hexDigitValue(hex[2 * i + 1]);
          valid &= high >= 0 && low >= 0;
          bytesOf[i] = static_cast<uint8_t>((high << 4) | (low & 0x0F));
        }
        if (valid) kept.emplace(MessageID(std::stoll(row)), bytesOf);
      }
    } catch (...) {
      return {};
    }
    return kept;
  }
  /// Keeps the text of each (row, copy of the landing folder) pair: read unless the look read
  /// it already, the landing folder selected for it, the source again after. A copy whose text
  /// the server will not give is left out (the pairing stands; only a later renumbering cannot
  /// tell its row from the others). The rows gone since are let go of. A store that fails here
  /// keeps nothing.
  static void keepTexts(IMAPSession& session, const FolderRecord& source,
                        const FolderRecord& landing,
                        const std::vector<std::pair<MessageID, IMAPUID>>& rows, TextDigests& texts,
                        MailboxOpContext& context) {
    if (rows.empty()) return;
    // A refusal (of the SELECT or of a read) leaves the connection in step: what was read is kept.
    const auto refusal = [](const MailError& error) {
      const auto* violation = error.as<MailError::ProtocolViolation>();
      return violation && violation->kind == ProtocolIssueKind::commandRejected;
    };
    if (std::any_of(rows.begin(), rows.end(),
                    [&](const auto& row) { return !texts.copies.contains(row.second); })) {
      try {
        session.select(landing.path, false);
        for (const auto& [row, uid] : rows) {
          if (texts.copies.contains(uid)) continue;
          try {
            texts.copies[uid] = textDigest(session, uid, context);
          } catch (const MailError& error) {
            if (!refusal(error)) throw;
          }
        }
        session.select(source.path, false);
      } catch (const MailError& error) {
        if (!refusal(error)) throw;
      }
    }
    engine::quietly([&] {
      MailStore& store = context.core.store();
      KeptTexts kept = keptTexts(context);
      for (const auto& [row, uid] : rows)
        if (const auto read = texts.copies.find(uid); read != texts.copies.end() && read->second)
          kept.insert_or_assign(row, *read->second);
      json::Value value = json::Value::object();
      for (const auto& [row, digest] : kept) {
        if (!store.message(row)) continue;
        std::string hex;
        for (const uint8_t byte : digest) {
          hex += text::hexDigit(byte >> 4);
          hex += text::hexDigit(byte);
        }
        value[std::to_string(row.rawValue())] = hex;
      }
      store.setSettingData(engine::bytesOf(json::write(value)), keptTextsKey(context.accountID));
    });
  }
  /// On a server without MOVE a move is a copy, then a \\Deleted mark and an expunge of the
  /// source's messages; an answer lost between them leaves the message in both folders. Where
  /// the landing folder holds the move's own copy and the selected source still holds the
  /// message, the move is finished there: left as it is, the source's message would be listed
  /// by no sync (the row names the copy) and a retry would copy it once more. The copy taken
  /// holds the message's bytes but may be one another client put there with flags of its own
  /// (its own copy of the message): once the source's message is gone it is given the flags that
  /// one carried, as the command's copy would carry them, so that what the user set on the
  /// message stays with it. They are noted as owed before the expunge (see SentAt::owed), so
  /// that a connection lost or an app quitting after it leaves them to the look that settles
  /// the move (giveOwedFlags). The source is acted on while still selected from the look, never
  /// selected anew (renumbered in between, its UIDs would name other messages). A landing folder
  /// renumbered since the look (`looked`, its numbering then) is left as it is. Leaves the
  /// landing folder selected when it gave flags.
  static void finishCopiedMoves(IMAPSession& session, const FolderRecord& landing,
                                UIDValidity looked, const std::vector<CopyPair>& moves,
                                MailboxOpContext& context) {
    std::vector<IMAPUID> sourceUIDs;
    for (const CopyPair& move : moves) sourceUIDs.push_back(move.source);
    const UIDSet set = UIDSet::fromUIDs(sourceUIDs);
    std::map<IMAPUID, MessageFlags> carried;
    for (const IMAPMessageSummary& summary :
         session.fetchSummaries(set, SummaryFetchOptions::flagsOnly))
      if (summary.flags) carried[summary.uid] = *summary.flags;
    OwedFlags owed;
    for (const CopyPair& move : moves) {
      const auto flags = carried.find(move.source);
      if (flags == carried.end()) continue; // gone from the source before the look finished
      MessageFlags kept = flags->second;
      kept.system = kept.system - MessageFlags::System::deleted;
      owed.emplace_back(&move, kept);
    }
    noteOwed(landing, looked, owed, true, context);
    session.storeFlags(set, FlagOperation::add, MessageFlags(MessageFlags::System::deleted, {}), true);
    session.expunge(set);
    if (owed.empty() || session.select(landing.path, false).uidValidity != looked) return;
    giveFlags(session, landing, looked, owed, context);
  }
  /// Each move's copy and the flags it is owed.
  using OwedFlags = std::vector<std::pair<const CopyPair*, MessageFlags>>;
  /// Notes the flags each move's copy is owed (owe), or lets go of them, in one write. A store
  /// that cannot be read or written here leaves the notes as they were.
  static void noteOwed(const FolderRecord& landing, UIDValidity looked, const OwedFlags& owed,
                       bool owe, MailboxOpContext& context) {
    if (owed.empty()) return;
    engine::quietly([&] {
      SentNotes notes = readNotes(context);
      for (const auto& [move, flags] : owed) {
        auto note = notes.find(move->op->item.id);
        if (!owe) {
          if (note == notes.end()) continue;
          note->second.owed.reset();
          note->second.copy.reset();
          continue;
        }
        // Without a note of this landing folder's numbering, the copy bounds what the command
        // may have made.
        if (note == notes.end() || note->second.folder != landing.id ||
            note->second.uidValidity != looked)
          note = notes.insert_or_assign(move->op->item.id, SentAt{landing.id, looked, move->copy})
                     .first;
        note->second.owed = flags;
        note->second.copy = move->copy;
      }
      writeNotes(notes, context);
    });
  }
  /// Gives the copies of the selected landing folder the flags they are owed (the message's as
  /// they were, none of the copy's own: a STORE that replaces them), and lets go of the notes of
  /// them. A copy whose STORE is refused is read back: one that shows the flags and no others
  /// owes nothing, another is owed the difference as a queued change (oweFlags). After a failure
  /// of the session nothing more is asked: the notes of the copies not given their flags stay,
  /// for the look that settles the move, and the failure is thrown.
  static void giveFlags(IMAPSession& session, const FolderRecord& landing, UIDValidity looked,
                        const OwedFlags& owed, MailboxOpContext& context) {
    OwedFlags settled; // given, or read back after a refusal
    OwedFlags refused;
    std::optional<MailError> lost;
    for (const auto& [move, flags] : owed) {
      try {
        session.storeFlags(UIDSet::fromUIDs({move->copy}), FlagOperation::replace, flags, true);
        settled.emplace_back(move, flags);
      } catch (...) {
        const MailError error = MailError::wrapping(std::current_exception());
        const auto* violation = error.as<MailError::ProtocolViolation>();
        if (!violation || violation->kind != ProtocolIssueKind::commandRejected) {
          lost = error;
          break;
        }
        refused.emplace_back(move, flags);
      }
    }
    std::vector<OwedChange> changes;
    if (!lost && !refused.empty()) {
      // Refused, the copies are in step: what each shows says what it still owes.
      std::vector<IMAPUID> copies;
      for (const auto& [move, flags] : refused) copies.push_back(move->copy);
      std::map<IMAPUID, MessageFlags> shown;
      try {
        for (const IMAPMessageSummary& summary :
             session.fetchSummaries(UIDSet::fromUIDs(copies), SummaryFetchOptions::flagsOnly))
          if (summary.flags) shown[summary.uid] = *summary.flags;
      } catch (...) {
        lost = MailError::wrapping(std::current_exception());
      }
      for (const auto& [move, flags] : lost ? OwedFlags() : refused) {
        settled.emplace_back(move, flags);
        const auto at = shown.find(move->copy);
        if (at == shown.end()) {
          changes.push_back(OwedChange{move, flags, MessageFlags()});
          continue;
        }
        const MessageFlags own = at->second.applying(FlagOperation::remove, flags);
        const bool holds = at->second.applying(FlagOperation::add, flags) == at->second;
        if (!holds || !own.system.isEmpty() || !own.keywords.empty())
          changes.push_back(OwedChange{move, holds ? MessageFlags() : flags, own});
      }
    }
    oweFlags(landing, changes, context);
    noteOwed(landing, looked, settled, false, context);
    if (lost) throw *lost;
  }
  /// Gives the copies of moves this look settled with their source's message gone (the look
  /// before expunged it, then lost its connection or the app quit) the flags that look noted as
  /// owed them, where the copy is the one noted under the same numbering. Leaves the landing
  /// folder selected when it gave flags.
  static void giveOwedFlags(IMAPSession& session, const FolderRecord& landing, UIDValidity looked,
                            const std::vector<const ResolvedOp*>& settled,
                            const GroupResult& result, MailboxOpContext& context) {
    if (settled.empty()) return;
    const SentNotes notes = sentNotes(context);
    std::vector<CopyPair> moves;
    std::vector<MessageFlags> flags;
    for (const ResolvedOp* op : settled) {
      const auto note = notes.find(op->item.id);
      const auto landed = result.landedUIDs.find(op->item.id);
      if (note == notes.end() || landed == result.landedUIDs.end() || !note->second.owed ||
          note->second.copy != landed->second || note->second.folder != landing.id ||
          note->second.uidValidity != looked)
        continue;
      moves.push_back(CopyPair{op, landed->second, landed->second});
      flags.push_back(*note->second.owed);
    }
    if (moves.empty() || session.select(landing.path, false).uidValidity != looked) return;
    OwedFlags owed;
    for (std::size_t i = 0; i < moves.size(); ++i) owed.emplace_back(&moves[i], flags[i]);
    giveFlags(session, landing, looked, owed, context);
  }
  /// A queued change a move's copy is owed: flags to add, and flags of the copy's own to take
  /// off (either may be empty).
  struct OwedChange {
    const CopyPair* move;
    MessageFlags add;
    MessageFlags remove;
  };
  /// The flags a move's copy was to be given and may not show, and those of its own it shows
  /// besides, queued as flag changes of its row there: given with the outbox's retries, merged
  /// with a change the user queued behind the move, and, when the server never takes them,
  /// failed and told as the user's own change is. Left unqueued, the copy would hold the message
  /// without what the user set on it (or with what the user never set), and the row would take
  /// that at the folder's next sync, nothing told. A flag a change queued for the message names
  /// is left to that change (the user's later word: queued after it, an owed add would undo a
  /// queued removal). A message whose row is gone or being deleted owes nothing; a store that
  /// cannot queue them leaves the user told.
  static void oweFlags(const FolderRecord& landing, const std::vector<OwedChange>& owed,
                       MailboxOpContext& context) {
    if (owed.empty()) return;
    bool unqueued = false;
    std::vector<OutboxItem> items;
    try {
      items = context.core.store().items(context.accountID);
    } catch (...) {
      unqueued = true;
    }
    for (const OwedChange& change : owed) {
      if (unqueued) break;
      MessageFlags add = change.add;
      MessageFlags remove = change.remove;
      for (const OutboxItem& item : items)
        if (const auto* queued = item.operation.as<OutboxOperation::SetFlags>();
            queued && item.state != OutboxState::failed &&
            queued->target.messageID == change.move->op->messageID) {
          add = add.applying(FlagOperation::remove, queued->flags);
          remove = remove.applying(FlagOperation::remove, queued->flags);
        }
      const OutboxMessageRef target{change.move->op->messageID, landing.id, change.move->copy,
                                    change.move->op->internetID};
      for (const auto& [operation, flags] :
           {std::pair(FlagOperation::add, add), std::pair(FlagOperation::remove, remove)}) {
        if (flags.system.isEmpty() && flags.keywords.empty()) continue;
        const Date now = context.core.deps().now();
        try {
          context.core.store().enqueue(context.accountID,
                                       OutboxOperation::setFlags(target, operation, flags), now,
                                       now);
        } catch (...) {
          if (!isNotFound(MailError::wrapping(std::current_exception()))) unqueued = true;
        }
      }
    }
    if (unqueued)
      context.core.emit(EngineEvent::syncError(
          context.accountID,
          MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                       "a moved message's flags could not be given to its copy on "
                                       "the server")));
  }
  /// The most copies of a folder that are compared with a message's stored row: the landing
  /// folder's that the store does not hold, or the candidates of a renumbered folder.
  static constexpr std::size_t unheldCopyLimit = 50;
  /// The most copies carrying a message's Message-ID that are compared with its stored row. The
  /// server's search has picked them out already, and a summary is a few hundred bytes: a folder
  /// holding hundreds of other messages with it (a sender that puts one Message-ID on all it
  /// sends) still has the message's own copy told from them.
  static constexpr std::size_t namesakeCopyLimit = 1000;
  /// The copies of a folder that may be a message without a Message-ID.
  struct Fit {
    std::vector<IMAPUID> copies;
    /// False when the stored row cannot be read or has no internal date, or there were more
    /// copies than are compared: every copy the store does not hold may be the message, and
    /// none is taken for it.
    bool known = true;
  };
  /// The copies of the folder that the store does not hold there (any, when the server
  /// renumbered the folder) and that fit each operation's stored row (its message has no
  /// Message-ID), by item. Leaves the folder selected.
  static std::unordered_map<OutboxItemID, Fit>
  fittingCopies(IMAPSession& session, const FolderRecord& folder,
                const std::vector<const ResolvedOp*>& ops, MailboxOpContext& context) {
    MailStore& store = context.core.store();
    const bool stale = renumbered(folder, session.select(folder.path, false));
    const NewCopies fresh = newCopies(folder, stale, ops, context);
    std::vector<IMAPUID> unheld;
    for (const IMAPUID& uid : session.uidSearch(IMAPSearchCriteria::uids(UIDRange::from(fresh.from))))
      if (fresh.mayBe(uid)) unheld.push_back(uid);
    std::unordered_map<OutboxItemID, Fit> fits;
    if (unheld.empty() || unheld.size() > unheldCopyLimit) {
      // None, or more than a look at each is worth (a folder the store holds little of): no
      // copy is taken.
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
  /// How many of the messages each copy fits.
  static std::map<IMAPUID, int> countFits(const std::unordered_map<OutboxItemID, Fit>& fits) {
    std::map<IMAPUID, int> fitted;
    for (const auto& [item, fit] : fits)
      for (const IMAPUID& uid : fit.copies) ++fitted[uid];
    return fitted;
  }
  /// The copy that is the message: the only one that fits it, fitting no other message.
  static std::optional<IMAPUID> onlyCopy(const Fit& fit, const std::map<IMAPUID, int>& fitted) {
    if (!fit.known || fit.copies.size() != 1 || fitted.at(fit.copies.front()) != 1)
      return std::nullopt;
    return fit.copies.front();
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
    /// The copy, when it alone may be the message (or it was paired off, see alikeGroups).
    std::optional<IMAPUID> uid;
    /// More than one copy may be it, or the one that fits may as well be another row's message.
    bool several = false;
  };
  /// The copy of the (renumbered) selected folder that is each operation's message, by item:
  /// found by its Message-ID or, without one, by its arrival, and bound only when one copy alone
  /// fits its stored row (see fitsRow) and fits no other row that may be held there: the
  /// store's other rows in the folder, the group's other messages, those a queued move or
  /// delete takes from the folder; a copy of another text than the one kept for a row (see
  /// tellByText) is not that row's. An operation whose row cannot be read is bound by its
  /// Message-ID alone, when no other row carries it there. None for an operation that no copy
  /// fits. Operations that nothing tells apart, as many as the copies that fit them, are paired
  /// off (see alikeGroups).
  static std::unordered_map<OutboxItemID, RenumberedCopy>
  renumberedCopies(IMAPSession& session, const FolderRecord& folder,
                   const std::vector<const ResolvedOp*>& ops, const std::vector<ResolvedOp>& group,
                   MailboxOpContext& context) {
    MailStore& store = context.core.store();
    // A store read that fails may leave out a row that is one of the copies: then no copy is
    // taken for any of the operations.
    bool unreadable = false;
    const auto read = [&]<class T>(T fallback, auto&& body) -> T {
      try {
        return body();
      } catch (...) {
        unreadable = true;
        return fallback;
      }
    };
    const auto rowOf = [&](const MessageID& id) {
      return read(std::optional<StoredMessage>(), [&] { return store.message(id); });
    };
    std::vector<StoredMessage> others; // rows that may be a copy of the folder
    for (const ResolvedOp& op : group)
      if (auto row = rowOf(op.messageID)) others.push_back(*row);
    // A row moved away whose move has not run yet: its copy is still here.
    for (const OutboxItem& item : read(std::vector<OutboxItem>(),
                                          [&] { return store.items(context.accountID); }))
      if (const OutboxMessageRef* source = movedFrom(item.operation);
          source && source->folderID == folder.id)
        if (auto row = rowOf(source->messageID)) others.push_back(*row);
    if (std::any_of(ops.begin(), ops.end(), [](const ResolvedOp* op) { return !op->internetID; })) {
      // The folder's rows without a Message-ID, read a page at a time.
      const std::vector<LocalUIDEntry> entries = read(
          std::vector<LocalUIDEntry>(), [&] { return store.localEntries(folder.id, std::nullopt); });
      constexpr std::size_t page = 500;
      for (std::size_t at = 0; at < entries.size(); at += page) {
        std::vector<MessageID> ids;
        for (std::size_t i = at; i < std::min(entries.size(), at + page); ++i)
          ids.push_back(entries[i].id);
        for (const StoredMessage& row : read(std::vector<StoredMessage>(),
                                                       [&] { return store.messages(ids); }))
          if (!row.fields.threading.messageID) others.push_back(row);
      }
    }
    std::set<MessageID> own; // the operations' rows: rivals of one another only
    for (const ResolvedOp* op : ops) own.insert(op->messageID);
    std::unordered_map<OutboxItemID, std::vector<IMAPUID>> several; // see alikeGroups
    std::unordered_set<OutboxItemID> judged;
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
        candidates = copiesCarrying(session, *op->internetID);
        namesakes = read(std::vector<StoredMessage>(),
                         [&] { return store.messages(context.accountID, *op->internetID); });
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
      if (candidates.size() > (op->internetID ? namesakeCopyLimit : unheldCopyLimit) ||
          (!known && namesakeHere)) {
        copy.several = true;
        several[op->item.id] = candidates;
        continue;
      }
      std::vector<IMAPUID> fitting;
      std::map<IMAPUID, std::vector<const StoredMessage*>> fitters; // the rivals each copy fits
      for (const IMAPMessageSummary& summary :
           session.fetchSummaries(UIDSet::fromUIDs(candidates), SummaryFetchOptions::listSync)) {
        if (known && !fitsRow(summary, *row, op->internetID)) continue;
        fitting.push_back(summary.uid);
        for (const StoredMessage* rival : rivals)
          if (fitsRow(summary, *rival, rival->fields.threading.messageID))
            fitters[summary.uid].push_back(rival);
      }
      if (fitting.size() > 1 || !fitters.empty())
        tellByText(session, *op, fitting, fitters, context);
      bool outside = false; // a row not the operations' may be one of the copies
      for (const IMAPUID& uid : fitting)
        for (const StoredMessage* rival : fitters[uid]) {
          copy.several = true;
          outside |= !own.contains(rival->id);
        }
      if (fitting.size() > 1) copy.several = true;
      if (fitting.size() == 1 && !copy.several) copy.uid = fitting.front();
      if (copy.several) several[op->item.id] = fitting;
      if (copy.several && known && !outside) judged.insert(op->item.id);
    }
    for (const Alike& group :
         alikeGroups(ops, several, judged, [](const ResolvedOp& op) { return op.uid; }))
      for (std::size_t i = 0; i < group.ops.size(); ++i)
        found[group.ops[i]->item.id] = RenumberedCopy{group.copies[i]};
    if (unreadable)
      for (auto& [item, copy] : found)
        if (copy.uid) copy = RenumberedCopy{std::nullopt, true};
    return found;
  }
  /// Strikes, of the copies of the selected folder that fit an operation's row (and of the rows
  /// each fits besides), those whose text is not the one a look kept for the row (see
  /// keepTexts): alike messages whose folder was renumbered after they were paired off are told
  /// apart by their texts alone. Reads the copies' texts only where a text was kept for one of
  /// the rows, and no more than are compared.
  static void tellByText(IMAPSession& session, const ResolvedOp& op, std::vector<IMAPUID>& fitting,
                         std::map<IMAPUID, std::vector<const StoredMessage*>>& fitters,
                         MailboxOpContext& context) {
    if (fitting.size() > unheldCopyLimit) return;
    const KeptTexts kept = keptTexts(context);
    const auto own = kept.find(op.messageID);
    const bool any =
        own != kept.end() || std::any_of(fitters.begin(), fitters.end(), [&](const auto& fit) {
          return std::any_of(fit.second.begin(), fit.second.end(),
                             [&](const StoredMessage* rival) { return kept.contains(rival->id); });
        });
    if (!any) return;
    std::map<IMAPUID, std::optional<crypto::SHA256Digest>> texts;
    for (const IMAPUID& uid : fitting) texts[uid] = textDigest(session, uid, context);
    // A kept text that none of the copies a row fits holds says nothing of them (kept for a row
    // whose id the store has given to another message since): it is not used.
    if (own != kept.end() &&
        std::any_of(fitting.begin(), fitting.end(),
                    [&](const IMAPUID& uid) { return texts[uid] == own->second; }))
      std::erase_if(fitting, [&](const IMAPUID& uid) { return texts[uid] != own->second; });
    std::set<MessageID> told; // rivals whose kept text one of the copies they fit holds
    for (const auto& [uid, rivals] : fitters)
      for (const StoredMessage* rival : rivals)
        if (const auto theirs = kept.find(rival->id);
            theirs != kept.end() && texts[uid] == theirs->second)
          told.insert(rival->id);
    for (auto& [uid, rivals] : fitters)
      std::erase_if(rivals, [&](const StoredMessage* rival) {
        return told.contains(rival->id) && texts[uid] != kept.at(rival->id);
      });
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
  /// The reference of the oldest queued move or delete of the message other than the item. An
  /// outbox that cannot be read throws (see resolve): taken for none, the change would act where
  /// its reference says, on a copy the message may have left.
  static std::optional<OutboxMessageRef> queuedMoveSource(const OutboxItemID& item,
                                                          const MessageID& message,
                                                          MailboxOpContext& context) {
    const std::vector<OutboxItem> items =
        engine::converted([&] { return context.core.store().items(context.accountID); });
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
  /// The folder the operation's command puts its messages in (a move's destination, a delete's
  /// Trash), none for one that leaves them where they are.
  virtual std::optional<FolderRecord> landingOf(const GroupKey&, const FolderRecord&,
                                                MailboxOpContext&) const {
    return std::nullopt;
  }
  /// The one command on the located messages of the selected folder (context.landing set for a
  /// command that moves them).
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
    // A row a sync stored for the copy meanwhile is folded into the message's own by the binding:
    // the app hears that it went.
    std::optional<MessageID> stored;
    if (newUID)
      for (const LocalUIDEntry& entry : engine::orFallback<std::vector<LocalUIDEntry>>(
               {}, [&] { return context.core.store().localEntries(newFolder, *newUID); }))
        if (entry.uid == *newUID && entry.id != op.messageID) stored = entry.id;
    // A row the user moved on meanwhile (an undo while the move was on its way) keeps its place;
    // its queued move then starts from this copy.
    try {
      if (context.core.store().bindMovedMessage(op.messageID, newFolder, newUID) && stored)
        context.core.emit(EngineEvent::messagesRemoved(context.accountID, {*stored}));
    } catch (...) {
      const MailError error = MailError::wrapping(std::current_exception());
      if (!isNotFound(error)) throw error; // the row or folder gone meanwhile is no failure
    }
  }

  /// Puts a moved or deleted row back where its reference says, when the server refused the
  /// change or (while the row is not synced) the user discarded it. A discarded move's command
  /// may have gone out: a row a sync bound meanwhile to its copy where the move put it stays
  /// there, bound (the server holds it there; put back, that copy would have no row and the
  /// row would name a UID the source may no longer hold). A row put back is checked by the
  /// source's next sync (see revertLocalChange), which drops it when the server moved the
  /// message after all.
  static void putBack(const OutboxMessageRef& target, const Reversal& why,
                      MailboxOpContext& context) {
    MailStore& store = context.core.store();
    if (!why.refusal) {
      const std::optional<StoredMessage> message =
          engine::converted([&] { return store.message(target.messageID); });
      if (!message || message->localState == MessageLocalState::synced) return;
      if (message->fields.uid && message->fields.folderID != target.folderID) {
        engine::converted([&] {
          store.bindServerLocation(target.messageID, message->fields.folderID, message->fields.uid);
        });
        context.core.emit(EngineEvent::flagsChanged(context.accountID, {target.messageID}));
        return;
      }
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
    // the flags the change names become what the server holds with the message's other changes
    // still on their way (flagsWithout), or the row would stay apart from the server through
    // every later sync that reports no change for the message, and a later mark of the user
    // would be judged needless from it. After a refusal the app hears why, as nothing else on
    // screen would say why the flag came back.
    // A failed change was taken back when it failed: discarded, it is not taken back twice (the
    // row may show since what the server holds, the change included).
    if (!why.refusal && item.state == OutboxState::failed) return;
    reversalWrite(why, [&] {
      MailStore& store = context.core.store();
      const std::optional<StoredMessage> row = store.message(change.target.messageID);
      if (!row) return;
      // What the item holds now: a change of the same message merged into it before a discard
      // listed it (a read mark into a star) is taken back with it; one made since is queued
      // apart, as the item is being withdrawn.
      const std::vector<OutboxItem> stored = store.itemsWithIDs({item.id});
      const bool kept =
          !stored.empty() && stored.front().operation.as<OutboxOperation::SetFlags>();
      const OutboxItem& current = kept ? stored.front() : item;
      store.applyLocalFlags({change.target.messageID}, FlagOperation::replace,
                            flagsWithout(current, *row, why, store.items(context.accountID)));
    });
    context.core.emit(EngineEvent::flagsChanged(context.accountID, {change.target.messageID}));
    if (why.refusal) context.core.emit(EngineEvent::syncError(context.accountID, *why.refusal));
  }

  bool looksBeforeRevert() const override { return true; }
  void lookBeforeRevert(IMAPSession& session, const OutboxItem& item, Reversal& why,
                        MailboxOpContext& context) const override {
    MailStore& store = context.core.store();
    const auto& change = *item.operation.as<OutboxOperation::SetFlags>();
    const std::optional<StoredMessage> row =
        engine::converted([&] { return store.message(change.target.messageID); });
    if (!row) return;
    const std::optional<ServerCopy> copy =
        serverCopy(*row, engine::converted([&] { return store.items(context.accountID); }));
    if (!copy) return;
    const std::optional<FolderRecord> folder =
        engine::converted([&] { return store.folder(copy->folderID); });
    if (!folder || renumbered(*folder, session.select(folder->path, true))) return;
    for (const IMAPMessageSummary& summary :
         session.fetchSummaries(UIDSet::fromUIDs({copy->uid}), SummaryFetchOptions::flagsOnly))
      if (summary.uid == copy->uid && summary.flags)
        why.held = Reversal::HeldFlags{folder->id, summary.uid, *summary.flags};
  }

private:
  struct ServerCopy {
    FolderID folderID;
    IMAPUID uid;
    friend bool operator==(const ServerCopy&, const ServerCopy&) = default;
  };
  /// The copy the server holds of the row's message, as the store knows it: the row's own once
  /// synced. A row on its way (moved or deleted, the change queued or out) names no copy where it
  /// shows; the server holds the message where the first of its pending moves and deletes starts
  /// (each starts where the one before it ends). Without that copy the row's flag change is
  /// taken back blind, by its opposite; a discard of it while an archive waits then shows a read
  /// mark the server never held, the row bound back to that copy without its flags read again,
  /// and the user's next read mark is judged needless. None where the UID is not known.
  static std::optional<ServerCopy> serverCopy(const StoredMessage& row,
                                              const std::vector<OutboxItem>& items) {
    if (row.localState == MessageLocalState::synced) {
      if (!row.fields.uid) return std::nullopt;
      return ServerCopy{row.fields.folderID, *row.fields.uid};
    }
    for (const OutboxItem& item : items) {
      if (item.state != OutboxState::queued && item.state != OutboxState::inFlight) continue;
      const OutboxMessageRef* source = nullptr;
      if (const auto* move = item.operation.as<OutboxOperation::Move>()) source = &move->target;
      if (const auto* deletion = item.operation.as<OutboxOperation::Delete>())
        source = &deletion->target;
      if (!source || source->messageID != row.id) continue;
      if (!source->uid) return std::nullopt;
      return ServerCopy{source->folderID, *source->uid};
    }
    return std::nullopt;
  }
  /// Whether keywords hold keyword (letter case aside, as the server compares them).
  static bool holdsKeyword(const std::set<std::string>& keywords, const std::string& keyword) {
    const MessageFlags all(MessageFlags::System(), keywords);
    return all.applying(FlagOperation::remove, MessageFlags(MessageFlags::System(), {keyword})) !=
           all;
  }
  /// The row's flags with the change taken back: each flag the change names is what the server
  /// holds, with the message's other flag changes still queued or in flight applied on top in
  /// their order. What the server holds is read just before where it can be; else the change's
  /// opposite stands for it (the change was queued where it altered the row). The opposite alone
  /// is blind: changes of one flag merged in the queue (an unread mark folded into a read mark
  /// ahead of it), or one ahead still on its way, leave a change whose opposite the server never
  /// held; the row would show it through every later sync that reports no change.
  static MessageFlags flagsWithout(const OutboxItem& item, const StoredMessage& row,
                                   const Reversal& why, const std::vector<OutboxItem>& items) {
    const auto& change = *item.operation.as<OutboxOperation::SetFlags>();
    const FlagOperation undo =
        change.operation == FlagOperation::add ? FlagOperation::remove : FlagOperation::add;
    MessageFlags flags = row.fields.flags.applying(undo, change.flags);
    if (why.held &&
        serverCopy(row, items) == std::optional<ServerCopy>({why.held->folderID, why.held->uid})) {
      MessageFlags held(why.held->flags.system & change.flags.system, {});
      for (const std::string& keyword : change.flags.keywords)
        if (holdsKeyword(why.held->flags.keywords, keyword)) held.keywords.insert(keyword);
      flags = row.fields.flags.applying(FlagOperation::remove, change.flags)
                  .applying(FlagOperation::add, held);
    }
    for (const OutboxItem& other : items) {
      const auto* later = other.operation.as<OutboxOperation::SetFlags>();
      if (!later || other.id == item.id || later->target.messageID != change.target.messageID ||
          (other.state != OutboxState::queued && other.state != OutboxState::inFlight))
        continue;
      // Only the flags this change names: the others the row shows already stand.
      MessageFlags shared(later->flags.system & change.flags.system, {});
      for (const std::string& keyword : change.flags.keywords)
        if (holdsKeyword(later->flags.keywords, keyword)) shared.keywords.insert(keyword);
      if (later->operation == FlagOperation::replace) {
        flags = flags.applying(FlagOperation::remove, change.flags);
        flags = flags.applying(FlagOperation::add, shared);
      } else {
        flags = flags.applying(later->operation, shared);
      }
    }
    return flags;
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

public:
  bool asksBeforeFailing() const override { return true; }
  /// A STORE refused or answered beyond reading may have been carried out (the server's own
  /// fault, or an answer garbled on the way): the message's flags on the server say. Those whose
  /// change would alter nothing there are held; a folder renumbered since the store's last look
  /// holds none (its UIDs name other messages), nor does a message whose UID is not known.
  std::unordered_set<OutboxItemID> heldOnServer(IMAPSession& session, const GroupKey& key,
                                                const std::vector<ResolvedOp>& group,
                                                MailboxOpContext&) const override {
    std::unordered_set<OutboxItemID> held;
    if (group.empty() || !key.flagOperation || !key.flags) return held;
    const FolderRecord& folder = group.front().folder;
    if (renumbered(folder, session.select(folder.path, true))) return held;
    std::vector<IMAPUID> uids;
    for (const ResolvedOp& op : group)
      if (op.uid) uids.push_back(*op.uid);
    if (uids.empty()) return held;
    std::map<IMAPUID, MessageFlags> flags;
    for (const IMAPMessageSummary& summary :
         session.fetchSummaries(UIDSet::fromUIDs(uids), SummaryFetchOptions::flagsOnly))
      if (summary.flags) flags[summary.uid] = *summary.flags;
    for (const ResolvedOp& op : group) {
      if (!op.uid) continue;
      const auto found = flags.find(*op.uid);
      if (found != flags.end() &&
          found->second.applying(*key.flagOperation, *key.flags) == found->second)
        held.insert(op.item.id);
    }
    return held;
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
  std::optional<FolderRecord> landingOf(const GroupKey& key, const FolderRecord&,
                                        MailboxOpContext& context) const override {
    if (!key.destination) throw destinationMissing();
    const std::optional<FolderRecord> destination =
        engine::converted([&] { return context.core.store().folder(*key.destination); });
    if (!destination) throw destinationMissing();
    return destination;
  }
  void act(IMAPSession& session, const IMAPCapabilities&, const GroupKey&, const FolderRecord&,
           const UIDSet& set, GroupResult& result, MailboxOpContext& context) const override {
    result.mapping = session.move(set, context.landing->path);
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
  GroupKey keyOf(const OutboxOperation& operation) const override {
    GroupKey key;
    key.kind = OutboxOperation::Kind::delete_;
    key.forGood = operation.as<OutboxOperation::Delete>()->forGood;
    return key;
  }
  const OutboxMessageRef& targetOf(const OutboxOperation& operation) const override {
    return operation.as<OutboxOperation::Delete>()->target;
  }
  std::optional<FolderRecord> landingOf(const GroupKey& key, const FolderRecord& folder,
                                        MailboxOpContext& context) const override {
    // In Trash, or without one, a delete is for good; elsewhere it is a move to Trash, unless
    // the user deleted it for good (from the trash, where a withdrawn move was to put it).
    if (key.forGood || folder.role == FolderRole::trash) return std::nullopt;
    const std::vector<FolderRecord> folders =
        engine::converted([&] { return context.core.store().folders(context.accountID); });
    return engine::firstWithRole(folders, FolderRole::trash);
  }
  void act(IMAPSession& session, const IMAPCapabilities& capabilities, const GroupKey&,
           const FolderRecord&, const UIDSet& set, GroupResult& result,
           MailboxOpContext& context) const override {
    if (context.landing) {
      result.mapping = session.move(set, context.landing->path);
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

// The account's notes are one setting, written once per command: a move of a thousand messages is
// one write, not a thousand.
std::string landingNotesKey(const AccountID& account) { return "outbox.landing:" + account.rawValue(); }

std::string keptTextsKey(const AccountID& account) { return "outbox.alikeTexts:" + account.rawValue(); }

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
