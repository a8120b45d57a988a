// One folder step over the scripted server: the decision between skipping, a first sync and an
// incremental pass as a table of cursor and server states (with the requests each sends); the
// first sync's chunks, progress, throttled events, UID-window scan and resume; the incremental
// pass with and without change reports; the count check's repair and reset; UIDVALIDITY changes.

#include "support/EngineErrors.h"
#include "support/EngineSyncFakes.h"
#include "support/EngineInternals.h"

#include <gtest/gtest.h>

namespace zarodido::engine_folder_sync_test {

using testsupport::countOf;
using testsupport::eventsSoFar;
using testsupport::rawMessage;
using testsupport::SyncFixture;
using testsupport::thrownBy;

constexpr double day = 86400;

// A run for one call of the folder step. Tests that read progress keep the pointer, so that they
// can subscribe to the run before the sync starts.
std::shared_ptr<SyncRun> runOf(SyncScope scope) {
  return std::make_shared<SyncRun>(std::move(scope));
}

// The folder-opening requests of a log: "status X", "select X", "examine X".
std::vector<std::string> openings(const std::vector<std::string>& log) {
  // The order of the log is kept, so comparing the result also checks that STATUS comes before
  // SELECT.
  std::vector<std::string> picked;
  for (const std::string& entry : log) {
    if (entry.starts_with("status ") || entry.starts_with("select ") ||
        entry.starts_with("examine "))
      picked.push_back(entry);
  }
  return picked;
}

// The log entries that begin with `prefix`, in the order the server got them. The prefix is
// compared as plain text, arguments included.
std::vector<std::string> entriesStarting(const std::vector<std::string>& log,
                                         const std::string& prefix) {
  std::vector<std::string> picked;
  for (const std::string& entry : log) {
    if (entry.starts_with(prefix)) picked.push_back(entry);
  }
  return picked;
}

// Appends count messages to path, dated at the given offset from the fixture's now.
void fill(SyncFixture& fixture, const std::string& path, int count, double age = 0,
          const std::string& tag = "m") {
  // Messages get ascending UIDs in the order they are appended, so a second fill continues above
  // the first. A different `tag` keeps the texts and ids of two fills apart.
  for (int i = 0; i < count; ++i)
    fixture.imap->append(path, rawMessage(tag + std::to_string(i), tag + std::to_string(i) + "@x"),
                         fixture.clock->now().addingTimeInterval(-age));
}

// Counts the rows at every UID, since no lower bound is given. Rows pending deletion are included,
// which the count check test relies on.
std::size_t storedIn(SyncFixture& fixture, const FolderID& folder) {
  return fixture.store->localEntries(folder, std::nullopt).size();
}

// Each case stores the same three messages, replaces the folder's cursor and last resync time,
// runs one step and compares the requests that open the folder. The messages are the same on both
// sides, so only the cursor, the resync time, the server's abilities and the scope decide.
TEST(EngineFolderSync, TheDecisionAndTheRequestsItSends) {
  struct Case {
    const char* name;
    std::string path;
    bool condstore;
    // Fills an empty cursor from the server's present status. Whatever it leaves alone keeps its
    // default, such as a first sync that is not complete.
    std::function<void(FolderSyncCursor&, const FolderStatus&)> cursor;
    std::optional<double> resyncedAgo; // seconds since the folder's last flag resync
    bool forced;
    // The first opening requests expected, in order. Further ones may follow, because only this
    // many are compared.
    std::vector<std::string> opened;
  };
  // A cursor that agrees with the server in every field, for a finished first sync. Other cases
  // start from it and spoil one field, so that field alone explains a different decision.
  auto complete = [](FolderSyncCursor& cursor, const FolderStatus& status) {
    cursor.uidValidity = status.uidValidity;
    cursor.uidNext = status.uidNext;
    cursor.serverExists = status.exists;
    cursor.highestModSeq = status.highestModSeq;
    cursor.initialWindowComplete = true;
  };
  // An unfinished first sync or a folder asked for by itself goes straight to SELECT; the rest ask
  // for STATUS first. Without mod-sequences a flag change can't be seen in STATUS, so INBOX is
  // selected even 10 seconds after a resync, while Sent waits 900 seconds: 899 still skips, 900
  // selects.
  const std::vector<Case> cases = {
      {"neverSynced", "INBOX", true, [](FolderSyncCursor&, const FolderStatus&) {}, std::nullopt,
       false, {"select INBOX"}},
      {"interruptedFirstSync", "INBOX", true,
       [](FolderSyncCursor& cursor, const FolderStatus& status) {
         // With only the UIDVALIDITY known, the cursor looks like that of a first sync stopped
         // early, so the folder is selected without a STATUS.
         cursor.uidValidity = status.uidValidity;
       },
       std::nullopt, false, {"select INBOX"}},
      {"unchangedWithModSeq", "INBOX", true, complete, std::nullopt, false, {"status INBOX"}},
      {"unchangedButNoStoredModSeq", "INBOX", true,
       [&](FolderSyncCursor& cursor, const FolderStatus& status) {
         complete(cursor, status);
         // All counts agree, but with no stored mod-sequence there is nothing to compare the
         // server's with, so a flag change can't be ruled out.
         cursor.highestModSeq = std::nullopt;
       },
       std::nullopt, false, {"status INBOX", "select INBOX"}},
      {"modSeqMoved", "INBOX", true,
       [&](FolderSyncCursor& cursor, const FolderStatus& status) {
         complete(cursor, status);
         // One below the server's value is the smallest difference there can be. The dereference
         // needs a status with a mod-sequence, which this case has because it offers CONDSTORE.
         cursor.highestModSeq = ModSeq(status.highestModSeq->rawValue() - 1);
       },
       std::nullopt, false, {"status INBOX", "select INBOX"}},
      {"inboxWithoutModSeqsAlwaysSelected", "INBOX", false, complete, 10, false,
       {"status INBOX", "select INBOX"}},
      {"otherFolderResyncedRecently", "Sent", false, complete, 899, false, {"status Sent"}},
      {"otherFolderResyncDue", "Sent", false, complete, 900, false, {"status Sent", "select Sent"}},
      {"otherFolderNeverResynced", "Sent", false, complete, std::nullopt, false,
       {"status Sent", "select Sent"}},
      {"countChanged", "Sent", true,
       [&](FolderSyncCursor& cursor, const FolderStatus& status) {
         complete(cursor, status);
         // The cursor claims 4 messages where the server has 3. The mod-sequences still agree, so
         // the count alone must lead to the SELECT.
         cursor.serverExists = status.exists + 1;
       },
       std::nullopt, false, {"status Sent", "select Sent"}},
      {"askedForByItself", "INBOX", true, complete, std::nullopt, true, {"select INBOX"}},
  };
  for (const Case& c : cases) {
    SyncFixture fixture;
    // The server's abilities and messages are set before the start, so the engine sees them from
    // its first connection.
    if (c.condstore) fixture.offer({"CONDSTORE"});
    fill(fixture, c.path, 3);
    const AccountID id = fixture.start();
    FolderRecord folder = fixture.folder(id, c.path);
    // Builds the status from the fake mailbox directly, so that no request is added to the log.
    auto statusNow = [&] {
      FolderStatus status;
      const auto mailbox = *fixture.imap->mailbox(c.path);
      status.uidValidity = UIDValidity(mailbox.uidValidity);
      status.uidNext = IMAPUID(mailbox.uidNext);
      status.exists = static_cast<int64_t>(mailbox.messages.size());
      // Without CONDSTORE the status has no mod-sequence, and a cursor made from it has none
      // either.
      if (c.condstore) status.highestModSeq = ModSeq(mailbox.highestModSeq);
      return status;
    };
    // The complete cases hold what the server holds.
    SyncTracker filling;
    // A real first sync stores the three messages. Without them a cursor that claims to be
    // complete would disagree with the number of stored rows, and the count check could change the
    // outcome.
    testsupport::defaultSyncUnit(*fixture.engine)
        .syncFolder(id, folder, SyncScope::folder(folder.id), filling,
                    runOf(SyncScope::folder(folder.id)));
    ASSERT_EQ(storedIn(fixture, folder.id), 3u) << c.name;
    // Starts from an empty cursor rather than the one just stored, so nothing the filling sync
    // recorded leaks into the case.
    FolderSyncCursor cursor;
    c.cursor(cursor, statusNow());
    fixture.store->updateCursor(cursor, folder.id);
    auto runtime = fixture.engine->core().runtime(id);
    // The resync times belong to the account's runtime state and can be reached only with the
    // proof that the core's lock is held.
    fixture.engine->core().isolated([&](const ActorMutex::Held& held) {
      // Any time recorded by the filling sync has to go, or a case without `resyncedAgo` would not
      // stand for a folder never resynced.
      runtime->lastResync(held).erase(folder.id);
      if (c.resyncedAgo)
        runtime->lastResync(held)[folder.id] =
            fixture.clock->now().addingTimeInterval(-*c.resyncedAgo);
    });
    // The record read earlier still holds the old cursor. The step is handed a record, so it has
    // to be read again after the cursor was replaced.
    folder = fixture.folder(id, c.path);

    const std::size_t before = fixture.imap->log().size();
    SyncTracker tracker;
    // Naming the folder in the scope is what makes a step forced; a scope of all folders lets the
    // step skip it.
    const SyncScope scope = c.forced ? SyncScope::folder(folder.id) : SyncScope::allFolders();
    testsupport::defaultSyncUnit(*fixture.engine)
        .syncFolder(id, folder, scope, tracker, runOf(scope));
    const std::vector<std::string> log = fixture.logFrom(before);
    const std::vector<std::string> opened = openings(log);
    // This must stop the test on failure: the slice below would run past the end of a shorter
    // list.
    ASSERT_GE(opened.size(), c.opened.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(
                  opened.begin(), opened.begin() + static_cast<std::ptrdiff_t>(c.opened.size())),
              c.opened)
        << c.name;
    const FolderRecord after = fixture.folder(id, c.path);
    EXPECT_TRUE(after.cursor.initialWindowComplete) << c.name;
    // Holds for skipped folders too: finding nothing new still counts as a sync at the present
    // time.
    EXPECT_EQ(after.cursor.lastSyncedAt, fixture.clock->now()) << c.name;
    EXPECT_EQ(storedIn(fixture, folder.id), 3u) << c.name;
    if (c.opened.size() == 1 && c.opened[0].starts_with("status ")) {
      EXPECT_EQ(log.size(), 1u) << c.name << ": a skipped folder costs one STATUS";
    }
    EXPECT_TRUE(tracker.entries.empty()) << c.name;
  }
}

// INBOX and Sent go through the same changes, and only INBOX reports its new messages to the
// tracker. The events are the same for both.
TEST(EngineFolderSync, NewMailOfAnIncrementalPassAndItsEvents) {
  for (const std::string path : {"INBOX", "Sent"}) {
    SyncFixture fixture;
    fill(fixture, path, 2);
    const AccountID id = fixture.start();
    const FolderRecord folder = fixture.folder(id, path);
    SyncTracker tracker;
    testsupport::defaultSyncUnit(*fixture.engine)
        .syncFolder(id, folder, SyncScope::allFolders(), tracker, runOf(SyncScope::allFolders()));
    // A first sync never counts as new mail.
    EXPECT_TRUE(tracker.entries.empty()) << path;

    // The new messages get UIDs 3 to 5. Together with the flag set on UID 1 and the removal of UID
    // 2, the next pass meets all three kinds of change at once.
    fill(fixture, path, 3, 0, "new");
    fixture.imap->setFlags(path, 1, MessageFlags(MessageFlags::System::seen, {}));
    fixture.imap->expungeMessage(path, 2);
    // Subscribing after the first sync keeps that sync's events out of the exact list compared
    // below.
    auto events = fixture.engine->events();
    testsupport::defaultSyncUnit(*fixture.engine)
        .syncFolder(id, fixture.folder(id, path), SyncScope::allFolders(), tracker,
                    runOf(SyncScope::allFolders()));
    const auto seen = eventsSoFar(*events);
    std::vector<EngineEvent::Case> kinds;
    for (const EngineEvent& event : seen) kinds.push_back(event.kind());
    // The whole list is compared, so this checks the order and that each kind is sent once. The
    // three new messages have no event of their own here; they show up in the folder change.
    EXPECT_EQ(kinds, (std::vector<EngineEvent::Case>{EngineEvent::Case::flagsChanged,
                                                    EngineEvent::Case::messagesRemoved,
                                                    EngineEvent::Case::foldersChanged}))
        << path;
    std::vector<MessageID> inserted;
    // Reading from UID 3 up gives just the new messages, as the two from the first sync have UIDs
    // 1 and 2.
    for (const LocalUIDEntry& entry : fixture.store->localEntries(folder.id, IMAPUID(3)))
      inserted.push_back(entry.id);
    if (path == "INBOX") {
      ASSERT_EQ(tracker.entries.size(), 1u);
      EXPECT_EQ(tracker.entries[0].folderID, folder.id);
      EXPECT_EQ(tracker.entries[0].messageIDs, inserted);
    } else {
      EXPECT_TRUE(tracker.entries.empty()) << path;
    }
    // Two messages, plus three new, minus one expunged.
    EXPECT_EQ(storedIn(fixture, folder.id), 4u) << path;
  }
}

// The same flag change and removal are found in two ways. With CONDSTORE, with or without QRESYNC,
// one change request is sent and no resync; with neither, one flags-only fetch does the work. The
// stored result must be the same in all three cases.
TEST(EngineFolderSync, ChangeReportsOrResyncAndExpungeDetection) {
  struct Case {
    const char* name;
    std::set<std::string> offered;
    bool changeReport;
    bool flagResync;
  };
  for (const Case& c : {Case{"qresync", {"CONDSTORE", "QRESYNC"}, true, false},
                        Case{"condstore", {"CONDSTORE"}, true, false},
                        Case{"neither", {}, false, true}}) {
    SyncFixture fixture;
    fixture.offer(c.offered);
    fill(fixture, "INBOX", 5);
    const AccountID id = fixture.start();
    const FolderRecord inbox = fixture.folder(id, "INBOX");
    SyncTracker tracker;
    testsupport::defaultSyncUnit(*fixture.engine)
        .syncFolder(id, inbox, SyncScope::allFolders(), tracker, runOf(SyncScope::allFolders()));
    // One system flag and one keyword, so both kinds have to survive the way into the store.
    fixture.imap->setFlags("INBOX", 2, MessageFlags(MessageFlags::System::flagged, {"$label1"}));
    fixture.imap->expungeMessage("INBOX", 4);

    auto events = fixture.engine->events();
    const std::size_t before = fixture.imap->log().size();
    testsupport::defaultSyncUnit(*fixture.engine)
        .syncFolder(id, fixture.folder(id, "INBOX"), SyncScope::allFolders(), tracker,
                    runOf(SyncScope::allFolders()));
    const std::vector<std::string> log = fixture.logFrom(before);
    EXPECT_EQ(entriesStarting(log, "fetchChanges").size(), c.changeReport ? 1u : 0u) << c.name;
    // A flags-only fetch (options 1) is the resync.
    std::size_t resyncs = 0;
    // The space matters: a request with options 63 does not end in " 1", nor does one whose
    // options merely end in the digit 1.
    for (const std::string& entry : entriesStarting(log, "fetchSummaries"))
      resyncs += entry.ends_with(" 1") ? 1 : 0;
    EXPECT_EQ(resyncs, c.flagResync ? 1u : 0u) << c.name;

    const auto seen = eventsSoFar(*events);
    ASSERT_EQ(countOf(seen, EngineEvent::Case::flagsChanged), 1u) << c.name;
    ASSERT_EQ(countOf(seen, EngineEvent::Case::messagesRemoved), 1u) << c.name;
    std::vector<IMAPUID> left;
    for (const LocalUIDEntry& entry : fixture.store->localEntries(inbox.id, std::nullopt)) {
      left.push_back(entry.uid);
      if (entry.uid == IMAPUID(2)) {
        EXPECT_EQ(entry.flags, MessageFlags(MessageFlags::System::flagged, {"$label1"})) << c.name;
      }
    }
    // UID 4 is gone and the others keep their UIDs, so a gap in the middle must not be taken for
    // further losses.
    EXPECT_EQ(left, (std::vector<IMAPUID>{IMAPUID(1), IMAPUID(2), IMAPUID(3), IMAPUID(5)}))
        << c.name;
    const FolderRecord after = fixture.folder(id, "INBOX");
    EXPECT_EQ(after.cursor.serverExists, 4) << c.name;
    // The cursor gets a mod-sequence only from a server that offers them. Otherwise the field
    // stays empty and later passes can't use it to skip the folder.
    EXPECT_EQ(after.cursor.highestModSeq.has_value(), !c.offered.empty()) << c.name;
  }
}

// The 250 messages are fetched from the top with the default sizes, a small first chunk of 40 and
// then up to 200 each. That makes three chunks: 211-250, 11-210 and 1-10.
TEST(EngineFolderSync, FirstSyncChunksProgressAndThrottledEvents) {
  SyncFixture fixture;
  fill(fixture, "INBOX", 250);
  const AccountID id = fixture.start();
  const FolderRecord inbox = fixture.folder(id, "INBOX");
  auto run = runOf(SyncScope::allFolders());
  auto progress = Channel<SyncProgress>::make();
  // The subscriber is added under the core's lock and before the sync starts, so the report of the
  // first chunk is not missed.
  fixture.engine->core().isolated([&](const ActorMutex::Held& held) {
    run->subscribers(held).emplace(1, ChannelSender<SyncProgress>(progress));
  });
  auto events = fixture.engine->events();
  const std::size_t before = fixture.imap->log().size();
  SyncTracker tracker;
  testsupport::defaultSyncUnit(*fixture.engine)
      .syncFolder(id, inbox, SyncScope::allFolders(), tracker, run);

  // Highest first: 40, then 200, then the last 10.
  EXPECT_EQ(entriesStarting(fixture.logFrom(before), "fetchSummaries"),
            (std::vector<std::string>{"fetchSummaries 211:250 63", "fetchSummaries 11:210 63",
                                      "fetchSummaries 1:10 63"}));
  std::vector<std::pair<int64_t, std::optional<int64_t>>> reported;
  // The sync has returned, so its reports are already in the channel. `tryNext` ends the loop when
  // they run out instead of waiting for more.
  while (auto value = progress->tryNext()) {
    if (value->phase == SyncPhase::fetchingHeaders)
      reported.emplace_back(value->completed, value->total);
  }
  // The completed counts add up across chunks: 40, then 40 + 200, then all 250. The total is known
  // from the first report on.
  EXPECT_EQ(reported, (std::vector<std::pair<int64_t, std::optional<int64_t>>>{
                          {40, 250}, {240, 250}, {250, 250}}));
  // After each of the three chunks and once at the end; none from the folder step itself.
  EXPECT_EQ(countOf(eventsSoFar(*events), EngineEvent::Case::foldersChanged), 4u);
  EXPECT_TRUE(tracker.entries.empty());
  const FolderSyncCursor cursor = fixture.folder(id, "INBOX").cursor;
  EXPECT_TRUE(cursor.initialWindowComplete);
  EXPECT_EQ(cursor.lowestSyncedUID, IMAPUID(1));
  // One above the highest UID, so the next incremental pass looks for new mail from 251 on.
  EXPECT_EQ(cursor.uidNext, IMAPUID(251));
  EXPECT_EQ(storedIn(fixture, inbox.id), 250u);
}

// The UID windows are searched from the top. 151-250 holds the 50 recent messages; 51-150 holds
// none inside the 30 days, so the scan ends there and 1-50 is never searched.
TEST(EngineFolderSync, ATooLargeDateSearchFallsBackToUIDWindowsAndStopsBelowTheWindow) {
  SyncFixture fixture([](EngineTuning& tuning) { tuning.searchWindowSize = 100; });
  // These are twice as old as the sync window allows, so none of them may be stored.
  fill(fixture, "INBOX", 200, 60 * day, "old");  // UIDs 1-200, older than 30 days
  fill(fixture, "INBOX", 50, 0, "recent");       // UIDs 201-250
  fixture.imap->editMailbox("INBOX", [](auto& mailbox) { mailbox.searchTooLarge = true; });
  const AccountID id = fixture.start("ann", SyncWindow::days30);
  const FolderRecord inbox = fixture.folder(id, "INBOX");
  const std::size_t before = fixture.imap->log().size();
  SyncTracker tracker;
  testsupport::defaultSyncUnit(*fixture.engine)
      .syncFolder(id, inbox, SyncScope::allFolders(), tracker, runOf(SyncScope::allFolders()));
  // (The unseen search after them counts the unread mail older than the window.)
  EXPECT_EQ(entriesStarting(fixture.logFrom(before), "uidSearch"),
            (std::vector<std::string>{"uidSearch since", "uidSearch uids 151:250",
                                      "uidSearch uids 51:150", "uidSearch unseen"}));
  std::vector<IMAPUID> stored;
  for (const LocalUIDEntry& entry : fixture.store->localEntries(inbox.id, std::nullopt))
    stored.push_back(entry.uid);
  ASSERT_EQ(stored.size(), 50u);
  // The lowest stored UID is the first of the recent messages. Their window also held old UIDs
  // 151-200, which were left out.
  EXPECT_EQ(stored.front(), IMAPUID(201));
  EXPECT_TRUE(fixture.folder(id, "INBOX").cursor.initialWindowComplete);
}

// A next UID of 0 or 1 leaves no UID to scan. Window bounds are counted down from it, and with
// unsigned numbers 0 - 1 would wrap to 4294967295, so both values must end the scan at once.
TEST(EngineFolderSync, WindowScanOfAnEmptyOrOneMessageFolderCompletesAtOnce) {
  for (uint32_t next : {0u, 1u}) {
    SyncFixture fixture;
    fixture.imap->editMailbox("INBOX", [&](auto& mailbox) {
      mailbox.searchTooLarge = true;
      mailbox.uidNext = next;
    });
    const AccountID id = fixture.start();
    const FolderRecord inbox = fixture.folder(id, "INBOX");
    FolderStatus status;
    // The mailbox's own UIDVALIDITY in the fake, so the step sees no change of UID space.
    status.uidValidity = UIDValidity(7);
    status.uidNext = IMAPUID(next);
    FolderPass pass;
    const std::size_t before = fixture.imap->log().size();
    // Calls the first sync directly, because the status made by hand has to reach it unchanged.
    testsupport::defaultSyncUnit(*fixture.engine)
        .firstSync(id, inbox, status, std::nullopt, pass, runOf(SyncScope::allFolders()));
    // One search in all: no search over a UID window follows it.
    EXPECT_EQ(entriesStarting(fixture.logFrom(before), "uidSearch").size(), 1u) << next;
    EXPECT_TRUE(fixture.folder(id, "INBOX").cursor.initialWindowComplete) << next;
  }
}

// The cursor claims UIDs 500 to 999 as done. Of the five messages, 600 and 999 fall inside and are
// skipped; 300 and 499 lie below, and 1200 arrived above.
TEST(EngineFolderSync, AResumedFirstSyncSkipsWhatItStored) {
  SyncFixture fixture;
  fixture.imap->editMailbox("INBOX", [&](auto& mailbox) {
    for (uint32_t uid : {300u, 499u, 600u, 999u, 1200u})
      mailbox.messages[uid] = testsupport::FakeIMAPServer::MailboxMessage{
          MessageFlags(), fixture.clock->now(),
          rawMessage("u" + std::to_string(uid), std::to_string(uid) + "@x"), 2, {}};
    mailbox.uidNext = 1201;
  });
  const AccountID id = fixture.start();
  const FolderRecord inbox = fixture.folder(id, "INBOX");
  // `initialWindowComplete` keeps its default of false, which makes this a first sync to resume
  // and not a finished one.
  FolderSyncCursor resume;
  resume.uidValidity = UIDValidity(7);
  // With `lowestSyncedUID` below, this marks the finished range: the lower end is included, the
  // upper is not. UID 999 is therefore done and 499 is not, which tests both edges.
  resume.uidNext = IMAPUID(1000);
  resume.lowestSyncedUID = IMAPUID(500);
  fixture.store->updateCursor(resume, inbox.id);

  auto run = runOf(SyncScope::allFolders());
  auto progress = Channel<SyncProgress>::make();
  fixture.engine->core().isolated([&](const ActorMutex::Held& held) {
    run->subscribers(held).emplace(1, ChannelSender<SyncProgress>(progress));
  });
  const std::size_t before = fixture.imap->log().size();
  SyncTracker tracker;
  testsupport::defaultSyncUnit(*fixture.engine)
      .syncFolder(id, inbox, SyncScope::allFolders(), tracker, run);
  // The messages on both sides of the finished range share one request, listed by UID since they
  // are not contiguous.
  EXPECT_EQ(entriesStarting(fixture.logFrom(before), "fetchSummaries"),
            (std::vector<std::string>{"fetchSummaries 300,499,1200 63"}));
  std::optional<int64_t> total;
  while (auto value = progress->tryNext()) {
    if (value->phase == SyncPhase::fetchingHeaders) total = value->total;
  }
  // The total counts the two messages taken as done as well as the three fetched, so progress does
  // not start over on a resume.
  EXPECT_EQ(total, 5);
  const FolderSyncCursor cursor = fixture.folder(id, "INBOX").cursor;
  EXPECT_EQ(cursor.uidNext, IMAPUID(1201));
  // The range now reaches from the lowest message present up to the new next UID.
  EXPECT_EQ(cursor.lowestSyncedUID, IMAPUID(300));
}

TEST(EngineFolderSync, UIDValidityChanges) {
  // Between passes: the stored mail goes, the folder fills again, one removal event.
  SyncFixture fixture;
  fill(fixture, "INBOX", 3);
  const AccountID id = fixture.start();
  const FolderRecord inbox = fixture.folder(id, "INBOX");
  SyncTracker tracker;
  testsupport::defaultSyncUnit(*fixture.engine)
      .syncFolder(id, inbox, SyncScope::allFolders(), tracker, runOf(SyncScope::allFolders()));
  // The ids are noted before the change, because the rows they belong to are replaced by the
  // refill.
  std::vector<MessageID> old;
  for (const LocalUIDEntry& entry : fixture.store->localEntries(inbox.id, std::nullopt))
    old.push_back(entry.id);
  // A new UIDVALIDITY makes every stored UID meaningless, even though the server still holds the
  // same three messages.
  fixture.imap->editMailbox("INBOX", [](auto& mailbox) { mailbox.uidValidity = 8; });
  auto events = fixture.engine->events();
  testsupport::defaultSyncUnit(*fixture.engine)
      .syncFolder(id, fixture.folder(id, "INBOX"), SyncScope::allFolders(), tracker,
                  runOf(SyncScope::allFolders()));
  std::vector<EngineEvent> removals;
  for (const EngineEvent& event : eventsSoFar(*events)) {
    if (event.kind() == EngineEvent::Case::messagesRemoved) removals.push_back(event);
  }
  ASSERT_EQ(removals.size(), 1u);
  // One event names all the old rows, in the order they were stored.
  EXPECT_EQ(removals[0].as<EngineEvent::MessagesRemoved>()->messageIDs, old);
  EXPECT_EQ(fixture.folder(id, "INBOX").cursor.uidValidity, UIDValidity(8));
  EXPECT_EQ(storedIn(fixture, inbox.id), 3u);
  // Messages stored again after a UIDVALIDITY change are not reported as new mail, although their
  // rows are new.
  EXPECT_TRUE(tracker.entries.empty());

  // Between the chunk requests of a first sync: the sync stops, its cursor stays incomplete.
  SyncFixture chunked([](EngineTuning& tuning) { tuning.firstChunkSize = 2; });
  fill(chunked, "INBOX", 6);
  const AccountID other = chunked.start();
  std::atomic<int> fetches{0};
  chunked.imap->setHook([&](const std::string& operation) {
    // The counter goes up only for summary fetches, as the operation is compared first. The change
    // is made once, when the first of them arrives.
    if (operation == "fetchSummaries" && ++fetches == 1)
      chunked.imap->editMailbox("INBOX", [](auto& mailbox) { mailbox.uidValidity = 9; });
  });
  const FolderRecord otherInbox = chunked.folder(other, "INBOX");
  EXPECT_EQ(thrownBy([&] {
              SyncTracker ignored;
              testsupport::defaultSyncUnit(*chunked.engine)
                  .syncFolder(other, otherInbox, SyncScope::allFolders(), ignored,
                              runOf(SyncScope::allFolders()));
            }),
            MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "UIDVALIDITY changed during sync"));
  // The cursor must not claim to be complete after the stop, or the next pass would treat the
  // folder as already filled.
  EXPECT_FALSE(chunked.folder(other, "INBOX").cursor.initialWindowComplete);
  // The next pass starts over in the new UID space.
  chunked.imap->setHook({});
  SyncTracker again;
  testsupport::defaultSyncUnit(*chunked.engine)
      .syncFolder(other, chunked.folder(other, "INBOX"), SyncScope::allFolders(), again,
                  runOf(SyncScope::allFolders()));
  EXPECT_EQ(chunked.folder(other, "INBOX").cursor.uidValidity, UIDValidity(9));
  // All six are stored once: nothing from the old UID space is left beside the refill.
  EXPECT_EQ(storedIn(chunked, otherInbox.id), 6u);
}

