// Copies of sent messages in the Sent folder against the in-memory server: the pending record of
// a copy that could not be filed, its retries (each looking in Sent first), the warning after the
// third failure, the record dropped after the 25th, the listing the app reads, a retry that never
// runs beside the first attempt, and the stored form of a record and of a preview snippet.

#include "Engine/EngineText.h"
#include "Engine/Send/PendingSentCopy.h"
#include "support/EngineOutboxFakes.h"

#include <gtest/gtest.h>

#include <future>

namespace zarodido::sent_copy_test {

using testsupport::EventLog;
using testsupport::OutboxFixture;
using testsupport::Signal;

// The helpers read a record straight from the store's settings and move the clock to its retry
// time. Retries are called directly on the test's thread, so their effect can be checked on the
// next line.
class SentCopies : public ::testing::Test {
protected:
  void SetUp() override {
    account = fixture.storedAccount("ann").id;
    fixture.start();
  }
  /// Sends a message to bob and waits for its outbox run.
  DraftRecord sendOne(const std::string& subject = "Hello") {
    DraftRecord record = fixture.engine->compose(ComposeKind::new_(), account);
    record.message.subject = subject;
    record.message.to = {MailAddress("bob@example.test")};
    fixture.store->saveDraft(record);
    // A hold of 0 makes the item due at once, so the drain below takes it, and the first try at
    // filing the copy is over when this helper returns.
    fixture.engine->send(record.id, 0);
    fixture.drain(account);
    return record;
  }
  std::string key(const DraftRecord& record) {
    return "sentpending:" + account.rawValue() + ":" + record.message.messageID.normalizedKey();
  }
  // Empty both when the setting is missing and when its bytes cannot be decoded.
  std::optional<PendingSentCopy> record(const DraftRecord& sent) {
    auto bytes = fixture.store->settingData(key(sent));
    return bytes ? PendingSentCopy::decoded(*bytes) : std::nullopt;
  }
  /// Advances past the record's next retry time and runs the retry.
  void retryWhenDue(const DraftRecord& sent) {
    // The record must exist, as it is dereferenced unchecked. The clock lands exactly on nextAt,
    // so a record has to count as due when the two times are equal.
    fixture.clock->set(record(sent)->nextAt);
    fixture.engine->core().send().retryPendingSentCopies(account);
  }
  // Other sync errors may be in the log as well; only those that isSentCopyFailure() accepts are
  // counted.
  std::size_t sentWarnings(EventLog& events) {
    std::size_t count = 0;
    for (const auto& error : events.of<EngineEvent::SyncError>())
      count += isSentCopyFailure(error.error) ? 1 : 0;
    return count;
  }

  OutboxFixture fixture;
  AccountID account;
};

TEST_F(SentCopies, AFailedCopyWaitsAsARecordWarnsOnceAtTheThirdFailureAndEndsAtTheTwentyFifth) {
  // Only the append is refused. Delivery over SMTP still works, so the outbox item is finished and
  // the copy alone is left over.
  fixture.imap->setHook([](const std::string& operation) {
    if (operation == "append")
      throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "over quota");
  });
  EventLog events(*fixture.engine);
  const DraftRecord sent = sendOne();
  ASSERT_EQ(fixture.smtp->delivered().size(), 1u); // the send itself is done
  ASSERT_TRUE(fixture.items(account).empty());
  std::optional<PendingSentCopy> pending = record(sent);
  ASSERT_TRUE(pending);
  // The try made during the outbox run counts as the first attempt, which leaves 24 retries before
  // the record is dropped.
  EXPECT_EQ(pending->attempts, 1);
  EXPECT_EQ(pending->nextAt, fixture.clock->now().addingTimeInterval(5));
  EXPECT_EQ(pending->messageID, sent.message.messageID.value());
  EXPECT_FALSE(pending->data.empty());

  // Not due yet: nothing happens.
  fixture.engine->core().send().retryPendingSentCopies(account);
  EXPECT_EQ(record(sent)->attempts, 1);
  retryWhenDue(sent);
  EXPECT_EQ(record(sent)->attempts, 2);
  EXPECT_EQ(sentWarnings(events), 0u);
  retryWhenDue(sent);
  EXPECT_EQ(record(sent)->attempts, 3);
  // The flag is stored with the record, so later failures can tell that the warning has already
  // been given.
  EXPECT_TRUE(record(sent)->warned);
  EXPECT_EQ(sentWarnings(events), 1u);
  const std::vector<SentCopyStatus> listed = fixture.engine->pendingSentCopies(std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front(),
            (SentCopyStatus{account, sent.message.messageID, 3, record(sent)->nextAt}));
  // These 21 retries take the count from 3 to 24. The wait between tries has grown from 5 s after
  // the first failure to 1800 s.
  for (int attempt = 4; attempt <= 24; ++attempt) retryWhenDue(sent);
  EXPECT_EQ(record(sent)->attempts, 24);
  EXPECT_EQ(record(sent)->nextAt.timeIntervalSince(fixture.clock->now()), 1800);
  // The 25th failure removes the record and gives no second warning.
  retryWhenDue(sent);
  EXPECT_FALSE(record(sent));
  EXPECT_EQ(sentWarnings(events), 1u);
}

