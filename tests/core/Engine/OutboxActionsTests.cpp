// The local-first mailbox actions against the in-memory server (fault injection): what changes in
// the store at once, which outbox items are queued (none for a message that exists only as the
// optimistic row of an undelivered send), which events go out, and what a second action on the
// same message does to the queued one.

#include "support/EngineErrors.h"
#include "support/EngineOutboxFakes.h"

#include <gtest/gtest.h>

namespace zarodido::outbox_actions_test {

using testsupport::EventLog;
using testsupport::OutboxFixture;
using testsupport::thrownBy;

const MessageFlags seen(MessageFlags::System::seen, {});
const MessageFlags flagged(MessageFlags::System::flagged, {});

/// One stored account; tests start the engine (with the device seen offline, so that the outbox
/// keeps what it queued until a test lets it run).
class OutboxActions : public ::testing::Test {
protected:
  void SetUp() override { account = fixture.storedAccount("ann").id; }
  StoredMessage stored(const MessageID& id) { return *fixture.store->message(id); }
  std::vector<OutboxItem> items() { return fixture.items(account); }

  OutboxFixture fixture;
  AccountID account;
};

TEST_F(OutboxActions, FlagChangesQueueOnlyForMessagesThatNeedThem) {
  struct Case {
    const char* name;
    bool star;
    bool on;
    std::vector<MessageFlags> before;
    std::size_t queued;
    std::size_t changed;
  };
  const std::vector<Case> cases = {
      {"readAlreadySeen", false, true, {seen}, 0, 0},
      {"readUnseen", false, true, {MessageFlags()}, 1, 1},
      {"unreadSeen", false, false, {seen, MessageFlags()}, 1, 1},
      {"starThreeOneFlagged", true, true, {MessageFlags(), flagged, MessageFlags()}, 2, 2},
      {"unstarNoneFlagged", true, false, {MessageFlags(), seen}, 0, 0},
  };
  for (const Case& c : cases) {
    OutboxFixture fixture;
    const AccountID id = fixture.storedAccount("ann").id;
    fixture.engine->start();
    EventLog events(*fixture.engine);
    std::vector<MessageID> ids;
    for (std::size_t i = 0; i < c.before.size(); ++i)
      ids.push_back(fixture.syncedMessage(id, "INBOX", c.name + std::to_string(i) + "@x.test",
                                          c.before[i]));
    if (c.star) {
      fixture.engine->setStarred(ids, c.on);
    } else {
      fixture.engine->markRead(ids, c.on);
    }
    EXPECT_EQ(fixture.items(id).size(), c.queued) << c.name;
    const auto changes = events.of<EngineEvent::FlagsChanged>();
    EXPECT_EQ(changes.empty() ? 0 : changes.front().messageIDs.size(), c.changed) << c.name;
    EXPECT_EQ(events.of<EngineEvent::OutboxChanged>().size(), 1u) << c.name;
    for (const OutboxItem& item : fixture.items(id)) {
      const auto* change = item.operation.as<OutboxOperation::SetFlags>();
      ASSERT_TRUE(change) << c.name;
      EXPECT_EQ(change->operation, c.on ? FlagOperation::add : FlagOperation::remove) << c.name;
      EXPECT_EQ(change->flags, c.star ? flagged : seen) << c.name;
      EXPECT_TRUE(change->target.uid) << c.name;
      EXPECT_EQ(item.state, OutboxState::queued) << c.name;
      EXPECT_EQ(item.notBefore, fixture.clock->now()) << c.name;
    }
  }
}

TEST_F(OutboxActions, UnknownIdsAndAnEmptyListDoNothing) {
  fixture.engine->start();
  EventLog events(*fixture.engine);
  fixture.engine->markRead({}, true);
  fixture.engine->delete_({MessageID(987654)});
  fixture.engine->archive({MessageID(987655)});
  EXPECT_TRUE(items().empty());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(OutboxActions, TheOptimisticRowOfAnUndeliveredSendGetsNoServerOperation) {
  fixture.engine->start();
  // A held send: its row in Sent has no UID and its send item is not delivered.
  DraftRecord draft = fixture.engine->compose(ComposeKind::new_(), account);
  draft.message.to = {MailAddress("bob@example.test")};
  draft.message.subject = "Held";
  fixture.engine->saveDraft(draft);
  fixture.engine->send(draft.id, 30);
  const FolderRecord sent = fixture.folder(account, "Sent");
  auto rows = fixture.store->messages(account, draft.message.messageID);
  ASSERT_EQ(rows.size(), 1u);
  const MessageID row = rows.front().id;
  EXPECT_EQ(rows.front().fields.folderID, sent.id);

  const std::size_t before = items().size();
  fixture.engine->setStarred({row}, true);
  EXPECT_TRUE(stored(row).fields.flags.isFlagged());
  EXPECT_EQ(items().size(), before);

  // Deleting it drops the row at once and leaves the send alone.
  fixture.engine->delete_({row});
  EXPECT_FALSE(fixture.store->message(row));
  EXPECT_EQ(items().size(), before);
}

TEST_F(OutboxActions, OnceTheSendIsDeliveredTheRowIsServerBacked) {
  // The send is accepted and its item stays in phase delivered (its removal fails), the copy in
  // Sent got no UID (no APPENDUID): a flag change on the row is queued now, with no UID.
  fixture.engine->start();
  fixture.imap->setCapabilities({"IMAP4REV1", "MOVE"});
  DraftRecord draft = fixture.engine->compose(ComposeKind::new_(), account);
  draft.message.to = {MailAddress("bob@example.test")};
  fixture.engine->saveDraft(draft);
  fixture.engine->send(draft.id, 0);
  fixture.store->setHook([](const std::string& operation) {
    if (operation == "complete") throw MailError::storage(StorageFailureKind::ioError, "disk");
  });
  fixture.reachability->online = true;
  fixture.drain(account);
  ASSERT_EQ(fixture.smtp->delivered().size(), 1u);
  fixture.reachability->online = false;
  fixture.store->setHook({});
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items().front().sendPhase, SendPhase::delivered);
  const auto rows = fixture.store->messages(account, draft.message.messageID);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_FALSE(rows.front().fields.uid);
  fixture.engine->setStarred({rows.front().id}, true);
  const std::vector<OutboxItem> queued = items();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_FALSE(queued.back().operation.as<OutboxOperation::SetFlags>()->target.uid);
}

TEST_F(OutboxActions, AccountsAreHandledInOrderAndAFailureKeepsWhatWasCommitted) {
  const AccountID other = fixture.storedAccount("bea").id;
  OutboxFixture& f = fixture;
  f.engine->start();
  const MessageID first = f.syncedMessage(account, "INBOX", "a1@x.test");
  const MessageID second = f.syncedMessage(other, "INBOX", "b1@x.test");
  // The second account's message has a queued delete: its transaction is refused.
  f.engine->delete_({f.syncedMessage(other, "Trash", "b2@x.test")});
  const MessageID pendingDelete =
      f.store->messages(other, InternetMessageID("b2@x.test")).front().id;
  EventLog events(*f.engine);
  const MailError error = thrownBy([&] {
    f.engine->markRead({first, pendingDelete, second}, true);
  });
  EXPECT_EQ(error,
            MailError::storage(StorageFailureKind::notFound, "message has a pending delete"));
  EXPECT_TRUE(stored(first).fields.flags.isSeen());
  EXPECT_FALSE(stored(second).fields.flags.isSeen());
  const auto changes = events.of<EngineEvent::FlagsChanged>();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes.front().accountID, account);
}

