/*
 * Drives the SQLite mail store through its folder operations and checks what they leave in the
 * tables: server listings, role overrides, sync cursors, UID resets and message counters. Most
 * tests share a fixture with an in-memory store and one saved account; folders enter through a
 * reconciled listing and are then found by path. Messages, threads and outbox rows are mostly
 * written directly inside store.write, which lets a test choose states and damaged values freely,
 * and the outcome is inspected through store.read. A consistency check over the whole database
 * backs the larger tests, and the last one compares 300 random operations with a small in-memory
 * model.
 */
#include "Storage/SQLiteMailStore.h"

#include "Contracts/OutboxOperation.h"
#include "MailStoreTestSupport.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageFolders.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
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
using mailstore_test::MessageRow;
using storage_test::thrownMailError;

// Shared expectation for a write aimed at a folder id that has no row.
const MailError folderStoreNotFound =
    MailError::storage(StorageFailureKind::notFound, "folder not found");

// GoogleTest builds a new fixture object for each test, so each starts with an empty in-memory
// store that holds just the account. The id "acct" is repeated as a literal in the SQL below and
// has to stay equal to the account member.
class FolderStoreTest : public testing::Test {
protected:
  // The account has to be saved first, because reconcileFolders refuses an account the store does
  // not know.
  void SetUp() override { store.saveAccount(makeAccount("acct")); }

  // Paths come back in the store's own order and are not sorted here, so comparing them also
  // checks the order of the folder list.
  std::vector<std::string> paths() {
    std::vector<std::string> result;
    for (const FolderRecord& folder : store.folders(account))
      result.push_back(folder.path);
    return result;
  }

  // Looks a folder up by its exact path, case included. A missing path records a failure without
  // stopping the test; the returned id 0 just lets the caller carry on, so the first failure
  // reported is the one to read.
  FolderID folderAt(const std::string& path) {
    for (const FolderRecord& folder : store.folders(account)) {
      if (folder.path == path)
        return folder.id;
    }
    ADD_FAILURE() << "no folder " << path;
    return FolderID(0);
  }

  // Reads the raw column text, for values a FolderRecord does not show as stored. A column name
  // cannot be bound as a parameter, so it is pasted into the statement: pass literals only. The
  // folder must exist, since the result is dereferenced unchecked.
  std::string column(const std::string& name, const FolderID& id) {
    return store.read([&](SQLiteDatabase& db) {
      return *db.queryOne("SELECT " + name + " FROM folders WHERE id = ?", {id},
                          [](const SQLRow& row) { return row.text(0); });
    });
  }

  // Comparing with an empty list, rather than testing a flag, makes a failure print the violations
  // themselves.
  void expectInvariants() {
    store.read(
        [](SQLiteDatabase& db) { EXPECT_EQ(invariantViolations(db), std::vector<std::string>{}); });
  }

  /// Inserts an outbox row the way enqueue derives its columns from the operation.
  static void insertOutboxItem(SQLiteDatabase& db, const std::string& id,
                               const OutboxOperation& operation, const std::string& state) {
    // Both stay null for an operation without a message target, such as a send.
    std::optional<MessageID> message;
    std::optional<FolderID> folder;
    const OutboxMessageRef* target = nullptr;
    if (auto* flags = operation.as<OutboxOperation::SetFlags>())
      target = &flags->target;
    if (auto* move = operation.as<OutboxOperation::Move>())
      target = &move->target;
    if (auto* deletion = operation.as<OutboxOperation::Delete>())
      target = &deletion->target;
    // The pointer refers into the operation passed by the caller, so it is valid only while that
    // operation lives; both ids are copied out before the insert.
    if (target != nullptr) {
      message = target->messageID;
      folder = target->folderID;
    }
    // Going around enqueue lets a test store an item directly as failed or in flight. The owner is
    // fixed to the fixture's account and both times are 0.
    db.run(
        "INSERT INTO outbox(id, account_id, kind, target_message_id, target_folder_id, "
        "payload, state, created_at, not_before) VALUES (?, 'acct', ?, ?, ?, ?, ?, 0, 0)",
        {id, toString(operation.kind()), message, folder, StorageCodec::encode(operation), state});
  }

  // Returns nullopt when the row is gone, so comparing the result with an operation checks in one
  // step that the item survived and what it now holds.
  static std::optional<OutboxOperation> storedOperation(SQLiteDatabase& db, const std::string& id) {
    const auto payload = db.queryOne("SELECT payload FROM outbox WHERE id = ?", {id},
                                     [](const SQLRow& row) { return row.data(0); });
    if (!payload)
      return std::nullopt;
    return StorageCodec::decode<OutboxOperation>(*payload);
  }

  SQLiteMailStore store{StoreLocation::inMemory()};
  AccountID account{"acct"};
};

// ---- Reconcile ----------------------------------------------------------------------------------

