// Drafts through the store: saving replaces the whole row, the list order, damaged rows, and the
// links that outlive or follow the draft.

#include "MessageIndexTestSupport.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using storage_test::thrownMailError;

// The tests lean on the base fixture for the store, its two accounts and the raw SQL helpers.
// Drafts are built in memory by makeDraft and reach the table only when a test saves them.
class StoreDrafts : public message_index_test::MessageIndexFixture {
protected:
  // A larger updated number means a newer draft. The source link starts empty, so a test that
  // needs one sets it on the returned record before saving.
  DraftRecord makeDraft(const std::string& id, double updated, const std::string& subject = "s",
                        const AccountID& owner = AccountID("acct")) {
    OutgoingMessage message;
    message.subject = subject;
    message.to = {MailAddress(std::nullopt, "bob@example.org")};
    return DraftRecord{DraftID(id), owner, message, std::nullopt, Date(updated)};
  }

  // Keeps the order the store returns, so the callers' comparisons check sorting as well as
  // content. Passing nullopt lists the drafts of every account.
  std::vector<std::string> listedIDs(const std::optional<AccountID>& owner) {
    std::vector<std::string> ids;
    for (const DraftRecord& d : store.drafts(owner))
      ids.push_back(d.id.rawValue());
    return ids;
  }
};

TEST_F(StoreDrafts, SavingAgainReplacesEveryColumn) {
  const MessageID source = upsertOne(summary(1, "a@x")).id;
  store.saveDraft(makeDraft("D1", 100, "first"));
  // The second save is older (50 against 100) and has another owner. A store that kept the newer
  // date, or left the owner column alone on a conflict, would fail the whole-record comparison
  // below.
  DraftRecord second = makeDraft("D1", 50, "second", otherAccount);
  second.sourceMessageID = source;
  store.saveDraft(second);

  EXPECT_EQ(store.draft(DraftID("D1")), second);
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), 1);
}

TEST_F(StoreDrafts, UnknownAccountIsRefusedAndStoresNothing) {
  const auto error =
      thrownMailError([&] { store.saveDraft(makeDraft("D1", 1, "s", AccountID("nobody"))); });
  EXPECT_EQ(error, MailError::storage(StorageFailureKind::notFound, "account not found"));
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), 0);
}

TEST_F(StoreDrafts, ListsNewestFirstThenByIDAcrossOrOneAccount) {
  // Saved out of order on purpose, so insertion order cannot pass for sorting. C is newest at 30,
  // A and B tie at 10 and fall back to their ids, and Z at 5 comes last.
  store.saveDraft(makeDraft("B", 10));
  store.saveDraft(makeDraft("C", 30, "s", otherAccount));
  store.saveDraft(makeDraft("A", 10));
  store.saveDraft(makeDraft("Z", 5));

  EXPECT_EQ(listedIDs(std::nullopt), (std::vector<std::string>{"C", "A", "B", "Z"}));
  EXPECT_EQ(listedIDs(account), (std::vector<std::string>{"A", "B", "Z"}));
  EXPECT_EQ(listedIDs(AccountID("nobody")), std::vector<std::string>{});
}

TEST_F(StoreDrafts, DamagedPayloadIsSkippedVisiblyAndFailsASingleRead) {
  store.saveDraft(makeDraft("good", 1));
  store.saveDraft(makeDraft("bad", 2));
  // Only the payload is spoiled; the row keeps its id, owner and date, which is why the store can
  // still name the draft and delete it.
  exec("UPDATE drafts SET payload = X'7B7B' WHERE id = 'bad'");

  EXPECT_EQ(listedIDs(std::nullopt), std::vector<std::string>{"good"});
  EXPECT_EQ(store.undecodableDraftIDs(std::nullopt), std::vector<DraftID>{DraftID("bad")});
  EXPECT_EQ(thrownMailError([&] { store.draft(DraftID("bad")); }),
            MailError::storage(StorageFailureKind::corrupted,
                               "stored value is not decodable as OutgoingMessage"));
  // Still there to be deleted.
  store.deleteDraft(DraftID("bad"));
  EXPECT_EQ(store.undecodableDraftIDs(std::nullopt), std::vector<DraftID>{});
}

TEST_F(StoreDrafts, SavingWithItsUploadStoresBothOrNeither) {
  // The two saves differ in text and in the earliest sending time. One queued item must remain,
  // with its time moved from 5 to 9.
  store.saveDraftQueuingUpload(makeDraft("D1", 1, "first"), Date(5), Date(1));
  store.saveDraftQueuingUpload(makeDraft("D1", 2, "second"), Date(9), Date(2));
  EXPECT_EQ(store.draft(DraftID("D1"))->message.subject, "second");
  const std::vector<OutboxItem> items = store.items(account);
  ASSERT_EQ(items.size(), 1u) << "a second save folds into the queued upload";
  EXPECT_EQ(items[0].operation, OutboxOperation::saveDraft(DraftID("D1")));
  EXPECT_EQ(items[0].notBefore, Date(9));

  // The queueing fails after the draft's row is written: the row goes with it.
  exec("CREATE TRIGGER refuse_uploads BEFORE INSERT ON outbox BEGIN "
       "SELECT RAISE(ABORT, 'refused'); END");
  // thrownMailError gives nullopt when nothing was thrown, so this asks only that the refusal
  // surfaces as some MailError.
  EXPECT_NE(thrownMailError([&] {
              store.saveDraftQueuingUpload(makeDraft("D2", 3), Date(0), Date(3));
            }),
            std::nullopt);
  EXPECT_EQ(store.draft(DraftID("D2")), std::nullopt);
  EXPECT_EQ(store.items(account).size(), 1u);
}

TEST_F(StoreDrafts, MissingIDsAreNoError) {
  EXPECT_EQ(store.draft(DraftID("none")), std::nullopt);
  EXPECT_EQ(thrownMailError([&] { store.deleteDraft(DraftID("none")); }), std::nullopt);
}

TEST_F(StoreDrafts, DeletingLeavesItsOutboxItemsAndRemovingTheSourceClearsTheLink) {
  const MessageID source = upsertOne(summary(1, "a@x")).id;
  DraftRecord draft = makeDraft("D1", 1);
  draft.sourceMessageID = source;
  store.saveDraft(draft);
  store.saveDraft(makeDraft("D2", 1));
  // Saving a draft on its own queues nothing, so this is the single item counted after the
  // deletion.
  store.enqueue(account, OutboxOperation::saveDraft(DraftID("D2")), Date(0), Date(0));

  store.deleteDraft(DraftID("D2"));
  EXPECT_EQ(store.items(account).size(), 1u);

  // Only the link is cleared: reading through the result below needs the draft itself to be still
  // there.
  store.removeMessages({source});
  EXPECT_EQ(store.draft(DraftID("D1"))->sourceMessageID, std::nullopt);
}

TEST_F(StoreDrafts, AccountDeletionTakesItsDrafts) {
  store.saveDraft(makeDraft("D1", 1));
  store.saveDraft(makeDraft("D2", 1, "s", otherAccount));
  store.deleteAccount(account);
  EXPECT_EQ(listedIDs(std::nullopt), std::vector<std::string>{"D2"});
}

} // namespace
} // namespace zarodido
