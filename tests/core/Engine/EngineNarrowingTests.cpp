// A message whose summary answer is too large for its chunk's request, over the scripted server
// (which refuses such a request as the IMAP client does, keeping the session): the exact requests
// that narrow the chunk down to it, what it is stored with as less and less of it can be read (by
// its UID alone at worst), a message stored with less than all of it reported once and counted in
// the account's summary, and the passes after the first (new mail, the flag resync) narrowed the
// same way. A run makes one attempt: what it
// stores, it stores the first time.

#include "support/EngineSyncFakes.h"

#include <gtest/gtest.h>

namespace zarodido::engine_narrowing_test {

using testsupport::countOf;
using testsupport::eventsSoFar;
using testsupport::rawMessage;
using testsupport::SyncFixture;

constexpr SummaryFetchOptions structure = SummaryFetchOptions::bodyStructure;
constexpr SummaryFetchOptions flags = SummaryFetchOptions::flags;
constexpr SummaryFetchOptions everything{63};

std::vector<std::string> summaryFetches(const std::vector<std::string>& log) {
  std::vector<std::string> picked;
  for (const std::string& entry : log) {
    if (entry.starts_with("fetchSummaries "))
      picked.push_back(entry.substr(15));
  }
  return picked;
}

std::string withAttachment(const std::string& subject) {
  return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + subject +
         "@x>\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nSee the file.\r\n--b\r\nContent-Type: "
         "application/octet-stream; name=\"a.bin\"\r\nContent-Disposition: attachment; "
         "filename=\"a.bin\"\r\n\r\nAAAA\r\n--b--\r\n";
}

std::optional<StoredMessage> storedWithUID(SyncFixture& fixture, const FolderID& folder,
                                           uint32_t uid) {
  for (const LocalUIDEntry& entry : fixture.store->localEntries(folder, std::nullopt)) {
    if (entry.uid.rawValue() == uid)
      return fixture.store->messages({entry.id}).front();
  }
  return std::nullopt;
}

std::vector<MailError> syncErrorsOf(const std::vector<EngineEvent>& events) {
  std::vector<MailError> errors;
  for (const EngineEvent& event : events) {
    if (const auto* error = event.as<EngineEvent::SyncError>())
      errors.push_back(error->error);
  }
  return errors;
}

// 30 messages, the first sync in chunks of 5, 10, 10 and 5 (26:30, 16:25, 6:15, 1:5); message 17
// answers too long with others. The chunk it is in is asked for again for what can be read; a
// session that reads the other answers through (as the IMAP client does) leaves message 17 alone
// at once, one that gives nothing for a refused request has the chunk halved until it is. The
// rest of the chunk and the chunks after it are stored as always; alone, the message is asked
// for with less and less.
TEST(EngineNarrowing, AMessageTooLargeForItsChunkIsNarrowedOutAndStoredWithWhatCanBeRead) {
  struct Case {
    const char* name;
    SummaryFetchOptions tooLongAlone;
    std::vector<std::string> alone; // the requests for message 17 alone
    bool structure;
    bool flags;
    bool placeholder;
  };
  const std::vector<Case> cases = {
      {"fits alone", SummaryFetchOptions(), {"17 63"}, true, true, false},
      {"its structure never fits", structure, {"17 63", "17 47"}, false, true, false},
      {"its flags never fit", flags, {"17 63", "17 47", "17 62"}, true, false, false},
      {"nothing of it fits",
       everything,
       {"17 63", "17 47", "17 62", "17 46", "17 39", "17 6", "17 33"},
       false,
       false,
       true},
  };
  for (const Case& c : cases) {
    for (const bool readsThrough : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (readsThrough ? ", read through" : ", halved"));
      SyncFixture fixture([](EngineTuning& tuning) {
        tuning.firstChunkSize = 5;
        tuning.summaryChunkSize = 10;
        tuning.syncRetryDelays = {};
      });
      for (int i = 1; i <= 30; ++i) {
        const std::string subject = "m" + std::to_string(i);
        fixture.imap->append(
            "INBOX", i == 17 ? withAttachment(subject) : rawMessage(subject, subject + "@x"),
            fixture.clock->now(), MessageFlags(MessageFlags::System::seen, {}));
      }
      fixture.imap->editMailbox("INBOX", [&](auto& mailbox) {
        mailbox.tooLong[17] = everything;
        mailbox.tooLongAlone[17] = c.tooLongAlone;
        mailbox.readsThrough = readsThrough;
      });
      const AccountID id = fixture.start();
      auto events = fixture.engine->events();
      const std::size_t before = fixture.imap->log().size();
      fixture.engine->core().sync().syncAndWait(id, SyncScope::inboxOnly());

      std::vector<std::string> expected = {"26:30 63", "16:25 63", "21:25 63", "16:20 63"};
      if (!readsThrough)
        expected.insert(expected.end(), {"19:20 63", "16:18 63", "18 63", "16:17 63"});
      expected.insert(expected.end(), c.alone.begin(), c.alone.end());
      if (!readsThrough)
        expected.push_back("16 63");
      expected.insert(expected.end(), {"6:15 63", "1:5 63"});
      std::vector<std::string> fetched = summaryFetches(fixture.logFrom(before));
      fetched.resize(std::min(fetched.size(), expected.size())); // the flag resync follows
      EXPECT_EQ(fetched, expected);

      const FolderRecord inbox = fixture.folder(id, "INBOX");
      EXPECT_TRUE(inbox.cursor.initialWindowComplete);
      EXPECT_EQ(fixture.store->localEntries(inbox.id, std::nullopt).size(), 30u);
      const std::optional<StoredMessage> wide = storedWithUID(fixture, inbox.id, 17);
      ASSERT_TRUE(wide);
      EXPECT_EQ(wide->fields.subject, c.placeholder ? "" : "m17");
      EXPECT_EQ(wide->fields.hasAttachments, c.structure);
      EXPECT_EQ(wide->fields.flags.isSeen(), c.flags);
      EXPECT_EQ(storedWithUID(fixture, inbox.id, 16)->fields.subject, "m16");
      // Kept with less than all of it (or by its UID alone), it is reported once, counted in the
      // account's summary, and left alone by later passes.
      const std::vector<MailError> reported = syncErrorsOf(eventsSoFar(*events));
      const bool whole = c.structure && c.flags;
      if (!whole) {
        EXPECT_EQ(reported, std::vector<MailError>{MailError::protocolViolation(
                                ProtocolIssueKind::malformedResponse,
                                "1 message in \u201CINBOX\u201D could not be read and will be "
                                "tried again later")});
      } else {
        EXPECT_TRUE(reported.empty());
      }
      EXPECT_EQ(fixture.engine->core().accounts().summary(fixture.engine->core().runtime(id))
                    .unreadableMessageCount,
                whole ? 0 : 1);

      // The next pass asks for no summary again: the message is stored, the count matches.
      const std::size_t next = fixture.imap->log().size();
      fixture.engine->core().sync().syncAndWait(id, SyncScope::inboxOnly());
      for (const std::string& fetch : summaryFetches(fixture.logFrom(next)))
        EXPECT_TRUE(fetch.ends_with(" 1")) << "only flags are read back: " << fetch;
      EXPECT_EQ(fixture.store->localEntries(inbox.id, std::nullopt).size(), 30u);
      EXPECT_TRUE(syncErrorsOf(eventsSoFar(*events)).empty());
    }
  }
}

