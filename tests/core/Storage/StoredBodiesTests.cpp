/*
 * Runs the StoredBodies functions against a test database and checks what they leave in the
 * messages, bodies, attachments and message_search tables. The body tests save through saveBody
 * and then read single columns with plain SQL, so a wrong write cannot hide behind a matching
 * wrong read. The eviction fixture builds on the same helpers: it stores bodies of known size and
 * age, then checks which ones are picked, in what order, and what their removal leaves behind. The
 * remaining tests cover attachment lists with their cached file paths, and the queries that list
 * attachments by thread and HTML bodies by age.
 */
#include "LocalChangesTestSupport.h"
#include "Storage/StoredBodies.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using content_test::ContentFixture;
using content_test::ContentMessage;
using storage_test::thrownMailError;

// Times in these tests are small offsets added to this base: a fetchedAt of 20 is stored as
// 800000020. Expected read times must have the base added too.
constexpr double bodiesBase = 800000000.0; // seconds since 2001

class StoredBodiesTest : public ContentFixture {
protected:
  // Sets only the id, text and fetch time; a test that needs HTML, a snippet, a structure or the
  // truncated flag sets it on the result before saving.
  StoredBody bodyFor(const MessageID& id, std::optional<std::string> text, double fetchedAt = 0) {
    StoredBody body;
    body.messageID = id;
    body.text = std::move(text);
    body.fetchedAt = Date(bodiesBase + fetchedAt);
    return body;
  }
  std::string bodyState(const MessageID& id) {
    return text("SELECT body_state FROM messages WHERE id = ?", {id});
  }
  // A search row is found by its rowid, which equals the message's id.
  std::string indexedBody(const MessageID& id) {
    return text("SELECT body FROM message_search WHERE rowid = ?", {id});
  }
  // There are two ways to have no time: queryOne finds no body row, or the row's last_read is
  // NULL. value_or folds both into nullopt, so this result alone does not tell a missing body from
  // one never read. A time that is present still includes bodiesBase.
  std::optional<double> lastRead(const MessageID& id) {
    return db
        .queryOne("SELECT last_read FROM bodies WHERE message_id = ?", {id},
                  [](const SQLRow& row) -> std::optional<double> {
                    if (row.isNull(0))
                      return std::nullopt;
                    return row.date(0).timeIntervalSinceReferenceDate;
                  })
        .value_or(std::nullopt);
  }
};

TEST_F(StoredBodiesTest, SavingABodyForAnUnknownMessageWritesNothing) {
  EXPECT_EQ(thrownMailError([&] { StoredBodies::saveBody(db, bodyFor(MessageID(999), "x")); }),
            MailError::storage(StorageFailureKind::notFound, "message not found"));
  // The refusal must come without a trace: no body row may stay behind for a message that does not
  // exist.
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 0);
}

