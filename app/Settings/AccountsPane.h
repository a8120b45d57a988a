#pragma once

// The Accounts pane: one row per visible account (its marker or provider logo, name and address,
// the sync window as a segment, "Edit…" and "Remove"), or a line saying there is none, and the
// "Add account…" button that opens the Add Account window. Edit opens the account detail sheet;
// Remove asks first and then takes the account out of the app (never off the server). The sync
// window is read from and written through the engine driver, which keeps it in the engine or, with
// no engine, in the settings. Main thread only.

#include "Settings/SettingsPanes.h"

#include <string>

namespace brisvane {

class AccountsPane final : public SettingsPane {
  Q_OBJECT
public:
  explicit AccountsPane(SettingsWindow& window);
  /// The key of the logo shown for an address: "gmail", "outlook" (outlook or hotmail) or
  /// "icloud" when the domain (after the last "@") contains it, letter case significant; else
  /// the account's own key.
  static std::string providerKey(const std::string& accountKey, const std::string& email);

protected:
  void build(QVBoxLayout* column) override;
};

} // namespace brisvane
