// Lists at scale, under any table statistics, their costs counted in SQLite steps (the same on
// every machine): grouped lists over a folder that holds one very long thread (a mailing-list
// flame war, a ticket with thousands of updates) are right and cost at most in proportion to the
// thread's length; and the first page of a box that spans several folders (the inboxes of every
// account) costs the same whatever the folders hold below it.

#include "MailStoreTestSupport.h"
#include "QueryCostSupport.h"
#include "Storage/MessageList.h"
#include "Storage/SQLiteMailStore.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using storage_test::PlannerStatistics;
using storage_test::usePlannerStatistics;
using storage_test::virtualMachineSteps;

/// An inbox holding one thread of `length` messages, every third one unread, interleaved in time
/// with 80 single-message threads, the newest of which is newer than the long thread's last.
class LongThreadInbox {
public:
  explicit LongThreadInbox(int length) {
    store.saveAccount(mailstore_test::makeAccount("acct"));
    store.reconcileFolders(account, {mailstore_test::listedFolder("INBOX", FolderRole::inbox),
                                     mailstore_test::listedFolder("Archive")});
    inbox = store.folders(account)[0].id;
    archive = store.folders(account)[1].id;
    store.write([&](SQLiteDatabase& db) {
      longThread = mailstore_test::insertThread(db, account);
      for (int i = 0; i < length; ++i) {
        // Messages of the long thread in another folder count for nothing in the inbox's page.
        const FolderID folder = i % 10 == 5 ? archive : inbox;
        insert(db, longThread, folder, 1000.0 + i, i % 3 == 0 ? 0 : 1);
      }
      const double span = static_cast<double>(length);
      for (int i = 0; i < 80; ++i) {
        const ThreadID single = mailstore_test::insertThread(db, account);
        insert(db, single, inbox, 1000.0 + span * i / 79.0 + 0.5, 1);
      }
    });
  }

  MessageListPage firstPage(SQLiteDatabase& db) {
    MessageQuery query;
    query.scope = MessageQuery::Scope::folder(inbox);
    query.groupByThread = true;
    query.limit = 50;
    return MessageList::list(db, query);
  }

  SQLiteMailStore store{StoreLocation::inMemory()};
  AccountID account{"acct"};
  FolderID inbox;
  FolderID archive;
  ThreadID longThread;

private:
  void insert(SQLiteDatabase& db, ThreadID thread, FolderID folder, double date, int64_t flags) {
    db.run("INSERT INTO messages(account_id, folder_id, thread_id, date, flags_system) VALUES "
           "(?, ?, ?, ?, ?)",
           {account, folder, thread, date, flags});
  }
};

class GroupedListAtScale : public testing::TestWithParam<PlannerStatistics> {};

TEST_P(GroupedListAtScale, APageCostsInProportionToTheLongThreadAndListsItOnce) {
  auto measure = [&](int length, MessageListPage& page) {
    LongThreadInbox mailbox(length);
    mailbox.store.write([&](SQLiteDatabase& db) { usePlannerStatistics(db, GetParam()); });
    const int64_t steps = mailbox.store.read([&](SQLiteDatabase& db) {
      return virtualMachineSteps(db, [&] { page = mailbox.firstPage(db); });
    });
    // The long thread is listed once, by its newest inbox message, with its inbox counts.
    int listed = 0;
    for (const MessageListRow& row : page.rows) {
      if (row.threadID != mailbox.longThread) {
        EXPECT_EQ(row.threadMessageCount, 1);
        continue;
      }
      ++listed;
      const int inInbox = length - (length + 4) / 10;
      EXPECT_EQ(row.threadMessageCount, inInbox);
      EXPECT_EQ(row.date, Date::fromUnixSeconds(1000.0 + (length - 1)));
      int unread = 0;
      for (int i = 0; i < length; ++i)
        unread += (i % 10 != 5 && i % 3 == 0) ? 1 : 0;
      EXPECT_EQ(row.threadUnreadCount, unread);
    }
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(page.rows.size(), 50u);
    return steps;
  };
  MessageListPage shortPage;
  MessageListPage longPage;
  const int64_t atShort = measure(250, shortPage);
  const int64_t atLong = measure(2000, longPage);
  // Eight times the thread: a linear page takes about eight times the steps, a page that walks
  // the thread for each of its rows sixty-four times.
  EXPECT_LE(atLong, 12 * atShort) << "steps at 250: " << atShort << ", at 2000: " << atLong;
}

INSTANTIATE_TEST_SUITE_P(AnyStatistics, GroupedListAtScale,
                         testing::ValuesIn(storage_test::allPlannerStatistics),
                         storage_test::plannerStatisticsName);

