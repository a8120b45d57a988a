// Read receipts and the two lanes against a real Dovecot and SMTP server: a request is offered
// once, concurrent sends submit one receipt, the server copy gets "$MDNSent"; a message opened
// while the sync lane is held by a long body is answered on the fetch lane.

#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace zarodido::engine_receipts_peer {

using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::plainMessage;

// The tests share one Dovecot and SMTP pair, started once for the suite, while each test builds an
// engine harness of its own. Mail is delivered to a user before that user's account is added; a
// forced sync then yields the message whose receipt or body is examined. Because the SMTP
// transcript carries over between tests, each test uses its own mailbox users and counts receipts
// by an address no other test uses.
class EngineReceiptsPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(4); }
  static void TearDownTestSuite() { delete servers_; }

  // The single message of the user's inbox after a sync.
  static MessageID onlyMessage(EngineHarness& harness, const AccountID& id) {
    // The sync has to end before the listing, or mail just delivered might not be in the store
    // yet.
    harness.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
    const MessageListPage page = harness.engine->messages(testsupport::accountQuery(id, 10));
    // A fatal assertion cannot be used in a function that returns a value. With no rows, at(0)
    // below throws and ends the test; with two, the failure is recorded and the first row is still
    // returned.
    EXPECT_EQ(page.rows.size(), 1u);
    return page.rows.at(0).id;
  }

  // The DATA transactions the SMTP server received for recipient.
  static std::size_t receiptsTo(const std::string& recipient) {
    std::size_t count = 0;
    for (const nlohmann::json& entry : servers_->smtp().transcript()) {
      // Entries for other commands are passed over before "recipients" is read, since at() throws
      // on a missing key.
      if (entry.at("cmd") != "DATA") continue;
      for (const auto& to : entry.at("recipients")) count += to == recipient ? 1 : 0;
    }
    return count;
  }

  static EngineServers* servers_;
};

EngineServers* EngineReceiptsPeerTest::servers_ = nullptr;

TEST_F(EngineReceiptsPeerTest, OfferedOnceSentOnceAndMarkedOnTheServer) {
  // Background body fetching would race with the first check below, which needs the body to be
  // absent.
  EngineHarness harness(*servers_, testsupport::noBackgroundBodies());
  harness.engine->start();
  const std::string requester = "boss-receipts@example.test";
  servers_->deliver("u1",
                    plainMessage("Quarterly numbers", "numbers@example.test",
                                 "Disposition-Notification-To: Boss <" + requester + ">\r\n"));
  const AccountID id = harness.engine->addAccount(servers_->request("u1")).config.id;
  const MessageID message = onlyMessage(harness, id);

  // No body yet: nothing is offered. Opening fetches it and records the request.
  EXPECT_FALSE(harness.engine->message(message, BodyFetchPolicy::cachedOnly).readReceipt);
  const MessageDetail opened = harness.engine->message(message, BodyFetchPolicy::ifMissing);
  ASSERT_TRUE(opened.readReceipt);
  EXPECT_EQ(opened.readReceipt->address, requester);

  // Three sends at once: one receipt reaches the server.
  std::vector<std::future<std::optional<MailError>>> sends;
  for (int i = 0; i < 3; ++i) {
    // The explicit launch policy gives each send its own thread; the default policy may defer the
    // calls until get(), which would run them one after another.
    sends.push_back(std::async(std::launch::async, [&]() -> std::optional<MailError> {
      try {
        harness.engine->sendReadReceipt(message);
        return std::nullopt;
      } catch (const MailError& error) {
        return error;
      }
    }));
  }
  int succeeded = 0;
  for (auto& send : sends) {
    // Once get() has returned for every send, the transcript and the stored answer can be checked
    // without a race.
    const std::optional<MailError> outcome = send.get();
    if (!outcome) {
      ++succeeded;
    } else {
      EXPECT_EQ(*outcome, MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                                       "no read receipt to send"));
    }
  }
  // A send that loses the race may either throw the error above or return normally, so one to
  // three successes are accepted. Whatever the split, the transcript must show exactly one
  // receipt.
  EXPECT_GE(succeeded, 1);
  EXPECT_EQ(receiptsTo(requester), 1u);
  EXPECT_EQ(harness.store->settingData("mdnanswered:" + message.description()),
            (std::vector<uint8_t>{'s', 'e', 'n', 't'}));
  // The body is cached by now, so unlike in the first check a missing offer comes from the answer
  // already given.
  EXPECT_FALSE(harness.engine->message(message, BodyFetchPolicy::cachedOnly).readReceipt);
  const std::string flags = servers_->dovecot().doveadm(
      {"fetch", "-u", "u1", "flags", "mailbox", "INBOX", "all"});
  EXPECT_NE(flags.find("$MDNSent"), std::string::npos) << flags;

  // Sending again is refused and sends nothing.
  EXPECT_THROW(harness.engine->sendReadReceipt(message), MailError);
  EXPECT_EQ(receiptsTo(requester), 1u);
}

