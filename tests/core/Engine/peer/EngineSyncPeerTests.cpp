// Synchronisation against a real Dovecot: first syncs of a 30-day and an everything window, a
// first sync resumed after the connection was kicked mid-way, incremental passes with CONDSTORE
// and QRESYNC and (on a server that hides them) by flag resync and expunge detection, UIDVALIDITY
// changes between passes and between the chunk requests of a first sync, a backfill across a gap
// of UIDs, a widened window, and a folder the server lists but will not open.
//
// None of these tests tests push: their servers hide IDLE, so the engine polls on its virtual
// clock, which they never advance. Their accounts are stored rather than added, so the only sync
// runs are the ones a test asks for and waits for the end of; and a test subscribes to the
// engine's events before it changes the server.

#include "support/EngineSyncPeer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zarodido::engine_sync_peer {

using testsupport::DatedMessage;
using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::plainMessage;
using testsupport::storedFolder;
using testsupport::storedUIDs;
using testsupport::syncAll;

bool isCase(const EngineEvent& event, EngineEvent::Case kind) { return event.kind() == kind; }

std::vector<EngineEvent> eventsSoFar(Channel<EngineEvent>& stream) {
  std::vector<EngineEvent> events;
  while (auto event = stream.tryNext()) events.push_back(*event);
  return events;
}

std::vector<DatedMessage> datedMessages(const std::string& tag, int count, double daysAgo) {
  std::vector<DatedMessage> messages;
  for (int i = 0; i < count; ++i)
    messages.push_back(
        {plainMessage(tag + " " + std::to_string(i), tag + std::to_string(i) + "@sync.test"),
         daysAgo});
  return messages;
}

/// Dovecot's configuration for these tests: IDLE hidden (push off), and extra lines.
std::string withoutPush(const std::vector<std::string>& hidden = {},
                        const std::string& extra = "") {
  std::vector<std::string> all = hidden;
  all.push_back("IDLE");
  return testsupport::DovecotHarness::hidingCapabilities(all) + extra;
}

EngineTuning quietTuning() {
  EngineTuning tuning;
  tuning.offlineBodies = false;
  tuning.prefetchBodyCount = 0;
  tuning.syncRetryDelays = {}; // a failed pass ends its run at once
  return tuning;
}

class EngineSyncPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(12, withoutPush()); }
  static void TearDownTestSuite() { delete servers_; }
  static EngineServers* servers_;
};

EngineServers* EngineSyncPeerTest::servers_ = nullptr;

TEST_F(EngineSyncPeerTest, FirstSyncOfThirtyDaysAndOfEverything) {
  struct Case {
    std::string user;
    SyncWindow window;
    std::size_t stored;
  };
  for (const Case& c :
       {Case{"u1", SyncWindow::days30, 4}, Case{"u2", SyncWindow::everything, 10}}) {
    EngineHarness harness(*servers_, quietTuning());
    std::vector<DatedMessage> messages = datedMessages("old", 6, 90);
    for (const DatedMessage& recent : datedMessages("recent", 4, 1)) messages.push_back(recent);
    testsupport::appendDated(harness, c.user, "INBOX", messages);
    const AccountID id = testsupport::storedAccount(harness, c.user, c.window);
    harness.engine->start();
    EXPECT_FALSE(syncAll(harness, id)) << c.user;
    const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
    EXPECT_EQ(storedUIDs(*harness.store, inbox.id).size(), c.stored) << c.user;
    EXPECT_TRUE(inbox.cursor.initialWindowComplete) << c.user;
    EXPECT_EQ(inbox.cursor.lowestSyncedUID, IMAPUID(static_cast<uint32_t>(11 - c.stored)))
        << c.user;
    // The window search is SINCE for 30 days, ALL for everything.
    EXPECT_EQ(harness.trace->count("UID SEARCH RETURN (ALL) SINCE") > 0,
              c.window == SyncWindow::days30)
        << c.user;
  }
}

