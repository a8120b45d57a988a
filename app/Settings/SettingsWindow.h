#pragma once

// What the settings panes and the account sheet ask of the window they sit in: the app's state and
// preferences, the account actions whose sheet and confirmation the window owns, and the window as
// the parent of what a pane opens. The panes know the window only through it, so the window can
// build them without the two including each other. Main thread only.

#include "Contracts/AccountDef.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace brisvane {

class AppStore;
class SettingsStore;

/// Screens of other areas that the window shows as tabs; a tab whose maker is absent is not
/// offered (its screen is not part of this build). Set once by the app's services.
struct SettingsScreens {
  std::function<QWidget*(QWidget* parent)> devices;
  /// Absent: the app's Agent access screen (WindowHooks::makeAgentAccess) while there is one.
  std::function<QWidget*(QWidget* parent)> agents;
  // Cards of other areas inside the panes; an absent maker leaves its card out.
  /// The General pane's menu-bar item and notifications card.
  std::function<QWidget*(QWidget* parent)> desktopIntegrations;
  /// The account sheet's send-from aliases card, for the account's name and stored address.
  std::function<QWidget*(const std::string& accountName, const std::string& accountEmail, QWidget* parent)> aliases;
  static SettingsScreens& shared();
};

class SettingsWindow {
public:
  /// The accounts the panes list: the app's accounts without the removed ones, in order.
  static std::vector<zarodido::AccountDef> visibleAccounts(const AppStore& store, const SettingsStore& settings);

  virtual AppStore& store() = 0;
  virtual SettingsStore& settings() = 0;
  /// Opens the account detail sheet for the account.
  virtual void editAccount(const zarodido::AccountDef& account) = 0;
  /// Asks to remove the account, then removes it if the user agrees.
  virtual void confirmRemoval(const zarodido::AccountDef& account) = 0;
  /// Removes the account from the app (the key joins the removed list, the connection is
  /// forgotten); nothing on the server.
  virtual void removeAccount(const std::string& key) = 0;
  /// The window itself: the parent of the sheets and dialogs a pane opens.
  virtual QWidget* widget() = 0;

protected:
  ~SettingsWindow() = default;
};

} // namespace brisvane