TEST_F(OutboxActions, MovingBackWithdrawsTheQueuedMoveAndRestoresTheServerPlace) {
  fixture.engine->start();
  const MessageID id = fixture.syncedMessage(account, "INBOX", "back@x.test");
  const StoredMessage original = stored(id);
  fixture.imap->addMailbox("Archive");
  fixture.refreshFolders(account);
  const FolderID archive = fixture.folder(account, "Archive").id;
  const FolderID projects = [&] {
    fixture.imap->addMailbox("Projects");
    fixture.refreshFolders(account);
    return fixture.folder(account, "Projects").id;
  }();

  fixture.engine->move({id}, archive);
  EXPECT_EQ(stored(id).fields.folderID, archive);
  EXPECT_FALSE(stored(id).fields.uid);
  EXPECT_EQ(stored(id).localState, MessageLocalState::pendingMove);
  fixture.engine->move({id}, projects);
  const std::vector<OutboxItem> queuedItems = items();
  ASSERT_EQ(queuedItems.size(), 1u);
  const auto* queued = queuedItems.front().operation.as<OutboxOperation::Move>();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->destination, projects);
  EXPECT_EQ(queued->target.folderID, original.fields.folderID);
  EXPECT_EQ(queued->target.uid, original.fields.uid);

  EventLog events(*fixture.engine);
  fixture.engine->move({id}, original.fields.folderID);
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(stored(id).fields.folderID, original.fields.folderID);
  EXPECT_EQ(stored(id).fields.uid, original.fields.uid);
  EXPECT_EQ(stored(id).localState, MessageLocalState::synced);
  EXPECT_EQ(events.of<EngineEvent::MessagesRemoved>().size(), 1u);
  EXPECT_EQ(events.of<EngineEvent::OutboxChanged>().size(), 1u);
}

