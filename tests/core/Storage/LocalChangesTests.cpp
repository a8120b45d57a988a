#include "LocalChangesTestSupport.h"
#include "Storage/LocalChanges.h"
#include "Storage/OutboxQueue.h"
#include "StorageTestSupport.h"
#include "Support/Concurrency/Cancellation.h"

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {
namespace {

using content_test::ContentFixture;
using content_test::ContentMessage;
using storage_test::thrownMailError;

class LocalChangesTest : public ContentFixture {
protected:
  int64_t unread(const FolderID& folder) {
    return integer("SELECT unread_count FROM folders WHERE id = ?", {folder}).value_or(-1);
  }
  int64_t total(const FolderID& folder) {
    return integer("SELECT total_count FROM folders WHERE id = ?", {folder}).value_or(-1);
  }
  std::string state(const MessageID& id) {
    return text("SELECT local_state FROM messages WHERE id = ?", {id});
  }
  std::optional<int64_t> uidOf(const MessageID& id) {
    return integer("SELECT uid FROM messages WHERE id = ?", {id});
  }
  int64_t folderOf(const MessageID& id) {
    return integer("SELECT folder_id FROM messages WHERE id = ?", {id}).value_or(-1);
  }
  int64_t threadOf(const MessageID& id) {
    return integer("SELECT thread_id FROM messages WHERE id = ?", {id}).value_or(-1);
  }
};

struct FlagCase {
  const char* name;
  int64_t storedBits;
  std::string storedKeywords;
  FlagOperation operation;
  int64_t givenBits;
  std::set<std::string> givenKeywords;
  bool changes;
  int64_t expectedBits;
  std::string expectedKeywords;
};

TEST_F(LocalChangesTest, FlagChangesWriteOnlyRealChangesWithSortedKeywords) {
  const std::vector<FlagCase> cases = {
      {"add a new bit", 0, "[]", FlagOperation::add, 1, {}, true, 1, "[]"},
      {"add a bit already set", 5, "[]", FlagOperation::add, 1, {}, false, 5, "[]"},
      {"add a keyword differing only in case",
       0,
       "[\"$label1\"]",
       FlagOperation::add,
       0,
       {"$Label1"},
       false,
       0,
       "[\"$label1\"]"},
      {"add keywords in any order",
       0,
       "[]",
       FlagOperation::add,
       0,
       {"zeta", "Alpha", "beta"},
       true,
       0,
       "[\"Alpha\",\"beta\",\"zeta\"]"},
      {"remove ignores letter case",
       3,
       "[\"$label1\",\"x\"]",
       FlagOperation::remove,
       2,
       {"$LABEL1"},
       true,
       1,
       "[\"x\"]"},
      {"remove what is absent", 1, "[\"x\"]", FlagOperation::remove, 4, {"y"}, false, 1, "[\"x\"]"},
      {"replace with the same",
       4,
       "[\"b\",\"a\"]",
       FlagOperation::replace,
       4,
       {"a", "b"},
       false,
       4,
       "[\"b\",\"a\"]"},
      {"replace differs in keyword case",
       4,
       "[\"a\"]",
       FlagOperation::replace,
       4,
       {"A"},
       true,
       4,
       "[\"A\"]"},
      {"undecodable keywords count as none",
       0,
       "not json",
       FlagOperation::add,
       0,
       {"k"},
       true,
       0,
       "[\"k\"]"},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    ContentMessage message = in(inbox, 1 + static_cast<uint32_t>(&c - cases.data()));
    message.flags = c.storedBits;
    message.keywords = c.storedKeywords;
    const MessageID id = addMessage(message);
    const std::vector<MessageID> changed = LocalChanges::applyLocalFlagsSync(
        db, {id}, c.operation, MessageFlags(MessageFlags::System(c.givenBits), c.givenKeywords));
    EXPECT_EQ(changed, c.changes ? std::vector<MessageID>{id} : std::vector<MessageID>{});
    EXPECT_EQ(integer("SELECT flags_system FROM messages WHERE id = ?", {id}), c.expectedBits);
    EXPECT_EQ(text("SELECT flags_keywords FROM messages WHERE id = ?", {id}), c.expectedKeywords);
  }
  expectInvariants();
}

TEST_F(LocalChangesTest, FlagChangeAnswersChangedIdsInGivenOrderAndRecountsTheirFolders) {
  const MessageID a = addMessage(in(inbox, 1));
  const MessageID b = addMessage(in(archive, 2));
  ContentMessage seen = in(inbox, 3);
  seen.flags = 1;
  const MessageID c = addMessage(seen);
  ASSERT_EQ(unread(inbox), 1);
  ASSERT_EQ(unread(archive), 1);

  const std::vector<MessageID> changed =
      LocalChanges::applyLocalFlagsSync(db, {b, MessageID(999), c, a}, FlagOperation::add,
                                        MessageFlags(MessageFlags::System::seen, {}));
  EXPECT_EQ(changed, (std::vector<MessageID>{b, a}));
  EXPECT_EQ(unread(inbox), 0);
  EXPECT_EQ(unread(archive), 0);
  EXPECT_EQ(total(inbox), 2);

  // Marking deleted drops the message from the counts.
  LocalChanges::applyLocalFlagsSync(db, {a}, FlagOperation::add,
                                    MessageFlags(MessageFlags::System::deleted, {}));
  EXPECT_EQ(total(inbox), 1);
  expectInvariants();
}

TEST_F(LocalChangesTest, MoveClearsTheUIDMarksPendingAndRecountsBothFolders) {
  const MessageID a = addMessage(in(inbox, 10));
  const MessageID b = addMessage(in(archive, 11));
  const std::vector<MessageID> moved =
      LocalChanges::relocateSync(db, {a, MessageID(999), b}, archive);
  EXPECT_EQ(moved, (std::vector<MessageID>{a, b}));
  for (const MessageID& id : moved) {
    EXPECT_EQ(folderOf(id), archive.rawValue());
    EXPECT_EQ(uidOf(id), std::nullopt); // also for b, which was in the destination already
    EXPECT_EQ(state(id), "pendingMove");
  }
  EXPECT_EQ(total(inbox), 0);
  EXPECT_EQ(total(archive), 2);
  expectInvariants();
}

TEST_F(LocalChangesTest, MoveAcrossAccountsFailsAndTheRollbackKeepsEveryMessage) {
  const MessageID a = addMessage(in(inbox, 1));
  const MessageID foreign = addMessage(in(otherInbox, 1));
  const auto error = thrownMailError([&] {
    db.inTransaction([&] { LocalChanges::relocateSync(db, {a, foreign}, archive); });
  });
  EXPECT_EQ(error, MailError::storage(StorageFailureKind::constraintViolation,
                                      "cannot move across accounts"));
  EXPECT_EQ(folderOf(a), inbox.rawValue());
  EXPECT_EQ(uidOf(a), 1);
  EXPECT_EQ(state(a), "synced");

  EXPECT_EQ(thrownMailError([&] { LocalChanges::relocateSync(db, {a}, FolderID(999)); }),
            MailError::storage(StorageFailureKind::notFound, "destination folder not found"));
}

TEST_F(LocalChangesTest, MoveThenDeleteLeavesAnUncountedPendingDeleteInTheDestination) {
  const MessageID a = addMessage(in(inbox, 4));
  LocalChanges::relocateSync(db, {a}, archive);
  EXPECT_EQ(LocalChanges::markPendingDeleteSync(db, {MessageID(999), a}),
            std::vector<MessageID>{a});
  EXPECT_EQ(state(a), "pendingDelete");
  EXPECT_EQ(folderOf(a), archive.rawValue());
  EXPECT_EQ(uidOf(a), std::nullopt);
  EXPECT_EQ(total(archive), 0);
  EXPECT_EQ(unread(archive), 0);
  expectInvariants();
}

TEST_F(LocalChangesTest, RevertingADeletionWithItsOwnPlaceCountsItAgain) {
  const MessageID a = addMessage(in(inbox, 4));
  LocalChanges::markPendingDeleteSync(db, {a});
  ASSERT_EQ(total(inbox), 0);
  LocalChanges::bindServerLocationSync(db, a, inbox, IMAPUID(4));
  EXPECT_EQ(state(a), "synced");
  EXPECT_EQ(uidOf(a), 4);
  EXPECT_EQ(total(inbox), 1);
  EXPECT_EQ(unread(inbox), 1);
  expectInvariants();
}

TEST_F(LocalChangesTest, ARevertWithAUIDHasTheFolderCheckedByItsNextSync) {
  // The reverted move's command may have moved the message away on the server: the count the
  // folder's last pass saw is taken as one more per row put back at a UID, so the next pass
  // looks for expunges. A plain bind, a revert without a UID, or a folder that never had a count
  // leave the count alone.
  const auto serverExists = [&](const FolderID& folder) {
    return integer("SELECT server_exists FROM folders WHERE id = ?", {folder});
  };
  db.run("UPDATE folders SET server_exists = 3 WHERE id = ?", {inbox});
  db.run("UPDATE folders SET server_exists = NULL WHERE id = ?", {archive});
  const MessageID a = addMessage(in(inbox, 4));
  const MessageID b = addMessage(in(inbox, 5));
  const MessageID c = addMessage(in(inbox, 6));
  const MessageID d = addMessage(in(inbox, 7));
  LocalChanges::relocateSync(db, {a, b, c, d}, archive);
  LocalChanges::revertLocalChangeSync(db, a, inbox, IMAPUID(4));
  EXPECT_EQ(serverExists(inbox), 4);
  LocalChanges::revertLocalChangeSync(db, b, inbox, IMAPUID(5));
  EXPECT_EQ(serverExists(inbox), 5);
  LocalChanges::revertLocalChangeSync(db, c, inbox, std::nullopt);
  LocalChanges::bindServerLocationSync(db, d, inbox, IMAPUID(7));
  EXPECT_EQ(serverExists(inbox), 5);
  LocalChanges::relocateSync(db, {a}, archive);
  LocalChanges::revertLocalChangeSync(db, a, archive, IMAPUID(9));
  EXPECT_EQ(serverExists(archive), std::nullopt);
  EXPECT_EQ(state(a), "synced");
  EXPECT_EQ(uidOf(a), 9);
  expectInvariants();
}

// A move taken back without a UID (its folder renumbered while the row was away): the folder's
// sync may have listed the message's copy as a row of its own meanwhile. The row takes that
// copy's place when it is the one copy of the message there and nothing queued names it.
TEST_F(LocalChangesTest, ARevertWithoutAUIDTakesTheOneCopyTheFolderListedMeanwhile) {
  struct Case {
    const char* name;
    std::vector<std::string> listedKeys; // the copies in the INBOX, by Message-ID key
    bool rowHasKey;
    bool queuedOnCopy;
    bool takesTheCopy;
  };
  const std::vector<Case> cases = {
      {"the one copy", {"m@x"}, true, false, true},
      {"two copies that cannot be told apart", {"m@x", "m@x"}, true, false, false},
      {"a copy of another message", {"n@x"}, true, false, false},
      {"a copy a queued change names", {"m@x"}, true, true, false},
      {"a row without a Message-ID", {"m@x"}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.run("DELETE FROM outbox");
    db.run("DELETE FROM messages");
    db.run("DELETE FROM message_search");
    StorageFolders::refreshCounters(db, {inbox, archive});
    const MessageID row = addMessage(in(inbox, 4));
    if (c.rowHasKey) db.run("UPDATE messages SET message_id_key = 'm@x' WHERE id = ?", {row});
    LocalChanges::relocateSync(db, {row}, archive);
    std::vector<MessageID> copies;
    uint32_t uid = 101;
    for (const std::string& key : c.listedKeys) {
      copies.push_back(addMessage(in(inbox, uid++)));
      db.run("UPDATE messages SET message_id_key = ? WHERE id = ?", {key, copies.back()});
    }
    if (c.queuedOnCopy)
      db.run("INSERT INTO outbox(id, account_id, kind, target_message_id, payload, state, "
             "created_at, not_before) VALUES ('q', 'acct', 'setFlags', ?, x'7B7D', 'queued', 0, 0)",
             {copies.front()});

    LocalChanges::revertLocalChangeSync(db, row, inbox, std::nullopt);

    EXPECT_EQ(state(row), "synced");
    EXPECT_EQ(folderOf(row), inbox.rawValue());
    EXPECT_EQ(uidOf(row), c.takesTheCopy ? std::optional<int64_t>(101) : std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE folder_id = ?", {inbox}),
              static_cast<int64_t>(c.listedKeys.size()) + (c.takesTheCopy ? 0 : 1));
    EXPECT_EQ(total(inbox), count("SELECT count(*) FROM messages WHERE folder_id = ?", {inbox}));
    expectInvariants();
  }
}

// A move or delete queued from the INBOX, then the INBOX renumbered by another client: its reset
// cleared the item's UID (keeping it as the one cleared), and its sync listed the message's copy
// anew as a row of its own (a row moved away is matched by UID alone). The item takes the copy
// the server holds where that row is the one listed with the message's Message-ID key there,
// tells of the message what its row does, has no local change and nothing queued names it; the
// row goes, in the same transaction as the item's UID. Without a reset behind the missing UID, or
// with the message's row gone with the reset (an expunge waited on it), nothing is taken.
TEST_F(LocalChangesTest, AMoveWhoseUIDAResetClearedTakesTheOneCopyTheFolderListedAnew) {
  enum class Kind { archive, trash, expunge }; // an archive, a delete into the Trash, for good
  struct Case {
    const char* name;
    Kind kind;
    std::vector<std::string> listedKeys; // the rows listed in the INBOX, by Message-ID key
    bool clearedByReset;
    bool copyFits;      // the listed row with the key tells of the message as its row does
    bool copyChanged;   // that row has a local change of its own
    bool queuedOnCopy;  // an outbox item names that row
    uint32_t serverUID; // the one copy the server holds with the Message-ID
    bool takesTheCopy;
  };
  const std::vector<Case> cases = {
      {"archive, the one copy", Kind::archive, {"m@x"}, true, true, false, false, 101, true},
      {"delete into the Trash", Kind::trash, {"m@x"}, true, true, false, false, 101, true},
      // Nothing is left to tell the copy from another message's: a delete for good never
      // removes one that another client put there after removing this one.
      {"expunge, its row gone", Kind::expunge, {"m@x"}, true, true, false, false, 101, false},
      {"beside another copy", Kind::archive, {"n@x", "m@x"}, true, true, false, false, 102, true},
      {"two sharing the key", Kind::archive, {"m@x", "m@x"}, true, true, false, false, 101, false},
      {"no reset behind it", Kind::archive, {"m@x"}, false, true, false, false, 101, false},
      {"copy of another message", Kind::archive, {"m@x"}, true, false, false, false, 101, false},
      {"copy with a local change", Kind::archive, {"m@x"}, true, true, true, false, 101, false},
      {"copy a queued change names", Kind::archive, {"m@x"}, true, true, false, true, 101, false},
      {"server's copy another UID", Kind::archive, {"m@x"}, true, true, false, false, 150, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.run("DELETE FROM outbox");
    db.run("DELETE FROM messages");
    db.run("DELETE FROM message_search");
    StorageFolders::refreshCounters(db, {inbox, archive, trash});
    const MessageID row = addMessage(in(inbox, 4));
    db.run("UPDATE messages SET message_id_key = 'm@x', internal_date = 700000100, size = 2048 "
           "WHERE id = ?",
           {row});
    OutboxMessageRef target{row, inbox, std::nullopt, InternetMessageID("m@x")};
    if (c.clearedByReset)
      target.clearedUID = OutboxClearedUID{inbox, IMAPUID(4), UIDValidity(1)};
    const FolderID landing = c.kind == Kind::archive ? archive
                             : c.kind == Kind::trash ? trash
                                                     : inbox;
    if (c.kind == Kind::expunge) {
      LocalChanges::markPendingDeleteSync(db, {row});
    } else {
      LocalChanges::relocateSync(db, {row}, landing);
    }
    const std::optional<OutboxItem> item = OutboxQueue::enqueueSync(
        db, account,
        c.kind == Kind::archive ? OutboxOperation::move(target, archive)
                                : OutboxOperation::delete_(target, c.kind == Kind::expunge),
        Date(0), Date(0));
    ASSERT_TRUE(item);
    if (c.kind == Kind::expunge) {
      // As the reset drops a server copy's row, the outbox item kept.
      db.run("DELETE FROM message_search WHERE rowid = ?", {row});
      db.run("DELETE FROM messages WHERE id = ?", {row});
    }
    std::vector<MessageID> copies;
    uint32_t uid = 101;
    for (const std::string& key : c.listedKeys) {
      copies.push_back(addMessage(in(inbox, uid++)));
      db.run("UPDATE messages SET message_id_key = ?, internal_date = 700000100, size = ? WHERE "
             "id = ?",
             {key, int64_t{c.copyFits ? 2048 : 3072}, copies.back()});
    }
    const MessageID taken = copies.at(c.listedKeys.size() == 2 && c.listedKeys[0] != "m@x" ? 1 : 0);
    if (c.copyChanged)
      db.run("UPDATE messages SET local_state = 'pendingDelete' WHERE id = ?", {taken});
    if (c.queuedOnCopy)
      db.run("INSERT INTO outbox(id, account_id, kind, target_message_id, payload, state, "
             "created_at, not_before) VALUES ('q', 'acct', 'setFlags', ?, x'7B7D', 'queued', 0, 0)",
             {taken});
    StorageFolders::refreshCounters(db, {inbox});
    const int64_t listed = static_cast<int64_t>(c.listedKeys.size());

    const std::optional<MessageID> dropped =
        LocalChanges::takeCopyListedAfterResetSync(db, item->id, IMAPUID(c.serverUID));

    EXPECT_EQ(dropped, c.takesTheCopy ? std::optional<MessageID>(taken) : std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = ?", {taken}), c.takesTheCopy ? 0 : 1);
    EXPECT_EQ(
        count("SELECT count(*) FROM messages WHERE folder_id = ? AND uid IS NOT NULL", {inbox}),
        listed - (c.takesTheCopy ? 1 : 0));
    if (c.kind != Kind::expunge) {
      EXPECT_EQ(folderOf(row), landing.rawValue());
      EXPECT_EQ(state(row), "pendingMove");
      EXPECT_EQ(uidOf(row), std::nullopt);
    }
    EXPECT_EQ(total(inbox), count("SELECT count(*) FROM messages WHERE folder_id = ? AND "
                                  "local_state != 'pendingDelete'",
                                  {inbox}));
    const std::vector<DecodedOutboxRow> moves = OutboxQueue::pendingMoves(db, account, row);
    ASSERT_EQ(moves.size(), 1u);
    const auto* move = moves.front().item.operation.as<OutboxOperation::Move>();
    const auto* deletion = moves.front().item.operation.as<OutboxOperation::Delete>();
    ASSERT_TRUE(move || deletion);
    const std::optional<IMAPUID> given = move ? move->target.uid : deletion->target.uid;
    EXPECT_EQ(given, c.takesTheCopy ? std::optional<IMAPUID>(IMAPUID(c.serverUID)) : std::nullopt);
    expectInvariants();
  }
}

TEST_F(LocalChangesTest, BindWithoutUIDWritesNullAndLeavesOtherUIDLessRowsAlone) {
  const MessageID a = addMessage(in(inbox, 4));
  const MessageID other = addMessage(in(archive));
  LocalChanges::relocateSync(db, {a}, archive);
  LocalChanges::bindServerLocationSync(db, a, archive, std::nullopt);
  EXPECT_EQ(state(a), "synced");
  EXPECT_EQ(uidOf(a), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = ?", {other}), 1);
  EXPECT_EQ(total(archive), 2);
  EXPECT_EQ(total(inbox), 0);
  expectInvariants();
}

// A move's answer arrives: the row is bound to the copy the server made, unless the user moved
// or deleted the message again while the move was on its way; that later change then starts from
// the copy the answer named.
TEST_F(LocalChangesTest, AMovedRowIsBoundUnlessALaterMoveOrDeleteOfItIsQueued) {
  enum class Later { nothing, moveBack, deletion };
  for (const Later later : {Later::nothing, Later::moveBack, Later::deletion}) {
    const MessageID a = addMessage(in(inbox, 4));
    LocalChanges::relocateSync(db, {a}, archive); // the archive, now on its way
    const OutboxMessageRef fromArchive{a, archive, std::nullopt, std::nullopt};
    if (later == Later::moveBack) {
      LocalChanges::relocateSync(db, {a}, inbox);
      OutboxQueue::enqueueSync(db, account, OutboxOperation::move(fromArchive, inbox), Date(0),
                               Date(0));
    } else if (later == Later::deletion) {
      LocalChanges::markPendingDeleteSync(db, {a});
      OutboxQueue::enqueueSync(db, account, OutboxOperation::delete_(fromArchive), Date(0),
                               Date(0));
    }
    const bool bound = LocalChanges::bindMovedSync(db, a, archive, IMAPUID(7));
    EXPECT_EQ(bound, later == Later::nothing);
    const char* const states[] = {"synced", "pendingMove", "pendingDelete"};
    EXPECT_EQ(state(a), states[static_cast<int>(later)]);
    EXPECT_EQ(folderOf(a), (later == Later::moveBack ? inbox : archive).rawValue());
    EXPECT_EQ(uidOf(a), later == Later::nothing ? std::optional<int64_t>(7) : std::nullopt);
    if (later != Later::nothing) {
      const auto queued = OutboxQueue::queuedItems(
          db, account, a, {OutboxOperation::Kind::move, OutboxOperation::Kind::delete_});
      ASSERT_EQ(queued.size(), 1u);
      const OutboxOperation& operation = queued.front().item.operation;
      const OutboxMessageRef& target = operation.as<OutboxOperation::Move>()
                                           ? operation.as<OutboxOperation::Move>()->target
                                           : operation.as<OutboxOperation::Delete>()->target;
      EXPECT_EQ(target.folderID, archive);
      EXPECT_EQ(target.uid, std::optional<IMAPUID>(IMAPUID(7)));
    }
  }
  EXPECT_EQ(thrownMailError([&] { LocalChanges::bindMovedSync(db, MessageID(999), archive, {}); }),
            MailError::storage(StorageFailureKind::notFound, "message not found"));
  expectInvariants();
}

TEST_F(LocalChangesTest, BindFailures) {
  const MessageID a = addMessage(in(inbox, 1));
  struct Case {
    const char* name;
    MessageID id;
    FolderID folder;
    MailError expected;
  };
  const std::vector<Case> cases = {
      {"unknown message", MessageID(999), inbox,
       MailError::storage(StorageFailureKind::notFound, "message not found")},
      {"unknown folder", a, FolderID(999),
       MailError::storage(StorageFailureKind::notFound, "folder not found")},
      {"folder of another account", a, otherInbox,
       MailError::storage(StorageFailureKind::constraintViolation,
                          "folder belongs to another account")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thrownMailError(
                  [&] { LocalChanges::bindServerLocationSync(db, c.id, c.folder, IMAPUID(1)); }),
              c.expected);
  }
  EXPECT_EQ(folderOf(a), inbox.rawValue());
}

/// A message moved away whose move the server refused, while sync meanwhile stored the server's
/// copy at the former place: the revert folds that copy into the moved message.
TEST_F(LocalChangesTest, RevertOntoAPlaceTakenMeanwhileFoldsTheOtherRowIn) {
  ContentMessage moved = in(inbox, 7);
  const MessageID r = addMessage(moved);
  const int64_t formerThread = threadOf(r);
  db.run("INSERT INTO attachments(message_id, part_id, position, filename, mime_type, size) "
         "VALUES (?, '1', 0, 'r.txt', 'text/plain', 1)",
         {r});
  LocalChanges::relocateSync(db, {r}, archive);

  ContentMessage copy = in(inbox, 7);
  copy.flags = 1 | 4;
  copy.keywords = "[\"$label1\"]";
  copy.modSeq = 42;
  copy.bodyState = "complete";
  const MessageID d = addMessage(copy);
  const int64_t copyThread = threadOf(d);
  db.run("INSERT INTO bodies(message_id, text, fetched_at, bytes) VALUES (?, 'hello', 0, 5)", {d});
  db.run("INSERT INTO attachments(message_id, part_id, position, filename, mime_type, size) "
         "VALUES (?, '1', 0, 'd1.txt', 'text/plain', 1), (?, '2', 1, 'd2.txt', 'text/plain', 1)",
         {d, d});
  db.run("INSERT INTO outbox(id, account_id, kind, target_message_id, payload, state, "
         "created_at, not_before) VALUES ('q', 'acct', 'setFlags', ?, x'7B7D', 'queued', 0, 0), "
         "('f', 'acct', 'setFlags', ?, x'7B7D', 'inFlight', 0, 0)",
         {d, d});
  db.run("INSERT INTO drafts(id, account_id, payload, source_message_id, updated_at) VALUES "
         "('dr', 'acct', x'7B7D', ?, 0)",
         {d});
  // A thread merged earlier into the moved message's thread.
  const ThreadID merged = mailstore_test::insertThread(db, account);
  db.run("DELETE FROM threads WHERE id = ?", {merged});
  db.run("INSERT INTO thread_redirects(old_id, new_id, account_id) VALUES (?, ?, 'acct')",
         {merged, formerThread});

  LocalChanges::bindServerLocationSync(db, r, inbox, IMAPUID(7));

  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = ?", {d}), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message_search WHERE rowid = ?", {d}), 0);
  EXPECT_EQ(state(r), "synced");
  EXPECT_EQ(folderOf(r), inbox.rawValue());
  EXPECT_EQ(uidOf(r), 7);
  EXPECT_EQ(integer("SELECT flags_system FROM messages WHERE id = ?", {r}), 5);
  EXPECT_EQ(text("SELECT flags_keywords FROM messages WHERE id = ?", {r}), "[\"$label1\"]");
  EXPECT_EQ(integer("SELECT mod_seq FROM messages WHERE id = ?", {r}), 42);
  EXPECT_EQ(threadOf(r), copyThread);
  // The body and the attachment R lacked pass over; R keeps its own part "1".
  EXPECT_EQ(text("SELECT text FROM bodies WHERE message_id = ?", {r}), "hello");
  EXPECT_EQ(text("SELECT body_state FROM messages WHERE id = ?", {r}), "complete");
  EXPECT_EQ(text("SELECT group_concat(filename) FROM (SELECT filename FROM attachments WHERE "
                 "message_id = ? ORDER BY part_id)",
                 {r}),
            "r.txt,d2.txt");
  // The queued item aimed at D goes, the one in flight stays; the draft forgets D.
  EXPECT_EQ(text("SELECT group_concat(id) FROM outbox"), "f");
  EXPECT_EQ(integer("SELECT source_message_id FROM drafts WHERE id = 'dr'"), std::nullopt);
  // R's former thread is empty: it goes, and it and its redirects now lead to D's thread.
  EXPECT_EQ(count("SELECT count(*) FROM threads WHERE id = ?", {formerThread}), 0);
  EXPECT_EQ(integer("SELECT new_id FROM thread_redirects WHERE old_id = ?", {formerThread}),
            copyThread);
  EXPECT_EQ(integer("SELECT new_id FROM thread_redirects WHERE old_id = ?", {merged}), copyThread);
  EXPECT_EQ(total(inbox), 1);
  EXPECT_EQ(unread(inbox), 0);
  EXPECT_EQ(total(archive), 0);
  expectInvariants();
}

TEST_F(LocalChangesTest, FoldingKeepsAFormerThreadThatStillHasMessages) {
  const MessageID r = addMessage(in(inbox, 7));
  const int64_t formerThread = threadOf(r);
  ContentMessage sibling = in(inbox, 8);
  sibling.thread = ThreadID(formerThread);
  addMessage(sibling);
  LocalChanges::relocateSync(db, {r}, archive);
  const MessageID d = addMessage(in(inbox, 7));
  const int64_t copyThread = threadOf(d);

  LocalChanges::bindServerLocationSync(db, r, inbox, IMAPUID(7));
  EXPECT_EQ(threadOf(r), copyThread);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = ?", {d}), 0);
  EXPECT_EQ(count("SELECT count(*) FROM threads WHERE id = ?", {formerThread}), 1);
  EXPECT_EQ(count("SELECT count(*) FROM thread_redirects"), 0);
  EXPECT_EQ(total(inbox), 2);
  expectInvariants();
}

TEST_F(LocalChangesTest, BatchesStopWhenTheTaskIsCancelled) {
  const MessageID a = addMessage(in(inbox, 1));
  std::stop_source source;
  source.request_stop();
  const StopTokenScope scope(source.get_token());
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"flags",
       [&] {
         LocalChanges::applyLocalFlagsSync(db, {a}, FlagOperation::add,
                                           MessageFlags(MessageFlags::System::seen, {}));
       }},
      {"move", [&] { LocalChanges::relocateSync(db, {a}, archive); }},
      {"delete", [&] { LocalChanges::markPendingDeleteSync(db, {a}); }},
  };
  for (const auto& [name, call] : calls)
    EXPECT_EQ(thrownMailError(call), MailError::cancelled()) << name;
  EXPECT_EQ(state(a), "synced");
  EXPECT_EQ(folderOf(a), inbox.rawValue());
  EXPECT_EQ(unread(inbox), 1);
}

} // namespace
} // namespace zarodido
