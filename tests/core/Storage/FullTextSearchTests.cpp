/*
 * Pins down what typed search text turns into and what a search on a real index then returns. The
 * first tests pass strings to the expression builder alone and need no database. The others share
 * a fixture that stores messages, puts their text in the index and runs searches on the same
 * connection, so a message must be added before the search that should find it. Results keep the
 * order the search gave them; tests that are not about ranking sort both sides before comparing.
 */
#include "LocalChangesTestSupport.h"
#include "Storage/FullTextSearch.h"
#include "Storage/StorageIndexer.h"
#include "Storage/StoredBodies.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using content_test::ContentFixture;
using content_test::ContentMessage;

// An expected value of nullopt means the text holds no term at all, so there is no expression to
// run, which is different from an empty string.
struct ExpressionCase {
  const char* name;
  std::string typed;
  std::optional<std::string> expected;
};

TEST(FullTextSearchExpression, UserTextBecomesRequiredQuotedTermsWithTheLastAPrefix) {
  // Each term is quoted on its own, so FTS5 reads it as a word and requires all of them; the star
  // stands outside the last closing quote, where it means a prefix. The control character row
  // gives its length, 5, because the text would otherwise end at its NUL, and breaks its literal
  // after \x01 because the c that follows would be read as another hex digit.
  const std::vector<ExpressionCase> cases = {
      {"empty", "", std::nullopt},
      {"spaces only", "   \t\n", std::nullopt},
      {"punctuation and symbols only", "!?.,;:*^()\"'-+{}[]<>$€©→", std::nullopt},
      {"ill-formed UTF-8 separates", "\xFF\xFE", std::nullopt},
      {"apostrophe splits", "don't panic, Q3", "\"don\" \"t\" \"panic\" \"Q3\"*"},
      {"trailing space keeps the prefix", "invoi ", "\"invoi\"*"},
      {"case and accents kept for the tokenizer", "Café", "\"Café\"*"},
      {"combining mark joins its term", "e\u0301t\u00E9", "\"e\u0301t\u00E9\"*"},
      {"a variation selector is a mark", "\uFE0F", "\"\uFE0F\"*"},
      {"private use is a term", "\uE000x", "\"\uE000x\"*"},
      {"numbers", "Q3 ²2½", "\"Q3\" \"²2½\"*"},
      {"control characters separate",
       std::string("a\0b\x01"
                   "c",
                   5),
       "\"a\" \"b\" \"c\"*"},
      {"operators are words", "cats OR dogs NOT birds AND fish",
       "\"cats\" \"OR\" \"dogs\" \"NOT\" \"birds\" \"AND\" \"fish\"*"},
      {"NEAR group", "NEAR(alpha beta, 3)", "\"NEAR\" \"alpha\" \"beta\" \"3\"*"},
      {"column filter", "subject:secret", "\"subject\" \"secret\"*"},
      {"column set filter", "{subject sender}: ann", "\"subject\" \"sender\" \"ann\"*"},
      {"quotes cannot open a phrase", "\"unbalanced", "\"unbalanced\"*"},
      {"embedded quotes", "a\"b\"\"c", "\"a\" \"b\" \"c\"*"},
      {"unbalanced parentheses", "(((x) y", "\"x\" \"y\"*"},
      {"minus is not NOT", "-spam", "\"spam\"*"},
      {"caret is not an initial-token marker", "^start", "\"start\"*"},
      {"plus and star", "a + b*", "\"a\" \"b\"*"},
      {"SQL text", "'); DROP TABLE messages; --", "\"DROP\" \"TABLE\" \"messages\"*"},
  };
  for (const ExpressionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StorageIndexer::matchExpression(c.typed), c.expected);
  }
}

