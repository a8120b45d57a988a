// Folder management: creating, renaming and deleting the user's own server folders, checked
// against the folders the store holds; the server's own listing then decides what the store
// keeps.

#include "Engine/Accounts/DefaultAccountsUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/FolderNaming.h"
#include "Engine/FolderRoleResolver.h"
#include "Engine/Read/ReadUnit.h"
#include "Engine/Sync/SyncUnit.h"
#include "Support/Text/Unicode.h"

#include <map>

namespace zarodido {

namespace {

// Carries the naming rules' own sentence in an invalidInput error, so createFolder, renameFolder
// and requireCustomFolder all refuse bad input the same way.
MailError folderInputError(std::string sentence) {
  return MailError::protocolViolation(ProtocolIssueKind::invalidInput, std::move(sentence));
}

MailError folderNotFound() {
  return MailError::storage(StorageFailureKind::notFound, "folder not found");
}

// The delimiter most of the account's folders use (ties: either); none when none has one.
std::optional<std::string> usualDelimiter(const std::vector<FolderRecord>& records) {
  // Folders without a delimiter, or with an empty one, have no vote. With "." counted twice and
  // "/" three times, "." leads first and "/" then replaces it, as 3 > 2.
  std::map<std::string, int> counts;
  for (const FolderRecord& record : records) {
    if (record.delimiter && !record.delimiter->empty()) ++counts[*record.delimiter];
  }
  std::optional<std::string> best;
  int bestCount = 0;
  for (const auto& [delimiter, count] : counts) {
    if (count > bestCount) {
      best = delimiter;
      bestCount = count;
    }
  }
  return best;
}

// The record with the id among records; storage/notFound "folder not found" when it is not there.
const FolderRecord& requireFolder(const FolderID& id, const std::vector<FolderRecord>& records) {
  // The answer is a reference into the caller's vector, so that vector must outlive it;
  // createFolder keeps a pointer to it for this reason.
  for (const FolderRecord& record : records) {
    if (record.id == id) return record;
  }
  throw folderNotFound();
}

std::vector<std::string> pathsOf(const std::vector<FolderRecord>& records) {
  std::vector<std::string> paths;
  for (const FolderRecord& record : records) paths.push_back(record.path);
  return paths;
}

} // namespace

// Works out the full server path from the stored folders, checks it, creates it on the server, and
// lets listedFolder bring the result into the store. Nothing is written locally before the server
// has accepted the folder.
FolderSummary DefaultAccountsUnit::createFolder(const AccountID& account, const std::string& name,
                                                const std::optional<FolderID>& parent) {
  const std::vector<FolderRecord> records = engine::converted([&] { return store().folders(account); });
  const FolderRecord* parentRecord = parent ? &requireFolder(*parent, records) : nullptr;
  // The parent's own delimiter wins over the account's usual one, because the new path continues
  // the parent's path. A parent with none stored borrows the usual one; a stored but empty one is
  // kept and ends in the error below.
  const std::optional<std::string> delimiter =
      parentRecord && parentRecord->delimiter ? parentRecord->delimiter : usualDelimiter(records);
  std::string prefix;
  if (!parentRecord) {
    prefix = FolderNaming::topLevelPrefix(pathsOf(records), delimiter);
  } else if (delimiter && !delimiter->empty()) {
    prefix = parentRecord->path + *delimiter;
  } else {
    throw folderInputError("This account doesn't support folders inside folders.");
  }
  if (auto problem =
          FolderNaming::problem(name, delimiter, FolderNaming::siblings(pathsOf(records), prefix, delimiter)))
    throw folderInputError(*problem);
  // With parent "Work", delimiter "/" and the name " 2024 ", the prefix is "Work/" and the path
  // "Work/2024".
  const std::string path = prefix + text::trimmingWhiteSpaceAndLineBreaks(name);
  // Reachability is asked only after the name checks, so a bad name is reported as such even when
  // the device is offline.
  if (!core().networkReachable()) throw MailError::offline();
  withIMAP(account, IMAPLane::fetch,
           [&](IMAPSession& session, const IMAPCapabilities&) { session.createFolder(path); });
  return listedFolder(account, path);
}

// Changes only the last component of the path; the folder stays under its parent. The new name is
// checked against the siblings before the server is asked.
FolderSummary DefaultAccountsUnit::renameFolder(const FolderID& folderID,
                                                const std::string& newName) {
  const FolderRecord record = requireCustomFolder(folderID);
  const std::vector<FolderRecord> records =
      engine::converted([&] { return store().folders(record.accountID); });
  const std::string last = FolderRoleResolver::lastComponent(record.path, record.delimiter);
  // For the path "Work/Old" with the last component "Old", 8 - 3 = 5 characters remain, which
  // gives "Work/" with its delimiter. A top-level folder's last component is the whole path, so
  // its prefix is empty.
  const std::string parentPrefix =
      last.size() < record.path.size() ? record.path.substr(0, record.path.size() - last.size()) : "";
  // The folder itself is left out, or keeping its present name would count as a clash with itself.
  std::vector<std::string> others;
  for (const FolderRecord& other : records) {
    if (other.path != record.path) others.push_back(other.path);
  }
  if (auto problem = FolderNaming::problem(
          newName, record.delimiter, FolderNaming::siblings(others, parentPrefix, record.delimiter)))
    throw folderInputError(*problem);
  const std::string path = parentPrefix + text::trimmingWhiteSpaceAndLineBreaks(newName);
  // An unchanged path sends no rename command and skips the reachability check here, but the
  // folder list is still refreshed and published.
  if (path == record.path) return listedFolder(record.accountID, record.path);
  if (!core().networkReachable()) throw MailError::offline();
  withIMAP(record.accountID, IMAPLane::fetch, [&](IMAPSession& session, const IMAPCapabilities&) {
    session.renameFolder(record.path, path);
  });
  return listedFolder(record.accountID, path);
}

void DefaultAccountsUnit::deleteFolder(const FolderID& folderID) {
  const FolderRecord record = requireCustomFolder(folderID);
  const std::vector<FolderRecord> records =
      engine::converted([&] { return store().folders(record.accountID); });
  // The subtree is worked out from the stored paths before a session is taken, so the lane is held
  // only for the deletions.
  const std::vector<std::string> doomed =
      FolderNaming::subtree(record.path, record.delimiter, pathsOf(records));
  if (!core().networkReachable()) throw MailError::offline();
  withIMAP(record.accountID, IMAPLane::fetch, [&](IMAPSession& session, const IMAPCapabilities&) {
    for (const std::string& path : doomed) session.deleteFolder(path); // children first
  });
  // The store must follow the server's listing first, because the summary published next is built
  // from the store.
  syncUnit().refreshFolders(record.accountID);
  publishChangedAccount(record.accountID);
}

// Guards both renameFolder and deleteFolder. A store failure surfaces as its converted error, a
// missing record as "folder not found", and a protected role or path as invalid input. The caller
// gets its own copy of the record.
FolderRecord DefaultAccountsUnit::requireCustomFolder(const FolderID& folderID) {
  std::optional<FolderRecord> record = engine::converted([&] { return store().folder(folderID); });
  if (!record) throw folderNotFound();
  if (FolderNaming::isProtected(record->role, record->path))
    throw folderInputError("Standard folders can't be renamed or deleted.");
  return std::move(*record);
}

void DefaultAccountsUnit::publishChangedAccount(const AccountID& accountID) {
  publish(accountID, true);
}

// Last step of creating and renaming: it refreshes the stored folders from the server, publishes
// the account, starts a sync of the folder at the path and answers its summary. The path must
// match the server's listing exactly, or missingRequiredData is thrown.
FolderSummary DefaultAccountsUnit::listedFolder(const AccountID& accountID,
                                                const std::string& path) {
  const std::vector<FolderRecord> records = syncUnit().refreshFolders(accountID);
  publishChangedAccount(accountID);
  // Points into records, which therefore has to stay alive until the id is copied below.
  const FolderRecord* found = nullptr;
  for (const FolderRecord& record : records) {
    if (record.path == path) found = &record;
  }
  if (!found)
    throw MailError::protocolViolation(ProtocolIssueKind::missingRequiredData,
                                       "the server didn't list " + path + " afterwards");
  const FolderID id = found->id;
  // The new or renamed folder fills in the background; nobody waits for it.
  auto progress = syncUnit().sync(accountID, SyncScope::folder(id));
  // The task holds its own copy of the progress pointer, so the progress outlives this call while
  // the loop drains it. When the account's runtime is already gone, no task is started.
  if (auto runtime = findRuntime(accountID)) {
    core().spawnAccountTask(runtime, [progress](EngineCore&) {
      try {
        while (progress->next()) {
        }
      } catch (...) {
        // Failures of the folder sync are reported by the sync itself.
      }
    });
  }
  // The summary is read afresh by id, since refreshFolders answers records only. A folder that
  // vanished in between ends as "folder not found".
  for (const FolderSummary& summary : readUnit().folders(accountID)) {
    if (summary.id == id) return summary;
  }
  throw folderNotFound();
}

} // namespace zarodido