TEST_F(FolderStoreTest, FirstListingStoresEveryFolderInListingOrderWithEmptyCursorAndCounters) {
  // The entries differ where the defaults matter: INBOX gives its attributes out of order, and
  // Archive has no delimiter, which must come back as nullopt rather than an empty string.
  const FolderReconcileResult result = store.reconcileFolders(
      account, {listedFolder("INBOX", FolderRole::inbox, {"b", "a"}),
                FolderUpsert{"Archive", std::nullopt, FolderRole::archive, {}},
                listedFolder("Sent", FolderRole::sent)});
  EXPECT_TRUE(result.removed.empty());
  ASSERT_EQ(result.folders.size(), 3u);
  EXPECT_EQ(result.folders, store.folders(account));
  EXPECT_EQ(paths(), (std::vector<std::string>{"INBOX", "Archive", "Sent"}));

  const FolderRecord& inbox = result.folders[0];
  // On a fresh store the ids grow in listing order.
  EXPECT_LT(result.folders[0].id, result.folders[1].id);
  EXPECT_LT(result.folders[1].id, result.folders[2].id);
  EXPECT_EQ(inbox.accountID, account);
  EXPECT_EQ(inbox.delimiter, "/");
  EXPECT_EQ(inbox.role, FolderRole::inbox);
  EXPECT_FALSE(inbox.roleIsUserOverride);
  EXPECT_EQ(inbox.attributes, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(inbox.cursor, FolderSyncCursor{});
  EXPECT_EQ(inbox.unreadCount, 0);
  EXPECT_EQ(inbox.totalCount, 0);
  EXPECT_EQ(result.folders[1].delimiter, std::nullopt);
  EXPECT_EQ(store.folder(inbox.id), inbox);
  EXPECT_EQ(store.folder(FolderID(9999)), std::nullopt);
  EXPECT_TRUE(store.folders(AccountID("other")).empty());
}

TEST_F(FolderStoreTest, AttributesAreStoredSortedSoTheSameSetGivesTheSameText) {
  // The same three attributes arrive in two different orders. The stored JSON is sorted by
  // character, so the names starting with a backslash come before "b/c", and "\All" before
  // "\Noselect". JSON doubles each backslash, and the encoder also escapes the slash, which gives
  // the raw string expected below.
  store.reconcileFolders(account,
                         {listedFolder("X", FolderRole::custom, {"\\Noselect", "b/c", "\\All"})});
  const FolderID id = folderAt("X");
  const std::string first = column("attributes", id);
  EXPECT_EQ(first, R"(["\\All","\\Noselect","b\/c"])");
  store.reconcileFolders(account,
                         {listedFolder("X", FolderRole::custom, {"b/c", "\\All", "\\Noselect"})});
  EXPECT_EQ(column("attributes", id), first);
}

TEST_F(FolderStoreTest, ListingUpdatesStoredFoldersButKeepsTheirCursorAndCounters) {
  store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox)});
  const FolderID id = folderAt("INBOX");
  // Sets a position and adds one message with default flags, so that both the cursor and the
  // counters hold something a careless update could wipe.
  FolderSyncCursor cursor;
  cursor.uidValidity = UIDValidity(7);
  cursor.uidNext = IMAPUID(42);
  store.updateCursor(cursor, id);
  store.write([&](SQLiteDatabase& db) {
    insertMessageRow(db, {account, id, insertThread(db, account), 1u});
  });

  // The path is the only thing that stays the same. The checks read by the old id, so they also
  // prove that the row was updated in place and not replaced.
  store.reconcileFolders(account,
                         {FolderUpsert{"INBOX", std::string("."), FolderRole::junk, {"x"}}});
  const FolderRecord after = *store.folder(id);
  EXPECT_EQ(after.delimiter, ".");
  EXPECT_EQ(after.role, FolderRole::junk);
  EXPECT_EQ(after.attributes, std::set<std::string>{"x"});
  EXPECT_EQ(after.cursor, cursor);
  EXPECT_EQ(after.totalCount, 1);
  EXPECT_EQ(after.unreadCount, 1);
}

TEST_F(FolderStoreTest, RepeatedPathTakesItsLastFieldsAndFirstPlaceAndCaseMatters) {
  // "A" is listed twice with "B" and "a" between. The result has one "A" at the first position
  // with the role and attributes of the second entry, while "a" stays a folder of its own.
  store.reconcileFolders(account,
                         {listedFolder("A", FolderRole::custom, {"first"}), listedFolder("B"),
                          listedFolder("a"), listedFolder("A", FolderRole::archive, {"last"})});
  const std::vector<FolderRecord> folders = store.folders(account);
  ASSERT_EQ(paths(), (std::vector<std::string>{"A", "B", "a"}));
  EXPECT_EQ(folders[0].role, FolderRole::archive);
  EXPECT_EQ(folders[0].attributes, std::set<std::string>{"last"});
}

TEST_F(FolderStoreTest, EmptyListingChangesNothing) {
  store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox), listedFolder("Old")});
  const std::vector<FolderRecord> before = store.folders(account);
  // Taken literally, a listing without folders would mean that every stored folder is gone and
  // would delete their messages too. The store treats it as no information instead.
  const FolderReconcileResult result = store.reconcileFolders(account, {});
  EXPECT_EQ(result.folders, before);
  EXPECT_TRUE(result.removed.empty());
}

