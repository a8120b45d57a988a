#pragma once

// What the message list shows and what is selected: the cached visible list of the open box in
// the account scope, filter and search; switching boxes; opening a message with the user's
// mark-as-read rule; the selection operations; the titles of the scope; and the sync states of
// the scope (refreshing, first fetch, first failure, the banner). Part of AppStore.

#include "Contracts/Email.h"
#include "Shell/AppState.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

class AppStore;

class ListController {
public:
  explicit ListController(AppStore& store) : store_(store) {}

  const std::vector<zarodido::Email>& visible();
  std::vector<zarodido::Email> filterVisible() const;
  void goBox(const std::string& box);
  void open(const zarodido::Email& email);
  std::optional<zarodido::Email> selected() const;
  bool showReader() const;
  int64_t folderUnread(const std::string& box, const std::optional<std::string>& acct) const;
  std::vector<std::string> scopeKeys() const;
  std::string boxTitle() const;
  std::optional<std::string> scopeSubtitle() const;
  std::vector<std::pair<std::string, std::string>> customFolders() const;
  bool hasAllMail() const;
  void showFirst();
  void selectAdjacent(int step);
  void showAllAccounts();
  void selectAccount(const std::string& key);
  void markOpenedRead(int64_t id);

  bool isRefreshing() const;
  bool isFetchingFirstMail() const;
  bool firstSyncFailed() const;
  std::optional<SyncTrouble> syncBanner() const;

private:
  bool hasMail(const std::string& key) const;
  void resetScopeView();
  AppStore& store_;
};

} // namespace brisvane
