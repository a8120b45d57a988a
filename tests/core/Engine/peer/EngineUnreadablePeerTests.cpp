// A message a real Dovecot cannot read (its file of mode 000, as a delivery agent running as
// another user leaves it; the server answers a fetch of it with "* BYE FETCH failed" and closes
// the connection) never stops its folder: in a folder of 2,000 messages, every other message is
// stored with its body in the same run while the bad one is kept by its UID, reported once
// (one syncError naming the folder and the count, and the account's summary) and not asked for
// again on the next pass; arriving in a synced inbox with an ordinary message after it, the
// ordinary one arrives at once, as new mail.
//
// The servers hide IDLE, so the engine polls on its virtual clock, far beyond the tests; accounts
// are stored rather than added, so the only sync runs are the tests' own.

#include "support/EngineUnreadablePeer.h"

#include "Contracts/MailEngineExtras.h"

#include <gtest/gtest.h>

namespace zarodido::engine_unreadable_peer {

using testsupport::EngineHarness;
using testsupport::FetchedUIDs;
using testsupport::storedFolder;
using testsupport::storedUIDs;
using testsupport::syncAll;
using testsupport::syncErrorReports;
using testsupport::taggedMessages;
using testsupport::unreadableCountOf;

const std::string oneUnreadable = testsupport::unreadableReport(1);

class EngineUnreadablePeerTest : public testsupport::PollingServersTest {};

TEST_F(EngineUnreadablePeerTest, AMessageTheServerCannotReadLeavesTheRestOfTwoThousandInOneRun) {
  EngineHarness harness(*servers_, testsupport::downloadingEverything());
  testsupport::appendDated(harness, "u1", "INBOX", taggedMessages("m", 2000, "unreadable.test"));
  constexpr uint32_t bad = 1000;
  const testsupport::UnreadableMessages unreadable{*servers_, "u1", {bad}};
  unreadable.set(false);
  FetchedUIDs fetched;
  fetched.install(*harness.trace);
  const AccountID id = testsupport::storedAccount(harness, "u1");
  harness.engine->start();
  auto events = harness.engine->events();

  const std::optional<MailError> error = syncAll(harness, id);
  EXPECT_FALSE(error) << error->errorDescription();
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  EXPECT_TRUE(inbox.cursor.initialWindowComplete);
  const std::vector<uint32_t> onServer = testsupport::serverUIDs(*servers_, "u1");
  ASSERT_EQ(onServer.size(), 2000u);
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id), onServer) << "every message listed";
  // Every body but the bad one's, stored by the same run's download.
  const std::vector<MessageID> missing = harness.store->messagesMissingBody(inbox.id, 3000, 0);
  ASSERT_EQ(missing.size(), 1u);
  const std::optional<StoredMessage> kept = harness.store->message(missing.front());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->fields.uid, IMAPUID(bad));
  EXPECT_EQ(kept->fields.subject, "");
  // Reported once, in an event and in the account's summary.
  EXPECT_EQ(syncErrorReports(*events), std::vector<std::string>{oneUnreadable});
  EXPECT_EQ(unreadableCountOf(harness, id), 1);
  EXPECT_EQ(testsupport::statusOf(*harness.engine, id), AccountStatus::idle());

  // The next pass and its download ask for it no more.
  fetched.clear();
  EXPECT_FALSE(syncAll(harness, id));
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  EXPECT_FALSE(fetched.asked(bad));
  EXPECT_TRUE(syncErrorReports(*events).empty());
  EXPECT_EQ(unreadableCountOf(harness, id), 1);
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id).size(), 2000u);
}

TEST_F(EngineUnreadablePeerTest, ArrivingInASyncedInboxItHoldsUpNoMessageAfterIt) {
  EngineHarness harness(*servers_, testsupport::oneAttempt());
  testsupport::appendDated(harness, "u2", "INBOX", taggedMessages("m", 20, "unreadable.test"));
  const AccountID id = testsupport::storedAccount(harness, "u2");
  harness.engine->start();
  ASSERT_FALSE(syncAll(harness, id));
  auto events = harness.engine->events();

  testsupport::appendDated(harness, "u2", "INBOX", taggedMessages("late", 2, "unreadable.test"));
  const testsupport::UnreadableMessages unreadable{*servers_, "u2", {21}};
  unreadable.set(false);

  const std::optional<MailError> error = syncAll(harness, id, SyncScope::inboxOnly());
  EXPECT_FALSE(error) << error->errorDescription();
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id).size(), 22u);
  // The ordinary one is new mail of this very pass; the bad one is kept and reported once.
  std::optional<NewMailEvent> arrived;
  std::size_t reported = 0;
  while (!arrived) {
    const std::optional<EngineEvent> event = testsupport::nextMatching(*events, [](const EngineEvent& e) {
      return e.kind() == EngineEvent::Case::newMail || e.kind() == EngineEvent::Case::syncError;
    });
    if (!event) break;
    if (const auto* mail = event->as<NewMailEvent>()) arrived = *mail;
    if (const auto* failure = event->as<EngineEvent::SyncError>()) {
      EXPECT_EQ(failure->error.errorDescription(), oneUnreadable);
      ++reported;
    }
  }
  ASSERT_TRUE(arrived);
  ASSERT_EQ(arrived->messages.size(), 1u);
  EXPECT_EQ(arrived->messages.front().subject, "late 1");
  EXPECT_EQ(reported, 1u);
  EXPECT_EQ(unreadableCountOf(harness, id), 1);

  // The next pass asks for neither again.
  EXPECT_FALSE(syncAll(harness, id, SyncScope::inboxOnly()));
  EXPECT_TRUE(syncErrorReports(*events).empty());
  EXPECT_EQ(storedUIDs(*harness.store, inbox.id).size(), 22u);
}

} // namespace zarodido::engine_unreadable_peer
