#pragma once

#include "Contracts/AccountConfig.h"
#include "Contracts/ServerEndpoint.h"

#include <optional>
#include <string>

namespace zarodido {

/// What may change of an account once it was added: the names it shows and sends with, its login
/// name and both servers. Its address, provider, sign-in kind, sync window, state and creation
/// stay as they are. Lives only in memory.
struct AccountUpdate {
  std::string displayName;
  std::string username;
  ServerEndpoint imap;
  ServerEndpoint smtp;
  std::optional<std::string> senderName;

  /// The update of `config` that changes nothing.
  static AccountUpdate of(const AccountConfig& config) {
    return AccountUpdate{config.displayName, config.username, config.imap, config.smtp, config.senderName};
  }
  /// `config` with these fields in place of its own.
  AccountConfig applied(AccountConfig config) const {
    config.displayName = displayName;
    config.username = username;
    config.imap = imap;
    config.smtp = smtp;
    config.senderName = senderName;
    return config;
  }

  friend bool operator==(const AccountUpdate&, const AccountUpdate&) = default;
};

} // namespace zarodido
