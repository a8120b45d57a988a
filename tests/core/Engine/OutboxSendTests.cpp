// Sending against the in-memory servers: the send item and its undo window, the local-only row in
// Sent, withdrawing a held send, held sends at launch, the submission with its commit point (a
// commit mark that cannot be stored stops the send before the end of data), the commit, a send
// whose outcome is unknown settled by a look in Sent (a message found only as a substring does not
// count), and what each submission failure does to the item.

#include "support/EngineErrors.h"
#include "support/EngineOutboxFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

namespace zarodido::outbox_send_test {

using testsupport::EventLog;
using testsupport::OutboxFixture;
using testsupport::SubmissionServer;
using testsupport::thrownBy;

/// A new draft of the account to bob, saved.
DraftRecord savedDraftToBob(OutboxFixture& f, const AccountID& id) {
  DraftRecord record = f.engine->compose(ComposeKind::new_(), id);
  record.message.to = {MailAddress("bob@example.test")};
  // Saving through the store leaves the outbox alone. The engine's saveDraft would also queue an
  // upload of the draft, and the tests that count items would see it.
  f.store->saveDraft(record);
  return record;
}

// SetUp stores the account but leaves the engine stopped, so a test chooses how it begins:
// engine->start() keeps the device offline and lets it look at queued items, while online() lets
// the worker take a send as soon as it is queued.
class Sending : public ::testing::Test {
protected:
  void SetUp() override { account = fixture.storedAccount("ann").id; }
  /// A saved draft to bob (and the given others).
  DraftRecord draft(const std::string& subject = "Hello", std::vector<std::string> to = {}) {
    DraftRecord record = fixture.engine->compose(ComposeKind::new_(), account);
    record.message.subject = subject;
    record.message.to = {MailAddress("bob@example.test")};
    for (const std::string& other : to) record.message.to.push_back(MailAddress(other));
    record.message.textBody = "Hi Bob,\n\n  see   you\tsoon.";
    // Saved through the store, as in savedDraftToBob, so that no upload item joins the send in the
    // queue.
    fixture.store->saveDraft(record);
    return record;
  }
  // An empty answer means the item has left the outbox, which is how the tests see that a send
  // ended or was withdrawn. Tests that dereference the answer directly rely on the item still
  // being queued or failed.
  std::optional<OutboxItem> item(const OutboxItemID& id) {
    for (const OutboxItem& item : fixture.items(account)) {
      if (item.id == id) return item;
    }
    return std::nullopt;
  }
  // The lookup by Message-ID covers the whole account, and a draft's row in Drafts carries the
  // same Message-ID as the sent message. The folder check keeps such a row out of the count.
  std::vector<StoredMessage> sentRows(const InternetMessageID& messageID) {
    std::vector<StoredMessage> rows;
    const FolderID sent = fixture.folder(account, "Sent").id;
    for (StoredMessage& row : fixture.store->messages(account, messageID)) {
      if (row.fields.folderID == sent) rows.push_back(std::move(row));
    }
    return rows;
  }
  /// Starts the engine and lets the outbox run.
  void online() {
    fixture.start();
  }

