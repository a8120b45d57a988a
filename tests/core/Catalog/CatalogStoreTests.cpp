/*
 * Checks the store that holds the active provider catalog: installing signed envelopes, keeping
 * them on disk, loading them again and telling observers. Each fixture starts from a built-in
 * catalog of version 10, with its own signer and temporary folder. Envelopes enter through apply,
 * which throws a Failure when it refuses one, or through loadPersisted, which returns false and
 * may delete the file. On both ways the version may only rise, and the last fixture test races the
 * two while readers check that a catalog and its definitions stay together.
 */
#include "Catalog/ActiveCatalog.h"
#include "Catalog/BundledCatalog.h"
#include "Catalog/CatalogStore.h"
#include "Catalog/Providers.h"
#include "SignedCatalogFixtures.h"
#include "Support/Files/Files.h"
#include "Support/Text/Base64.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zarodido {
namespace {

namespace fs = std::filesystem;
using catalog_test::catalogDocument;
using catalog_test::signedCatalogFailureOf;
using catalog_test::TestSigner;
using Failure = SignedCatalog::Failure;

/// The fixture catalog at `version`, decoded.
ProviderCatalog storeTestCatalog(int64_t version) {
  return ProviderCatalog::decode(catalogDocument(version));
}

class CatalogStoreTest : public testing::Test {
protected:
  // mkdtemp replaces the X characters in place, so it needs a writable string, and that string
  // then holds the real path.
  CatalogStoreTest() {
    std::string pattern = (fs::temp_directory_path() / "catalog-store-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    // Counts installs for every test of the fixture and checks that the observer is handed the
    // store it was added to.
    store_.addObserver([this](CatalogStore& store) {
      EXPECT_EQ(&store, &store_);
      ++notifications_;
    });
  }
  ~CatalogStoreTest() override {
    // The overload with an error code does not throw on a failed removal, which would end the
    // process if it left a destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path file(const std::string& name = std::string(CatalogStore::persistedFileName)) const {
    return folder_ / name;
  }
  static void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string readFile(const fs::path& path) { return files::readFile(path); }

  fs::path folder_;
  // Its key is what trusted() offers to the store; envelopes from another TestSigner count as
  // signed by an unknown key.
  TestSigner signer_;
  // The built-in catalog of these tests is version 10.
  CatalogStore store_{storeTestCatalog(10)};
  // Atomic because the concurrency test installs catalogs from two threads.
  std::atomic<int> notifications_{0};
};

TEST_F(CatalogStoreTest, StartsFromTheBuiltInCatalog) {
  EXPECT_EQ(store_.current(), storeTestCatalog(10));
  EXPECT_EQ(store_.version(), 10);
  EXPECT_EQ(store_.bundled(), storeTestCatalog(10));
  EXPECT_EQ(store_.activeDefs(), Providers::makeDefs(storeTestCatalog(10)));
}

TEST_F(CatalogStoreTest, ApplyInstallsANewerCatalogAndKeepsTheReceivedBytes) {
  // Extra white space shows that the file holds the bytes as received, not a re-encoding.
  const std::string envelope = " " + signer_.sealVersion(11) + "\n";
  // Neither "new" nor "deeper" exists yet, so apply has to create the folders as well as the file.
  const fs::path target = folder_ / "new" / "deeper" / "catalog.json";

  const ProviderCatalog applied = store_.apply(envelope, signer_.trusted(), target);

  EXPECT_EQ(applied, storeTestCatalog(11));
  EXPECT_EQ(store_.current(), applied);
  EXPECT_EQ(store_.version(), 11);
  EXPECT_EQ(store_.activeDefs(), Providers::makeDefs(applied));
  // The built-in catalog stays at version 10; apply replaces only the active one.
  EXPECT_EQ(store_.bundled().version, 10);
  EXPECT_EQ(notifications_.load(), 1);
  EXPECT_EQ(readFile(target), envelope);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits. The file must be readable and
  // writable by its owner alone, and the folder made for it open to its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(target.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(CatalogStoreTest, ApplyWithoutAFileOnlyInstalls) {
  store_.apply(signer_.sealVersion(12), signer_.trusted(), std::nullopt);
  EXPECT_EQ(store_.version(), 12);
  // Without a path nothing is written, so the catalog lasts only as long as this store.
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(CatalogStoreTest, ApplySucceedsWhenTheFileCannotBeWritten) {
  // A plain file where the parent folder should be makes the write fail whatever rights the test
  // runs with. The failed write is not reported to the caller, and the catalog is still installed.
  writeFile(file("blocker"), "a file where a folder should be");
  const ProviderCatalog applied =
      store_.apply(signer_.sealVersion(11), signer_.trusted(), file("blocker") / "catalog.json");
  EXPECT_EQ(applied.version, 11);
  EXPECT_EQ(store_.version(), 11);
}

// trusted chooses between the signer's key and an empty key set; expected is the Failure that
// apply should throw.
struct RefusedApplyCase {
  const char* name;
  int64_t version;
  bool trusted;
  Failure expected;
};

class CatalogStoreRefusedApply : public CatalogStoreTest,
                                 public testing::WithParamInterface<RefusedApplyCase> {};

TEST_P(CatalogStoreRefusedApply, LeavesStoreAndFileUntouched) {
  const RefusedApplyCase& row = GetParam();
  // A valid envelope of the active version is already on disk, so a refused apply that rewrote or
  // removed the file would be noticed.
  const std::string kept = signer_.sealVersion(10);
  writeFile(file(), kept);

  const Failure failure = signedCatalogFailureOf([&] {
    store_.apply(signer_.sealVersion(row.version),
                 row.trusted ? signer_.trusted() : SignedCatalog::TrustedKeys{}, file());
  });

  // The table is built without access to the fixture's signer, so its row names only the kind and
  // the real key id is filled in here.
  Failure expected = row.expected;
  if (expected.kind() == Failure::Kind::unknownKey)
    expected = Failure::unknownKey(signer_.id);
  EXPECT_EQ(failure, expected);
  EXPECT_EQ(store_.current(), storeTestCatalog(10));
  EXPECT_EQ(notifications_.load(), 0);
  EXPECT_EQ(readFile(file()), kept);
}

// An equal version is refused just like an older one. notNewer takes the offered version first and
// the active one second. The last row offers 11, which is new enough, so the missing key alone
// causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogStoreRefusedApply,
    testing::Values(RefusedApplyCase{"SameVersion", 10, true, Failure::notNewer(10, 10)},
                    RefusedApplyCase{"OlderVersion", 3, true, Failure::notNewer(3, 10)},
                    RefusedApplyCase{"NoTrustedKey", 11, false, Failure::unknownKey("")}),
    [](const testing::TestParamInfo<RefusedApplyCase>& info) { return info.param.name; });

TEST_F(CatalogStoreTest, ApplyComparesWithTheActiveNotTheBuiltInVersion) {
  store_.apply(signer_.sealVersion(15), signer_.trusted(), std::nullopt);
  // 12 is above the built-in 10 but below the active 15, so a comparison with the built-in version
  // would wrongly accept it.
  EXPECT_EQ(signedCatalogFailureOf(
                [&] { store_.apply(signer_.sealVersion(12), signer_.trusted(), file()); }),
            Failure::notNewer(12, 15));
  EXPECT_EQ(store_.version(), 15);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CatalogStoreTest, ApplyRefusesAChangedEnvelope) {
  std::string envelope = signer_.sealVersion(11);
  // Swaps in a payload of version 99 and leaves the signature made for version 11. The new version
  // would pass as newer, so only the signature check can stop it.
  const std::string tampered = catalog_test::changeEnvelope(
      envelope, [](json::Value& value) { value["payload"] = base64::encode(catalogDocument(99)); });
  EXPECT_EQ(signedCatalogFailureOf([&] { store_.apply(tampered, signer_.trusted(), file()); }),
            Failure::badSignature());
  EXPECT_EQ(store_.version(), 10);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CatalogStoreTest, LoadPersistedInstallsANewerKeptEnvelope) {
  writeFile(file(), signer_.sealVersion(13));
  EXPECT_TRUE(store_.loadPersisted(file(), signer_.trusted()));
  EXPECT_EQ(store_.version(), 13);
  EXPECT_EQ(store_.activeDefs(), Providers::makeDefs(storeTestCatalog(13)));
  EXPECT_EQ(notifications_.load(), 1);
  // The file stays after a successful load, so that it can be loaded again at the next start.
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(CatalogStoreTest, LoadPersistedLeavesAnUnreadableFileAlone) {
  EXPECT_FALSE(store_.loadPersisted(file("absent.json"), signer_.trusted()));
  // A directory under the file's name exists but cannot be read as a file. Not being able to read
  // is no reason to delete, unlike content that was read and refused.
  fs::create_directory(file());
  EXPECT_FALSE(store_.loadPersisted(file(), signer_.trusted()));
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(store_.version(), 10);
}

// contents is a function because the signer exists only once the fixture is running.
struct DiscardedFileCase {
  const char* name;
  std::function<std::string(const TestSigner&)> contents;
  bool trusted;
};

class CatalogStoreDiscardedFile : public CatalogStoreTest,
                                  public testing::WithParamInterface<DiscardedFileCase> {};

TEST_P(CatalogStoreDiscardedFile, IsDeleted) {
  writeFile(file(), GetParam().contents(signer_));
  // A refusal is reported by false, not by an exception, and the file goes away so that it is not
  // tried again.
  EXPECT_FALSE(store_.loadPersisted(file(), GetParam().trusted ? signer_.trusted()
                                                               : SignedCatalog::TrustedKeys{}));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(store_.version(), 10);
  EXPECT_EQ(notifications_.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogStoreDiscardedFile,
    testing::Values(
        // With no trusted key configured, nothing kept on disk can ever be installed.
        DiscardedFileCase{"NoTrustedKeys", [](const TestSigner& s) { return s.sealVersion(13); },
                          false},
        DiscardedFileCase{"SignedByAnUnknownKey",
                          [](const TestSigner&) { return TestSigner().sealVersion(13); }, true},
        DiscardedFileCase{"NotAnEnvelope", [](const TestSigner&) { return std::string("{}"); },
                          true},
        DiscardedFileCase{"SameVersionAsBuiltIn",
                          [](const TestSigner& s) { return s.sealVersion(10); }, true},
        DiscardedFileCase{"OlderThanBuiltIn", [](const TestSigner& s) { return s.sealVersion(4); },
                          true},
        DiscardedFileCase{"OverTheSizeLimit",
                          [](const TestSigner& s) {
                            // The padding brings the file to exactly maxBytes + 1 bytes. White
                            // space around an envelope is accepted elsewhere, so the size is the
                            // only thing wrong with it.
                            const std::string sealed = s.sealVersion(13);
                            return sealed +
                                   std::string(SignedCatalog::maxBytes + 1 - sealed.size(), ' ');
                          },
                          true}),
    [](const testing::TestParamInfo<DiscardedFileCase>& info) { return info.param.name; });

TEST_F(CatalogStoreTest, LoadPersistedKeepsAFileTheActiveCatalogHasOvertaken) {
  // Version 13 is newer than the built-in 10 and would be useful at the next start, so the file is
  // kept even though the active 20 has overtaken it. Files no newer than the built-in catalog are
  // deleted instead.
  store_.apply(signer_.sealVersion(20), signer_.trusted(), std::nullopt);
  writeFile(file(), signer_.sealVersion(13));

  EXPECT_FALSE(store_.loadPersisted(file(), signer_.trusted()));

  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(store_.version(), 20);
  EXPECT_EQ(notifications_.load(), 1);
}

TEST_F(CatalogStoreTest, ARemovedObserverIsNotCalled) {
  int calls = 0;
  // Joins the fixture's own observer: version 11 reaches both, version 12 only the fixture's,
  // hence one call here and two notifications there.
  const auto id = store_.addObserver([&](CatalogStore&) { ++calls; });
  store_.apply(signer_.sealVersion(11), signer_.trusted(), std::nullopt);
  store_.removeObserver(id);
  store_.apply(signer_.sealVersion(12), signer_.trusted(), std::nullopt);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(notifications_.load(), 2);
}

TEST_F(CatalogStoreTest, ReadersNeverSeeACatalogWithAnotherCatalogsDefinitions) {
  // Each version names its first provider differently, so a definition list of another version
  // would show at once.
  constexpr int64_t firstVersion = 11;
  constexpr int64_t lastVersion = 40;
  std::vector<std::string> envelopes;
  for (int64_t version = firstVersion; version <= lastVersion; ++version) {
    json::Value document = json::parse(catalogDocument(version));
    document["providers"][0]["name"] = "Provider " + std::to_string(version);
    envelopes.push_back(signer_.seal(json::write(document)));
  }

  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::atomic<int> backwards{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      int64_t last = 0;
      while (!done.load()) {
        // One snapshot supplies both the catalog and its definitions. Reading them in two calls
        // could fall on either side of an install and report a mismatch that is not there.
        const CatalogStore::Snapshot snapshot = store_.snapshot();
        // Version 10 is the built-in catalog, which keeps the fixture's name; the installed
        // versions 11 to 40 carry the names given above.
        const std::string expectedName =
            snapshot.catalog->version == 10
                ? snapshot.catalog->providers[0].name
                : "Provider " + std::to_string(snapshot.catalog->version);
        // The emptiness test comes first because the next operand indexes the list.
        if (snapshot.defs->empty() || (*snapshot.defs)[0].name != expectedName ||
            snapshot.catalog->providers[0].name != expectedName)
          ++mismatches;
        // last belongs to this reader alone, so a drop means that the store itself went back to an
        // older version.
        if (snapshot.catalog->version < last)
          ++backwards;
        last = snapshot.catalog->version;
      }
    });
  }
  // A second writer installs the same versions from kept files, outside apply's lock: versions
  // only move forward whoever wins each race.
  std::vector<fs::path> keptFiles;
  for (size_t i = 0; i < envelopes.size(); ++i) {
    keptFiles.push_back(file("kept-" + std::to_string(i) + ".json"));
    writeFile(keptFiles.back(), envelopes[i]);
  }
  std::thread second([&] {
    for (const auto& kept : keptFiles)
      store_.loadPersisted(kept, signer_.trusted());
  });
  for (const auto& envelope : envelopes) {
    // The other writer may have installed this version or a later one already; apply then refuses
    // it as not newer, which is expected here.
    try {
      store_.apply(envelope, signer_.trusted(), std::nullopt);
    } catch (const Failure&) {
    }
  }
  // done is set only after both writers have finished, so the readers keep watching through the
  // last install.
  second.join();
  done = true;
  for (auto& reader : readers)
    reader.join();

  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  // Whichever writer wins each race, version 40 is offered and nothing newer exists, so the store
  // has to end there.
  EXPECT_EQ(store_.version(), lastVersion);
}

TEST(CatalogStoreShared, StartsFromTheBuiltInCatalogAndFeedsTheProviderList) {
  // This store is shared by the whole process, so the checks read it and install nothing that
  // later tests would see.
  const std::shared_ptr<CatalogStore>& shared = CatalogStore::shared();
  EXPECT_EQ(shared.get(), CatalogStore::shared().get());
  EXPECT_EQ(shared->bundled(), BundledCatalog::catalog());
  // The onboarding list reads the store's definitions, not a copy of its own.
  EXPECT_EQ(activeProviderDefs(), shared->snapshot().defs);
  // Compares the contents of the lists, where the check before it compares the definitions handed
  // out by the two sources.
  EXPECT_EQ(Providers::all(), shared->activeDefs());
}

} // namespace
} // namespace zarodido