// Terms after the sixteenth are dropped before the star is placed, so the prefix is the sixteenth
// term and not the last one typed.
TEST(FullTextSearchExpression, OnlyTheFirstSixteenTermsCount) {
  std::string typed;
  std::string expected;
  for (int i = 1; i <= 20; ++i) {
    typed += "w" + std::to_string(i) + " ";
    // With 20 words typed, the expected text runs from "w1" to "w16" and w17 to w20 leave no
    // trace; the star is added below, after the closing quote of "w16".
    if (i <= 16)
      expected += (i > 1 ? " \"w" : "\"w") + std::to_string(i) + "\"";
  }
  EXPECT_EQ(StorageIndexer::matchExpression(typed), expected + "*");
  // A very long term is not cut.
  const std::string longTerm(10000, 'a');
  EXPECT_EQ(StorageIndexer::matchExpression(longTerm), "\"" + longTerm + "\"*");
}

class FullTextSearchTest : public ContentFixture {
protected:
  // The date is an offset in seconds from a fixed base, so tests can write 0, 10 or 50. A folder
  // of 0 stands for the inbox, and a message without a given uid takes the next one from the
  // counter.
  MessageID add(const std::string& subject, const std::string& body, double date = 0,
                std::optional<uint32_t> uid = std::nullopt, FolderID folder = FolderID(0)) {
    ContentMessage message = in(folder.rawValue() == 0 ? inbox : folder, uid ? uid : ++nextUID);
    message.subject = subject;
    message.date = 700000000.0 + date;
    const MessageID id = addMessage(message);
    // Storing the message already makes its subject searchable; only a body needs this second pass
    // over the index, so an empty one skips it.
    if (!body.empty())
      StorageIndexer::reindex(db, id.rawValue(), StorageIndexer::Body::replace(body));
    return id;
  }

  // Ids come back in the order of the hits, which the tests of ties rely on. The limit is handed
  // on unchanged, so out-of-range values reach the search itself.
  std::vector<MessageID> found(const std::string& text, int64_t limit = 50) {
    SearchQuery query;
    query.text = text;
    query.limit = limit;
    std::vector<MessageID> ids;
    for (const SearchHit& hit : FullTextSearch::search(db, query))
      ids.push_back(hit.row.id);
    return ids;
  }

  static std::vector<MessageID> sorted(std::vector<MessageID> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Incremented before use, so the first uid is 1; GoogleTest builds a new fixture for each test,
  // so the count starts over each time.
  uint32_t nextUID = 0;
};

/// Text typed into the search field must only ever search for its words: no operator, column
/// filter, NEAR group or phrase syntax it holds may narrow, widen or break the query. Each row is
/// checked against the real index.
TEST_F(FullTextSearchTest, HostileTextOnlySearchesForItsWords) {
  // The texts are chosen so that syntax and plain words would find different messages. Read as a
  // column filter, subject:secret would find the first message, which has the word in its subject;
  // read as two words it finds only the third, which holds both "subject" and "secret". Likewise
  // "secret OR spam" as an operator would find four messages, but as three words only the one that
  // also contains "or".
  const MessageID plans = add("Secret plans", "the quarterly report");
  const MessageID spam = add("Spam offer", "buy now or never");
  const MessageID near = add("subject line", "near the secret plans");
  const MessageID either = add("Question", "secret or spam, who knows");
  const MessageID sql = add("Weekly", "drop table messages in the kitchen");
  struct Case {
    const char* name;
    std::string typed;
    std::vector<MessageID> expected;
  };
  const std::vector<Case> cases = {
      {"plain words", "secret plans", {plans, near}},
      {"column filter is two words", "subject:secret", {near}},
      {"column set filter", "{subject}: secret", {near}},
      {"sender filter finds nothing without the word", "sender:ann", {}},
      {"OR is a word", "secret OR spam", {either}},
      {"AND NOT are words", "secret AND NOT plans", {}},
      {"NEAR group is words", "NEAR(secret plans)", {near}},
      {"minus does not exclude", "-spam", {spam, either}},
      {"unbalanced quote", "\"secret", {plans, near, either}},
      {"unbalanced parentheses", "((secret", {plans, near, either}},
      {"closing parenthesis", "secret)", {plans, near, either}},
      {"star", "secr*", {plans, near, either}},
      {"caret", "^plans", {plans, near}},
      {"plus", "secret + plans", {plans, near}},
      {"colon alone", "secret :", {plans, near, either}},
      {"SQL in the text", "'); DROP TABLE messages; --", {sql}},
      {"only syntax characters", "* : \" ( ) ^ - + { }", {}},
      {"a term the tokenizer reads as no token", "\uFE0F", {}},
      {"a term the tokenizer drops is passed over", "\u0301 secret", {plans, near, either}},
      {"accented spelling", "S\u00E9cre\u0301t plans", {plans, near}},

  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MessageID> ids;
    // A throw is reported without ending the test, so the remaining rows still run; ids is
    // declared outside the macro so that it can be compared afterwards.
    EXPECT_NO_THROW(ids = found(c.typed));
    EXPECT_EQ(sorted(ids), sorted(c.expected));
  }
  // One of the rows above typed a DROP TABLE statement; all five messages must still be there.
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 5);
}