TEST_F(FolderStoreTest, UnknownAccountIsNotFoundAndWritesNothing) {
  // The account is checked before anything is written; the count below confirms that no folder row
  // is left behind.
  EXPECT_EQ(
      thrownMailError([&] { store.reconcileFolders(AccountID("nobody"), {listedFolder("X")}); }),
      MailError::storage(StorageFailureKind::notFound, "account not found"));
  store.read(
      [](SQLiteDatabase& db) { EXPECT_EQ(countRows(db, "SELECT count(*) FROM folders"), 0); });
}

TEST_F(FolderStoreTest, UserRoleSurvivesListingsUntilCleared) {
  store.reconcileFolders(account, {listedFolder("Stuff", FolderRole::custom)});
  const FolderID id = folderAt("Stuff");
  store.setRole(FolderRole::archive, id);
  EXPECT_TRUE(store.folder(id)->roleIsUserOverride);

  // The listed role goes on being recorded in server_role while the user's choice is shown. After
  // these two listings the folder still reads as archive, but junk is what was last heard from the
  // server.
  store.reconcileFolders(account, {listedFolder("Stuff", FolderRole::custom)});
  store.reconcileFolders(account, {listedFolder("Stuff", FolderRole::junk)});
  EXPECT_EQ(store.folder(id)->role, FolderRole::archive);
  EXPECT_EQ(column("server_role", id), "junk");

  store.setRole(FolderRole::trash, id); // a second choice replaces the first
  EXPECT_EQ(store.folder(id)->role, FolderRole::trash);

  // Clearing falls back to the last listed role at once, here junk, with no new listing needed.
  // From then on a listing decides the role again, as the change to custom shows.
  store.clearRoleOverride(id);
  const FolderRecord cleared = *store.folder(id);
  EXPECT_EQ(cleared.role, FolderRole::junk);
  EXPECT_FALSE(cleared.roleIsUserOverride);
  store.reconcileFolders(account, {listedFolder("Stuff", FolderRole::custom)});
  EXPECT_EQ(store.folder(id)->role, FolderRole::custom);
}

TEST_F(FolderStoreTest, FolderGoneFromTheListingTakesItsMessagesButNotWorkInFlight) {
  store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox), listedFolder("Gone")});
  const FolderID inbox = folderAt("INBOX");
  const FolderID gone = folderAt("Gone");
  // The threads cover separate outcomes: onlyGone loses its last message and must disappear, while
  // shared also has a message in INBOX and must stay. The third is merged into onlyGone.
  ThreadID onlyGone;
  ThreadID shared;
  ThreadID absorbed;
  MessageID goneMessage;
  MessageID inboxMessage;
  store.write([&](SQLiteDatabase& db) {
    onlyGone = insertThread(db, account);
    shared = insertThread(db, account);
    absorbed = insertThread(db, account);
    // Prepares the thread_redirects check below: once the surviving thread of a merge is removed,
    // no redirect to it may be left.
    Threading::mergeThreads(db, {absorbed}, onlyGone, account);
    goneMessage = insertMessageRow(db, {account, gone, onlyGone, 1u});
    insertMessageRow(db, {account, gone, shared, 2u});
    inboxMessage = insertMessageRow(db, {account, inbox, shared, 1u});
    // The next three items name the same message and differ only in state. The queued and the
    // failed one go with the folder; the one in flight stays, because its work has already been
    // started.
    const OutboxMessageRef atGone{goneMessage, gone, IMAPUID(1)};
    insertOutboxItem(db, "queued-on-message", OutboxOperation::delete_(atGone), "queued");
    insertOutboxItem(db, "failed-on-message", OutboxOperation::delete_(atGone), "failed");
    insertOutboxItem(db, "in-flight-on-message", OutboxOperation::delete_(atGone), "inFlight");
    // No message has id 9999, so this item and the next are tied to the folder by its id alone.
    // Cleaning up only by message would overlook them.
    insertOutboxItem(db, "queued-on-folder",
                     OutboxOperation::delete_(OutboxMessageRef{MessageID(9999), gone}), "queued");
    insertOutboxItem(db, "in-flight-on-folder",
                     OutboxOperation::delete_(OutboxMessageRef{MessageID(9999), gone}), "inFlight");
    insertOutboxItem(db, "on-inbox",
                     OutboxOperation::delete_(OutboxMessageRef{inboxMessage, inbox}), "queued");
    // One draft refers to a message that will go and the other to one that stays, so a blanket
    // clearing of the links would be noticed.
    db.run("INSERT INTO drafts(id, account_id, payload, source_message_id, updated_at) VALUES "
           "('from-gone', 'acct', x'7b7d', ?, 0), ('from-inbox', 'acct', x'7b7d', ?, 0)",
           {goneMessage, inboxMessage});
    // This settings key is built from the message id, so no foreign key can remove it; the store
    // has to delete it along with the message.
    db.run("INSERT INTO settings(key, value) VALUES (?, x'01')",
           {"unsub:" + std::to_string(goneMessage.rawValue())});
  });

  const FolderReconcileResult result =
      store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox)});
  EXPECT_EQ(result.removed, std::vector<FolderID>{gone});
  EXPECT_EQ(result.folders, store.folders(account));
  EXPECT_EQ(paths(), std::vector<std::string>{"INBOX"});

  store.read([&](SQLiteDatabase& db) {
    // Two of the three messages were in the removed folder. The search table must shrink with
    // them, or a search could hit messages that no longer exist.
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM messages"), 1);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM message_search"), 1);
    const auto outboxIDs = db.query("SELECT id FROM outbox ORDER BY id", {},
                                    [](const SQLRow& row) { return row.text(0); });
    EXPECT_EQ(outboxIDs, (std::vector<std::string>{"in-flight-on-folder", "in-flight-on-message",
                                                   "on-inbox"}));
    // The draft survives the loss of its source message and only its link becomes null.
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM drafts WHERE source_message_id IS NULL"), 1);
    EXPECT_EQ(countRows(db, "SELECT source_message_id FROM drafts WHERE id = 'from-inbox'"),
              inboxMessage.rawValue());
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM threads WHERE id = ?", {onlyGone}), 0);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM threads WHERE id = ?", {shared}), 1);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM thread_redirects"), 0);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM settings"), 0);
    EXPECT_EQ(invariantViolations(db), std::vector<std::string>{});
  });
}

