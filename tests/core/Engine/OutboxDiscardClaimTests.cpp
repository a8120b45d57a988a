// The outbox's discard and the user's act on the same message made while the discard has read the
// item and not yet claimed it: the act is either part of the item the discard reads, or queued as
// an item of its own once the claim has been made, and never taken back with an item read as it
// was before the act.

#include "support/EngineErrors.h"
#include "support/EngineOutboxFakes.h"

#include "Engine/EngineSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido::outbox_discard_claim_test {

using testsupport::EventLog;
using testsupport::OutboxFixture;

class DiscardClaim : public ::testing::Test {
protected:
  void SetUp() override {
    fixture.imap->addMailbox("Archive");
    fixture.imap->addMailbox("Other");
    fixture.imap->removeMailbox("Trash"); // a delete is one for good
    account = fixture.storedAccount("ann").id;
    fixture.engine->start(); // the device offline: a queued item stays queued
  }
  /// What the user does to the message after the item it discards: move it on to Other, or
  /// delete it (for good: the server has no trash).
  enum class Then { moveOn, deletion };
  struct Row {
    const char* name;
    Then then;
    /// The mailbox that holds the message at the end ("" for none).
    const char* endsIn;
  };
  void act(Then then, const MessageID& message) {
    if (then == Then::moveOn) {
      fixture.engine->move({message}, fixture.folder(account, "Other").id);
    } else {
      fixture.engine->delete_({message});
    }
  }
  /// Archives the message, its MOVE met by a dropped connection (its copy may have been made):
  /// answers the outbox, the archive's item waiting for its next attempt.
  std::vector<OutboxItem> archiveAndDropTheConnection(const MessageID& message) {
    fixture.engine->move({message}, fixture.folder(account, "Archive").id);
    bool dropped = false;
    fixture.imap->setHook([&](const std::string& operation) {
      if (operation != "move" || dropped) return;
      dropped = true;
      throw MailError::network(NetworkFailureKind::connectionLost, "reset");
    });
    fixture.reachability->online = true;
    fixture.drain(account);
    fixture.reachability->online = false;
    fixture.imap->setHook({});
    EXPECT_TRUE(dropped);
    const std::vector<OutboxItem> items = fixture.items(account);
    for (const OutboxItem& item : items) {
      EXPECT_EQ(item.state, OutboxState::queued);
      EXPECT_GE(item.attemptCount, 1);
    }
    return items;
  }
  /// Runs the outbox online: nothing is left in it, and the server holds the message once in
  /// endsIn (nowhere for "").
  void expectCarriedOutTo(const std::string& messageID, const std::string& endsIn) {
    fixture.reachability->online = true;
    fixture.drain(account);
    fixture.reachability->online = false;
    EXPECT_TRUE(fixture.items(account).empty()) << "the outbox still holds an item";
    for (const char* mailbox : {"INBOX", "Archive", "Other"}) {
      std::size_t copies = 0;
      for (const auto& [uid, message] : fixture.imap->messages(mailbox))
        copies += message.messageIDHeader == "<" + messageID + ">";
      EXPECT_EQ(copies, endsIn == mailbox ? 1u : 0u) << "the server's " << mailbox;
    }
  }

  OutboxFixture fixture;
  AccountID account;
};

// The user archives a message, then discards the queued item, and acts on the message again
// (moves it on to Other, or deletes it, for good on a server without a trash) after the discard
// has read the item and before it claims it. The discard takes back what the user discarded and
// nothing more: the later act is carried out from where the server holds the message, and the
// user is not told that the server carried out the discarded item.
TEST_F(DiscardClaim, AnActMadeBetweenTheDiscardsReadAndItsClaimIsCarriedOut) {
  const std::string carriedOut = "already carried it out";
  for (const Row& row : {Row{"moveOn", Then::moveOn, "Other"}, Row{"deletion", Then::deletion, ""}}) {
    SCOPED_TRACE(row.name);
    const std::string messageID = std::string(row.name) + "@x.test";
    const MessageID message = fixture.syncedMessage(account, "INBOX", messageID);
    fixture.engine->move({message}, fixture.folder(account, "Archive").id);
    fixture.drain(account);
    const std::vector<OutboxItem> queued = fixture.items(account);
    ASSERT_EQ(queued.size(), 1u);
    EventLog events(*fixture.engine);

    // The discard's claim (its first) is where the user's act comes, from the app's thread.
    bool acted = false;
    fixture.store->setHook([&](const std::string& operation) {
      if (operation != "markInFlight" || acted) return;
      acted = true;
      act(row.then, message);
    });
    fixture.engine->discardOutboxItem(queued.front().id);
    fixture.drain(account);
    fixture.store->setHook({});
    ASSERT_TRUE(acted) << "the discard made no claim";

    expectCarriedOutTo(messageID, row.endsIn);
    const std::optional<StoredMessage> stored = fixture.store->message(message);
    if (*row.endsIn) {
      ASSERT_TRUE(stored.has_value()) << "the row is gone";
      EXPECT_EQ(stored->fields.folderID, fixture.folder(account, row.endsIn).id)
          << "the row is in " << fixture.store->folder(stored->fields.folderID)->path;
    } else {
      EXPECT_TRUE(!stored || stored->localState == MessageLocalState::pendingDelete)
          << "the row deleted for good is still listed";
    }
    for (const auto& failure : events.of<EngineEvent::SyncError>())
      EXPECT_EQ(failure.error.errorDescription().find(carriedOut), std::string::npos)
          << "told: " << failure.error.errorDescription();
  }
}

