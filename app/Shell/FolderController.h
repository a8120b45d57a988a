#pragma once

// Folder management: the indented tree of the user's own folders, the queries the sidebar and
// the folder sheet ask (which folders share a key, which accounts can take a new folder, whether
// changes are possible offline, how much a deletion removes), name checks before anything reaches
// a server, and creating, renaming and deleting through the engine with the open box following.
// Success is told only once the engine has done the change. Part of AppStore.

#include "Shell/AppStore.h"

namespace brisvane {

class FolderController {
public:
  explicit FolderController(AppStore& store) : store_(store) {}

  std::vector<AppStore::FolderRowInfo> folderTree() const;
  std::vector<zarodido::FolderSummary> customFolders(const std::string& key) const;
  std::vector<std::pair<std::string, std::string>> folderAccounts() const;
  bool folderChangesOffline(const std::vector<std::string>& accountKeys) const;
  bool folderChangesOfflineForKey(const std::string& key) const;
  int64_t messagesInFolderTree(const std::string& key) const;
  std::optional<std::string> newFolderProblem(const std::string& name, const std::string& accountKey,
                                              const std::optional<std::string>& parentPath) const;
  std::optional<std::string> renameProblem(const std::string& name, const std::string& key) const;
  void createFolder(const std::string& name, const std::string& accountKey,
                    const std::optional<std::string>& parentPath, AppStore::FolderAnswer done);
  void renameFolder(const std::string& key, const std::string& to, AppStore::FolderAnswer done);
  void deleteFolder(const std::string& key, std::function<void()> done);
  static std::string folderError(const std::exception_ptr& error);
  static std::optional<std::string> mostCommonDelimiter(const std::vector<zarodido::FolderSummary>& folders);

private:
  std::string accountKeyOf(const zarodido::AccountID& id) const;
  AppStore& store_;
};

} // namespace brisvane