TEST_F(StoredBodiesTest, SaveSetsStateSnippetSizeAndSearchRowAndReadsBack) {
  ContentMessage message = in(inbox, 1);
  message.snippet = "old preview";
  const MessageID id = addMessage(message);

  StoredBody truncated = bodyFor(id, "Hello wörld");
  truncated.html = "<p>Hi</p>";
  truncated.isTruncated = true;
  BodyPart structure;
  structure.partID = PartID("1");
  structure.mediaType = "text";
  structure.mediaSubtype = "plain";
  truncated.structure = structure;
  StoredBodies::saveBody(db, truncated);

  // The truncated flag decides the state: a body cut short is "partial", and the later save
  // without the flag turns it into "complete".
  EXPECT_EQ(bodyState(id), "partial");
  // The size counts UTF-8 bytes of text and HTML, not characters: "Hello wörld" has 11 characters
  // but 12 bytes, since ö takes two, and "<p>Hi</p>" has 9, which gives 21.
  EXPECT_EQ(integer("SELECT bytes FROM bodies WHERE message_id = ?", {id}), 12 + 9);
  EXPECT_EQ(indexedBody(id), "Hello wörld");
  StoredBody expected = truncated;
  expected.snippet = "old preview"; // a body without a snippet keeps the message's own
  EXPECT_EQ(StoredBodies::body(db, id), expected);
  EXPECT_EQ(text("SELECT snippet FROM message_search WHERE rowid = ?", {id}), "old preview");

  // The read is recorded before the second save, so that the check of lastRead below shows that
  // replacing a body keeps its read time. Losing it would make the body look less recently used to
  // eviction.
  StoredBodies::touchBodies(db, {id}, Date(bodiesBase + 10));
  StoredBody full = bodyFor(id, "Full text", 20);
  full.snippet = "new preview";
  // When index text is given, the search row takes it instead of the body's text.
  full.indexText = "text meant for search";
  StoredBodies::saveBody(db, full);
  EXPECT_EQ(bodyState(id), "complete");
  EXPECT_EQ(lastRead(id), bodiesBase + 10);
  EXPECT_EQ(text("SELECT snippet FROM messages WHERE id = ?", {id}), "new preview");
  EXPECT_EQ(text("SELECT snippet FROM message_search WHERE rowid = ?", {id}), "new preview");
  EXPECT_EQ(indexedBody(id), "text meant for search");
  StoredBody readBack = full;
  // The index text goes to the search row only and does not come back with the body, so the
  // expected value has to drop it.
  readBack.indexText = std::nullopt;
  EXPECT_EQ(StoredBodies::body(db, id), readBack);
  // Reading the body of an unknown message gives nullopt, whereas saving one throws.
  EXPECT_EQ(StoredBodies::body(db, MessageID(999)), std::nullopt);
  expectInvariants();
}

TEST_F(StoredBodiesTest, TheSearchRowTakesTheSnippetAsTheMessageRowGivesItBack) {
  // A snippet cut inside a character: the message row keeps its bytes, a read repairs them, and
  // the search row holds what the read gives.
  for (const std::string& snippet : {std::string("plain words"), std::string("cut \xC3"),
                                     std::string("bad \xFF\xFE middle"), std::string()}) {
    SCOPED_TRACE(snippet);
    const MessageID id = addMessage(in(inbox));
    StoredBody body = bodyFor(id, "text");
    body.snippet = snippet;
    StoredBodies::saveBody(db, body);
    const std::string readBack = text("SELECT snippet FROM messages WHERE id = ?", {id});
    // Compared as hex because reading text repairs broken characters: a search row that still held
    // the raw bytes would be repaired on the way out and look equal. Hex digits are plain ASCII
    // and show the stored bytes as they are.
    EXPECT_EQ(text("SELECT hex(snippet) FROM message_search WHERE rowid = ?", {id}),
              text("SELECT hex(?)", {readBack}));
  }
}

TEST_F(StoredBodiesTest, AStructureThatNoLongerDecodesIsCorrupted) {
  const MessageID id = addMessage(in(inbox, 1));
  // Written with plain SQL, since saveBody would encode a proper structure. The read must report
  // the damage instead of returning a body without its structure.
  db.run("INSERT INTO bodies(message_id, structure, fetched_at) VALUES (?, x'5B5D', 0)", {id});
  EXPECT_EQ(thrownMailError([&] { StoredBodies::body(db, id); }),
            MailError::storage(StorageFailureKind::corrupted,
                               "stored value is not decodable as BodyPart"));
}

