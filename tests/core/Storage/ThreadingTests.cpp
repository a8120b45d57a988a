/*
 * Checks the threading rules from the bottom up: first the pure functions that turn headers into
 * subject keys, reference keys and participant lists, then the choice of a thread in an in-memory
 * store. The store tests share a fixture whose add runs Threading::assignThread and then writes
 * the row, reference keys and participants by hand, so each stored message is what later calls
 * search. Order therefore matters: a test's messages arrive in the sequence written, and a merge
 * or redirect depends on what was added before. The last test works on hand-made threads and calls
 * merging and pruning directly.
 */
#include "Storage/Threading.h"

#include "Contracts/ParsedHeaders.h"
#include "MailStoreTestSupport.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/StorageFolders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using mailstore_test::countRows;
using mailstore_test::insertMessageRow;
using mailstore_test::insertThread;
using mailstore_test::invariantViolations;
using mailstore_test::listedFolder;
using mailstore_test::makeAccount;

// Dates are stored in seconds, so a day offset is multiplied by this; the thirty-day window is
// then 2592000.
constexpr double threadingDay = 86400;

// ---- Subject key --------------------------------------------------------------------------------

TEST(ThreadingSubjectTest, NormalizesReplyPrefixesTagsAndSpaces) {
  struct Case {
    std::string subject;
    std::string key;
  };
  // Steps repeat until nothing more comes off: "RE[2]: AW: Hello (fwd)" loses "re[2]:", then
  // "aw:", then the suffix. A counter must touch its prefix and hold digits, so "Re [2]: x" stays
  // whole. A tag is dropped only if text follows it, which is why "[announce]" survives, while
  // "[tag] (fwd)" loses the tag first and then the suffix, ending empty. Taking the suffix first
  // would leave "[tag]".
  const std::vector<Case> cases = {
      {"Hello", "hello"},
      {"Re: Fwd: Hello", "hello"},
      {"RE[2]: AW: Hello (fwd)", "hello"},
      {"[list] Re: Hello", "hello"},
      {"Fwd: [list] Re: hi", "hi"},
      {"Tr: Antw: Sv: Hej", "hej"},
      {"VS: WG: RV: FW: x", "x"},
      {"Re:", ""},
      {"Re: ", ""},
      {"", ""},
      {"[announce]", "[announce]"},
      {"Research: results", "research: results"},
      {"Re [2]: x", "re [2]: x"},
      {"Re[x]: Hi", "re[x]: hi"},
      {"Re[]: Hi", "re[]: hi"},
      {"Re[2: Hi", "re[2: hi"},
      {"Re  :  spaced", "spaced"},
      {"Re[٣]: Arabic-Indic counter", "arabic-indic counter"},
      {"  A\t\tb\r\n c\u00A0d\u2003e  ", "a b c d e"},
      {"Fwd: news (fwd) (fwd)", "news"},
      {"(fwd)", ""},
      {"[tag] (fwd)", ""},
      {"[tag]   ", "[tag]"},
      {"[unclosed tag re: x", "[unclosed tag re: x"},
      {"ÉTÉ: Re: x", "été: re: x"},
      {"RÉ: x", "ré: x"},
      {"Re\u0301: x", "re\u0301: x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Threading::normalizeSubject(c.subject), c.key) << c.subject;
}

// A subject of ASCII alone takes a shortcut; the same subject after an ideographic space (white
// space, which the key drops at the start) never does, so each pair must agree: the cases above,
// then random ASCII made mostly of the pieces the steps look for (prefixes in either case,
// counters, tags, suffixes, every kind of white space, CR LF) and any other ASCII byte.
TEST(ThreadingSubjectTest, AnASCIISubjectKeysAsTheGeneralSteps) {
  // Fixed subjects for the edges: tags closing just inside and just outside the length limit, and
  // control characters that are not white space, so they must neither be collapsed nor let a
  // prefix behind them count as leading. The NUL is appended as a char because a string literal
  // would end at it.
  std::vector<std::string> subjects = {
      "Hello", "Re: Fwd: Hello", "RE[2]: AW: Hello (fwd)", "[list] Re: Hello", "Fwd: [list] Re: hi",
      "Re:", "Re: ", "", "[announce]", "Re [2]: x", "Re[]: Hi", "Re[2: Hi", "Re  :  spaced",
      "  A\t\tb\r\n c\vd\fe  ", "Fwd: news (fwd) (fwd)", "(fwd)", "[tag] (fwd)", "[tag]   ",
      "[unclosed tag re: x", "[" + std::string(31, 'x') + "] Hi",
      "[" + std::string(32, 'x') + "] Hi",
      "re: (fwd) re: x (fwd)", "[a] [b] re: (fwd)", std::string("Re:") + '\0' + " x",
      "Re:\x1F x", "\x7F Re: x"};
  const std::vector<std::string> pieces = {
      "re", "Re", "RE", "fwd", "fw", "aw", "sv", "vs", "wg", "tr", "rv", "antw", ":", " ", "  ",
      "[", "]", "1", "42", "(fwd)", "(FWD)", "\t", "\r\n", "\r", "\n", "\v", "x", "Hi"};
  // The seed is fixed and the numbers are reduced with a plain modulo, so a failing subject comes
  // up again on every run.
  std::mt19937 random(86);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string subject;
    const int count = static_cast<int>(random() % 12);
    // One piece in ten is a single byte from 0 to 127, NUL included; the rest come from the list.
    // A count of zero leaves the subject empty.
    for (int i = 0; i < count; ++i)
      subject += random() % 10 == 0 ? std::string(1, static_cast<char>(random() % 0x80))
                                    : pieces[random() % pieces.size()];
    subjects.push_back(std::move(subject));
  }
  for (const std::string& subject : subjects) {
    // PrintToString escapes control bytes, so a failure message shows the exact subject.
    EXPECT_EQ(Threading::normalizeSubject(subject),
              Threading::normalizeSubject("\u3000" + subject))
        << testing::PrintToString(subject);
  }
}

TEST(ThreadingSubjectTest, ListTagMayCloseAtTheThirtyThirdCharacterButNotLater) {
  // With 31 characters inside, the closing bracket is the 33rd character and the tag is dropped.
  // One more letter moves it to the 34th, and the whole tag stays in the key.
  const std::string inside31(31, 'x');
  EXPECT_EQ(Threading::normalizeSubject("[" + inside31 + "] Hi"), "hi");
  EXPECT_EQ(Threading::normalizeSubject("[" + inside31 + "x] Hi"), "[" + inside31 + "x] hi");
  // Characters, not bytes: 31 two-byte letters still fit.
  const std::string wide31 = [] {
    // These 31 letters take 62 bytes in UTF-8, so a limit counted in bytes would wrongly keep the
    // tag.
    std::string text;
    for (int i = 0; i < 31; ++i)
      text += "é";
    return text;
  }();
  EXPECT_EQ(Threading::normalizeSubject("[" + wide31 + "] Hi"), "hi");
}

TEST(ThreadingSubjectTest, KeysFromParsedHeaders) {
  ParsedHeaders headers;
  headers.subject = "Re: Plans";
  headers.messageID = InternetMessageID("a@X.org");
  headers.inReplyTo = {InternetMessageID("p@x.org")};
  headers.references = {InternetMessageID("r@x.org"), InternetMessageID("p@x.org")};
  const ThreadingKeys keys = Threading::threadingKeys(headers);
  EXPECT_EQ(keys,
            (ThreadingKeys{headers.messageID, headers.inReplyTo, headers.references, "plans"}));
}

// ---- Reference keys and participants ------------------------------------------------------------

TEST(ThreadingKeysTest, ReferenceKeysPutReferencesFirstDropRepeatsAndKeepTheLastFifty) {
  ThreadingKeys keys;
  keys.references = {InternetMessageID("One@EXAMPLE.org"), InternetMessageID("two@x.org"),
                     InternetMessageID("one@example.org")};
  keys.inReplyTo = {InternetMessageID("two@X.ORG"), InternetMessageID("no-at-sign")};
  EXPECT_EQ(
      Threading::referenceKeys(keys),
      (std::vector<std::string>{"One@example.org", "two@x.org", "one@example.org", "no-at-sign"}));

  // Sixty references and one parent make 61 keys. Keeping the last fifty drops r0 to r10, and the
  // In-Reply-To id survives because it comes last.
  ThreadingKeys many;
  for (int i = 0; i < 60; ++i)
    many.references.emplace_back("r" + std::to_string(i) + "@x.org");
  many.inReplyTo = {InternetMessageID("parent@x.org")};
  const std::vector<std::string> kept = Threading::referenceKeys(many);
  // An assertion that stops the test, since front and back on an empty vector are undefined.
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), "r11@x.org");
  EXPECT_EQ(kept.back(), "parent@x.org");
}

