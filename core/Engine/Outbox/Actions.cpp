// The local-first mailbox actions: read and unread, star, move, archive and delete. Each account's
// messages change in the store at once, in the same transaction as the outbox items that carry
// the change to the server; then the app hears of it, the account summaries are republished and
// the account's outbox worker wakes. The caller's path touches no server, except to create a
// missing archive folder.

#include "Engine/Outbox/DefaultOutboxUnit.h"

#include "Engine/Sync/SyncUnit.h"

#include "Engine/EngineSupport.h"

#include "Support/Concurrency/Cancellation.h"

#include <algorithm>

namespace zarodido {

namespace {

const MessageFlags seenFlag(MessageFlags::System::seen, {});
const MessageFlags flaggedFlag(MessageFlags::System::flagged, {});

/// The message reference of a queued operation, taken from the message as stored before the
/// change: its id, folder, UID and Message-ID.
OutboxMessageRef messageRef(const StoredMessage& message) {
  return OutboxMessageRef{message.id, message.fields.folderID, message.fields.uid,
                          message.fields.threading.messageID};
}

/// Whether the row's flags may differ from what the server holds of the message: while a flag
/// change of the message is in the outbox (queued, in flight, being discarded or taken back,
/// failed) the row shows what the user asked, which the take-back may still replace with what
/// the server holds; while a move or delete of it is pending the row names no copy the folder's
/// sync compares. A change the user makes to such a row is queued even where the row already
/// shows it: judged needless, it would be lost once the take-back sets the row to the server's
/// flags (a STORE that changes nothing costs a command and nothing else).
bool flagsUnsettled(const StoredMessage& message, const std::vector<OutboxItem>& items) {
  if (message.localState != MessageLocalState::synced) return true;
  return std::any_of(items.begin(), items.end(), [&](const OutboxItem& item) {
    const auto* change = item.operation.as<OutboxOperation::SetFlags>();
    const auto* move = item.operation.as<OutboxOperation::Move>();
    const auto* deletion = item.operation.as<OutboxOperation::Delete>();
    const OutboxMessageRef* target = change     ? &change->target
                                     : move     ? &move->target
                                     : deletion ? &deletion->target
                                                : nullptr;
    return target && target->messageID == message.id;
  });
}

std::vector<MessageID> idsOf(const std::vector<StoredMessage>& messages) {
  std::vector<MessageID> ids;
  ids.reserve(messages.size());
  for (const StoredMessage& message : messages) ids.push_back(message.id);
  return ids;
}

} // namespace

DefaultOutboxUnit::AccountMessages
DefaultOutboxUnit::groupByAccount(const std::vector<MessageID>& ids) {
  std::vector<StoredMessage> stored = engine::converted([&] { return store().messages(ids); });
  AccountMessages groups;
  for (StoredMessage& message : stored) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& entry) {
      return entry.first == message.fields.accountID;
    });
    if (group == groups.end()) {
      groups.emplace_back(message.fields.accountID, std::vector<StoredMessage>{});
      group = std::prev(groups.end());
    }
    group->second.push_back(std::move(message));
  }
  return groups;
}

std::set<MessageID> DefaultOutboxUnit::localOnlyIDs(const std::vector<StoredMessage>& messages,
                                                    const AccountID& accountID) {
  std::vector<const StoredMessage*> candidates;
  for (const StoredMessage& message : messages) {
    if (!message.fields.uid && message.localState == MessageLocalState::synced)
      candidates.push_back(&message);
  }
  if (candidates.empty()) return {};
  std::vector<OutboxItem> items;
  try {
    items = store().items(accountID);
  } catch (...) {
    return {}; // every message then counts as server-backed
  }
  std::set<std::string> undelivered;
  for (const OutboxItem& item : items) {
    const auto* send = item.operation.as<OutboxOperation::Send>();
    if (send && item.sendPhase != SendPhase::delivered)
      undelivered.insert(send->send.message.messageID.value());
  }
  std::set<MessageID> localOnly;
  for (const StoredMessage* message : candidates) {
    const auto& messageID = message->fields.threading.messageID;
    if (messageID && undelivered.contains(messageID->value())) localOnly.insert(message->id);
  }
  return localOnly;
}

void DefaultOutboxUnit::markRead(const std::vector<MessageID>& ids, bool read) {
  changeFlags(ids, read, seenFlag);
}

void DefaultOutboxUnit::setStarred(const std::vector<MessageID>& ids, bool starred) {
  changeFlags(ids, starred, flaggedFlag);
}

