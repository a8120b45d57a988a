/*
 * Writes message summaries and flag updates through MessageIndex into a SQLite store and checks
 * what ends up there. A typical test stores a summary, edits a column by raw SQL to set up a
 * special state, then sends a second summary or flag update for the same message and reads the
 * result back. The SQL edit has to sit between the two writes, since the second is the step under
 * test. Checks cover the decoded message, the raw columns, the search row and the folder counters,
 * which must agree with each other.
 */
#include "Storage/MessageIndex.h"

#include "MessageIndexTestSupport.h"
#include "Storage/MessageIndexColumns.h"
#include "StorageTestSupport.h"
#include "Support/Concurrency/Cancellation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using message_index_test::MessageIndexFixture;
using storage_test::thrownMailError;

class MessageIndexTest : public MessageIndexFixture {
protected:
  // A missing row and a NULL column both come back as nullopt, because value_or flattens the
  // optional inside the optional. Callers pass the id of a row they have just written, so nullopt
  // there means NULL.
  std::optional<int64_t> storedModSeq(MessageID id) {
    return store.read([&](SQLiteDatabase& db) {
      return db
          .queryOne("SELECT mod_seq FROM messages WHERE id = ?", {id},
                    [](const SQLRow& row) { return row.optInt(0); })
          .value_or(std::nullopt);
    });
  }

  // Gives an empty string when the query finds no row, so an expectation of an empty string cannot
  // tell an empty column from a missing row.
  std::string text(const std::string& sql, const SQLArguments& args) {
    return store.read([&](SQLiteDatabase& db) {
      return db.queryOne(sql, args, [](const SQLRow& row) { return row.text(0); }).value_or("");
    });
  }

  void addOutboxItem(MessageID target, const std::string& kind, const std::string& state) {
    exec("INSERT INTO outbox(id, account_id, kind, target_message_id, payload, state, created_at, "
         "not_before) VALUES (?, ?, ?, ?, x'7b7d', ?, 0, 0)",
         {"item-" + std::to_string(++outboxCounter), account, kind, target, state});
  }

  // Updates address messages by their UID in the inbox. The answer holds the ids of messages whose
  // flags changed; a change of mod-sequence alone is not reported.
  std::vector<MessageID> applyFlags(const std::vector<IMAPFlagDelta::Update>& updates) {
    return store.write(
        [&](SQLiteDatabase& db) { return MessageIndex::applyServerFlags(db, inbox, updates); });
  }

  int outboxCounter = 0;
};

TEST_F(MessageIndexTest, InsertedSummaryReadsBackWithSideTablesSearchRowAndCounters) {
  MessageIndexFields fields = summary(7u, "Parent-1@X.org");
  fields.threading.inReplyTo = {InternetMessageID("p@x.org")};
  fields.threading.references = {InternetMessageID("r@X.org"), InternetMessageID("p@x.org")};
  fields.to = {MailAddress(std::nullopt, "Bob@x.org")};
  fields.cc = {MailAddress(std::string("Cid"), "cid@x.org")};
  // With the sender this makes four addresses, but three participant rows are expected below, and
  // the recipients text of the search row holds the To and Cc addresses without this one.
  fields.replyTo = {MailAddress(std::nullopt, "reply@x.org")};
  fields.internalDate = Date(message_index_test::indexTestBaseDate + 60);
  fields.flags =
      MessageFlags(MessageFlags::System{MessageFlags::System::answered}, {"$Work", "Zed"});
  fields.size = 1234;
  fields.hasAttachments = true;
  fields.snippet = "hello there";
  fields.modSeq = ModSeq(42);

  const MessageUpsertResult result = upsertOne(fields);
  EXPECT_TRUE(result.wasInserted);
  const StoredMessage message = stored(result.id);
  EXPECT_EQ(message.fields, fields);
  EXPECT_EQ(message.threadID, result.threadID);
  EXPECT_EQ(message.bodyState, BodyState::notFetched);
  EXPECT_EQ(message.localState, MessageLocalState::synced);

  EXPECT_EQ(text("SELECT message_id_key FROM messages WHERE id = ?", {result.id}),
            "Parent-1@x.org");
  EXPECT_EQ(text("SELECT flags_keywords FROM messages WHERE id = ?", {result.id}),
            "[\"$Work\",\"Zed\"]");
  EXPECT_EQ(count("SELECT count(*) FROM message_refs WHERE message_id = ?", {result.id}), 2);
  EXPECT_EQ(count("SELECT count(*) FROM participants WHERE message_id = ?", {result.id}), 3);
  EXPECT_EQ(count("SELECT count(*) FROM participants WHERE email = 'bob@x.org'"), 1);
  // In SQLite a NULL operand makes the whole concatenation NULL, so a NULL in one column would
  // fail this too. The body part is empty because no body has been stored yet.
  EXPECT_EQ(text("SELECT sender || '|' || recipients || '|' || snippet || '|' || body FROM "
                 "message_search WHERE rowid = ?",
                 {result.id}),
            "Ann ann@x.org|Bob@x.org Cid cid@x.org|hello there|");
  EXPECT_EQ(store.folder(inbox)->totalCount, 1);
  EXPECT_EQ(store.folder(inbox)->unreadCount, 1);
  expectInvariants();
}