// Repeats are found after lower-casing, which covers letters beyond ASCII too (Ça becomes ça).
// Empty addresses are skipped and Reply-To does not count as a participant.
TEST(ThreadingKeysTest, ParticipantsAreFromToCcLowerCasedDistinctAndAtMostOneHundred) {
  MessageIndexFields fields;
  fields.from = {MailAddress(std::nullopt, "Ann@X.org")};
  fields.to = {MailAddress(std::nullopt, "bob@x.org"), MailAddress(std::nullopt, "ANN@x.ORG")};
  fields.cc = {MailAddress(std::nullopt, ""), MailAddress(std::nullopt, "Ça@x.org")};
  fields.replyTo = {MailAddress(std::nullopt, "reply@x.org")};
  EXPECT_EQ(Threading::participantEmails(fields),
            (std::vector<std::string>{"ann@x.org", "bob@x.org", "ça@x.org"}));

  // Here the first hundred are kept, unlike reference keys, where the last ones are: p0 to p99
  // stay and p100 to p119 go.
  MessageIndexFields crowd;
  for (int i = 0; i < 120; ++i) {
    crowd.to.push_back(MailAddress(std::nullopt, "p" + std::to_string(i) + "@x.org"));
  }
  const std::vector<std::string> kept = Threading::participantEmails(crowd);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.back(), "p99@x.org");
}

