// The sync's bulk writes: a chunk of summaries and a batch of bodies, each with what is stored
// beside every message, in one transaction; and a writer killed (SIGKILL) in the middle of them
// losing nothing that a call had reported stored and leaving no chunk in part.

#include "ForkedChild.h"
#include "MailStoreTestSupport.h"
#include "Storage/ConnectionMirrors.h"
#include "Storage/MessageIndex.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/Threading.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {
namespace {

using mailstore_test::countRows;
using mailstore_test::invariantViolations;
using mailstore_test::listedFolder;
using mailstore_test::makeAccount;
using mailstore_test::storedRows;
using storage_test::ForkedChild;
using storage_test::ProcessLink;
using storage_test::TemporaryFolder;
using storage_test::thrownMailError;

const AccountID account("a");

std::vector<uint8_t> bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

AttachmentInfo attachment(const std::string& part, const std::string& name) {
  AttachmentInfo info;
  info.partID = PartID(part);
  info.filename = name;
  info.mimeType = "application/pdf";
  info.size = 1000;
  return info;
}

SummaryToStore summary(const FolderID& folder, uint32_t uid) {
  SummaryToStore entry;
  entry.fields.accountID = account;
  entry.fields.folderID = folder;
  entry.fields.uid = IMAPUID(uid);
  entry.fields.threading.messageID = InternetMessageID("m" + std::to_string(uid) + "@example.org");
  entry.fields.subject = "Subject " + std::to_string(uid);
  entry.fields.from = {MailAddress(std::nullopt, "sender@example.org")};
  entry.fields.date = Date(700000000.0 + uid);
  entry.attachments = {attachment("2", "report-" + std::to_string(uid) + ".pdf")};
  entry.sideRecords = {MessageSideRecord{"auth:", {1}}};
  return entry;
}

FetchedBodyToStore fetchedBody(const MessageID& id, const std::string& text) {
  FetchedBodyToStore fetched;
  fetched.body.messageID = id;
  fetched.body.text = text;
  fetched.body.fetchedAt = Date(800000000.0);
  fetched.body.snippet = text.substr(0, 20);
  fetched.attachments = {attachment("2", "report.pdf")};
  fetched.hasAttachments = true;
  fetched.settings = {{"unsub:" + id.description(), bytes("{}")}};
  return fetched;
}

class BulkWritesTest : public testing::Test {
protected:
  void SetUp() override {
    store.saveAccount(makeAccount("a"));
    inbox = store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox)})
                .folders.at(0)
                .id;
  }
  int64_t count(const std::string& sql, const SQLArguments& args = {}) {
    return store.read([&](SQLiteDatabase& db) { return countRows(db, sql, args); });
  }

  TemporaryFolder folder;
  SQLiteMailStore store{StoreLocation::file(folder.file("mail.sqlite"))};
  FolderID inbox;
};

TEST_F(BulkWritesTest, SummariesAddRowsWithTheirAttachmentsAndSideRecordsOnlyWhenNew) {
  const std::vector<MessageUpsertResult> first =
      store.storeSummaries({summary(inbox, 1), summary(inbox, 2)});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].wasInserted && first[1].wasInserted);
  EXPECT_EQ(store.attachments(first[0].id).at(0).filename, "report-1.pdf");
  EXPECT_EQ(store.settingData("auth:" + first[1].id.description()), std::vector<uint8_t>{1});
  EXPECT_EQ(store.folder(inbox)->totalCount, 2);

  // The same UIDs again update their rows: a stored list (which a fetched body may have written)
  // and the side records stay as they are.
  store.saveAttachments({attachment("3", "from-body.pdf")}, first[0].id);
  store.setSettingData(std::nullopt, "auth:" + first[1].id.description());
  SummaryToStore again = summary(inbox, 1);
  again.fields.subject = "Renamed";
  const std::vector<MessageUpsertResult> second = store.storeSummaries({again, summary(inbox, 2)});
  EXPECT_FALSE(second[0].wasInserted);
  EXPECT_EQ(second[0].id, first[0].id);
  EXPECT_EQ(store.message(first[0].id)->fields.subject, "Renamed");
  EXPECT_EQ(store.attachments(first[0].id).at(0).filename, "from-body.pdf");
  EXPECT_EQ(store.settingData("auth:" + first[1].id.description()), std::nullopt);
}

