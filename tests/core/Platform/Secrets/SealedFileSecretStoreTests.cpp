/*
 * Checks that secrets saved in a sealed file survive reopening, cannot be read in the file's
 * bytes, and give an error instead of an empty store when the file or its key is spoiled. The
 * fixture keeps the data and key directories apart, and its open() builds a new store object over
 * the same paths, so a second call sees only what the first one left on disk. Most tests save,
 * change a file from outside, then compare the kind of storage error. The last test runs several
 * store objects at once over one set of files.
 */
#include "Platform/Secrets/SealedFileSecretStore.h"

#include "Contracts/MailError.h"
#include "Support/Files/Files.h"
#include "support/MailErrorCapture.h"
#include "support/TLSServerHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zarodido {
namespace {

using testsupport::TempFolder;


// lstat looks at the entry itself, so a symbolic link in the file's place would show its own mode
// and not its target's.
mode_t sealedModeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  // The mask drops the file type bits, which would otherwise make every comparison with a plain
  // mode such as 0600 fail.
  return status.st_mode & 0777;
}

class SealedFileSecretStoreTest : public ::testing::Test {
protected:
  // Only builds the paths. The key lies outside the data directory because the store refuses a key
  // kept below it.
  SealedFileSecretStore::Location location() const {
    return {folder.path() / "data" / "secrets.sealed", folder.path() / "keys" / "secrets.key",
            folder.path() / "data" / "secrets.lock"};
  }
  std::shared_ptr<SealedFileSecretStore> open() const {
    return SealedFileSecretStore::open(location());
  }

  TempFolder folder;
};

TEST_F(SealedFileSecretStoreTest, KeepsItemsAcrossOpeningsWithoutShowingThemInTheFile) {
  // The length is passed because the value starts with a zero byte, where a plain C string would
  // end: 3 bytes, the 6 letters and 1 last byte make 10.
  const std::string binary("\x00\xff\x01secret\x80", 10);
  {
    // The block drops this store before the file is reopened, so the later finds cannot be
    // answered from its memory.
    auto store = open();
    EXPECT_EQ(store->find("svc", "vault"), std::nullopt);
    store->save("svc", "vault", "Brisvane", binary);
    store->save("svc", "other", "Brisvane", "hunter2-password");
    store->save("svc2", "vault", "Brisvane", "third");
    // Same service and account as the second save, so this replaces that value; "svc2" with
    // "vault" stays a separate item.
    store->save("svc", "other", "Brisvane", "replaced-password");
  }
  auto reopened = open();
  EXPECT_EQ(reopened->find("svc", "vault"), binary);
  EXPECT_EQ(reopened->find("svc", "other"), "replaced-password");
  EXPECT_EQ(reopened->find("svc2", "vault"), "third");
  EXPECT_EQ(reopened->find("svc2", "other"), std::nullopt);

  // Service names must be hidden as well as values. The word "password" is part of both the
  // replaced and the current value, so neither may show.
  const std::string content = files::readFile(location().sealedFile);
  EXPECT_EQ(content.find("password"), std::string::npos);
  EXPECT_EQ(content.find("svc"), std::string::npos);

  EXPECT_TRUE(reopened->remove("svc", "other"));
  EXPECT_FALSE(reopened->remove("svc", "other"));
  // New stores prove that the removal reached the file and left the other item alone.
  EXPECT_EQ(open()->find("svc", "other"), std::nullopt);
  EXPECT_EQ(open()->find("svc", "vault"), binary);
}

TEST_F(SealedFileSecretStoreTest, KeyAndSealedFileArePrivateFromTheStart) {
  auto store = open();
  store->save("svc", "vault", "Brisvane", "x");
  EXPECT_EQ(sealedModeOf(location().keyFile), 0600u);
  EXPECT_EQ(sealedModeOf(location().keyFile.parent_path()), 0700u);
  EXPECT_EQ(sealedModeOf(location().sealedFile), 0600u);
  EXPECT_EQ(std::filesystem::file_size(location().keyFile), 32u);
  EXPECT_EQ(store->kind(), SecretStoreKind::sealedFile);
}

TEST_F(SealedFileSecretStoreTest, EveryAlteredRegionOfTheFileIsAnErrorNotAnEmptyStore) {
  open()->save("svc", "vault", "Brisvane", "secret bytes");
  const std::string original = files::readFile(location().sealedFile);
  const std::size_t magic = 25; // the file's leading tag
  struct Case {
    const char* region;
    std::size_t offset;
  };
  // The offsets follow the file's layout: 12 nonce bytes take 25 to 36, so 27 falls among them, 25
  // + 12 + 3 = 40 is in the ciphertext, and the last byte is in the authentication tag.
  const std::vector<Case> cases = {{"tag line", 3},
                                   {"nonce", magic + 2},
                                   {"ciphertext", magic + 12 + 3},
                                   {"authentication tag", original.size() - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    std::string altered = original;
    // One flipped bit in a new copy of the original, so damage from an earlier round does not add
    // up.
    altered[c.offset] = static_cast<char>(altered[c.offset] ^ 0x01);
    files::writeFileAtomically(location().sealedFile, altered);
    // Opening stands outside the expected failure: the damage is reported by the first find, not
    // by open().
    auto store = open();
    const auto failure = testsupport::thrownMailErrorOf<MailError::Storage>([&] { store->find("svc", "vault"); });
    EXPECT_EQ(failure.kind, StorageFailureKind::corrupted);
    // A writer must not replace the damaged file with one holding only its own item.
    testsupport::thrownMailErrorOf<MailError::Storage>([&] { store->save("svc", "new", "Brisvane", "x"); });
    EXPECT_EQ(files::readFile(location().sealedFile), altered);
  }
  // A file that lost its end must be told apart from a valid one too, not only a file with changed
  // bytes.
  files::writeFileAtomically(location().sealedFile, original.substr(0, original.size() - 20));
  EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::Storage>([&] { open()->find("svc", "vault"); }).kind,
            StorageFailureKind::corrupted);
}

