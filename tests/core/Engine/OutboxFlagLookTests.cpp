// The look a flag change's group takes before it fails for good (does the server hold the change
// after all?) when that look is cancelled, as when the app stops: the change is neither failed nor
// taken back, but goes back to the queue, and its next attempt carries it out.

#include "support/EngineErrors.h"
#include "support/EngineOutboxFakes.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido::outbox_flag_look_test {

using testsupport::EventLog;
using testsupport::OutboxFixture;

// The server refuses the star's STORE once; the look that follows is cancelled at its EXAMINE or
// at its FETCH of the flags. The item goes back to the queue with no attempt counted against it,
// the row keeps the star, the user is told nothing; the next attempt stars the message on the
// server and the item ends.
TEST(OutboxFlagLook, ACancelledLookPutsTheFlagChangeBackInTheQueue) {
  for (const char* cancelledAt : {"examine", "fetchSummaries"}) {
    SCOPED_TRACE(cancelledAt);
    OutboxFixture f;
    const AccountID id = f.storedAccount("ann").id;
    f.engine->start();
    const MessageID message = f.syncedMessage(id, "INBOX", std::string(cancelledAt) + "@x.test");
    f.engine->setStarred({message}, true);
    bool refused = false;
    bool cancelled = false;
    f.imap->setHook([&](const std::string& operation) {
      if (operation == "storeFlags" && !refused) {
        refused = true;
        throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "NO not now");
      }
      if (refused && !cancelled && operation == cancelledAt) {
        cancelled = true;
        throw MailError::cancelled();
      }
    });
    EventLog events(*f.engine);
    f.reachability->online = true;
    f.drain(id);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(cancelled) << "the look never reached the cancelled step";
    // Back in the queue as it was, due at once (the next run may already have carried it out).
    for (const OutboxItem& left : f.items(id)) {
      EXPECT_EQ(left.state, OutboxState::queued) << "the star's item";
      EXPECT_EQ(left.attemptCount, 0) << "the cancelled attempt counted against the item";
    }
    EXPECT_TRUE(f.store->message(message)->fields.flags.isFlagged()) << "the star was taken back";
    f.drain(id);
    EXPECT_TRUE(f.items(id).empty()) << "the star's item did not end";
    EXPECT_EQ(f.imap->logged("storeFlags").size(), 1u) << "the STORE was not tried again";
    const std::map<uint32_t, testsupport::MailboxMessage> inbox = f.imap->messages("INBOX");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_TRUE(inbox.begin()->second.flags.isFlagged()) << "the server's copy is not starred";
    EXPECT_TRUE(f.store->message(message)->fields.flags.isFlagged()) << "the star was taken back";
    for (const auto& failure : events.of<EngineEvent::SyncError>())
      ADD_FAILURE() << "told: " << failure.error.errorDescription();
  }
}

} // namespace zarodido::outbox_flag_look_test
