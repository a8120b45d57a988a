// Grouped execution of queued flag changes, moves and deletes against the in-memory server: which
// items share one command, how messages are found when their UIDs cannot be trusted (the server's
// header search matches substrings, so a candidate counts only when its own header carries the
// Message-ID), how the store is settled afterwards, and that a group failing half-way settles only
// what was not done.

#include "support/EngineOutboxFakes.h"

#include <gtest/gtest.h>

namespace zarodido::outbox_group_test {

using testsupport::EventLog;
using testsupport::OutboxFixture;

const MessageFlags seen(MessageFlags::System::seen, {});

class OutboxGroups : public ::testing::Test {
protected:
  void SetUp() override {
    imap().addMailbox("Archive");
    imap().addMailbox("Projects");
    account = fixture.storedAccount("ann").id;
    fixture.engine->start();
  }
  testsupport::MailboxServer& imap() { return *fixture.imap; }
  /// Runs the outbox with the device online, then takes it offline again.
  void runOutbox() {
    fixture.reachability->online = true;
    fixture.drain(account);
    fixture.reachability->online = false;
  }
  StoredMessage stored(const MessageID& id) { return *fixture.store->message(id); }
  FolderID folderID(const std::string& path) { return fixture.folder(account, path).id; }

  OutboxFixture fixture;
  AccountID account;
};

TEST_F(OutboxGroups, TwelveFlagChangesInOneFolderAreOneCommand) {
  std::vector<MessageID> ids;
  for (int i = 0; i < 12; ++i)
    ids.push_back(fixture.syncedMessage(account, "INBOX", "m" + std::to_string(i) + "@x.test"));
  fixture.engine->markRead(ids, true);
  EventLog events(*fixture.engine);
  imap().clearLog();
  runOutbox();
  EXPECT_EQ(imap().logged("select"), std::vector<std::string>{"select INBOX"});
  EXPECT_EQ(imap().logged("storeFlags"), std::vector<std::string>{"storeFlags 1:12 add 1"});
  EXPECT_TRUE(fixture.items(account).empty());
  for (const auto& [uid, message] : imap().messages("INBOX")) EXPECT_TRUE(message.flags.isSeen());
}

TEST_F(OutboxGroups, DifferentKeysMakeSeparateGroupsInDueOrder) {
  const MessageID a = fixture.syncedMessage(account, "INBOX", "a@x.test");
  const MessageID b = fixture.syncedMessage(account, "INBOX", "b@x.test", seen);
  const MessageID c = fixture.syncedMessage(account, "INBOX", "c@x.test");
  const MessageID d = fixture.syncedMessage(account, "INBOX", "d@x.test");
  // Queued one second apart, so that their due order is their queuing order.
  fixture.engine->markRead({a}, true);
  fixture.clock->advance(1);
  fixture.engine->markRead({b}, false);
  fixture.clock->advance(1);
  fixture.engine->move({c}, folderID("Archive"));
  fixture.clock->advance(1);
  fixture.engine->move({d}, folderID("Projects"));
  imap().clearLog();
  runOutbox();
  EXPECT_EQ(imap().logged("storeFlags"),
            (std::vector<std::string>{"storeFlags 1 add 1", "storeFlags 2 remove 1"}));
  EXPECT_EQ(imap().logged("move"), (std::vector<std::string>{"move 3 Archive", "move 4 Projects"}));
  // The moved rows carry the UIDs the server gave them in their new folders.
  EXPECT_EQ(stored(c).fields.folderID, folderID("Archive"));
  EXPECT_EQ(stored(c).fields.uid, IMAPUID(1));
  EXPECT_EQ(stored(c).localState, MessageLocalState::synced);
  EXPECT_EQ(stored(d).fields.uid, IMAPUID(1));
}

TEST_F(OutboxGroups, AfterAUIDValidityChangeOnlyAnExactMessageIDCounts) {
  // A message whose header text contains the target's Message-ID (the server's search finds it),
  // ahead of the target.
  imap().deliver("INBOX", "<decoy@x.test> <target@x.test>");
  const MessageID target = fixture.syncedMessage(account, "INBOX", "target@x.test");
  const MessageID vanished = fixture.syncedMessage(account, "INBOX", "vanished@x.test");
  fixture.engine->move({target, vanished}, folderID("Archive"));
  // The server rebuilt the mailbox (new UIDVALIDITY, every UID renumbered), and another client
  // removed one message.
  imap().rebuild("INBOX", 99);
  imap().discard("INBOX", "<vanished@x.test>");
  EventLog events(*fixture.engine);
  runOutbox();
  const auto archived = imap().messages("Archive");
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived.begin()->second.messageIDHeader, "<target@x.test>");
  ASSERT_EQ(imap().messages("INBOX").size(), 1u);
  EXPECT_EQ(imap().messages("INBOX").begin()->second.messageIDHeader,
            "<decoy@x.test> <target@x.test>");
  EXPECT_TRUE(fixture.items(account).empty());
  // The moved row takes the UID the server gave it; the vanished one's local leftover goes.
  EXPECT_EQ(stored(target).fields.folderID, folderID("Archive"));
  EXPECT_EQ(stored(target).fields.uid, IMAPUID(archived.begin()->first));
  EXPECT_FALSE(fixture.store->message(vanished));
  const auto errors = events.of<EngineEvent::SyncError>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front().error,
            MailError::storage(StorageFailureKind::notFound, "message no longer on the server"));
}

