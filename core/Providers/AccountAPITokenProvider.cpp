/*
 * Turns a login name into a fresh OAuth access token by walking the account store's list and
 * asking the credential provider about the first match. A scope, when set, narrows the match by
 * the provider APIs that serve the account's two hosts. scopedTo builds a new object over the same
 * store and credential provider and leaves this one unchanged.
 */
#include "Providers/AccountAPITokenProvider.h"

#include "Support/Text/Unicode.h"

namespace zarodido {

AccountAPITokenProvider::AccountAPITokenProvider(std::shared_ptr<AccountStore> accounts,
                                                 std::shared_ptr<CredentialProviding> credentials,
                                                 std::optional<APIAdapterKind> scope)
    : accounts_(std::move(accounts)), credentials_(std::move(credentials)), scope_(scope) {}

std::string AccountAPITokenProvider::refreshedAccessToken(const std::string& username,
                                                          const std::string& /*rejected*/) {
  const std::string login = text::lowercased(username);
  const auto servedByScope = [this](const AccountConfig& account) {
    if (!scope_)
      return true;
    // One of its servers is the provider's, and neither belongs to another provider's API: an
    // account set up with one server at each of two providers gets no token from either.
    const std::optional<APIAdapterKind> imap = apiAdapterKindForHost(account.imap.host);
    const std::optional<APIAdapterKind> smtp = apiAdapterKindForHost(account.smtp.host);
    // With scope A, the host pairs A and A or A and none pass; A and B fails a later test, and
    // none with none fails the first.
    return (imap == scope_ || smtp == scope_) && (!imap || imap == scope_) && (!smtp || smtp == scope_);
  };
  for (const AccountConfig& account : accounts_->accounts()) {
    if (account.authKind != ProviderAuth::oauth || text::lowercased(account.username) != login ||
        !servedByScope(account))
      continue;
    // The true forces a refresh, since a token already held may be the very one that was rejected.
    const Credentials credentials = credentials_->credentials(account, true);
    if (const auto* oauth = credentials.as<Credentials::OAuth>())
      return oauth->accessToken;
    // Ends the search: later accounts with the same login are not tried.
    throw MailError::auth(true, "account no longer signs in with OAuth");
  }
  throw MailError::auth(true, "no OAuth account for this login");
}

std::shared_ptr<APIAccessTokenProviding> AccountAPITokenProvider::scopedTo(APIAdapterKind kind) const {
  return std::make_shared<AccountAPITokenProvider>(accounts_, credentials_, kind);
}

} // namespace zarodido