TEST_F(EngineSyncPeerTest, AFirstSyncKickedMidwayResumesWithoutRefetching) {
  EngineTuning tuning = quietTuning();
  tuning.firstChunkSize = 5;
  tuning.summaryChunkSize = 10;
  EngineHarness harness(*servers_, tuning);
  testsupport::appendDated(harness, "u3", "INBOX", datedMessages("m", 60, 1));
  testsupport::SummaryFetchLog fetches;
  std::atomic<bool> kicked{false};
  // The second chunk's answer is in: the server goes down, its connections with it (later
  // chunks' commands possibly on the wire and answered in part), and no new connection can be had
  // (a dropped connection alone is made good on the spot, with a new one).
  fetches.install(*harness.trace, {}, [&](int number) {
    if (number == 2 && !kicked.exchange(true)) servers_->dovecot().takeDown();
  });
  const AccountID id = testsupport::storedAccount(harness, "u3");
  harness.engine->start();
  // The sync fails on the lost server (no retry within the run).
  const std::optional<MailError> failure = syncAll(harness, id);
  servers_->dovecot().restart();
  ASSERT_TRUE(kicked);
  ASSERT_TRUE(failure);
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  const std::size_t fetchesBefore = fetches.fetches().size();
  const FolderSyncCursor interrupted = inbox.cursor;
  ASSERT_FALSE(interrupted.initialWindowComplete);
  ASSERT_TRUE(interrupted.lowestSyncedUID);
  // Whole chunks only (5, then 10 each), at least the two answered before the kick, and not all:
  // chunks answered after it may have been read before the drop was.
  const std::size_t storedBefore = storedUIDs(*harness.store, inbox.id).size();
  EXPECT_TRUE(storedBefore >= 15 && storedBefore < 60 && (storedBefore - 5) % 10 == 0) << storedBefore;
  EXPECT_FALSE(syncAll(harness, id));

  std::vector<uint32_t> stored = storedUIDs(*harness.store, inbox.id);
  EXPECT_EQ(stored.size(), 60u);
  EXPECT_EQ(std::set<uint32_t>(stored.begin(), stored.end()).size(), 60u) << "no duplicate rows";
  // The resumed sync fetched nothing of the range the interrupted one had stored.
  const auto all = fetches.fetches();
  for (std::size_t i = fetchesBefore; i < all.size(); ++i) {
    for (uint32_t uid : all[i])
      EXPECT_FALSE(uid >= interrupted.lowestSyncedUID->rawValue() &&
                   uid < interrupted.uidNext->rawValue())
          << "refetched " << uid;
  }
  EXPECT_TRUE(storedFolder(*harness.store, id, "INBOX").cursor.initialWindowComplete);
}

// Changes made on the server by other clients: a flag, an expunge, a delivery.
struct ServerChanges {
  MessageID flagged;
  MessageID expunged;
};

ServerChanges changeOnServer(EngineServers& servers, MailStore& store, const AccountID& id,
                             const std::string& user) {
  const FolderRecord inbox = storedFolder(store, id, "INBOX");
  const std::vector<LocalUIDEntry> entries = store.localEntries(inbox.id, std::nullopt);
  servers.dovecot().doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", "INBOX", "uid",
                             entries.at(0).uid.description()});
  servers.dovecot().doveadm(
      {"expunge", "-u", user, "mailbox", "INBOX", "uid", entries.at(1).uid.description()});
  servers.deliver(user, plainMessage("Arrived later", user + "-later@sync.test"));
  return ServerChanges{entries.at(0).id, entries.at(1).id};
}

