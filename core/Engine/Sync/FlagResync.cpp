// Keeping a folder true to the server where the server gives no change report, or an incomplete
// one: the flags of a UID range read back (FLAGS only, in command-sized chunks), the messages of a
// range that the server no longer has removed, and the count of unread server mail the store lacks.

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/Sync/SummaryFetchNarrowing.h"

#include <map>
#include <set>

namespace zarodido {

std::vector<MessageID> DefaultSyncUnit::resyncFlags(const FolderRecord& folder,
                                                    IMAPSession& session, IMAPUID lowest,
                                                    IMAPUID below) {
  std::vector<LocalUIDEntry> entries =
      engine::converted([&] { return store().localEntries(folder.id, lowest); });
  // A message whose summary could not be read is asked for on its own slow schedule only.
  const std::set<IMAPUID> unreadable = unreadable_.read(folder.accountID, folder.id).summaries;
  std::erase_if(entries, [&](const LocalUIDEntry& entry) {
    return !(entry.uid < below) || unreadable.contains(entry.uid);
  });
  std::vector<MessageID> changed;
  engine::FolderSession open = folderSession(folder.accountID, folder, session);
  for (const std::vector<LocalUIDEntry>& chunk :
       chunked(entries, deps().protocolLimits.maxUIDsPerCommand)) {
    std::map<IMAPUID, const LocalUIDEntry*> byUID;
    std::vector<IMAPUID> uids;
    uids.reserve(chunk.size());
    for (const LocalUIDEntry& entry : chunk) {
      byUID.emplace(entry.uid, &entry);
      uids.push_back(entry.uid);
    }
    std::vector<IMAPFlagDelta::Update> updates;
    // A message whose flags cannot be read even alone keeps the flags it has.
    for (const IMAPMessageSummary& summary :
         engine::readableSummaries(open, uids, SummaryFetchOptions::flagsOnly).summaries) {
      if (!summary.flags) continue;
      auto stored = byUID.find(summary.uid);
      if (stored == byUID.end()) continue;
      if (summary.flags->system == stored->second->flags.system &&
          summary.flags->keywords == stored->second->flags.keywords)
        continue;
      updates.push_back(IMAPFlagDelta::Update{summary.uid, *summary.flags, summary.modSeq});
    }
    if (!updates.empty())
      engine::append(changed, engine::converted([&] {
                       return store().applyServerFlags(folder.id, updates);
                     }));
  }
  return changed;
}

std::vector<MessageID> DefaultSyncUnit::detectExpunges(const FolderRecord& folder,
                                                       IMAPSession& session, IMAPUID lowest,
                                                       IMAPUID below) {
  std::set<IMAPUID> onServer;
  for (const IMAPUID& uid : session.uidSearch(IMAPSearchCriteria::uids(UIDRange::from(lowest)))) {
    if (!(uid < lowest)) onServer.insert(uid);
  }
  std::vector<IMAPUID> gone;
  for (const LocalUIDEntry& entry :
       engine::converted([&] { return store().localEntries(folder.id, lowest); })) {
    if (entry.uid < below && !onServer.contains(entry.uid)) gone.push_back(entry.uid);
  }
  if (gone.empty()) return {};
  return engine::converted([&] { return store().removeMessages(folder.id, gone); });
}

void DefaultSyncUnit::refreshUnsyncedUnread(const AccountID& accountID, const FolderID& folderID,
                                            std::optional<int64_t> stored) {
  const std::shared_ptr<AccountRuntime> runtime = this->runtime(accountID);
  const std::optional<FolderRecord> folder = engine::converted([&] { return store().folder(folderID); });
  if (!folder || !folder->cursor.uidValidity) return;
  const int64_t local =
      stored ? *stored : engine::converted([&] { return store().localServerCount(folderID); });

  int64_t count = 0;
  if (folder->cursor.serverExists && local < *folder->cursor.serverExists) {
    std::vector<IMAPUID> unread;
    try {
      unread = withIMAP(accountID, IMAPLane::sync, [&](IMAPSession& session, const IMAPCapabilities&) {
        const FolderStatus status = session.select(folder->path, false);
        if (status.uidValidity != *folder->cursor.uidValidity)
          throw engine::uidValidityChangedDuringSync();
        return session.uidSearch(IMAPSearchCriteria::unseen());
      });
    } catch (const MailError& error) {
      if (engine::isProtocolIssue(error, ProtocolIssueKind::responseTooLarge)) return;
      throw;
    }
    std::set<IMAPUID> storedUIDs;
    for (const LocalUIDEntry& entry :
         engine::converted([&] { return store().localEntries(folderID, std::nullopt); }))
      storedUIDs.insert(entry.uid);
    for (const IMAPUID& uid : unread) {
      if (!storedUIDs.contains(uid)) ++count;
    }
  }
  const bool changed = isolated([&](const Held& held) {
    auto known = runtime->unsyncedUnread(held).find(folderID);
    // The first count of a folder is recorded quietly; the folder list reads it when it loads.
    const bool differs = known != runtime->unsyncedUnread(held).end() && known->second != count;
    runtime->unsyncedUnread(held).insert_or_assign(folderID, count);
    return differs;
  });
  if (changed) emit(EngineEvent::foldersChanged(accountID));
}

} // namespace zarodido