void DefaultOutboxUnit::changeFlags(const std::vector<MessageID>& ids, bool add,
                                    const MessageFlags& flags) {
  const std::lock_guard<std::mutex> reading(localChanges_);
  const FlagOperation operation = add ? FlagOperation::add : FlagOperation::remove;
  for (const auto& [accountID, messages] : groupByAccount(ids)) {
    const std::set<MessageID> localOnly = localOnlyIDs(messages, accountID);
    std::vector<OutboxOperation> operations;
    // Read once, and only when a row already shows the change (the common mark changes the row);
    // an outbox that cannot be read leaves every such row unsettled.
    std::optional<std::optional<std::vector<OutboxItem>>> items;
    std::map<FolderID, bool> guessedFolders;
    for (const StoredMessage& message : messages) {
      if (localOnly.contains(message.id)) continue;
      const bool hasSome = !message.fields.flags.system.isDisjoint(flags.system);
      bool needed = add ? !hasSome : hasSome;
      // A row whose delete is pending takes no flag change (the store refuses it). One whose
      // flags a take-back guessed is no more known to show the server's than one with a change
      // in the outbox.
      if (!needed && message.localState != MessageLocalState::pendingDelete) {
        const bool guessed = flagsGuessed(message, guessedFolders);
        if (!items && !guessed)
          items = engine::orFallback<std::optional<std::vector<OutboxItem>>>(
              std::nullopt, [&] { return std::optional(store().items(accountID)); });
        needed = guessed || !*items || flagsUnsettled(message, **items);
      }
      if (needed)
        operations.push_back(OutboxOperation::setFlags(messageRef(message), operation, flags));
    }
    const Date notBefore = deps().now();
    const Date now = deps().now();
    const LocalMutationOutcome outcome = engine::converted([&] {
      return store().mutateLocally(accountID, LocalMutation::flags(idsOf(messages), operation, flags),
                                   operations, notBefore, now, withdrawingItems());
    });
    if (!outcome.changedIDs.empty()) emit(EngineEvent::flagsChanged(accountID, outcome.changedIDs));
    engine::announceOutboxChange(core(), accountID, true);
  }
}

void DefaultOutboxUnit::guessFlags(const MessageID& id) {
  guessedFlags_.insert(id);
  engine::quietly([&] {
    const std::optional<StoredMessage> message = store().message(id);
    std::map<FolderID, bool> folders;
    if (message) guessIn(id, message->fields.folderID, folders);
  });
}

void DefaultOutboxUnit::guessIn(const MessageID& id, const FolderID& folder,
                                std::map<FolderID, bool>& folders) {
  guessedFlags_.insert(id);
  if (folderGuessing(folder, folders)) return;
  engine::quietly([&] { store().markFlagsToReadAgain(folder); });
  folders.insert_or_assign(folder, true);
}

bool DefaultOutboxUnit::flagsGuessed(const StoredMessage& message,
                                     std::map<FolderID, bool>& folders) {
  return guessedFlags_.contains(message.id) || folderGuessing(message.fields.folderID, folders);
}

bool DefaultOutboxUnit::folderGuessing(const FolderID& id, std::map<FolderID, bool>& folders) {
  const auto [known, added] = folders.try_emplace(id, false);
  if (added) {
    // A folder that cannot be read is taken as guessing: a needless mark costs a command.
    known->second = engine::orFallback<bool>(true, [&] {
      const std::optional<FolderRecord> folder = store().folder(id);
      return folder && folder->cursor.highestModSeq == flagsToReadAgain();
    });
  }
  return known->second;
}

void DefaultOutboxUnit::keepingGuess(const OutboxOperation& operation,
                                     const std::function<void()>& write) {
  const auto* move = operation.as<OutboxOperation::Move>();
  const auto* deletion = operation.as<OutboxOperation::Delete>();
  if (!move && !deletion) return write();
  const OutboxMessageRef& target = move ? move->target : deletion->target;
  const auto rowNow = [&] {
    return engine::orFallback<std::optional<StoredMessage>>(
        std::nullopt, [&] { return store().message(target.messageID); });
  };
  const std::optional<StoredMessage> before = rowNow();
  // Guessed where the row is, or where the operation took it from: a pass of that folder since
  // read every flag of it but not this row's, which was on its way.
  std::map<FolderID, bool> folders;
  const bool guessed = before && (flagsGuessed(*before, folders) ||
                                  folderGuessing(target.folderID, folders));
  write();
  if (!guessed) return;
  const std::optional<StoredMessage> after = rowNow();
  if (after && (after->fields.folderID != before->fields.folderID ||
                after->fields.uid != before->fields.uid))
    guessIn(after->id, after->fields.folderID, folders);
}

