// New mail of a pass: the bodies of the newest new messages fetched ahead (so they open at once
// and show a snippet), then one newMail event per folder; and the first page of a folder's bodies
// fetched ahead for the inbox after a full or inbox pass and for folders a request asked for.

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/Read/ReadUnit.h"

#include "Engine/EngineSupport.h"

#include <algorithm>
#include <set>

namespace zarodido {

void DefaultSyncUnit::prefetchMessages(const std::vector<MessageID>& ids) {
  if (ids.empty() || tuning().prefetchBodyCount <= 0) return;
  std::vector<StoredMessage> messages;
  try {
    messages = store().messages(ids);
  } catch (...) {
    return;
  }
  // A message known not to read waits for its own slow retry.
  const std::set<MessageID> unreadable = unreadableAmong(messages, true);
  std::vector<MessageID> wanted;
  for (const StoredMessage& message : messages) {
    if (message.bodyState != BodyState::notFetched || !message.fields.uid ||
        message.localState != MessageLocalState::synced || unreadable.contains(message.id))
      continue;
    wanted.push_back(message.id);
  }
  if (wanted.empty() || isCancelled()) return;
  try {
    // A failed prefetch costs only that body (each message has its own outcome); a later prefetch
    // or the offline download tries again. A cancellation ends the prefetch.
    readUnit().fetchAndStoreBodies(wanted, std::nullopt, false);
  } catch (...) {
  }
}

void DefaultSyncUnit::emitNewMail(const AccountID& accountID, const SyncTracker& tracker) {
  std::shared_ptr<AccountRuntime> runtime;
  try {
    runtime = this->runtime(accountID);
  } catch (...) {
    return;
  }
  for (const SyncTracker::Entry& entry : tracker.entries) {
    if (entry.messageIDs.empty()) continue;
    // Among the account's tasks, so that its shutdown waits for the announcement.
    core().spawnAccountTask(runtime, [this, accountID, entry](EngineCore&) {
      publishNewMail(accountID, entry.folderID, entry.messageIDs);
    });
  }
}

void DefaultSyncUnit::publishNewMail(const AccountID& accountID, const FolderID& folderID,
                                     const std::vector<MessageID>& ids) {
  std::vector<StoredMessage> messages;
  try {
    messages = store().messages(ids);
  } catch (...) {
    return;
  }
  const MessageFlags::System readOrDraft{MessageFlags::System::seen, MessageFlags::System::draft};
  // One whose summary could not be read is reported as such, not announced as a blank message.
  const std::set<MessageID> unreadable = unreadableAmong(messages, false);
  std::erase_if(messages, [&](const StoredMessage& message) {
    return !message.fields.flags.system.intersection(readOrDraft).isEmpty() ||
           message.localState != MessageLocalState::synced || unreadable.contains(message.id);
  });
  if (messages.empty()) return;
  std::stable_sort(messages.begin(), messages.end(), [](const StoredMessage& a, const StoredMessage& b) {
    return a.fields.date > b.fields.date;
  });
  NewMailEvent event{accountID, folderID, {}, static_cast<int64_t>(messages.size())};
  for (const StoredMessage& message : messages) {
    if (static_cast<int64_t>(event.messages.size()) >= NewMailEvent::maxRows) break;
    event.messages.push_back(engine::singleMessageRow(message));
  }
  emit(EngineEvent::newMail(std::move(event)));
}

void DefaultSyncUnit::prefetchBodies(const AccountID&, const FolderID& folderID) {
  if (tuning().prefetchBodyCount < 1) return;
  MessageQuery query;
  query.scope = MessageQuery::Scope::folder(folderID);
  query.limit = tuning().prefetchBodyCount;
  MessageListPage page;
  try {
    page = store().list(query);
  } catch (...) {
    return;
  }
  std::vector<MessageID> ids;
  ids.reserve(page.rows.size());
  for (const MessageListRow& row : page.rows) ids.push_back(row.id);
  prefetchMessages(ids);
}

} // namespace zarodido
