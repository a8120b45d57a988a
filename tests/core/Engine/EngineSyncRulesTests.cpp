// The pure rules of synchronisation: which requests join a running sync, which folders a scope
// syncs and in what order, the UID windows of a scan or backfill (unsigned arithmetic at the
// edges), command-sized chunks, and the tuning values the engine refuses.

#include "Engine/Sync/SyncUnit.h"
#include "Engine/Sync/SyncUIDs.h"
#include "support/EngineErrors.h"
#include "support/EngineInternals.h"

#include <gtest/gtest.h>

namespace zarodido::engine_sync_rules_test {

using testsupport::thrownBy;

// A request may join only if the running sync will still do all of its work; otherwise its caller
// would be told of a result that was never fetched.
TEST(EngineSyncRules, WhichRequestsJoinARunningSync) {
  const FolderID a(1), b(2);
  struct Case {
    SyncScope running;
    // True once the running sync has begun the inbox. An inbox request arriving then may be after
    // mail that the run has already passed, so it needs its own run, while an allFolders request
    // still joins.
    bool inboxStarted;
    SyncScope request;
    bool joins;
  };
  const std::vector<Case> cases = {
      {SyncScope::folder(a), false, SyncScope::folder(a), true},
      {SyncScope::folder(a), false, SyncScope::folder(b), false},
      {SyncScope::folder(a), false, SyncScope::backfill(a), false},
      {SyncScope::backfill(a), false, SyncScope::backfill(a), true},
      {SyncScope::backfill(a), false, SyncScope::backfill(b), false},
      {SyncScope::allFolders(), false, SyncScope::allFolders(), true},
      {SyncScope::allFolders(), false, SyncScope::inboxOnly(), true},
      {SyncScope::allFolders(), true, SyncScope::inboxOnly(), false},
      {SyncScope::allFolders(), true, SyncScope::allFolders(), true},
      // A full run neither backfills, widens nor forces a folder: those requests run on their own.
      {SyncScope::allFolders(), false, SyncScope::folder(a), false},
      {SyncScope::allFolders(), false, SyncScope::backfill(a), false},
      {SyncScope::allFolders(), false, SyncScope::window(), false},
      {SyncScope::inboxOnly(), false, SyncScope::inboxOnly(), true},
      {SyncScope::inboxOnly(), true, SyncScope::inboxOnly(), false},
      {SyncScope::inboxOnly(), false, SyncScope::allFolders(), false},
      {SyncScope::window(), false, SyncScope::window(), true},
      {SyncScope::window(), false, SyncScope::allFolders(), false},
  };
  for (const Case& c : cases) {
    // The order of the arguments matters: an inbox request joins a full run, but a full request
    // does not join an inbox run.
    EXPECT_EQ(SyncUnit::joinsRun(c.running, c.inboxStarted, c.request), c.joins)
        << c.running << (c.inboxStarted ? " (inbox begun)" : "") << " <- " << c.request;
  }
}

// Sets only the fields that the choice and order of folders are tested on.
FolderRecord folderRecord(int64_t id, std::string path, FolderRole role,
                          std::set<std::string> attributes = {}) {
  FolderRecord folder;
  folder.id = FolderID(id);
  folder.path = std::move(path);
  folder.role = role;
  folder.attributes = std::move(attributes);
  return folder;
}

// Keeps the order of the folders, so comparing the paths checks the sync order too.
std::vector<std::string> pathsOf(const std::vector<FolderRecord>& folders) {
  std::vector<std::string> paths;
  for (const FolderRecord& folder : folders) paths.push_back(folder.path);
  return paths;
}

TEST(EngineSyncRules, FoldersOfEachScopeInSyncOrder) {
  // Listed out of sync order on purpose, so that the expected order can come only from the rules.
  const std::vector<FolderRecord> listed = {
      folderRecord(1, "Trash", FolderRole::trash),
      folderRecord(2, "Spam", FolderRole::junk),
      folderRecord(3, "Archive", FolderRole::archive),
      folderRecord(4, "b", FolderRole::custom),
      folderRecord(5, "Sent", FolderRole::sent),
      folderRecord(6, "INBOX", FolderRole::inbox),
      folderRecord(7, "A", FolderRole::custom),
      folderRecord(8, "Starred", FolderRole::flagged),
      folderRecord(9, "Drafts", FolderRole::drafts),
      folderRecord(10, "Shared", FolderRole::custom, {"\\noselect"}),
      folderRecord(11, "All Mail", FolderRole::all),
  };
  struct Case {
    SyncScope scope;
    std::vector<std::string> paths;
  };
  // Inbox, drafts, sent and archive lead, and junk and trash close. Between them custom folders
  // and All Mail share one rank and sort by path without case: "A", "All Mail", "b". The flagged
  // folder and the one marked noselect are left out of the wide scopes. An unknown id gives an
  // empty list, not an error.
  const std::vector<Case> cases = {
      {SyncScope::allFolders(),
       {"INBOX", "Drafts", "Sent", "Archive", "A", "All Mail", "b", "Spam", "Trash"}},
      {SyncScope::window(),
       {"INBOX", "Drafts", "Sent", "Archive", "A", "All Mail", "b", "Spam", "Trash"}},
      {SyncScope::inboxOnly(), {"INBOX"}},
      // Asked for by id, a folder is synced whatever its attributes say.
      {SyncScope::folder(FolderID(10)), {"Shared"}},
      {SyncScope::backfill(FolderID(8)), {"Starred"}},
      {SyncScope::folder(FolderID(99)), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pathsOf(SyncUnit::targets(listed, c.scope)), c.paths) << c.scope;
}

TEST(EngineSyncRules, UIDWindowsNeverWrapAround) {
  struct Case {
    uint32_t top;
    uint32_t size;
    // Both bounds are inclusive; nextTop is the top of the following window, with 0 when nothing
    // is left below.
    uint32_t lower, upper, nextTop;
    bool last;
  };
  // For top 250 and size 100 the window is 151 to 250 and the next top is 150. For top 50 a plain
  // subtraction would wrap to a huge number, so the lower bound stops at 1, the smallest UID. Top
  // 0 gives lower 1 above upper 0, an empty window that also ends the walk.
  const std::vector<Case> cases = {
      {250, 100, 151, 250, 150, false},
      {150, 100, 51, 150, 50, false},
      {50, 100, 1, 50, 0, true},
      {100, 100, 1, 100, 0, true}, // a top equal to the size: one window, no further one
      {101, 100, 2, 101, 1, false},
      {1, 100, 1, 1, 0, true},
      {0, 100, 1, 0, 0, true},
      {UINT32_MAX, 100000, UINT32_MAX - 99999, UINT32_MAX, UINT32_MAX - 100000, false},
      {5, 0, 5, 5, 4, false}, // a size of 0 moves one UID at a time rather than never
  };
  for (const Case& c : cases) {
    const engine::UIDWindow window = engine::windowBelow(c.top, c.size);
    EXPECT_EQ(window.lower, c.lower) << c.top << "/" << c.size;
    EXPECT_EQ(window.upper, c.upper) << c.top << "/" << c.size;
    EXPECT_EQ(window.nextTop, c.nextTop) << c.top << "/" << c.size;
    EXPECT_EQ(window.last, c.last) << c.top << "/" << c.size;
  }
}

TEST(EngineSyncRules, ChunksOfCommandSize) {
  std::vector<int> twelve(12);
  // Distinct rising values, so that a lost, repeated or moved element would show in the joined
  // list.
  for (int i = 0; i < 12; ++i) twelve[static_cast<std::size_t>(i)] = i;
  struct Case {
    std::vector<int> list;
    int64_t size;
    std::vector<std::size_t> pieces;
  };
  // Twelve elements in chunks of 5 give 5, 5 and 2. A size of zero or less means no splitting,
  // which also keeps a bad setting from looping without progress. An empty list gives no chunk at
  // all, not one empty chunk.
  const std::vector<Case> cases = {
      {{}, 5, {}},       {twelve, 5, {5, 5, 2}}, {twelve, 12, {12}},
      {twelve, 0, {12}}, {twelve, -3, {12}},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> sizes;
    std::vector<int> joined;
    for (const auto& piece : DefaultSyncUnit::chunked(c.list, c.size)) {
      sizes.push_back(piece.size());
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(sizes, c.pieces) << c.size;
    // The sizes alone would not reveal a wrong order; the pieces put together must equal the
    // input.
    EXPECT_EQ(joined, c.list) << c.size;
  }
}

TEST(EngineSyncRules, NegativeTuningValuesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(EngineTuning&)> set;
  };
  // Each row spoils one field of a default tuning, and its name must appear in the message. NaN is
  // refused like a negative value, though a plain test for less than zero would let it pass. In
  // the list of delays the second entry is the bad one, so checking the first is not enough.
  const std::vector<Case> cases = {
      {"summaryChunkSize", [](EngineTuning& t) { t.summaryChunkSize = -1; }},
      {"firstChunkSize", [](EngineTuning& t) { t.firstChunkSize = -40; }},
      {"backfillBatchSize", [](EngineTuning& t) { t.backfillBatchSize = -1; }},
      {"prefetchBodyCount", [](EngineTuning& t) { t.prefetchBodyCount = -20; }},
      {"bodyFetchMaxBytes", [](EngineTuning& t) { t.bodyFetchMaxBytes = -1; }},
      {"nonInboxResyncInterval", [](EngineTuning& t) { t.nonInboxResyncInterval = -900; }},
      {"offlineBodiesFill", [](EngineTuning& t) { t.offlineBodiesFill = std::nan(""); }},
      {"syncRetryDelays", [](EngineTuning& t) { t.syncRetryDelays = {2, -6}; }},
      {"cachePolicy.maxTotalBytes", [](EngineTuning& t) { t.cachePolicy.maxTotalBytes = -1; }},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so the error can come only from the field just set.
    EngineTuning tuning;
    c.set(tuning);
    EXPECT_EQ(thrownBy([&] { tuning.validate(); }),
              MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                           std::string("tuning value ") + c.name +
                                               " must not be negative"))
        << c.name;
  }
  EngineTuning noWindow;
  // Zero is refused here, unlike in the fields below, because a search window of no size could not
  // advance.
  noWindow.searchWindowSize = 0;
  EXPECT_EQ(thrownBy([&] { noWindow.validate(); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                         "tuning value searchWindowSize must be at least 1"));
  // Zero is a valid setting where it switches something off.
  EngineTuning zeros;
  zeros.prefetchBodyCount = 0;
  zeros.firstChunkSize = 0;
  // An empty list of delays is valid as well: there is no entry to refuse.
  zeros.syncRetryDelays = {};
  EXPECT_NO_THROW(zeros.validate());
  // The defaults and the fast preset must pass their own check, or the rows above would prove
  // nothing about the field they change.
  EXPECT_NO_THROW(EngineTuning().validate());
  EXPECT_NO_THROW(EngineTuning::fast().validate());
}

} // namespace zarodido::engine_sync_rules_test