// A chunk's side records go several to a statement: more of them than one statement takes, a key
// given twice (the later value stays, as when written one by one) and an updated row's records
// (not written) must each come out as when every record was written on its own.
TEST_F(BulkWritesTest, SideRecordsOfAChunkAreStoredAsOneByOne) {
  const MessageID stored = store.storeSummaries({summary(inbox, 1)}).at(0).id;
  store.setSettingData(std::nullopt, "auth:" + stored.description());
  std::vector<SummaryToStore> chunk;
  for (uint32_t uid = 1; uid <= 21; ++uid) {
    SummaryToStore entry = summary(inbox, uid);
    entry.sideRecords = {MessageSideRecord{"auth:", bytes("a" + std::to_string(uid))},
                         MessageSideRecord{"unsub:", bytes("u" + std::to_string(uid))}};
    if (uid == 7)
      entry.sideRecords.push_back(MessageSideRecord{"auth:", bytes("again")});
    chunk.push_back(entry);
  }
  const std::vector<MessageUpsertResult> results = store.storeSummaries(chunk);
  ASSERT_EQ(results.size(), chunk.size());
  EXPECT_EQ(store.settingData("auth:" + stored.description()), std::nullopt);
  EXPECT_EQ(store.settingData("unsub:" + stored.description()), std::nullopt);
  for (uint32_t uid = 2; uid <= 21; ++uid) {
    const std::string id = results[uid - 1].id.description();
    EXPECT_EQ(store.settingData("auth:" + id), bytes(uid == 7 ? "again" : "a" + std::to_string(uid)))
        << uid;
    EXPECT_EQ(store.settingData("unsub:" + id), bytes("u" + std::to_string(uid))) << uid;
  }
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key LIKE 'auth:%' OR key LIKE 'unsub:%'"),
            40);
}

// A chunk finds its stored UIDs in one read over their range when they lie close together, and
// one by one when they are scattered: either way a stored UID is updated, never added again.
TEST_F(BulkWritesTest, StoredUIDsAreUpdatedWhetherTheChunkIsARunOrScattered) {
  std::vector<MessageID> stored;
  for (uint32_t uid : {5u, 9u, 900u})
    stored.push_back(store.storeSummaries({summary(inbox, uid)}).at(0).id);
  const struct {
    const char* name;
    std::vector<uint32_t> uids;
    std::vector<bool> inserted;
  } cases[] = {
      {"a run around a stored UID", {4, 5, 6, 7}, {true, false, true, true}},
      {"a run beside a stored UID it does not name", {8, 10, 11}, {true, true, true}},
      {"scattered", {2, 900, 70000}, {true, false, true}},
      {"scattered, the stored one first", {9, 3000, 12}, {false, true, true}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<SummaryToStore> chunk;
    for (uint32_t uid : test.uids)
      chunk.push_back(summary(inbox, uid));
    const std::vector<MessageUpsertResult> results = store.storeSummaries(chunk);
    ASSERT_EQ(results.size(), test.uids.size());
    for (std::size_t i = 0; i < results.size(); ++i)
      EXPECT_EQ(results[i].wasInserted, test.inserted[i]) << test.uids[i];
  }
  EXPECT_EQ(store.storeSummaries({summary(inbox, 900)}).at(0).id, stored[2]);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 13);
}

TEST_F(BulkWritesTest, AFailingSummaryLeavesNothingOfTheChunk) {
  SummaryToStore stray = summary(FolderID(9999), 3);
  EXPECT_EQ(thrownMailError([&] { store.storeSummaries({summary(inbox, 1), stray}); }),
            MailError::storage(StorageFailureKind::notFound, "folder not found"));
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM attachments"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key LIKE 'auth:%'"), 0);
}

TEST_F(BulkWritesTest, BodiesAreStoredWithTheirListsMarksAndSettingsAndGoneMessagesSkipped) {
  SummaryToStore plain = summary(inbox, 1);
  plain.attachments.clear();
  const std::vector<MessageUpsertResult> rows =
      store.storeSummaries({plain, summary(inbox, 2)});
  store.setAttachmentCachedPath(std::string("/cache/report.pdf"), PartID("2"), rows[1].id);
  store.removeMessages(std::vector<MessageID>{rows[1].id});
  const MessageID gone = rows[1].id;

  const std::vector<MessageID> missing = store.storeFetchedBodies(
      {fetchedBody(rows[0].id, "first body text"), fetchedBody(gone, "never stored")});
  EXPECT_EQ(missing, std::vector<MessageID>{gone});

  const std::optional<StoredMessage> stored = store.message(rows[0].id);
  EXPECT_EQ(stored->bodyState, BodyState::complete);
  EXPECT_TRUE(stored->fields.hasAttachments);
  EXPECT_EQ(stored->fields.snippet, "first body text");
  EXPECT_EQ(store.body(rows[0].id)->text, "first body text");
  EXPECT_EQ(store.attachments(rows[0].id).at(0).filename, "report.pdf");
  EXPECT_EQ(store.settingData("unsub:" + rows[0].id.description()), bytes("{}"));
  SearchQuery query;
  query.text = "first body";
  query.limit = 10;
  EXPECT_EQ(store.search(query).size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM bodies WHERE message_id = ?", {gone}), 0);
  EXPECT_EQ(store.settingData("unsub:" + gone.description()), std::nullopt);
}

TEST_F(BulkWritesTest, ABodyKeepsTheCachedFileOfAPartStillListed) {
  const std::vector<MessageUpsertResult> rows = store.storeSummaries({summary(inbox, 1)});
  store.setAttachmentCachedPath(std::string("/cache/report.pdf"), PartID("2"), rows[0].id);
  FetchedBodyToStore fetched = fetchedBody(rows[0].id, "text");
  fetched.attachments.push_back(attachment("3", "more.pdf"));
  store.storeFetchedBodies({fetched});
  const std::vector<AttachmentInfo> list = store.attachments(rows[0].id);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].cachedPath, "/cache/report.pdf");
  EXPECT_EQ(list[1].cachedPath, std::nullopt);
}