// ---- Thread assignment --------------------------------------------------------------------------

/// Stores messages as the message index will: the thread is chosen before the row exists, then the
/// row, its reference keys and its participants are written.
class ThreadAssignmentTest : public testing::Test {
protected:
  void SetUp() override {
    // The address is saved with stray white space and capitals, so every test that relies on the
    // account's own address also relies on its being trimmed and lower-cased.
    store.saveAccount(makeAccount("acct", " Me@Example.ORG\t"));
    store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox),
                                     listedFolder("Sent", FolderRole::sent)});
    // The fixture depends on folders() listing the inbox before the sent folder.
    const std::vector<FolderRecord> folders = store.folders(account);
    inbox = folders[0].id;
    sent = folders[1].id;
  }

  // Builds fields without storing anything. An empty messageID leaves the id unset, so such a
  // message can be linked only by its references or its subject. The recipients stay empty, which
  // makes the from list the whole set of participants. A negative day gives a date before the
  // base.
  MessageIndexFields message(const std::string& messageID, std::vector<std::string> from,
                             const std::string& subject = "", double day = 0,
                             std::vector<std::string> refs = {}) {
    MessageIndexFields fields;
    fields.accountID = account;
    fields.folderID = inbox;
    if (!messageID.empty())
      fields.threading.messageID = InternetMessageID(messageID);
    for (const std::string& ref : refs)
      fields.threading.references.emplace_back(ref);
    fields.threading.normalizedSubject = Threading::normalizeSubject(subject);
    fields.subject = subject;
    for (const std::string& email : from)
      fields.from.push_back(MailAddress(std::nullopt, email));
    fields.date = Date(700000000.0 + day * threadingDay);
    return fields;
  }

  // Returns the thread chosen on arrival. A later merge can retire that id, so tests that go on
  // adding messages look it up through redirect.
  ThreadID add(const MessageIndexFields& fields) {
    return store.write([&](SQLiteDatabase& db) {
      const std::vector<std::string> participants = Threading::participantEmails(fields);
      const ThreadID thread = Threading::assignThread(db, fields, participants);
      // The id is stored in its normalized form, the form in which reference keys are written, and
      // as null when the message has none.
      db.run("INSERT INTO messages(account_id, folder_id, thread_id, message_id_key, "
             "norm_subject, subject, date) VALUES (?, ?, ?, ?, ?, ?, ?)",
             {fields.accountID, fields.folderID, thread,
              fields.threading.messageID
                  ? std::optional<std::string>(fields.threading.messageID->normalizedKey())
                  : std::nullopt,
              fields.threading.normalizedSubject, fields.subject, fields.date});
      // Read before the inserts below, which can change the connection's last row id.
      const int64_t id = db.lastInsertRowID();
      // Stored so that a parent arriving after its reply can still find it.
      for (const std::string& key : Threading::referenceKeys(fields.threading)) {
        db.run("INSERT INTO message_refs(message_id, ref_key) VALUES (?, ?)", {id, key});
      }
      for (const std::string& email : participants) {
        db.run("INSERT INTO participants(message_id, email) VALUES (?, ?)", {id, email});
      }
      // These rows do not go through upsertMessages, so the folder's counters are refreshed here,
      // inside the same write.
      StorageFolders::refreshCounters(db, {fields.folderID});
      return thread;
    });
  }

  // Follows a single hop and gives nothing when the id was never merged away, so a test can tell a
  // direct redirect from a chain.
  std::optional<ThreadID> redirect(ThreadID old) {
    return store.read([&](SQLiteDatabase& db) -> std::optional<ThreadID> {
      const auto found =
          db.scalarInt("SELECT new_id FROM thread_redirects WHERE old_id = ?", {old});
      if (!found)
        return std::nullopt;
      return ThreadID(*found);
    });
  }

  // Comparing with an empty list makes a failure print the violations themselves.
  void expectInvariants() {
    store.read(
        [](SQLiteDatabase& db) { EXPECT_EQ(invariantViolations(db), std::vector<std::string>{}); });
  }

  // GoogleTest builds a new fixture for each test, so every test starts with an empty store.
  SQLiteMailStore store{StoreLocation::inMemory()};
  AccountID account{"acct"};
  FolderID inbox;
  FolderID sent;
};

