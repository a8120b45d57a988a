// The server half of the mailbox operations (flag changes, moves, deletes): due items of one kind
// are bound to their messages' server locations, gathered into one group per command, claimed,
// run over the account's sync lane, and settled in the store; failures go to handleOpFailure.

#include "Engine/Outbox/DefaultOutboxUnit.h"

#include "Engine/EngineSupport.h"

#include "Contracts/UIDSet.h"

#include <algorithm>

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

} // namespace

std::optional<std::pair<ResolvedOp, GroupKey>>
DefaultOutboxUnit::resolve(const OutboxItem& item) {
  GroupKey key;
  const OutboxMessageRef* target = nullptr;
  if (const auto* flags = item.operation.as<OutboxOperation::SetFlags>()) {
    key.kind = OutboxOperation::Kind::setFlags;
    key.flagOperation = flags->operation;
    key.flags = flags->flags;
    target = &flags->target;
  } else if (const auto* move = item.operation.as<OutboxOperation::Move>()) {
    key.kind = OutboxOperation::Kind::move;
    key.destination = move->destination;
    target = &move->target;
  } else if (const auto* deletion = item.operation.as<OutboxOperation::Delete>()) {
    key.kind = OutboxOperation::Kind::delete_;
    target = &deletion->target;
  } else {
    return std::nullopt;
  }
  auto dropItem = [&] { engine::quietly([&] { store().complete(item.id); }); };

  const std::optional<StoredMessage> stored = engine::orFallback<std::optional<StoredMessage>>(
      std::nullopt, [&] { return store().message(target->messageID); });
  if (!stored) {
    if (key.kind == OutboxOperation::Kind::setFlags || (!target->uid && !target->internetMessageID)) {
      dropItem();
      return std::nullopt;
    }
  }

  // A moved message's row already points at its destination, so moves and deletes act where the
  // reference says; a flag change follows the message to its current server copy.
  FolderID folderID = target->folderID;
  std::optional<IMAPUID> uid = target->uid;
  if (key.kind == OutboxOperation::Kind::setFlags && stored) {
    if (stored->fields.uid) {
      folderID = stored->fields.folderID;
      uid = stored->fields.uid;
    } else if (!target->uid) {
      // Not on the server yet as far as the store knows: try again later, at no attempt's cost.
      const Date later = deps().now().addingTimeInterval(tuning().unknownUIDRetry);
      engine::quietly([&] { store().markInFlight(item.id); });
      engine::quietly([&] { store().release(item.id, later); });
      return std::nullopt;
    }
  }
  const std::optional<FolderRecord> folder = engine::orFallback<std::optional<FolderRecord>>(
      std::nullopt, [&] { return store().folder(folderID); });
  if (!folder) {
    dropItem();
    return std::nullopt;
  }
  std::optional<InternetMessageID> internetID = target->internetMessageID;
  if (!internetID && stored) internetID = stored->fields.threading.messageID;
  key.folder = folder->id;
  return std::make_pair(ResolvedOp{item, target->messageID, *folder, uid, internetID}, key);
}

void DefaultOutboxUnit::executeGroup(const AccountID& accountID, const std::vector<OutboxItem>& due,
                                     const OutboxItem& first) {
  const auto limit =
      static_cast<std::size_t>(std::max<int64_t>(1, deps().protocolLimits.maxUIDsPerCommand));
  std::vector<ResolvedOp> group;
  std::optional<GroupKey> groupKey;
  for (const OutboxItem& item : due) {
    if (item.operation.kind() != first.operation.kind()) continue;
    if (group.size() >= limit) break;
    auto resolved = resolve(item);
    if (!resolved) continue;
    if (!groupKey) groupKey = resolved->second;
    if (resolved->second == *groupKey) group.push_back(std::move(resolved->first));
  }
  if (group.empty()) return;

  std::vector<ResolvedOp> active;
  for (ResolvedOp& op : group) {
    if (!engine::orFallback(false, [&] { return store().markInFlight(op.item.id); })) continue;
    ++op.item.attemptCount; // the failure handling sees the number of this attempt
    active.push_back(std::move(op));
  }
  if (active.empty()) return;

  // Items settled by finishGroup before a failure keep their outcome: only the others are
  // reverted or retried.
  std::unordered_set<OutboxItemID> settled;
  try {
    const GroupResult result = withIMAP(
        accountID, IMAPLane::sync, [&](IMAPSession& session, const IMAPCapabilities& capabilities) {
          return runGroup(session, capabilities, accountID, *groupKey, active);
        });
    finishGroup(accountID, *groupKey, active, result, settled);
  } catch (...) {
    const MailError error = MailError::wrapping(std::current_exception());
    for (const ResolvedOp& op : active) {
      if (!settled.contains(op.item.id)) handleOpFailure(accountID, op, error);
    }
  }
  emit(EngineEvent::outboxChanged(accountID));
}

