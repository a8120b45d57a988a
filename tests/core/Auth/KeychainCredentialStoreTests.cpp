/*
 * Tests a credential store that keeps all entries of a service in one JSON item, the vault, inside
 * a secret store. The fixture puts a counting view between the credential store and an in-memory
 * item store, so tests can tell cached answers from real reads and can make saves fail. Further
 * views over the same items play other programs, whose writes must be merged and not overwritten.
 * The closing tests run threads over a sealed file and check the in-memory credential store
 * against the same replace rule.
 */
#include "Auth/KeychainCredentialStore.h"

#include "Auth/InMemoryCredentialStore.h"
#include "Contracts/MailError.h"
#include "Platform/Secrets/InMemorySecretStore.h"
#include "Platform/Secrets/SealedFileSecretStore.h"
#include "Support/JSON/JSON.h"
#include "Support/Text/Base64.h"
#include "support/MailErrorCapture.h"
#include "support/TLSServerHarness.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace zarodido {
namespace {

// A view of a shared item store that counts the calls it forwards. Each view has an identity of
// its own, as each program has its own cache: two views over one item store stand for the app
// and the helper writing the same keyring.
class VaultCountingView final : public SecretStore {
public:
  // The counter is shared by all views in the process and fetch_add is atomic, so views built on
  // different threads still get different serials, and with them different identities.
  explicit VaultCountingView(std::shared_ptr<SecretStore> items) : items_(std::move(items)) {
    static std::atomic<int> next{1};
    serial_ = next.fetch_add(1);
  }
  SecretStoreKind kind() const override { return items_->kind(); }
  std::string identity() const override { return "counting-view:" + std::to_string(serial_); }
  std::optional<std::string> find(const std::string& service, const std::string& account) override {
    ++finds;
    return items_->find(service, account);
  }
  void save(const std::string& service, const std::string& account, const std::string& label,
            const std::string& bytes) override {
    // Counted before the failure check, so a refused save counts as well, while the items behind
    // the view stay untouched.
    ++saves;
    if (failSaves)
      throw MailError::storage(StorageFailureKind::ioError, "the desktop keyring is locked");
    items_->save(service, account, label, bytes);
  }
  bool remove(const std::string& service, const std::string& account) override {
    ++removes;
    return items_->remove(service, account);
  }
  // The lock comes from the shared items, not from the view. Two views over one store therefore
  // compete for the same lock, which a read, change and save of the vault needs to be safe between
  // programs.
  std::unique_ptr<SecretStoreLock> lockForUpdate() override { return items_->lockForUpdate(); }

  // Atomic, so that calls arriving from several threads are counted without a data race. The
  // failure switch below is a plain bool, set only in a test that starts no threads.
  std::atomic<int> finds{0};
  std::atomic<int> saves{0};
  std::atomic<int> removes{0};
  bool failSaves = false;

private:
  std::shared_ptr<SecretStore> items_;
  int serial_ = 0;
};


// GoogleTest builds a new fixture object for each test, so each starts with empty items and a view
// identity not used before. The members initialise in the order written: the view needs the items,
// and the store needs the view.
class KeychainCredentialStoreTest : public ::testing::Test {
protected:
  std::shared_ptr<InMemorySecretStore> items = std::make_shared<InMemorySecretStore>();
  std::shared_ptr<VaultCountingView> view = std::make_shared<VaultCountingView>(items);
  KeychainCredentialStore store{view, "ZuzeDiz.engine"};

