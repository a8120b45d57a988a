// Search: the store's full-text index first; for localAndServer while online, each account's
// server as well (UID SEARCH TEXT on the fetch lane, accounts side by side, folders one after the
// other), the summaries of matches the store lacks stored, the index asked again, and the server's
// remaining matches appended as plain rows. A newer server search of an account makes an older
// one stop at its next folder boundary, so a superseded search returns nothing late.

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/Sync/SyncUnit.h"

#include "Engine/EngineSupport.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <map>
#include <set>

namespace zarodido {

namespace {

bool searchedOnServer(const FolderRecord& folder, const SearchQuery& query) {
  if (query.folderID) return folder.id == *query.folderID;
  return folder.cursor.initialWindowComplete && folder.role != FolderRole::trash &&
         folder.role != FolderRole::junk && folder.role != FolderRole::flagged;
}

} // namespace

std::vector<SearchHit> DefaultReadUnit::search(const SearchQuery& query, SearchScope scope) {
  const std::vector<SearchHit> firstHits = engine::converted([&] { return store().search(query); });
  if (scope != SearchScope::localAndServer || !core().isOnline() ||
      text::trimmingWhiteSpaceAndLineBreaks(query.text).empty())
    return firstHits;

  const std::vector<AccountID> accounts =
      query.accountID ? std::vector<AccountID>{*query.accountID} : core().accountOrder();
  const int64_t most = std::min<int64_t>(std::max<int64_t>(query.limit, 50), 200);

  // One task per account; each writes only its own slot, read after every task has ended.
  std::vector<std::vector<MessageID>> found(accounts.size());
  std::vector<TaskHandle> tasks;
  tasks.reserve(accounts.size());
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    tasks.push_back(TaskHandle::spawn([this, &found, &accounts, &query, most, i] {
      found[i] = serverSearch(accounts[i], query, most);
    }));
  }
  std::exception_ptr failure;
  for (const TaskHandle& task : tasks) {
    task.wait();
    if (task.error() && !failure) {
      failure = task.error();
      for (const TaskHandle& other : tasks) other.cancel(); // the group fails as a whole
    }
  }
  if (failure) throw MailError::wrapping(failure);
  std::vector<MessageID> serverIDs;
  for (const std::vector<MessageID>& ids : found) engine::append(serverIDs, ids);
  if (serverIDs.empty()) return firstHits;

  const std::vector<SearchHit> secondHits = engine::converted([&] { return store().search(query); });
  std::vector<SearchHit> result = firstHits;
  std::set<MessageID> seen;
  for (const SearchHit& hit : firstHits) seen.insert(hit.row.id);
  for (const SearchHit& hit : secondHits) {
    if (seen.insert(hit.row.id).second) result.push_back(hit);
  }
  for (const MessageID& id : serverIDs) {
    if (static_cast<int64_t>(result.size()) >= query.limit) break;
    if (seen.contains(id)) continue;
    std::optional<StoredMessage> message;
    try {
      message = store().message(id);
    } catch (...) {
      continue;
    }
    if (!message || message->localState == MessageLocalState::pendingDelete) continue;
    if (query.unreadOnly && message->fields.flags.system.contains(MessageFlags::System::seen)) continue;
    if (query.hasAttachmentsOnly && !message->fields.hasAttachments) continue;
    seen.insert(id);
    result.push_back(SearchHit{engine::singleMessageRow(*message), std::nullopt, 0});
  }
  return result;
}

std::vector<MessageID> DefaultReadUnit::serverSearch(const AccountID& accountID,
                                                     const SearchQuery& query, int64_t most) {
  const auto started = isolated([&](const Held& held) -> std::optional<int64_t> {
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end() || !found->second->config(held).isEnabled)
      return std::nullopt;
    return ++found->second->searchGeneration(held);
  });
  if (!started) return {};
  const int64_t generation = *started;
  std::vector<FolderRecord> folders;
  try {
    folders = store().folders(accountID);
  } catch (...) {
    folders.clear();
  }
  std::vector<MessageID> ids;
  for (const FolderRecord& folder : folders) {
    if (!searchedOnServer(folder, query)) continue;
    const bool current = isolated([&](const Held& held) {
      auto found = core().runtimes(held).find(accountID);
      return found != core().runtimes(held).end() &&
             found->second->searchGeneration(held) == generation;
    });
    if (!current) break; // a newer search of the account took over
    try {
      engine::append(ids, serverSearch(accountID, folder, query.text, most, generation));
    } catch (...) {
      const MailError error = MailError::wrapping(std::current_exception());
      if (error.errorCase() == MailError::Case::cancelled) throw error;
      // This folder adds nothing; the next one is searched.
    }
  }
  syncUnit().reportUnreadable(accountID); // messages found that could not be read whole
  return ids;
}

std::vector<MessageID> DefaultReadUnit::serverSearch(const AccountID& accountID,
                                                     const FolderRecord& folder,
                                                     const std::string& text, int64_t most,
                                                     int64_t generation) {
  return withIMAP(accountID, IMAPLane::fetch,
                  [&](IMAPSession& session, const IMAPCapabilities&) -> std::vector<MessageID> {
    const bool current = isolated([&](const Held& held) {
      auto found = core().runtimes(held).find(accountID);
      return found != core().runtimes(held).end() &&
             found->second->searchGeneration(held) == generation;
    });
    if (!current) return {};
    const FolderStatus status = session.select(folder.path, true);
    // Stored UIDs of another UID space would name other messages; the folder is filled again.
    if (folder.cursor.uidValidity && *folder.cursor.uidValidity != status.uidValidity) {
      syncUnit().resyncChangedFolder(accountID, folder.id);
      return {};
    }
    std::vector<IMAPUID> uids = session.uidSearch(IMAPSearchCriteria::text(text));
    std::sort(uids.begin(), uids.end(), [](const IMAPUID& a, const IMAPUID& b) { return a > b; });
    if (static_cast<int64_t>(uids.size()) > most) uids.resize(static_cast<std::size_t>(most));
    if (uids.empty()) return {};

    std::map<IMAPUID, MessageID> local;
    for (const LocalUIDEntry& entry : store().localEntries(folder.id, std::nullopt))
      local.emplace(entry.uid, entry.id);
    std::vector<IMAPUID> missing;
    for (const IMAPUID& uid : uids) {
      if (!local.contains(uid)) missing.push_back(uid);
    }
    if (!missing.empty()) {
      syncUnit().fetchAndStore(accountID, folder, session, missing, std::nullopt);
      const IMAPUID lowestMissing = *std::min_element(missing.begin(), missing.end());
      for (const LocalUIDEntry& entry : store().localEntries(folder.id, lowestMissing))
        local.emplace(entry.uid, entry.id);
    }
    std::vector<MessageID> ids;
    for (const IMAPUID& uid : uids) {
      if (auto found = local.find(uid); found != local.end()) ids.push_back(found->second);
    }
    return ids;
  });
}

} // namespace zarodido