TEST_F(MessageIndexTest, FolderProblemsFailTheWholeCall) {
  struct Case {
    std::string name;
    FolderID folder;
    StorageFailureKind kind;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"missing folder", FolderID(9999), StorageFailureKind::notFound, "folder not found"},
      {"another account's folder", otherInbox, StorageFailureKind::constraintViolation,
       "folder belongs to another account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageIndexFields bad = summary(2u, "b@x.org");
    bad.folderID = c.folder;
    // The good summary comes first, so its row would be left behind if the batch were written row
    // by row without being undone. The zero counts show that nothing of it stays.
    const auto error = thrownMailError([&] { upsert({summary(1u, "a@x.org"), bad}); });
    EXPECT_EQ(error, MailError::storage(c.kind, c.detail));
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM message_search"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM threads"), 0);
  }
}

// New rows add to the counters without a recount; a batch that also updates a row recounts. Each
// step is checked against a recount of the rows (expectInvariants).
TEST_F(MessageIndexTest, CountersFollowEachBatchOfNewAndUpdatedRowsInEveryFolder) {
  // Bits as used here: 1 seen, 2 answered, 4 flagged, 8 deleted, 16 draft; 9 is seen and deleted
  // together. The Message-ID comes from the UID, so a repeated UID is the same message sent again.
  const auto flagged = [&](uint32_t uid, int64_t bits, FolderID folder) {
    MessageIndexFields fields = summary(uid, "m" + std::to_string(uid) + "@x.org");
    fields.flags.system = MessageFlags::System(bits);
    fields.folderID = folder;
    return fields;
  };
  // The four numbers are the folder counters after the step, carried on from the steps before it,
  // not the step's own additions.
  struct Step {
    const char* name;
    std::vector<MessageIndexFields> batch;
    int64_t inboxTotal;
    int64_t inboxUnread;
    int64_t archiveTotal;
    int64_t archiveUnread;
  };
  // Deleted rows count for nothing, and a draft adds to the total but not to unread. Step one
  // leaves the inbox at 3 and 2, as UID 2 is seen. Step two adds only the draft, UID 6, giving 4
  // and 2. In step three UID 1 becomes seen while UID 8 arrives unread, so the total goes to 5 and
  // unread stays 2. Step four deletes UID 3, taking the archive from 2 and 2 to 1 and 1.
  const std::vector<Step> steps = {
      {"no flags, seen, answered, flagged in two folders",
       {flagged(1, 0, inbox), flagged(2, 1, inbox), flagged(3, 2, archive), flagged(4, 4, inbox)},
       3, 2, 1, 1},
      {"deleted and draft rows, a UID twice",
       {flagged(5, 8, inbox), flagged(6, 16, inbox), flagged(7, 9, archive), flagged(6, 16, inbox)},
       4, 2, 1, 1},
      {"an update marks one read while new rows come in",
       {flagged(1, 1, inbox), flagged(8, 0, inbox), flagged(9, 0, archive)}, 5, 2, 2, 2},
      {"an update deletes one", {flagged(3, 8, archive)}, 5, 2, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    upsert(step.batch);
    EXPECT_EQ(store.folder(inbox)->totalCount, step.inboxTotal);
    EXPECT_EQ(store.folder(inbox)->unreadCount, step.inboxUnread);
    EXPECT_EQ(store.folder(archive)->totalCount, step.archiveTotal);
    EXPECT_EQ(store.folder(archive)->unreadCount, step.archiveUnread);
    expectInvariants();
  }
}

TEST_F(MessageIndexTest, SameFolderAndUIDGiveOneRowButSummariesWithoutUIDAlwaysAdd) {
  const auto first = upsert({summary(5u, "a@x.org"), summary(5u, "a@x.org")});
  EXPECT_TRUE(first[0].wasInserted);
  EXPECT_EQ(first[1], (MessageUpsertResult{first[0].id, first[0].threadID, false}));
  EXPECT_EQ(upsertOne(summary(5u, "a@x.org")),
            (MessageUpsertResult{first[0].id, first[0].threadID, false}));

  // These share a Message-ID, yet the second does not take over the first: a row without a UID is
  // claimed by a summary that brings a UID, and neither of these does.
  const auto noUID = upsert({summary(std::nullopt, "n@x.org"), summary(std::nullopt, "n@x.org")});
  EXPECT_TRUE(noUID[0].wasInserted && noUID[1].wasInserted);
  EXPECT_NE(noUID[0].id, noUID[1].id);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 3);
  EXPECT_EQ(store.folder(inbox)->totalCount, 3);
  expectInvariants();
}

