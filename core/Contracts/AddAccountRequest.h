#pragma once

#include "Contracts/AccountConfig.h"
#include "Contracts/Credentials.h"
#include "Contracts/ServerEndpoint.h"

#include <optional>
#include <ostream>
#include <string>

namespace zarodido {

/// Everything the engine needs to add one account. Lives only in memory. Its printed form names
/// only the address and the provider: never the credentials.
struct AddAccountRequest {
  std::string displayName;
  std::string email;
  /// Key of the provider definition the account was set up from.
  std::string providerKey;
  std::string username;
  ServerEndpoint imap;
  ServerEndpoint smtp;
  ProviderAuth authKind = ProviderAuth::password;
  SyncWindow syncWindow = SyncWindow::days30;
  /// The name put before the address in outgoing mail; none when the user gave none.
  std::optional<std::string> senderName = std::nullopt;
  Credentials credentials;

  /// "AddAccountRequest(email: <email>, provider: <providerKey>)".
  std::string description() const;

  friend bool operator==(const AddAccountRequest&, const AddAccountRequest&) = default;
};

std::ostream& operator<<(std::ostream& out, const AddAccountRequest& request);
/// GoogleTest's printer: the description, so a failing assertion never shows a secret.
void PrintTo(const AddAccountRequest& request, std::ostream* out);

} // namespace zarodido
