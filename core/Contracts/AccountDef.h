#pragma once

#include <string>

namespace zarodido {

/// One account as the sidebar and the account pickers show it.
struct AccountDef {
  /// The account key: the raw value of the account's AccountID.
  std::string key;
  /// The account's display name.
  std::string name;
  /// The account's address.
  std::string email;

  /// The identity for list views: the key.
  const std::string& id() const { return key; }

  friend bool operator==(const AccountDef&, const AccountDef&) = default;
};

} // namespace zarodido
