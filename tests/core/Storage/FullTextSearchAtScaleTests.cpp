// Search over a mailbox where thousands of messages match: the page found without scoring every
// match in full is the page the plain statement (score everything, sort, cut) finds, ties of
// score and date included, with every filter and page size, and for a last word that one indexed
// word starts with (searched as that word) as well as one that several start with (a message
// holding some of those words, one of them, or all) and ones that a score of numbered addresses
// start with.

#include "MailStoreTestSupport.h"
#include "Contracts/BulkWriting.h"
#include "Storage/FullTextSearch.h"
#include "Storage/IndexPostings.h"
#include "Storage/MessageIndexColumns.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/SearchRanking.h"
#include "Storage/StorageIndexer.h"

#include <gtest/gtest.h>

#include <memory>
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

// A search's text, page size and filters (the archive folder, when inArchive).
struct PageCase {
  std::string text;
  int64_t limit;
  bool unreadOnly;
  bool inArchive;
};

// Each case's page is the page of the plain query that scores every match, ties included.
void expectThePagesOfScoringEveryMatch(SQLiteDatabase& db, const FolderID& archive,
                                       const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) {
    SearchQuery query;
    query.text = c.text;
    query.limit = c.limit;
    query.unreadOnly = c.unreadOnly;
    if (c.inArchive)
      query.folderID = archive;
    SCOPED_TRACE(c.text + " limit " + std::to_string(c.limit));
    const std::vector<SearchHit> expected = plainSearch(db, query);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(FullTextSearch::search(db, query), expected);
  }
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

  const std::vector<PageCase> cases = {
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
  store.read([&](SQLiteDatabase& db) { expectThePagesOfScoringEveryMatch(db, folders[1].id, cases); });
}


// A mailbox whose index is laid out as a mailbox's grows: written in many small transactions (a
// segment each, merged four at a time as they pile up), every body saved later (the message's
// entries written again, over a deletion marker), a few rows removed, pages of 64 bytes (so that
// position lists and lists of entries go on over pages) and a merge left half done (segments whose
// first pages are gone). Words as mail has them: a few in most messages, a correspondent's name
// that starts numbered addresses, several words one prefix starts, accented words, long bodies.
struct FragmentedMailbox {
  std::unique_ptr<SQLiteMailStore> store;
  std::vector<FolderRecord> folders;
};

FragmentedMailbox fragmentedMailbox() {
  FragmentedMailbox mailbox;
  mailbox.store = std::make_unique<SQLiteMailStore>(StoreLocation::inMemory());
  SQLiteMailStore& store = *mailbox.store;
  const AccountID account("acct");
  store.saveAccount(mailstore_test::makeAccount("acct"));
  store.reconcileFolders(account, {mailstore_test::listedFolder("INBOX", FolderRole::inbox),
                                   mailstore_test::listedFolder("Archive")});
  mailbox.folders = store.folders(account);
  store.write([](SQLiteDatabase& db) {
    db.execute("INSERT INTO message_search(message_search, rank) VALUES('pgsz', 64)");
  });
  const std::vector<std::string> common = {"project", "meeting", "budget", "the", "schedule",
                                           "review", "notes", "plan"};
  const std::vector<std::string> other = {"projet",  "projekt", "projection", "Réunion",
                                          "réunions", "quarterly", "invoice", "travel",
                                          "zebra",   "Überweisung", "q3", "2026"};
  std::mt19937 random(7);
  auto words = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      const bool often = random() % 3 != 0;
      out += (i ? " " : "") + (often ? common[random() % common.size()] : other[random() % other.size()]);
      if (random() % 9 == 0)
        out += ".";
    }
    return out;
  };
  const std::string repeated = words(30);
  std::vector<MessageUpsertResult> stored;
  std::vector<std::string> bodies;
  const uint32_t count = 1800;
  for (uint32_t first = 1; first <= count; first += 30) {
    std::vector<MessageIndexFields> batch;
    for (uint32_t i = first; i < first + 30 && i <= count; ++i) {
      MessageIndexFields fields;
      fields.accountID = account;
      fields.folderID = mailbox.folders[i % 5 == 0 ? 1 : 0].id;
      fields.uid = IMAPUID(i);
      fields.subject = i % 11 == 0 ? "project" : words(1 + static_cast<int>(random() % 6));
      fields.from = {i % 4 == 1 ? MailAddress(std::string("Greta Tanaka"), "greta@x.org")
                                : MailAddress(std::string("Ann Lee"), "ann@x.org")};
      fields.to = {MailAddress(std::string("Team"), "tanaka" + std::to_string(i % 16) + "@x.org")};
      if (i % 3 == 0)
        fields.cc = {MailAddress(std::nullopt, "desk@x.org")};
      fields.date = Date(700000000.0 + static_cast<double>(i % 40) * 3600.0);
      fields.flags.system = MessageFlags::System(i % 3 == 0 ? 0 : 1);
      fields.snippet = words(6);
      batch.push_back(fields);
      bodies.push_back(i % 7 == 0   ? repeated
                       : i % 97 == 0 ? words(2500)
                                     : words(5 + static_cast<int>(random() % 120)));
    }
    const std::vector<MessageUpsertResult> results = store.upsertMessages(batch);
    stored.insert(stored.end(), results.begin(), results.end());
  }
  for (std::size_t first = 0; first < stored.size(); first += 45) {
    std::vector<FetchedBodyToStore> batch;
    for (std::size_t i = first; i < std::min(stored.size(), first + 45); ++i) {
      FetchedBodyToStore fetched;
      fetched.body.messageID = stored[i].id;
      fetched.body.text = bodies[i];
      fetched.body.fetchedAt = Date(700000000.0);
      batch.push_back(std::move(fetched));
    }
    store.storeFetchedBodies(batch);
  }
  store.write([&](SQLiteDatabase& db) {
    for (std::size_t i = 5; i < stored.size(); i += 151)
      db.run("DELETE FROM message_search WHERE rowid = ?", {stored[i].id});
    db.execute("INSERT INTO message_search(message_search, rank) VALUES('merge', 40)");
  });
  return mailbox;
}