TEST_F(SealedFileSecretStoreTest, AnotherKeyDoesNotOpenTheFile) {
  open()->save("svc", "vault", "Brisvane", "secret bytes");
  // The new key has the right length and mode, so the key file itself passes and the failure comes
  // from sealed data that does not open with it.
  files::writeFileAtomically(location().keyFile, std::string(32, 'k'), 0600);
  const auto failure = testsupport::thrownMailErrorOf<MailError::Storage>([&] { open()->find("svc", "vault"); });
  EXPECT_EQ(failure.kind, StorageFailureKind::corrupted);
  // Damaged files give the same kind, so only the detail text tells this case apart.
  EXPECT_NE(failure.detail.find("wrong key"), std::string::npos) << failure.detail;
}

TEST_F(SealedFileSecretStoreTest, AMissingKeyIsAnErrorAndNoNewKeyIsMade) {
  open()->save("svc", "vault", "Brisvane", "secret bytes");
  std::filesystem::remove(location().keyFile);
  // Here open() itself must throw. A new key could not open the existing sealed file, so making
  // one would only hide the loss.
  const auto failure = testsupport::thrownMailErrorOf<MailError::Storage>([&] { open(); });
  EXPECT_EQ(failure.kind, StorageFailureKind::ioError);
  EXPECT_NE(failure.detail.find("missing"), std::string::npos) << failure.detail;
  EXPECT_FALSE(std::filesystem::exists(location().keyFile));
}

TEST_F(SealedFileSecretStoreTest, UnsafeKeyFilesAreRefused) {
  open();
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;
    StorageFailureKind kind;
  };
  // Each entry breaks one property and keeps the others valid: the first changes only the mode,
  // the second has 5 bytes but mode 0600, and the link points to a key of good length and mode.
  const std::vector<Case> cases = {
      {"readable by the group", [](const auto& key) { ::chmod(key.c_str(), 0640); },
       StorageFailureKind::corrupted},
      {"too short", [](const auto& key) { files::writeFileAtomically(key, "short", 0600); },
       StorageFailureKind::corrupted},
      {"a symbolic link",
       [&](const auto& key) {
         const auto target = folder.path() / "elsewhere.key";
         files::writeFileAtomically(target, std::string(32, 'k'), 0600);
         std::filesystem::remove(key);
         std::filesystem::create_symlink(target, key);
       },
       StorageFailureKind::corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files must go, since a sealed file without its key is refused. The open() below then
    // makes a new key for the entry to spoil.
    std::filesystem::remove(location().keyFile);
    std::filesystem::remove(location().sealedFile);
    open();
    c.spoil(location().keyFile);
    EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::Storage>([&] { open(); }).kind, c.kind);
  }
}

TEST_F(SealedFileSecretStoreTest, TheKeyMustLiveOutsideTheDataFolder) {
  auto inside = location();
  // This is data/keys/secrets.key, two levels down, so comparing only the key's parent with the
  // data directory would not catch it.
  inside.keyFile = inside.sealedFile.parent_path() / "keys" / "secrets.key";
  EXPECT_EQ(testsupport::thrownMailErrorOf<MailError::Storage>([&] { SealedFileSecretStore::open(inside); }).kind,
            StorageFailureKind::other);
  EXPECT_FALSE(std::filesystem::exists(inside.keyFile));
}

// The app and the helper each hold their own store object and write their own items at the
// same time; neither may lose the other's items.
TEST_F(SealedFileSecretStoreTest, ConcurrentWritersKeepEachOthersItems) {
  constexpr int writers = 4;
  constexpr int itemsPerWriter = 8;
  std::vector<std::shared_ptr<SealedFileSecretStore>> stores;
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes only its own slot, so no lock is needed,
  // and the slots are read after the joins. The stores are filled with nulls for the same reason.
  std::vector<std::exception_ptr> failures(writers);
  // The stores are opened concurrently too: all of them must end up with one key.
  for (int w = 0; w < writers; ++w)
    stores.push_back(nullptr);
  for (int w = 0; w < writers; ++w) {
    // w is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, w] {
      try {
        stores[w] = open();
        for (int i = 0; i < itemsPerWriter; ++i)
          stores[w]->save("svc", "w" + std::to_string(w) + "-" + std::to_string(i), "Brisvane",
                          "value " + std::to_string(i));
        // Removes items 0, 2, 4 and 6, so each writer leaves 4 of its 8 and 16 of the 32 remain.
        for (int i = 0; i < itemsPerWriter; i += 2)
          stores[w]->remove("svc", "w" + std::to_string(w) + "-" + std::to_string(i));
      } catch (...) {
        // An exception leaving a thread's function would end the whole test program, so it is
        // carried to the main thread.
        failures[w] = std::current_exception();
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (const auto& failure : failures)
    EXPECT_FALSE(failure);
  auto reader = open();
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < itemsPerWriter; ++i) {
      const auto account = "w" + std::to_string(w) + "-" + std::to_string(i);
      if (i % 2 == 0)
        EXPECT_EQ(reader->find("svc", account), std::nullopt) << account;
      else
        EXPECT_EQ(reader->find("svc", account), "value " + std::to_string(i)) << account;
    }
  }
}

} // namespace
} // namespace zarodido
