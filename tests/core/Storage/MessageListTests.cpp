/*
 * Checks which messages MessageList returns for a query, in what order, and how paging goes on. A
 * test stores messages with chosen dates and flags through the index, sometimes sets a local state
 * by SQL, then runs the query in a read and compares ids. The walk helper feeds the cursor of one
 * page into the next until none is left, so the joined pages must equal the whole list whatever
 * the limit. Message ids rise in the order of insertion, and the tests lean on that: rows with
 * equal dates are expected with the highest id first.
 */
#include "Storage/MessageList.h"

#include "MessageIndexTestSupport.h"
#include "Storage/Threading.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using message_index_test::MessageIndexFixture;

class MessageListTest : public MessageIndexFixture {
protected:
  /// Stores a message in folder with the given date offset and flag bits; answers its id.
  MessageID add(FolderID folder, double seconds, int64_t flags = 0, bool attachments = false,
                AccountID owner = AccountID("acct")) {
    MessageIndexFields fields = summary(nextUID, "m" + std::to_string(nextUID) + "@x.org", seconds);
    ++nextUID;
    fields.accountID = owner;
    fields.folderID = folder;
    fields.flags = MessageFlags(MessageFlags::System(flags), {});
    fields.hasAttachments = attachments;
    return upsertOne(fields).id;
  }

  /// A reply to parentID from the same sender, so it joins the parent's thread.
  MessageID reply(FolderID folder, const std::string& parentID, double seconds, int64_t flags = 0) {
    MessageIndexFields fields = summary(nextUID, "r" + std::to_string(nextUID) + "@x.org", seconds);
    ++nextUID;
    fields.folderID = folder;
    // Threading goes by this reference. The account is left at the summary's default, so the
    // folder must belong to that account or the upsert fails.
    fields.threading.references = {InternetMessageID(parentID)};
    fields.flags = MessageFlags(MessageFlags::System(flags), {});
    return upsertOne(fields).id;
  }

  MessageListPage page(const MessageQuery& query) {
    return store.read([&](SQLiteDatabase& db) { return MessageList::list(db, query); });
  }

  /// Every page of the query, following the cursors; the ids in list order.
  std::vector<MessageID> walk(MessageQuery query) {
    std::vector<MessageID> ids;
    // The bound stops a cursor that does not move forward from looping for ever; the test then
    // fails instead of hanging.
    for (int pages = 0; pages < 100; ++pages) {
      const MessageListPage current = page(query);
      for (const MessageListRow& row : current.rows)
        ids.push_back(row.id);
      if (!current.nextCursor)
        return ids;
      query.cursor = current.nextCursor;
    }
    ADD_FAILURE() << "paging did not end";
    return ids;
  }

  static std::vector<MessageID> ids(const MessageListPage& listed) {
    std::vector<MessageID> result;
    for (const MessageListRow& row : listed.rows)
      result.push_back(row.id);
    return result;
  }

  static MessageQuery query(MessageQuery::Scope scope, int64_t limit = 50) {
    MessageQuery q;
    q.scope = std::move(scope);
    q.limit = limit;
    return q;
  }

  uint32_t nextUID = 1;
};

TEST_F(MessageListTest, KeysetPagingWalksEqualDatesByIdAndSkipsHiddenRows) {
  // Dates: a=30, b=20, c=20, d=20, e=10; plus hidden rows among them.
  const MessageID e = add(inbox, 10);
  const MessageID b = add(inbox, 20);
  const MessageID c = add(inbox, 20);
  // Flag bit 8 marks it deleted. It shares its date with three listed rows and lies between c and
  // d by id, so a page break can fall right beside it.
  const MessageID hiddenDeleted = add(inbox, 20, 8);
  const MessageID d = add(inbox, 20);
  const MessageID a = add(inbox, 30);
  const MessageID hiddenPending = add(inbox, 25);
  exec("UPDATE messages SET local_state = 'pendingDelete' WHERE id = ?", {hiddenPending});
  const std::vector<MessageID> expected = {a, d, c, b, e};

  // Equal dates are listed by descending id, so d, c, b. With limit 2 the pages are a d, c b, e:
  // the first break falls inside the run of equal dates. Limits 5 and 6 cover a page just full and
  // one not filled.
  for (int64_t limit : {1, 2, 3, 5, 6}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    EXPECT_EQ(walk(query(MessageQuery::Scope::folder(inbox), limit)), expected);
  }
  // A cursor on the first of two equal dates continues with the second.
  MessageQuery afterD = query(MessageQuery::Scope::folder(inbox), 1);
  // A cursor by date alone would either repeat d or skip c and b; the id settles where to go on.
  afterD.cursor = PageCursor{Date(message_index_test::indexTestBaseDate + 20), d};
  EXPECT_EQ(ids(page(afterD)), std::vector<MessageID>{c});
  (void)hiddenDeleted;
}