TEST_F(FullTextSearchTest, TheLastTermIsAPrefixWithOrWithoutATrailingSpace) {
  // The two subjects share "inv" and part at the fourth letter, so "in" finds both and "invoi"
  // only the first.
  const MessageID invoice = add("Your invoice", "");
  const MessageID invitation = add("Invitation", "");
  EXPECT_EQ(found("invoi"), std::vector<MessageID>{invoice});
  EXPECT_EQ(found("invoi "), std::vector<MessageID>{invoice});
  // A two-letter prefix (answered from the index's prefix entries).
  EXPECT_EQ(sorted(found("in")), sorted({invoice, invitation}));
  // Only the last term is a prefix.
  EXPECT_EQ(found("invoi your"), std::vector<MessageID>{});
  // Accents and case are folded by the index.
  EXPECT_EQ(found("YOUR ÍNVOICE"), std::vector<MessageID>{invoice});
}

// Fifteen whole words and "sixt" fill the sixteen places. The absent words must be ignored, since
// requiring any of them would find nothing, and "sixt" matches "sixteenth" only if the star moves
// to it.
TEST_F(FullTextSearchTest, TwentyWordsSearchTheFirstSixteenTheLastAsAPrefix) {
  std::string body;
  std::string typed;
  for (int i = 1; i <= 15; ++i) {
    body += "word" + std::to_string(i) + " ";
    typed += "word" + std::to_string(i) + " ";
  }
  body += "sixteenth";
  typed += "sixt absent17 absent18 absent19 absent20";
  const MessageID id = add("Many", body);
  EXPECT_EQ(found(typed), std::vector<MessageID>{id});
}

TEST_F(FullTextSearchTest, SubjectOutranksBodyAndExcerptsMarkTheTerms) {
  // The body match is the newer message by ten seconds, so an order by date would put it first;
  // only the score can bring the subject match ahead.
  const MessageID inBody = add("Weekly notes", "we still owe the invoice for march", 10);
  const MessageID inSubject = add("Invoice 42", "", 0);
  SearchQuery query;
  query.text = "invoice";
  query.limit = 10;
  const std::vector<SearchHit> hits = FullTextSearch::search(db, query);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].row.id, inSubject);
  EXPECT_EQ(hits[1].row.id, inBody);
  // FTS5's bm25 gives better matches smaller numbers, below zero here, so the best hit has the
  // lowest rank.
  EXPECT_LT(hits[0].rank, hits[1].rank);
  EXPECT_LT(hits[1].rank, 0.0);
  EXPECT_EQ(hits[0].excerpt, "‹Invoice› 42");
  EXPECT_EQ(hits[1].excerpt, "we still owe the ‹invoice› for march");

  // The needle is word 14 of 24, far enough from both ends that the excerpt has to be cut on each
  // side.
  const MessageID longBody =
      add("Long", "one two three four five six seven eight nine ten eleven twelve thirteen "
                  "needle fifteen sixteen seventeen eighteen nineteen twenty twentyone twentytwo "
                  "twentythree twentyfour");
  query.text = "needle";
  const std::vector<SearchHit> needle = FullTextSearch::search(db, query);
  ASSERT_EQ(needle.size(), 1u);
  EXPECT_EQ(needle[0].row.id, longBody);
  ASSERT_TRUE(needle[0].excerpt.has_value());
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // excerpt begins with the ellipsis.
  EXPECT_EQ(needle[0].excerpt->rfind("…", 0), 0u) << *needle[0].excerpt;
  EXPECT_NE(needle[0].excerpt->find("‹needle›"), std::string::npos);
  // The ellipsis takes three bytes in UTF-8, hence the last three bytes.
  EXPECT_EQ(needle[0].excerpt->substr(needle[0].excerpt->size() - 3), "…");
}

