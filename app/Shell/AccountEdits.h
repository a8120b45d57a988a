#pragma once

// The user's own settings of one account (display name, address, servers as text) and where the
// app keeps them: the user defaults under "settings.accounts.edits." + account key, as JSON, and the
// password in the credential vault.

#include "Contracts/AccountDef.h"
#include "Contracts/ProviderDef.h"
#include "Shell/Defaults.h"

#include <functional>
#include <optional>
#include <string>

namespace zarodido {
class CredentialStore;
}

namespace brisvane {

struct AccountEdits {
  std::string name;
  std::string email;
  std::string imapHost;
  std::string imapPort;
  std::string imapSec;
  std::string smtpHost;
  std::string smtpPort;
  std::string smtpSec;
  std::string user;
  friend bool operator==(const AccountEdits&, const AccountEdits&) = default;
};

class SecretKeychain;

class AccountEditStore {
public:
  explicit AccountEditStore(Defaults& defaults) : defaults_(defaults) {}

  /// None when absent or unreadable.
  std::optional<AccountEdits> load(const std::string& key) const;
  void save(const std::string& key, const AccountEdits& edits);
  void remove(const std::string& key);
  /// Name and address of the account; the catalog's servers for the address's provider (the
  /// region that serves its domain), else "imap."/"smtp." + the domain (the last piece of the
  /// address between "@" signs, as written), ports "993" and "465", "SSL/TLS", the address as
  /// user.
  static AccountEdits defaults(const zarodido::AccountDef& account);
  /// The same over a given definition of the address's provider: its servers when it names three
  /// texts for each and an IMAP host, else the fallback.
  static AccountEdits defaults(const zarodido::AccountDef& account, const std::optional<zarodido::ProviderDef>& provider);

  /// The account's password item in the vault ("ZuzeDiz.account." + key), for a password typed in
  /// the account sheet while no engine can take it: replaced, or only deleted when the password
  /// is absent or empty. False when the vault refused (the old item is then gone too).
  static bool setPassword(SecretKeychain& vault, const std::optional<std::string>& password, const std::string& key);
  /// Whether the item exists; a vault that cannot answer (locked) counts as yes.
  static bool hasPassword(SecretKeychain& vault, const std::string& key);
  static std::string passwordItem(const std::string& key) { return "ZuzeDiz.account." + key; }

  static std::string encode(const AccountEdits& edits);
  static std::optional<AccountEdits> decode(const std::string& text);

private:
  Defaults& defaults_;
};

} // namespace brisvane