// Every field of two collections.
void expectSameMatches(const SearchRanking::Matches& a, const SearchRanking::Matches& b) {
  EXPECT_EQ(a.phraseCount, b.phraseCount);
  EXPECT_EQ(a.lastTermPhrases, b.lastTermPhrases);
  EXPECT_EQ(a.idf, b.idf);
  EXPECT_EQ(a.averageLength, b.averageLength);
  EXPECT_EQ(a.ids, b.ids);
  EXPECT_EQ(a.frequencies, b.frequencies);
  EXPECT_EQ(a.shortestLengths, b.shortestLengths);
  EXPECT_EQ(a.phraseSizes, b.phraseSizes);
  EXPECT_EQ(a.placeStarts, b.placeStarts);
  EXPECT_EQ(a.placeIDs, b.placeIDs);
  EXPECT_EQ(a.placeEnds, b.placeEnds);
  EXPECT_EQ(a.places, b.places);
}

TEST(FullTextSearchAtScale, WordsReadStraightFromTheIndexAreWhatFTS5Walks) {
  FragmentedMailbox mailbox = fragmentedMailbox();
  mailbox.store->read([&](SQLiteDatabase& db) {
    db.execute("CREATE VIRTUAL TABLE temp.test_words USING fts5vocab(main, message_search, row)");
    const std::vector<std::string> vocabulary = db.query(
        "SELECT term FROM temp.test_words", {}, [](const SQLRow& row) { return row.text(0); });
    ASSERT_GT(vocabulary.size(), 40u);
    // The reader takes this index as it is (it would otherwise leave every search to FTS5).
    SearchRanking::IndexPostings::Scratch scratch;
    const std::unique_ptr<SearchRanking::IndexPostings> reader =
        SearchRanking::IndexPostings::open(db.rawHandle(), scratch);
    ASSERT_NE(reader, nullptr);
    std::vector<SearchRanking::IndexPostings::Entry> entries;
    for (const std::string& word : vocabulary)
      ASSERT_TRUE(reader->entries(word, entries)) << word;
    // Every word alone, each after a common one, and groups of words as a prefix's.
    struct Case {
      std::string expression;
      std::vector<std::string> words;
      std::size_t group;
    };
    std::vector<Case> cases;
    for (const std::string& word : vocabulary) {
      cases.push_back({'"' + word + '"', {word}, 1});
      cases.push_back({"\"budget\" \"" + word + '"', {"budget", word}, 1});
    }
    cases.push_back({"(\"project\" OR \"projection\" OR \"projekt\" OR \"projet\")",
                     {"project", "projection", "projekt", "projet"}, 4});
    cases.push_back({"\"greta\" AND (\"tanaka0\" OR \"tanaka1\" OR \"tanaka10\")",
                     {"greta", "tanaka0", "tanaka1", "tanaka10"}, 3});
    cases.push_back({"\"the\" \"meeting\" \"plan\"", {"the", "meeting", "plan"}, 1});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expression);
      const SearchRanking::Matches read = SearchRanking::collect(db, c.expression, c.group, &c.words);
      const SearchRanking::Matches& walked = SearchRanking::collect(db, c.expression, c.group);
      ASSERT_FALSE(walked.ids.empty() && c.words.size() == 1);
      expectSameMatches(read, walked);
    }
  });
}

TEST(FullTextSearchAtScale, EveryShapeOnAGrownIndexIsThePageOfScoringEveryMatch) {
  FragmentedMailbox mailbox = fragmentedMailbox();
  // One common word, two words, a prefix one word starts, one several start, a correspondent's
  // name, a rare word; pages of every size, and filters.
  const std::vector<PageCase> cases = {
      {"project", 50, false, false},    {"project", 500, false, false},
      {"budget meeting", 50, false, false}, {"budget meeting", 7, true, false},
      {"sched", 50, false, false},      {"proj", 50, false, false},
      {"proj", 200, false, true},       {"greta tanaka", 50, false, false},
      {"greta tanaka1", 20, true, false}, {"zebra", 50, false, false},
      {"Überweisung", 50, false, false}, {"reunion", 30, false, false},
      {"the", 50, false, false},        {"the plan notes", 100, false, false},
  };
  mailbox.store->read(
      [&](SQLiteDatabase& db) { expectThePagesOfScoringEveryMatch(db, mailbox.folders[1].id, cases); });
}

}  // namespace
}  // namespace zarodido