// ---- A chunk stores what the same summaries store one at a time --------------------------------

// Two empty stores: one given a chunk whole, the other the same summaries one at a time.
struct ChunkedAndSingle {
  /// Gives each store the account and its INBOX, then what prepare does to it; the chunk
  /// prepare gives for the last store goes whole into chunked and a summary at a time into
  /// single. The results of each, in chunk order.
  std::pair<std::vector<MessageUpsertResult>, std::vector<MessageUpsertResult>>
  store(const std::function<std::vector<SummaryToStore>(SQLiteMailStore&, const FolderID&)>&
            prepare) {
    std::vector<SummaryToStore> chunk;
    for (SQLiteMailStore* store : {&chunked, &single}) {
      store->saveAccount(makeAccount("a", "me@example.org"));
      chunk = prepare(*store,
                      store->reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox)})
                          .folders.at(0)
                          .id);
    }
    std::vector<MessageUpsertResult> oneByOne;
    for (const SummaryToStore& one : chunk)
      oneByOne.push_back(single.storeSummaries({one}).at(0));
    return {chunked.storeSummaries(chunk), oneByOne};
  }

  TemporaryFolder folder;
  SQLiteMailStore chunked{StoreLocation::file(folder.file("chunked.sqlite"))};
  SQLiteMailStore single{StoreLocation::file(folder.file("single.sqlite"))};
};

TEST(BulkWritesChunk, StoresTheRowsThatTheSameSummariesStoreOneAtATime) {
  // Two stores with the same history: two messages, the first with its body, and a local copy
  // without UID.
  const auto prepared = [](SQLiteMailStore& store) {
    store.saveAccount(makeAccount("a", "me@example.org"));
    const FolderID inbox = store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox)})
                               .folders.at(0)
                               .id;
    SummaryToStore referring = summary(inbox, 2);
    referring.fields.threading.references = {InternetMessageID("m9@example.org")};
    const MessageID first = store.storeSummaries({summary(inbox, 1)}).at(0).id;
    store.storeSummaries({referring});
    store.storeFetchedBodies({fetchedBody(first, "stored body words")});
    SummaryToStore local = summary(inbox, 10);
    local.fields.uid = std::nullopt;
    store.storeSummaries({local});
    return inbox;
  };
  TemporaryFolder folder;
  SQLiteMailStore chunked(StoreLocation::file(folder.file("chunked.sqlite")));
  SQLiteMailStore single(StoreLocation::file(folder.file("single.sqlite")));
  const FolderID inbox = prepared(chunked);
  ASSERT_EQ(prepared(single), inbox);

  const auto entry = [&](std::optional<uint32_t> uid, const std::string& messageID,
                         const std::string& subject) {
    SummaryToStore made = summary(inbox, uid.value_or(0));
    made.fields.uid = uid ? std::optional<IMAPUID>(IMAPUID(*uid)) : std::nullopt;
    made.fields.threading.messageID = InternetMessageID(messageID);
    made.fields.subject = subject;
    made.fields.threading.normalizedSubject = Threading::normalizeSubject(subject);
    return made;
  };
  std::vector<SummaryToStore> chunk;
  // New, with hostile names in every address list, keywords and a snippet.
  chunk.push_back(entry(3, "m3@example.org", "Plans \"Q3\" \\ \u00e9t\u00e9"));
  chunk.back().fields.from = {MailAddress(std::string("Ann \"Q\" \\ \x01\t Zo\u00eb"), "ann@x.org")};
  chunk.back().fields.to = {MailAddress("bo@x.org"), MailAddress(std::string(""), "me@example.org")};
  chunk.back().fields.cc = {MailAddress(std::string("\xC3 broken"), "cy@x.org")};
  chunk.back().fields.replyTo = {MailAddress(std::string("</script>"), "list@x.org")};
  chunk.back().fields.flags.keywords = {"$Label1", "Work \"x\""};
  chunk.back().fields.snippet = "the plans for the third quarter";
  // A reply to it (its thread), a same-subject message from the same person (the subject
  // fallback), the message the second stored one refers to (joins that thread).
  chunk.push_back(entry(4, "m4@example.org", "Re: Plans \"Q3\" \\ \u00e9t\u00e9"));
  chunk.back().fields.threading.inReplyTo = {InternetMessageID("m3@example.org")};
  chunk.push_back(entry(5, "m5@example.org", "Plans \"Q3\" \\ \u00e9t\u00e9"));
  chunk.push_back(entry(9, "m9@example.org", "Parent"));
  // The stored message with its body again (its search row keeps the body's words), a UID twice
  // (one row, the later summary winning), a row without UID and the UID that then claims it.
  chunk.push_back(entry(1, "m1@example.org", "Renamed first"));
  chunk.push_back(entry(6, "m6@example.org", "Six"));
  chunk.push_back(entry(6, "m6@example.org", "Six again"));
  chunk.back().fields.snippet = "later snippet";
  chunk.push_back(entry(std::nullopt, "m7@example.org", "Local copy"));
  chunk.push_back(entry(8, "m7@example.org", "Local copy"));
  chunk.back().fields.modSeq = ModSeq(42);
  // The UID of the stored local copy: it claims that row, among new messages whose keys no
  // stored message holds.
  chunk.push_back(entry(10, "m10@example.org", "Local copy on the server"));

  const std::vector<MessageUpsertResult> together = chunked.storeSummaries(chunk);
  EXPECT_FALSE(together.back().wasInserted);
  std::vector<MessageUpsertResult> oneByOne;
  for (const SummaryToStore& one : chunk)
    oneByOne.push_back(single.storeSummaries({one}).at(0));
  EXPECT_EQ(together, oneByOne);
  EXPECT_EQ(storedRows(chunked), storedRows(single));

  // The same chunk with its stored forms made beforehand (as the sync makes them, off the
  // store's thread), its search rows written at once and written later: the same rows.
  std::vector<SummaryToStore> formed = chunk;
  for (SummaryToStore& one : formed)
    one.storedForms = MessageIndex::storedForms(one.fields);
  for (const bool later : {false, true}) {
    SQLiteMailStore withForms(
        StoreLocation::file(folder.file(later ? "later.sqlite" : "formed.sqlite")));
    ASSERT_EQ(prepared(withForms), inbox);
    EXPECT_EQ(later ? withForms.storeSummariesSearchLater(formed) : withForms.storeSummaries(formed),
              together)
        << later;
    if (later) {
      EXPECT_FALSE(withForms.writeAwaitingSearchRows(1000));
    }
    EXPECT_EQ(storedRows(withForms), storedRows(chunked)) << later;
  }
  for (const char* text : {"stored body", "plans", "Zo\u00eb", "later", "renamed"}) {
    SearchQuery query;
    query.text = text;
    query.limit = 20;
    EXPECT_EQ(chunked.search(query), single.search(query)) << text;
    EXPECT_FALSE(chunked.search(query).empty()) << text;
  }
}