TEST_F(MessageIndexTest, RowWithoutUIDIsClaimedByTheSameFolderAndMessageIDKeyOnly) {
  const MessageUpsertResult local = upsertOne(summary(std::nullopt, "Moved@X.org"));
  exec("UPDATE messages SET local_state = 'pendingMove', body_state = 'partial' WHERE id = ?",
       {local.id});

  MessageIndexFields elsewhere = summary(1u, "moved@x.org");
  // Another folder gives a new row. This summary also differs from the waiting row in the letter
  // case of its local part.
  elsewhere.folderID = archive;
  EXPECT_TRUE(upsertOne(elsewhere).wasInserted);
  EXPECT_TRUE(upsertOne(summary(2u, "other@x.org")).wasInserted);

  // The key lower-cases only the domain, so the domain's letter case does not matter.
  MessageIndexFields server = summary(3u, "Moved@x.ORG");
  server.subject = "Server subject";
  const MessageUpsertResult claimed = upsertOne(server);
  // The claim keeps the row's id and thread and reports no insertion. The UID and subject then
  // come from the server, while the local state and body state stay as they were.
  EXPECT_EQ(claimed, (MessageUpsertResult{local.id, local.threadID, false}));
  const StoredMessage message = stored(local.id);
  EXPECT_EQ(message.fields.uid, IMAPUID(3));
  EXPECT_EQ(message.fields.subject, "Server subject");
  EXPECT_EQ(message.localState, MessageLocalState::pendingMove);
  EXPECT_EQ(message.bodyState, BodyState::partial);
  expectInvariants();
}

TEST_F(MessageIndexTest, StandInBodyRuleAppliesOnlyToRowsClaimedByKeyWithAnUnstructuredBody) {
  struct Case {
    std::string name;
    bool claimedByKey;
    std::optional<std::string> body; // "structure" column: none = no body row
    BodyState expected;
  };
  // A complete body without structure goes back to notFetched when its row is claimed by key. The
  // other cases each change one condition and stay complete: the structure is there, there is no
  // body row, or the match is by UID.
  const std::vector<Case> cases = {
      {"claimed, body without structure", true, std::string("NULL"), BodyState::notFetched},
      {"claimed, structured body", true, std::string("x'5b5d'"), BodyState::complete},
      {"claimed, no body row", true, std::nullopt, BodyState::complete},
      {"matched by UID, body without structure", false, std::string("NULL"), BodyState::complete},
  };
  uint32_t uid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string messageID = "standin" + std::to_string(uid) + "@x.org";
    // Leaving the UID out of the first write makes the second, which has one, find the row by
    // folder and Message-ID key instead of by UID.
    const std::optional<uint32_t> firstUID =
        c.claimedByKey ? std::nullopt : std::optional<uint32_t>(uid);
    const MessageID id = upsertOne(summary(firstUID, messageID)).id;
    exec("UPDATE messages SET body_state = 'complete' WHERE id = ?", {id});
    // The structure is an SQL expression, NULL or a blob literal, so it is joined into the
    // statement; a bound parameter would store it as a string.
    if (c.body)
      exec("INSERT INTO bodies(message_id, text, structure, fetched_at) VALUES (?, 'b', " +
               *c.body + ", 0)",
           {id});
    EXPECT_EQ(upsertOne(summary(uid, messageID)).id, id);
    EXPECT_EQ(stored(id).bodyState, c.expected);
    ++uid;
  }
}

