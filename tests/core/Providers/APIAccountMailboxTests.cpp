#include "Providers/APIAccountMailbox.h"
#include "Providers/APIAccountStateCoding.h"
#include "Providers/APIMailboxRegistry.h"
#include "Providers/FileAPIAdapterStateStore.h"
#include "Providers/InMemoryAPIAdapterStateStore.h"

#include "Support/Concurrency/TaskHandle.h"
#include "support/TLSServerHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace zarodido {
namespace {

using testsupport::TempFolder;

// A store that counts loads and saves, can refuse saves, and can hold a save until released.
class RecordingStore final : public APIAdapterStateStore {
public:
  std::optional<std::string> load(const std::string& key) const override {
    ++loads;
    std::lock_guard guard(mutex);
    if (auto found = blobs.find(key); found != blobs.end())
      return found->second;
    return std::nullopt;
  }
  void save(const std::string& data, const std::string& key) override { saveReporting(data, key); }
  bool saveReporting(const std::string& data, const std::string& key) override {
    std::unique_lock lock(mutex);
    ++saves;
    if (holdSaves) {
      saveStarted = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !holdSaves; });
    }
    if (refuse)
      return false;
    blobs[key] = data;
    return true;
  }
  void release() {
    std::lock_guard guard(mutex);
    holdSaves = false;
    changed.notify_all();
  }
  void waitForSave() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return saveStarted; });
  }

  mutable std::atomic<int> loads{0};
  int saves = 0;
  bool refuse = false;
  bool holdSaves = false;
  bool saveStarted = false;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::string> blobs;
};

APIAccountState stored(const RecordingStore& store, const std::string& key) {
  std::lock_guard guard(store.mutex);
  return *decodeAPIAccountState(store.blobs.at(key));
}

TEST(APIAccountMailboxTest, PersistWritesOnlyWhatChangedAndRetriesAfterAFailure) {
  auto store = std::make_shared<RecordingStore>();
  APIAccountMailbox box("gmail-ann", store);
  EXPECT_TRUE(box.persist());
  EXPECT_EQ(store->saves, 0);

  box.mutate([](APIAccountState& state) { state.ensureFolder("INBOX", "INBOX"); });
  EXPECT_TRUE(box.persist());
  EXPECT_TRUE(box.persist());
  EXPECT_EQ(store->saves, 1);

  box.mutate([](APIAccountState& state) { state.historyID = "5"; });
  store->refuse = true;
  EXPECT_FALSE(box.persist());
  store->refuse = false;
  EXPECT_TRUE(box.persist()); // no further change, but the last save failed
  EXPECT_EQ(store->saves, 3);
  EXPECT_EQ(stored(*store, "gmail-ann").historyID, "5");

  box.mutate([](APIAccountState&) {}); // a body that changes nothing still marks the mailbox
  EXPECT_TRUE(box.persist());
  EXPECT_EQ(store->saves, 4);
}

TEST(APIAccountMailboxTest, AChangeDuringASaveIsWrittenByTheNextPersist) {
  auto store = std::make_shared<RecordingStore>();
  auto box = std::make_shared<APIAccountMailbox>("gmail-ann", store);
  box->mutate([](APIAccountState& state) { state.historyID = "1"; });
  store->holdSaves = true;
  bool firstResult = false;
  TaskHandle saving = TaskHandle::spawn([&] { firstResult = box->persist(); });
  store->waitForSave();
  box->mutate([](APIAccountState& state) { state.historyID = "2"; }); // not blocked by the save
  store->release();
  saving.wait();
  EXPECT_TRUE(firstResult);
  EXPECT_EQ(stored(*store, "gmail-ann").historyID, "1");
  EXPECT_NE(box->revision(), box->savedRevision());
  EXPECT_TRUE(box->persist());
  EXPECT_EQ(stored(*store, "gmail-ann").historyID, "2");
  EXPECT_EQ(box->revision(), box->savedRevision());
}

TEST(APIAccountMailboxTest, SerializedRunsOneBodyAtATimeAndReleasesOnFailure) {
  APIAccountMailbox box("k", std::make_shared<InMemoryAPIAdapterStateStore>());
  EXPECT_THROW(box.serialized([]() -> int { throw MailError::network(NetworkFailureKind::timeout, "x"); }),
               MailError);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 4; ++i)
    tasks.push_back(TaskHandle::spawn([&] {
      box.serialized([&] {
        most = std::max(most.load(), ++inside);
        std::this_thread::yield();
        --inside;
      });
    }));
  for (auto& task : tasks)
    task.wait();
  EXPECT_EQ(most.load(), 1);
}

