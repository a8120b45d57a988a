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
  std::size_t held(const std::string& mailbox, const std::string& messageID) {
    std::size_t copies = 0;
    for (const auto& [uid, message] : fixture.imap->messages(mailbox))
      copies += message.messageIDHeader == "<" + messageID + ">";
    return copies;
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
  enum class Then { moveOn, deletion };
  struct Row {
    const char* name;
    Then then;
    /// The mailbox that holds the message at the end ("" for none).
    const char* endsIn;
  };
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
      if (row.then == Then::moveOn) {
        fixture.engine->move({message}, fixture.folder(account, "Other").id);
      } else {
        fixture.engine->delete_({message});
      }
    });
    fixture.engine->discardOutboxItem(queued.front().id);
    fixture.drain(account);
    fixture.store->setHook({});
    ASSERT_TRUE(acted) << "the discard made no claim";

    fixture.reachability->online = true;
    fixture.drain(account);
    fixture.reachability->online = false;
    EXPECT_TRUE(fixture.items(account).empty()) << "the outbox still holds an item";
    for (const char* mailbox : {"INBOX", "Archive", "Other"})
      EXPECT_EQ(held(mailbox, messageID), std::string(row.endsIn) == mailbox ? 1u : 0u)
          << "the server's " << mailbox;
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

} // namespace zarodido::outbox_discard_claim_test
