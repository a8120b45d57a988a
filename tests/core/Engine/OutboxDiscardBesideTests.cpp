// The outbox's discard beside the user's next act: what the user is told when a discard finds its
// item gone for another reason than the server carrying it out, and a move on queued behind a
// move the server refuses.

#include "support/EngineErrors.h"
#include "support/EngineOutboxFakes.h"

#include "Engine/EngineSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido::outbox_discard_beside_test {

using testsupport::EventLog;
using testsupport::OutboxFixture;

class DiscardBeside : public ::testing::Test {
protected:
  void SetUp() override {
    fixture.imap->addMailbox("Archive");
    fixture.imap->addMailbox("Other");
    account = fixture.storedAccount("ann").id;
    fixture.engine->start(); // the device offline: a queued move stays queued
  }
  OutboxItemID onlyItem() {
    const std::vector<OutboxItem> items = fixture.items(account);
    EXPECT_EQ(items.size(), 1u);
    return items.at(0).id;
  }
  /// The account's errors that say the server carried out an item the user discarded.
  std::size_t carriedOutClaims(EventLog& events) {
    std::size_t claims = 0;
    for (const auto& failure : events.of<EngineEvent::SyncError>())
      claims += failure.error.errorDescription().find("already carried it out") != std::string::npos;
    return claims;
  }

  OutboxFixture fixture;
  AccountID account;
};

// The user discards a queued move; while the worker withdraws it (as it claims the item) the
// user clicks discard again (the outbox list still shows the item) or undoes the move (the move
// back withdraws the queued item). No command ever went out (the device is offline): the
// discarded item leaves the outbox, the row is back in the inbox, and nothing tells the user that
// the server carried the move out.
TEST_F(DiscardBeside, ADiscardBesideTheUsersNextActLeavesTheRowWhereTheyPutItAndSaysNothingFalse) {
  enum class Beside { discardAgain, moveBack };
  const FolderID inbox = fixture.folder(account, "INBOX").id;
  struct Row {
    Beside beside;
    const char* name;
  };
  for (const Row& row : {Row{Beside::discardAgain, "twice"}, Row{Beside::moveBack, "back"}}) {
    SCOPED_TRACE(row.name);
    const Beside beside = row.beside;
    const MessageID moved = fixture.syncedMessage(account, "INBOX", std::string(row.name) + "@x.test");
    fixture.engine->move({moved}, fixture.folder(account, "Archive").id);
    fixture.drain(account);
    const OutboxItemID item = onlyItem();
    EventLog events(*fixture.engine);
    bool done = false;
    fixture.store->setHook([&](const std::string& operation) {
      if (operation != "markInFlight" || done) return;
      done = true;
      if (beside == Beside::discardAgain) {
        fixture.engine->discardOutboxItem(item);
      } else {
        fixture.engine->move({moved}, inbox); // the undo's move back, from the app's thread
      }
    });
    fixture.engine->discardOutboxItem(item);
    fixture.drain(account);
    fixture.store->setHook({});
    fixture.drain(account);
    EXPECT_TRUE(done);
    for (const OutboxItem& left : fixture.items(account)) EXPECT_NE(left.id, item);
    EXPECT_EQ(fixture.store->message(moved)->fields.folderID, inbox)
        << "the row is not where the user last put it: it is in "
        << fixture.store->folder(fixture.store->message(moved)->fields.folderID)->path;
    EXPECT_EQ(carriedOutClaims(events), 0u) << "the user is told the server moved the message";
  }
  // Online, nothing is left to carry out: the server still holds both in the inbox.
  fixture.reachability->online = true;
  fixture.drain(account);
  EXPECT_TRUE(fixture.items(account).empty());
  EXPECT_EQ(fixture.imap->mailbox("Archive").messages.size(), 0u);
}

// The user archives a message and, while the archive's command is out, moves it on to another
// folder (the move on is queued behind the archive in flight). The server refuses the archive: it
// fails for good and its row goes back to the inbox. The user's last act is the move on: the
// server and the store hold the message there, or the user is told it was not done.
TEST_F(DiscardBeside, AMoveOnQueuedBehindAnArchiveTheServerRefusesIsNotLostSilently) {
  const MessageID moved = fixture.syncedMessage(account, "INBOX", "refused@x.test");
  const FolderID other = fixture.folder(account, "Other").id;
  bool movedOn = false;
  fixture.imap->setHook([&](const std::string& operation) {
    if (operation != "move" || movedOn) return;
    movedOn = true;
    fixture.engine->move({moved}, other); // the user's next act, from the app's thread
    throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "NO refused");
  });
  EventLog events(*fixture.engine);
  fixture.engine->move({moved}, fixture.folder(account, "Archive").id);
  fixture.reachability->online = true;
  fixture.drain(account);
  fixture.imap->setHook({});
  fixture.drain(account);
  EXPECT_TRUE(movedOn);
  // The archive stays in the outbox as failed, for the user to see; nothing else is left.
  for (const OutboxItem& item : fixture.items(account)) {
    EXPECT_EQ(item.state, OutboxState::failed);
    ASSERT_TRUE(item.operation.as<OutboxOperation::Move>());
    EXPECT_EQ(item.operation.as<OutboxOperation::Move>()->destination,
              fixture.folder(account, "Archive").id);
  }
  const bool serverHasItThere = fixture.imap->mailbox("Other").messages.size() == 1;
  const bool rowThere = fixture.store->message(moved)->fields.folderID == other;
  std::size_t toldNotDone = 0;
  for (const auto& failure : events.of<EngineEvent::SyncError>())
    toldNotDone += failure.error.errorDescription().find("refused") == std::string::npos;
  EXPECT_TRUE((serverHasItThere && rowThere) || toldNotDone > 0)
      << "the move on is lost without a word: the server's Other holds "
      << fixture.imap->mailbox("Other").messages.size() << ", the row is in "
      << fixture.store->folder(fixture.store->message(moved)->fields.folderID)->path;
}

} // namespace zarodido::outbox_discard_beside_test