// ---- Cursor -------------------------------------------------------------------------------------

TEST_F(FolderStoreTest, CursorIsStoredFieldByFieldAndAbsentFieldsAsNull) {
  store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox)});
  const FolderID id = folderAt("INBOX");
  // A cursor is written as cursor and expected back as readBack; the two differ only where the
  // column cannot hold the value.
  struct Case {
    std::string name;
    FolderSyncCursor cursor;
    FolderSyncCursor readBack;
  };
  // Uses the largest 32-bit number for the UID fields, which a signed 32-bit read would turn
  // negative, and a date with a fraction, which whole seconds would lose.
  FolderSyncCursor full{UIDValidity(4294967295u),
                        IMAPUID(4294967295u),
                        ModSeq(1234567890123ull),
                        IMAPUID(1),
                        true,
                        17,
                        Date(700000000.25)};
  // SQLite integers are signed 64-bit. UINT64_MAX does not fit, so it is stored as the largest
  // signed value, 9223372036854775807, instead of wrapping round to -1.
  FolderSyncCursor hugeModSeq = full;
  hugeModSeq.highestModSeq = ModSeq(UINT64_MAX);
  FolderSyncCursor clampedModSeq = full;
  clampedModSeq.highestModSeq = ModSeq(9223372036854775807ull);
  // The empty cursor has to stay last. It overwrites the full one in the same row, which shows
  // that absent fields erase old values, and the query after the loop looks at what it leaves.
  const std::vector<Case> cases = {
      {"every field", full, full},
      {"mod-sequence beyond the signed range", hugeModSeq, clampedModSeq},
      {"nothing", FolderSyncCursor{}, FolderSyncCursor{}},
  };
  for (const Case& c : cases) {
    store.updateCursor(c.cursor, id);
    EXPECT_EQ(store.folder(id)->cursor, c.readBack) << c.name;
  }
  store.read([&](SQLiteDatabase& db) {
    // The completion flag is the exception among the columns: it is a plain yes or no, so its
    // empty state is 0 and not null.
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM folders WHERE uid_validity IS NULL AND uid_next "
                            "IS NULL AND highest_mod_seq IS NULL AND lowest_synced_uid IS NULL AND "
                            "initial_window_complete = 0 AND server_exists IS NULL AND "
                            "last_synced_at IS NULL"),
              1);
  });
}

TEST_F(FolderStoreTest, MissingFolderIsNotFoundForEveryFolderWrite) {
  // A new store method that writes to a folder by id belongs in this table. Its name is printed on
  // failure, since the loop shares one assertion.
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"updateCursor", [&] { store.updateCursor({}, FolderID(9999)); }},
      {"resetFolder", [&] { store.resetFolder(FolderID(9999), UIDValidity(1)); }},
      {"setRole", [&] { store.setRole(FolderRole::inbox, FolderID(9999)); }},
      {"clearRoleOverride", [&] { store.clearRoleOverride(FolderID(9999)); }},
  };
  for (const auto& [name, write] : writes)
    EXPECT_EQ(thrownMailError(write), folderStoreNotFound) << name;
}

