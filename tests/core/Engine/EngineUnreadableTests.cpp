// Messages that could not be read whole, over the scripted server on the virtual clock: one is
// kept by its UID, reported once, left alone by the passes that follow, tried again only when its
// slow retry falls due (an hour, then six), and once it reads whole it is stored with all of it
// and leaves the account's count; the record is the store's (a relaunch keeps it) and goes with
// the folder's messages. A server that reads no message at all pins nothing on them.

#include "support/EngineSyncFakes.h"

#include "Contracts/MailEngineExtras.h"
#include "Engine/Sync/UnreadableMessages.h"

#include <gtest/gtest.h>

namespace zarodido::engine_unreadable_test {

using testsupport::countOf;
using testsupport::eventsSoFar;
using testsupport::rawMessage;
using testsupport::SyncFixture;

constexpr SummaryFetchOptions everything{63};

std::vector<std::string> summaryFetchesOf(const std::vector<std::string>& log, uint32_t uid) {
  std::vector<std::string> picked;
  const std::string prefix = "fetchSummaries " + std::to_string(uid) + " ";
  for (const std::string& entry : log) {
    if (entry.starts_with(prefix)) picked.push_back(entry.substr(15));
  }
  return picked;
}

int64_t countOfUnreadable(SyncFixture& fixture, const AccountID& id) {
  return fixture.engine->core().accounts().summary(fixture.engine->core().runtime(id))
      .unreadableMessageCount;
}

std::optional<StoredMessage> storedWithUID(SyncFixture& fixture, const FolderID& folder,
                                           uint32_t uid) {
  for (const LocalUIDEntry& entry : fixture.store->localEntries(folder, std::nullopt)) {
    if (entry.uid.rawValue() == uid) return fixture.store->messages({entry.id}).front();
  }
  return std::nullopt;
}

TEST(EngineUnreadable, AMessageThatCannotBeReadIsKeptReportedOnceAndTriedAgainOnItsSlowSchedule) {
  SyncFixture fixture([](EngineTuning& tuning) { tuning.syncRetryDelays = {}; });
  for (int i = 1; i <= 30; ++i)
    fixture.imap->append("INBOX", rawMessage("m" + std::to_string(i), std::to_string(i) + "@x"),
                         fixture.clock->now());
  auto fail17 = [&](bool fails) {
    fixture.imap->editMailbox("INBOX", [&](auto& mailbox) {
      if (fails) {
        mailbox.tooLong[17] = everything;
        mailbox.tooLongAlone[17] = everything;
      } else {
        mailbox.tooLong.clear();
        mailbox.tooLongAlone.clear();
      }
    });
  };
  fail17(true);
  const AccountID id = fixture.start();
  auto events = fixture.engine->events();
  auto sync = [&] { fixture.engine->core().sync().syncAndWait(id, SyncScope::inboxOnly()); };
  auto reports = [&] {
    std::vector<std::string> found;
    for (const EngineEvent& event : eventsSoFar(*events)) {
      if (const auto* error = event.as<EngineEvent::SyncError>())
        found.push_back(error->error.errorDescription());
    }
    return found;
  };
  const std::string once =
      MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                   unreadableMessagesDetail("INBOX", 1))
          .errorDescription();

  sync();
  const FolderID inbox = fixture.folder(id, "INBOX").id;
  EXPECT_EQ(fixture.store->localEntries(inbox, std::nullopt).size(), 30u);
  EXPECT_EQ(storedWithUID(fixture, inbox, 17)->fields.subject, "");
  EXPECT_EQ(reports(), std::vector<std::string>{once});
  EXPECT_EQ(countOfUnreadable(fixture, id), 1);

  // Passes within the hour (and a relaunch's worth of store) neither ask for it nor report it.
  struct Step {
    double advance;
    bool asked;
  };
  for (const Step& step : {Step{60, false}, Step{3500, false}, Step{40, true}}) {
    SCOPED_TRACE(step.advance);
    fixture.clock->advance(step.advance);
    const std::size_t before = fixture.imap->log().size();
    sync();
    EXPECT_EQ(!summaryFetchesOf(fixture.logFrom(before), 17).empty(), step.asked);
    EXPECT_TRUE(reports().empty()) << "reported again";
    EXPECT_EQ(countOfUnreadable(fixture, id), 1);
  }
  // Tried at the hour and still failing: the next try is six hours on.
  fixture.clock->advance(3 * 3600);
  std::size_t before = fixture.imap->log().size();
  sync();
  EXPECT_TRUE(summaryFetchesOf(fixture.logFrom(before), 17).empty());