  OutboxFixture fixture;
  AccountID account;
};

TEST_F(Sending, TheUndoWindowDecidesTheDueTimeAndPhase) {
  fixture.engine->start(); // seen offline: nothing goes out
  struct Case {
    const char* name;
    double window;
    double due;
    SendPhase phase;
  };
  // A window that is not a positive, finite number counts as no window: the send is due now and
  // ready. A window of 10 gives a due time of now plus 10 seconds and a held send. NaN needs its
  // own case because every ordered comparison with it is false, so a plain test for "below zero"
  // would let it through.
  const std::vector<Case> cases = {
      {"none", 0, 0, SendPhase::ready},
      {"negative", -5, 0, SendPhase::ready},
      {"notANumber", std::nan(""), 0, SendPhase::ready},
      {"endless", std::numeric_limits<double>::infinity(), 0, SendPhase::ready},
      {"ten", 10, 10, SendPhase::held},
  };
  for (const Case& c : cases) {
    const DraftRecord record = draft(c.name);
    const OutboxItemID id = fixture.engine->send(record.id, c.window);
    const OutboxItem queued = *item(id);
    // The fixture's clock stands still unless a test advances it, so due times can be compared
    // exactly instead of within a tolerance.
    EXPECT_EQ(queued.notBefore, fixture.clock->now().addingTimeInterval(c.due)) << c.name;
    EXPECT_EQ(queued.sendPhase, c.phase) << c.name;
    const auto* send = queued.operation.as<OutboxOperation::Send>();
    EXPECT_EQ(send->send.draftID, record.id) << c.name;
    EXPECT_TRUE(send->send.saveToSent) << c.name;
    EXPECT_EQ(send->send.message.date, fixture.clock->now()) << c.name;
  }
}

TEST_F(Sending, OverlappingSendsOfOneDraftMakeOneItem) {
  fixture.engine->start();
  DraftRecord record = draft();
  // std::launch::async gives each call its own thread, so the four sends can really overlap. The
  // 30 second window keeps the item held, so it is still in the queue whichever call comes last.
  std::vector<std::future<OutboxItemID>> sends;
  for (int i = 0; i < 4; ++i) {
    sends.push_back(
        std::async(std::launch::async, [&] { return fixture.engine->send(record.id, 30); }));
  }
  std::set<std::string> ids;
  // get() also rethrows whatever a send threw on its thread, so a refused overlapping send fails
  // the test here. Equal IDs collapse in the set, and one entry means that all four calls answered
  // the same item.
  for (auto& send : sends) ids.insert(send.get().rawValue());
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(fixture.items(account).size(), 1u);
  // Later sends of the draft answer the queued one, even after the draft lost its recipients.
  record.message.to.clear();
  fixture.store->saveDraft(record);
  // A draft without recipients is normally refused with "no recipients", as the next test shows.
  // Getting the queued ID back means the existing item is found before the recipients are checked,
  // and that the new window of 0 does not replace it.
  EXPECT_EQ(fixture.engine->send(record.id, 0).rawValue(), *ids.begin());
}

TEST_F(Sending, RefusedSendsLeaveNoItemNoRowAndTheUploadsInPlace) {
  fixture.engine->start();
  DraftRecord record = fixture.engine->compose(ComposeKind::new_(), account);
  // Unlike the store's saveDraft, the engine's queues an upload. That item is the witness here:
  // the refused send must leave it in the queue.
  fixture.engine->saveDraft(record); // a queued upload
  EXPECT_EQ(thrownBy([&] { fixture.engine->send(record.id, 0); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput, "no recipients"));
  ASSERT_EQ(fixture.items(account).size(), 1u);
  EXPECT_EQ(fixture.items(account).front().operation.kind(), OutboxOperation::Kind::saveDraft);
  EXPECT_TRUE(sentRows(record.message.messageID).empty());
  EXPECT_EQ(thrownBy([&] { fixture.engine->send(DraftID("missing"), 0); }),
            MailError::storage(StorageFailureKind::notFound, "draft not found"));

  // A send withdraws the draft's waiting upload.
  record.message.to = {MailAddress("bob@example.test")};
  fixture.engine->saveDraft(record);
  fixture.engine->send(record.id, 0);
  // The draft was saved twice through the engine and then sent, yet one item is left, and it is
  // the send. An upload still waiting beside it could put the draft back on the server after the
  // message went out.
  ASSERT_EQ(fixture.items(account).size(), 1u);
  EXPECT_EQ(fixture.items(account).front().operation.kind(), OutboxOperation::Kind::send);
}

TEST_F(Sending, ProvidersThatFileSentMailThemselvesGetNoCopy) {
  for (const std::string key : {"gmail", "outlook", "Gmail", "custom"}) {
    OutboxFixture f;
    const AccountID id = f.storedAccount("ann", key).id;
    f.start();
    const DraftRecord record = savedDraftToBob(f, id);
    f.engine->send(record.id, 0);
    f.drain(id);
    // The key is compared exactly, case included: "gmail" and "outlook" get no copy, while "Gmail"
    // is handled like "custom" and gets one.
    const bool files = key == "gmail" || key == "outlook";
    EXPECT_EQ(f.smtp->delivered().size(), 1u) << key;
    // The in-memory submission server does not file anything in Sent itself, so this count is the
    // number of copies the engine appended: 0 for the two providers, 1 for the others.
    EXPECT_EQ(f.imap->messages("Sent").size(), files ? 0u : 1u) << key;
    EXPECT_TRUE(f.engine->pendingSentCopies(std::nullopt).empty()) << key;
  }
}

TEST_F(Sending, TheOptimisticRowShowsTheMessageAtOnce) {
  fixture.engine->start();
  DraftRecord record = draft("Row");
  record.message.textBody = "Caf\xC3\xA9\r\n\r\n  " + std::string(300, 'x');
  OutgoingAttachment inlineImage;
  inlineImage.filename = "logo.png";
  inlineImage.mimeType = "image/png";
  inlineImage.source = OutgoingAttachment::Source::data({1, 2, 3});
  inlineImage.contentID = "logo";
  // An inline image is part of the body's display, so the row below must not show the message as
  // having attachments.
  inlineImage.isInline = true;
  record.message.attachments = {inlineImage};
  fixture.store->saveDraft(record);
  fixture.engine->send(record.id, 30);
  const std::vector<StoredMessage> rows = sentRows(record.message.messageID);
  ASSERT_EQ(rows.size(), 1u);
  const MessageIndexFields& row = rows.front().fields;
  // The send is still held, so the server has no copy yet and there is no UID to store. The row
  // gets one when the copy is filed, as AnAcceptedSendIsCommitted checks.
  EXPECT_FALSE(row.uid);
  EXPECT_TRUE(row.flags.isSeen());
  EXPECT_FALSE(row.hasAttachments);
  EXPECT_EQ(row.date, fixture.clock->now());
  // The size is counted in bytes and leaves the image out: 5 for "Café" in UTF-8, 4 for the two
  // line ends, 2 spaces and 300 letters make 311.
  EXPECT_EQ(row.size, static_cast<int64_t>(record.message.textBody.size()));
  // The six whitespace characters between the word and the x's shrink to one space, and the
  // snippet is cut at 200 characters, not bytes: 4 for "Café", 1 space and 195 x's. In bytes it is
  // 201, since the accented letter takes two.
  EXPECT_EQ(*row.snippet, "Caf\xC3\xA9 " + std::string(195, 'x'));
  const auto body = fixture.store->body(rows.front().id);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->text, record.message.textBody);

  // An account without a Sent folder still sends, without a row.
  OutboxFixture f;
  // The mailbox is removed before the account is stored and the engine starts. The final check
  // searches the whole account by Message-ID, because sentRows needs a Sent folder to look in.
  f.imap->removeMailbox("Sent");
  const AccountID id = f.storedAccount("bea").id;
  f.start();
  const DraftRecord other = savedDraftToBob(f, id);
  f.engine->send(other.id, 0);
  f.drain(id);
  EXPECT_EQ(f.smtp->delivered().size(), 1u);
  EXPECT_TRUE(f.store->messages(id, other.message.messageID).empty());
}

TEST_F(Sending, CancellingAHeldSendRestoresTheDraft) {
  fixture.engine->start();
  const DraftRecord record = draft();
  const OutboxItemID id = fixture.engine->send(record.id, 30);
  // Logging starts after the send, so the one OutboxChanged counted below belongs to the
  // cancellation alone.
  EventLog events(*fixture.engine);
  EXPECT_TRUE(fixture.engine->cancelSend(id));
  EXPECT_FALSE(item(id));
  EXPECT_TRUE(sentRows(record.message.messageID).empty());
  ASSERT_EQ(fixture.engine->drafts(account).size(), 1u);
  EXPECT_EQ(fixture.engine->drafts(account).front().id, record.id);
  const std::vector<OutboxItem> items = fixture.items(account);
  ASSERT_EQ(items.size(), 1u);
  // The send had taken the place of any waiting upload, so cancelling has to queue a new one, or
  // the restored draft would stay on this device only.
  EXPECT_EQ(items.front().operation, OutboxOperation::saveDraft(record.id));
  EXPECT_EQ(events.of<EngineEvent::OutboxChanged>().size(), 1u);
  // The caller already has the answer from cancelSend's return value, so no SendResult is
  // published as well.
  EXPECT_TRUE(events.of<SendResult>().empty());

  // A send whose draft row vanished meanwhile gets it back from the send.
  fixture.engine->discardOutboxItem(items.front().id);
  const OutboxItemID again = fixture.engine->send(record.id, 30);
  fixture.store->deleteDraft(record.id);
  // Two seconds stay well inside the 30 second window, so the send is still held, and they make
  // the restored draft's updatedAt differ from the time it was first saved.
  fixture.clock->advance(2);
  EXPECT_TRUE(fixture.engine->cancelSend(again));
  const std::optional<DraftRecord> restored = fixture.store->draft(record.id);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->message.messageID, record.message.messageID);
  EXPECT_FALSE(restored->sourceMessageID);
  EXPECT_EQ(restored->updatedAt, fixture.clock->now());
}