// Without APPENDUID the server does not tell which UID the copy got, so the record stays although
// the append worked. The retry finds the message in Sent and drops the record, which leaves the
// number of appends at 1.
TEST_F(SentCopies, ACopyTheServerTookWithoutSayingWhereIsConfirmedNotAppendedAgain) {
  fixture.imap->setCapabilities({"IMAP4REV1", "MOVE"}); // no APPENDUID
  const DraftRecord sent = sendOne();
  EXPECT_EQ(fixture.imap->messages("Sent").size(), 1u);
  ASSERT_TRUE(record(sent));
  EXPECT_EQ(record(sent)->attempts, 1);
  retryWhenDue(sent);
  EXPECT_FALSE(record(sent));
  EXPECT_EQ(fixture.imap->logged("append").size(), 1u);
}

TEST_F(SentCopies, ACopyUnderAnotherUIDValidityLeavesTheLocalRowAlone) {
  const FolderRecord folder = fixture.folder(account, "Sent");
  FolderSyncCursor cursor = folder.cursor;
  // A UID means something only together with its UIDVALIDITY. The stored cursor now disagrees with
  // the server, so the UID from the append must not be written to the local row. The copy is filed
  // all the same, and its record goes.
  cursor.uidValidity = UIDValidity(4242);
  fixture.store->updateCursor(cursor, folder.id);
  const DraftRecord sent = sendOne();
  EXPECT_FALSE(record(sent));
  const auto rows = fixture.store->messages(account, sent.message.messageID);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows.front().fields.uid);
}

// Of four records, the two that are due but unusable (no bytes, no ID between the brackets) are
// deleted without an append. The one due in 60 s and the unreadable one remain.
TEST_F(SentCopies, RetriesSkipRecordsOfOwnProvidersEmptyBytesOrBadIDsOnlyWhenDue) {
  auto put = [&](const std::string& suffix, PendingSentCopy copy) {
    fixture.store->setSettingData(copy.encoded(),
                                  "sentpending:" + account.rawValue() + ":" + suffix);
  };
  const Date now = fixture.clock->now();
  put("empty@x", PendingSentCopy{"empty@x", {}, 1, now, now, false});
  put("bad", PendingSentCopy{"<>", {1, 2}, 1, now, now, false});
  put("later@x", PendingSentCopy{"later@x", {1, 2}, 1, now.addingTimeInterval(60), now, false});
  // Valid JSON, but with no fields, so it does not decode. Such a record is left in place, not
  // deleted.
  fixture.store->setSettingData(std::vector<uint8_t>{'{', '}'},
                                "sentpending:" + account.rawValue() + ":garbage");
  fixture.engine->core().send().retryPendingSentCopies(account);
  std::vector<std::string> left = fixture.store->settingKeys("sentpending:");
  EXPECT_EQ(left.size(), 2u); // the one not due and the unreadable one stay
  EXPECT_TRUE(fixture.imap->logged("append").empty());

  // Offline, the retry does nothing at all.
  fixture.clock->advance(60);
  fixture.reachability->online = false;
  fixture.engine->core().send().retryPendingSentCopies(account);
  EXPECT_EQ(fixture.store->settingKeys("sentpending:").size(), 2u);
}

// "bad id" has the earliest time but is left out, since a message ID cannot hold a space. The
// others come by time across accounts: 10 s for acct-b, then 30 s for acct-a. Asking for acct-a
// alone gives 1 of its 2 records.
TEST_F(SentCopies, TheListingSortsByRetryTimeAndSkipsUnusableRecords) {
  const Date now = fixture.clock->now();
  auto put = [&](const std::string& accountText, const std::string& id, double at) {
    fixture.store->setSettingData(
        PendingSentCopy{"<" + id + ">", {1}, 2, now.addingTimeInterval(at), now, false}.encoded(),
        "sentpending:" + accountText + ":" + id);
  };
  put("acct-a", "late@x.test", 30);
  put("acct-b", "early@x.test", 10);
  put("acct-a", "bad id", 5);
  const std::vector<SentCopyStatus> all = fixture.engine->pendingSentCopies(std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (SentCopyStatus{AccountID("acct-b"), InternetMessageID("early@x.test"), 2,
                                    now.addingTimeInterval(10)}));
  EXPECT_EQ(all[1].accountID, AccountID("acct-a"));
  EXPECT_EQ(fixture.engine->pendingSentCopies(AccountID("acct-a")).size(), 1u);
}

// The match needs a network error with exactly this detail text. The kind of network failure does
// not matter, but one trailing space or a storage error with the same text does not count.
TEST_F(SentCopies, OnlyTheWarningCountsAsASentCopyFailure) {
  struct Case {
    MailError error;
    bool warning;
  };
  for (const Case& c :
       {Case{MailError::network(NetworkFailureKind::other, "sent-copy-not-saved"), true},
        Case{MailError::network(NetworkFailureKind::timeout, "sent-copy-not-saved"), true},
        Case{MailError::network(NetworkFailureKind::other, "sent-copy-not-saved "), false},
        Case{MailError::storage(StorageFailureKind::other, "sent-copy-not-saved"), false},
        Case{MailError::offline(), false}})
    EXPECT_EQ(isSentCopyFailure(c.error), c.warning) << c.error;
}