TEST_F(FolderStoreTest, StoredValuesOutsideTheirRangeReadLeniently) {
  store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox)});
  const FolderID id = folderAt("INBOX");
  store.write([&](SQLiteDatabase& db) {
    // Writes values the store's own methods would not produce. Numbers are pulled to the nearest
    // end of their range: -5 and -1 read as 0, and 5000000000 as 4294967295. Role names are
    // case-sensitive, so 'Inbox' falls back to custom, and any nonzero flag such as 7 reads as
    // true.
    db.run("UPDATE folders SET role = 'Inbox', attributes = '{\"a\":1}', uid_validity = -5, "
           "uid_next = 5000000000, lowest_synced_uid = 3, highest_mod_seq = -1, "
           "initial_window_complete = 7 WHERE id = ?",
           {id});
  });
  const FolderRecord folder = *store.folder(id);
  EXPECT_EQ(folder.role, FolderRole::custom);
  EXPECT_TRUE(folder.attributes.empty());
  EXPECT_EQ(folder.cursor.uidValidity, UIDValidity(0));
  EXPECT_EQ(folder.cursor.uidNext, IMAPUID(4294967295u));
  EXPECT_EQ(folder.cursor.lowestSyncedUID, IMAPUID(3));
  EXPECT_EQ(folder.cursor.highestModSeq, ModSeq(0));
  EXPECT_TRUE(folder.cursor.initialWindowComplete);

  // The list is taken whole or not at all: one element that is not a string empties it, so ["ok",
  // null] does not read as "ok".
  for (const char* attributes : {"not json", "[1, 2]", "\"a\"", "[\"ok\", null]"}) {
    store.write([&](SQLiteDatabase& db) {
      db.run("UPDATE folders SET attributes = ? WHERE id = ?", {attributes, id});
    });
    EXPECT_TRUE(store.folder(id)->attributes.empty()) << attributes;
  }
}

// ---- Reset --------------------------------------------------------------------------------------

TEST_F(FolderStoreTest, ResetDropsTheOldUIDSpaceButKeepsLocalRowsAndOutboxItemsWithoutUIDs) {
  store.reconcileFolders(account,
                         {listedFolder("INBOX", FolderRole::inbox), listedFolder("Other")});
  const FolderID inbox = folderAt("INBOX");
  const FolderID other = folderAt("Other");
  // The old numbering has validity 1; the expected outbox items below refer back to it.
  store.updateCursor(FolderSyncCursor{UIDValidity(1), IMAPUID(10), ModSeq(5), IMAPUID(1), true, 9,
                                      Date(700000000.0)},
                     inbox);
  ThreadID serverOnly;
  ThreadID localThread;
  MessageID serverCopy;
  MessageID localCopy;
  const OutboxSend send{OutgoingMessage{}, std::nullopt, true};
  store.write([&](SQLiteDatabase& db) {
    serverOnly = insertThread(db, account);
    localThread = insertThread(db, account);
    serverCopy = insertMessageRow(db, {account, inbox, serverOnly, 3u});
    // This copy has no UID, so it does not belong to the numbering that is being dropped and must
    // survive the reset.
    localCopy = insertMessageRow(db, {account, inbox, localThread, std::nullopt, 0, "pendingMove"});
    // Has the same UID, 3, but in another folder. UIDs are per folder, so the reset must not touch
    // it, and it also keeps the thread serverOnly alive.
    insertMessageRow(db, {account, other, serverOnly, 3u});
    const OutboxMessageRef ref{serverCopy, inbox, IMAPUID(3), InternetMessageID("m@x.org")};
    insertOutboxItem(db, "flags",
                     OutboxOperation::setFlags(ref, FlagOperation::add, MessageFlags{}), "queued");
    insertOutboxItem(db, "move", OutboxOperation::move(ref, other), "inFlight");
    insertOutboxItem(db, "delete", OutboxOperation::delete_(ref), "failed");
    // Names the same message as the items above but the other folder, so its UID belongs to a
    // numbering that is still valid and has to remain.
    insertOutboxItem(db, "elsewhere",
                     OutboxOperation::delete_(OutboxMessageRef{serverCopy, other, IMAPUID(3)}),
                     "queued");
    insertOutboxItem(db, "send", OutboxOperation::send(send), "queued");
    // A send has no message target, yet its folder column is set to INBOX here. The reset
    // therefore meets an item in its folder with no UID to clear, and must leave its payload as it
    // was.
    db.run("UPDATE outbox SET target_folder_id = ? WHERE id = 'send'", {inbox});
    db.run("INSERT INTO drafts(id, account_id, payload, source_message_id, updated_at) VALUES "
           "('d1', 'acct', x'7b7d', ?, 0), ('d2', 'acct', x'7b7d', ?, 0)",
           {serverCopy, localCopy});
  });

  store.resetFolder(inbox, UIDValidity(2));

  const FolderRecord folder = *store.folder(inbox);
  // Everything but the new validity returns to its default, so the next sync starts over; keeping
  // the old uidNext of 10 would mix two numberings.
  FolderSyncCursor expected;
  expected.uidValidity = UIDValidity(2);
  EXPECT_EQ(folder.cursor, expected);
  EXPECT_EQ(folder.totalCount, 1);
  store.read([&](SQLiteDatabase& db) {
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM messages WHERE id = ?", {serverCopy}), 0);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM messages WHERE id = ?", {localCopy}), 1);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM messages WHERE folder_id = ?", {other}), 1);
    // All five items stay whatever their state, unlike when a folder disappears from the listing.
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM outbox"), 5);
    // The UID is moved, not lost: uid becomes empty, and clearedUID keeps the 3 with its folder
    // and the validity it was valid under, which is the old 1 and not the new 2. The internet
    // message id is kept as well, as an identity that does not depend on the numbering.
    const OutboxMessageRef cleared{serverCopy, inbox, std::nullopt, InternetMessageID("m@x.org"),
                                   OutboxClearedUID{inbox, IMAPUID(3), UIDValidity(1)}};
    EXPECT_EQ(storedOperation(db, "flags"),
              OutboxOperation::setFlags(cleared, FlagOperation::add, MessageFlags{}));
    EXPECT_EQ(storedOperation(db, "move"), OutboxOperation::move(cleared, other));
    EXPECT_EQ(storedOperation(db, "delete"), OutboxOperation::delete_(cleared));
    EXPECT_EQ(storedOperation(db, "elsewhere"),
              OutboxOperation::delete_(OutboxMessageRef{serverCopy, other, IMAPUID(3)}));
    EXPECT_EQ(storedOperation(db, "send"), OutboxOperation::send(send));
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM drafts WHERE source_message_id IS NULL"), 1);
    // Both threads still have a message: one through the copy in the other folder, the other
    // through the local copy.
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM threads"), 2);
    EXPECT_EQ(invariantViolations(db), std::vector<std::string>{});
  });
}