TEST_F(Sending, OnlySendsTheStoreStillLetsGoCanBeCancelled) {
  fixture.engine->start();
  struct Case {
    const char* name;
    std::function<void(const OutboxItemID&)> prepare;
    bool cancels;
  };
  auto claim = [&](const OutboxItemID& id) { fixture.store->markInFlight(id); };
  // Brings an item to a chosen phase by the steps a real attempt takes: claim it, record the phase
  // while it is claimed, then let it go. With failed set, no next due time is given and the item
  // ends as failed; otherwise it returns to the queue, due in 60 seconds.
  auto mark = [&](const OutboxItemID& id, SendPhase phase, bool failed) {
    fixture.store->markInFlight(id);
    fixture.store->recordProgress(id, MailError::network(NetworkFailureKind::other, "x"), phase);
    if (failed) {
      fixture.store->fail(id, MailError::network(NetworkFailureKind::outcomeUnknown, "x"),
                          std::nullopt, true);
    } else {
      fixture.store->release(id, fixture.clock->now().addingTimeInterval(60));
    }
  };
  // What decides is whether the server may already have the message. From the committing phase on
  // it may, so cancelling is refused even when the item has failed, and an item in flight is
  // refused too. A send that failed while still ready never passed the commit point, so it can be
  // taken back.
  const std::vector<Case> cases = {
      {"inFlight", claim, false},
      {"committingQueued", [&](auto& id) { mark(id, SendPhase::committing, false); }, false},
      {"unverifiedQueued", [&](auto& id) { mark(id, SendPhase::unverified, false); }, false},
      {"delivered", [&](auto& id) { mark(id, SendPhase::delivered, false); }, false},
      {"maybeSentFailed", [&](auto& id) { mark(id, SendPhase::committing, true); }, false},
      {"failedReady", [&](auto& id) { mark(id, SendPhase::ready, true); }, true},
  };
  // The device stays offline, so the worker does not disturb the prepared states. Items of refused
  // cases remain in the outbox, which is harmless because each case has its own draft and is
  // looked up by its own ID.
  for (const Case& c : cases) {
    const DraftRecord record = draft(c.name);
    const OutboxItemID id = fixture.engine->send(record.id, 30);
    c.prepare(id);
    EXPECT_EQ(fixture.engine->cancelSend(id), c.cancels) << c.name;
    EXPECT_EQ(item(id).has_value(), !c.cancels) << c.name;
  }
  EXPECT_FALSE(fixture.engine->cancelSend(OutboxItemID("unknown")));
  const MessageID message = fixture.syncedMessage(account, "INBOX", "m@x.test");
  fixture.engine->setStarred({message}, true);
  // The star was queued last, so back() is its item. The ID is valid but belongs to a flag change,
  // and cancelSend must refuse it and not just remove whatever item it is given.
  EXPECT_FALSE(fixture.engine->cancelSend(fixture.items(account).back().id));
}

