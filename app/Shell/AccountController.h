#pragma once

// The account list from the app's side: finishing the add-account flow, renaming, saving edited
// settings, removing, and the connector onboarding adds each account to the engine through.
// Without an engine these operations keep `accounts` themselves. Part of AppStore.

#include "Shell/AppStore.h"

namespace brisvane {

class AccountController {
public:
  explicit AccountController(AppStore& store) : store_(store) {}

  void addAccounts(const std::vector<AppStore::ConnectedAccount>& connected);
  void renameAccount(const std::string& key, const std::string& to, const std::optional<AccountEdits>& servers);
  void updateAccount(const std::string& key, const AccountEdits& edits);
  void forgetAccountConnection(const std::string& key);
  std::optional<AppStore::Connector> onboardingConnector();

private:
  AppStore& store_;
};

} // namespace brisvane
