// Adding an account when the keyring is locked: the desktop is asked to unlock it and the account
// is added once more; a keyring that stays locked ends in a sentence the user can act on, never
// in "Could not add the account."

#include "Auth/InMemoryCredentialStore.h"
#include "Bridge/AccountCheck.h"
#include "Bridge/InMemoryMailEngine.h"
#include "Platform/Secrets/SecretStore.h"
#include "app/support/AppTestSupport.h"
#include "app/support/HoldingMailEngine.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <atomic>

namespace brisvane {
namespace {
using zarodido::MailError;

/// A credential store whose keyring the user unlocks (or not) when asked.
class UnlockingStore final : public zarodido::CredentialStore {
public:
  // The answer to an unlock request is fixed here for the store's whole life. Everything except
  // that request goes to the in-memory store below.
  explicit UnlockingStore(bool unlocks) : unlocks_(unlocks) {}
  std::optional<zarodido::Credentials> credentials(const zarodido::AccountID& id) override { return inner_.credentials(id); }
  void setCredentials(const zarodido::Credentials& c, const zarodido::AccountID& id) override { inner_.setCredentials(c, id); }
  bool replaceCredentials(const zarodido::Credentials& e, const zarodido::Credentials& r,
                          const zarodido::AccountID& id) override {
    return inner_.replaceCredentials(e, r, id);
  }
  void deleteCredentials(const zarodido::AccountID& id) override { inner_.deleteCredentials(id); }
  std::optional<std::string> secret(const zarodido::SecretKey& key) override { return inner_.secret(key); }
  void setSecret(const std::string& s, const zarodido::SecretKey& key) override { inner_.setSecret(s, key); }
  void deleteSecret(const zarodido::SecretKey& key) override { inner_.deleteSecret(key); }
  // Counts the request and gives the fixed answer. Nothing in this store is ever locked: the
  // locked state is played by the engine hook in the test, which throws whatever this returns.
  bool requestUnlock() override {
    ++asked;
    return unlocks_;
  }
  std::atomic<int> asked{0};

private:
  bool unlocks_;
  zarodido::InMemoryCredentialStore inner_;
};

// The shared pointers and the account are taken by value, so the coroutine's frame keeps them
// alive while it is suspended. `out` is a bare pointer and must outlive the task. Its outer
// optional says that the add has finished, its inner one holds the failure, if there was one.
QCoro::Task<> addInto(std::shared_ptr<zarodido::MailEngine> engine, EngineBridge::ConnectedAccount account,
                      std::shared_ptr<zarodido::CredentialStore> secrets,
                      std::optional<std::optional<AddAccountFailure>>* out) {
  *out = co_await addAccountChecked(std::move(engine), std::move(account), "1 year", std::move(secrets));
}

std::optional<AddAccountFailure> added(std::shared_ptr<zarodido::MailEngine> engine,
                                       std::shared_ptr<zarodido::CredentialStore> secrets) {
  EngineBridge::ConnectedAccount account;
  account.key = "custom";
  account.email = "me@example.test";
  account.password = "pw";
  AccountEdits servers;
  servers.imapHost = "imap.example.test";
  servers.imapPort = "993";
  servers.imapSec = "SSL/TLS";
  servers.smtpHost = "smtp.example.test";
  servers.smtpPort = "465";
  servers.smtpSec = "SSL/TLS";
  account.servers = servers;
  std::optional<std::optional<AddAccountFailure>> out;
  // The returned task is dropped, not awaited: a QCoro task starts at the call, and the spin below
  // lets it finish.
  addInto(std::move(engine), std::move(account), std::move(secrets), &out);
  EXPECT_TRUE(testsupport::spinUntil([&] { return out.has_value(); }));
  // An add that never finished also comes back as no failure, so the expectation above is what
  // tells the two apart.
  return out.value_or(std::nullopt);
}

TEST(AccountCheck, ALockedKeyringIsAskedToUnlockAndTheAccountAddedOnceMore) {
  struct Case {
    const char* name;
    bool withStore;
    bool unlocks;
    int stillLockedTimes;  // the add fails with "locked" this many times
    bool addedInTheEnd;
    // How often the store is asked to unlock, then how often the add reaches the engine.
    int asked;
    int attempts;
  };
  // With two locked answers, the unlock after attempt 1 leads to attempt 2, which fails as well;
  // asked stays 1, so there is no second prompt and no third attempt.
  const Case cases[] = {
      {"unlocked when asked", true, true, 1, true, 1, 2},
      {"the user dismisses the prompt", true, false, 1, false, 1, 1},
      {"unlocked, then locked again", true, true, 2, false, 1, 2},
      {"no store to ask", false, false, 1, false, 0, 1},
  };
  for (const auto& c : cases) {
    auto engine = std::make_shared<testsupport::HoldingMailEngine>(
        std::make_shared<InMemoryMailEngine>(InMemoryMailEngine::Contents{}));
    std::atomic<int> attempts{0};
    engine->beforeAddAccount = [&] {
      // The count goes up before the comparison: with stillLockedTimes at 1, attempt 1 throws and
      // attempt 2 goes through.
      if (++attempts <= c.stillLockedTimes)
        throw MailError::storage(zarodido::StorageFailureKind::ioError, std::string(zarodido::secretStoreLockedDetail));
    };
    // Made even for the case that passes no store, so that its count can be read below as 0.
    auto store = std::make_shared<UnlockingStore>(c.unlocks);
    const auto failure = added(engine, c.withStore ? store : nullptr);
    EXPECT_EQ(failure.has_value(), !c.addedInTheEnd) << c.name;
    if (failure) {
      EXPECT_EQ(failure->sentence, keyringLockedSentence) << c.name;
    }
    EXPECT_EQ(store->asked.load(), c.asked) << c.name;
    EXPECT_EQ(attempts.load(), c.attempts) << c.name;
  }
}

} // namespace
} // namespace brisvane
