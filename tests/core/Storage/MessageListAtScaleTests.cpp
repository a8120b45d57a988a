// Grouped lists over a folder that holds one very long thread (a mailing-list flame war, a ticket
// with thousands of updates): the page is right, and what it costs grows with the thread's length
// at most in proportion, under any table statistics. Costs are counted in SQLite steps, the same
// on every machine.

#include "MailStoreTestSupport.h"
#include "QueryCostSupport.h"
#include "Storage/MessageList.h"
#include "Storage/SQLiteMailStore.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zarodido