/// Two accounts, each with an inbox and an archive of `perFolder` single-message threads, the
/// dates interleaved across the four folders. Every message is unread, or, with `unreadPerFolder`,
/// only that many of each folder's, spread evenly over its dates (the rest read).
class RoleMailbox {
public:
  RoleMailbox(int perFolder, std::optional<int> unreadPerFolder) {
    for (const AccountID& account : accounts) {
      store.saveAccount(mailstore_test::makeAccount(account.rawValue()));
      store.reconcileFolders(account,
                             {mailstore_test::listedFolder("INBOX", FolderRole::inbox),
                              mailstore_test::listedFolder("Archive", FolderRole::archive)});
    }
    const int stride = unreadPerFolder ? perFolder / *unreadPerFolder : 1;
    std::vector<FolderRecord> folders;
    for (const AccountID& account : accounts) {
      for (const FolderRecord& folder : store.folders(account)) folders.push_back(folder);
    }
    store.write([&](SQLiteDatabase& db) {
      int serial = 0;
      for (int i = 0; i < perFolder; ++i) {
        for (const FolderRecord& folder : folders) {
          const ThreadID thread = mailstore_test::insertThread(db, folder.accountID);
          const int64_t flags = i % stride == 0 ? 0 : 1;
          db.run("INSERT INTO messages(account_id, folder_id, thread_id, date, flags_system) "
                 "VALUES (?, ?, ?, ?, ?)",
                 {folder.accountID, folder.id, thread, 1000.0 + serial, flags});
          ++serial;
        }
      }
    });
  }

  SQLiteMailStore store{StoreLocation::inMemory()};
  std::vector<AccountID> accounts{AccountID("one"), AccountID("two")};
};

class RoleFirstPageAtScale : public testing::TestWithParam<PlannerStatistics> {};

TEST_P(RoleFirstPageAtScale, CostsTheSameWhateverTheFoldersHoldBelowIt) {
  struct Case {
    std::string name;
    bool grouped;
    bool unreadOnly;
  };
  // The unread lists run over mailboxes with thirty unread messages in each folder, fewer than a
  // page: finding them must not mean reading every read message.
  const std::vector<Case> cases = {
      {"messages", false, false},
      {"threads", true, false},
      {"unread messages", false, true},
      {"unread threads", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto measure = [&](int perFolder) {
      RoleMailbox mailbox(perFolder, c.unreadOnly ? std::optional<int>(30) : std::nullopt);
      mailbox.store.write([&](SQLiteDatabase& db) { usePlannerStatistics(db, GetParam()); });
      MessageQuery query;
      query.scope = MessageQuery::Scope::role(FolderRole::inbox);
      query.groupByThread = c.grouped;
      query.unreadOnly = c.unreadOnly;
      query.limit = 100;
      MessageListPage page;
      const int64_t steps = mailbox.store.read([&](SQLiteDatabase& db) {
        return virtualMachineSteps(db, [&] { page = MessageList::list(db, query); });
      });
      // The newest hundred of both inboxes, or their sixty unread ones, newest first.
      EXPECT_EQ(page.rows.size(), c.unreadOnly ? 60u : 100u);
      EXPECT_EQ(page.nextCursor.has_value(), !c.unreadOnly);
      for (std::size_t i = 1; i < page.rows.size(); ++i)
        EXPECT_GT(page.rows[i - 1].date, page.rows[i].date);
      for (const MessageListRow& row : page.rows) EXPECT_FALSE(row.flags.isSeen());
      if (!page.rows.empty() && !c.unreadOnly) {
        EXPECT_EQ(page.rows.front().date, Date::fromUnixSeconds(1000.0 + perFolder * 4 - 2));
      }
      return steps;
    };
    const int64_t small = measure(600);
    const int64_t large = measure(6000);
    // Ten times the mail: a page that reads the boxes to sort or sift them takes about ten times
    // the steps.
    EXPECT_LE(large, 2 * small) << "steps at 600: " << small << ", at 6000: " << large;
  }
}

class StoredAfterAtScale : public testing::TestWithParam<PlannerStatistics> {};

// What came in since a mark costs what came in, not what the account holds below it.
TEST_P(StoredAfterAtScale, CostsTheMessagesSinceTheMarkWhateverTheAccountHolds) {
  auto measure = [&](int perFolder) {
    RoleMailbox mailbox(perFolder, std::nullopt);
    mailbox.store.write([&](SQLiteDatabase& db) { usePlannerStatistics(db, GetParam()); });
    const int64_t newest = *mailbox.store.read([](SQLiteDatabase& db) { return db.scalarInt("SELECT MAX(id) FROM messages", {}); });
    MessageQuery query;
    query.scope = MessageQuery::Scope::account(AccountID("one"));
    query.storedAfter = MessageID(newest - 40);
    query.limit = 500;
    MessageListPage page;
    const int64_t steps = mailbox.store.read([&](SQLiteDatabase& db) {
      return virtualMachineSteps(db, [&] { page = MessageList::list(db, query); });
    });
    // The forty stored last go round the four folders: twenty are the account's.
    EXPECT_EQ(page.rows.size(), 20u);
    for (std::size_t i = 1; i < page.rows.size(); ++i) EXPECT_LT(page.rows[i - 1].id, page.rows[i].id);
    EXPECT_EQ(page.nextCursor, std::nullopt);
    return steps;
  };
  const int64_t small = measure(600);
  const int64_t large = measure(6000);
  EXPECT_LE(large, 2 * small) << "steps at 600: " << small << ", at 6000: " << large;
}

INSTANTIATE_TEST_SUITE_P(AnyStatistics, StoredAfterAtScale, testing::ValuesIn(storage_test::allPlannerStatistics),
                         storage_test::plannerStatisticsName);

INSTANTIATE_TEST_SUITE_P(AnyStatistics, RoleFirstPageAtScale,
                         testing::ValuesIn(storage_test::allPlannerStatistics),
                         storage_test::plannerStatisticsName);

}  // namespace
}  // namespace zarodido