  // Reads the items directly, past the view and the credential store, so it shows what is really
  // stored and leaves the find counter alone. A missing vault gives a default Value.
  json::Value storedVault() const {
    auto bytes = items->find("ZuzeDiz.engine", "vault");
    return bytes ? json::parse(*bytes) : json::Value();
  }
};

TEST_F(KeychainCredentialStoreTest, AnEmptyServiceAnswersNoneAndTheFirstWriteMakesTheVault) {
  EXPECT_EQ(store.credentials(AccountID("a1")), std::nullopt);
  EXPECT_EQ(store.secret(SecretKey("ai.key")), std::nullopt);
  // Reading from an empty service must not create the vault as a side effect.
  EXPECT_EQ(items->find("ZuzeDiz.engine", "vault"), std::nullopt);

  store.setCredentials(Credentials::password("pw"), AccountID("a1"));
  store.setSecret("sk-1", SecretKey("ai.key"));

  EXPECT_EQ(items->label("ZuzeDiz.engine", "vault"), "Brisvane");
  const json::Value vault = storedVault();
  ASSERT_TRUE(vault.is_object());
  // Both entries share one item and are kept apart by the prefixes "account:" and "secret:" in
  // their names.
  EXPECT_EQ(vault.size(), 2u);
  // A secret is stored as the Base64 of its plain bytes, whereas credentials are first written as
  // JSON and then encoded.
  EXPECT_EQ(vault.at("secret:ai.key").get<std::string>(), base64::encode(std::string("sk-1")));
  auto credentialBytes = base64::decode(vault.at("account:a1").get<std::string>());
  ASSERT_TRUE(credentialBytes);
  // Both sides are parsed before comparing, so spacing and key order in the stored text do not
  // matter.
  EXPECT_EQ(json::parse(std::string(credentialBytes->begin(), credentialBytes->end())),
            json::parse(R"({"password":{"_0":"pw"}})"));
}

TEST_F(KeychainCredentialStoreTest, EveryKindOfCredentialsReadsBackAsWritten) {
  // The cases cover quotes and non-ASCII text, a missing refresh token, and dates that are
  // fractional or negative. The values .25 and -5.5 are exact in binary, so equality is a fair
  // test after the trip through JSON.
  const std::vector<Credentials> cases = {
      Credentials::password("p\u00e4ss \"quoted\""),
      Credentials::appPassword("abcd efgh"),
      Credentials::oauth("access", std::string("refresh"), Date(760000000.25)),
      Credentials::oauth("access", std::nullopt, Date(-5.5)),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const AccountID id("acct-" + std::to_string(i));
    store.setCredentials(cases[i], id);
    EXPECT_EQ(store.credentials(id), cases[i]);
    // A second store value with a fresh cache reads the stored form, not the cache.
    KeychainCredentialStore fresh(std::make_shared<VaultCountingView>(items), "ZuzeDiz.engine");
    EXPECT_EQ(fresh.credentials(id), cases[i]);
  }
}

TEST_F(KeychainCredentialStoreTest, DeletingTheLastEntryRemovesTheVaultAndAbsentNamesWriteNothing) {
  store.setSecret("one", SecretKey("k1"));
  store.setCredentials(Credentials::password("pw"), AccountID("a1"));
  const int savesBefore = view->saves;
  store.deleteSecret(SecretKey("never-stored"));
  store.deleteCredentials(AccountID("never-stored"));
  // Deleting a name that is not there must neither rewrite the vault nor remove it.
  EXPECT_EQ(view->saves, savesBefore);
  EXPECT_EQ(view->removes, 0);

  store.deleteSecret(SecretKey("k1"));
  EXPECT_EQ(storedVault().size(), 1u);
  store.deleteCredentials(AccountID("a1"));
  // The item itself is gone; an empty JSON object is not left behind.
  EXPECT_EQ(items->find("ZuzeDiz.engine", "vault"), std::nullopt);
  EXPECT_EQ(store.credentials(AccountID("a1")), std::nullopt);
}

TEST_F(KeychainCredentialStoreTest, ASecretThatIsNotUTF8ReadsAsNone) {
  // Written straight into the items before the store's first read. Once the store has loaded a
  // vault, it would answer from its cache and not see this one. The byte 0xff never occurs in
  // UTF-8.
  items->save("ZuzeDiz.engine", "vault", "Brisvane",
              json::write(json::Value{{"secret:bad", base64::encode(std::string("\xff\xfe", 2))},
                                      {"secret:good", base64::encode(std::string("fine"))}}));
  // One unusable entry affects only itself: the good secret in the same vault still reads.
  EXPECT_EQ(store.secret(SecretKey("bad")), std::nullopt);
  EXPECT_EQ(store.secretValue(SecretKey("good")), "fine");
}

TEST_F(KeychainCredentialStoreTest, OnceLoadedReadsDoNotAskTheSecretStoreAgain) {
  store.setSecret("one", SecretKey("k1"));
  // The same view and the same service name mean the same cache, so this second store answers its
  // first read without a find.
  KeychainCredentialStore sameService(view, "ZuzeDiz.engine");
  const int findsBefore = view->finds;
  EXPECT_EQ(sameService.secret(SecretKey("k1")), "one");
  // Absence is answered from the cache too: a name missing from the loaded vault causes no new
  // lookup.
  EXPECT_EQ(store.secret(SecretKey("k2")), std::nullopt);
  EXPECT_EQ(view->finds, findsBefore);

  // Another service has a cache of its own.
  KeychainCredentialStore otherService(view, "ZuzeDiz.engine.isolated.demo");
  EXPECT_EQ(otherService.secret(SecretKey("k1")), std::nullopt);
  EXPECT_EQ(view->finds, findsBefore + 1);
}

TEST_F(KeychainCredentialStoreTest, AnUnreadableVaultFailsEveryOperationAndIsNeverOverwritten) {
  // Each document fails at a later stage: not JSON, JSON but not an object, an entry that is not a
  // string, and a string that is not Base64.
  const std::vector<std::string> documents = {"not json", "[]", R"({"secret:a": 5})",
                                              R"({"secret:a": "not base64!"})"};
  for (const auto& document : documents) {
    SCOPED_TRACE(document);
    // The loop variable refers into the vector, so the pointer difference is the index, 0 to 3. A
    // service of its own keeps each document apart from what was loaded for the others.
    const std::string service = "svc." + std::to_string(&document - documents.data());
    items->save(service, "vault", "Brisvane", document);
    KeychainCredentialStore broken(view, service);
    // All operations run on one store object, so a failed load must not be remembered as an empty
    // vault. Otherwise the setSecret call, coming after two failed reads, would save a new vault
    // over the unreadable one.
    const std::vector<std::function<void()>> operations = {
        [&] { broken.secret(SecretKey("a")); },
        [&] { broken.credentials(AccountID("a")); },
        [&] { broken.setSecret("new", SecretKey("b")); },
        [&] { broken.deleteSecret(SecretKey("a")); },
        [&] { broken.setCredentials(Credentials::password("x"), AccountID("c")); },
        [&] {
          broken.replaceCredentials(Credentials::password("x"), Credentials::password("y"),
                                    AccountID("c"));
        },
    };
    for (const auto& operation : operations) {
      const auto failure = testsupport::thrownMailErrorOf<MailError::Storage>(operation);
      EXPECT_EQ(failure.kind, StorageFailureKind::corrupted);
      EXPECT_EQ(failure.detail, "stored credentials unreadable");
    }
    EXPECT_EQ(items->find(service, "vault"), document);
  }
}

TEST_F(KeychainCredentialStoreTest, UndecodableCredentialsAreAnErrorNotNone) {
  // This entry is valid Base64 and valid JSON, but has no known credential form. Answering none
  // would look as if the account had never signed in.
  items->save("ZuzeDiz.engine", "vault", "Brisvane",
              json::write(json::Value{{"account:a1", base64::encode(std::string(R"({"x":{}})"))}}));
  const auto failure = testsupport::thrownMailErrorOf<MailError::Storage>([&] { store.credentials(AccountID("a1")); });
  EXPECT_EQ(failure.kind, StorageFailureKind::corrupted);
  EXPECT_EQ(failure.detail, "stored credentials unreadable");
}

TEST_F(KeychainCredentialStoreTest, CredentialsWithoutAJSONFormAreNotStored) {
  const auto failure = testsupport::thrownMailErrorOf<MailError::Storage>([&] {
    store.setCredentials(
        Credentials::oauth("a", std::nullopt, Date(std::numeric_limits<double>::quiet_NaN())),
        AccountID("a1"));
  });
  EXPECT_EQ(failure.kind, StorageFailureKind::other);
  EXPECT_EQ(failure.detail, "cannot encode credentials");
  // Encoding fails before the secret store is asked to save, so nothing half-written can arrive
  // there.
  EXPECT_EQ(view->saves, 0);
}

TEST_F(KeychainCredentialStoreTest, AFailedSaveLeavesTheLastStoredStateAndPassesTheErrorOn) {
  store.setSecret("one", SecretKey("k1"));
  view->failSaves = true;
  const auto failure = testsupport::thrownMailErrorOf<MailError::Storage>([&] { store.setSecret("two", SecretKey("k2")); });
  EXPECT_EQ(failure.detail, "the desktop keyring is locked");
  // The new entry must not enter the cache before its save has succeeded, or this read would
  // return a value that was never stored.
  EXPECT_EQ(store.secret(SecretKey("k2")), std::nullopt);
  EXPECT_EQ(store.secret(SecretKey("k1")), "one");
}

// The app and the helper each load the vault, then each write an entry of its own: the second
// writer must not put back the vault as it loaded it, wiping the first writer's entry.
TEST_F(KeychainCredentialStoreTest, TwoProgramsWritingTheSameVaultKeepEachOthersEntries) {
  store.setSecret("shared", SecretKey("base"));
  KeychainCredentialStore helper(std::make_shared<VaultCountingView>(items), "ZuzeDiz.engine");
  EXPECT_EQ(helper.secret(SecretKey("base")), "shared"); // the helper's vault is now loaded

  store.setCredentials(Credentials::password("app"), AccountID("a1"));
  helper.setSecret("agent-token", SecretKey("mcp.token"));
  // The helper loaded the vault while "base" was in it. Its next write must start from the stored
  // vault, or it would bring the deleted entry back.
  store.deleteSecret(SecretKey("base"));
  helper.setSecret("other", SecretKey("mcp.other"));

  // A view with a new identity has nothing cached, so these reads show the stored vault and not
  // what either writer remembers.
  KeychainCredentialStore reader(std::make_shared<VaultCountingView>(items), "ZuzeDiz.engine");
  EXPECT_EQ(reader.credentials(AccountID("a1")), Credentials::password("app"));
  EXPECT_EQ(reader.secret(SecretKey("mcp.token")), "agent-token");
  EXPECT_EQ(reader.secret(SecretKey("mcp.other")), "other");
  EXPECT_EQ(reader.secret(SecretKey("base")), std::nullopt);
}

// A save of refreshed credentials replaces only the credentials they were refreshed from, never
// others stored since, also by another program after this one loaded the vault.
TEST_F(KeychainCredentialStoreTest, ReplaceWritesOnlyOverTheExpectedCredentials) {
  const Credentials old = Credentials::oauth("at-old", std::string("rt"), Date(1000));
  // Shares the refresh token with the old credentials and differs in access token and date.
  const Credentials refreshed = Credentials::oauth("at-new", std::string("rt"), Date(5000));
  const Credentials signIn = Credentials::password("new sign-in");
  const struct {
    const char* name;
    std::optional<Credentials> storedHere;
    std::optional<Credentials> storedByTheHelper; // after this program loaded the vault
    bool replaces;
  } cases[] = {
      {"the expected credentials are stored", old, std::nullopt, true},
      {"other credentials are stored", signIn, std::nullopt, false},
      {"nothing is stored", std::nullopt, std::nullopt, false},
      {"the helper stored others since", old, signIn, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new account for each round, because all rounds write to the same vault.
    const AccountID id("acct-" + std::to_string(++round));
    store.setSecret("keeps the vault", SecretKey("base"));
    if (c.storedHere)
      store.setCredentials(*c.storedHere, id);
    EXPECT_EQ(store.credentials(id), c.storedHere); // loaded into this program's cache
    if (c.storedByTheHelper) {
      // The helper writes through a view of its own, so this program's cache still holds the old
      // credentials when replaceCredentials runs. Comparing against that cache would wrongly match
      // and overwrite the new sign-in.
      KeychainCredentialStore helper(std::make_shared<VaultCountingView>(items), "ZuzeDiz.engine");
      helper.setCredentials(*c.storedByTheHelper, id);
    }
    // The first row ends with the refreshed credentials, the last with the helper's sign-in, and
    // the third still with none.
    const auto expectedAfter = c.replaces ? std::optional(refreshed)
                               : c.storedByTheHelper ? c.storedByTheHelper
                                                     : c.storedHere;

    EXPECT_EQ(store.replaceCredentials(old, refreshed, id), c.replaces);
    // In the last row this read returns the helper's credentials, although the same store returned
    // the old ones before. A refused replace must still leave the cache in step with the stored
    // vault.
    EXPECT_EQ(store.credentials(id), expectedAfter);
    KeychainCredentialStore reader(std::make_shared<VaultCountingView>(items), "ZuzeDiz.engine");
    EXPECT_EQ(reader.credentials(id), expectedAfter);
  }
}

TEST(InMemoryCredentialStoreTest, ReplaceWritesOnlyOverTheExpectedCredentials) {
  InMemoryCredentialStore store;
  const AccountID id("x");
  // With nothing stored there is nothing to match, so replace returns false and does not insert
  // the new credentials.
  EXPECT_FALSE(store.replaceCredentials(Credentials::password("a"), Credentials::password("b"), id));
  EXPECT_EQ(store.credentials(id), std::nullopt);
  store.setCredentials(Credentials::password("c"), id);
  EXPECT_FALSE(store.replaceCredentials(Credentials::password("a"), Credentials::password("b"), id));
  EXPECT_EQ(store.credentials(id), Credentials::password("c"));
  EXPECT_TRUE(store.replaceCredentials(Credentials::password("c"), Credentials::password("b"), id));
  EXPECT_EQ(store.credentials(id), Credentials::password("b"));
}

// The same with real concurrency over the sealed file store: two programs' worth of writers,
// each with its own store objects, all writing at once.
TEST(KeychainCredentialStoreSealedTest, ConcurrentWritersOverTheSealedFileLoseNothing) {
  // Declared first and so destroyed last, after the reader and the thread objects that use its
  // paths.
  testsupport::TempFolder folder;
  const SealedFileSecretStore::Location location{folder.path() / "data" / "secrets.sealed",
                                                 folder.path() / "key" / "secrets.key",
                                                 folder.path() / "data" / "secrets.lock"};
  constexpr int programs = 3;
  constexpr int entries = 6;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only its own slot and the vector never
  // reallocates; no mutex is needed.
  std::vector<std::exception_ptr> failures(programs);
  for (int p = 0; p < programs; ++p) {
    // The loop counter is captured by value because it changes while the threads run. The rest is
    // captured by reference and outlives them, since they are joined below.
    threads.emplace_back([&, p] {
      try {
        // Each thread opens the file and builds its view anew, so no cache is shared and the
        // writers meet only in the file and its lock.
        KeychainCredentialStore program(
            std::make_shared<VaultCountingView>(SealedFileSecretStore::open(location)),
            "ZuzeDiz.engine");
        for (int e = 0; e < entries; ++e)
          program.setSecret("v" + std::to_string(e),
                            SecretKey("p" + std::to_string(p) + "." + std::to_string(e)));
      } catch (...) {
        // An exception leaving a thread's function would terminate the whole process, so it is
        // kept for the main thread to report.
        failures[p] = std::current_exception();
      }
    });
  }
  // Joining comes first: only then are the failure slots and the file final and free to read.
  for (auto& thread : threads)
    thread.join();
  for (const auto& failure : failures)
    EXPECT_FALSE(failure);
  KeychainCredentialStore reader(
      std::make_shared<VaultCountingView>(SealedFileSecretStore::open(location)), "ZuzeDiz.engine");
  // Three programs with six entries make 18 names, such as "p2.5" holding "v5". An update lost
  // between two writers would show up as a missing name.
  for (int p = 0; p < programs; ++p) {
    for (int e = 0; e < entries; ++e)
      EXPECT_EQ(reader.secret(SecretKey("p" + std::to_string(p) + "." + std::to_string(e))),
                "v" + std::to_string(e));
  }
}

TEST(InMemoryCredentialStoreTest, KeepsCredentialsAndSecretsApart) {
  InMemoryCredentialStore store;
  // The account and the secret deliberately use the same text "x", so a single shared map would
  // mix them up.
  store.setCredentials(Credentials::appPassword("app"), AccountID("x"));
  store.setSecret("secret", SecretKey("x"));
  EXPECT_EQ(store.credentials(AccountID("x")), Credentials::appPassword("app"));
  EXPECT_EQ(store.secret(SecretKey("x")), "secret");
  store.deleteCredentials(AccountID("x"));
  // Deleting an account that was never stored is accepted without an error.
  store.deleteCredentials(AccountID("absent"));
  EXPECT_EQ(store.credentials(AccountID("x")), std::nullopt);
  EXPECT_EQ(store.secret(SecretKey("x")), "secret");
}

} // namespace
} // namespace zarodido
