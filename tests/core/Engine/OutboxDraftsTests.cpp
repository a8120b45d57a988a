// Compose and drafts against the in-memory server: who a reply or a forward goes to and what it
// quotes, the draft's Message-ID, saves folded into one upload, the one server copy of a draft
// (replaced by each upload, never taking another message flagged deleted with it), discarding,
// and what a failed upload does to its outbox item.

#include "MIME/ReplyQuote.h"
#include "support/EngineErrors.h"
#include "support/EngineOutboxFakes.h"

#include <gtest/gtest.h>

namespace zarodido::outbox_drafts_test {

using testsupport::EventLog;
using testsupport::OutboxFixture;
using testsupport::thrownBy;

MailAddress address(const std::string& email, std::optional<std::string> name = std::nullopt) {
  return MailAddress(std::move(name), email);
}

std::vector<std::string> emails(const std::vector<MailAddress>& addresses) {
  std::vector<std::string> out;
  for (const MailAddress& a : addresses) out.push_back(a.email);
  return out;
}

// Googletest builds a new object of this class for each test, so every test has its own store and
// engine and `uids` starts again at 0. SetUp starts only the engine, and the tests read the record
// `compose` returns without running the outbox.
class Compose : public ::testing::Test {
protected:
  void SetUp() override {
    account = fixture.storedAccount("ann").id; // ann@example.test is the user
    fixture.engine->start();
  }
  /// A stored message of the inbox with these addresses and a stored plain body.
  MessageID source(std::vector<MailAddress> from, std::vector<MailAddress> to,
                   std::vector<MailAddress> cc = {}, std::vector<MailAddress> replyTo = {},
                   std::optional<std::string> body = "Line one\nLine two") {
    MessageIndexFields fields;
    fields.accountID = account;
    fields.folderID = fixture.folder(account, "INBOX").id;
    fields.uid = IMAPUID(static_cast<uint32_t>(++uids));
    fields.threading.messageID = InternetMessageID("src" + std::to_string(uids) + "@x.test");
    fields.threading.references = {InternetMessageID("root@x.test")};
    fields.subject = "Plans";
    fields.from = std::move(from);
    fields.to = std::move(to);
    fields.cc = std::move(cc);
    fields.replyTo = std::move(replyTo);
    fields.date = Date::fromUnixSeconds(1'700'000'000);
    fields.snippet = "the snippet";
    const MessageID id = fixture.store->upsertMessages({fields}).front().id;
    // With `std::nullopt` no body is stored and the message has just its index fields, which
    // leaves the snippet as the only text a reply can quote.
    if (body) {
      StoredBody stored;
      stored.messageID = id;
      stored.text = body;
      stored.fetchedAt = fixture.clock->now();
      fixture.store->saveBody(stored);
    }
    return id;
  }

  OutboxFixture fixture;
  AccountID account;
  int uids = 0;
};

// Pins how recipients are chosen. Reply-To wins over From; a reply to one's own message goes to
// its To list, and so does one to a message with no sender. Reply-all adds the sender and the
// other recipients as Cc, without the user's own address.
TEST_F(Compose, ReplyRecipientsFollowReplyToOwnAddressesAndReplyAll) {
  const MailAddress me = address("ann@example.test");
  const MailAddress fay = address("fay@x.test", "Fay");
  const MailAddress rex = address("rex@x.test");
  const MailAddress xi = address("xi@x.test");
  const MailAddress yo = address("yo@x.test");
  struct Case {
    const char* name;
    bool all;
    std::vector<MailAddress> from, to, cc, replyTo;
    std::vector<std::string> expectedTo, expectedCc;
  };
  const std::vector<Case> cases = {
      {"plain", false, {fay}, {me, xi}, {}, {}, {"fay@x.test"}, {}},
      {"replyTo", false, {fay}, {me}, {}, {rex}, {"rex@x.test"}, {}},
      {"ownMessage",
       false,
       {me},
       {xi, yo, address("XI@x.test")},
       {},
       {},
       {"xi@x.test", "yo@x.test"},
       {}},
      {"ownThenForeignReplyTo",
       false,
       {fay},
       {},
       {},
       {me, rex},
       {"ann@example.test", "rex@x.test"},
       {}},
      {"noSender", false, {}, {xi}, {}, {}, {"xi@x.test"}, {}},
      {"all",
       true,
       {fay},
       {me, xi},
       {yo, address("Xi@X.test")},
       {rex},
       {"rex@x.test"},
       {"fay@x.test", "xi@x.test", "yo@x.test"}},
  };
  // All rows share one inbox, and the counter in `source` gives each its own UID and Message-ID.
  // The row name is printed on failure, since the line number is the same for every row.
  for (const Case& c : cases) {
    const MessageID id = source(c.from, c.to, c.cc, c.replyTo);
    const DraftRecord draft = fixture.engine->compose(
        c.all ? ComposeKind::replyAll(id) : ComposeKind::reply(id), std::nullopt);
    EXPECT_EQ(emails(draft.message.to), c.expectedTo) << c.name;
    EXPECT_EQ(emails(draft.message.cc), c.expectedCc) << c.name;
    EXPECT_EQ(draft.sourceMessageID, id) << c.name;
    EXPECT_EQ(draft.accountID, account) << c.name;
  }
}

TEST_F(Compose, AReplyQuotesAndThreadsAForwardCarriesTheHeaderBlock) {
  const MessageID id = source({address("fay@x.test", "Fay")}, {address("ann@example.test", "Ann")});
  const DraftRecord reply = fixture.engine->compose(ComposeKind::reply(id), std::nullopt);
  EXPECT_EQ(reply.message.subject, "Re: Plans");
  EXPECT_EQ(reply.message.inReplyTo, InternetMessageID("src1@x.test"));
  // The reply takes over the references of its source and appends the source's own Message-ID,
  // oldest first: `root`, then `src1`.
  EXPECT_EQ(reply.message.references,
            (std::vector<InternetMessageID>{InternetMessageID("root@x.test"),
                                            InternetMessageID("src1@x.test")}));
  EXPECT_EQ(reply.message.textBody.substr(0, 2), "\n\n");
  // Only a part of the text is searched for, because the attribution also holds a date that
  // depends on the time zone of the machine.
  EXPECT_NE(reply.message.textBody.find("Fay <fay@x.test> wrote:\n> Line one\n> Line two"),
            std::string::npos)
      << reply.message.textBody;

  const DraftRecord forward = fixture.engine->compose(ComposeKind::forward(id), std::nullopt);
  EXPECT_EQ(forward.message.subject, "Fwd: Plans");
  // A forward starts without recipients and without In-Reply-To, so it isn't threaded as an answer
  // to its source.
  EXPECT_TRUE(forward.message.to.empty());
  EXPECT_FALSE(forward.message.inReplyTo);
  // The date reads as the reply's attribution writes it, in the engine's zone, never ISO 8601.
  const std::string date = ReplyQuote::readableDate(Date::fromUnixSeconds(1'700'000'000), TimeZone::current());
  // The whole body is compared here. The forwarded text has no `> ` marks, and there is no Cc line
  // because this source has no Cc.
  EXPECT_EQ(forward.message.textBody,
            "\n\n---------- Forwarded message ----------\nFrom: Fay <fay@x.test>\n"
            "Date: " + date + "\nSubject: Plans\nTo: Ann <ann@example.test>\n\n"
            "Line one\nLine two");
  // The comparison above takes its date from `readableDate` as well, so it would still pass if
  // that function began to return ISO 8601. This check catches that; 1'700'000'000 is 2023-11-14
  // 22:13:20 UTC.
  EXPECT_EQ(date.find("2023-11-14T"), std::string::npos) << date;

  // The people the original was copied to are in the block too.
  const MessageID copied = source({address("fay@x.test", "Fay")}, {address("ann@example.test", "Ann")},
                                  {address("bo@x.test", "Bo"), address("cy@x.test")});
  const DraftRecord carried = fixture.engine->compose(ComposeKind::forward(copied), std::nullopt);
  // Names come with the address in angle brackets, while `cy`, who has no name, appears as the
  // bare address. The closing blank line shows that Cc ends the block.
  EXPECT_NE(carried.message.textBody.find("\nTo: Ann <ann@example.test>\nCc: Bo <bo@x.test>, cy@x.test\n\n"),
            std::string::npos)
      << carried.message.textBody;
}

TEST_F(Compose, OfflineWithoutABodyTheSnippetIsQuoted) {
  const MessageID id = source({address("fay@x.test")}, {}, {}, {}, std::nullopt);
  const DraftRecord reply = fixture.engine->compose(ComposeKind::reply(id), std::nullopt);
  EXPECT_NE(reply.message.textBody.find("> the snippet"), std::string::npos);
  // No folder was selected on the server, so the reply was composed from local data alone and did
  // not wait for a body.
  EXPECT_TRUE(fixture.imap->logged("select").empty());
}

TEST_F(Compose, NewDraftsGetAMessageIDOfTheirOwnAndRefuseMissingAccounts) {
  const DraftRecord draft = fixture.engine->compose(ComposeKind::new_(), std::nullopt);
  EXPECT_EQ(draft.accountID, account);
  EXPECT_EQ(draft.message.from.email, "ann@example.test");
  EXPECT_TRUE(draft.message.messageID.value().ends_with("@example.test"));
  // 36 characters stand before the domain, and `@example.test` adds 13, so the whole value has 49.
  EXPECT_EQ(draft.message.messageID.value().size(), 36u + 13u);
  EXPECT_EQ(draft.id.rawValue().size(), 36u);
  // `compose` has already stored the draft, without any `saveDraft`. This must run before the next
  // `compose`, which would add a second draft to the list.
  EXPECT_EQ(fixture.engine->drafts(account), std::vector<DraftRecord>{draft});
  EXPECT_NE(fixture.engine->compose(ComposeKind::new_(), account).message.messageID,
            draft.message.messageID);

  EXPECT_EQ(thrownBy([&] { fixture.engine->compose(ComposeKind::new_(), AccountID("nobody")); }),
            MailError::storage(StorageFailureKind::notFound, "unknown account"));
  // The shared fixture has an account that `std::nullopt` falls back to, so the case without any
  // account needs a fixture of its own.
  OutboxFixture empty;
  empty.engine->start();
  EXPECT_EQ(thrownBy([&] { empty.engine->compose(ComposeKind::new_(), std::nullopt); }),
            MailError::storage(StorageFailureKind::notFound, "no account configured"));
}

TEST_F(Compose, AnAddressWithoutADomainGetsTheReservedOne) {
  // One address has no `@` at all, the other has nothing after it. Both must end in a domain under
  // `.invalid`, a name reserved so that it belongs to nobody.
  for (const std::string email : {"nodomain", "trailing@"}) {
    OutboxFixture f;
    AccountConfig config = f.storedAccount("x");
    config.email = email;
    f.store->saveAccount(config);
    f.engine->start();
    const DraftRecord draft = f.engine->compose(ComposeKind::new_(), config.id);
    EXPECT_TRUE(draft.message.messageID.value().ends_with("@message-id.invalid")) << email;
  }
}

class DraftCopies : public ::testing::Test {
protected:
  void SetUp() override {
    account = fixture.storedAccount("ann").id;
    fixture.start();
  }
  // The subject is changed only in the returned record. The stored draft keeps its old subject
  // until the test passes the record to `saveDraft`.
  DraftRecord draft(const std::string& subject) {
    DraftRecord record = fixture.engine->compose(ComposeKind::new_(), account);
    record.message.subject = subject;
    return record;
  }
  // Describes each message of the server's Drafts as one string: its Message-ID header, then `
  // deleted` if flagged so, then the subject if it has one. A flagged draft with the subject "Old"
  // reads `<id> deleted Old`, which lets a test compare content, flags and order at once.
  std::vector<std::string> draftsOnServer() {
    std::vector<std::string> found;
    for (const auto& [uid, message] : fixture.imap->messages("Drafts")) {
      const std::string raw(message.raw.begin(), message.raw.end());
      found.push_back(message.messageIDHeader + (message.flags.isDeleted() ? " deleted" : "") +
                      (raw.find("Subject: ") != std::string::npos
                           ? " " + raw.substr(raw.find("Subject: ") + 9,
                                              raw.find("\r\n", raw.find("Subject: ")) -
                                                  raw.find("Subject: ") - 9)
                           : ""));
    }
    return found;
  }

  OutboxFixture fixture;
  AccountID account;
};

TEST_F(DraftCopies, EachUploadReplacesTheCopyOfTheDraft) {
  DraftRecord record = draft("First");
  fixture.engine->saveDraft(record);
  fixture.drain(account);
  const std::string header = record.message.messageID.headerForm();
  EXPECT_EQ(draftsOnServer(), std::vector<std::string>{header + " First"});
  // Another client left a second copy behind; a message whose header only contains the draft's
  // Message-ID is no copy of it.
  fixture.imap->deliver("Drafts", header);
  fixture.imap->deliver("Drafts", "<other@x.test> " + header);
  record.message.subject = "Second";
  fixture.engine->saveDraft(record);
  fixture.drain(account);
  // The first upload and the exact duplicate are both gone, and the new copy stands last. The
  // look-alike remains: an IMAP header search matches substrings, so a hit alone doesn't prove
  // that a message is a copy of this draft.
  EXPECT_EQ(draftsOnServer(),
            (std::vector<std::string>{"<other@x.test> " + header, header + " Second"}));
  EXPECT_TRUE(fixture.items(account).empty());
  const auto appended = fixture.imap->messages("Drafts").rbegin()->second.flags;
  EXPECT_TRUE(appended.isSeen());
  EXPECT_TRUE(appended.isDraft());
}

TEST_F(DraftCopies, WithoutUIDPLUSOtherDeletedMessagesKeepTheOldCopyFromBeingExpunged) {
  // Without UIDPLUS there is no UID EXPUNGE, and a plain EXPUNGE removes every message flagged
  // deleted in the folder, whoever flagged it.
  fixture.imap->setCapabilities({"IMAP4REV1", "MOVE"});
  DraftRecord record = draft("Old");
  fixture.engine->saveDraft(record);
  fixture.drain(account);
  fixture.imap->deliver("Drafts", "<someone-else@x.test>",
                        MessageFlags(MessageFlags::System::deleted, {}));
  record.message.subject = "New";
  fixture.engine->saveDraft(record);
  fixture.drain(account);
  const std::string header = record.message.messageID.headerForm();
  // The old copy is flagged but stays, since expunging it would also remove the other client's
  // message. The new copy is uploaded all the same, so three messages remain.
  EXPECT_EQ(draftsOnServer(),
            (std::vector<std::string>{header + " deleted Old", "<someone-else@x.test> deleted",
                                      header + " New"}));
  EXPECT_TRUE(fixture.imap->logged("expunge").empty());
}

TEST_F(DraftCopies, SavesBeforeTheUploadFoldIntoOne) {
  // Being offline keeps the first item in the queue, so the second save finds something to fold
  // into.
  fixture.reachability->online = false;
  DraftRecord record = draft("One");
  fixture.engine->saveDraft(record);
  fixture.clock->advance(3);
  record.message.subject = "Two";
  fixture.engine->saveDraft(record);
  const std::vector<OutboxItem> items = fixture.items(account);
  ASSERT_EQ(items.size(), 1u);
  // If the first save was made at time t, the one remaining item is due at t + 3, the moment of
  // the second save.
  EXPECT_EQ(items.front().notBefore, fixture.clock->now());
  EXPECT_EQ(fixture.engine->drafts(account).front().message.subject, "Two");
  EXPECT_EQ(fixture.engine->drafts(account).front().updatedAt, fixture.clock->now());
}

TEST_F(DraftCopies, NothingIsUploadedForAVanishedDraftOrWithoutADraftsFolder) {
  fixture.reachability->online = false;
  DraftRecord record = draft("Gone");
  fixture.engine->saveDraft(record);
  // Deleting through the store, not the engine, leaves the queued upload behind with no draft to
  // read. The drain must drop that item without appending anything.
  fixture.store->deleteDraft(record.id);
  fixture.reachability->online = true;
  fixture.drain(account);
  EXPECT_TRUE(fixture.items(account).empty());
  EXPECT_TRUE(fixture.imap->logged("append").empty());

  OutboxFixture f;
  f.imap->removeMailbox("Drafts");
  const AccountID id = f.storedAccount("bea").id;
  f.start();
  DraftRecord local = f.engine->compose(ComposeKind::new_(), id);
  f.engine->saveDraft(local);
  f.drain(id);
  // With no Drafts folder the upload is also dropped, not kept for a retry, so the item doesn't
  // linger in the outbox.
  EXPECT_TRUE(f.items(id).empty());
  EXPECT_TRUE(f.imap->logged("append").empty());
}

TEST_F(DraftCopies, DiscardingRemovesTheCopyWhenOnlineAndOnlyLocallyWhenOffline) {
  DraftRecord kept = draft("Kept on server");
  fixture.engine->saveDraft(kept);
  fixture.drain(account);
  fixture.reachability->online = false;
  fixture.engine->discardDraft(kept.id);
  EXPECT_TRUE(fixture.engine->drafts(account).empty());
  // The offline discard removes the local draft only. Its server copy stays and is the one message
  // counted again at the end.
  EXPECT_EQ(fixture.imap->messages("Drafts").size(), 1u);

  fixture.reachability->online = true;
  DraftRecord gone = draft("Gone everywhere");
  fixture.engine->saveDraft(gone);
  fixture.drain(account);
  // Its row in the local Drafts folder, as a sync would have stored it.
  const FolderRecord drafts = fixture.folder(account, "Drafts");
  MessageIndexFields row;
  row.accountID = account;
  row.folderID = drafts.id;
  // The last message in the mailbox is the copy just uploaded. Giving the row its UID ties the
  // local message to that copy, so the discard has a local row to remove too.
  row.uid = IMAPUID(fixture.imap->messages("Drafts").rbegin()->first);
  row.threading.messageID = gone.message.messageID;
  row.date = fixture.clock->now();
  const MessageID local = fixture.store->upsertMessages({row}).front().id;
  // The log must exist before the discard, or the removal event could pass before anyone listens.
  EventLog events(*fixture.engine);
  fixture.engine->discardDraft(gone.id);
  // Waiting for the event comes before the checks below, which look at the server and the store
  // after the removal. ASSERT ends the test if it doesn't arrive.
  ASSERT_TRUE(events.await<EngineEvent::MessagesRemoved>(
      [&](const auto& removed) { return removed.messageIDs == std::vector<MessageID>{local}; }));
  EXPECT_EQ(fixture.imap->messages("Drafts").size(), 1u); // only the one discarded offline
  EXPECT_FALSE(fixture.store->message(local));
  fixture.engine->discardDraft(DraftID("unknown")); // nothing, no error
}

struct UploadFailure {
  const char* name;
  MailError error;
  int64_t attemptsBefore;
  OutboxState state;
  // Seconds from the fixture's current time until the next try. It is compared only when the item
  // is still queued, so the 0 in the failed rows has no meaning.
  double dueAfter;
  int64_t attempts;
  bool needsSignIn;
};

TEST(DraftUploads, EachFailureClassLeavesTheUploadAsItShould) {
  const MailError lost = MailError::network(NetworkFailureKind::connectionLost, "reset");
  // Lost connections, rate limits and a server closing the session count as an attempt and are
  // retried after 5 seconds; the 600 passed to `rateLimited` doesn't change that. TLS failures and
  // rejected commands fail at once. Sign-in, offline and cancelled leave the count at 0 and the
  // item queued. In "networkEighth", 7 earlier failures plus this one make 8, and the item fails
  // for good.
  const std::vector<UploadFailure> cases = {
      {"network", lost, 0, OutboxState::queued, 5, 1, false},
      {"networkEighth", lost, 7, OutboxState::failed, 0, 8, false},
      {"rateLimited", MailError::rateLimited(600), 0, OutboxState::queued, 5, 1, false},
      {"serverClosed", MailError::protocolViolation(ProtocolIssueKind::serverClosed, "bye"), 0,
       OutboxState::queued, 5, 1, false},
      {"tls", MailError::tls(TLSFailureKind::handshakeFailed, "x"), 0, OutboxState::failed, 0, 1,
       false},
      {"rejected", MailError::protocolViolation(ProtocolIssueKind::commandRejected, "x"), 0,
       OutboxState::failed, 0, 1, false},
      {"signIn", MailError::auth(true, "refused"), 0, OutboxState::queued, 0, 0, true},
      {"offline", MailError::offline(), 0, OutboxState::queued, 30, 0, false},
      {"cancelled", MailError::cancelled(), 0, OutboxState::queued, 0, 0, false},
  };
  for (const UploadFailure& c : cases) {
    OutboxFixture f;
    const AccountID id = f.storedAccount("ann").id;
    f.engine->start();
    DraftRecord record = f.engine->compose(ComposeKind::new_(), id);
    f.engine->saveDraft(record);
    const OutboxItemID item = f.items(id).front().id;
    // Each round plays one earlier failed attempt, marking the item in flight and then failing it,
    // so the count stands at `attemptsBefore` when the real upload runs.
    for (int64_t i = 0; i < c.attemptsBefore; ++i) {
      f.store->markInFlight(item);
      f.store->fail(item, MailError::network(NetworkFailureKind::timeout, "earlier"),
                    f.clock->now(), true);
    }
    // Only the append throws, so the steps before it succeed and the error meets the upload
    // itself. The hook is set before going online, so no append can slip through first.
    f.imap->setHook([&](const std::string& operation) {
      if (operation == "append") throw c.error;
    });
    f.reachability->online = true;
    f.drain(id);
    const std::vector<OutboxItem> items = f.items(id);
    ASSERT_EQ(items.size(), 1u) << c.name;
    EXPECT_EQ(items.front().state, c.state) << c.name;
    EXPECT_EQ(items.front().attemptCount, c.attempts) << c.name;
    if (c.state == OutboxState::queued) {
      EXPECT_EQ(items.front().notBefore, f.clock->now().addingTimeInterval(c.dueAfter)) << c.name;
    }
    // Checked for every row, so a failure other than a refused sign-in must not ask the user to
    // sign in again.
    EXPECT_EQ(testsupport::statusOf(*f.engine, id).kind() == AccountStatus::Case::needsReauth,
              c.needsSignIn)
        << c.name;
  }
}

} // namespace zarodido::outbox_drafts_test
