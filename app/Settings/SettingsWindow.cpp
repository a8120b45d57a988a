/*
 * Holds the one set of screen makers, created on first use and shared by the whole app, and
 * filters accounts by key against the removed list for the panes.
 */
#include "Settings/SettingsWindow.h"

#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"

namespace brisvane {
using namespace zarodido;

SettingsScreens& SettingsScreens::shared() {
  static SettingsScreens screens;
  return screens;
}

std::vector<AccountDef> SettingsWindow::visibleAccounts(const AppStore& store, const SettingsStore& settings) {
  const auto removed = settings.removedKeys();
  std::vector<AccountDef> out;
  for (const auto& account : store.state().accounts) {
    if (removed.count(account.key) == 0) out.push_back(account);
  }
  return out;
}

} // namespace brisvane