// An item as an older version stored it, without the UID a reset cleared: it loads, from a store
// reopened too; a reset then keeps the UID it clears (and the numbering it held under), and that
// is still there after the store is reopened, as it is after a restart. A second reset of the
// folder keeps what the first kept.
TEST(FolderStoreReopenTest, AnItemStoredWithoutTheClearedUIDLoadsAndKeepsTheOneAResetClears) {
  // Declared before the stores, so it is destroyed after the last of them and the database file
  // outlives every connection to it.
  storage_test::TemporaryFolder folder;
  const std::string path = folder.file("mail.sqlite");
  const AccountID account("acct");
  FolderID inbox;
  MessageID message;
  {
    // The block closes this store before the file is opened again, so the next one has only what
    // reached the disk.
    SQLiteMailStore store(StoreLocation::file(path));
    store.saveAccount(makeAccount("acct"));
    store.reconcileFolders(account,
                           {listedFolder("INBOX", FolderRole::inbox), listedFolder("Archive")});
    for (const FolderRecord& record : store.folders(account))
      if (record.path == "INBOX")
        inbox = record.id;
    // Validity 7 is the numbering under which the message's UID 5 holds, and the one the reset
    // must remember.
    store.updateCursor(FolderSyncCursor{UIDValidity(7), IMAPUID(10), std::nullopt, std::nullopt,
                                        false, 1, std::nullopt},
                       inbox);
    store.write([&](SQLiteDatabase& db) {
      message = insertMessageRow(db, {account, inbox, insertThread(db, account), 5u});
      // Written out by hand rather than through the codec, so the text has no entry for a cleared
      // UID whatever the current encoder writes.
      const std::string stored = R"({"delete":{"target":{"folderID":)" +
                                 std::to_string(inbox.rawValue()) +
                                 R"(,"internetMessageID":)"
                                 R"({"value":"m@x.org"},"messageID":)" +
                                 std::to_string(message.rawValue()) + R"(,"uid":5}}})";
      db.run("INSERT INTO outbox(id, account_id, kind, target_message_id, target_folder_id, "
             "payload, state, created_at, not_before) VALUES ('old', 'acct', 'delete', ?, ?, ?, "
             "'queued', 0, 0)",
             {message, inbox, std::vector<uint8_t>(stored.begin(), stored.end())});
    });
  }
  // Returns the target of the single stored item. ASSERT macros cannot be used in a function that
  // returns a value, so a missing item is reported by EXPECT and an empty reference is returned
  // instead of dereferencing null.
  const auto target = [&](SQLiteMailStore& store) {
    const std::vector<OutboxItem> items = store.items(account);
    EXPECT_EQ(items.size(), 1u);
    const auto* deletion =
        items.empty() ? nullptr : items.front().operation.as<OutboxOperation::Delete>();
    EXPECT_NE(deletion, nullptr);
    return deletion ? deletion->target : OutboxMessageRef{};
  };
  // The pair the first reset has to keep: UID 5 under validity 7, although the folder itself moves
  // on to 8 and later 9.
  const OutboxClearedUID kept{inbox, IMAPUID(5), UIDValidity(7)};
  {
    SQLiteMailStore store(StoreLocation::file(path));
    const OutboxMessageRef loaded = target(store);
    EXPECT_EQ(loaded, (OutboxMessageRef{message, inbox, IMAPUID(5), InternetMessageID("m@x.org")}));
    EXPECT_EQ(loaded.clearedUID, std::nullopt);
    store.resetFolder(inbox, UIDValidity(8));
    EXPECT_EQ(target(store).clearedUID, kept);
  }
  SQLiteMailStore store(StoreLocation::file(path));
  const OutboxMessageRef reopened = target(store);
  EXPECT_EQ(reopened.uid, std::nullopt);
  EXPECT_EQ(reopened.clearedUID, kept);
  ASSERT_NE(reopened.clearedByReset(), nullptr);
  // By now the item has no UID, so there is nothing new to keep. Overwriting the record with the
  // folder's current validity, 8, would pair UID 5 with a numbering it was never part of.
  store.resetFolder(inbox, UIDValidity(9));
  EXPECT_EQ(target(store).clearedUID, kept);
}