// Mail arriving in a complete folder is narrowed the same way, and so is the flag resync that
// reads every stored message's flags back: a message whose flags never fit keeps the ones it has,
// every other message gets its change.
TEST(EngineNarrowing, NewMailAndTheFlagResyncAreNarrowedToo) {
  SyncFixture fixture([](EngineTuning& tuning) { tuning.syncRetryDelays = {}; });
  for (int i = 1; i <= 20; ++i)
    fixture.imap->append("INBOX", rawMessage("m" + std::to_string(i), std::to_string(i) + "@x"),
                         fixture.clock->now());
  const AccountID id = fixture.start();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::inboxOnly());

  fixture.imap->append("INBOX", rawMessage("wide", "wide@x"), fixture.clock->now(),
                       MessageFlags(MessageFlags::System::seen, {"$a", "$b"}));
  fixture.imap->append("INBOX", rawMessage("after", "after@x"), fixture.clock->now());
  fixture.imap->editMailbox("INBOX", [](auto& mailbox) { mailbox.tooLong[21] = flags; });
  fixture.imap->setFlags("INBOX", 3, MessageFlags(MessageFlags::System::flagged, {}));
  auto events = fixture.engine->events();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::inboxOnly());
  const FolderRecord inbox = fixture.folder(id, "INBOX");
  EXPECT_EQ(fixture.store->localEntries(inbox.id, std::nullopt).size(), 22u);
  EXPECT_EQ(storedWithUID(fixture, inbox.id, 21)->fields.flags,
            MessageFlags(MessageFlags::System::seen, {"$a", "$b"}));
  EXPECT_EQ(storedWithUID(fixture, inbox.id, 22)->fields.subject, "after");
  EXPECT_EQ(storedWithUID(fixture, inbox.id, 3)->fields.flags,
            MessageFlags(MessageFlags::System::flagged, {}));

  // Now its flags fit nowhere: the resync leaves them, and still reads the others.
  fixture.imap->editMailbox("INBOX", [](auto& mailbox) { mailbox.tooLongAlone[21] = flags; });
  fixture.imap->setFlags("INBOX", 21, MessageFlags());
  fixture.imap->setFlags("INBOX", 4, MessageFlags(MessageFlags::System::seen, {}));
  fixture.engine->core().sync().syncAndWait(id, SyncScope::inboxOnly());
  EXPECT_EQ(storedWithUID(fixture, inbox.id, 21)->fields.flags,
            MessageFlags(MessageFlags::System::seen, {"$a", "$b"}));
  EXPECT_EQ(storedWithUID(fixture, inbox.id, 4)->fields.flags,
            MessageFlags(MessageFlags::System::seen, {}));
  EXPECT_EQ(countOf(eventsSoFar(*events), EngineEvent::Case::syncError), 0u);
}

} // namespace zarodido::engine_narrowing_test
