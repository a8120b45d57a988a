// Cache trimming over real files in a temporary attachment folder, and the folder paths that
// creation picks on servers of other shapes (namespace below INBOX, no hierarchy).

#include "support/EngineErrors.h"
#include "support/EngineFakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace zarodido::engine_cache_test {

using testsupport::EngineFixture;
using testsupport::thrownBy;

// A cache file of `bytes` bytes last modified `age` seconds before the fixture's now.
std::filesystem::path cacheFile(EngineFixture& fixture, const std::string& relative, int64_t bytes,
                                double age) {
  const std::filesystem::path path = fixture.attachments / relative;
  // An ofstream does not create missing directories, so the parent has to exist before the file is
  // opened.
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement. The time stamps must
  // be set after that, since a later write would move them again.
  std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(bytes), 'x');
  // Ages are counted from the fixture's clock, not the machine's, so a test that advances the
  // clock also ages its files.
  const double when = fixture.clock->now().unixSeconds() - age;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  return path;
}

// Seconds in a day, as a double, so `40 * day` can be passed as an age or as a policy's age limit.
constexpr double day = 86'400;

TEST(EngineCache, NothingGoesWhileUnderTheCap) {
  EngineFixture fixture;
  cacheFile(fixture, "A/1/1-a.pdf", 1000, 40 * day);
  const CacheUsage before = fixture.engine->cacheUsage();
  EXPECT_EQ(before.attachmentBytes, 1000);
  // The policy holds a cap in bytes and an age limit in seconds. Without an age limit, even this
  // 40-day-old file stays, because 1000 bytes are under the 10,000 allowed.
  const CacheTrimResult result = fixture.engine->trimCache(CachePolicy{10'000, std::nullopt});
  EXPECT_EQ(result.attachmentFilesRemoved, 0);
  EXPECT_EQ(result.bytesFreed, 0);
  EXPECT_EQ(result.usage, before);
}

// Five visible files of 1000 bytes make 5000 against a cap of 2500. Removing oldest, middle and
// newest leaves 2000; stopping after two would leave 3000, still over. `used` is the oldest of the
// five and `recent` is 30 seconds old, so both show an exemption rather than the age order.
TEST(EngineCache, OldestFilesGoFirstExceptRecentOnesAndFilesInUse) {
  EngineFixture fixture;
  const auto recent = cacheFile(fixture, "A/1/1-recent.bin", 1000, 30);
  const auto used = cacheFile(fixture, "A/2/1-used.bin", 1000, 50 * day);
  const auto oldest = cacheFile(fixture, "A/3/1-oldest.bin", 1000, 40 * day);
  const auto middle = cacheFile(fixture, "A/4/1-middle.bin", 1000, 20 * day);
  const auto newest = cacheFile(fixture, "A/5/1-newest.bin", 1000, 1 * day);
  // This file is older and larger than the others, so it would go first if the trim looked at it.
  // The usage of 2000 checked below shows that its 5000 bytes are not counted either.
  const auto hidden = cacheFile(fixture, ".staging/1-hidden.bin", 5000, 90 * day);
  // A link into the cache counts for nothing and is never followed or removed.
  std::filesystem::create_symlink("/etc/hostname", fixture.attachments / "A" / "link");
  // A saved draft attaches `used`.
  const AccountID account = fixture.storedAccount("ann").id;
  DraftRecord draft;
  draft.id = DraftID("draft-1");
  draft.accountID = account;
  OutgoingAttachment attachment;
  // The draft names the file by a file URL, while the trim meets it as a path on disk. The
  // exemption holds only if the two are matched.
  attachment.source = OutgoingAttachment::Source::file("file://" + used.string());
  draft.message.attachments.push_back(attachment);
  fixture.store->saveDraft(draft);

  const CacheTrimResult result = fixture.engine->trimCache(CachePolicy{2500, std::nullopt});
  EXPECT_EQ(result.attachmentFilesRemoved, 3);
  EXPECT_EQ(result.bytesFreed, 3000);
  EXPECT_FALSE(std::filesystem::exists(oldest));
  EXPECT_FALSE(std::filesystem::exists(middle));
  EXPECT_FALSE(std::filesystem::exists(newest));
  EXPECT_TRUE(std::filesystem::exists(recent));
  EXPECT_TRUE(std::filesystem::exists(used));
  EXPECT_TRUE(std::filesystem::exists(hidden));
  EXPECT_TRUE(std::filesystem::is_symlink(fixture.attachments / "A" / "link"));
  // What remains is `recent` and `used`, 1000 bytes each.
  EXPECT_EQ(result.usage.attachmentBytes, 2000);
  // The files brought the total under the cap: no body is evicted.
  EXPECT_TRUE(fixture.store->evictions.empty());
  // Over the cap once every removable file is gone: the evictable bodies get what the cap leaves
  // after the remaining files (none here, so 0).
  fixture.engine->trimCache(CachePolicy{1500, std::nullopt});
  // The second trim finds 2000 bytes it may not remove against a cap of 1500, so nothing is left
  // for bodies and their budget is 0, not negative. The list was empty before, so this one entry
  // comes from the second trim.
  ASSERT_EQ(fixture.store->evictions.size(), 1u);
  EXPECT_EQ(fixture.store->evictions[0], (BodyEvictionPolicy{std::nullopt, 0}));
}

TEST(EngineCache, UnreadableDraftsKeepEveryFileAndTheAgeLimitGoesFirst) {
  EngineFixture fixture;
  const auto old = cacheFile(fixture, "A/1/1-old.bin", 1000, 40 * day);
  const auto young = cacheFile(fixture, "A/2/1-young.bin", 1000, 2 * day);
  // Failing just the store's "drafts" operation leaves the trim unable to tell which files a draft
  // uses.
  fixture.store->setHook([](const std::string& operation) {
    if (operation == "drafts") throw MailError::storage(StorageFailureKind::ioError, "x");
  });
  // A cap of 0 and a 30-day limit would each condemn `old`, so its survival can only come from the
  // failed draft read.
  CacheTrimResult result = fixture.engine->trimCache(CachePolicy{0, 30 * day});
  EXPECT_EQ(result.attachmentFilesRemoved, 0);
  EXPECT_TRUE(std::filesystem::exists(old));
  fixture.store->setHook({});
  // The first trim may already have evicted bodies, so the later check compares with this count
  // instead of with zero.
  const std::size_t evictions = fixture.store->evictions.size(); // bodies may go without drafts
  // The cap is far above the 2000 bytes present, so only the age limit can remove anything: 40
  // days is past 30, 2 days is not.
  result = fixture.engine->trimCache(CachePolicy{1'000'000, 30 * day});
  EXPECT_EQ(result.attachmentFilesRemoved, 1);
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_EQ(fixture.store->evictions.size(), evictions); // under the cap: no body is evicted
}

TEST(EngineCache, TheHourlyTrimRunsOncePerHour) {
  // A cap of 0 and a file too recent to remove: every trim that runs asks the store to evict.
  EngineFixture fixture([](EngineTuning& tuning) {
    tuning.cachePolicy = CachePolicy{0, std::nullopt};
  });
  cacheFile(fixture, "A/1/1-a.bin", 10, 5);
  fixture.engine->core().read().trimCacheIfDue();
  EXPECT_EQ(fixture.store->evictions.size(), 1u);
  // At 59 minutes the trim is not yet due; the 60 seconds added below make exactly one hour, which
  // is enough.
  fixture.clock->advance(59 * 60);
  fixture.engine->core().read().trimCacheIfDue();
  EXPECT_EQ(fixture.store->evictions.size(), 1u);
  fixture.clock->advance(60);
  // The first file is over an hour old by now and may no longer pass as recent. A new one, 5
  // seconds old, keeps the cache over its cap of 0, so the second trim has a reason to evict.
  cacheFile(fixture, "A/2/1-b.bin", 10, 5);
  fixture.engine->core().read().trimCacheIfDue();
  EXPECT_EQ(fixture.store->evictions.size(), 2u);
}

class EngineFolderPaths : public ::testing::Test {
protected:
  // Sets up an account on a server with the given folders and creates one folder through the
  // engine. A `parentPath` that matches no stored folder leaves the parent empty, which asks for a
  // top-level folder.
  FolderSummary create(const std::vector<IMAPFolder>& listing, const std::string& name,
                       std::optional<std::string> parentPath = std::nullopt) {
    // The listing has to be in place before the engine starts, because the parent is looked up
    // below among the folders the store holds by then.
    fixture.imap->setFolders(listing);
    const AccountID account = fixture.storedAccount("ann").id;
    fixture.startWithoutPush();
    fixture.reachability->set(true);
    std::optional<FolderID> parent;
    for (const FolderRecord& record : fixture.store->folders(account)) {
      if (parentPath && record.path == *parentPath) parent = record.id;
    }
    return fixture.engine->createFolder(account, name, parent);
  }
  EngineFixture fixture;
};

TEST_F(EngineFolderPaths, NewTopLevelFoldersGoBelowAnInboxNamespace) {
  // No parent is given, yet the result lies below "Inbox" like the existing "Inbox.Sent", joined
  // with the server's "." delimiter. The blanks around the name are dropped.
  const FolderSummary made = create({IMAPFolder{"Inbox", ".", {}, FolderRole::inbox},
                                     IMAPFolder{"Inbox.Sent", ".", {"sent"}, FolderRole::sent}},
                                    " Projects ");
  EXPECT_EQ(made.path, "Inbox.Projects");
  EXPECT_EQ(fixture.imap->count("createFolder Inbox.Projects"), 1u);
}

TEST_F(EngineFolderPaths, NoHierarchyRefusesSubfolders) {
  const MailError refused = thrownBy([&] {
    create({IMAPFolder{"INBOX", std::nullopt, {}, FolderRole::inbox},
            IMAPFolder{"Work", std::nullopt, {}, FolderRole::custom}},
           "Plans", "Work");
  });
  EXPECT_EQ(refused,
            MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                         "This account doesn't support folders inside folders."));
  // The refusal comes before any request: not even a path joined with a default "/" reaches the
  // server.
  EXPECT_EQ(fixture.imap->count("createFolder Work/Plans"), 0u);
}

TEST_F(EngineFolderPaths, AParentWithoutDelimiterTakesTheAccountsUsualOne) {
  const FolderSummary made = create({IMAPFolder{"INBOX", "/", {}, FolderRole::inbox},
                                     IMAPFolder{"A", "/", {}, FolderRole::custom},
                                     IMAPFolder{"Odd", std::nullopt, {}, FolderRole::custom}},
                                    "Child", "Odd");
  // "Odd" reports no delimiter of its own, but the account's other folders use "/", so the path is
  // joined with that. Unlike the account above, this one does have a hierarchy.
  EXPECT_EQ(made.path, "Odd/Child");
}

} // namespace zarodido::engine_cache_test