TEST_F(ThreadAssignmentTest, OwnAddressIsTheTrimmedLowerCasedConfigurationAddress) {
  store.read([&](SQLiteDatabase& db) {
    EXPECT_EQ(Threading::ownAddresses(db, account), std::set<std::string>{"me@example.org"});
    // An unknown account gives an empty set, not an error.
    EXPECT_TRUE(Threading::ownAddresses(db, AccountID("missing")).empty());
    db.run("UPDATE accounts SET config = x'7b7d'");
    EXPECT_TRUE(Threading::ownAddresses(db, account).empty());
  });
}

// The copy has no participants at all, so only the message id, equal once its domain is
// lower-cased, can bring the two together.
TEST_F(ThreadAssignmentTest, SecondCopyJoinsTheFirstEvenWithoutASharedParticipant) {
  const ThreadID first = add(message("m1@x.org", {"ann@x.org"}));
  MessageIndexFields copy = message("m1@X.ORG", {});
  copy.folderID = sent;
  EXPECT_EQ(add(copy), first);
  expectInvariants();
}

// The stranger writes under the subject "Other" so that the subject fallback has nothing to match
// and the reference alone is tested.
TEST_F(ThreadAssignmentTest, ReplyJoinsItsParentOnlyThroughAParticipantOtherThanTheAccount) {
  const ThreadID parent = add(message("p@x.org", {"ann@x.org", "me@example.org"}, "Plans"));
  EXPECT_EQ(add(message("r1@x.org", {"ANN@x.org"}, "Re: Plans", 1, {"p@x.org"})), parent);
  // Only the account's own address: neither the parent's thread nor the subject fallback.
  const ThreadID own = add(message("r2@x.org", {"me@example.org"}, "Re: Plans", 1, {"p@x.org"}));
  EXPECT_NE(own, parent);
  // A stranger who references the parent does not join it either.
  EXPECT_NE(add(message("r3@x.org", {"eve@x.org"}, "Other", 1, {"p@x.org"})), parent);
  expectInvariants();
}