// On a server without MOVE, the user's archive met a dropped connection: its copy may have been
// made, and the item waits for its next attempt. The user discards it while the server cannot be
// reached (where the message is cannot be asked), and as the discard begins its look moves the
// message on to Other or deletes it (for good: the server has no trash). The later act is handed
// the message where the server holds it, and what the user is told says so: not that the
// message stays where it was.
TEST_F(DiscardClaim, WhatTheUserIsToldOfAnUnprovenDiscardSaysTheLaterActTakesTheMessageOn) {
  fixture.imap->setCapabilities({"IMAP4REV1", "UIDPLUS"});
  for (const Row& row : {Row{"unprovenMoveOn", Then::moveOn, "Other"},
                         Row{"unprovenDeletion", Then::deletion, ""}}) {
    SCOPED_TRACE(row.name);
    const std::string messageID = std::string(row.name) + "@x.test";
    const MessageID message = fixture.syncedMessage(account, "INBOX", messageID);
    const std::vector<OutboxItem> waiting = archiveAndDropTheConnection(message);
    ASSERT_EQ(waiting.size(), 1u);

    EventLog events(*fixture.engine);
    bool acted = false;
    fixture.store->setHook([&](const std::string& operation) {
      if (operation != "message" || acted) return;
      acted = true;
      act(row.then, message);
    });
    fixture.imap->setHook([](const std::string&) {
      throw MailError::network(NetworkFailureKind::connectionLost, "down");
    });
    fixture.engine->discardOutboxItem(waiting.front().id);
    fixture.drain(account); // the worker, waiting for the next attempt, withdraws the item
    fixture.store->setHook({});
    fixture.imap->setHook({});
    ASSERT_TRUE(acted) << "the discard did not look";
    std::vector<std::string> told;
    for (const auto& failure : events.of<EngineEvent::SyncError>())
      told.push_back(failure.error.errorDescription());
    ASSERT_EQ(told.size(), 1u) << "what the user is told of the discard";
    EXPECT_EQ(told.front().find("stays where it was"), std::string::npos) << told.front();
    EXPECT_NE(told.front().find("the move or delete made since takes it from where it was"),
              std::string::npos)
        << told.front();

    expectCarriedOutTo(messageID, row.endsIn);
  }
}

// The user discards an archive that met a dropped connection, and the app stops while the
// discard's look asks the server where the message is (the look cancelled). The item is not
// discarded: it stays in the outbox, due as it was, and the user hears so at once, rather than
// finding it back, or carried out, at the next start. Discarded again later, it is withdrawn.
TEST_F(DiscardClaim, ADiscardCutShortByTheStopLeavesTheItemQueuedAndSaysSo) {
  const MessageID message = fixture.syncedMessage(account, "INBOX", "stopped@x.test");
  const std::vector<OutboxItem> waiting = archiveAndDropTheConnection(message);
  ASSERT_EQ(waiting.size(), 1u);
  EventLog events(*fixture.engine);
  fixture.imap->setHook([](const std::string&) { throw MailError::cancelled(); });
  fixture.engine->discardOutboxItem(waiting.front().id);
  fixture.drain(account);
  fixture.imap->setHook({});
  const std::vector<OutboxItem> left = fixture.items(account);
  ASSERT_EQ(left.size(), 1u) << "the item left the outbox";
  EXPECT_EQ(left.front().state, OutboxState::queued);
  EXPECT_EQ(left.front().attemptCount, waiting.front().attemptCount);
  EXPECT_EQ(left.front().notBefore, waiting.front().notBefore);
  std::vector<std::string> told;
  for (const auto& failure : events.of<EngineEvent::SyncError>())
    told.push_back(failure.error.errorDescription());
  ASSERT_EQ(told.size(), 1u) << "what the user is told of the discard";
  EXPECT_NE(told.front().find("could not be discarded and stays in the outbox: the app stopped"),
            std::string::npos)
      << told.front();

  fixture.engine->discardOutboxItem(waiting.front().id);
  fixture.drain(account);
  EXPECT_TRUE(fixture.items(account).empty()) << "discarded again, the item stays";
  EXPECT_EQ(fixture.store->message(message)->fields.folderID, fixture.folder(account, "INBOX").id);
}

} // namespace zarodido::outbox_discard_claim_test
