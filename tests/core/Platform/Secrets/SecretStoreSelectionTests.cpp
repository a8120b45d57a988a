/*
 * Checks how a secret store is picked on first use and how that pick binds later openings. The
 * first opening asks a connector for a keyring, falls back to the sealed file if that fails, and
 * records the result as one word in the data directory. Later openings follow the record, and an
 * unavailable recorded store is an error, not a reason to switch. The fixture's connectors count
 * their calls, which lets tests tell whether the keyring was asked at all.
 */
#include "Platform/Secrets/SecretStoreSelection.h"

#include "Contracts/MailError.h"
#include "Platform/Secrets/InMemorySecretStore.h"
#include "Support/Files/Files.h"
#include "support/TLSServerHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

using testsupport::TempFolder;

class SecretStoreSelectionTest : public ::testing::Test {
protected:
  SecretStoreLocation location() const {
    return {folder.path() / "data", folder.path() / "config" / "secrets.key"};
  }
  // Must match the name the selection code uses, as tests read this file and also write it by
  // hand.
  std::filesystem::path choiceFile() const { return location().dataDirectory / "secret-store"; }

  // A keyring that answers: an in-memory store standing in for the Secret Service.
  KeyringConnector keyringAnswers() {
    // The lambda writes to the fixture through this, so the connector must not outlive the test.
    return [this](const std::filesystem::path& lockFile) {
      ++keyringConnections;
      lockFileSeen = lockFile;
      return std::make_shared<InMemorySecretStore>(SecretStoreKind::keyring);
    };
  }
  KeyringConnector noKeyring() {
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    return [this](const std::filesystem::path&) -> std::shared_ptr<SecretStore> {
      ++keyringConnections;
      throw MailError::storage(StorageFailureKind::ioError, "no session bus");
    };
  }

  TempFolder folder;
  int keyringConnections = 0;
  std::filesystem::path lockFileSeen;
};

TEST_F(SecretStoreSelectionTest, WithoutAKeyringTheSealedFileIsChosenAndKeptWhenOneAppears) {
  // Before any opening there is no record, and asking for it is not an error.
  EXPECT_EQ(recordedSecretStoreKind(location().dataDirectory), std::nullopt);
  auto store = openSecretStore(location(), noKeyring());
  EXPECT_EQ(store->kind(), SecretStoreKind::sealedFile);
  EXPECT_EQ(files::readFile(choiceFile()), "file\n");
  EXPECT_EQ(recordedSecretStoreKind(location().dataDirectory), SecretStoreKind::sealedFile);
  store->save("svc", "vault", "Brisvane", "kept");

  // A keyring appearing later does not move the secrets elsewhere.
  keyringConnections = 0;
  auto again = openSecretStore(location(), keyringAnswers());
  EXPECT_EQ(again->kind(), SecretStoreKind::sealedFile);
  EXPECT_EQ(again->find("svc", "vault"), "kept");
  // Zero calls: a recorded file store is opened without even asking the keyring.
  EXPECT_EQ(keyringConnections, 0);
}

TEST_F(SecretStoreSelectionTest, AnAnsweringKeyringIsChosenAndRecorded) {
  auto store = openSecretStore(location(), keyringAnswers());
  EXPECT_EQ(store->kind(), SecretStoreKind::keyring);
  EXPECT_EQ(files::readFile(choiceFile()), "keyring\n");
  EXPECT_EQ(lockFileSeen, location().dataDirectory / "secrets.lock");
  // Choosing the keyring must not leave an unused sealing key behind.
  EXPECT_FALSE(std::filesystem::exists(location().keyFile));
}

TEST_F(SecretStoreSelectionTest, ARecordedKeyringThatDoesNotAnswerIsAnErrorNeverASwitch) {
  openSecretStore(location(), keyringAnswers());
  try {
    openSecretStore(location(), noKeyring());
    FAIL() << "no error";
  } catch (const MailError& error) {
    const auto* storage = error.as<MailError::Storage>();
    ASSERT_NE(storage, nullptr) << error;
    EXPECT_EQ(storage->kind, StorageFailureKind::ioError);
    // The text has to name the recorded store, since the connector's own error, "no session bus",
    // has the same kind.
    EXPECT_NE(storage->detail.find("recorded secret store (keyring) is not available"),
              std::string::npos)
        << storage->detail;
  }
  // The failed opening must leave the record as it was and create neither a sealed file nor a key.
  EXPECT_EQ(files::readFile(choiceFile()), "keyring\n");
  EXPECT_FALSE(std::filesystem::exists(location().dataDirectory / "secrets.sealed"));
  EXPECT_FALSE(std::filesystem::exists(location().keyFile));
}

TEST_F(SecretStoreSelectionTest, ARecordedFileStoreWithoutItsKeyIsAnError) {
  openSecretStore(location(), noKeyring())->save("svc", "vault", "Brisvane", "x");
  std::filesystem::remove(location().keyFile);
  // A keyring that answers is offered here, yet it must not replace the store that has lost its
  // key.
  EXPECT_THROW(openSecretStore(location(), keyringAnswers()), MailError);
  EXPECT_EQ(files::readFile(choiceFile()), "file\n");
}

TEST_F(SecretStoreSelectionTest, AnUnknownRecordedChoiceIsRefused) {
  // No store has been opened yet, so the directory has to be made before the record can be
  // written.
  files::ensurePrivateDirectory(location().dataDirectory);
  files::writeFileAtomically(choiceFile(), "cloud\n");
  try {
    openSecretStore(location(), keyringAnswers());
    FAIL() << "no error";
  } catch (const MailError& error) {
    const auto* storage = error.as<MailError::Storage>();
    ASSERT_NE(storage, nullptr) << error;
    EXPECT_EQ(storage->kind, StorageFailureKind::corrupted);
  }
  // Reading the record alone is just as strict: an unknown word throws, while a missing record
  // gives nullopt.
  EXPECT_THROW(recordedSecretStoreKind(location().dataDirectory), MailError);
  EXPECT_EQ(keyringConnections, 0);
}

TEST(SecretStoreKindTest, RecordedWordsRoundTrip) {
  for (auto kind : {SecretStoreKind::keyring, SecretStoreKind::sealedFile})
    EXPECT_EQ(secretStoreKindFromString(toString(kind)), kind);
  EXPECT_EQ(toString(SecretStoreKind::sealedFile), "file");
  // The words are matched with their case, so "Keyring" is not taken for "keyring".
  EXPECT_EQ(secretStoreKindFromString("Keyring"), std::nullopt);
}

} // namespace
} // namespace zarodido