// Chunks whose messages thread with each other: what threading remembers within a chunk (keys
// the store lacked at its start, participants of the threads it filled) must follow every row
// the chunk writes, or a later message of the chunk misses a thread an earlier one made.
TEST(BulkWritesChunk, MessagesThreadWithOnesEarlierInTheSameChunk) {
  struct Message {
    uint32_t uid;
    std::string messageID;
    std::string subject;
    std::string from = "sender@example.org";
    std::vector<std::string> references = {};
    std::vector<std::string> cc = {};
  };
  struct Case {
    const char* name;
    std::vector<Message> chunk;
    // UIDs that must end in one thread, and pairs that must not.
    std::vector<std::vector<uint32_t>> together;
    std::vector<std::pair<uint32_t, uint32_t>> apart = {};
    // Stored one at a time before the chunk.
    std::vector<Message> before = {};
  };
  const std::vector<Case> cases = {
      {"a parent, then its reply",
       {{1, "p@x", "Plans"}, {2, "r@x", "Other words", "sender@example.org", {"p@x"}}},
       {{1, 2}}},
      {"a reply, then the parent it names",
       {{1, "r@x", "Other words", "sender@example.org", {"p@x"}}, {2, "p@x", "Plans"}},
       {{1, 2}}},
      {"a subject thread that starts mid-chunk",
       {{1, "a@x", "Unrelated"}, {2, "b@x", "Budget"}, {3, "c@x", "Re: Budget"}},
       {{2, 3}},
       {{1, 2}}},
      {"a copy of a message under another UID",
       {{1, "same@x", "First"}, {2, "same@x", "Second"}},
       {{1, 2}}},
      {"two replies merged by the parent that comes last, then a reply to one of them",
       {{1, "a@x", "One", "ann@x.org", {"root@x"}},
        {2, "b@x", "Two", "bob@x.org", {"root@x"}},
        {3, "root@x", "Root", "cy@x.org"},
        {4, "d@x", "Four", "bob@x.org", {"a@x"}}},
       {{1, 2, 3, 4}}},
      {"a UID rewritten with another sender: its old sender no longer in the thread",
       {{1, "a@x", "Topic", "ann@x.org"},
        {1, "a@x", "Topic", "bob@x.org"},
        {2, "b@x", "Re: Topic", "ann@x.org"}},
       {},
       {{1, 2}}},
      // Message dates follow the UIDs: the subject fallback takes the thread with the newest
      // same-subject message, which is 1's after 3 joined it (2's is newer than 1 alone).
      {"the newest same-subject message of each thread the chunk made",
       {{1, "a@x", "Budget", "ann@x.org"},
        {2, "b@x", "Budget", "bob@x.org"},
        {3, "c@x", "Re: Budget", "ann@x.org"},
        {4, "d@x", "Budget", "ann@x.org", {}, {"bob@x.org"}}},
       {{1, 3, 4}},
       {{1, 2}}},
      {"a subject thread of the chunk merged into another, then that subject again",
       {{1, "r1@x", "Topic", "ann@x.org", {"p@x"}},
        {2, "r2@x", "Other", "bob@x.org", {"p@x"}},
        {3, "p@x", "Root", "cy@x.org"},
        {4, "x@x", "Other", "bob@x.org"}},
       {{1, 2, 3, 4}}},
      {"a UID rewritten with other keys: its old keys lead nowhere",
       {{1, "a@x", "Topic", "ann@x.org"},
        {1, "z@x", "Changed", "ann@x.org"},
        {2, "b@x", "Re: Topic", "ann@x.org"},
        {3, "c@x", "Else", "ann@x.org", {"a@x"}}},
       {},
       {{1, 2}, {1, 3}}},
      // A thread with stored messages is not known whole to the chunk: whom it holds besides
      // what the chunk put in it is the store's to say.
      {"a stored thread the chunk adds to, then a sender only its stored message names",
       {{2, "b@x", "Re: Budget", "ann@x.org"}, {3, "c@x", "Budget", "dan@x.org"}},
       {{1, 2, 3}},
       {},
       {{1, "a@x", "Budget", "ann@x.org", {}, {"dan@x.org"}}}},
      {"a thread of the chunk merged into a stored one, then a sender only the stored one names",
       {{2, "r@x", "Topic", "bob@x.org"},
        {3, "m@x", "Other", "cy@x.org", {"root@x", "r@x"}, {"bob@x.org"}},
        {4, "t@x", "Topic", "dan@x.org"}},
       {{1, 2, 3, 4}},
       {},
       {{1, "root@x", "Root", "cy@x.org", {}, {"dan@x.org"}}}},
      // The store holds a message referring to the key, so the chunk asks the store who refers
      // to it: the chunk's own earlier message must be in the answer.
      {"a reply of the chunk to a message a stored one also awaits, then that message",
       {{2, "b@x", "Other", "bob@x.org", {"q@x"}}, {3, "q@x", "Root", "cy@x.org"}},
       {{1, 2, 3}},
       {},
       {{1, "r@x", "Stored", "ann@x.org", {"q@x"}}}},
      {"a thread the chunk made, then a same-subject sender it does not hold",
       {{1, "a@x", "Budget", "ann@x.org", {}, {"cy@x.org"}},
        {2, "b@x", "Re: Budget", "cy@x.org"},
        {3, "c@x", "Budget", "dan@x.org"}},
       {{1, 2}},
       {{1, 3}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ChunkedAndSingle stores;
    stores.store([&](SQLiteMailStore& store, const FolderID& inbox) {
      const auto made = [&](const Message& message) {
        SummaryToStore made = summary(inbox, message.uid);
        made.fields.threading.messageID = InternetMessageID(message.messageID);
        made.fields.subject = message.subject;
        made.fields.threading.normalizedSubject = Threading::normalizeSubject(message.subject);
        made.fields.from = {MailAddress(std::nullopt, message.from)};
        made.fields.to = {MailAddress(std::nullopt, "me@example.org")};
        for (const std::string& address : message.cc)
          made.fields.cc.push_back(MailAddress(std::nullopt, address));
        for (const std::string& reference : message.references)
          made.fields.threading.references.push_back(InternetMessageID(reference));
        return made;
      };
      for (const Message& message : test.before)
        store.storeSummaries({made(message)});
      std::vector<SummaryToStore> chunk;
      for (const Message& message : test.chunk)
        chunk.push_back(made(message));
      return chunk;
    });
    SQLiteMailStore& chunked = stores.chunked;
    SQLiteMailStore& single = stores.single;
    EXPECT_EQ(storedRows(chunked), storedRows(single));

    const auto threadOf = [&](uint32_t uid) {
      return chunked.read([&](SQLiteDatabase& db) {
        return db.scalarInt("SELECT thread_id FROM messages WHERE uid = ?", {uid});
      });
    };
    for (const std::vector<uint32_t>& uids : test.together) {
      for (uint32_t uid : uids)
        EXPECT_EQ(threadOf(uid), threadOf(uids.front())) << uid;
    }
    for (const auto& [one, other] : test.apart)
      EXPECT_NE(threadOf(one), threadOf(other)) << one << " " << other;
  }
}

// A chunk of more new messages than one statement writes: the rows still waiting to be written
// must be there for every read the chunk makes (a UID given again far into the chunk, replies to
// a stored message and to messages of the chunk, a stored copy of one of its Message-IDs), each
// new row gets the id the table would give it, past a message deleted before the chunk, and the
// folder counters and the connection's mirrors take every new row (seen, flagged deleted, drafts)
// as their triggers take a single one.
TEST(BulkWritesChunk, AChunkLongerThanOneStatementStoresWhatOneAtATimeStores) {
  const std::vector<std::string> senders = {"ann@x.org", "bob@x.org", "cy@x.org", "dan@x.org"};
  constexpr uint32_t length = 300;
  ChunkedAndSingle stores;
  MessageID deleted(0);
  const auto [together, oneByOne] =
      stores.store([&](SQLiteMailStore& store, const FolderID& inbox) {
        SummaryToStore stored = summary(inbox, 1000);
        stored.fields.threading.messageID = InternetMessageID("m140@example.org");
        store.storeSummaries({stored});
        deleted = store.storeSummaries({summary(inbox, 1001)}).at(0).id;
        store.removeMessages({deleted});
        // The missing-body mirror made before the chunk (the subject mirror the chunk makes).
        store.messagesMissingBody(inbox, 1, 0);
        std::vector<SummaryToStore> chunk;
        for (uint32_t uid = 1; uid <= length; ++uid) {
          SummaryToStore made = summary(inbox, uid == 100 || uid == 290 ? 5 : uid);
          made.fields.flags.system.rawValue = (uid % 3 == 0 ? 1 : 0) | (uid % 11 == 0 ? 8 : 0) |
                                              (uid % 13 == 0 ? 16 : 0);
          made.fields.subject = "Topic " + std::to_string(uid / 7);
          made.fields.threading.normalizedSubject =
              Threading::normalizeSubject(made.fields.subject);
          made.fields.from = {MailAddress(std::nullopt, senders[uid % senders.size()])};
          made.fields.to = {MailAddress(std::nullopt, "me@example.org")};
          if (uid % 5 == 0)
            made.fields.threading.inReplyTo = {
                InternetMessageID("m" + std::to_string(uid - 1) + "@example.org")};
          if (uid == 135 || uid == 260)
            made.fields.threading.references = {InternetMessageID("m1000@example.org"),
                                                InternetMessageID("m140@example.org")};
          chunk.push_back(std::move(made));
        }
        return chunk;
      });
  SQLiteMailStore& chunked = stores.chunked;
  SQLiteMailStore& single = stores.single;
  EXPECT_EQ(together, oneByOne);
  EXPECT_EQ(storedRows(chunked), storedRows(single));
  // The new rows' ids follow the deleted message's, one after another.
  ASSERT_EQ(together.size(), std::size_t{length});
  EXPECT_EQ(together.front().id, MessageID(deleted.rawValue() + 1));
  EXPECT_EQ(together.back().id, MessageID(deleted.rawValue() + length - 2));
  // The chunk's UIDs but 5 given three times (298), and the stored message.
  EXPECT_EQ(chunked.read([](SQLiteDatabase& db) {
    return countRows(db, "SELECT count(*) FROM messages WHERE uid IS NOT NULL");
  }),
            int64_t{length - 1});
  EXPECT_EQ(chunked.read([](SQLiteDatabase& db) { return invariantViolations(db); }),
            std::vector<std::string>{});
}

// The folder counters and the connection's mirrors of the messages, as lines: two stores that
// keep them alike give the same lines. A mirror the connection lacks gives none.
std::vector<std::string> upkeptRows(SQLiteMailStore& store) {
  return store.read([](SQLiteDatabase& db) {
    std::vector<std::string> rows;
    const auto add = [&](const std::string& sql) {
      for (std::string& row :
           db.query(sql + " ORDER BY 1", {}, [](const SQLRow& r) { return r.text(0); }))
        rows.push_back(std::move(row));
    };
    add("SELECT 'folder ' || id || ': ' || total_count || ' total, ' || unread_count || ' unread' "
        "FROM folders");
    const auto has = [&](const std::string& table) {
      return db.exists("SELECT 1 FROM temp.sqlite_master WHERE type = 'table' AND name = ?",
                       {table});
    };
    if (has("mirror_missing_bodies"))
      add("SELECT 'missing body: ' || folder_id || ' ' || quote(date) || ' ' || id FROM "
          "temp.mirror_missing_bodies");
    if (has("mirror_subject_threads"))
      add("SELECT 'subject: ' || account_id || ' ' || quote(norm_subject) || ' ' || thread_id || "
          "' ' || quote(date) || ' ' || id FROM temp.mirror_subject_threads");
    return rows;
  });
}

// Whatever a chunk holds (seen, unread, deleted and draft rows in two folders, rows with and
// without UID or subject, new threads and stored ones, rows the chunk or the store already has
// and rewrites), the folder counters and the connection's mirrors must come out as their
// definitions give them and as storing the summaries one at a time leaves them, also when a
// chunk's row is rewritten after being written, or when a mirror is made only while the chunk
// is stored.
TEST(BulkWritesChunk, KeepsTheCountersAndMirrorsThatOneAtATimeKeeps) {
  constexpr uint32_t seen = 1;
  constexpr uint32_t deleted = 8;
  constexpr uint32_t draft = 16;
  struct Message {
    uint32_t uid; // 0: none
    uint32_t flags = 0;
    std::string subject = "Topic";
    bool archived = false;
    std::string messageID = ""; // default: m<uid>@example.org
    std::vector<std::string> references = {};
  };
  struct Case {
    const char* name;
    std::vector<Message> chunk;
    // Whether the connection makes its mirrors before the chunk (else only the chunk may).
    bool mirrorsFirst = true;
  };
  // Stored before the chunk: 1 with its body, 2 seen, 3 in the archive flagged deleted, and a
  // local copy without UID (Message-ID "local@example.org").
  std::vector<Message> many;
  for (uint32_t uid = 10; uid < 10 + 300; ++uid)
    many.push_back({uid, (uid % 3 == 0 ? seen : 0) | (uid % 11 == 0 ? deleted : 0) |
                             (uid % 13 == 0 ? draft : 0),
                    uid % 17 == 0 ? "" : "Topic " + std::to_string(uid / 7), uid % 4 == 0});
  const std::vector<Case> cases = {
      {"new rows, unread and read, in two folders", {{10}, {11, seen}, {12, 0, "Topic", true},
                                                      {13, seen | draft, "Other", true}}},
      {"deleted and draft rows, and one without subject",
       {{10, deleted}, {11, draft}, {12, deleted | seen, "", true}, {13, 0, ""}}},
      {"stored rows again: the one with its body now seen, the seen one unread, the deleted one "
       "undeleted",
       {{1, seen, "Renamed"}, {2, 0}, {3, 0, "Topic", true}, {20}}},
      {"a row of the chunk rewritten later in it: seen, deleted, another subject",
       {{20}, {21, deleted}, {22, 0, "First"}, {20, seen}, {21, 0}, {22, 0, "Second"}, {23}}},
      {"a row without UID, and the UID that claims the stored local copy",
       {{0, 0, "Local", false, "new-local@example.org"}, {30, 0, "Claimed", false,
                                                          "local@example.org"}}},
      {"replies to stored threads and to new ones",
       {{40, 0, "Re: Topic", false, "", {"m1@example.org"}},
        {41, 0, "Fresh"},
        {42, seen, "Re: Fresh", false, "", {"m41@example.org"}},
        {43, 0, "Topic"}}},
      {"more rows than one statement writes", many},
      {"more rows than one statement writes, the mirrors made by the chunk", many, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ChunkedAndSingle stores;
    stores.store([&](SQLiteMailStore& store, const FolderID& inbox) {
      const FolderID archive =
          store
              .reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox),
                                          listedFolder("Archive", FolderRole::archive)})
              .folders.at(1)
              .id;
      const auto made = [&](const Message& message) {
        SummaryToStore made = summary(message.archived ? archive : inbox, message.uid);
        if (message.uid == 0)
          made.fields.uid = std::nullopt;
        made.fields.flags.system.rawValue = message.flags;
        made.fields.subject = message.subject;
        made.fields.threading.normalizedSubject = Threading::normalizeSubject(message.subject);
        if (!message.messageID.empty())
          made.fields.threading.messageID = InternetMessageID(message.messageID);
        for (const std::string& reference : message.references)
          made.fields.threading.references.push_back(InternetMessageID(reference));
        return made;
      };
      const MessageID withBody = store.storeSummaries({made({1})}).at(0).id;
      store.storeFetchedBodies({fetchedBody(withBody, "stored body")});
      store.storeSummaries({made({2, seen}), made({3, deleted, "Topic", true}),
                            made({0, 0, "Local", false, "local@example.org"})});
      if (test.mirrorsFirst) {
        store.messagesMissingBody(inbox, 1, 0);
        store.write([](SQLiteDatabase& db) { ConnectionMirrors::subjectThreadsReady(db, true); });
      }
      std::vector<SummaryToStore> chunk;
      std::transform(test.chunk.begin(), test.chunk.end(), std::back_inserter(chunk), made);
      return chunk;
    });
    // Both ways of writing: the rows a chunk adds and the single rows added one at a time take
    // their mirror rows in.
    for (SQLiteMailStore* store : {&stores.chunked, &stores.single})
      EXPECT_EQ(store->read([](SQLiteDatabase& db) { return invariantViolations(db); }),
                std::vector<std::string>{});
    EXPECT_EQ(storedRows(stores.chunked), storedRows(stores.single));
    const std::vector<std::string> upkept = upkeptRows(stores.chunked);
    if (test.mirrorsFirst) {
      EXPECT_EQ(upkept, upkeptRows(stores.single));
      ASSERT_TRUE(std::any_of(upkept.begin(), upkept.end(), [](const std::string& row) {
        return row.starts_with("subject: ");
      }));
    }
  }
}