TEST(HeldSendsAtLaunch, KeptAsDraftsWhenTheUserSaysSoOnlyAtTheFirstStart) {
  for (const HeldSendLaunchPolicy policy : allHeldSendLaunchPolicies) {
    OutboxFixture f([&](EngineTuning& tuning) { tuning.heldSendsOnLaunch = policy; });
    const AccountID id = f.storedAccount("ann").id;
    // Left by the previous run: one held send, one whose hold had been released.
    DraftRecord held = DraftRecord{DraftID::generate(), id, {}, std::nullopt, f.clock->now()};
    held.message.messageID = InternetMessageID("held@example.test");
    held.message.to = {MailAddress("bob@example.test")};
    // Copied from the held draft, then given its own draft ID and Message-ID, so that the two
    // queued sends stay separate in the store and in the results.
    DraftRecord ready = held;
    ready.id = DraftID::generate();
    ready.message.messageID = InternetMessageID("ready@example.test");
    f.store->saveDraft(held);
    f.store->saveDraft(ready);
    const Date now = f.clock->now();
    // The sends are put in the store directly, before the engine has started, to look like
    // leftovers of an earlier run. A due time 30 seconds ahead makes them held.
    const OutboxItemID heldItem =
        f.store->enqueue(id, OutboxOperation::send(OutboxSend{held.message, held.id, true}),
                         now.addingTimeInterval(30), now)
            ->id;
    const OutboxItemID readyItem =
        f.store->enqueue(id, OutboxOperation::send(OutboxSend{ready.message, ready.id, true}),
                         now.addingTimeInterval(30), now)
            ->id;
    // From here the two items differ in one thing: this one's hold is over, so the user's chance
    // to withdraw it has passed and no policy may turn it back into a draft.
    f.store->releaseHold(readyItem);
    // The log must exist before start(), because the held sends are settled, and their results
    // published, during the start itself.
    EventLog events(*f.engine);
    f.engine->start();
    const bool keep = policy == HeldSendLaunchPolicy::keepAsDraft;
    std::set<std::string> remaining;
    for (const OutboxItem& item : f.items(id)) remaining.insert(item.id.rawValue());
    EXPECT_EQ(remaining.contains(heldItem.rawValue()), !keep) << toString(policy);
    EXPECT_TRUE(remaining.contains(readyItem.rawValue())) << toString(policy);
    const auto results = events.of<SendResult>();
    ASSERT_EQ(results.size(), keep ? 1u : 0u) << toString(policy);
    if (keep) {
      EXPECT_EQ(results.front().outcome, SendResult::Outcome::cancelled());
      EXPECT_EQ(results.front().outboxItemID, heldItem);
    }
    // A second start of the same engine settles nothing again.
    f.engine->stop();
    // A new held send is queued while the engine is stopped. If the second start applied the
    // policy again, keepAsDraft would cancel this one too and the count below would be 2.
    f.store->enqueue(id,
                     OutboxOperation::send(OutboxSend{ready.message, DraftID::generate(), true}),
                     now.addingTimeInterval(30), now);
    f.engine->start();
    EXPECT_EQ(events.of<SendResult>().size(), keep ? 1u : 0u) << toString(policy);
  }
}

TEST_F(Sending, AnAcceptedSendIsCommitted) {
  online();
  // Its Sent folder was synced (the stored UIDVALIDITY vouches for the copy's UID).
  DraftRecord record = draft("Done", {"nobody@example.test"});
  // The draft's copy on the server and its local row.
  fixture.imap->deliver("Drafts", record.message.messageID.headerForm());
  // UID 1 is the UID of the copy just delivered to the empty Drafts mailbox, so the local row and
  // the server's copy are the same message and both must go once the send is accepted.
  const MessageID draftRow = fixture.storedMessage(account, "Drafts", IMAPUID(1),
                                                   record.message.messageID.value());
  // The server accepts the message but refuses this one recipient. The send still counts as sent,
  // and the refused address is passed on in the outcome.
  fixture.smtp->script({SubmissionServer::Step::accept({"nobody@example.test"})});
  EventLog events(*fixture.engine);
  const OutboxItemID id = fixture.engine->send(record.id, 0);
  const auto result = events.await<SendResult>([&](auto& r) { return r.outboxItemID == id; });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, SendResult::Outcome::sent({"nobody@example.test"}));
  // The result can arrive while the copy is still being filed and the draft removed, so the queue
  // is drained before the stores are examined.
  fixture.drain(account);
  EXPECT_FALSE(item(id));
  EXPECT_FALSE(fixture.store->draft(record.id));
  EXPECT_TRUE(fixture.imap->messages("Drafts").empty());
  EXPECT_FALSE(fixture.store->message(draftRow));
  // One copy in Sent, whose UID the local row took.
  const auto copies = fixture.imap->messages("Sent");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies.begin()->second.messageIDHeader, record.message.messageID.headerForm());
  const std::vector<StoredMessage> rows = sentRows(record.message.messageID);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().fields.uid, IMAPUID(copies.begin()->first));
  EXPECT_TRUE(fixture.engine->pendingSentCopies(account).empty());
  // As many quits as sessions means that each connection to the submission server was closed in an
  // orderly way.
  EXPECT_EQ(fixture.smtp->quits.load(), fixture.smtp->sessions.load());
}