void expectChangesSeen(const std::vector<EngineEvent>& events, const ServerChanges& changes,
                       MailStore& store) {
  bool flagged = false, removed = false, arrived = false;
  for (const EngineEvent& event : events) {
    if (const auto* flags = event.as<EngineEvent::FlagsChanged>())
      flagged = flagged ||
                std::count(flags->messageIDs.begin(), flags->messageIDs.end(), changes.flagged);
    if (const auto* gone = event.as<EngineEvent::MessagesRemoved>())
      removed =
          removed || std::count(gone->messageIDs.begin(), gone->messageIDs.end(), changes.expunged);
    if (const auto* mail = event.as<NewMailEvent>())
      arrived = arrived || (mail->totalNew == 1 && mail->messages.at(0).subject == "Arrived later");
  }
  EXPECT_TRUE(flagged);
  EXPECT_TRUE(removed);
  EXPECT_TRUE(arrived);
  EXPECT_TRUE(
      store.message(changes.flagged)->fields.flags.system.contains(MessageFlags::System::flagged));
  EXPECT_FALSE(store.message(changes.expunged));
}

// The events up to and including the first newMail (a hang guard of 60 s).
std::vector<EngineEvent> eventsThroughNewMail(Channel<EngineEvent>& stream) {
  std::vector<EngineEvent> events;
  EXPECT_TRUE(testsupport::nextMatching(stream, [&](const EngineEvent& event) {
    events.push_back(event);
    return isCase(event, EngineEvent::Case::newMail);
  }));
  return events;
}

/// Another client moves a message the engine holds in the inbox to a folder and, once the engine
/// has followed it there, back to the inbox, while a new message arrives. The inbox pass stores
/// the moved message again, leaves no copy behind in the folder it left, and announces only the
/// new message.
void movedBackByAnotherClient(EngineServers& servers, const std::string& user) {
  EngineHarness harness(servers, quietTuning());
  servers.deliver(user, plainMessage("Moved about", "moved-about@" + user + ".test"));
  servers.dovecot().doveadm({"mailbox", "create", "-u", user, "Projects"});
  const AccountID id = testsupport::storedAccount(harness, user);
  harness.engine->start();
  ASSERT_FALSE(syncAll(harness, id));
  const InternetMessageID moved = *InternetMessageID::normalizing("<moved-about@" + user + ".test>");
  auto copies = [&] {
    std::vector<std::string> paths;
    for (const StoredMessage& copy : harness.store->messages(id, moved))
      if (auto folder = harness.store->folder(copy.fields.folderID)) paths.push_back(folder->path);
    return paths;
  };
  ASSERT_EQ(copies(), std::vector<std::string>{"INBOX"});

  servers.dovecot().doveadm({"move", "-u", user, "Projects", "mailbox", "INBOX", "all"});
  ASSERT_FALSE(syncAll(harness, id));
  ASSERT_EQ(copies(), std::vector<std::string>{"Projects"});

  auto events = harness.engine->events();
  servers.dovecot().doveadm({"move", "-u", user, "INBOX", "mailbox", "Projects", "all"});
  servers.deliver(user, plainMessage("Really new", "really-new@" + user + ".test"));
  ASSERT_FALSE(syncAll(harness, id, SyncScope::inboxOnly()));
  EXPECT_EQ(copies(), std::vector<std::string>{"INBOX"}) << "the copy the move left behind is gone";
  const std::vector<EngineEvent> seen = eventsThroughNewMail(*events);
  ASSERT_FALSE(seen.empty());
  const auto* mail = seen.back().as<NewMailEvent>();
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->totalNew, 1);
  ASSERT_EQ(mail->messages.size(), 1u);
  EXPECT_EQ(mail->messages.front().subject, "Really new") << "the moved message is not new mail";
}

TEST_F(EngineSyncPeerTest, IncrementalPassWithCondstoreAndQResync) {
  EngineHarness harness(*servers_, quietTuning());
  for (int i = 0; i < 3; ++i)
    servers_->deliver("u4", plainMessage("Base", "u4-" + std::to_string(i) + "@x"));
  const AccountID id = testsupport::storedAccount(harness, "u4");
  harness.engine->start();
  ASSERT_FALSE(syncAll(harness, id));
  auto events = harness.engine->events();
  const ServerChanges changes = changeOnServer(*servers_, *harness.store, id, "u4");
  const std::size_t changeFetches = harness.trace->count("(CHANGEDSINCE");
  const std::size_t flagFetches = harness.trace->count("(UID FLAGS)");
  ASSERT_FALSE(syncAll(harness, id, SyncScope::inboxOnly()));
  expectChangesSeen(eventsThroughNewMail(*events), changes, *harness.store);
  EXPECT_EQ(harness.trace->count("(CHANGEDSINCE"), changeFetches + 1);
  EXPECT_EQ(harness.trace->count("(UID FLAGS)"), flagFetches) << "no flag resync was needed";
  EXPECT_TRUE(harness.trace->count("VANISHED") > 0);
}