TEST_F(OutboxActions, MoveRefusalsChangeNothing) {
  const AccountID other = fixture.storedAccount("bea").id;
  fixture.engine->start();
  const MessageID mine = fixture.syncedMessage(account, "INBOX", "mine@x.test");
  const MessageID theirs = fixture.syncedMessage(other, "INBOX", "theirs@x.test");
  const FolderID myTrash = fixture.folder(account, "Trash").id;
  EXPECT_EQ(thrownBy([&] { fixture.engine->move({mine}, FolderID(424242)); }),
            MailError::storage(StorageFailureKind::notFound, "folder not found"));
  EXPECT_EQ(thrownBy([&] { fixture.engine->move({theirs, mine}, myTrash); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                         "cannot move across accounts"));
  EXPECT_EQ(stored(mine).localState, MessageLocalState::synced);
  // The folder's own account first: its messages move before the refusal.
  EXPECT_THROW(fixture.engine->move({mine, theirs}, myTrash), MailError);
  EXPECT_EQ(stored(mine).fields.folderID, myTrash);
  EXPECT_EQ(stored(theirs).localState, MessageLocalState::synced);
  // Already there: nothing is written.
  const std::size_t before = items().size();
  fixture.engine->move({mine}, myTrash);
  EXPECT_EQ(items().size(), before);
}

TEST_F(OutboxActions, ArchiveTargetsTheRoleFolderThenAllMailThenCreatesOne) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool online;
    std::string expected; // "" for the offline refusal
  };
  const std::vector<Case> cases = {
      {"archiveRole", {"Archive", "All Mail"}, false, "Archive"},
      {"allMail", {"All Mail"}, false, "All Mail"},
      {"offline", {}, false, ""},
      {"created", {}, true, "Archive"},
  };
  for (const Case& c : cases) {
    OutboxFixture f;
    for (const std::string& path : c.extra) f.imap->addMailbox(path);
    const AccountID id = f.storedAccount("ann").id;
    f.engine->start();
    f.reachability->online = c.online;
    const MessageID message = f.syncedMessage(id, "INBOX", std::string(c.name) + "@x.test");
    if (c.expected.empty()) {
      EXPECT_EQ(thrownBy([&] { f.engine->archive({message}); }), MailError::offline()) << c.name;
      EXPECT_EQ(f.store->message(message)->localState, MessageLocalState::synced) << c.name;
      continue;
    }
    f.engine->archive({message});
    const FolderRecord target = f.folder(id, c.expected);
    EXPECT_EQ(f.store->message(message)->fields.folderID, target.id) << c.name;
    if (std::string(c.name) == "created") {
      EXPECT_EQ(target.role, FolderRole::archive) << c.name;
      EXPECT_EQ(f.imap->logged("createFolder").size(), 1u) << c.name;
    } else {
      EXPECT_TRUE(f.imap->logged("createFolder").empty()) << c.name;
    }
  }
}