void DefaultOutboxUnit::relocate(const std::vector<StoredMessage>& messages,
                                 const AccountID& accountID, const FolderID& destination) {
  std::vector<StoredMessage> moving;
  for (const StoredMessage& message : messages) {
    if (message.fields.folderID != destination) moving.push_back(message);
  }
  if (moving.empty()) return;

  // A move back to where a queued move started withdraws that move, and the store binds the row
  // where the server still holds the message, in the one transaction: which move is withdrawn
  // (one in flight when the rows were read may be back in the queue, or done) is known only there.
  const std::set<MessageID> localOnly = localOnlyIDs(moving, accountID);
  std::vector<OutboxOperation> operations;
  std::map<FolderID, bool> guessing;
  std::vector<MessageID> guessed;
  for (const StoredMessage& message : moving) {
    if (localOnly.contains(message.id)) continue;
    operations.push_back(OutboxOperation::move(messageRef(message), destination));
    if (flagsGuessed(message, guessing)) guessed.push_back(message.id);
  }
  const std::vector<MessageID> movingIDs = idsOf(moving);
  const Date notBefore = deps().now();
  const Date now = deps().now();
  engine::converted([&] {
    return store().mutateLocally(accountID, LocalMutation::relocate(movingIDs, destination),
                                 operations, notBefore, now, withdrawingItems());
  });
  // A row whose flags were guessed shows them in the destination, where no pass has read them:
  // the destination is marked too, for the runs after this one (the move may be carried out
  // after a restart, once the source's next pass has read every flag but this row's).
  for (const MessageID& id : guessed) guessIn(id, destination, guessing);
  emit(EngineEvent::messagesRemoved(accountID, movingIDs));
  engine::announceOutboxChange(core(), accountID, true);
}

void DefaultOutboxUnit::move(const std::vector<MessageID>& ids, const FolderID& destination) {
  const std::lock_guard<std::mutex> reading(localChanges_);
  const std::optional<FolderRecord> folder =
      engine::converted([&] { return store().folder(destination); });
  if (!folder) throw MailError::storage(StorageFailureKind::notFound, "folder not found");
  for (const auto& [accountID, messages] : groupByAccount(ids)) {
    if (accountID != folder->accountID)
      throw MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                         "cannot move across accounts");
    relocate(messages, accountID, folder->id);
  }
}

void DefaultOutboxUnit::archive(const std::vector<MessageID>& ids) {
  // The archive folder of each account first (creating one asks the server, not to be waited
  // for by the other actions), then the rows are read again for the move (see heldNow). Only the
  // waits on the server obey the caller's stop: a caller that stops (the app's quit) cuts short
  // the creation, or the sync of a folder a row is looked for in, never the local change, which
  // is queued for every row known once the folder is.
  const std::stop_token caller = currentStopToken();
  const Uninterruptible local;
  std::vector<std::pair<AccountID, FolderID>> targets;
  const AccountMessages asked = groupByAccount(ids);
  for (const auto& [accountID, messages] : asked) {
    const std::vector<FolderRecord> folders =
        engine::converted([&] { return store().folders(accountID); });
    std::optional<FolderRecord> target = engine::firstWithRole(folders, FolderRole::archive);
    if (!target) target = engine::firstWithRole(folders, FolderRole::all);
    if (!target) {
      const StopTokenScope asking(caller);
      target = createArchiveFolder(accountID);
    }
    targets.emplace_back(accountID, target->id);
  }
  std::vector<MessageID> held;
  HeldNow looked;
  looked.caller = caller;
  for (const auto& [accountID, messages] : asked) {
    const std::vector<MessageID> found = heldNow(accountID, messages, looked);
    held.insert(held.end(), found.begin(), found.end());
  }
  {
    const std::lock_guard<std::mutex> reading(localChanges_);
    for (const auto& [accountID, messages] : groupByAccount(held)) {
      const auto target = std::find_if(targets.begin(), targets.end(),
                                       [&](const auto& entry) { return entry.first == accountID; });
      if (target != targets.end()) relocate(messages, accountID, target->second);
    }
  }
  // Archived in part, the call still fails: the caller hears that a message stayed where it was,
  // or why it could not be looked for.
  if (looked.failure) std::rethrow_exception(looked.failure);
  if (looked.lost)
    throw MailError::storage(StorageFailureKind::notFound,
                             looked.lost == 1 ? "message no longer on the server"
                                              : "messages no longer on the server");
}