TEST_F(EngineSyncPeerTest, AMessageMovedBackByAnotherClientLeavesNoCopyAndIsNotNew) {
  ASSERT_NO_FATAL_FAILURE(movedBackByAnotherClient(*servers_, "u9"));
}

TEST_F(EngineSyncPeerTest, UIDValidityChangedBetweenPasses) {
  EngineHarness harness(*servers_, quietTuning());
  for (int i = 0; i < 4; ++i)
    servers_->deliver("u5", plainMessage("Base", "u5-" + std::to_string(i) + "@x"));
  const AccountID id = testsupport::storedAccount(harness, "u5");
  harness.engine->start();
  ASSERT_FALSE(syncAll(harness, id));
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  std::vector<MessageID> before;
  for (const LocalUIDEntry& entry : harness.store->localEntries(inbox.id, std::nullopt))
    before.push_back(entry.id);

  auto events = harness.engine->events();
  servers_->dovecot().setUIDValidity("u5", "INBOX", 4242);
  ASSERT_FALSE(syncAll(harness, id, SyncScope::inboxOnly()));
  std::vector<std::vector<MessageID>> removals;
  for (const EngineEvent& event : eventsSoFar(*events)) {
    if (const auto* gone = event.as<EngineEvent::MessagesRemoved>())
      removals.push_back(gone->messageIDs);
  }
  EXPECT_EQ(removals, std::vector<std::vector<MessageID>>{before});
  const FolderRecord after = storedFolder(*harness.store, id, "INBOX");
  EXPECT_EQ(after.cursor.uidValidity, UIDValidity(4242));
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id), testsupport::serverUIDs(*servers_, "u5"));
}

TEST_F(EngineSyncPeerTest, UIDValidityChangedBetweenTheChunksOfAFirstSync) {
  EngineTuning tuning = quietTuning(); // no retry within the run
  tuning.firstChunkSize = 3;
  tuning.summaryChunkSize = 3;
  EngineHarness harness(*servers_, tuning);
  testsupport::appendDated(harness, "u6", "INBOX", datedMessages("m", 12, 1));
  testsupport::SummaryFetchLog fetches;
  std::atomic<bool> changed{false};
  fetches.install(*harness.trace, [&](int number) {
    if (number == 2 && !changed.exchange(true))
      servers_->dovecot().setUIDValidity("u6", "INBOX", 777);
  });
  const AccountID id = testsupport::storedAccount(harness, "u6");
  harness.engine->start();
  auto events = harness.engine->events();
  syncAll(harness, id); // ends with an error or not, as the server's way of refusing goes
  ASSERT_TRUE(changed);
  // Dovecot drops a session whose selected mailbox changed its UIDVALIDITY (a network failure
  // to the engine); a session that selects afresh meets the engine's own check. Either way the
  // first sync stops without completing in a mixed UID space.
  for (const EngineEvent& event : eventsSoFar(*events)) {
    if (const auto* failed = event.as<EngineEvent::SyncError>()) {
      EXPECT_EQ(failed->error, MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                                            "UIDVALIDITY changed during sync"));
    }
  }
  EXPECT_FALSE(storedFolder(*harness.store, id, "INBOX").cursor.initialWindowComplete);
  // The next pass starts the folder over in the new UID space.
  EXPECT_FALSE(syncAll(harness, id));
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  EXPECT_EQ(inbox.cursor.uidValidity, UIDValidity(777));
  EXPECT_TRUE(inbox.cursor.initialWindowComplete);
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id), testsupport::serverUIDs(*servers_, "u6"));
}