GroupResult DefaultOutboxUnit::runGroup(IMAPSession& session, const IMAPCapabilities& capabilities,
                                        const AccountID& accountID, const GroupKey& key,
                                        const std::vector<ResolvedOp>& active) {
  GroupResult result;
  const FolderRecord& folder = active.front().folder;
  const FolderStatus status = session.select(folder.path, false);
  const bool stale = folder.cursor.uidValidity && *folder.cursor.uidValidity != status.uidValidity;
  std::map<IMAPUID, std::size_t> located;
  for (std::size_t i = 0; i < active.size(); ++i) {
    const ResolvedOp& op = active[i];
    if (!stale && op.uid) {
      located[*op.uid] = i;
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
  if (located.empty()) return result;
  std::vector<IMAPUID> uids;
  for (const auto& [uid, index] : located) uids.push_back(uid);
  const UIDSet set = UIDSet::fromUIDs(uids);

  auto deleteForGood = [&] {
    session.storeFlags(set, FlagOperation::add, MessageFlags(MessageFlags::System::deleted, {}),
                       true);
    if (capabilities.supportsUIDPlus()) {
      session.expunge(set);
      result.expunged = true;
    }
  };
  switch (key.kind) {
  case OutboxOperation::Kind::setFlags:
    session.storeFlags(set, key.flagOperation.value_or(FlagOperation::add),
                       key.flags.value_or(MessageFlags()), true);
    break;
  case OutboxOperation::Kind::move: {
    if (!key.destination) throw destinationMissing();
    const std::optional<FolderRecord> destination =
        engine::converted([&] { return store().folder(*key.destination); });
    if (!destination) throw destinationMissing();
    result.mapping = session.move(set, destination->path);
    break;
  }
  case OutboxOperation::Kind::delete_: {
    const std::vector<FolderRecord> folders =
        engine::converted([&] { return store().folders(accountID); });
    const std::optional<FolderRecord> trash = engine::firstWithRole(folders, FolderRole::trash);
    if (folder.role == FolderRole::trash || !trash) {
      deleteForGood();
    } else {
      result.mapping = session.move(set, trash->path);
      result.movedToTrash = *trash;
    }
    break;
  }
  default:
    break;
  }
  return result;
}

void DefaultOutboxUnit::finishGroup(const AccountID& accountID, const GroupKey& key,
                                    const std::vector<ResolvedOp>& active,
                                    const GroupResult& result,
                                    std::unordered_set<OutboxItemID>& settled) {
  std::unordered_set<OutboxItemID> missing;
  for (const ResolvedOp& op : result.missing) missing.insert(op.item.id);
  const bool moved = key.kind == OutboxOperation::Kind::move && key.destination;
  const bool trashed = key.kind == OutboxOperation::Kind::delete_ && result.movedToTrash;
  for (const ResolvedOp& op : active) {
    if (missing.contains(op.item.id)) continue;
    engine::converted([&] { store().complete(op.item.id); });
    settled.insert(op.item.id);
    if (moved || trashed) {
      const FolderID newFolder = moved ? *key.destination : result.movedToTrash->id;
      // The mapping names source UIDs as the command used them: the UID a Message-ID search
      // found when the stored one was of an old UIDVALIDITY. An operation that had no UID at
      // all is bound without one (the next sync finds its copy).
      std::optional<IMAPUID> source = op.uid;
      if (auto searched = result.searchedUIDs.find(op.item.id);
          searched != result.searchedUIDs.end() && op.uid)
        source = searched->second;
      std::optional<IMAPUID> newUID;
      if (result.mapping && source) {
        const auto& sources = result.mapping->sourceUIDs;
        const auto at = std::find(sources.begin(), sources.end(), *source);
        const auto index = static_cast<std::size_t>(at - sources.begin());
        if (at != sources.end() && index < result.mapping->destinationUIDs.size())
          newUID = result.mapping->destinationUIDs[index];
      }
      try {
        store().bindServerLocation(op.messageID, newFolder, newUID);
      } catch (...) {
        const MailError error = MailError::wrapping(std::current_exception());
        if (!isNotFound(error)) throw error; // the row or folder gone meanwhile is no failure
      }
    } else if (key.kind != OutboxOperation::Kind::setFlags && result.expunged) {
      engine::converted([&] { store().removeMessages(std::vector<MessageID>{op.messageID}); });
    }
  }
  for (const ResolvedOp& op : result.missing) {
    removeMissingMessage(accountID, op);
    settled.insert(op.item.id);
  }
}

} // namespace zarodido