TEST_F(MessageIndexTest, PendingLocalFlagChangeKeepsStoredFlagsAndBlocksServerFlags) {
  struct Case {
    std::string kind;
    std::string state;
    bool protects;
  };
  // Of these, a flag change that is queued or in flight protects the stored flags. A failed one no
  // longer does, and a pending move has no say over flags.
  const std::vector<Case> cases = {
      {"setFlags", "queued", true},
      {"setFlags", "inFlight", true},
      {"setFlags", "failed", false},
      {"move", "queued", false},
  };
  uint32_t uid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.state);
    MessageIndexFields fields = summary(uid, "f" + std::to_string(uid) + "@x.org");
    fields.flags = MessageFlags(MessageFlags::System::seen, {"Local"});
    fields.modSeq = ModSeq(10);
    const MessageID id = upsertOne(fields).id;
    addOutboxItem(id, c.kind, c.state);

    MessageIndexFields server = fields;
    server.flags = MessageFlags(MessageFlags::System::flagged, {"Server"});
    server.subject = "changed";
    server.modSeq = ModSeq(11);
    // An upsert still writes the other fields of a protected message: the subject changes and the
    // mod-sequence goes from 10 to 11, with the flags held back.
    upsertOne(server);
    StoredMessage message = stored(id);
    EXPECT_EQ(message.fields.subject, "changed");
    EXPECT_EQ(message.fields.flags, c.protects ? fields.flags : server.flags);
    EXPECT_EQ(message.fields.modSeq, ModSeq(11));

    const MessageFlags serverFlags(MessageFlags::System::draft, {});
    // A flag update differs from the upsert above: for a protected message the whole entry is
    // passed over, so the mod-sequence stays at 11 instead of going to 20, and the id is not
    // reported.
    const auto reported = applyFlags({{IMAPUID(uid), serverFlags, ModSeq(20)}});
    message = stored(id);
    if (c.protects) {
      EXPECT_TRUE(reported.empty());
      EXPECT_EQ(message.fields.flags, fields.flags);
      EXPECT_EQ(message.fields.modSeq, ModSeq(11));
    } else {
      EXPECT_EQ(reported, std::vector<MessageID>{id});
      EXPECT_EQ(message.fields.flags, serverFlags);
      EXPECT_EQ(message.fields.modSeq, ModSeq(20));
    }
    ++uid;
  }
  expectInvariants();
}

TEST_F(MessageIndexTest, ModSequenceNeverDecreasesAndIsCutToTheSignedRange) {
  constexpr int64_t maxSigned = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string name;
    std::optional<uint64_t> first;
    std::optional<uint64_t> second;
    std::optional<int64_t> expected;
  };
  // The larger value wins and an absent one changes nothing: 9 then 5 stays 9, 9 then none stays
  // 9. The last case sends 2^64 - 1, which does not fit SQLite's signed 64-bit integer and is
  // stored as 2^63 - 1.
  const std::vector<Case> cases = {
      {"none then value", std::nullopt, 5, 5},
      {"higher wins", 5, 9, 9},
      {"lower is ignored", 9, 5, 9},
      {"absent keeps", 9, std::nullopt, 9},
      {"absent stays absent", std::nullopt, std::nullopt, std::nullopt},
      {"above the signed range", std::nullopt, std::numeric_limits<uint64_t>::max(), maxSigned},
  };
  uint32_t uid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto withModSeq = [&](uint32_t messageUID, std::optional<uint64_t> value) {
      MessageIndexFields fields = summary(messageUID, "ms" + std::to_string(messageUID) + "@x.org");
      if (value)
        fields.modSeq = ModSeq(*value);
      return fields;
    };
    const MessageID id = upsertOne(withModSeq(uid, c.first)).id;
    upsertOne(withModSeq(uid, c.second));
    EXPECT_EQ(storedModSeq(id), c.expected) << "upsert";

    // The same rule through server flags (flags unchanged: only the mod-sequence may move).
    const MessageID viaFlags = upsertOne(withModSeq(uid + 1000, c.first)).id;
    const std::optional<ModSeq> update =
        c.second ? std::optional<ModSeq>(ModSeq(*c.second)) : std::nullopt;
    // Rows from UID 1001 up keep this path apart from the upserts above. The flags equal the
    // stored ones, so nothing is reported even when the mod-sequence moves.
    EXPECT_TRUE(applyFlags({{IMAPUID(uid + 1000), MessageFlags(), update}}).empty());
    EXPECT_EQ(storedModSeq(viaFlags), c.expected) << "server flags";
    ++uid;
  }
}