TEST_F(MessageListTest, PageEndsExactlyAtTheLimitAndTheCursorSurvivesItsRowGoing) {
  const MessageID oldest = add(inbox, 1);
  const MessageID middle = add(inbox, 2);
  const MessageID newest = add(inbox, 3);

  // Three rows fill a page of three exactly. There is no cursor, so a full page is not by itself
  // taken as a sign that more follows.
  const MessageListPage all = page(query(MessageQuery::Scope::folder(inbox), 3));
  EXPECT_EQ(ids(all), (std::vector<MessageID>{newest, middle, oldest}));
  EXPECT_EQ(all.nextCursor, std::nullopt);

  MessageQuery q = query(MessageQuery::Scope::folder(inbox), 2);
  const MessageListPage first = page(q);
  EXPECT_EQ(ids(first), (std::vector<MessageID>{newest, middle}));
  ASSERT_TRUE(first.nextCursor.has_value());
  EXPECT_EQ(*first.nextCursor,
            (PageCursor{Date(message_index_test::indexTestBaseDate + 2), middle}));

  // The row under the cursor is removed between two pages: the cursor is a position, not a row.
  exec("DELETE FROM messages WHERE id = ?", {middle});
  // The cursor holds the date and id of a row that is gone, and the list goes on with the first
  // row below that position.
  q.cursor = first.nextCursor;
  const MessageListPage second = page(q);
  EXPECT_EQ(ids(second), std::vector<MessageID>{oldest});
  EXPECT_EQ(second.nextCursor, std::nullopt);
}

TEST_F(MessageListTest, LimitIsClampedToOneThroughFiveHundred) {
  std::vector<MessageIndexFields> many;
  // One row more than the largest page, so even a page of 500 leaves something below it and each
  // case has a next cursor.
  for (uint32_t uid = 1; uid <= 501; ++uid)
    many.push_back(summary(uid, "", uid));
  upsert(many);
  struct Case {
    int64_t limit;
    size_t rows;
  };
  for (const Case& c :
       std::vector<Case>{{0, 1}, {-7, 1}, {1, 1}, {500, 500}, {501, 500}, {100000, 500}}) {
    SCOPED_TRACE(c.limit);
    const MessageListPage listed = page(query(MessageQuery::Scope::folder(inbox), c.limit));
    EXPECT_EQ(listed.rows.size(), c.rows);
    EXPECT_TRUE(listed.nextCursor.has_value());
  }
}