TEST_F(EngineSyncPeerTest, BackfillReachesAcrossAGapOfUIDsInOneRun) {
  EngineTuning tuning = quietTuning();
  tuning.searchWindowSize = 20000;
  EngineHarness harness(*servers_, tuning);
  testsupport::appendDated(harness, "u7", "INBOX", datedMessages("old", 5, 60));
  servers_->dovecot().doveadm(
      {"mailbox", "update", "-u", "u7", "--min-next-uid", "50000", "INBOX"});
  testsupport::appendDated(harness, "u7", "INBOX", datedMessages("recent", 3, 1));
  const AccountID id = testsupport::storedAccount(harness, "u7", SyncWindow::days30);
  harness.engine->start();
  ASSERT_FALSE(syncAll(harness, id));
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id), (std::vector<uint32_t>{50000, 50001, 50002}));
  EXPECT_EQ(inbox.cursor.lowestSyncedUID, IMAPUID(50000));

  // Windows of 20,000 UIDs below 50,000: the empty ones are passed within the same request.
  const std::size_t searches = harness.trace->count("UID SEARCH");
  ASSERT_FALSE(syncAll(harness, id, SyncScope::backfill(inbox.id)));
  EXPECT_EQ(harness.trace->count("UID SEARCH") - searches, 3u);
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id),
            (std::vector<uint32_t>{1, 2, 3, 4, 5, 50000, 50001, 50002}));
  EXPECT_EQ(storedFolder(*harness.store, id, "INBOX").cursor.lowestSyncedUID, IMAPUID(1));
  // Nothing older is left: a further backfill asks the server nothing about the folder.
  const std::size_t selects = harness.trace->count("SELECT");
  ASSERT_FALSE(syncAll(harness, id, SyncScope::backfill(inbox.id)));
  EXPECT_EQ(harness.trace->count("SELECT"), selects);
}

TEST_F(EngineSyncPeerTest, AWiderWindowFetchesWhatItAdds) {
  EngineHarness harness(*servers_, quietTuning());
  testsupport::appendDated(harness, "u8", "INBOX", datedMessages("old", 4, 200));
  testsupport::appendDated(harness, "u8", "INBOX", datedMessages("recent", 2, 1));
  const AccountID id = testsupport::storedAccount(harness, "u8", SyncWindow::days30);
  harness.engine->start();
  ASSERT_FALSE(syncAll(harness, id));
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id).size(), 2u);

  auto events = harness.engine->events();
  harness.engine->setSyncWindow(id, SyncWindow::year1);
  // The widening runs on a task of its own; a window request joins it or runs after it.
  ASSERT_FALSE(syncAll(harness, id, SyncScope::window()));
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(storedFolder(*harness.store, id, "INBOX").cursor.lowestSyncedUID, IMAPUID(1));
  bool foldersChanged = false;
  for (const EngineEvent& event : eventsSoFar(*events))
    foldersChanged = foldersChanged || isCase(event, EngineEvent::Case::foldersChanged);
  EXPECT_TRUE(foldersChanged);
}

// A server that hides CONDSTORE, QRESYNC and ESEARCH: flag changes and expunges are found by
// reading the flags back and comparing UIDs.
class EngineSyncWithoutChangeReportsPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    servers_ = new EngineServers(4, withoutPush({"CONDSTORE", "QRESYNC", "ESEARCH"}));
  }
  static void TearDownTestSuite() { delete servers_; }
  static EngineServers* servers_;
};

EngineServers* EngineSyncWithoutChangeReportsPeerTest::servers_ = nullptr;

