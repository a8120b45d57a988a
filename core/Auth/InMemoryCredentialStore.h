#pragma once

// Credentials and named secrets kept in memory, for previews and tests; nothing in the shipped
// programs builds one. Operations never fail; removing an absent entry does nothing.

#include "Contracts/CredentialStore.h"

#include <map>
#include <mutex>

namespace zarodido {

class InMemoryCredentialStore final : public CredentialStore {
public:
  std::optional<Credentials> credentials(const AccountID& accountID) override;
  void setCredentials(const Credentials& credentials, const AccountID& accountID) override;
  bool replaceCredentials(const Credentials& expected, const Credentials& replacement,
                          const AccountID& accountID) override;
  void deleteCredentials(const AccountID& accountID) override;
  std::optional<std::string> secret(const SecretKey& key) override;
  void setSecret(const std::string& secret, const SecretKey& key) override;
  void deleteSecret(const SecretKey& key) override;

private:
  std::mutex mutex_;
  std::map<std::string, Credentials> accounts_;
  std::map<std::string, std::string> secrets_;
};

} // namespace zarodido