TEST_F(MessageListTest, ScopesSelectTheirFoldersAndLeaveOutTrashAndJunkWhereTheySay) {
  constexpr int64_t flagged = 4;
  const MessageID inInbox = add(inbox, 1, flagged);
  const MessageID inArchive = add(archive, 2);
  const MessageID inTrash = add(trash, 3, flagged);
  const MessageID inJunk = add(junk, 4, flagged);
  const MessageID otherInInbox = add(otherInbox, 5, flagged, false, otherAccount);
  const MessageID otherInTrash = add(otherTrash, 6, flagged, false, otherAccount);

  struct Case {
    std::string name;
    MessageQuery::Scope scope;
    std::set<MessageID> expected;
  };
  // The account and starred scopes leave out trash and junk, even for flagged messages, whereas
  // asking for the trash role lists trash. A role scope without an account takes in both accounts.
  const std::vector<Case> cases = {
      {"folder", MessageQuery::Scope::folder(inbox), {inInbox}},
      {"inbox role, all accounts",
       MessageQuery::Scope::role(FolderRole::inbox),
       {inInbox, otherInInbox}},
      {"inbox role, one account",
       MessageQuery::Scope::role(FolderRole::inbox, otherAccount),
       {otherInInbox}},
      {"trash role lists trash",
       MessageQuery::Scope::role(FolderRole::trash),
       {inTrash, otherInTrash}},
      {"account", MessageQuery::Scope::account(account), {inInbox, inArchive}},
      {"starred, all accounts", MessageQuery::Scope::starred(), {inInbox, otherInInbox}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No message here refers to another, so each is a thread of its own and grouping must not
    // change the set.
    for (bool grouped : {false, true}) {
      MessageQuery q = query(c.scope);
      q.groupByThread = grouped;
      const std::vector<MessageID> listed = ids(page(q));
      EXPECT_EQ(std::set<MessageID>(listed.begin(), listed.end()), c.expected) << grouped;
    }
  }
  (void)inJunk;
}

// What was stored after a mark: in the order it was stored, whatever its dates, each message once,
// the scope's folders and hidden rows as in every list, page by page up from the last row's id.
TEST_F(MessageListTest, StoredAfterListsWhatCameInSinceInStoreOrderPageByPage) {
  const MessageID before = add(inbox, 50);
  const MessageID late = add(inbox, 90);
  const MessageID early = add(inbox, 10); // stored later, dated earlier
  const MessageID filed = add(archive, 30);
  const MessageID replied = reply(inbox, "m3@x.org", 40); // joins early's thread: listed on its own
  const MessageID trashed = add(trash, 60);
  const MessageID deleted = add(inbox, 70, 8);
  const MessageID other = add(otherInbox, 80, 0, false, otherAccount);
  const MessageID last = add(inbox, 20);

  struct Case {
    std::string name;
    MessageQuery::Scope scope;
    MessageID after;
    std::vector<MessageID> expected;
  };
  // Dates play no part: late (90) comes before early (10) because it was stored first. The trashed
  // row stays out of the account list, and the deleted one out of each list. In the last case the
  // mark is the newest row itself, which shows that a mark is not included.
  const std::vector<Case> cases = {
      {"account", MessageQuery::Scope::account(account), before, {late, early, filed, replied, last}},
      {"account, later mark", MessageQuery::Scope::account(account), filed, {replied, last}},
      {"folder", MessageQuery::Scope::folder(inbox), before, {late, early, replied, last}},
      {"trash role", MessageQuery::Scope::role(FolderRole::trash), before, {trashed}},
      {"other account", MessageQuery::Scope::account(otherAccount), before, {other}},
      {"nothing since", MessageQuery::Scope::account(account), last, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int64_t limit : {1, 2, 50}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      MessageQuery q = query(c.scope, limit);
      q.groupByThread = true; // not used
      q.storedAfter = c.after;
      std::vector<MessageID> listed;
      for (int pages = 0; pages < 20; ++pages) {
        const MessageListPage current = page(q);
        for (const MessageListRow& row : current.rows) listed.push_back(row.id);
        EXPECT_LE(static_cast<int64_t>(current.rows.size()), limit);
        // The cursor serves here only to say that more follows; the next page starts from the last
        // row's id, set as the new mark. With limit 2 the first case gives late early, filed
        // replied, last.
        if (!current.nextCursor) break;
        ASSERT_FALSE(current.rows.empty());
        q.storedAfter = current.rows.back().id;
      }
      EXPECT_EQ(listed, c.expected);
    }
  }
  (void)deleted;
}

TEST_F(MessageListTest, RoleScopeInterleavesItsFoldersPageByPage) {
  // Two inboxes of this account (the archive made one by hand) and the other account's inbox,
  // their dates interleaved, with equal dates across folders; a thread runs through both of this
  // account's inboxes.
  constexpr int64_t seen = 1;
  // Gives one account two inbox folders, so the role spans three folders and the list has to merge
  // them by date.
  store.setRole(FolderRole::inbox, archive);
  const MessageID root = add(inbox, 10, seen); // "m1@x.org"
  const MessageID a20 = add(otherInbox, 20, 0, false, otherAccount);
  const MessageID b30 = add(archive, 30);
  const MessageID c30 = add(inbox, 30, seen);
  const MessageID d30 = add(otherInbox, 30, seen, false, otherAccount);
  const MessageID threadReply = reply(archive, "m1@x.org", 40, seen);
  const MessageID e50 = add(inbox, 50);
  const MessageID f60 = add(otherInbox, 60, 0, false, otherAccount);
  // Newest of all, so it would head the list if a folder of another role leaked in.
  add(trash, 70);
  ASSERT_EQ(stored(threadReply).threadID, stored(root).threadID);

  struct Case {
    std::string name;
    bool grouped;
    bool unreadOnly;
    std::vector<MessageID> expected;
  };
  // d30, c30 and b30 share a date but lie in three folders, so their ids alone order them.
  // Grouping drops root, since threadReply stands for the thread. Both messages of that thread are
  // seen, so it is missing from the unread lists.
  const std::vector<Case> cases = {
      {"one row per message", false, false, {f60, e50, threadReply, d30, c30, b30, a20, root}},
      {"one row per thread: the thread by its newest in either inbox",
       true,
       false,
       {f60, e50, threadReply, d30, c30, b30, a20}},
      {"unread only", false, true, {f60, e50, b30, a20}},
      {"unread threads", true, true, {f60, e50, b30, a20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With limit 4 the first page of messages ends at d30, so the cursor must split a run of equal
    // dates that crosses folders.
    for (int64_t limit : {1, 2, 3, 4, 50}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      MessageQuery q = query(MessageQuery::Scope::role(FolderRole::inbox), limit);
      q.groupByThread = c.grouped;
      q.unreadOnly = c.unreadOnly;
      EXPECT_EQ(walk(q), c.expected);
    }
  }

  MessageQuery grouped = query(MessageQuery::Scope::role(FolderRole::inbox), 3);
  grouped.groupByThread = true;
  const MessageListPage first = page(grouped);
  EXPECT_EQ(ids(first), (std::vector<MessageID>{f60, e50, threadReply}));
  // Counted across both inboxes of the account: root lies in one, the reply in the other.
  EXPECT_EQ(first.rows[2].threadMessageCount, 2);
  EXPECT_EQ(first.rows[2].threadUnreadCount, 0);
  ASSERT_TRUE(first.nextCursor.has_value());
  EXPECT_EQ(*first.nextCursor,
            (PageCursor{Date(message_index_test::indexTestBaseDate + 40), threadReply}));
  // One account's role scope keeps to that account's folders.
  MessageQuery theirs = query(MessageQuery::Scope::role(FolderRole::inbox, otherAccount), 2);
  EXPECT_EQ(walk(theirs), (std::vector<MessageID>{f60, d30, a20}));
  // A role no folder has lists nothing.
  const MessageListPage none = page(query(MessageQuery::Scope::role(FolderRole::all)));
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.nextCursor, std::nullopt);
}

TEST_F(MessageListTest, FiltersAndLocalStatesDecideWhatIsListed) {
  constexpr int64_t seen = 1, draft = 16, deleted = 8;
  const MessageID unread = add(inbox, 1, 0, true);
  const MessageID read = add(inbox, 2, seen, true);
  const MessageID unseenDraft = add(inbox, 3, draft);
  add(inbox, 4, deleted);
  const MessageID moved = add(inbox, 5);
  // Puts the row in the state of a move not yet confirmed: already in the destination folder, with
  // no UID there.
  exec("UPDATE messages SET folder_id = ?, local_state = 'pendingMove', uid = NULL WHERE id = ?",
       {archive, moved});

  struct Case {
    std::string name;
    MessageQuery::Scope scope;
    bool unreadOnly;
    bool attachmentsOnly;
    std::vector<MessageID> expected;
  };
  const std::vector<Case> cases = {
      {"all", MessageQuery::Scope::folder(inbox), false, false, {unseenDraft, read, unread}},
      {"unread only: an unseen draft is not unread",
       MessageQuery::Scope::folder(inbox),
       true,
       false,
       {unread}},
      {"attachments only", MessageQuery::Scope::folder(inbox), false, true, {read, unread}},
      {"pending move in its destination",
       MessageQuery::Scope::folder(archive),
       false,
       false,
       {moved}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageQuery q = query(c.scope);
    q.unreadOnly = c.unreadOnly;
    q.hasAttachmentsOnly = c.attachmentsOnly;
    const MessageListPage listed = page(q);
    EXPECT_EQ(ids(listed), c.expected);
    for (const MessageListRow& row : listed.rows) {
      EXPECT_EQ(row.threadMessageCount, 1);
      // The thread counts are filled in even without grouping. The unseen draft gives 0, as a
      // draft does not count as unread.
      EXPECT_EQ(row.threadUnreadCount, row.id == unread || row.id == moved ? 1 : 0);
    }
  }
  const MessageListPage destination = page(query(MessageQuery::Scope::folder(archive)));
  ASSERT_EQ(destination.rows.size(), 1u);
  EXPECT_EQ(destination.rows[0].localState, MessageLocalState::pendingMove);
  EXPECT_EQ(destination.rows[0].folderID, archive);
}

TEST_F(MessageListTest, GroupedRowIsTheNewestMatchingMessageWithCountsFromTheSameConditions) {
  constexpr int64_t seen = 1, draft = 16;
  const MessageID root = add(inbox, 10, seen); // "m1@x.org"
  const MessageID unreadReply = reply(inbox, "m1@x.org", 20);
  const MessageID draftReply = reply(inbox, "m1@x.org", 30, draft);
  const MessageID newestElsewhere = reply(archive, "m1@x.org", 40);
  const MessageID deletedReply = reply(inbox, "m1@x.org", 50);
  exec("UPDATE messages SET local_state = 'pendingDelete' WHERE id = ?", {deletedReply});
  const MessageID loner = add(inbox, 25);
  const ThreadID thread = stored(root).threadID;
  for (MessageID id : {unreadReply, draftReply, newestElsewhere, deletedReply})
    ASSERT_EQ(stored(id).threadID, thread);

  struct Case {
    std::string name;
    MessageQuery::Scope scope;
    bool unreadOnly;
    std::vector<MessageID> rows;
    int64_t count;
    int64_t unread;
  };
  // In the folder, root, unreadReply and draftReply count: 3 messages, 1 unread. The account adds
  // newestElsewhere for 4 and 2. Unread only leaves unreadReply, whose date of 20 puts the thread
  // below loner at 25. deletedReply is the newest but is hidden, so it neither heads the thread
  // nor counts.
  const std::vector<Case> cases = {
      {"folder: newest in this folder, counts from this folder",
       MessageQuery::Scope::folder(inbox),
       false,
       {draftReply, loner},
       3,
       1},
      {"account: newest anywhere",
       MessageQuery::Scope::account(account),
       false,
       {newestElsewhere, loner},
       4,
       2},
      {"unread only: both counts equal",
       MessageQuery::Scope::folder(inbox),
       true,
       {loner, unreadReply},
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageQuery q = query(c.scope);
    q.groupByThread = true;
    q.unreadOnly = c.unreadOnly;
    const MessageListPage listed = page(q);
    EXPECT_EQ(ids(listed), c.rows);
    for (const MessageListRow& row : listed.rows) {
      if (row.threadID != thread)
        continue;
      EXPECT_EQ(row.threadMessageCount, c.count);
      EXPECT_EQ(row.threadUnreadCount, c.unread);
    }
  }

  // Paging one thread row at a time reaches every thread once.
  MessageQuery grouped = query(MessageQuery::Scope::account(account), 1);
  // After the thread's row the cursor stands above the thread's older messages; they must not
  // bring the thread back on a later page.
  grouped.groupByThread = true;
  EXPECT_EQ(walk(grouped), (std::vector<MessageID>{newestElsewhere, loner}));
}

TEST_F(MessageListTest, ThreadScopeFollowsMergesIgnoresPagingAndCountsTheRowsItReturns) {
  constexpr int64_t seen = 1, deleted = 8;
  const MessageID first = add(inbox, 10, seen);
  const MessageID second = add(archive, 20);
  const MessageID gone = add(inbox, 30, deleted);
  const ThreadID survivor = stored(first).threadID;
  const ThreadID absorbed = stored(second).threadID;
  const ThreadID third = stored(gone).threadID;
  ASSERT_NE(survivor, absorbed);
  // The queries below still ask by the ids of the two threads merged away, and must be led to the
  // survivor.
  store.write([&](SQLiteDatabase& db) {
    Threading::mergeThreads(db, {absorbed, third}, survivor, account);
  });

  // Asks by a merged id, with grouping, a limit of 1 and a cursor set. Had grouping or the limit
  // been obeyed there would be one row, not two. The order is oldest first, unlike the folder
  // lists.
  MessageQuery q = query(MessageQuery::Scope::thread(absorbed), 1);
  q.groupByThread = true;
  q.cursor = PageCursor{Date(0), MessageID(0)};
  const MessageListPage listed = page(q);
  EXPECT_EQ(ids(listed), (std::vector<MessageID>{first, second}));
  EXPECT_EQ(listed.nextCursor, std::nullopt);
  for (const MessageListRow& row : listed.rows) {
    // The deleted message is hidden here and does not count, which leaves two messages, of which
    // second is unread.
    EXPECT_EQ(row.threadMessageCount, 2);
    EXPECT_EQ(row.threadUnreadCount, 1);
  }

  // The whole-thread read returns every row, hidden ones included, oldest first.
  const auto whole = store.read([&](SQLiteDatabase& db) { return MessageList::thread(db, third); });
  std::vector<MessageID> wholeIDs;
  for (const StoredMessage& message : whole)
    wholeIDs.push_back(message.id);
  EXPECT_EQ(wholeIDs, (std::vector<MessageID>{first, second, gone}));
  expectInvariants();
}

TEST_F(MessageListTest, LookupsByIdAndByMessageID) {
  const MessageID a = add(inbox, 1);
  const MessageID hidden = add(inbox, 2, 8);
  exec("UPDATE messages SET local_state = 'pendingDelete' WHERE id = ?", {hidden});
  // UIDs 900 and 901 stay clear of the shared counter. The copy has the same Message-ID as a, with
  // the domain in capitals, but lies in another folder, so it is a row of its own.
  MessageIndexFields copy = summary(900u, "m1@X.ORG");
  copy.folderID = archive;
  const MessageID copyID = upsertOne(copy).id;
  MessageIndexFields foreign = summary(901u, "m1@x.org");
  foreign.accountID = otherAccount;
  foreign.folderID = otherInbox;
  upsertOne(foreign);

  store.read([&](SQLiteDatabase& db) {
    EXPECT_EQ(MessageList::message(db, MessageID(424242)), std::nullopt);
    EXPECT_EQ(MessageList::message(db, hidden)->localState, MessageLocalState::pendingDelete);
    std::vector<MessageID> found;
    // Rows come back in the order asked for: a repeated id is repeated, and an unknown one is left
    // out without an error. Hidden rows are found too.
    for (const StoredMessage& m : MessageList::messages(db, {hidden, MessageID(424242), a, hidden}))
      found.push_back(m.id);
    EXPECT_EQ(found, (std::vector<MessageID>{hidden, a, hidden}));
    EXPECT_TRUE(MessageList::messages(db, std::vector<MessageID>{}).empty());

    found.clear();
    // The domain's letter case does not matter, the local part's does.
    for (const StoredMessage& m : MessageList::messages(db, account, InternetMessageID("m1@x.Org")))
      found.push_back(m.id);
    // Both copies in this account are found, however the domain was written; the other account's
    // message with the same Message-ID is not.
    EXPECT_EQ(found, (std::vector<MessageID>{a, copyID}));
    EXPECT_TRUE(MessageList::messages(db, account, InternetMessageID("M1@x.org")).empty());
  });
}

} // namespace
} // namespace zarodido