TEST_F(Sending, ACommitMarkThatCannotBeStoredStopsTheSendBeforeTheEndOfData) {
  online();
  // The commit mark is written with recordProgress. Letting that write fail tests the order the
  // send depends on: mark first, end of data second. In the other order, a crash between the two
  // could leave a delivered message marked as unsent, and a retry would send it twice.
  fixture.store->setHook([](const std::string& operation) {
    if (operation == "recordProgress")
      throw MailError::storage(StorageFailureKind::diskFull, "full");
  });
  const DraftRecord record = draft();
  EventLog events(*fixture.engine);
  const OutboxItemID id = fixture.engine->send(record.id, 0);
  fixture.drain(account);
  // The commit action ran once and threw, and the server has no message, so the error stopped the
  // submission at that point and the step was not repeated.
  EXPECT_EQ(fixture.smtp->commitActions.load(), 1);
  EXPECT_TRUE(fixture.smtp->delivered().empty());
  const OutboxItem failed = *item(id);
  EXPECT_EQ(failed.state, OutboxState::failed);
  EXPECT_EQ(failed.sendPhase, SendPhase::ready); // a retry submits afresh: nothing went out
  const auto results = events.of<SendResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.front().outcome,
            SendResult::Outcome::failed(MailError::storage(StorageFailureKind::diskFull, "full"),
                                        false));
}

TEST_F(Sending, ADeliveredItemIsOnlyCommittedAndItsCopyIsNotFiledTwice) {
  fixture.engine->start();
  const DraftRecord record = draft();
  const OutboxItemID id = fixture.engine->send(record.id, 0);
  // The previous run was accepted and had filed the copy, then stopped before the commit ended.
  fixture.store->markInFlight(id);
  // A due time of now with the flag false puts the item back in the queue, not among the failed
  // ones, and the delivered phase tells the next attempt that just the filing and cleanup remain.
  fixture.store->fail(id, MailError::network(NetworkFailureKind::other, "smtp-accepted"),
                      fixture.clock->now(), false, SendPhase::delivered);
  fixture.imap->deliver("Sent", record.message.messageID.headerForm());
  EventLog events(*fixture.engine);
  fixture.reachability->online = true;
  fixture.drain(account);
  EXPECT_TRUE(fixture.smtp->delivered().empty());
  EXPECT_EQ(fixture.imap->messages("Sent").size(), 1u);
  EXPECT_FALSE(item(id));
  const auto results = events.of<SendResult>();
  ASSERT_EQ(results.size(), 1u);
  // The list of refused recipients is empty because this run never spoke to the submission server
  // and has no answer to take them from.
  EXPECT_EQ(results.front().outcome, SendResult::Outcome::sent({}));

  // Without the copy, the rebuilt message is filed once.
  const DraftRecord second = draft("Second");
  // Offline before the send: online, the send would kick the worker into submitting it at once.
  fixture.reachability->online = false;
  const OutboxItemID other = fixture.engine->send(second.id, 0);
  fixture.store->markInFlight(other);
  fixture.store->fail(other, MailError::network(NetworkFailureKind::other, "smtp-accepted"),
                      fixture.clock->now(), false, SendPhase::delivered);
  fixture.reachability->online = true;
  fixture.drain(account);
  EXPECT_TRUE(fixture.smtp->delivered().empty());
  // One copy is the one the test delivered for the first draft; the other was filed by the engine
  // for the second. Three would mean a copy was filed twice.
  EXPECT_EQ(fixture.imap->messages("Sent").size(), 2u);
}

// An empty state means that the item must be gone. sentFolder arranges the server after the send
// is queued and before the worker runs, and dueAfter, in seconds, is compared only for items left
// in the queue.
struct UncertainCase {
  const char* name;
  std::function<void(OutboxFixture&, const InternetMessageID&)> sentFolder;
  bool sent;
  std::optional<OutboxState> state;
  std::optional<SendPhase> phase;
  double dueAfter;
};