// The parent comes only from the account's own address and still joins: a stored reference to its
// id is enough. Both subjects are empty, which rules out the fallback.
TEST_F(ThreadAssignmentTest, EarlyReplyIsFoundWhenItsParentArrives) {
  const ThreadID reply = add(message("r@x.org", {"bob@x.org"}, "", 1, {"late-parent@x.org"}));
  EXPECT_EQ(add(message("late-parent@x.org", {"me@example.org"}, "", 0)), reply);
  expectInvariants();
}

// The first linking message shares bob with middle and cid with newer, so both threads qualify. It
// lists newer's message first, yet middle survives, because age decides and not the order of
// references.
TEST_F(ThreadAssignmentTest, MessageLinkingTwoThreadsMergesIntoTheOlderAndRedirects) {
  const ThreadID older = add(message("a@x.org", {"ann@x.org"}));
  const ThreadID middle = add(message("b@x.org", {"bob@x.org"}));
  const ThreadID newer = add(message("c@x.org", {"cid@x.org"}));
  // middle is merged into newer first, so a redirect already points at newer.
  EXPECT_EQ(add(message("d@x.org", {"bob@x.org", "cid@x.org"}, "", 0, {"c@x.org", "b@x.org"})),
            middle);
  EXPECT_EQ(redirect(newer), middle);

  // Now one message links all of them: everything ends in the oldest thread, one hop deep.
  EXPECT_EQ(add(message("e@x.org", {"ann@x.org", "bob@x.org"}, "", 0, {"a@x.org", "d@x.org"})),
            older);
  EXPECT_EQ(redirect(middle), older);
  // The redirect from newer pointed at middle until this merge and must be rewritten, or it would
  // lead to a thread that no longer exists.
  EXPECT_EQ(redirect(newer), older);
  store.read([&](SQLiteDatabase& db) {
    EXPECT_EQ(countRows(db, "SELECT count(DISTINCT thread_id) FROM messages"), 1);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM threads"), 1);
  });
  expectInvariants();
}