TEST(EngineFolderSync, CountCheckRepairsThenResets) {
  SyncFixture fixture;
  fill(fixture, "Sent", 4);
  const AccountID id = fixture.start();
  const FolderRecord sent = fixture.folder(id, "Sent");
  SyncTracker tracker;
  // Reads the folder again for each pass, so every pass starts from the cursor the last one left.
  // Naming the folder in the scope keeps the step from skipping it after a STATUS, which would
  // leave out the count check.
  auto pass = [&] {
    testsupport::defaultSyncUnit(*fixture.engine)
        .syncFolder(id, fixture.folder(id, "Sent"), SyncScope::folder(sent.id), tracker,
                    runOf(SyncScope::folder(sent.id)));
  };
  pass();

  // A message missing locally although the cursor is current: the repair fetches it.
  const std::vector<LocalUIDEntry> entries = fixture.store->localEntries(sent.id, std::nullopt);
  // Removes the row with UID 2 behind the engine's back. The cursor still matches the server, so
  // only comparing the counts, 3 rows against 4 messages, can reveal the loss.
  fixture.store->removeMessages(std::vector<MessageID>{entries[1].id});
  pass();
  EXPECT_EQ(storedIn(fixture, sent.id), 4u);

  // A row pending deletion stands for the server's copy at its UID until the server expunges
  // it: the folder counts right, nothing is started over.
  const MessageID deleting = fixture.store->localEntries(sent.id, std::nullopt)[0].id;
  // Two passes follow because a reset takes two failed checks in a row; a single pass would not
  // show that the count is accepted.
  fixture.store->markPendingDelete({deleting});
  pass();
  pass();
  EXPECT_TRUE(fixture.store->message(deleting)) << "the row pending deletion was dropped";
  EXPECT_EQ(storedIn(fixture, sent.id), 4u);

  // A count that no repair can mend (a server that counts one more message than it lists): the
  // first pass leaves the cursor, the second starts the folder over.
  fixture.imap->editMailbox("Sent", [&](auto& mailbox) {
    // The copy becomes a fifth message at UID 9, which a pass can fetch normally. The skew below
    // then makes the server count 6, so one message stays missing after every repair.
    mailbox.messages[9] = mailbox.messages.begin()->second; // one more on the server
    mailbox.uidNext = 10;
    mailbox.existsSkew = 1;
  });
  const FolderSyncCursor before = fixture.folder(id, "Sent").cursor;
  pass();
  // The first failed repair does not advance the cursor, which still says 5 and not 10, so the
  // next pass sees the same state again.
  EXPECT_EQ(fixture.folder(id, "Sent").cursor.uidNext, before.uidNext);
  // Subscribed between the two passes, so the removal counted below belongs to the reset in the
  // second.
  auto events = fixture.engine->events();
  pass();
  const auto seen = eventsSoFar(*events);
  EXPECT_EQ(countOf(seen, EngineEvent::Case::messagesRemoved), 1u);
  EXPECT_EQ(countOf(seen, EngineEvent::Case::syncError), 0u) << "the first reset is quiet";
  // The reset fills the folder again within the same pass and ends complete, even though the
  // server's count is still one too high.
  EXPECT_TRUE(fixture.folder(id, "Sent").cursor.initialWindowComplete);
}

} // namespace zarodido::engine_folder_sync_test