TEST(UncertainSends, AreSettledFromTheSentFolderAndNeverSubmittedAgain) {
  // Only a copy found in Sent proves delivery. Without one the item fails in the committing phase,
  // which also bars cancelling it. If the look itself fails, nothing is known yet, so the item
  // stays queued as unverified, due in 5 seconds, and the user is told nothing. In onlyASubstring
  // the header contains the right ID after a longer one, so a search finds it, but the header as a
  // whole is not that ID.
  const std::vector<UncertainCase> cases = {
      {"present", [](OutboxFixture& f, const InternetMessageID& id) {
         f.imap->deliver("Sent", id.headerForm());
       }, true, std::nullopt, std::nullopt, 0},
      {"absent", [](OutboxFixture&, const InternetMessageID&) {}, false, OutboxState::failed,
       SendPhase::committing, 0},
      {"onlyASubstring", [](OutboxFixture& f, const InternetMessageID& id) {
         f.imap->deliver("Sent", "<x" + id.value() + "> " + id.headerForm());
       }, false, OutboxState::failed, SendPhase::committing, 0},
      {"noSentFolder", [](OutboxFixture& f, const InternetMessageID&) {
         f.imap->removeMailbox("Sent");
       }, false, OutboxState::failed, SendPhase::committing, 0},
      {"lookFails", [](OutboxFixture& f, const InternetMessageID&) {
         f.imap->setHook([](const std::string& operation) {
           if (operation == "examine") throw MailError::network(NetworkFailureKind::timeout, "t");
         });
       }, false, OutboxState::queued, SendPhase::unverified, 5},
  };
  for (const UncertainCase& c : cases) {
    OutboxFixture f;
    const AccountID id = f.storedAccount("ann").id;
    f.start();
    const DraftRecord record = savedDraftToBob(f, id);
    // The server takes the message, but the connection breaks before its answer arrives, so the
    // engine cannot tell whether the message was sent.
    f.smtp->script({SubmissionServer::Step::loseAfterCommit()});
    EventLog events(*f.engine);
    // Offline while the case is arranged, or the worker could submit and look in Sent before
    // sentFolder has set the scene.
    f.reachability->online = false;
    const OutboxItemID item = f.engine->send(record.id, 0);
    if (std::string(c.name) == "noSentFolder") f.refreshFolders(id);
    c.sentFolder(f, record.message.messageID);
    if (std::string(c.name) == "noSentFolder") f.refreshFolders(id);
    f.reachability->online = true;
    f.drain(id);
    f.reachability->online = false;
    // The one delivery is the submission whose answer was lost. A second would mean that the
    // recipient got the message twice, so the count must be 1 in every case, found or not.
    EXPECT_EQ(f.smtp->delivered().size(), 1u) << c.name;
    std::optional<OutboxItem> left;
    for (const OutboxItem& entry : f.items(id)) {
      if (entry.id == item) left = entry;
    }
    EXPECT_EQ(left.has_value(), c.state.has_value()) << c.name;
    if (left && c.state) {
      EXPECT_EQ(left->state, *c.state) << c.name;
      EXPECT_EQ(left->sendPhase, c.phase) << c.name;
      if (*c.state == OutboxState::queued) {
        EXPECT_EQ(left->notBefore, f.clock->now().addingTimeInterval(c.dueAfter)) << c.name;
      }
    }
    const auto results = events.of<SendResult>();
    if (c.sent) {
      ASSERT_EQ(results.size(), 1u) << c.name;
      EXPECT_EQ(results.front().outcome, SendResult::Outcome::sent({})) << c.name;
      EXPECT_EQ(f.imap->messages("Sent").size(), 1u) << c.name; // no copy appended
    } else if (c.state == OutboxState::failed) {
      ASSERT_EQ(results.size(), 1u) << c.name;
      EXPECT_EQ(results.front().outcome,
                SendResult::Outcome::failed(MailError::network(NetworkFailureKind::outcomeUnknown,
                                                               "the message may have been sent"),
                                            false))
          << c.name;
    } else {
      EXPECT_TRUE(results.empty()) << c.name;
    }
  }
}

TEST(UncertainSends, AnItemLeftCommittingByACrashIsSettledNotResubmitted) {
  OutboxFixture f;
  const AccountID id = f.storedAccount("ann").id;
  DraftRecord record{DraftID::generate(), id, {}, std::nullopt, f.clock->now()};
  record.message.messageID = InternetMessageID("crash@example.test");
  record.message.to = {MailAddress("bob@example.test")};
  f.store->saveDraft(record);
  const OutboxItemID item =
      f.store->enqueue(id, OutboxOperation::send(OutboxSend{record.message, record.id, true}),
                       f.clock->now(), f.clock->now())
          ->id;
  // The previous run passed the commit point and died before the server's answer.
  f.store->markInFlight(item);
  // The item is left in flight and committing, with no release or fail after it, which is the
  // state a process that dies at this point leaves in the store.
  f.store->recordProgress(item,
                          MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing"),
                          SendPhase::committing);
  f.imap->deliver("Sent", "<crash@example.test>"); // the server filed it
  f.start();
  f.drain(id);
  // This server object has seen no submission, since the earlier one is only staged in the store.
  // Any delivery here would therefore be a repeat.
  EXPECT_TRUE(f.smtp->delivered().empty());
  EXPECT_TRUE(f.items(id).empty());
  EXPECT_FALSE(f.store->draft(record.id));
}

// The expected fields follow the item, the events, the local row and the account. attempts is the
// count after one failure, so 0 marks failures that do not count against the send; rowRemoved
// concerns the optimistic row in Sent.
struct SendFailureCase {
  const char* name;
  MailError error;
  double ageHours; // how long ago the send was queued
  std::optional<OutboxState> state;
  double dueAfter;
  int64_t attempts;
  std::optional<SendPhase> phase;
  std::optional<bool> willRetry; // none: no sendResult
  bool rowRemoved;
  bool sendPaused;
};

