// Messages the engine could not read whole: recorded per folder when a summary or body fetch
// pins a failure on them, reported once per folder (a syncError naming the folder and how many,
// and the account's summary), left alone by every later pass, and tried again when their slow
// retry falls due.

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/Read/ReadUnit.h"

#include "Contracts/MailEngineExtras.h"
#include "Engine/EngineSupport.h"

#include <map>

namespace zarodido {

void DefaultSyncUnit::noteUnreadable(const AccountID& accountID, const FolderID& folderID,
                                     UnreadablePart part, const std::vector<IMAPUID>& uids) {
  if (uids.empty()) return;
  const Date firstRetry =
      deps().now().addingTimeInterval(tuning().delay(tuning().unreadableRetryDelays, 1));
  const std::size_t added = unreadable_.add(accountID, folderID, part, uids, firstRetry);
  engine::log().notice("folder messages could not be read whole: " + std::to_string(uids.size()) +
                       " (" + std::to_string(added) + " new)");
  if (added == 0) return;
  isolated([&](const Held& held) {
    if (auto runtime = core().findRuntimeLocked(held, accountID))
      runtime->unreadableToReport(held).insert(folderID);
  });
}

void DefaultSyncUnit::reportUnreadable(const AccountID& accountID) {
  const std::set<FolderID> folders = isolated([&](const Held& held) {
    auto runtime = core().findRuntimeLocked(held, accountID);
    return runtime ? std::exchange(runtime->unreadableToReport(held), {}) : std::set<FolderID>();
  });
  if (folders.empty()) return;
  for (const FolderID& folderID : folders) {
    const std::size_t count = unreadable_.read(accountID, folderID).count();
    const std::optional<FolderRecord> folder =
        engine::orFallback(std::optional<FolderRecord>(), [&] {
          Uninterruptible bookkeeping;
          return store().folder(folderID);
        });
    if (count == 0 || !folder) continue;
    emit(EngineEvent::syncError(
        accountID,
        MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                     unreadableMessagesDetail(folder->path,
                                                              static_cast<int64_t>(count)))));
  }
  accountsUnit().publish(accountID, true);
}

int64_t DefaultSyncUnit::unreadableCount(const AccountID& accountID,
                                         const std::vector<FolderRecord>& folders) {
  std::set<FolderID> listed;
  for (const FolderRecord& folder : folders) listed.insert(folder.id);
  int64_t total = 0;
  for (const auto& [folderID, count] : unreadable_.counts(accountID)) {
    if (listed.contains(folderID))
      total += static_cast<int64_t>(count);
    else
      unreadable_.forget(accountID, folderID); // the folder is gone
  }
  return total;
}

std::set<MessageID> DefaultSyncUnit::unreadableAmong(const std::vector<StoredMessage>& messages,
                                                     bool bodiesToo) const {
  std::set<MessageID> found;
  std::map<FolderID, UnreadableMessages> records; // folder ids are unique across accounts
  for (const StoredMessage& message : messages) {
    if (!message.fields.uid) continue;
    const FolderID& folder = message.fields.folderID;
    auto record = records.find(folder);
    if (record == records.end())
      record = records.emplace(folder, unreadable_.read(message.fields.accountID, folder)).first;
    if (record->second.summaries.contains(*message.fields.uid) ||
        (bodiesToo && record->second.bodies.contains(*message.fields.uid)))
      found.insert(message.id);
  }
  return found;
}

void DefaultSyncUnit::forgetUnreadable(const AccountID& accountID,
                                       const std::optional<FolderID>& folderID) {
  if (folderID)
    unreadable_.forget(accountID, *folderID);
  else
    unreadable_.forgetAccount(accountID);
}

