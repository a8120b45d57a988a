// Removal of messages (by UID, by id, by age) with everything hanging on them, and the three
// reads synchronisation compares with the server.

#include "MessageIndexTestSupport.h"
#include "StorageTestSupport.h"
#include "Support/Concurrency/Cancellation.h"

#include <algorithm>
#include <stop_token>

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using message_index_test::indexTestBaseDate;
using storage_test::thrownMailError;

class StoreRemoval : public message_index_test::MessageIndexFixture {
protected:
  OutboxOperation flagOp(MessageID id) {
    return OutboxOperation::setFlags(OutboxMessageRef{id, inbox}, FlagOperation::add,
                                     MessageFlags(MessageFlags::System(4), {}));
  }
  int64_t messageCount() { return count("SELECT count(*) FROM messages"); }
};

TEST_F(StoreRemoval, ByUIDRemovesOnlyKnownOnesInGivenOrderWithThreadsAndCounters) {
  const MessageID a = upsertOne(summary(10, "a@x", 1)).id;
  const MessageID b = upsertOne(summary(20, "b@x", 2)).id;
  const MessageID kept = upsertOne(summary(30, "c@x", 3)).id;
  ASSERT_EQ(store.folder(inbox)->totalCount, 3);

  EXPECT_EQ(store.removeMessages(inbox, {IMAPUID(20), IMAPUID(99), IMAPUID(10)}),
            (std::vector<MessageID>{b, a}));
  EXPECT_EQ(store.message(kept).has_value(), true);
  EXPECT_EQ(store.folder(inbox)->totalCount, 1);
  EXPECT_EQ(count("SELECT count(*) FROM threads"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM message_search"), 1);
  expectInvariants();
}

TEST_F(StoreRemoval, KeepsAnInFlightItemButDeletesQueuedOnes) {
  const MessageID a = upsertOne(summary(10, "a@x")).id;
  const MessageID b = upsertOne(summary(11, "b@x")).id;
  const auto inFlight = store.enqueue(account, flagOp(a), Date(0), Date(0));
  ASSERT_TRUE(store.markInFlight(inFlight->id));
  store.enqueue(account, flagOp(b), Date(0), Date(0));

  store.removeMessages({a, b, MessageID(999)});
  const std::vector<OutboxItem> left = store.items(account);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, inFlight->id);
  EXPECT_EQ(messageCount(), 0);
  expectInvariants();
}

// A removal larger than one slice of its statements: every slice's rows go with what hangs on
// them, and the answer keeps the order given (an unknown UID skipped, a repeated one counted once).
TEST_F(StoreRemoval, ALargeRemovalTakesEverySliceWithWhatHangsOnIt) {
  constexpr uint32_t messages = 600;
  std::vector<MessageIndexFields> summaries;
  for (uint32_t uid = 1; uid <= messages + 1; ++uid)
    summaries.push_back(summary(uid, "m" + std::to_string(uid) + "@x"));
  const std::vector<MessageUpsertResult> stored = upsert(summaries);
  const MessageID kept = stored.back().id; // UID 601
  const MessageID inLastSlice = stored[549].id;
  store.enqueue(account, flagOp(inLastSlice), Date(0), Date(0));
  exec("INSERT INTO drafts(id, account_id, payload, source_message_id, updated_at) VALUES ('dr', "
       "?, x'00', ?, 0)",
       {account, stored[299].id});

  std::vector<IMAPUID> gone = {IMAPUID(9999)};
  std::vector<MessageID> expected;
  for (uint32_t uid = messages; uid >= 1; --uid) {
    gone.push_back(IMAPUID(uid));
    expected.push_back(stored[uid - 1].id);
  }
  gone.push_back(IMAPUID(300));
  EXPECT_EQ(store.removeMessages(inbox, gone), expected);
  EXPECT_EQ(messageCount(), 1);
  EXPECT_TRUE(store.message(kept).has_value());
  EXPECT_EQ(store.folder(inbox)->totalCount, 1);
  EXPECT_EQ(count("SELECT count(*) FROM message_search"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM drafts WHERE source_message_id IS NULL"), 1);
  expectInvariants();
}

TEST_F(StoreRemoval, PruneSparesWhatTheServerOrTheOutboxStillNeeds) {
  const double cutoff = indexTestBaseDate + 100;
  struct Case {
    const char* name;
    std::optional<uint32_t> uid;
    double seconds;                       // date, relative to the base
    std::optional<double> arrivalSeconds; // internal_date, relative to the base
    const char* localState;
    bool queued;
    bool pruned;
  };
  const std::vector<Case> cases = {
      {"old synced copy", 1, 0, std::nullopt, "synced", false, true},
      {"old by arrival date though dated late", 2, 500, 10.0, "synced", false, true},
      {"arrival date exactly the cutoff", 3, 0, 100.0, "synced", false, false},
      {"dated exactly the cutoff without arrival", 4, 100, std::nullopt, "synced", false, false},
      {"without UID", std::nullopt, 0, std::nullopt, "synced", false, false},
      {"pending move", 5, 0, std::nullopt, "pendingMove", false, false},
      {"pending delete", 6, 0, std::nullopt, "pendingDelete", false, false},
      {"queued outbox item", 7, 0, std::nullopt, "synced", true, false},
  };
  std::vector<MessageID> expected;
  std::vector<std::pair<std::string, MessageID>> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const MessageID id = upsertOne(summary(c.uid, "m" + std::to_string(i) + "@x", c.seconds)).id;
    if (c.arrivalSeconds)
      exec("UPDATE messages SET internal_date = ? WHERE id = ?",
           {Date(indexTestBaseDate + *c.arrivalSeconds), id});
    exec("UPDATE messages SET local_state = ? WHERE id = ?", {c.localState, id});
    if (c.queued)
      store.enqueue(account, flagOp(id), Date(0), Date(0));
    if (c.pruned)
      expected.push_back(id);
    ids.emplace_back(c.name, id);
  }
  // Another account's old mail is not touched.
  MessageIndexFields foreign = summary(1, "f@x", 0);
  foreign.accountID = otherAccount;
  foreign.folderID = otherInbox;
  const MessageID other = upsertOne(foreign).id;

  EXPECT_EQ(store.pruneMessages(account, Date(cutoff)), expected);
  for (const auto& [name, id] : ids) {
    const bool gone = !store.message(id).has_value();
    EXPECT_EQ(gone, std::find(expected.begin(), expected.end(), id) != expected.end()) << name;
  }
  EXPECT_TRUE(store.message(other).has_value());
  expectInvariants();
}

TEST_F(StoreRemoval, LocalEntriesListServerCopiesFromAUIDUpwards) {
  const MessageID a = upsertOne(summary(5, "a@x")).id;
  const MessageID b = upsertOne(summary(9, "b@x")).id;
  upsertOne(summary(std::nullopt, "local@x"));
  exec("UPDATE messages SET local_state = 'pendingDelete', flags_keywords = '[\"$x\"]', mod_seq "
       "= 42 WHERE id = ?",
       {b});
  exec("UPDATE messages SET flags_keywords = 'not json' WHERE id = ?", {a});

  const std::vector<LocalUIDEntry> all = store.localEntries(inbox, std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (LocalUIDEntry{a, IMAPUID(5), MessageFlags{}, std::nullopt}));
  EXPECT_EQ(all[1].id, b);
  EXPECT_EQ(all[1].flags.keywords, std::set<std::string>{"$x"});
  EXPECT_EQ(all[1].modSeq, ModSeq(42));
  EXPECT_EQ(store.localEntries(inbox, IMAPUID(6)).size(), 1u);
  EXPECT_EQ(store.localEntries(inbox, IMAPUID(10)).size(), 0u);
}

TEST_F(StoreRemoval, MissingBodiesAreSyncedServerCopiesNewestFirst) {
  const MessageID older = upsertOne(summary(1, "a@x", 10)).id;
  const MessageID newer = upsertOne(summary(2, "b@x", 20)).id;
  const MessageID sameDate = upsertOne(summary(3, "c@x", 20)).id;
  const MessageID partial = upsertOne(summary(4, "d@x", 30)).id;
  const MessageID moving = upsertOne(summary(5, "e@x", 30)).id;
  upsertOne(summary(std::nullopt, "f@x", 30));
  exec("UPDATE messages SET body_state = 'partial' WHERE id = ?", {partial});
  exec("UPDATE messages SET local_state = 'pendingMove' WHERE id = ?", {moving});

  EXPECT_EQ(store.messagesMissingBody(inbox, 10, 0),
            (std::vector<MessageID>{sameDate, newer, older}));
  EXPECT_EQ(store.messagesMissingBody(inbox, 0, -5), std::vector<MessageID>{sameDate});
  EXPECT_EQ(store.messagesMissingBody(inbox, 1, 2), std::vector<MessageID>{older});
  EXPECT_EQ(store.localServerCount(inbox), 5); // the moved-in row a sync bound stands for its copy
  EXPECT_EQ(store.localServerCount(trash), 0);
}

TEST_F(StoreRemoval, ServerCountLeavesOutEveryRowInNoKnownStateOrWithoutUID) {
  // States that sort before, between and after "pendingDelete", "pendingMove" and "synced", and
  // rows without a UID in each: only the rows with a UID count, synced, moved in (bound by a sync
  // to their copy) or pending deletion (the server holds the message at its UID until it is
  // expunged), in their own folder.
  struct Row {
    std::optional<uint32_t> uid;
    const char* state;
    bool counts;
  };
  const std::vector<Row> rows = {
      {1, "synced", true},
      {2, "pendingDelete", true},
      {10, "pendingDeletd", false},
      {11, "pendingDeletf", false},
      {3, "pendingMove", true},
      {8, "pendingMovf", false},
      {9, "pendingMovd", false},
      {4, "synced-later", false},
      {5, "zz", false},
      {std::nullopt, "synced", false},
      {std::nullopt, "zz", false},
      {6, "synced", true},
      {std::nullopt, "pendingMove", false},
      {std::nullopt, "pendingDelete", false},
  };
  int64_t expected = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MessageID id = upsertOne(summary(rows[i].uid, "m" + std::to_string(i) + "@x")).id;
    exec("UPDATE messages SET local_state = ? WHERE id = ?", {std::string(rows[i].state), id});
    expected += rows[i].counts ? 1 : 0;
  }
  MessageIndexFields elsewhere = summary(7, "other@x");
  elsewhere.folderID = trash;
  upsertOne(elsewhere);
  EXPECT_EQ(store.localServerCount(inbox), expected);
  EXPECT_EQ(store.localServerCount(trash), 1);
}

TEST_F(StoreRemoval, CancelledRemovalChangesNothing) {
  const MessageID a = upsertOne(summary(1, "a@x")).id;
  std::stop_source source;
  source.request_stop();
  {
    StopTokenScope cancelled(source.get_token());
    EXPECT_EQ(thrownMailError([&] { store.removeMessages({a}); }), MailError::cancelled());
    EXPECT_EQ(thrownMailError([&] { store.localServerCount(inbox); }), MailError::cancelled());
    // Text with no searchable term needs no statement, but the caller still learns it was
    // cancelled.
    SearchQuery nothingToSearch;
    nothingToSearch.text = "\"() *";
    EXPECT_EQ(thrownMailError([&] { store.search(nothingToSearch); }), MailError::cancelled());
  }
  EXPECT_TRUE(store.message(a).has_value());
}

TEST_F(StoreRemoval, RecentHTMLBodiesBelowOneAnswerEmptyEvenWhenClosed) {
  store.close();
  EXPECT_TRUE(store.cachedHTMLBodies(0).empty());
  const std::optional<MailError> closed = thrownMailError([&] { store.cachedHTMLBodies(1); });
  ASSERT_TRUE(closed.has_value());
  EXPECT_NE(closed->as<MailError::Storage>(), nullptr) << *closed;
}

} // namespace
} // namespace zarodido