// A chunk that fails after some of its rows (and their counters and mirror rows) were written
// leaves the counters and the connection's mirrors as they were before it.
TEST_F(BulkWritesTest, AChunkFailingPastItsFirstRowsLeavesTheCountersAndMirrorsAsBefore) {
  const auto titled = [](const FolderID& folder, uint32_t uid) {
    SummaryToStore made = summary(folder, uid);
    made.fields.threading.normalizedSubject = Threading::normalizeSubject(made.fields.subject);
    return made;
  };
  store.storeSummaries({titled(inbox, 1)});
  store.messagesMissingBody(inbox, 1, 0);
  store.write([](SQLiteDatabase& db) { ConnectionMirrors::subjectThreadsReady(db, true); });
  const std::vector<std::string> before = upkeptRows(store);
  ASSERT_EQ(before.size(), 3u);
  std::vector<SummaryToStore> chunk;
  for (uint32_t uid = 2; uid < 2 + 200; ++uid)
    chunk.push_back(titled(inbox, uid));
  chunk.push_back(titled(FolderID(9999), 500));
  EXPECT_EQ(thrownMailError([&] { store.storeSummaries(chunk); }),
            MailError::storage(StorageFailureKind::notFound, "folder not found"));
  EXPECT_EQ(upkeptRows(store), before);
  EXPECT_EQ(store.read([](SQLiteDatabase& db) { return invariantViolations(db); }),
            std::vector<std::string>{});
  // The connection keeps them on: the next chunk is taken in.
  chunk.pop_back();
  store.storeSummaries(chunk);
  EXPECT_EQ(store.read([](SQLiteDatabase& db) { return invariantViolations(db); }),
            std::vector<std::string>{});
  EXPECT_EQ(upkeptRows(store).size(), before.size() + 2 * chunk.size());
}