TEST_F(StoredBodiesTest, TouchMovesTheReadTimeOnlyAfterAnHour) {
  const MessageID id = addMessage(in(inbox, 1));
  StoredBodies::saveBody(db, bodyFor(id, "x"));
  EXPECT_EQ(lastRead(id), std::nullopt);
  // The hour is measured from the stored time, not from the latest touch. The first touch fills
  // the empty value with 1000; 2800 is only 1800 s later and changes nothing; 4660 is 3660 s after
  // 1000 and is stored, though just 1860 s after the touch before it. A touch at 100 lies in the
  // past and never moves the time back.
  const struct {
    double at;
    double expected;
  } steps[] = {{1000, 1000}, {1000 + 1800, 1000}, {1000 + 3660, 4660}, {100, 4660}};
  for (const auto& step : steps) {
    // Id 999 has no body; it is passed over without an error and does not keep the id after it
    // from being touched.
    StoredBodies::touchBodies(db, {MessageID(999), id}, Date(bodiesBase + step.at));
    EXPECT_EQ(lastRead(id), bodiesBase + step.expected) << step.at;
  }
}

/// Bodies of several sizes and recencies; the names say which message each belongs to.
class EvictionTest : public StoredBodiesTest {
protected:
  void SetUp() override {
    StoredBodiesTest::SetUp();
    // Recency (fetch, or read when given), bytes, and whether its message is evictable.
    add("old", in(inbox, 1), 100, std::nullopt, 10);
    add("readLately", in(inbox, 2), 50, 7000.0, 20); // fetched early, read an hour ago
    add("unread2hAgo", in(inbox, 3), 4000, std::nullopt, 30);
    // Both ties share one fetch time, so only their ids order them; tieLow is added first and is
    // expected first.
    add("tieLow", in(inbox, 4), 5000, std::nullopt, 40);
    add("tieHigh", in(inbox, 5), 5000, std::nullopt, 50);
    add("empty", in(inbox, 6), 8000, std::nullopt, 0); // after every other evictable one
    // This body and the two pending ones below are fetched at 1, earlier than the others, and hold
    // 1000 bytes each. If the evictable filter let one through, it would head the list and upset
    // the sums.
    add("noUID", in(inbox), 1, std::nullopt, 1000);
    ContentMessage moving = in(archive);
    moving.localState = "pendingMove";
    add("pendingMove", moving, 1, std::nullopt, 1000);
    ContentMessage deleting = in(inbox, 9);
    deleting.localState = "pendingDelete";
    add("pendingDelete", deleting, 1, std::nullopt, 1000);
  }

  // The body is plain ASCII text without HTML, so its stored size is exactly the given number of
  // bytes and the tests can add the sizes up by hand.
  void add(const std::string& name, const ContentMessage& message, double fetchedAt,
           std::optional<double> readAt, int bytes) {
    const MessageID id = addMessage(message);
    StoredBodies::saveBody(db,
                           bodyFor(id, std::string(static_cast<size_t>(bytes), 'x'), fetchedAt));
    if (readAt)
      StoredBodies::touchBodies(db, {id}, Date(bodiesBase + *readAt));
    ids[name] = id;
    names[id] = name;
  }

  // Keeps the order of selectEvictable, so the expected lists check the order as well as the
  // choice. An id the fixture did not add would appear as an empty name.
  std::vector<std::string> evictedNames(const BodyEvictionPolicy& policy) {
    std::vector<std::string> chosen;
    for (const MessageID& id : StoredBodies::selectEvictable(db, policy))
      chosen.push_back(names[id]);
    return chosen;
  }

  std::map<std::string, MessageID> ids;
  std::map<MessageID, std::string> names;
};