TEST_F(EngineSyncWithoutChangeReportsPeerTest, FlagResyncAndExpungeDetection) {
  EngineHarness harness(*servers_, quietTuning());
  for (int i = 0; i < 3; ++i)
    servers_->deliver("u1", plainMessage("Base", "w-" + std::to_string(i) + "@x"));
  const AccountID id = testsupport::storedAccount(harness, "u1");
  harness.engine->start();
  ASSERT_FALSE(syncAll(harness, id));
  auto events = harness.engine->events();
  const ServerChanges changes = changeOnServer(*servers_, *harness.store, id, "u1");
  const std::size_t flagFetches = harness.trace->count("(UID FLAGS)");
  ASSERT_FALSE(syncAll(harness, id, SyncScope::inboxOnly()));
  expectChangesSeen(eventsThroughNewMail(*events), changes, *harness.store);
  EXPECT_EQ(harness.trace->count("(CHANGEDSINCE"), 0u);
  EXPECT_EQ(harness.trace->count("(UID FLAGS)"), flagFetches + 1);
  EXPECT_EQ(harness.trace->count("RETURN (ALL)"), 0u);
}

TEST_F(EngineSyncWithoutChangeReportsPeerTest, AMessageMovedBackByAnotherClientLeavesNoCopyAndIsNotNew) {
  ASSERT_NO_FATAL_FAILURE(movedBackByAnotherClient(*servers_, "u2"));
}

// A folder the server lists but refuses to open (an ACL that grants lookup only).
class EngineSyncRefusedFolderPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    servers_ = new EngineServers(2, withoutPush({}, "mail_plugins = $mail_plugins acl\n"
                                                    "protocol imap {\n  mail_plugins = "
                                                    "$mail_plugins imap_acl\n}\n"
                                                    "plugin {\n  acl = vfile\n}\n"));
  }
  static void TearDownTestSuite() { delete servers_; }
  static EngineServers* servers_;
};

EngineServers* EngineSyncRefusedFolderPeerTest::servers_ = nullptr;

TEST_F(EngineSyncRefusedFolderPeerTest, IsReportedOnceAndTheRestSyncs) {
  servers_->dovecot().doveadm({"mailbox", "create", "-u", "u1", "Shared"});
  servers_->dovecot().doveadm({"acl", "set", "-u", "u1", "Shared", "owner", "lookup"});
  servers_->deliver("u1", plainMessage("Hello", "refused-1@x"));
  EngineHarness harness(*servers_, quietTuning());
  const AccountID id = testsupport::storedAccount(harness, "u1");
  harness.engine->start();
  auto events = harness.engine->events();
  EXPECT_FALSE(syncAll(harness, id));
  EXPECT_FALSE(syncAll(harness, id));

  std::vector<MailError> reported;
  for (const EngineEvent& event : eventsSoFar(*events)) {
    if (const auto* failed = event.as<EngineEvent::SyncError>()) reported.push_back(failed->error);
  }
  std::string texts;
  for (const MailError& error : reported) texts += std::string(" | ") + error.what();
  ASSERT_EQ(reported.size(), 1u) << "one report, not one per pass:" << texts;
  const auto* violation = reported[0].as<MailError::ProtocolViolation>();
  ASSERT_TRUE(violation);
  EXPECT_EQ(violation->kind, ProtocolIssueKind::commandRejected);
  EXPECT_TRUE(violation->detail.starts_with("folder \u201CShared\u201D: ")) << violation->detail;
  EXPECT_EQ(testsupport::statusOf(*harness.engine, id), AccountStatus::idle());
  EXPECT_EQ(storedUIDs(*harness.store, storedFolder(*harness.store, id, "INBOX").id).size(), 1u);

  // Asked for by itself, the folder's request fails; the account stays fine.
  const FolderRecord shared = storedFolder(*harness.store, id, "Shared");
  const std::optional<MailError> failure = syncAll(harness, id, SyncScope::folder(shared.id));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->as<MailError::ProtocolViolation>()->kind, ProtocolIssueKind::commandRejected);
  EXPECT_EQ(testsupport::statusOf(*harness.engine, id), AccountStatus::idle());
}

} // namespace zarodido::engine_sync_peer