TEST(SendFailures, EachFailureClassLeavesTheSendAsItShould) {
  const MailError other = MailError::network(NetworkFailureKind::other, "451 4.3.0 try later");
  const MailError quota = MailError::rateLimited();
  // Failures for good cost an attempt, report willRetry false and remove the Sent row. Waits for
  // quota, network or sign-in cost nothing and stay silent; authTemporary costs nothing but is
  // reported. The same 451 is retried in 5 seconds when fresh and final at 25 hours. A quota
  // without a stated time waits 60 seconds, and a stated 7200 is cut to 3600.
  const std::vector<SendFailureCase> cases = {
      {"refused554", MailError::protocolViolation(ProtocolIssueKind::commandRejected, "554"), 0,
       OutboxState::failed, 0, 1, SendPhase::ready, false, true, false},
      {"closed421", MailError::protocolViolation(ProtocolIssueKind::serverClosed, "421"), 0,
       OutboxState::queued, 5, 1, SendPhase::ready, true, false, false},
      {"transient451", other, 0, OutboxState::queued, 5, 1, SendPhase::ready, true, false, false},
      {"transientPastTheWindow", other, 25, OutboxState::failed, 0, 1, SendPhase::ready, false,
       true, false},
      {"tls", MailError::tls(TLSFailureKind::untrustedRoot, "x"), 0, OutboxState::failed, 0, 1,
       SendPhase::ready, false, true, false},
      {"rateLimited", MailError::rateLimited(7200), 0, OutboxState::queued, 3600, 0,
       SendPhase::ready, std::nullopt, false, true},
      {"quotaDefault", quota, 0, OutboxState::queued, 60, 0, SendPhase::ready, std::nullopt, false,
       true},
      {"quotaPastTheWindow", quota, 25, OutboxState::failed, 0, 1, SendPhase::ready, false, true,
       false},
      {"offline", MailError::offline(), 0, OutboxState::queued, 30, 0, SendPhase::ready,
       std::nullopt, false, false},
      {"signIn", MailError::auth(true, "535"), 0, OutboxState::queued, 0, 0,
       SendPhase::awaitingSignIn, std::nullopt, false, false},
      {"authTemporary", MailError::auth(false, "454"), 0, OutboxState::queued, 5, 0,
       SendPhase::ready, true, false, false},
      {"cancelled", MailError::cancelled(), 0, OutboxState::queued, 0, 0, SendPhase::ready,
       std::nullopt, false, false},
  };
  for (const SendFailureCase& c : cases) {
    OutboxFixture f;
    const AccountID id = f.storedAccount("ann").id;
    f.engine->start();
    const DraftRecord record = savedDraftToBob(f, id);
    const OutboxItemID item = f.engine->send(record.id, 0);
    // The clock moves while the device is offline, so the first attempt already meets an old send:
    // 25 hours is 90000 seconds.
    f.clock->advance(c.ageHours * 3600);
    // Twice: a cancelled attempt puts the send back due at once, and the drain's own kick may
    // make the worker take it once more.
    f.smtp->script({SubmissionServer::Step::fail(c.error), SubmissionServer::Step::fail(c.error)});
    EventLog events(*f.engine);
    f.reachability->online = true;
    f.drain(id);
    f.reachability->online = false;
    std::optional<OutboxItem> left;
    for (const OutboxItem& entry : f.items(id)) {
      if (entry.id == item) left = entry;
    }
    // No failure class drops the item silently; it stays either queued or failed, so the user can
    // still act on it.
    ASSERT_TRUE(left) << c.name;
    EXPECT_EQ(left->state, c.state) << c.name;
    EXPECT_EQ(left->attemptCount, c.attempts) << c.name;
    EXPECT_EQ(left->sendPhase, c.phase) << c.name;
    if (c.state == OutboxState::queued) {
      EXPECT_EQ(left->notBefore, f.clock->now().addingTimeInterval(c.dueAfter)) << c.name;
    }
    const auto results = events.of<SendResult>();
    ASSERT_EQ(results.size(), c.willRetry ? 1u : 0u) << c.name;
    if (c.willRetry) {
      EXPECT_EQ(results.front().outcome, SendResult::Outcome::failed(c.error, *c.willRetry))
          << c.name;
    }
    const auto rows = f.store->messages(id, record.message.messageID);
    EXPECT_EQ(rows.empty(), c.rowRemoved) << c.name;
    // The pause times are guarded by the engine's isolation: isolated() hands the lambda a Held
    // token, and both getters require it. They are therefore read together in one pass and checked
    // outside it.
    auto runtime = f.engine->core().runtime(id);
    const auto [imapPause, sendPause] =
        f.engine->core().isolated([&](const ActorMutex::Held& held) {
          return std::make_pair(runtime->pausedUntil(held), runtime->sendPausedUntil(held));
        });
    EXPECT_FALSE(imapPause) << c.name; // a submission server's pause never stops IMAP work
    EXPECT_EQ(sendPause.has_value(), c.sendPaused) << c.name;
    EXPECT_EQ(f.engine->core().accounts().summary(runtime).sendingNeedsSignIn,
              c.phase == SendPhase::awaitingSignIn)
        << c.name;
  }
}