TEST_F(EvictionTest, PoliciesChooseEvictableBodiesLeastRecentFirst) {
  // The three protected bodies count 3000 towards the total but nothing towards the evictable
  // bytes: 3150 against 150.
  ASSERT_EQ(StoredBodies::bodyBytes(db), 10 + 20 + 30 + 40 + 50 + 0 + 3000);
  ASSERT_EQ(StoredBodies::evictableBodyBytes(db), 150);
  struct Case {
    const char* name;
    // The first value is the age bound and the second the size cap; nullopt switches that rule
    // off.
    BodyEvictionPolicy policy;
    std::vector<std::string> expected;
  };
  // Least recent first, the order is old, unread2hAgo, tieLow, tieHigh, readLately, empty. With a
  // cap of 100, the 150 evictable bytes fall to 140, 110 and then 70, where the choice stops after
  // three. In the last case the age rule takes old, which leaves 140; the size rule goes on to
  // 110, 70 and 20, which is under 25. Had old's 10 bytes not been taken off first, 30 would
  // remain and readLately would go too.
  const std::vector<Case> cases = {
      {"no rule", {}, {}},
      {"size 0: every body with bytes goes; an empty one after the last stays",
       {std::nullopt, 0},
       {"old", "unread2hAgo", "tieLow", "tieHigh", "readLately"}},
      {"negative size counts as 0",
       {std::nullopt, -5},
       {"old", "unread2hAgo", "tieLow", "tieHigh", "readLately"}},
      {"size rule stops once under the cap", {std::nullopt, 100}, {"old", "unread2hAgo", "tieLow"}},
      {"cap above the evictable total", {std::nullopt, 150}, {}},
      {"age rule is strictly before",
       {Date(bodiesBase + 5000), std::nullopt},
       {"old", "unread2hAgo"}},
      {"age rule, ties by id",
       {Date(bodiesBase + 5001), std::nullopt},
       {"old", "unread2hAgo", "tieLow", "tieHigh"}},
      {"age then size: the aged bytes count once",
       {Date(bodiesBase + 200), 25},
       {"old", "unread2hAgo", "tieLow", "tieHigh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evictedNames(c.policy), c.expected);
  }
}

TEST_F(EvictionTest, EvictionRemovesBodiesResetsStateAndKeepsAttachmentsAndSearchRows) {
  const MessageID old = ids["old"];
  StoredBodies::saveAttachments(db,
                                {AttachmentInfo{PartID("2"), "a.pdf", "application/pdf", 9,
                                                std::nullopt, false, "/cache/a.pdf"}},
                                old);
  // Five go, not six: the total reaches 0 with readLately, so the empty body after it is never
  // needed.
  EXPECT_EQ(StoredBodies::evictBodies(db, {std::nullopt, 0}), 5);
  for (const char* name : {"old", "unread2hAgo", "tieLow", "tieHigh", "readLately"})
    EXPECT_EQ(bodyState(ids[name]), "notFetched") << name;
  for (const char* name : {"empty", "noUID", "pendingMove", "pendingDelete"})
    EXPECT_EQ(count("SELECT count(*) FROM bodies WHERE message_id = ?", {ids[name]}), 1) << name;
  EXPECT_EQ(StoredBodies::bodyBytes(db), 3000);
  EXPECT_EQ(StoredBodies::evictableBodyBytes(db), 0);
  EXPECT_EQ(StoredBodies::attachments(db, old).size(), 1u);
  // The search row outlives the body, so a message can still be found by words of a text that is
  // no longer stored.
  EXPECT_EQ(indexedBody(old), std::string(10, 'x'));
}

TEST_F(EvictionTest, AMessageThatStoppedBeingEvictableKeepsItsBody) {
  const std::vector<MessageID> chosen = StoredBodies::selectEvictable(db, {std::nullopt, 0});
  // Choosing and removing are separate steps, and a message may change in between. evictChunk has
  // to test each id again: of the five chosen, only four are removed.
  db.run("UPDATE messages SET local_state = 'pendingMove' WHERE id = ?", {ids["old"]});
  EXPECT_EQ(StoredBodies::evictChunk(db, chosen), 4);
  EXPECT_EQ(bodyState(ids["old"]), "complete");
}

// Returning 0 lets the commit go ahead; any other value would make SQLite roll the transaction
// back.
int countingCommitHook(void* commits) {
  ++*static_cast<int*>(commits);
  return 0;
}

TEST_F(StoredBodiesTest, EvictingManyBodiesCommitsInChunksOf200) {
  std::vector<MessageID> all;
  db.inTransaction([&] {
    for (uint32_t uid = 1; uid <= 450; ++uid) {
      const MessageID id = addMessage(in(inbox, uid));
      StoredBodies::saveBody(db, bodyFor(id, "body", uid));
      all.push_back(id);
    }
  });
  int commits = 0;
  // Installed only after the bodies are saved, so that the commit of the set-up is not counted.
  sqlite3_commit_hook(db.rawHandle(), countingCommitHook, &commits);
  // The fetch times run from 1 to 450, all before the bound of 1000, so each body is chosen.
  // Chunks of 200, 200 and 50 make the three commits expected below.
  EXPECT_EQ(StoredBodies::evictBodies(db, {Date(bodiesBase + 1000), std::nullopt}), 450);
  // The hook holds the address of a local variable and the connection outlives this test body, so
  // it is taken off before the variable goes away.
  sqlite3_commit_hook(db.rawHandle(), nullptr, nullptr);
  EXPECT_EQ(commits, 3);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE body_state != 'notFetched'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 0);
}

AttachmentInfo storedAttachment(const std::string& part, const std::string& name,
                          std::optional<std::string> path = std::nullopt, bool isInline = false) {
  return AttachmentInfo{PartID(part), name,           "application/octet-stream", 3, std::nullopt,
                        isInline,     std::move(path)};
}

TEST_F(StoredBodiesTest, SavingAnAttachmentListKeepsCachedPathsOfPartsThatRemain) {
  const MessageID id = addMessage(in(inbox, 1));
  StoredBodies::saveAttachments(
      db, {storedAttachment("b", "b.bin", "/cache/b"), storedAttachment("c", "c.bin")}, id);
  // The new list brings no path for b and even renames it; the path is carried over by part id.
  // Part c is no longer listed and disappears together with its row.
  StoredBodies::saveAttachments(db, {storedAttachment("a", "a.bin"), storedAttachment("b", "b2.bin")}, id);
  EXPECT_EQ(StoredBodies::attachments(db, id),
            (std::vector<AttachmentInfo>{storedAttachment("a", "a.bin"),
                                         storedAttachment("b", "b2.bin", "/cache/b")}));
  // A part listed twice keeps its later entry.
  StoredBodies::saveAttachments(db, {storedAttachment("a", "first"), storedAttachment("a", "second")}, id);
  EXPECT_EQ(StoredBodies::attachments(db, id),
            (std::vector<AttachmentInfo>{storedAttachment("a", "second")}));
  // Even an empty list is refused for an unknown message, while reading such a message's list just
  // gives an empty one.
  EXPECT_EQ(thrownMailError([&] { StoredBodies::saveAttachments(db, {}, MessageID(999)); }),
            MailError::storage(StorageFailureKind::notFound, "message not found"));
  EXPECT_EQ(StoredBodies::attachments(db, MessageID(999)), std::vector<AttachmentInfo>{});
}

TEST_F(StoredBodiesTest, SavingTheListTheMessageAlreadyHasWritesNothing) {
  // A body fetch mostly brings the list that the summary stored: rewriting it would delete and
  // insert every part again for nothing.
  const MessageID id = addMessage(in(inbox, 1));
  const MessageID bare = addMessage(in(inbox, 2));
  const std::vector<AttachmentInfo> list = {storedAttachment("b", "b.bin"), storedAttachment("c", "c.bin")};
  StoredBodies::saveAttachments(db, list, id);
  StoredBodies::setAttachmentCachedPath(db, std::string("/cache/b"), PartID("b"), id);
  // total_changes() counts the rows this connection has inserted, updated or deleted since it was
  // opened. An equal count therefore also rules out a rewrite with the same values, which
  // comparing the rows would miss.
  const std::optional<int64_t> before = integer("SELECT total_changes()");
  StoredBodies::saveAttachments(db, list, id); // b keeps its cached file: the same rows
  StoredBodies::saveAttachments(db, {}, bare);
  EXPECT_EQ(integer("SELECT total_changes()"), before);

  // A difference in any column, or in the order, is written.
  std::vector<AttachmentInfo> changed = list;
  changed[1].isInline = true;
  StoredBodies::saveAttachments(db, changed, id);
  EXPECT_EQ(StoredBodies::attachments(db, id).at(1).isInline, true);
  // The parts are the same and only their order differs, which has to be stored too; b keeps its
  // cached path through the rewrite.
  StoredBodies::saveAttachments(db, {list[1], list[0]}, id);
  EXPECT_EQ(StoredBodies::attachments(db, id),
            (std::vector<AttachmentInfo>{storedAttachment("c", "c.bin"),
                                         storedAttachment("b", "b.bin", "/cache/b")}));
}

TEST_F(StoredBodiesTest, CachedPathsAreSetClearedAndForgotten) {
  const MessageID a = addMessage(in(inbox, 1));
  const MessageID b = addMessage(in(inbox, 2));
  StoredBodies::saveAttachments(db, {storedAttachment("1", "x")}, a);
  StoredBodies::saveAttachments(db, {storedAttachment("1", "x")}, b);
  EXPECT_EQ(
      thrownMailError([&] { StoredBodies::setAttachmentCachedPath(db, "/p", PartID("9"), a); }),
      MailError::storage(StorageFailureKind::notFound, "attachment not found"));
  StoredBodies::setAttachmentCachedPath(db, "/shared", PartID("1"), a);
  StoredBodies::setAttachmentCachedPath(db, "/shared", PartID("1"), b);
  EXPECT_EQ(StoredBodies::attachments(db, a).at(0).cachedPath, "/shared");
  StoredBodies::setAttachmentCachedPath(db, std::nullopt, PartID("1"), a);
  EXPECT_EQ(StoredBodies::attachments(db, a).at(0).cachedPath, std::nullopt);
  // Set again so that two messages share the path, and the clearing by path below has to reach
  // both rows.
  StoredBodies::setAttachmentCachedPath(db, "/shared", PartID("1"), a);
  StoredBodies::clearAttachmentCachedPath(db, "/shared");
  // A path that no attachment has is not an error.
  StoredBodies::clearAttachmentCachedPath(db, "/nothing");
  EXPECT_EQ(count("SELECT count(*) FROM attachments WHERE cached_path IS NOT NULL"), 0);
}

TEST_F(StoredBodiesTest, NonInlineAttachmentsByThreadNewestMessageFirst) {
  ContentMessage older = in(inbox, 1);
  older.date = 100;
  const MessageID first = addMessage(older);
  const ThreadID thread(integer("SELECT thread_id FROM messages WHERE id = ?", {first}).value());
  ContentMessage newer = in(inbox, 2);
  // The newer message joins the older one's thread, so the two lists have to be merged under one
  // key.
  newer.thread = thread;
  newer.date = 200;
  const MessageID second = addMessage(newer);
  ContentMessage moving = in(inbox, 3);
  moving.localState = "pendingMove";
  const MessageID moved = addMessage(moving);
  ContentMessage deleting = in(inbox, 4);
  deleting.localState = "pendingDelete";
  const MessageID deleted = addMessage(deleting);
  const MessageID inlineOnly = addMessage(in(inbox, 5));

  StoredBodies::saveAttachments(db, {storedAttachment("2", "old-b"), storedAttachment("1", "old-a")}, first);
  StoredBodies::saveAttachments(
      db, {storedAttachment("1", "logo", std::nullopt, true), storedAttachment("2", "new")}, second);
  StoredBodies::saveAttachments(db, {storedAttachment("1", "moving")}, moved);
  StoredBodies::saveAttachments(db, {storedAttachment("1", "gone")}, deleted);
  StoredBodies::saveAttachments(db, {storedAttachment("1", "inline", std::nullopt, true)}, inlineOnly);

  // Within a message the saved order counts, not the part id: old-b stays ahead of old-a. The
  // inline logo is left out, and a thread with nothing but inline parts gets no entry at all. A
  // message waiting to be moved still counts; one waiting to be deleted does not.
  const auto byThread = StoredBodies::nonInlineAttachmentsByThread(db);
  std::map<ThreadID, std::vector<std::string>> names;
  for (const auto& [id, list] : byThread)
    for (const AttachmentInfo& info : list)
      names[id].push_back(info.filename);
  const ThreadID movedThread(
      integer("SELECT thread_id FROM messages WHERE id = ?", {moved}).value());
  EXPECT_EQ(names, (std::map<ThreadID, std::vector<std::string>>{
                       {thread, {"new", "old-b", "old-a"}}, {movedThread, {"moving"}}}));
}

TEST_F(StoredBodiesTest, CachedHTMLBodiesNewestFirstWithASender) {
  EXPECT_EQ(StoredBodies::cachedHTMLBodies(db, 0), std::vector<CachedHTMLBody>{});
  EXPECT_EQ(StoredBodies::cachedHTMLBodies(db, -5), std::vector<CachedHTMLBody>{});
  const auto save = [&](const ContentMessage& message, std::optional<std::string> html,
                        double fetchedAt) {
    const MessageID id = addMessage(message);
    StoredBody body = bodyFor(id, "text", fetchedAt);
    body.html = std::move(html);
    StoredBodies::saveBody(db, body);
  };
  save(in(inbox, 1), "<p>older</p>", 1);
  save(in(inbox, 2), std::string(60000, 'x') + std::string(60000, 'y'), 2); // 120,000 characters
  save(in(inbox, 3), std::nullopt, 3);
  save(in(inbox, 4), "", 4);
  ContentMessage anonymous = in(inbox, 5);
  anonymous.from = {};
  save(anonymous, "<p>nobody</p>", 5);
  ContentMessage garbled = in(inbox, 6);
  save(garbled, "<p>garbled</p>", 6);
  // Damaged after saving, because the fixture writes a readable sender. A sender that cannot be
  // decoded is treated like a missing one: the row is dropped and the query does not fail.
  db.run("UPDATE messages SET from_json = 'not json' WHERE uid = 6");

  const std::vector<CachedHTMLBody> bodies = StoredBodies::cachedHTMLBodies(db, 5000);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].from, "ann@x.org");
  // HTML is cut to its first 100,000 characters: the 60,000 x and 40,000 of the 60,000 y.
  EXPECT_EQ(bodies[0].html, std::string(60000, 'x') + std::string(40000, 'y'));
  EXPECT_EQ(bodies[1], (CachedHTMLBody{"ann@x.org", "<p>older</p>"}));
  // The limit counts rows before those without a sender are dropped.
  EXPECT_EQ(StoredBodies::cachedHTMLBodies(db, 1), std::vector<CachedHTMLBody>{});
  // With a limit of 3 the rows are garbled, anonymous and the long body, and only the last has a
  // sender. Bodies with no HTML or an empty one are left out before the limit counts; otherwise
  // the empty one would take the third place and the answer would be empty.
  EXPECT_EQ(StoredBodies::cachedHTMLBodies(db, 3).size(), 1u);
}

TEST_F(StoredBodiesTest, CachedHTMLBodiesAnswerAtMostAThousand) {
  db.inTransaction([&] {
    for (uint32_t uid = 1; uid <= 1001; ++uid) {
      const MessageID id = addMessage(in(inbox, uid));
      StoredBody body = bodyFor(id, std::nullopt, uid);
      body.html = "<p>x</p>";
      StoredBodies::saveBody(db, body);
    }
  });
  // The cap of 1000 holds even when the caller asks for more: 1001 bodies are stored and 5000
  // requested. These bodies have HTML but no text, which is enough to be listed.
  EXPECT_EQ(StoredBodies::cachedHTMLBodies(db, 5000).size(), 1000u);
}

} // namespace
} // namespace zarodido
