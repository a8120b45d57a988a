// The keyring store against a real Secret Service: gnome-keyring-daemon on a private session bus
// with a throw-away keyring (tests/support/SecretServiceHarness.h).

#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Platform/Secrets/SecretStoreSelection.h"

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Files/Files.h"
#include "support/SecretServiceHarness.h"
#include "support/TLSServerHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using testsupport::SecretServiceHarness;
using testsupport::TempFolder;

class LibsecretSecretStorePeerTest : public ::testing::Test {
protected:
  void SetUp() override {
    SecretServiceHarness::shared();
    store = LibsecretSecretStore::connect(folder.path() / "secrets.lock");
    // Each test works under a service of its own, so tests sharing the keyring do not meet.
    service = std::string("brisvane.test.") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  TempFolder folder;
  std::shared_ptr<LibsecretSecretStore> store;
  std::string service;
};

void expectKeyringLocked(const std::function<void()>& body) {
  try {
    body();
    ADD_FAILURE() << "no error: a locked keyring must not look empty";
  } catch (const MailError& error) {
    const auto* storage = error.as<MailError::Storage>();
    ASSERT_NE(storage, nullptr) << error;
    EXPECT_EQ(storage->kind, StorageFailureKind::ioError);
    EXPECT_EQ(storage->detail, "the desktop keyring is locked");
  }
}

TEST_F(LibsecretSecretStorePeerTest, SavesFindsReplacesAndRemovesItems) {
  const std::string binary("{\"a\":\"\x00\xff\"}", 11);
  EXPECT_EQ(store->find(service, "vault"), std::nullopt);
  store->save(service, "vault", "Brisvane", binary);
  store->save(service, "other", "Brisvane", "second");
  store->save(service + ".elsewhere", "vault", "Brisvane", "third");
  EXPECT_EQ(store->find(service, "vault"), binary);
  EXPECT_EQ(store->find(service, "other"), "second");
  EXPECT_EQ(store->find(service + ".elsewhere", "vault"), "third");

  store->save(service, "vault", "Brisvane", "replaced");
  EXPECT_EQ(store->find(service, "vault"), "replaced");
  // Another connection (the helper) sees the same items.
  EXPECT_EQ(LibsecretSecretStore::connect(folder.path() / "secrets.lock")->find(service, "vault"),
            "replaced");

  EXPECT_TRUE(store->remove(service, "vault"));
  EXPECT_FALSE(store->remove(service, "vault"));
  EXPECT_EQ(store->find(service, "vault"), std::nullopt);
  EXPECT_EQ(store->find(service, "other"), "second");
}

// A locked keyring is an error for every operation, never "not found", and nothing unlocks it;
// after the desktop unlocks it (here: the keyring daemon starting again with its password) the
// items are back.
TEST_F(LibsecretSecretStorePeerTest, ALockedKeyringIsAnErrorNeverNotFound) {
  store->save(service, "vault", "Brisvane", "kept");
  SecretServiceHarness::shared().lockDefaultCollection();

  expectKeyringLocked([&] { store->find(service, "vault"); });
  expectKeyringLocked([&] { store->find(service, "never-stored"); });
  expectKeyringLocked([&] { store->save(service, "vault", "Brisvane", "overwritten"); });
  expectKeyringLocked([&] { store->remove(service, "vault"); });
  expectKeyringLocked([&] { store->remove(service, "never-stored"); });
  // Still locked: no operation above unlocked it.
  expectKeyringLocked([&] { store->find(service, "vault"); });

  SecretServiceHarness::shared().restartKeyring();
  EXPECT_EQ(store->find(service, "vault"), "kept");
}

// Asking for the unlock: the request reaches the Secret Service, which shows the desktop's own
// prompt. On this private bus no prompter answers, so the keyring stays locked and the answer is
// false, never an exception; a prompt nobody answers ends when the asking task is stopped. An
// unlocked keyring answers true at once.
TEST_F(LibsecretSecretStorePeerTest, AskingToUnlockAnswersWhetherTheKeyringIsUnlocked) {
  EXPECT_TRUE(store->requestUnlock()) << "not locked";
  store->save(service, "vault", "Brisvane", "kept");
  SecretServiceHarness::shared().lockDefaultCollection();
  std::stop_source stop;
  std::promise<bool> answer;
  auto answered = answer.get_future();
  std::thread asking([&] {
    StopTokenScope scope(stop.get_token());
    answer.set_value(store->requestUnlock());
  });
  // A hang guard only: the answer is false whether the service gives up or the stop ends it.
  if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    stop.request_stop();
  asking.join();
  EXPECT_FALSE(answered.get());
  expectKeyringLocked([&] { store->find(service, "vault"); });

  SecretServiceHarness::shared().restartKeyring();
  EXPECT_TRUE(store->requestUnlock());
  EXPECT_EQ(store->find(service, "vault"), "kept");
}

// A keyring that stops answering is an error too, and the store works again once it is back.
TEST_F(LibsecretSecretStorePeerTest, AVanishedSecretServiceIsAnErrorNeverNotFound) {
  store->save(service, "vault", "Brisvane", "kept");
  SecretServiceHarness::shared().stopKeyring();
  const std::vector<std::function<void()>> operations = {
      [&] { store->find(service, "vault"); },
      [&] { store->save(service, "vault", "Brisvane", "x"); },
      [&] { store->remove(service, "vault"); },
      [&] { LibsecretSecretStore::connect(folder.path() / "secrets.lock"); },
  };
  for (const auto& operation : operations) {
    try {
      operation();
      ADD_FAILURE() << "no error without a Secret Service";
    } catch (const MailError& error) {
      const auto* storage = error.as<MailError::Storage>();
      ASSERT_NE(storage, nullptr) << error;
      EXPECT_EQ(storage->kind, StorageFailureKind::ioError);
    }
  }
  // A data directory that recorded the keyring does not fall back to the file store.
  const SecretStoreLocation location{folder.path() / "data", folder.path() / "config" / "key"};
  files::ensurePrivateDirectory(location.dataDirectory);
  files::writeFileAtomically(location.dataDirectory / "secret-store", "keyring\n");
  EXPECT_THROW(openSecretStore(location), MailError);
  EXPECT_FALSE(std::filesystem::exists(location.keyFile));

  SecretServiceHarness::shared().startKeyring();
  EXPECT_EQ(store->find(service, "vault"), "kept");
}

TEST_F(LibsecretSecretStorePeerTest, AnAnsweringSecretServiceIsChosenForANewDataDirectory) {
  const SecretStoreLocation location{folder.path() / "data", folder.path() / "config" / "key"};
  auto chosen = openSecretStore(location);
  EXPECT_EQ(chosen->kind(), SecretStoreKind::keyring);
  EXPECT_EQ(recordedSecretStoreKind(location.dataDirectory), SecretStoreKind::keyring);
  chosen->save(service, "vault", "Brisvane", "through the choice");
  EXPECT_EQ(store->find(service, "vault"), "through the choice");
  EXPECT_FALSE(std::filesystem::exists(location.keyFile));
}

} // namespace
} // namespace zarodido