TEST_F(MessageIndexTest, ServerSnippetReplacesTheStoredOneUnlessTheBodyIsComplete) {
  struct Case {
    std::string bodyState;
    std::optional<std::string> incoming;
    std::optional<std::string> expected;
  };
  // Once the body is complete the stored snippet stays; before that the server's replaces it. A
  // summary that brings no snippet does not clear the stored one.
  const std::vector<Case> cases = {
      {"notFetched", "server", "server"},
      {"partial", "server", "server"},
      {"complete", "server", "stored"},
      {"notFetched", std::nullopt, "stored"},
  };
  uint32_t uid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bodyState);
    MessageIndexFields fields = summary(uid, "s" + std::to_string(uid) + "@x.org");
    fields.snippet = "stored";
    const MessageID id = upsertOne(fields).id;
    exec("UPDATE messages SET body_state = ? WHERE id = ?", {c.bodyState, id});
    fields.snippet = c.incoming;
    upsertOne(fields);
    EXPECT_EQ(stored(id).fields.snippet, c.expected);
    EXPECT_EQ(text("SELECT snippet FROM message_search WHERE rowid = ?", {id}),
              c.expected.value_or(""));
    ++uid;
  }
}

TEST_F(MessageIndexTest, UpdateKeepsTheIndexedBodyText) {
  MessageIndexFields fields = summary(1u, "body@x.org");
  const MessageID id = upsertOne(fields).id;
  // Puts body text into the search row alone. The test adds no row to bodies, so the words can
  // survive the update only by being carried over from the old search row.
  exec("DELETE FROM message_search WHERE rowid = ?", {id});
  exec("INSERT INTO message_search(rowid, subject, sender, recipients, snippet, body) VALUES "
       "(?, 'old', '', '', '', 'quarterly zeppelin report')",
       {id});
  fields.subject = "Renamed";
  upsertOne(fields);
  EXPECT_EQ(count("SELECT rowid FROM message_search WHERE message_search MATCH 'zeppelin'"),
            id.rawValue());
  EXPECT_EQ(count("SELECT rowid FROM message_search WHERE message_search MATCH 'renamed'"),
            id.rawValue());
  EXPECT_EQ(count("SELECT count(*) FROM message_search"), 1);
}

TEST_F(MessageIndexTest, ServerFlagsCompareKeywordsWithoutCaseAndMoveCountersOnlyWhenChanged) {
  MessageIndexFields fields = summary(1u, "k@x.org");
  fields.flags = MessageFlags(MessageFlags::System::seen, {"$Label1"});
  fields.modSeq = ModSeq(3);
  const MessageID id = upsertOne(fields).id;
  // A wrong counter shows what moved it: a recount would set it right.
  exec("UPDATE folders SET unread_count = 99 WHERE id = ?", {inbox});

  // The keyword differs from the stored one in letter case alone, so nothing counts as changed and
  // the stored spelling stays, though the mod-sequence goes from 3 to 4. UID 404 has no message in
  // the folder and is passed over without an error.
  const auto sameButCase =
      applyFlags({{IMAPUID(1), MessageFlags(MessageFlags::System::seen, {"$LABEL1"}), ModSeq(4)},
                  {IMAPUID(404), MessageFlags(), ModSeq(9)}});
  EXPECT_TRUE(sameButCase.empty());
  EXPECT_EQ(stored(id).fields.flags, fields.flags);
  EXPECT_EQ(storedModSeq(id), 4);
  EXPECT_EQ(store.folder(inbox)->unreadCount, 99);

  // Dropping seen is a real change, so the id is reported. The keywords come as b, A and are
  // stored sorted; the absent mod-sequence leaves 4 in place.
  const auto unseen = applyFlags({{IMAPUID(1), MessageFlags({}, {"b", "A"}), std::nullopt}});
  EXPECT_EQ(unseen, std::vector<MessageID>{id});
  EXPECT_EQ(text("SELECT flags_keywords FROM messages WHERE id = ?", {id}), "[\"A\",\"b\"]");
  EXPECT_EQ(storedModSeq(id), 4);
  // Moved by the message's own difference, not recounted.
  EXPECT_EQ(store.folder(inbox)->unreadCount, 100);
  // The repair recounts.
  store.repairCounters();
  EXPECT_EQ(store.folder(inbox)->unreadCount, 1);
  expectInvariants();
}