TEST_F(FullTextSearchTest, EqualScoresComeNewerFirstThenHigherID) {
  // Equal subjects and no bodies give equal scores, leaving date and then id to decide. The oldest
  // is added first, so the expected order is the reverse of insertion.
  const MessageID older = add("Report", "", 0);
  const MessageID sameDateLow = add("Report", "", 50);
  const MessageID sameDateHigh = add("Report", "", 50);
  EXPECT_EQ(found("report"), (std::vector<MessageID>{sameDateHigh, sameDateLow, older}));
}

TEST_F(FullTextSearchTest, LimitIsClampedToOneThroughFiveHundred) {
  db.inTransaction([&] {
    // One message more than the cap of 500, so that a limit of 1000 returning 500 shows the clamp
    // and not a lack of matches.
    for (int i = 0; i < 501; ++i)
      add("Bulk", "", i);
  });
  EXPECT_EQ(found("bulk", 0).size(), 1u);
  EXPECT_EQ(found("bulk", -3).size(), 1u);
  EXPECT_EQ(found("bulk", 7).size(), 7u);
  EXPECT_EQ(found("bulk", 1000).size(), 500u);
}

TEST_F(FullTextSearchTest, FiltersAndHiddenMessages) {
  const auto message = [&](FolderID folder, int64_t flags, bool attachments,
                           const std::string& state) {
    ContentMessage m = in(folder, ++nextUID);
    m.subject = "Budget";
    m.flags = flags;
    m.hasAttachments = attachments;
    m.localState = state;
    // A message waiting to be moved is stored without a uid.
    if (state == "pendingMove")
      m.uid = std::nullopt;
    return addMessage(m);
  };
  const MessageID unread = message(inbox, 0, false, "synced");
  const MessageID read = message(inbox, 1, true, "synced");
  // The unread filter needs both bit 1 (read) and bit 16 (draft) clear: flags 0 pass, while 1 and
  // 16 are left out even though a draft was never read.
  const MessageID unreadDraft = message(inbox, 16, false, "synced");
  // This message and the next match the word but belong to no expected list: one carries the
  // deleted flag, 8, the other waits for deletion. Both have attachments, so they would also show
  // up in the attachments row if they were not hidden.
  const MessageID deletedFlag = message(inbox, 8, true, "synced");
  const MessageID pendingDelete = message(inbox, 0, true, "pendingDelete");
  const MessageID moving = message(archive, 0, true, "pendingMove");
  const MessageID foreign = message(otherInbox, 0, true, "synced");
  (void)deletedFlag;
  (void)pendingDelete;

  struct Case {
    const char* name;
    // nullopt leaves that filter off; filters that are set must all hold at once.
    std::optional<AccountID> account;
    std::optional<FolderID> folder;
    bool unreadOnly;
    bool attachmentsOnly;
    std::vector<MessageID> expected;
  };
  const std::vector<Case> cases = {
      {"no filter",
       std::nullopt,
       std::nullopt,
       false,
       false,
       {unread, read, unreadDraft, moving, foreign}},
      {"account", account, std::nullopt, false, false, {unread, read, unreadDraft, moving}},
      {"folder of a pending move", std::nullopt, archive, false, false, {moving}},
      {"unread excludes drafts", account, inbox, true, false, {unread}},
      {"attachments", std::nullopt, std::nullopt, false, true, {read, moving, foreign}},
      {"everything", otherAccount, otherInbox, true, true, {foreign}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchQuery query;
    query.text = "budget";
    query.accountID = c.account;
    query.folderID = c.folder;
    query.unreadOnly = c.unreadOnly;
    query.hasAttachmentsOnly = c.attachmentsOnly;
    query.limit = 50;
    std::vector<MessageID> ids;
    for (const SearchHit& hit : FullTextSearch::search(db, query))
      ids.push_back(hit.row.id);
    EXPECT_EQ(sorted(ids), sorted(c.expected));
  }
}

TEST_F(FullTextSearchTest, AHitIsASingleMessageRow) {
  ContentMessage m = in(archive, 3);
  m.subject = "Lunch";
  m.snippet = "see you";
  m.keywords = "[\"$label1\"]";
  m.hasAttachments = true;
  const MessageID unreadID = addMessage(m);
  // The same message is stored again with a new uid and the read flag, so the two rows differ in
  // nothing else the test sets.
  m.uid = 4;
  m.flags = 1;
  const MessageID readID = addMessage(m);
  SearchQuery query;
  query.text = "lunch";
  query.limit = 5;
  const std::vector<SearchHit> hits = FullTextSearch::search(db, query);
  ASSERT_EQ(hits.size(), 2u);
  // Picked by id, because the two match equally well and their order is not what is tested here.
  const SearchHit& first = hits[0].row.id == unreadID ? hits[0] : hits[1];
  const SearchHit& second = hits[0].row.id == readID ? hits[0] : hits[1];
  EXPECT_EQ(first.row.accountID, account);
  EXPECT_EQ(first.row.folderID, archive);
  EXPECT_EQ(first.row.from, MailAddress(std::string("Ann Lee"), "ann@x.org"));
  EXPECT_EQ(first.row.subject, "Lunch");
  EXPECT_EQ(first.row.snippet, "see you");
  EXPECT_EQ(first.row.flags, MessageFlags({}, {"$label1"}));
  EXPECT_TRUE(first.row.hasAttachments);
  // The counts describe the hit alone: one message, and one unread or none according to its own
  // read flag.
  EXPECT_EQ(first.row.threadMessageCount, 1);
  EXPECT_EQ(first.row.threadUnreadCount, 1);
  EXPECT_EQ(second.row.threadMessageCount, 1);
  EXPECT_EQ(second.row.threadUnreadCount, 0);
}

TEST_F(FullTextSearchTest, TextWithoutTermsUsesNoStatement) {
  add("Anything", "");
  // With the store closed, any statement would throw. The first search must therefore return empty
  // before reaching the database, and the second, which has a term, proves that the store really
  // is closed.
  db.close();
  SearchQuery query;
  query.text = " ,;: ";
  query.limit = 10;
  EXPECT_EQ(FullTextSearch::search(db, query), std::vector<SearchHit>{});
  query.text = "anything";
  EXPECT_EQ(storage_test::thrownMailError([&] { FullTextSearch::search(db, query); }),
            MailError::storage(StorageFailureKind::ioError, "store is closed"));
}

TEST_F(FullTextSearchTest, ASavedBodyBecomesSearchable) {
  const MessageID id = add("Plain", "");
  EXPECT_EQ(found("kangaroo"), std::vector<MessageID>{});
  StoredBody body;
  body.messageID = id;
  body.text = "a kangaroo appeared";
  // No reindexing is called here: saving the body has to update the index by itself. The search
  // before it shows that the word was not there already.
  StoredBodies::saveBody(db, body);
  EXPECT_EQ(found("kangaroo"), std::vector<MessageID>{id});
}

} // namespace
} // namespace zarodido