TEST_F(OutboxGroups, AFolderWithoutAStoredUIDValidityTrustsTheStoredUIDs) {
  const MessageID id = fixture.syncedMessage(account, "INBOX", "trusted@x.test");
  FolderRecord inbox = fixture.folder(account, "INBOX");
  fixture.store->updateCursor(FolderSyncCursor{}, inbox.id);
  imap().setUIDValidity("INBOX", 55);
  fixture.engine->markRead({id}, true);
  imap().clearLog();
  runOutbox();
  EXPECT_TRUE(imap().logged("uidSearch").empty());
  EXPECT_EQ(imap().logged("storeFlags"), std::vector<std::string>{"storeFlags 1 add 1"});
}

TEST_F(OutboxGroups, DeletesInTrashAreExpungedOnlyWithUIDPLUS) {
  for (const bool uidPlus : {true, false}) {
    OutboxFixture f;
    if (!uidPlus) f.imap->setCapabilities({"IMAP4REV1", "MOVE"});
    const AccountID id = f.storedAccount("ann").id;
    f.engine->start();
    const MessageID a = f.syncedMessage(id, "Trash", "a@x.test");
    const MessageID b = f.syncedMessage(id, "Trash", "b@x.test");
    f.imap->deliver("Trash", "<other@x.test>");
    f.engine->delete_({a, b});
    f.reachability->online = true;
    f.drain(id);
    EXPECT_TRUE(f.items(id).empty()) << uidPlus;
    if (uidPlus) {
      EXPECT_EQ(f.imap->logged("expunge"), std::vector<std::string>{"expunge 1:2"});
      EXPECT_EQ(f.imap->messages("Trash").size(), 1u);
      EXPECT_FALSE(f.store->message(a));
      EXPECT_FALSE(f.store->message(b));
    } else {
      EXPECT_TRUE(f.imap->logged("expunge").empty());
      EXPECT_TRUE(f.imap->messages("Trash").at(1).flags.isDeleted());
      EXPECT_EQ(f.store->message(a)->localState, MessageLocalState::pendingDelete);
    }
  }
}

TEST_F(OutboxGroups, ADeleteElsewhereMovesToTrashAndBindsTheMappedUID) {
  imap().deliver("Trash", "<old@x.test>");
  const MessageID id = fixture.syncedMessage(account, "INBOX", "bin@x.test");
  fixture.engine->delete_({id});
  runOutbox();
  EXPECT_EQ(imap().logged("move"), std::vector<std::string>{"move 1 Trash"});
  EXPECT_EQ(stored(id).fields.folderID, folderID("Trash"));
  EXPECT_EQ(stored(id).fields.uid, IMAPUID(2));
  EXPECT_EQ(stored(id).localState, MessageLocalState::synced);
}

