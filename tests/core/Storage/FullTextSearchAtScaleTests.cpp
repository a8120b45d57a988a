// Search over a mailbox where thousands of messages match: the page found without scoring every
// match in full is the page the plain statement (score everything, sort, cut) finds, ties of
// score and date included, with every filter and page size, and for a last word that one indexed
// word starts with (searched as that word) as well as one that several start with (a message
// holding some of those words, one of them, or all) and ones that a score of numbered addresses
// start with.

#include "MailStoreTestSupport.h"
#include "Storage/FullTextSearch.h"
#include "Storage/MessageIndexColumns.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/StorageIndexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// The search as one statement that scores every match: the reading the store must agree with.
std::vector<SearchHit> plainSearch(SQLiteDatabase& db, const SearchQuery& query) {
  std::string sql = std::string("SELECT ") + MessageColumns::listColumns +
                    ", bm25(message_search, 10.0, 6.0, 3.0, 4.0, 1.0) AS score, "
                    "snippet(message_search, -1, '‹', '›', '…', 12) FROM message_search JOIN "
                    "messages m ON m.id = message_search.rowid WHERE message_search MATCH ? AND "
                    "m.local_state != 'pendingDelete' AND (m.flags_system & 8) = 0";
  SQLArguments args{*StorageIndexer::matchExpression(query.text)};
  if (query.folderID) {
    sql += " AND m.folder_id = ?";
    args.emplace_back(*query.folderID);
  }
  if (query.unreadOnly)
    sql += " AND (m.flags_system & 17) = 0";
  sql += " ORDER BY score, m.date DESC, m.id DESC LIMIT ?";
  args.emplace_back(std::clamp<int64_t>(query.limit, 1, 500));
  return db.query(sql, args, [](const SQLRow& row) {
    SearchHit hit;
    hit.row = MessageColumns::decodeList(row, 1, (row.int_(8) & 17) == 0 ? 1 : 0);
    hit.rank = row.double_(12);
    hit.excerpt = row.optText(13);
    return hit;
  });
}

TEST(FullTextSearchAtScale, ThePageIsThePageOfScoringEveryMatch) {
  SQLiteMailStore store{StoreLocation::inMemory()};
  const AccountID account("acct");
  store.saveAccount(mailstore_test::makeAccount("acct"));
  store.reconcileFolders(account, {mailstore_test::listedFolder("INBOX", FolderRole::inbox),
                                   mailstore_test::listedFolder("Archive")});
  const std::vector<FolderRecord> folders = store.folders(account);

  // A few words, so that most messages match; copies of one text and shared dates, so that
  // scores and dates tie.
  const std::vector<std::string> words = {"budget", "meeting", "plan", "review", "alpha",
                                          "beta", "gamma", "report", "schedule", "notes",
                                          "reports", "Réunion", "repository"};
  std::mt19937 random(11);
  auto text = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
      out += (i ? " " : "") + words[random() % (i % 3 == 0 ? 3 : words.size())];
    return out;
  };
  std::vector<MessageIndexFields> batch;
  std::vector<std::string> bodies;
  const std::string repeated = text(20);
  for (uint32_t i = 1; i <= 1500; ++i) {
    MessageIndexFields fields;
    fields.accountID = account;
    fields.folderID = folders[i % 4 == 0 ? 1 : 0].id;
    fields.uid = IMAPUID(i);
    fields.subject = i % 7 == 0 ? "budget" : text(1 + static_cast<int>(random() % 4));
    fields.from = {i % 3 == 1 ? MailAddress(std::string("Greta Tanaka"), "greta@x.org")
                              : MailAddress(std::string("Ann"), "ann@x.org")};
    // Numbered addresses: more words start with the name than a prefix used to be searched as
    // the group of (more than 16), fewer than the most it is (32).
    if (i % 4 == 2)
      fields.to = {MailAddress(std::string("Team"), "tanaka" + std::to_string(i % 23) + "@x.org")};
    // And more words than that (41) start with this one: the prefix is searched as itself.
    if (i % 3 == 0)
      fields.cc = {MailAddress(std::string("Desk"), "memo" + std::to_string(i % 41) + "@x.org")};
    fields.date = Date(700000000.0 + static_cast<double>(i % 50) * 3600.0);
    fields.flags.system = MessageFlags::System(i % 3 == 0 ? 0 : 1);
    fields.snippet = text(5);
    batch.push_back(fields);
    bodies.push_back(i % 5 == 0 ? repeated : text(10 + static_cast<int>(random() % 150)));
  }
  const std::vector<MessageUpsertResult> stored = store.upsertMessages(batch);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    StoredBody body;
    body.messageID = stored[i].id;
    body.text = bodies[i];
    body.fetchedAt = Date(700000000.0);
    store.saveBody(body);
  }
  store.markPendingDelete({stored[6].id, stored[13].id});

  struct Case {
    std::string text;
    int64_t limit;
    bool unreadOnly;
    bool inArchive;
  };
  const std::vector<Case> cases = {
      {"budget", 1, false, false},  {"budget", 7, false, false},   {"budget", 50, false, false},
      {"budget", 500, false, false}, {"budget", 10, true, false},  {"budget", 10, false, true},
      {"plan review", 5, false, false}, {"sched", 20, false, false}, {"be", 30, true, true},
      {"budget meeting plan", 3, false, false}, {"notes", 0, false, false},
      {"repo", 40, false, false}, {"review repo", 10, false, false}, {"r", 25, false, false},
      {"reports", 15, false, false}, {"REUNI", 12, false, false}, {"plan ré", 12, true, false},
      // A correspondent's name, and a word with it over more than one page.
      {"greta tanaka", 20, false, false}, {"Greta", 50, false, false},
      {"greta budget", 120, false, false}, {"tanaka repo", 30, false, false},
      {"memo", 30, false, false}, {"budget memo", 15, true, false}, {"tanaka1", 20, false, false},
  };
  store.read([&](SQLiteDatabase& db) {
    for (const Case& c : cases) {
      SearchQuery query;
      query.text = c.text;
      query.limit = c.limit;
      query.unreadOnly = c.unreadOnly;
      if (c.inArchive)
        query.folderID = folders[1].id;
      SCOPED_TRACE(c.text + " limit " + std::to_string(c.limit));
      const std::vector<SearchHit> expected = plainSearch(db, query);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(FullTextSearch::search(db, query), expected);
    }
  });
}

}  // namespace
}  // namespace zarodido