std::vector<MessageID> DefaultOutboxUnit::heldNow(const AccountID& accountID,
                                                  const std::vector<StoredMessage>& read,
                                                  HeldNow& looked) {
  // Read again after a wait on the server (the archive folder's creation): meanwhile a folder's
  // sync may have found the folder renumbered and reset it, which drops its rows (the message's
  // among them) and lists its copies anew under other rows. A move of a row that is gone would be
  // none at all, though the user saw the message go. The message is looked for by its Message-ID
  // where its row was, that folder synced first when it lists no copy yet; found once, its new
  // row is the one moved. One not found (another client removed it, or several copies cannot be
  // told apart) is left out, for the caller to hear; so is one whose folder could not be synced
  // (the caller's stop cut it short, or the server failed), and the others are archived still.
  std::vector<MessageID> held;
  std::vector<const StoredMessage*> gone;
  std::set<MessageID> still;
  for (const StoredMessage& message : engine::converted([&] { return store().messages(idsOf(read)); }))
    still.insert(message.id);
  for (const StoredMessage& message : read) {
    if (still.contains(message.id))
      held.push_back(message.id);
    else
      gone.push_back(&message);
  }
  const auto copyOf = [&](const StoredMessage& message) -> std::optional<MessageID> {
    const auto& internetID = message.fields.threading.messageID;
    if (!internetID) return std::nullopt;
    std::optional<MessageID> copy;
    for (const StoredMessage& stored :
         engine::converted([&] { return store().messages(accountID, *internetID); })) {
      if (stored.fields.folderID != message.fields.folderID || !stored.fields.uid) continue;
      if (copy) return std::nullopt; // several copies: none is known to be the one archived
      copy = stored.id;
    }
    return copy;
  };
  std::set<FolderID> synced;
  for (const StoredMessage* message : gone) {
    std::optional<MessageID> copy = copyOf(*message);
    if (!copy && !looked.failure && message->fields.threading.messageID &&
        synced.insert(message->fields.folderID).second) {
      try {
        const StopTokenScope asking(looked.caller);
        syncUnit().syncAndWait(accountID, SyncScope::folder(message->fields.folderID));
      } catch (...) {
        looked.failure = std::current_exception();
      }
      if (!looked.failure) copy = copyOf(*message);
    }
    if (!copy)
      ++looked.lost;
    else if (std::find(held.begin(), held.end(), *copy) == held.end())
      held.push_back(*copy);
  }
  return held;
}

FolderRecord DefaultOutboxUnit::createArchiveFolder(const AccountID& accountID) {
  if (!core().networkReachable()) throw MailError::offline();
  static const std::string archiveName = "Archive";
  withIMAP(accountID, IMAPLane::fetch, [&](IMAPSession& session, const IMAPCapabilities&) {
    session.createFolder(archiveName); // an "already exists" answer counts as success
  });
  const std::vector<FolderRecord> folders = syncUnit().refreshFolders(accountID);
  std::optional<FolderRecord> picked = engine::firstWithRole(folders, FolderRole::archive);
  if (!picked) {
    for (const FolderRecord& folder : folders) {
      if (folder.path == archiveName) {
        picked = folder;
        break;
      }
    }
  }
  if (!picked)
    throw MailError::protocolViolation(ProtocolIssueKind::missingRequiredData,
                                       "archive folder not listed after creation");
  if (picked->role != FolderRole::archive)
    engine::converted([&] { store().setRole(FolderRole::archive, picked->id); });
  return *picked;
}

void DefaultOutboxUnit::delete_(const std::vector<MessageID>& ids) {
  const std::lock_guard<std::mutex> reading(localChanges_);
  for (const auto& [accountID, messages] : groupByAccount(ids)) {
    const std::vector<FolderRecord> folders =
        engine::converted([&] { return store().folders(accountID); });
    const std::optional<FolderRecord> trash = engine::firstWithRole(folders, FolderRole::trash);
    const std::set<MessageID> localOnly = localOnlyIDs(messages, accountID);
    std::vector<MessageID> dropped;
    std::vector<StoredMessage> toTrash;
    std::vector<StoredMessage> permanent;
    for (const StoredMessage& message : messages) {
      if (localOnly.contains(message.id)) {
        dropped.push_back(message.id);
      } else if (!trash || message.fields.folderID == trash->id) {
        permanent.push_back(message);
      } else {
        toTrash.push_back(message);
      }
    }
    if (!dropped.empty()) {
      engine::converted([&] { store().removeMessages(dropped); });
      emit(EngineEvent::messagesRemoved(accountID, dropped));
    }
    if (trash && !toTrash.empty()) relocate(toTrash, accountID, trash->id);
    if (permanent.empty()) continue;
    std::vector<OutboxOperation> operations;
    for (const StoredMessage& message : permanent)
      operations.push_back(OutboxOperation::delete_(messageRef(message), true));
    const std::vector<MessageID> permanentIDs = idsOf(permanent);
    const Date notBefore = deps().now();
    const Date now = deps().now();
    engine::converted([&] {
      store().mutateLocally(accountID, LocalMutation::markPendingDelete(permanentIDs), operations,
                            notBefore, now, withdrawingItems());
    });
    emit(EngineEvent::messagesRemoved(accountID, permanentIDs));
    engine::announceOutboxChange(core(), accountID, true);
  }
}

} // namespace zarodido