TEST_F(FolderStoreTest, ResetIsNotBlockedByAnUndecodableOutboxItem) {
  store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox)});
  const FolderID inbox = folderAt("INBOX");
  store.write([&](SQLiteDatabase& db) {
    const MessageID message = insertMessageRow(db, {account, inbox, insertThread(db, account), 1u});
    // The payload is no valid operation, but the kind and target columns are filled in, so the
    // reset does find this row among the folder's items.
    db.run("INSERT INTO outbox(id, account_id, kind, target_message_id, target_folder_id, payload, "
           "state, created_at, not_before) VALUES ('broken', 'acct', 'delete', ?, ?, x'7b7d', "
           "'queued', 0, 0)",
           {message, inbox});
  });
  // One unreadable item must not undo the rest: the validity changes and the message goes, while
  // the item itself stays in the table.
  store.resetFolder(inbox, UIDValidity(2));
  EXPECT_EQ(store.folder(inbox)->cursor.uidValidity, UIDValidity(2));
  EXPECT_EQ(store.folder(inbox)->totalCount, 0);
  store.read([](SQLiteDatabase& db) {
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM outbox WHERE id = 'broken'"), 1);
  });
}

// ---- Counters -----------------------------------------------------------------------------------

TEST_F(FolderStoreTest, CountersLeaveOutDeletedAndPendingDeleteAndUnreadLeavesOutSeenAndDrafts) {
  store.reconcileFolders(account,
                         {listedFolder("INBOX", FolderRole::inbox), listedFolder("Empty")});
  const FolderID inbox = folderAt("INBOX");
  struct Case {
    int64_t flags;
    std::string state;
  };
  // Each row tests one rule. Four count towards the total: the first two, the unseen draft and the
  // moved message. Of these the seen one and the draft are not unread, which leaves 2.
  const std::vector<Case> rows = {
      {0, "synced"},          // counts, unread
      {1, "synced"},          // counts, seen
      {8, "synced"},          // deleted flag: nowhere
      {0, "pendingDelete"},   // being deleted: nowhere
      {16, "synced"},         // unseen draft: counts, not unread
      {2 | 4, "pendingMove"}, // moved here: counts, unread
  };
  store.write([&](SQLiteDatabase& db) {
    const ThreadID thread = insertThread(db, account);
    for (const Case& row : rows) {
      insertMessageRow(db, MessageRow{account, inbox, thread, std::nullopt, row.flags, row.state});
    }
    // Spoils the counters of both folders, so the repair has to compute them anew. The folder
    // without messages must come back to 0 and not be passed over for having no rows to count.
    db.run("UPDATE folders SET total_count = 99, unread_count = 99");
  });
  store.repairCounters();
  EXPECT_EQ(store.folder(inbox)->totalCount, 4);
  EXPECT_EQ(store.folder(inbox)->unreadCount, 2);
  EXPECT_EQ(store.folder(folderAt("Empty"))->totalCount, 0);
  expectInvariants();
}

TEST(FolderCountersTest, RepairOnAStoreWithoutFoldersChangesNothing) {
  SQLiteMailStore store{StoreLocation::inMemory()};
  store.repairCounters();
  store.read([](SQLiteDatabase& db) {
    // An id without a row is ignored: refreshing its counters neither throws nor creates a folder.
    StorageFolders::refreshCounters(db, {FolderID(12345)});
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM folders"), 0);
  });
}

// ---- Random sequences ---------------------------------------------------------------------------