// ---- A writer killed in the middle of its bulk writes -------------------------------------------

constexpr uint32_t killChunk = 40;

// The child: stores chunks of summaries and their bodies after what the store already holds,
// reporting each call that returned, until it is killed.
int bulkWriter(const std::string& path, ProcessLink& link) {
  SQLiteMailStore store(StoreLocation::file(path));
  if (store.accounts().empty()) {
    store.saveAccount(makeAccount("a"));
    store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox)});
  }
  const FolderID inbox = store.folders(account).at(0).id;
  uint32_t next = static_cast<uint32_t>(store.localServerCount(inbox)) + 1;
  link.send("ready");
  for (int round = 0; round < 100000; ++round, next += killChunk) {
    std::vector<SummaryToStore> chunk;
    for (uint32_t uid = next; uid < next + killChunk; ++uid)
      chunk.push_back(summary(inbox, uid));
    const std::vector<MessageUpsertResult> rows = store.storeSummaries(chunk);
    link.send("summaries " + std::to_string(next + killChunk - 1));
    std::vector<FetchedBodyToStore> bodies;
    for (const MessageUpsertResult& row : rows)
      bodies.push_back(fetchedBody(row.id, "body of " + row.id.description()));
    store.storeFetchedBodies(bodies);
    link.send("bodies " + std::to_string(next + killChunk - 1));
  }
  return 0;
}