TEST_F(ThreadAssignmentTest, SubjectFallbackNeedsASharedParticipantAndAThirtyDayWindow) {
  const ThreadID base = add(message("", {"ann@x.org", "me@example.org"}, "Budget", 0));
  struct Case {
    std::string name;
    std::vector<std::string> from;
    double day;
    bool joins;
  };
  // The window includes both ends: a distance of exactly 2592000 seconds joins in either
  // direction, one more day does not.
  const std::vector<Case> cases = {
      {"exactly 30 days later", {"ann@x.org"}, 30, true},
      {"exactly 30 days earlier", {"ann@x.org"}, -30, true},
      {"31 days later", {"ann@x.org"}, 31, false},
      {"no shared participant", {"zed@x.org"}, 1, false},
      {"only the account's address", {"me@example.org"}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Probes are not stored, so the thread's newest message stays at day 0.
    store.write([&](SQLiteDatabase& db) {
      // Storing the probe at day 30 would make it the thread's newest message, and the one at day
      // 31 would then be a single day away and join.
      MessageIndexFields probe = message("", c.from, "Re: budget", c.day);
      const ThreadID thread =
          Threading::assignThread(db, probe, Threading::participantEmails(probe));
      EXPECT_EQ(thread == base, c.joins);
    });
  }
}

TEST_F(ThreadAssignmentTest, SubjectFallbackPicksTheMostRecentThenTheHigherThreadAndNeverMerges) {
  const ThreadID oldThread = add(message("", {"ann@x.org"}, "Budget", 0));
  // It shares ann with oldThread, so it starts under another subject to get a thread of its own;
  // the update below then gives it the same key.
  const ThreadID recentThread = add(message("", {"ann@x.org", "zed@x.org"}, "Other", 0));
  add(message("", {"ann@x.org"}, "Budget", 5)); // joins oldThread by subject
  store.write([&](SQLiteDatabase& db) {
    db.run("UPDATE messages SET norm_subject = 'budget', date = date + ? WHERE thread_id = ?",
           {10 * threadingDay, recentThread});
  });
  // The newest dates are day 5 in oldThread and day 10 in recentThread. Day 12 is within the
  // window of both, so recency decides.
  EXPECT_EQ(add(message("", {"ann@x.org"}, "Budget", 12)), recentThread);

  // Equal newest dates: the higher thread id wins.
  store.write([&](SQLiteDatabase& db) {
    // Sets every message of both threads to day 20, which leaves only the thread id to break the
    // tie.
    db.run("UPDATE messages SET date = ? WHERE thread_id IN (?, ?)",
           {Date(700000000.0 + 20 * threadingDay), oldThread, recentThread});
  });
  EXPECT_EQ(add(message("", {"ann@x.org"}, "Budget", 21)), std::max(oldThread, recentThread));
  store.read([](SQLiteDatabase& db) {
    // Two threads matched by subject twice and stayed apart; a merge would have left a redirect.
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM thread_redirects"), 0);
  });
  expectInvariants();
}

// Both subjects reduce to an empty key, with the same sender and date, so comparing empty keys
// would join them.
TEST_F(ThreadAssignmentTest, EmptySubjectKeyNeverUsesTheFallback) {
  const ThreadID first = add(message("", {"ann@x.org"}, "Re:", 0));
  EXPECT_NE(add(message("", {"ann@x.org"}, "Fwd:", 0)), first);
}

// ---- Merging and pruning ------------------------------------------------------------------------

TEST_F(ThreadAssignmentTest, PruningRemovesOnlyEmptyThreadsWithTheirRedirects) {
  store.write([&](SQLiteDatabase& db) {
    const ThreadID live = insertThread(db, account);
    const ThreadID empty = insertThread(db, account);
    const ThreadID absorbed = insertThread(db, account);
    insertMessageRow(db, {account, inbox, live, 1u});
    // The survivor is passed among the threads to absorb and must be passed over, or it would be
    // removed or redirected to itself.
    Threading::mergeThreads(db, {absorbed, empty}, empty, account); // survivor in the list
    EXPECT_EQ(countRows(db, "SELECT new_id FROM thread_redirects WHERE old_id = ?", {absorbed}),
              empty.rawValue());

    // The thread with a message stays, the id that does not exist is ignored, and the empty thread
    // goes together with the redirect that pointed at it.
    Threading::pruneThreadsIfEmpty(db, {live, empty, ThreadID(9999)});
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM threads"), 1);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM thread_redirects"), 0);

    const ThreadID orphan = insertThread(db, account);
    const ThreadID gone = insertThread(db, account);
    Threading::mergeThreads(db, {gone}, orphan, account);
    // Takes no list: it finds the account's threads without messages itself, here the survivor of
    // a merge between two empty threads.
    Threading::pruneOrphanThreads(db, account);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM threads"), 1);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM thread_redirects"), 0);
    EXPECT_EQ(invariantViolations(db), std::vector<std::string>{});
  });
}

} // namespace
} // namespace zarodido