TEST_F(FolderStoreTest, RandomFolderOperationsKeepTheInvariants) {
  // The fixed seed makes a failing run repeatable with the same standard library. The distribution
  // used by pick may map the numbers differently in another one, so step numbers need not agree
  // between platforms.
  std::mt19937 random(20260416);
  // Gives a number from 0 to bound - 1, so bound must be at least 1. Picking from an empty vector
  // has to be ruled out before the call.
  auto pick = [&](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); };
  // Small on purpose, so that paths vanish and come back often. It holds both "a" and "A" to keep
  // case sensitivity under test.
  const std::vector<std::string> pathPool = {"INBOX", "Sent",    "Archive", "a",
                                             "A",     "Lists/x", "Trash"};
  const std::vector<FolderRole> roles = {FolderRole::inbox, FolderRole::sent, FolderRole::archive,
                                         FolderRole::trash, FolderRole::custom};
  // What the store should hold: path -> (listed role, user role if any).
  std::map<std::string, std::pair<FolderRole, std::optional<FolderRole>>> model;
  size_t removedFolders = 0;
  size_t resetServerCopies = 0;

  for (int step = 0; step < 300; ++step) {
    const std::vector<FolderRecord> folders = store.folders(account);
    const int action = pick(6);
    std::string description;
    // Without folders there is nothing for the other actions to work on, so the step becomes a
    // reconcile; this also covers the first step.
    if (action == 0 || folders.empty()) {
      std::vector<FolderUpsert> listing;
      for (const std::string& path : pathPool) {
        // Each path is left out one time in three, which is what makes folders disappear between
        // listings.
        if (pick(3) == 0)
          continue;
        listing.push_back(listedFolder(path, roles[static_cast<size_t>(pick(5))],
                                       {"x" + std::to_string(pick(3))}));
      }
      // One time in four the first entry is repeated. The copy is identical, so the model need not
      // know which of the two wins.
      if (pick(4) == 0 && !listing.empty())
        listing.push_back(listing.front());
      removedFolders += store.reconcileFolders(account, listing).removed.size();
      // Mirrors the rule that an empty listing changes nothing: the model is left as it is.
      if (!listing.empty()) {
        std::map<std::string, std::pair<FolderRole, std::optional<FolderRole>>> next;
        for (const FolderUpsert& folder : listing) {
          // A user's role is carried over only for paths in the new listing. A folder that drops
          // out loses it, and if listed again later starts with the server's role, just as its new
          // row does.
          const auto kept = model.find(folder.path);
          next[folder.path] = {folder.role,
                               kept == model.end() ? std::nullopt : kept->second.second};
        }
        model = std::move(next);
      }
      description = "reconcile of " + std::to_string(listing.size());
    } else {
      // Refers to the list read at the start of the step, so path and id stay usable after the
      // store has changed.
      const FolderRecord& folder =
          folders[static_cast<size_t>(pick(static_cast<int>(folders.size())))];
      description = std::to_string(action) + " on " + folder.path;
      switch (action) {
      case 1: {
        const FolderRole role = roles[static_cast<size_t>(pick(5))];
        store.setRole(role, folder.id);
        model[folder.path].second = role;
        break;
      }
      case 2:
        store.clearRoleOverride(folder.id);
        model[folder.path].second = std::nullopt;
        break;
      case 3:
        store.write([&](SQLiteDatabase& db) {
          const std::vector<int64_t> threads =
              db.query("SELECT id FROM threads", {}, [](const SQLRow& row) { return row.int_(0); });
          // Half the time a message joins an existing thread, possibly one with messages in other
          // folders, so removing a folder can leave some threads alive and end others.
          const ThreadID thread =
              threads.empty() || pick(2) == 0
                  ? insertThread(db, account)
                  : ThreadID(threads[static_cast<size_t>(pick(static_cast<int>(threads.size())))]);
          // One message in three has no UID, as a local copy would. The others use step + 1, which
          // is different in each step, so no two messages share a UID in a folder.
          const std::optional<uint32_t> uid =
              pick(3) == 0 ? std::nullopt
                           : std::optional<uint32_t>(static_cast<uint32_t>(step + 1));
          const char* states[] = {"synced", "pendingMove", "pendingDelete"};
          // The range 0 to 31 covers all combinations of five flag bits, so seen, deleted and
          // draft also occur together.
          const MessageID message =
              insertMessageRow(db, {account, folder.id, thread, uid, pick(32), states[pick(3)]});
          if (pick(2) == 0) {
            FolderStoreTest::insertOutboxItem(
                db, "item-" + std::to_string(step),
                OutboxOperation::delete_(OutboxMessageRef{message, folder.id, IMAPUID(1)}),
                pick(2) == 0 ? "queued" : "inFlight");
          }
        });
        break;
      case 4:
        // Counted before the reset, because afterwards these rows no longer exist. The sum shows
        // at the end that resets had something to delete.
        resetServerCopies += static_cast<size_t>(store.read([&](SQLiteDatabase& db) {
          return countRows(db,
                           "SELECT count(*) FROM messages WHERE folder_id = ? AND uid IS NOT NULL",
                           {folder.id});
        }));
        store.resetFolder(folder.id, UIDValidity(static_cast<uint32_t>(step)));
        EXPECT_EQ(store.folder(folder.id)->cursor.uidValidity,
                  UIDValidity(static_cast<uint32_t>(step)));
        break;
      // Only action 5 arrives here, since 0 was handled above.
      default:
        store.updateCursor(FolderSyncCursor{UIDValidity(1), IMAPUID(static_cast<uint32_t>(step)),
                                            std::nullopt, std::nullopt, pick(2) == 0, step,
                                            std::nullopt},
                           folder.id);
        break;
      }
    }

    SCOPED_TRACE("step " + std::to_string(step) + ": " + description);
    expectInvariants();
    // The role a folder should show is the user's choice if there is one and the listed role
    // otherwise.
    std::map<std::string, FolderRole> expectedRoles;
    for (const auto& [path, entry] : model)
      expectedRoles[path] = entry.second.value_or(entry.first);
    std::map<std::string, FolderRole> storedRoles;
    for (const FolderRecord& folder : store.folders(account)) {
      storedRoles[folder.path] = folder.role;
      // Indexing the model adds an empty entry for a path it does not know. The expected roles
      // were built before this loop, so such a folder still shows up as a difference in the
      // comparison that follows.
      EXPECT_EQ(folder.roleIsUserOverride, model[folder.path].second.has_value()) << folder.path;
    }
    // Stops the test at the first difference, since each later step would build on a model that no
    // longer matches the store.
    ASSERT_EQ(storedRoles, expectedRoles);
  }
  // The sequence must have reached the interesting paths.
  EXPECT_GT(removedFolders, 0u);
  // Guards against a run that passes without testing much: if a change to the action mix meant
  // that no folder was removed or no server copy reset, these two checks would fail.
  EXPECT_GT(resetServerCopies, 0u);
}

} // namespace
} // namespace zarodido
