// Account summaries, status changes and the coalesced publication of the account list.

#include "Engine/Accounts/DefaultAccountsUnit.h"

#include "Engine/Sync/SyncUnit.h"

#include "Support/Concurrency/Cancellation.h"

namespace zarodido {

std::shared_ptr<Channel<std::vector<AccountSummary>>> DefaultAccountsUnit::accounts() {
  return accountsHub_.stream();
}

namespace {

bool sameStatus(const AccountStatus& current, const AccountStatus& next) {
  // Equal cases are equal statuses, except errors, which must carry equal MailErrors.
  return current == next;
}

} // namespace

AccountSummary DefaultAccountsUnit::summary(const std::shared_ptr<AccountRuntime>& runtime) {
  const AccountID id = isolated([&](const Held& held) { return runtime->config(held).id; });
  // Bookkeeping: a cancelled caller still gets true counts (the store refuses cancelled tasks).
  Uninterruptible uninterruptible;
  std::optional<FolderRecord> inbox;
  int64_t unreadable = 0;
  try {
    const std::vector<FolderRecord> folders = store().folders(id);
    for (const FolderRecord& folder : folders) {
      if (folder.role == FolderRole::inbox) {
        inbox = folder;
        break;
      }
    }
    unreadable = syncUnit().unreadableCount(id, folders);
  } catch (...) {
    inbox.reset(); // an unreadable folder list shows no unread mail
  }
  std::vector<OutboxItem> items;
  try {
    items = store().items(id);
  } catch (...) {
    items.clear();
  }
  bool sendingNeedsSignIn = false;
  for (const OutboxItem& item : items) {
    if (item.operation.kind() == OutboxOperation::Kind::send &&
        item.sendPhase == SendPhase::awaitingSignIn)
      sendingNeedsSignIn = true;
  }
  // The runtime's own values are read last, after the store calls, so they are the newest.
  return isolated([&](const Held& held) {
    int64_t unread = 0;
    if (inbox) {
      auto extra = runtime->unsyncedUnread(held).find(inbox->id);
      unread =
          inbox->unreadCount + (extra == runtime->unsyncedUnread(held).end() ? 0 : extra->second);
    }
    AccountSummary summary(runtime->config(held), runtime->status(held), unread,
                           runtime->lastSyncedAt(held), static_cast<int64_t>(items.size()));
    summary.sendingNeedsSignIn = sendingNeedsSignIn;
    summary.unreadableMessageCount = unreadable;
    return summary;
  });
}

bool DefaultAccountsUnit::applyStatusLocked(const Held& held,
                                            const std::shared_ptr<AccountRuntime>& runtime,
                                            const AccountStatus& status, bool reauthorized) {
  const AccountStatus& current = runtime->status(held);
  if (current.kind() == AccountStatus::Case::needsReauth) {
    if (!reauthorized || status.kind() == AccountStatus::Case::needsReauth) return false;
  } else if (sameStatus(current, status)) {
    return false;
  }
  runtime->status(held) = status;
  return true;
}

void DefaultAccountsUnit::setStatus(const std::shared_ptr<AccountRuntime>& runtime,
                                    const AccountStatus& status, bool reauthorized) {
  // The status is written before anything waits, so every later read sees it.
  const std::optional<AccountID> changed =
      isolated([&](const Held& held) -> std::optional<AccountID> {
        if (!applyStatusLocked(held, runtime, status, reauthorized)) return std::nullopt;
        return runtime->config(held).id;
      });
  if (changed) publish(*changed, true);
}

void DefaultAccountsUnit::publish(const AccountID& accountID, bool emitChange) {
  auto runtime = findRuntime(accountID);
  if (!runtime) return;
  if (emitChange) emit(EngineEvent::accountChanged(summary(runtime)));
  publishAccountList();
}

void DefaultAccountsUnit::publishAccountList() {
  const bool leads = isolated([&](const Held& held) {
    accountListDirty_(held) = true;
    if (publishingAccounts_(held)) return false; // the running publication builds the list again
    publishingAccounts_(held) = true;
    return true;
  });
  if (!leads) return;
  for (;;) {
    auto order = isolated([&](const Held& held) -> std::optional<std::vector<AccountID>> {
      if (!accountListDirty_(held)) {
        publishingAccounts_(held) = false;
        return std::nullopt;
      }
      accountListDirty_(held) = false;
      return core().accountOrder(held);
    });
    if (!order) return;
    std::vector<AccountSummary> list;
    for (const AccountID& id : *order) {
      auto runtime = findRuntime(id);
      if (runtime) list.push_back(summary(runtime));
    }
    ++listsPublished_;
    accountsHub_.yield(list);
  }
}

} // namespace zarodido