TEST_F(OutboxActions, ArchiveOnAServerThatAlreadyHasTheFolderUsesIt) {
  // The server has "Archive" but the store does not know it yet: creating it counts as done.
  fixture.engine->start();
  fixture.imap->addMailbox("Archive");
  fixture.reachability->online = true;
  const MessageID message = fixture.syncedMessage(account, "INBOX", "exists@x.test");
  fixture.engine->archive({message});
  // the refresh happens on the sync lane: the store now lists it with the archive role
  EXPECT_EQ(fixture.store->message(message)->fields.folderID,
            fixture.folder(account, "Archive").id);
  EXPECT_EQ(fixture.folder(account, "Archive").role, FolderRole::archive);
}

TEST_F(OutboxActions, DeleteDropsLocalRowsMovesToTrashAndDeletesFromTrashForGood) {
  fixture.engine->start();
  const MessageID inInbox = fixture.syncedMessage(account, "INBOX", "inbox@x.test");
  const MessageID inTrash = fixture.syncedMessage(account, "Trash", "trash@x.test");
  DraftRecord draft = fixture.engine->compose(ComposeKind::new_(), account);
  draft.message.to = {MailAddress("bob@example.test")};
  fixture.engine->saveDraft(draft);
  fixture.engine->send(draft.id, 60);
  const MessageID localOnly =
      fixture.store->messages(account, draft.message.messageID).front().id;
  EventLog events(*fixture.engine);

  fixture.engine->delete_({localOnly, inInbox, inTrash});
  EXPECT_FALSE(fixture.store->message(localOnly));
  EXPECT_EQ(stored(inInbox).fields.folderID, fixture.folder(account, "Trash").id);
  EXPECT_EQ(stored(inInbox).localState, MessageLocalState::pendingMove);
  EXPECT_EQ(stored(inTrash).localState, MessageLocalState::pendingDelete);
  const auto removed = events.of<EngineEvent::MessagesRemoved>();
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[0].messageIDs, std::vector<MessageID>{localOnly});
  EXPECT_EQ(removed[1].messageIDs, std::vector<MessageID>{inInbox});
  EXPECT_EQ(removed[2].messageIDs, std::vector<MessageID>{inTrash});
  std::size_t moves = 0, deletes = 0;
  for (const OutboxItem& item : items()) {
    moves += item.operation.kind() == OutboxOperation::Kind::move ? 1 : 0;
    deletes += item.operation.kind() == OutboxOperation::Kind::delete_ ? 1 : 0;
  }
  EXPECT_EQ(moves, 1u);
  EXPECT_EQ(deletes, 1u);

  // A message with a queued delete cannot be changed again.
  EXPECT_EQ(thrownBy([&] { fixture.engine->markRead({inTrash}, true); }),
            MailError::storage(StorageFailureKind::notFound, "message has a pending delete"));
}

TEST_F(OutboxActions, WithoutATrashFolderDeletesAreForGood) {
  OutboxFixture f;
  f.imap->removeMailbox("Trash");
  const AccountID id = f.storedAccount("ann").id;
  f.engine->start();
  const MessageID message = f.syncedMessage(id, "INBOX", "gone@x.test");
  f.engine->delete_({message});
  EXPECT_EQ(f.store->message(message)->localState, MessageLocalState::pendingDelete);
  ASSERT_EQ(f.items(id).size(), 1u);
  EXPECT_EQ(f.items(id).front().operation.kind(), OutboxOperation::Kind::delete_);
}

} // namespace zarodido::outbox_actions_test