TEST_F(OutboxGroups, AFlagChangeWithoutAnyUIDWaitsWithoutCostingAnAttempt) {
  // A row not on the server yet as far as the store knows (no UID in the row or the reference).
  MessageIndexFields fields;
  fields.accountID = account;
  fields.folderID = folderID("INBOX");
  fields.threading.messageID = InternetMessageID("nouid@x.test");
  fields.date = fixture.clock->now();
  const MessageID id = fixture.store->upsertMessages({fields}).front().id;
  fixture.engine->markRead({id}, true);
  imap().clearLog();
  runOutbox();
  const std::vector<OutboxItem> items = fixture.items(account);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.front().state, OutboxState::queued);
  EXPECT_EQ(items.front().attemptCount, 0);
  EXPECT_EQ(items.front().notBefore, fixture.clock->now().addingTimeInterval(15));
  EXPECT_TRUE(imap().log().empty());
}

TEST_F(OutboxGroups, WithoutItsRowAFlagChangeIsDroppedButAMoveWithAUIDStillRuns) {
  const MessageID flagged = fixture.syncedMessage(account, "INBOX", "f@x.test");
  const MessageID moved = fixture.syncedMessage(account, "INBOX", "m@x.test");
  fixture.engine->setStarred({flagged}, true);
  fixture.engine->move({moved}, folderID("Archive"));
  imap().clearLog();
  // The rows are gone, their items still queued.
  fixture.store->hideMessages({flagged, moved});
  runOutbox();
  fixture.store->hideMessages({});
  EXPECT_TRUE(imap().logged("storeFlags").empty());
  EXPECT_EQ(imap().logged("move"), std::vector<std::string>{"move 2 Archive"});
  EXPECT_TRUE(fixture.items(account).empty());
}

TEST_F(OutboxGroups, AGroupFailingHalfWaySettlesOnlyWhatWasNotDone) {
  const MessageID first = fixture.syncedMessage(account, "INBOX", "first@x.test");
  const MessageID second = fixture.syncedMessage(account, "INBOX", "second@x.test");
  const FolderRecord inbox = fixture.folder(account, "INBOX");
  fixture.engine->move({first, second}, folderID("Archive"));
  // The server moved both; the store then fails to delete the second item.
  std::atomic<int> completions{0};
  fixture.store->setHook([&](const std::string& operation) {
    if (operation == "complete" && ++completions == 2)
      throw MailError::storage(StorageFailureKind::ioError, "disk");
  });
  runOutbox();
  fixture.store->setHook({});
  EXPECT_EQ(imap().messages("Archive").size(), 2u);
  // The item that failed went to the failure handling (a storage error fails it for good and
  // undoes its local move); the one done before it stays done, bound to its new place.
  const std::vector<OutboxItem> items = fixture.items(account);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.front().state, OutboxState::failed);
  const MessageID failed = items.front().operation.as<OutboxOperation::Move>()->target.messageID;
  const MessageID done = failed == first ? second : first;
  EXPECT_EQ(stored(failed).fields.folderID, inbox.id);
  EXPECT_EQ(stored(done).fields.folderID, folderID("Archive"));
  EXPECT_EQ(stored(done).localState, MessageLocalState::synced);
  EXPECT_TRUE(stored(done).fields.uid);
}

TEST_F(OutboxGroups, AConnectionLostDuringTheCommandFailsEveryClaimedItemWithItsAttempt) {
  const MessageID a = fixture.syncedMessage(account, "INBOX", "a@x.test");
  const MessageID b = fixture.syncedMessage(account, "INBOX", "b@x.test");
  fixture.engine->markRead({a, b}, true);
  imap().setHook([](const std::string& operation) {
    if (operation == "storeFlags")
      throw MailError::network(NetworkFailureKind::connectionLost, "reset");
  });
  runOutbox();
  for (const OutboxItem& item : fixture.items(account)) {
    EXPECT_EQ(item.state, OutboxState::queued);
    EXPECT_EQ(item.attemptCount, 1);
    EXPECT_EQ(item.notBefore, fixture.clock->now().addingTimeInterval(5));
    EXPECT_EQ(item.lastError, MailError::network(NetworkFailureKind::connectionLost, "reset"));
  }
  EXPECT_EQ(fixture.items(account).size(), 2u);
}

} // namespace zarodido::outbox_group_test