void DefaultSyncUnit::retryUnreadable(const AccountID& accountID, const FolderID& folderID) {
  UnreadableMessages record = unreadable_.read(accountID, folderID);
  if (record.empty()) return;
  const std::optional<FolderRecord> folder =
      engine::converted([&] { return store().folder(folderID); });
  if (!folder) return;
  // What the store no longer holds has left the folder (expunged, moved away).
  std::map<IMAPUID, MessageID> stored;
  for (const LocalUIDEntry& entry :
       engine::converted([&] { return store().localEntries(folderID, std::nullopt); }))
    stored.emplace(entry.uid, entry.id);
  std::set<IMAPUID> storedUIDs;
  for (const auto& [uid, id] : stored) storedUIDs.insert(uid);
  unreadable_.keepOnly(accountID, folderID, storedUIDs);
  const std::size_t before = record.count();
  record = unreadable_.read(accountID, folderID);
  auto publishWhenChanged = [&] {
    if (unreadable_.read(accountID, folderID).count() != before)
      accountsUnit().publish(accountID, true);
  };
  if (record.empty() || (record.nextRetry && *record.nextRetry > deps().now())) {
    publishWhenChanged();
    return;
  }

  try {
    if (!record.summaries.empty()) {
      const std::vector<IMAPUID> uids(record.summaries.begin(), record.summaries.end());
      engine::NarrowedSummaries read = withIMAP(
          accountID, IMAPLane::sync, [&](IMAPSession& session, const IMAPCapabilities&) {
            const FolderStatus status = session.select(folder->path, false);
            if (folder->cursor.uidValidity && status.uidValidity != *folder->cursor.uidValidity)
              throw engine::uidValidityChangedDuringSync();
            engine::FolderSession open = folderSession(accountID, *folder, session);
            return engine::readableSummaries(open, uids, everySummaryItem);
          });
      // Read whole now, or no longer on the server: out of the record. What is read at all
      // replaces what the store holds of it.
      std::set<IMAPUID> settled(uids.begin(), uids.end());
      for (const IMAPUID& uid : read.partial) settled.erase(uid);
      for (const IMAPUID& uid : read.unreadable) settled.erase(uid);
      storeSummaryRows(summaryRows(accountID, folderID, std::move(read.summaries)));
      unreadable_.remove(accountID, folderID, UnreadablePart::summary,
                         std::vector<IMAPUID>(settled.begin(), settled.end()));
    }
    if (!record.bodies.empty()) {
      std::vector<MessageID> ids;
      std::map<MessageID, IMAPUID> uidOf;
      for (const IMAPUID& uid : record.bodies) {
        if (auto found = stored.find(uid); found != stored.end()) {
          ids.push_back(found->second);
          uidOf.emplace(found->second, uid);
        }
      }
      isolated([&](const Held& held) {
        if (auto runtime = core().findRuntimeLocked(held, accountID)) {
          for (const MessageID& id : ids) runtime->offlineFailed(held).erase(id);
        }
      });
      const std::map<MessageID, MailError> failed =
          readUnit().fetchAndStoreBodies(ids, std::nullopt, false);
      std::vector<IMAPUID> read;
      for (const MessageID& id : ids) {
        auto failure = failed.find(id);
        if (failure != failed.end() && failure->second.errorCase() == MailError::Case::cancelled)
          throw failure->second;
        if (failure == failed.end() || !engine::isRangeFailure(failure->second))
          read.push_back(uidOf.at(id)); // stored, or failing for a reason of its own
      }
      unreadable_.remove(accountID, folderID, UnreadablePart::body, read);
    }
  } catch (...) {
    const MailError error = MailError::wrapping(std::current_exception());
    if (error.errorCase() == MailError::Case::cancelled) throw error;
    engine::log().notice("a retry of unreadable messages failed: " + error.errorDescription());
    publishWhenChanged();
    return; // tried again at the next folder step
  }
  if (!unreadable_.read(accountID, folderID).empty()) {
    unreadable_.retried(accountID, folderID,
                        deps().now().addingTimeInterval(tuning().delay(
                            tuning().unreadableRetryDelays, record.retries + 2)));
  }
  publishWhenChanged();
}

} // namespace zarodido