TEST_F(Sending, APausedSubmissionServerHoldsSendsButNotMailboxWork) {
  online();
  const MessageID message = fixture.syncedMessage(account, "INBOX", "m@x.test");
  fixture.reachability->online = false;
  const DraftRecord first = draft("First");
  const DraftRecord second = draft("Second");
  fixture.engine->send(first.id, 0);
  fixture.engine->send(second.id, 0);
  // The flag change becomes due one second after the sends, so it stands behind them in due order.
  // It gets through only if the paused sends are passed over and do not block the queue.
  fixture.clock->advance(1);
  fixture.engine->markRead({message}, true);
  fixture.smtp->script({SubmissionServer::Step::fail(MailError::rateLimited(600))});
  fixture.reachability->online = true;
  fixture.drain(account);
  EXPECT_EQ(fixture.smtp->sessions.load(), 1); // the second send waits out the pause
  EXPECT_EQ(fixture.imap->logged("storeFlags").size(), 1u);
  // The pause was 600 seconds, so this step lands exactly on its end, where both sends must be
  // free to go.
  fixture.advanceAndDrain(account, 600);
  fixture.drain(account);
  EXPECT_EQ(fixture.smtp->delivered().size(), 2u);
}

TEST_F(Sending, ThreeSignInFailuresParkTheSendUntilTheAccountSignsInAgain) {
  online();
  // This refusal stays in force for each sign-in until it is cleared with an empty value further
  // down; a scripted step would cover a single session.
  fixture.smtp->failAuthentication(MailError::auth(false, "454 4.7.0 try later"));
  const DraftRecord record = draft();
  const OutboxItemID id = fixture.engine->send(record.id, 0);
  fixture.drain(account);
  EXPECT_EQ(item(id)->sendPhase, SendPhase::ready);
  // Five seconds is the retry delay after a temporary sign-in failure. The attempts thus fall at
  // 0, 5 and 10 seconds, the first two leave the send ready, and the third parks it.
  fixture.advanceAndDrain(account, 5);
  fixture.drain(account);
  EXPECT_EQ(item(id)->sendPhase, SendPhase::ready);
  fixture.advanceAndDrain(account, 5);
  fixture.drain(account);
  EXPECT_EQ(item(id)->sendPhase, SendPhase::awaitingSignIn);
  EXPECT_EQ(fixture.smtp->authentications.load(), 3);
  EXPECT_TRUE(fixture.engine->core()
                  .accounts()
                  .summary(fixture.engine->core().runtime(account))
                  .sendingNeedsSignIn);
  fixture.advanceAndDrain(account, 3600);
  EXPECT_EQ(fixture.smtp->authentications.load(), 3); // parked: never handed out

  // A failed send whose last error was an authentication error comes back too.
  fixture.reachability->online = false;
  const DraftRecord other = draft("Other");
  const OutboxItemID failed = fixture.engine->send(other.id, 0);
  fixture.store->markInFlight(failed);
  // This send is failed for good, not parked, but its last error is an authentication error and
  // its phase is still ready, so nothing was submitted and new credentials can revive it.
  fixture.store->fail(failed, MailError::auth(false, "x"), std::nullopt, true, SendPhase::ready);
  fixture.smtp->failAuthentication(std::nullopt);
  fixture.reachability->online = true;
  fixture.engine->reauthorize(account, Credentials::password("new"));
  fixture.drain(account);
  // Two deliveries: the parked send and the failed one. Signing in again has to release both
  // kinds.
  EXPECT_EQ(fixture.smtp->delivered().size(), 2u);
  EXPECT_TRUE(fixture.items(account).empty());
}

TEST_F(Sending, ARefusedOAuthTokenGetsOneNewSessionWithARefreshedOne) {
  for (const bool oauth : {true, false}) {
    OutboxFixture f;
    const AccountID id = f.storedAccount("ann").id;
    f.provider->stored = oauth ? Credentials::oauth("old", "refresh", Date(0))
                               : Credentials::password("secret");
    f.provider->refreshed = Credentials::oauth("new", "refresh", Date(0));
    // The refusal also covers the refreshed token, so the test shows where the retries stop as
    // well as that there is one.
    f.smtp->failAuthentication(MailError::auth(true, "535"));
    f.start();
    const DraftRecord record = savedDraftToBob(f, id);
    f.engine->send(record.id, 0);
    f.drain(id);
    // With OAuth the refused token leads to one forced refresh and a second session, and a second
    // refusal ends it: 2 sign-ins, not 3. A password cannot be refreshed, so trying it again would
    // only repeat the refusal, and it gets 1.
    EXPECT_EQ(f.smtp->authentications.load(), oauth ? 2 : 1) << oauth;
    EXPECT_EQ(f.smtp->sessions.load(), oauth ? 2 : 1) << oauth;
    EXPECT_EQ(f.provider->forcedCalls.load(), oauth ? 1 : 0) << oauth;
  }
}

} // namespace zarodido::outbox_send_test