TEST(BulkWritesKill, AWriterKilledMidChunkLosesNothingReportedAndLeavesNoChunkInPart) {
  TemporaryFolder folder;
  const std::string path = folder.file("mail.sqlite");
  uint32_t summariesReported = 0;
  // The last UID of each chunk whose bodies a writer reported stored. A chunk whose summaries
  // were stored when its writer was killed keeps no bodies (the next writer goes on after it), so
  // the bodies are checked chunk by chunk, not by count.
  std::vector<uint32_t> bodyChunksReported;
  // Each round lets the writer report a few more calls, then kills it while it writes on.
  for (int round = 0; round < 5; ++round) {
    ForkedChild child([&](ProcessLink& link) { return bulkWriter(path, link); });
    ASSERT_EQ(child.receive(), "ready") << "round " << round;
    for (int reports = 0; reports < 3 + 2 * round; ++reports) {
      const std::string line = child.receive();
      const auto space = line.find(' ');
      ASSERT_NE(space, std::string::npos) << line;
      const uint32_t last = static_cast<uint32_t>(std::stoul(line.substr(space + 1)));
      if (line.rfind("summaries", 0) == 0)
        summariesReported = last;
      else
        bodyChunksReported.push_back(last);
    }
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);

    SQLiteMailStore store(StoreLocation::file(path));
    store.read([&](SQLiteDatabase& db) {
      EXPECT_EQ(invariantViolations(db), std::vector<std::string>{}) << "round " << round;
      const int64_t messages = countRows(db, "SELECT count(*) FROM messages");
      const int64_t bodies = countRows(db, "SELECT count(*) FROM bodies");
      EXPECT_GE(messages, summariesReported) << "round " << round;
      for (const uint32_t last : bodyChunksReported)
        EXPECT_EQ(countRows(db, "SELECT count(*) FROM messages WHERE uid BETWEEN ? AND ? AND "
                                "body_state = 'complete'",
                            {static_cast<int64_t>(last - killChunk + 1), static_cast<int64_t>(last)}),
                  killChunk)
            << "round " << round << ", chunk ending at " << last;
      // Whole chunks only: every stored summary has its attachment row and side record, and a
      // chunk's bodies are all there or none.
      EXPECT_EQ(messages % killChunk, 0) << "round " << round;
      EXPECT_EQ(bodies % killChunk, 0) << "round " << round;
      EXPECT_EQ(countRows(db, "SELECT count(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM "
                              "attachments a WHERE a.message_id = m.id)"),
                0);
      EXPECT_EQ(countRows(db, "SELECT count(*) FROM settings WHERE key LIKE 'auth:%'"), messages);
      EXPECT_EQ(countRows(db, "SELECT count(*) FROM settings WHERE key LIKE 'unsub:%'"), bodies);
      EXPECT_EQ(countRows(db, "SELECT count(*) FROM messages WHERE body_state = 'complete'"),
                bodies);
    });
    store.close();
  }
}

} // namespace
} // namespace zarodido