TEST_F(MessageIndexTest, CancelledTaskWritesNothing) {
  std::stop_source source;
  source.request_stop();
  const auto error = thrownMailError([&] {
    store.write([&](SQLiteDatabase& db) {
      // Succeeds inside the same write as the cancelled call. The final count of zero therefore
      // shows that the error undoes the whole write, not just the second upsert.
      MessageIndex::upsert(db, {summary(1u, "pre@x.org")}); // before the cancellation
      StopTokenScope scope(source.get_token());
      return MessageIndex::upsert(db, {summary(2u, "c@x.org")});
    });
  });
  EXPECT_EQ(error, MailError::cancelled());
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
}

// ---- Row decoding -------------------------------------------------------------------------------

TEST_F(MessageIndexTest, UnreadableStoredValuesDecodeToEmptiesNeverFail) {
  struct Case {
    std::string name;
    std::string assignment;
    std::function<void(const StoredMessage&)> check;
  };
  // State names are matched with their letter case, so 'Complete' is unknown and gives notFetched.
  // Numbers out of range go to the nearest end: 9999999999 becomes the largest 32-bit UID,
  // 4294967295, and -5 becomes 0. In '[1]' the list is valid JSON but its element is no address,
  // so it is left out.
  const std::vector<Case> cases = {
      {"unknown local state", "local_state = 'moving'",
       [](const StoredMessage& m) { EXPECT_EQ(m.localState, MessageLocalState::synced); }},
      {"unknown body state", "body_state = 'Complete'",
       [](const StoredMessage& m) { EXPECT_EQ(m.bodyState, BodyState::notFetched); }},
      {"address JSON not a list", "from_json = '{', to_json = '[1]'",
       [](const StoredMessage& m) {
         EXPECT_TRUE(m.fields.from.empty());
         EXPECT_TRUE(m.fields.to.empty());
       }},
      {"keywords not a list", "flags_keywords = 'x'",
       [](const StoredMessage& m) { EXPECT_TRUE(m.fields.flags.keywords.empty()); }},
      {"UID above 32 bits", "uid = 9999999999",
       [](const StoredMessage& m) { EXPECT_EQ(m.fields.uid, IMAPUID(4294967295u)); }},
      {"negative mod-sequence", "mod_seq = -5",
       [](const StoredMessage& m) { EXPECT_EQ(m.fields.modSeq, ModSeq(0)); }},
      {"rejected Message-ID", "message_id_value = 'a b@x'",
       [](const StoredMessage& m) { EXPECT_EQ(m.fields.threading.messageID, std::nullopt); }},
      {"reference list not JSON", "refs = 'nope'",
       [](const StoredMessage& m) { EXPECT_TRUE(m.fields.threading.references.empty()); }},
  };
  uint32_t uid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageID id = upsertOne(summary(uid, "d" + std::to_string(uid) + "@x.org")).id;
    ++uid;
    exec("UPDATE messages SET " + c.assignment + " WHERE id = ?", {id});
    c.check(stored(id));
    // List rows are decoded by a separate function, so the damaged row goes through it as well and
    // has to agree with the full decoding. The 2 passed in comes back as the thread's message
    // count.
    const auto rows = store.read([&](SQLiteDatabase& db) {
      return db.query(
          "SELECT " + std::string(MessageColumns::listColumns) + " FROM messages m WHERE m.id = ?",
          {id}, [](const SQLRow& row) { return MessageColumns::decodeList(row, 2, 1); });
    });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].threadMessageCount, 2);
    EXPECT_EQ(rows[0].localState, stored(id).localState);
    EXPECT_EQ(rows[0].flags, stored(id).fields.flags);
  }
}

} // namespace
} // namespace zarodido
