#pragma once

#include "Contracts/AccountStore.h"
#include "Contracts/CredentialProviding.h"
#include "Providers/APIAccessTokenProviding.h"

#include <memory>
#include <optional>
#include <string>

namespace zarodido {

/// Finds the OAuth account behind a provider API client's login name and has the credential
/// provider refresh its access token. Holds no state of its own and no lock: concurrent refreshes
/// of one account are joined inside the credential provider. Copied freely.
class AccountAPITokenProvider final : public APIAccessTokenProviding {
public:
  /// Unscoped: any OAuth account with the login name answers. The routing factory scopes a copy to
  /// each client's adapter kind (scopedTo).
  AccountAPITokenProvider(std::shared_ptr<AccountStore> accounts,
                          std::shared_ptr<CredentialProviding> credentials,
                          std::optional<APIAdapterKind> scope = std::nullopt);

  /// The account: authKind oauth, user name equal to username after full lower-casing (the
  /// address plays no part) and, when scoped, an IMAP or SMTP host that the scope's API serves
  /// (apiAdapterKindForHost) and no host that another provider's API serves; the first such
  /// account of the store's list. Its credentials are
  /// fetched with forceRefresh and the access token returned; rejected is not consulted.
  /// Throws: the account store's and the credential provider's errors unchanged; auth (needsReauth)
  /// "no OAuth account for this login" when no account matches; auth (needsReauth) "account no
  /// longer signs in with OAuth" when the credentials are a password.
  std::string refreshedAccessToken(const std::string& username,
                                   const std::string& rejected) override;

  /// A copy limited to accounts served through kind's API.
  std::shared_ptr<APIAccessTokenProviding> scopedTo(APIAdapterKind kind) const override;

  const std::optional<APIAdapterKind>& scope() const { return scope_; }

private:
  std::shared_ptr<AccountStore> accounts_;
  std::shared_ptr<CredentialProviding> credentials_;
  std::optional<APIAdapterKind> scope_;
};

} // namespace zarodido