TEST_F(EngineReceiptsPeerTest, DecliningAndListMailAreNeverOffered) {
  EngineHarness harness(*servers_);
  harness.engine->start();
  servers_->deliver("u2", plainMessage("Newsletter", "list@example.test",
                                       "Disposition-Notification-To: list@example.test\r\n"
                                       "List-Id: <news.example.test>\r\n"));
  const AccountID id = harness.engine->addAccount(servers_->request("u2")).config.id;
  const MessageID message = onlyMessage(harness, id);
  // The body is fetched here, so the missing offer is due to the message's headers: it asks for a
  // receipt just as the next one does, but also carries List-Id.
  EXPECT_FALSE(harness.engine->message(message, BodyFetchPolicy::ifMissing).readReceipt);

  servers_->deliver("u3", plainMessage("Please confirm", "confirm@example.test",
                                       "Disposition-Notification-To: asker@example.test\r\n"));
  const AccountID other = harness.engine->addAccount(servers_->request("u3")).config.id;
  const MessageID asked = onlyMessage(harness, other);
  // This proves that an offer existed, so its absence after the call below is the effect of
  // declining.
  ASSERT_TRUE(harness.engine->message(asked, BodyFetchPolicy::ifMissing).readReceipt);
  harness.engine->ignoreReadReceipt(asked);
  EXPECT_FALSE(harness.engine->message(asked, BodyFetchPolicy::cachedOnly).readReceipt);
  EXPECT_EQ(receiptsTo("asker@example.test"), 0u);
}

TEST_F(EngineReceiptsPeerTest, AMessageOpensOnTheFetchLaneWhileTheSyncLaneIsHeld) {
  EngineHarness harness(*servers_);
  harness.engine->start();
  servers_->deliver("u4", plainMessage("Open me", "open@example.test"));
  const AccountID id = harness.engine->addAccount(servers_->request("u4")).config.id;
  const MessageID message = onlyMessage(harness, id);

  std::latch holding(1);
  std::latch release(1);
  std::future<void> longWork = std::async(std::launch::async, [&] {
    harness.engine->core().withIMAP(id, IMAPLane::sync,
                                    [&](IMAPSession& session, const IMAPCapabilities&) {
                                      session.select("INBOX", true);
                                      holding.count_down();
                                      release.wait(); // a long fetch on the sync lane
                                    });
  });
  // Without this wait the message could be opened before the sync lane is taken, and the test
  // would show nothing.
  holding.wait();
  // The lane is given up only after this call returns, so an open that needed the sync lane would
  // hang here.
  const MessageDetail detail = harness.engine->message(message, BodyFetchPolicy::ifMissing);
  ASSERT_TRUE(detail.body);
  EXPECT_EQ(detail.body->plainText, "Hello there.");
  release.count_down();
  // Joins the worker and rethrows anything the lane's work threw.
  longWork.get();
}

} // namespace zarodido::engine_receipts_peer