TEST_F(SentCopies, ARetryNeverRunsBesideTheFirstAttempt) {
  // The first attempt has written its record (due at once) and is about to append; a sync pass's
  // retry of that record comes first and must not file a second copy.
  fixture.reachability->online = false;
  // Queued while offline, so the worker cannot start the send before the store hook is in place.
  DraftRecord record = fixture.engine->compose(ComposeKind::new_(), account);
  record.message.to = {MailAddress("bob@example.test")};
  fixture.store->saveDraft(record);
  fixture.engine->send(record.id, 0);
  Signal paused, resume;
  // Only the first "folders" call is held. The retry runs on this thread, and if it were held too,
  // resume would never be opened.
  std::atomic<bool> armed{true};
  fixture.store->setHook([&](const std::string& operation) {
    if (operation != "folders" || !armed.exchange(false)) return;
    paused.open(); // the first attempt's look for the Sent folder, after its record was written
    Uninterruptible hold;
    resume.wait();
  });
  fixture.reachability->online = true;
  // A kick returns without waiting. A drain here would block on the worker that the hook is about
  // to hold.
  fixture.engine->core().outbox().kickOutbox(account);
  paused.wait();
  // Proves that the retry below has a record to find, so a missing second append is not due to an
  // empty store.
  ASSERT_TRUE(fixture.store->settingData(
      "sentpending:" + account.rawValue() + ":" + record.message.messageID.normalizedKey()));
  fixture.engine->core().send().retryPendingSentCopies(account);
  // Has to come before the drain, which waits for the held attempt to finish.
  resume.open();
  fixture.drain(account);
  EXPECT_EQ(fixture.imap->logged("append").size(), 1u);
  EXPECT_EQ(fixture.imap->messages("Sent").size(), 1u);
  EXPECT_TRUE(fixture.engine->pendingSentCopies(std::nullopt).empty());
}

// The written text is fixed too: keys in alphabetical order, dates as plain numbers, and the bytes
// 0, 1, 255 as base64 "AAH/" with the slash escaped.
TEST(PendingSentCopyCoding, RoundTripsAndRefusesIncompleteValues) {
  const PendingSentCopy copy{"<id@x>", {0, 1, 255}, 3, Date(12.5), Date(-1), true};
  EXPECT_EQ(PendingSentCopy::decoded(copy.encoded()), copy);
  const std::vector<uint8_t> bytes = copy.encoded();
  const std::string written(bytes.begin(), bytes.end());
  EXPECT_EQ(
      written,
      R"({"attempts":3,"data":"AAH\/","firstAt":-1,"messageID":"<id@x>","nextAt":12.5,"warned":true})");
  // Each value breaks one rule: no messageID, attempts as a string, data that is not base64,
  // warned as a number, text that is not JSON, and no text at all.
  for (
      const std::string bad :
      {R"({"data":"AAH/","attempts":3,"nextAt":1,"firstAt":1,"warned":true})",
       R"({"messageID":"a","data":"AAH/","attempts":"3","nextAt":1,"firstAt":1,"warned":true})",
       R"({"messageID":"a","data":"not base64!","attempts":3,"nextAt":1,"firstAt":1,"warned":true})",
       R"({"messageID":"a","data":"","attempts":3,"nextAt":1,"firstAt":1,"warned":1})", "not json",
       ""})
    EXPECT_FALSE(PendingSentCopy::decoded(std::vector<uint8_t>(bad.begin(), bad.end()))) << bad;
}

// The limit counts characters as a reader sees them. An "e" with a combining accent is 3 bytes but
// one character, so a limit of 2 keeps 6 bytes; the thumb with its skin tone is 8 bytes and also
// counts as one. An invalid byte becomes U+FFFD.
TEST(EngineTextSnippet, CollapsesWhiteSpaceAndCountsCharacters) {
  struct Case {
    std::string text;
    int64_t limit;
    std::string expected;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\x83b" would
  // be read as one escape, not as a byte followed by the letter b.
  const std::vector<Case> cases = {
      {"  Hello \r\n\tworld  ", 200, "Hello world"},
      {"a\xC2\xA0\xE2\x80\x83" "b", 200, "a b"}, // no-break and em space
      {"abcdef", 3, "abc"},
      {"e\xCC\x81" "e\xCC\x81" "e", 2, "e\xCC\x81" "e\xCC\x81"}, // characters, not scalars
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok", 1, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
      {"", 200, ""},
      {"text", 0, ""},
      {"bad\xFFtail", 200, "bad\xEF\xBF\xBDtail"},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineText::snippet(c.text, c.limit), c.expected) << c.text;
}

} // namespace zarodido::sent_copy_test
