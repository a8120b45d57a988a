#include "Providers/AccountAPITokenProvider.h"

#include "support/MailErrorCapture.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using testsupport::thrownMailErrorOf;

// Keeps accounts in insertion order. Saving appends without looking for an equal id, and account()
// returns the first match.
class ListAccountStore final : public AccountStore {
public:
  void saveAccount(const AccountConfig& config) override { list.push_back(config); }
  std::optional<AccountConfig> account(const AccountID& id) override {
    for (const auto& config : list)
      if (config.id == id)
        return config;
    return std::nullopt;
  }
  std::vector<AccountConfig> accounts() override {
    if (failure)
      throw *failure;
    return list;
  }
  void deleteAccount(const AccountID&) override {}
  std::vector<AccountConfig> list;
  // Thrown by accounts() alone; account() ignores it.
  std::optional<MailError> failure;
};

// Answers each account's own token, counting forced refreshes.
class TokenPerAccount final : public CredentialProviding {
public:
  Credentials credentials(const AccountConfig& account, bool forceRefresh) override {
    // The "!" marks a forced refresh, so "o!" means that account o was asked for a new token.
    forced.push_back(account.id.rawValue() + (forceRefresh ? "!" : ""));
    // This account is stored as OAuth but answers with a password, like one whose sign-in changed
    // after the lookup.
    if (account.id.rawValue() == "now-password")
      return Credentials::password("pw");
    return Credentials::oauth("token-of-" + account.id.rawValue(), "refresh", Date(0));
  }
  void credentialsDidChange(const AccountID&) noexcept override {}
  std::vector<std::string> forced;
};

// Despite the name, auth can be any kind, which the password rows use. The SMTP host belongs to no
// provider, so the IMAP host alone decides the scope.
AccountConfig oauthAccount(std::string id, std::string username, ProviderAuth auth,
                      std::string imapHost = "imap.gmail.com") {
  AccountConfig config;
  config.id = AccountID(std::move(id));
  config.username = std::move(username);
  config.authKind = auth;
  config.imap = ServerEndpoint{std::move(imapHost), 993, TransportSecurity::implicitTLS};
  config.smtp = ServerEndpoint{"smtp.example.test", 465, TransportSecurity::implicitTLS};
  return config;
}

// The provider comes last because its initializer uses the two members above it.
struct TokenFixture {
  std::shared_ptr<ListAccountStore> store = std::make_shared<ListAccountStore>();
  std::shared_ptr<TokenPerAccount> credentials = std::make_shared<TokenPerAccount>();
  AccountAPITokenProvider provider{store, credentials};
};

TEST(AccountAPITokenProviderTest, TheOAuthAccountWithTheLoginNameIsRefreshed) {
  struct Case {
    std::string name;
    std::vector<AccountConfig> accounts;
    std::string login;
    std::optional<std::string> token;
    std::optional<std::string> error;
  };
  // A row has either a token or an error. In "password skipped" the password account comes first
  // and must be passed over for account o. An empty login matches only the empty username, so e is
  // chosen and not x. "no longer OAuth" finds an account, but its credentials turn out to be a
  // password, hence the different error.
  const std::vector<Case> cases = {
      {"case-insensitive", {oauthAccount("a", "Ann@Example.TEST", ProviderAuth::oauth)}, "ann@example.test", "token-of-a", {}},
      {"password skipped",
       {oauthAccount("p", "ann@example.test", ProviderAuth::password), oauthAccount("o", "ann@example.test", ProviderAuth::oauth)},
       "ann@example.test", "token-of-o", {}},
      {"only a password account", {oauthAccount("p", "ann@example.test", ProviderAuth::app)}, "ann@example.test", {}, "no OAuth account for this login"},
      {"empty login", {oauthAccount("x", "x", ProviderAuth::oauth), oauthAccount("e", "", ProviderAuth::oauth)}, "", "token-of-e", {}},
      {"no account", {}, "ann@example.test", {}, "no OAuth account for this login"},
      {"no longer OAuth", {oauthAccount("now-password", "ann", ProviderAuth::oauth)}, "ann", {}, "account no longer signs in with OAuth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenFixture f;
    f.store->list = c.accounts;
    if (c.token) {
      EXPECT_EQ(f.provider.refreshedAccessToken(c.login, "rejected"), *c.token);
      // One entry means that only the chosen account was asked, and the final "!" that a token
      // from a cache would not have been enough.
      ASSERT_EQ(f.credentials->forced.size(), 1u);
      EXPECT_EQ(f.credentials->forced[0].back(), '!');
    } else {
      EXPECT_EQ(thrownMailErrorOf<MailError::Auth>(
                    [&] { f.provider.refreshedAccessToken(c.login, "rejected"); }),
                (MailError::Auth{true, *c.error}));
    }
  }
}

TEST(AccountAPITokenProviderTest, StoreFailuresPassUnchanged) {
  TokenFixture f;
  // A closed store must not look like a missing account, so the storage error is expected as it is
  // and not as an auth error.
  f.store->failure = MailError::storage(StorageFailureKind::ioError, "store is closed");
  EXPECT_EQ(thrownMailErrorOf<MailError::Storage>([&] { f.provider.refreshedAccessToken("a", "b"); }),
            (MailError::Storage{StorageFailureKind::ioError, "store is closed"}));
}

// One login name at two providers: each client gets only its own provider's token.
TEST(AccountAPITokenProviderTest, AScopedProviderNeverHandsOutAnotherProvidersToken) {
  TokenFixture f;
  // The Graph account is listed first, so a search by login name alone would return its token to
  // the Gmail client as well.
  f.store->list = {oauthAccount("at-graph", "ann@example.test", ProviderAuth::oauth, "outlook.office365.com"),
                   oauthAccount("at-gmail", "ann@example.test", ProviderAuth::oauth, "imap.gmail.com")};
  EXPECT_EQ(f.provider.scopedTo(APIAdapterKind::gmail)->refreshedAccessToken("ann@example.test", "x"),
            "token-of-at-gmail");
  EXPECT_EQ(f.provider.scopedTo(APIAdapterKind::graph)->refreshedAccessToken("ann@example.test", "x"),
            "token-of-at-graph");
  // With just the Graph account left, the Gmail scope must fail and not fall back to the account
  // that has the same name.
  f.store->list = {oauthAccount("at-graph", "ann@example.test", ProviderAuth::oauth, "outlook.office365.com")};
  EXPECT_EQ(thrownMailErrorOf<MailError::Auth>([&] {
              f.provider.scopedTo(APIAdapterKind::gmail)->refreshedAccessToken("ann@example.test", "x");
            }).detail,
            "no OAuth account for this login");
}

TEST(AccountAPITokenProviderTest, AnAccountWithServersAtTwoProvidersGetsNoTokenFromEither) {
  TokenFixture f;
  AccountConfig mixed = oauthAccount("mixed", "ann@example.test", ProviderAuth::oauth, "imap.gmail.com");
  // IMAP now points at Gmail and SMTP at Graph. No single provider owns the account, so both
  // scopes in the loop below treat it as not found.
  mixed.smtp.host = "smtp.office365.com";
  f.store->list = {mixed};
  for (APIAdapterKind kind : {APIAdapterKind::gmail, APIAdapterKind::graph}) {
    EXPECT_EQ(thrownMailErrorOf<MailError::Auth>([&] {
                f.provider.scopedTo(kind)->refreshedAccessToken("ann@example.test", "x");
              }).detail,
              "no OAuth account for this login");
  }
}

} // namespace
} // namespace zarodido