TEST(APIAccountMailboxTest, TheRegistryHandsOutOneMailboxPerAccountAndReadsItsFileOnce) {
  auto store = std::make_shared<RecordingStore>();
  APIMailboxRegistry registry(store);
  std::vector<std::shared_ptr<APIAccountMailbox>> boxes(8);
  std::vector<TaskHandle> tasks;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    tasks.push_back(TaskHandle::spawn([&, i] {
      boxes[i] = registry.mailbox("gmail", i % 2 == 0 ? "Ann@Example.TEST" : "ann@example.test");
    }));
  for (auto& task : tasks)
    task.wait();
  for (const auto& box : boxes)
    EXPECT_EQ(box, boxes[0]);
  EXPECT_EQ(store->loads.load(), 1);
  EXPECT_EQ(boxes[0]->key(), "gmail-ann@example.test");
  EXPECT_NE(registry.mailbox("graph", "ann@example.test"), boxes[0]);
}

TEST(FileAPIAdapterStateStoreTest, FileNamesKeepOnlySafeCharacters) {
  FileAPIAdapterStateStore store("/data/APIState");
  struct Case {
    std::string key;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"gmail-Ann.Lee@Example.com", "api-state-gmail-ann.lee@example.com.json"},
      {"gmail-a+b@x.test", "api-state-gmail-a_b@x.test.json"},
      {"gmail-\xC3\x89LODIE@x.test", "api-state-gmail-_lodie@x.test.json"},
      {"gmail-../../etc/passwd", "api-state-gmail-.._.._etc_passwd.json"},
      {"gmail-a\r\nb c:d", "api-state-gmail-a_b_c_d.json"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(store.fileURL(c.key), std::filesystem::path("/data/APIState") / c.name) << c.key;
}

TEST(FileAPIAdapterStateStoreTest, SavesArePrivateAndLoadsTolerateAnything) {
  TempFolder temp;
  const auto directory = temp.path() / "data" / "APIState";
  FileAPIAdapterStateStore store(directory);
  EXPECT_FALSE(store.load("gmail-ann"));
  EXPECT_TRUE(store.saveReporting("{\"x\":1}", "gmail-ann"));
  EXPECT_EQ(store.load("gmail-ann"), "{\"x\":1}");
  struct stat info {};
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(store.fileURL("gmail-ann").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::filesystem::create_directory(store.fileURL("gmail-folder"));
  EXPECT_FALSE(store.load("gmail-folder"));
  std::filesystem::create_symlink(store.fileURL("gmail-ann"), store.fileURL("gmail-link"));
  EXPECT_FALSE(store.load("gmail-link"));

  // A folder that cannot be made fails the write, reported as false.
  std::ofstream(temp.path() / "blocker") << "file";
  FileAPIAdapterStateStore blocked(temp.path() / "blocker" / "APIState");
  EXPECT_FALSE(blocked.saveReporting("{}", "gmail-ann"));
}

TEST(FileAPIAdapterStateStoreTest, TwoAccountsWhoseKeysShareAFileNeverTakeEachOthersState) {
  TempFolder temp;
  auto store = std::make_shared<FileAPIAdapterStateStore>(temp.path() / "APIState");
  {
    APIMailboxRegistry registry(store);
    auto plus = registry.mailbox("gmail", "a+b@x.test");
    plus->mutate([](APIAccountState& state) { state.historyID = "plus"; });
    EXPECT_TRUE(plus->persist());
  }
  ASSERT_EQ(store->fileURL("gmail-a+b@x.test"), store->fileURL("gmail-a_b@x.test"));
  APIMailboxRegistry later(store);
  EXPECT_EQ(later.mailbox("gmail", "a_b@x.test")->read([](const APIAccountState& s) { return s.historyID; }),
            std::nullopt);
  EXPECT_EQ(later.mailbox("gmail", "A+B@x.test")->read([](const APIAccountState& s) { return s.historyID; }),
            "plus");
}

} // namespace
} // namespace zarodido