  // The server mends its copy: at the next try it is read whole and leaves the count.
  fail17(false);
  fixture.clock->advance(3 * 3600);
  before = fixture.imap->log().size();
  sync();
  EXPECT_FALSE(summaryFetchesOf(fixture.logFrom(before), 17).empty());
  EXPECT_EQ(storedWithUID(fixture, inbox, 17)->fields.subject, "m17");
  EXPECT_EQ(countOfUnreadable(fixture, id), 0);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(countOf(eventsSoFar(*events), EngineEvent::Case::syncError), 0u);
}

// The offline download meets a body the server cannot give (a BYE at that message every time):
// every other body is stored in the same download, the bad one is recorded and reported once
// with the folder, and the next download does not ask for it.
TEST(EngineUnreadable, ABodyThatCannotBeReadIsRecordedAndTheDownloadGoesOn) {
  SyncFixture fixture([](EngineTuning& tuning) {
    tuning.syncRetryDelays = {};
    tuning.offlineBodies = true;
  });
  for (int i = 1; i <= 12; ++i)
    fixture.imap->append("INBOX", rawMessage("m" + std::to_string(i), std::to_string(i) + "@x"),
                         fixture.clock->now());
  fixture.imap->editMailbox("INBOX", [](auto& mailbox) {
    mailbox.bodyFailures.emplace(
        5, MailError::protocolViolation(ProtocolIssueKind::serverClosed, "FETCH failed"));
  });
  const AccountID id = fixture.start();
  auto events = fixture.engine->events();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*fixture.engine, id));
  const FolderID inbox = fixture.folder(id, "INBOX").id;
  const std::vector<MessageID> missing = fixture.store->messagesMissingBody(inbox, 100, 0);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(fixture.store->message(missing.front())->fields.uid, IMAPUID(5));
  EXPECT_EQ(countOfUnreadable(fixture, id), 1);
  std::size_t reported = 0;
  for (const EngineEvent& event : eventsSoFar(*events)) {
    if (const auto* error = event.as<EngineEvent::SyncError>()) {
      EXPECT_TRUE(isUnreadableMessagesReport(error->error)) << error->error.errorDescription();
      ++reported;
    }
  }
  EXPECT_EQ(reported, 1u);

  const std::size_t before = fixture.imap->log().size();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*fixture.engine, id));
  for (const std::string& entry : fixture.logFrom(before))
    EXPECT_NE(entry, "fetchMessage 5") << "asked again";
  EXPECT_EQ(countOf(eventsSoFar(*events), EngineEvent::Case::syncError), 0u);
}

// The record of a folder goes with its messages: a message the server no longer has leaves it
// at the next folder step; a changed UIDVALIDITY (the folder filled anew) empties it.
TEST(EngineUnreadable, TheRecordGoesWithTheFoldersMessages) {
  for (const bool newValidity : {false, true}) {
    SCOPED_TRACE(newValidity ? "a new UIDVALIDITY" : "the message expunged");
    SyncFixture fixture([](EngineTuning& tuning) { tuning.syncRetryDelays = {}; });
    for (int i = 1; i <= 10; ++i)
      fixture.imap->append("INBOX", rawMessage("m" + std::to_string(i), std::to_string(i) + "@x"),
                           fixture.clock->now());
    fixture.imap->editMailbox("INBOX", [](auto& mailbox) {
      mailbox.tooLong[7] = everything;
      mailbox.tooLongAlone[7] = everything;
    });
    const AccountID id = fixture.start();
    fixture.engine->core().sync().syncAndWait(id, SyncScope::inboxOnly());
    ASSERT_EQ(countOfUnreadable(fixture, id), 1);
    if (newValidity) {
      fixture.imap->editMailbox("INBOX", [](auto& mailbox) {
        mailbox.uidValidity = 8;
        mailbox.tooLong.clear();
        mailbox.tooLongAlone.clear();
      });
    } else {
      fixture.imap->expungeMessage("INBOX", 7);
    }
    fixture.engine->core().sync().syncAndWait(id, SyncScope::inboxOnly());
    EXPECT_EQ(countOfUnreadable(fixture, id), 0);
    EXPECT_FALSE(fixture.store->settingData(
        UnreadableBook::key(id, fixture.folder(id, "INBOX").id)))
        << "the record is gone from the store";
  }
}

} // namespace zarodido::engine_unreadable_test
