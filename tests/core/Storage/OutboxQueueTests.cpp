/*
 * Runs the outbox queue against an in-memory SQLite database and checks what the table holds after
 * each call. Tests lay down rows with insertRow, which skips merging, then call one OutboxQueue
 * function and compare its answer with rows read back through rows(), queue() or item(). The
 * sections follow the life of an item: merging on enqueue, transitions by state and send phase,
 * choice of the due items, and the commit mode of the send markers. Cases run in loops over one
 * shared table, so most loops empty it between cases, while the row counter runs on and keeps ids
 * distinct.
 */
#include "Storage/OutboxQueue.h"

#include "Storage/DeferredStoreLog.h"
#include "Storage/OutboxRows.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageMigrator.h"
#include "QueryCostSupport.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {
namespace {

using storage_test::thrownMailError;

// The two values are separate bits, so a case can ask for both with queueSeen | queueFlagged (1 |
// 4 = 5) and describe() can test for one without the other.
constexpr int64_t queueSeen = 1;
constexpr int64_t queueFlagged = 4;
// Must equal the first account that SetUp inserts: enqueueing for an account without a row is
// refused with "account not found".
const AccountID queueAccount("acct");
// The ref builders share this one message, so operations built in a case meet on the same target
// unless they differ in folder.
const MessageID queueMessage(7);
const FolderID folderA(1), folderB(2), folderC(3);

// Leaves the uid unset unless one is given. The uid matters where a delete takes over the target
// of an older row, so those cases pass distinct numbers to show whose target won.
OutboxMessageRef refIn(FolderID folder, std::optional<uint32_t> uid = std::nullopt) {
  OutboxMessageRef ref{queueMessage, folder};
  if (uid)
    ref.uid = IMAPUID(*uid);
  return ref;
}

// The target is fixed to folder A without a uid, so two flag operations from here always address
// the same place and differ only in kind and flags.
OutboxOperation flagsOp(FlagOperation operation, int64_t system,
                        std::set<std::string> keywords = {}) {
  return OutboxOperation::setFlags(refIn(folderA), operation,
                                   MessageFlags(MessageFlags::System(system), std::move(keywords)));
}

// The draft id is what ties sends together: two sends of "D1" count as the same one, while sends
// built with no draft id stay separate rows.
OutboxOperation sendOp(std::optional<std::string> draft) {
  OutboxSend send{OutgoingMessage{}, std::nullopt, true};
  if (draft)
    send.draftID = DraftID(*draft);
  return OutboxOperation::send(send);
}

std::string folderName(const FolderID& folder) {
  // An unknown folder becomes "?" instead of failing, so a wrong folder shows up as a plain
  // difference in the compared text.
  return folder == folderA ? "A" : folder == folderB ? "B" : folder == folderC ? "C" : "?";
}

// A short readable form of an operation, for comparing whole queues in one assertion.
std::string describe(const OutboxOperation& operation) {
  // as<T>() gives a null pointer when the operation is of another kind, so the kinds are tried in
  // turn. The order of the text is fixed: operation, folder, seen, flagged, then keywords in set
  // order, for example "add@A seen flagged". Expected strings must follow that order.
  if (const auto* flags = operation.as<OutboxOperation::SetFlags>()) {
    std::string text =
        std::string(toString(flags->operation)) + "@" + folderName(flags->target.folderID);
    // Only these two bits are spelled out. A case that uses another system flag needs its own line
    // here, or the flag would not show in a comparison.
    if (flags->flags.system.rawValue & queueSeen)
      text += " seen";
    if (flags->flags.system.rawValue & queueFlagged)
      text += " flagged";
    for (const std::string& keyword : flags->flags.keywords)
      text += " $" + keyword;
    return text;
  }
  if (const auto* move = operation.as<OutboxOperation::Move>())
    return "move " + folderName(move->target.folderID) + "->" + folderName(move->destination);
  if (const auto* deletion = operation.as<OutboxOperation::Delete>()) {
    std::string text = "delete@" + folderName(deletion->target.folderID);
    // The uid is printed for deletes alone. A uid on a flag change or a move does not show in the
    // queue text, so a test that cares about one there has to compare the operation itself.
    if (deletion->target.uid)
      text += " uid " + std::to_string(deletion->target.uid->rawValue());
    return text;
  }
  if (const auto* send = operation.as<OutboxOperation::Send>())
    return "send " + (send->send.draftID ? send->send.draftID->rawValue() : std::string("-"));
  // The pointer is used unchecked because a draft save is what remains after the four kinds above.
  // A further kind of operation needs its branch before this line, or this would read through
  // null.
  return "saveDraft " + operation.as<OutboxOperation::SaveDraft>()->draftID.rawValue();
}

// The store's log lines, as they reach the system log.
class QueueLogSink : public LogSink {
public:
  // Copies the line, since a string_view may point into a buffer that ends with the call. The
  // level is dropped, so tests compare text only.
  void write(LogLevel, std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// GoogleTest builds a new fixture object for each test, so each starts with its own empty
// database, row counter and log sink.
class OutboxQueueTest : public testing::Test {
protected:
  void SetUp() override {
    // The migration creates the tables, so it has to run before the inserts below.
    StorageMigrator::migrate(db, std::nullopt, Date(0));
    // Two accounts exist so that tests can show that a filter or a pending delete of one account
    // leaves the other alone.
    for (const char* account : {"acct", "other"})
      db.run("INSERT INTO accounts(id, config, created_at) VALUES (?, '{}', 0)", {account});
  }

  /// Writes a row as it stands, without any merging, so that any queue can be set up.
  OutboxItemID insertRow(const OutboxOperation& operation, const std::string& state = "queued",
                         std::optional<std::string> phase = std::nullopt, double createdAt = 100,
                         double notBefore = 100, const AccountID& account = queueAccount,
                         int64_t attempts = 0) {
    // The counter is not reset when a test empties the table, so ids go on as row-1, row-2, row-3.
    // Tests that name ids literally depend on the order and number of their insertRow calls.
    const OutboxItemID id("row-" + std::to_string(++rowCounter));
    // The target columns are derived from the operation, so they agree with the payload. Tests
    // that want the two to disagree overwrite one by hand afterwards.
    const OutboxTargets targets = OutboxRows::targets(operation);
    // A send without a stated phase becomes "ready", while other kinds keep NULL. A case that
    // needs a row with no phase therefore uses a delete instead of a send.
    if (!phase && operation.kind() == OutboxOperation::Kind::send)
      phase = "ready";
    // last_error is not among the columns, so tests about errors set it with an UPDATE after the
    // insert.
    db.run(
        "INSERT INTO outbox(id, account_id, kind, target_message_id, target_folder_id, draft_id, "
        "payload, state, created_at, not_before, attempt_count, send_phase) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, account, std::string(toString(operation.kind())), targets.messageID, targets.folderID,
         targets.draftID, StorageCodec::encode(operation), state, Date::fromUnixSeconds(createdAt),
         Date::fromUnixSeconds(notBefore), attempts, phase});
    return id;
  }

  std::vector<DecodedOutboxRow> rows() {
    // seq gives insertion order, which the indexes in the merge cases count on; sorting by id or
    // time would break them.
    return db.query(std::string("SELECT ") + OutboxRows::columnList + " FROM outbox ORDER BY seq",
                    {}, [](const SQLRow& row) { return OutboxRows::decode(row); });
  }

  /// The queue as "<state> <operation>" lines in insertion order.
  std::vector<std::string> queue() {
    std::vector<std::string> lines;
    for (const DecodedOutboxRow& row : rows())
      lines.push_back(std::string(toString(row.item.state)) + " " + describe(row.item.operation));
    return lines;
  }

  // Looks through the decoded rows for the id. When it is absent the test is marked failed but
  // runs on with a default item, so further failures after "no item" usually stem from that.
  OutboxItem item(const OutboxItemID& id) {
    for (const DecodedOutboxRow& row : rows()) {
      if (row.item.id == id)
        return row.item;
    }
    ADD_FAILURE() << "no item " << id;
    return {};
  }

  // The default times are 200, later than the 100 that insertRow uses, so a row that kept its old
  // times can be told from a new one. Due time and now are equal, so a send enqueued with the
  // defaults starts ready and not held.
  std::optional<OutboxItem> enqueue(const OutboxOperation& operation, double notBefore = 200,
                                    double now = 200) {
    return OutboxQueue::enqueueSync(db, queueAccount, operation, Date::fromUnixSeconds(notBefore),
                                    Date::fromUnixSeconds(now));
  }

  // Each connection to ":memory:" has a private database that ends with it, so nothing carries
  // over between tests.
  SQLiteDatabase db{":memory:"};
  int rowCounter = 0;
  // Members are built in this order and destroyed in reverse. The logger needs the sink and the
  // deferred log needs the logger, so the order of these three must stay.
  std::shared_ptr<QueueLogSink> logSink = std::make_shared<QueueLogSink>();
  Logger logger{"app.brisvane", "store", logSink};
  DeferredStoreLog log{logger};
};

// ---- Merge table --------------------------------------------------------------------------------

struct PendingRow {
  OutboxOperation operation;
  // Defaults to queued, the state in which rows can be merged; cases name another state just where
  // that state is the point.
  std::string state = "queued";
};

// One enqueue against a prepared queue. The two indexes answer different questions: resultRow says
// where the returned item stands afterwards, keptFrom says whose id it carries. When a failed send
// of D1 is sent again, resultRow is 1 because the failed row stays in front, and keptFrom is none
// because the row is new.
struct MergeCase {
  std::string name;
  std::vector<PendingRow> pending;
  OutboxOperation incoming;
  std::vector<std::string> expectedQueue;
  /// Index into the final queue of the row the result must equal; none when nil is expected.
  std::optional<size_t> resultRow;
  /// Index into pending of the row whose id the result keeps; none when it is a new row.
  std::optional<size_t> keptFrom;
};

// Flag changes fold flag by flag into queued rows. The new flags are taken out of queued rows of
// the opposite kind, and the change joins the oldest queued row of its own kind, or gets a new row
// if there is none. With add 5 (seen and flagged) queued, removing 1 (seen) leaves add 4 in the
// first row and puts remove 1 into a second. A row left without flags disappears, and a replace is
// neither folded nor folded into.
TEST_F(OutboxQueueTest, MergeTable) {
  using FO = FlagOperation;
  // Moves chain: A->B followed by B->C becomes A->C in the first row, and B->A instead empties the
  // queue and answers none. A delete replaces queued flag and move rows and takes the target of
  // the oldest: flags in A with uid 5 and a move with uid 6 give "delete@A uid 5", although the
  // request named B. A send is matched by draft id, and one already queued or in flight is the
  // answer itself.
  const std::vector<MergeCase> cases = {
      {"add joins the queued add",
       {{flagsOp(FO::add, queueSeen)}},
       flagsOp(FO::add, queueFlagged),
       {"queued add@A seen flagged"},
       0,
       0},
      {"remove undoes a queued add and stays",
       {{flagsOp(FO::add, queueSeen)}},
       flagsOp(FO::remove, queueSeen),
       {"queued remove@A seen"},
       0,
       std::nullopt},
      {"remove splits a wider add",
       {{flagsOp(FO::add, queueSeen | queueFlagged)}},
       flagsOp(FO::remove, queueSeen),
       {"queued add@A flagged", "queued remove@A seen"},
       1,
       std::nullopt},
      {"remove joins the older remove row",
       {{flagsOp(FO::remove, queueSeen)}, {flagsOp(FO::add, queueFlagged)}},
       flagsOp(FO::remove, queueFlagged),
       {"queued remove@A seen flagged"},
       0,
       0},
      {"keywords match regardless of case",
       {{flagsOp(FO::add, 0, {"Work"})}},
       flagsOp(FO::remove, 0, {"work"}),
       {"queued remove@A $work"},
       0,
       std::nullopt},
      {"two add rows collapse into the older one sharing a flag",
       {{flagsOp(FO::add, queueSeen)}, {flagsOp(FO::add, queueFlagged)}},
       flagsOp(FO::add, queueFlagged),
       {"queued add@A seen flagged"},
       0,
       0},
      {"a queued replace blocks folding",
       {{flagsOp(FO::replace, queueSeen)}},
       flagsOp(FO::add, queueFlagged),
       {"queued replace@A seen", "queued add@A flagged"},
       1,
       std::nullopt},
      {"a new replace is its own row",
       {{flagsOp(FO::add, queueSeen)}},
       flagsOp(FO::replace, queueFlagged),
       {"queued add@A seen", "queued replace@A flagged"},
       1,
       std::nullopt},
      {"an empty add changes nothing", {}, flagsOp(FO::add, 0), {}, std::nullopt, std::nullopt},
      {"an empty replace is queued",
       {},
       flagsOp(FO::replace, 0),
       {"queued replace@A"},
       0,
       std::nullopt},
      {"flags in flight are not merged",
       {{flagsOp(FO::add, queueSeen), "inFlight"}},
       flagsOp(FO::add, queueFlagged),
       {"inFlight add@A seen", "queued add@A flagged"},
       1,
       std::nullopt},
      {"move back home cancels the queued move",
       {{OutboxOperation::move(refIn(folderA), folderB)}},
       OutboxOperation::move(refIn(folderB), folderA),
       {},
       std::nullopt,
       std::nullopt},
      {"move on keeps the origin",
       {{OutboxOperation::move(refIn(folderA), folderB)}},
       OutboxOperation::move(refIn(folderB), folderC),
       {"queued move A->C"},
       0,
       0},
      {"first move is inserted",
       {},
       OutboxOperation::move(refIn(folderA), folderB),
       {"queued move A->B"},
       0,
       std::nullopt},
      {"failed move is not merged",
       {{OutboxOperation::move(refIn(folderA), folderB), "failed"}},
       OutboxOperation::move(refIn(folderB), folderA),
       {"failed move A->B", "queued move B->A"},
       1,
       std::nullopt},
      {"delete swallows flags and moves and aims at the oldest location",
       {{OutboxOperation::setFlags(refIn(folderA, 5), FO::add,
                                   MessageFlags(MessageFlags::System(queueSeen), {}))},
        {OutboxOperation::move(refIn(folderA, 6), folderB)}},
       OutboxOperation::delete_(refIn(folderB)),
       {"queued delete@A uid 5"},
       0,
       std::nullopt},
      {"delete alone keeps its own target",
       {},
       OutboxOperation::delete_(refIn(folderB, 9)),
       {"queued delete@B uid 9"},
       0,
       std::nullopt},
      {"an in-flight delete does not block",
       {{OutboxOperation::delete_(refIn(folderA)), "inFlight"}},
       OutboxOperation::move(refIn(folderA), folderB),
       {"inFlight delete@A", "queued move A->B"},
       1,
       std::nullopt},
      {"send of a draft already queued answers that send",
       {{sendOp("D1")}},
       sendOp("D1"),
       {"queued send D1"},
       0,
       0},
      {"send of a draft in flight answers that send",
       {{sendOp("D1"), "inFlight"}},
       sendOp("D1"),
       {"inFlight send D1"},
       0,
       0},
      {"send of a draft whose send failed is queued again",
       {{sendOp("D1"), "failed"}},
       sendOp("D1"),
       {"failed send D1", "queued send D1"},
       1,
       std::nullopt},
      {"sends without a draft never merge",
       {{sendOp(std::nullopt)}},
       sendOp(std::nullopt),
       {"queued send -", "queued send -"},
       1,
       std::nullopt},
      {"a second draft save joins the queued one",
       {{OutboxOperation::saveDraft(DraftID("D1"))}},
       OutboxOperation::saveDraft(DraftID("D1")),
       {"queued saveDraft D1"},
       0,
       0},
      {"draft saves of another draft stay apart",
       {{OutboxOperation::saveDraft(DraftID("D1"))}},
       OutboxOperation::saveDraft(DraftID("D2")),
       {"queued saveDraft D1", "queued saveDraft D2"},
       1,
       std::nullopt},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the table so that cases do not merge with each other's rows.
    db.run("DELETE FROM outbox");
    std::vector<OutboxItemID> pendingIDs;
    // The ids are collected in the order of the pending list, so keptFrom can index them directly.
    for (const PendingRow& row : c.pending)
      pendingIDs.push_back(insertRow(row.operation, row.state));
    const std::optional<OutboxItem> result = enqueue(c.incoming);
    EXPECT_EQ(queue(), c.expectedQueue);
    // Read again after the enqueue, so the returned item is compared with what was stored and not
    // with the request.
    const std::vector<DecodedOutboxRow> stored = rows();
    // A change that cancels out or holds nothing has no row to return. The rest of the loop
    // dereferences the result, hence the continue.
    if (!c.resultRow) {
      EXPECT_EQ(result, std::nullopt);
      continue;
    }
    // A failed ASSERT returns from the whole test, so the cases after it do not run. That is the
    // price for not dereferencing an empty result or indexing past the stored rows below.
    ASSERT_TRUE(result.has_value());
    ASSERT_LT(*c.resultRow, stored.size());
    // Compares the complete item, times and phase included, so an enqueue that answers something
    // other than what it wrote is noticed.
    EXPECT_EQ(*result, stored[*c.resultRow].item);
    // With keptFrom the merge must reuse that row's id. Without it the id must be none of the
    // pending ones, even if the new row took the place of one that vanished.
    if (c.keptFrom)
      EXPECT_EQ(result->id, pendingIDs[*c.keptFrom]);
    else
      EXPECT_EQ(std::count(pendingIDs.begin(), pendingIDs.end(), result->id), 0);
  }
}

// Both rows start due at 150 and both new requests ask for 900. The merged move stays at 150, so
// moving on does not delay it, while the draft save shifts to 900 and keeps its creation time of
// 100. A draft that is saved again and again is thus put off each time.
TEST_F(OutboxQueueTest, MergedRowsKeepTheirTimesAndADraftSaveTakesTheNewDueTime) {
  const OutboxItemID move =
      insertRow(OutboxOperation::move(refIn(folderA), folderB), "queued", std::nullopt, 100, 150);
  const OutboxItemID save =
      insertRow(OutboxOperation::saveDraft(DraftID("D1")), "queued", std::nullopt, 100, 150);
  const auto moved = enqueue(OutboxOperation::move(refIn(folderB), folderC), 900, 900);
  const auto saved = enqueue(OutboxOperation::saveDraft(DraftID("D1")), 900, 900);
  // Checks both results before any is dereferenced, since either enqueue could have answered none.
  ASSERT_TRUE(moved && saved);
  EXPECT_EQ(moved->notBefore, Date::fromUnixSeconds(150));
  EXPECT_EQ(saved->id, save);
  EXPECT_EQ(saved->createdAt, Date::fromUnixSeconds(100));
  EXPECT_EQ(saved->notBefore, Date::fromUnixSeconds(900));
  // The returned item and the stored row are checked separately, so a due time changed in just one
  // of them is caught.
  EXPECT_EQ(item(move).notBefore, Date::fromUnixSeconds(150));
  EXPECT_EQ(item(save), *saved);
}

// With now at 200, a send due at 260 is held, while one due at 200 or 150 is ready: the due time
// must lie strictly after now. A draft save due at 260 gets no phase, because phases belong to
// sends alone.
TEST_F(OutboxQueueTest, NewRowsStartQueuedAndSendsAreHeldOnlyInsideTheirWindow) {
  struct Case {
    OutboxOperation operation;
    double notBefore;
    std::optional<SendPhase> phase;
  };
  const std::vector<Case> cases = {
      {sendOp(std::nullopt), 260, SendPhase::held},
      {sendOp(std::nullopt), 200, SendPhase::ready},
      {sendOp(std::nullopt), 150, SendPhase::ready},
      {OutboxOperation::saveDraft(DraftID("D9")), 260, std::nullopt},
  };
  for (const Case& c : cases) {
    // The sends carry no draft id, so they do not merge and each case looks at a row of its own.
    const auto inserted = enqueue(c.operation, c.notBefore, 200);
    ASSERT_TRUE(inserted.has_value());
    EXPECT_EQ(inserted->sendPhase, c.phase);
    EXPECT_EQ(inserted->state, OutboxState::queued);
    EXPECT_EQ(inserted->attemptCount, 0);
    EXPECT_EQ(inserted->id.rawValue().size(), 36u);
    // The item handed back must equal the one read from the table, including the id that enqueue
    // made up for it.
    EXPECT_EQ(item(inserted->id), *inserted);
  }
}

// A queued delete turns away flag changes, moves and a second delete of the same message. Only a
// queued one does so: the merge table has a move that is accepted behind a delete in flight.
TEST_F(OutboxQueueTest, EnqueueRefusals) {
  const OutboxItemID pendingDelete = insertRow(OutboxOperation::delete_(refIn(folderA)));
  struct Case {
    // The unknown account is paired with a send, which targets no message, so the pending delete
    // cannot be the cause of that refusal.
    AccountID account;
    OutboxOperation operation;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {AccountID("nobody"), sendOp(std::nullopt), "account not found"},
      {queueAccount, flagsOp(FlagOperation::add, queueSeen), "message has a pending delete"},
      {queueAccount, OutboxOperation::move(refIn(folderA), folderB),
       "message has a pending delete"},
      {queueAccount, OutboxOperation::delete_(refIn(folderA)), "message has a pending delete"},
  };
  for (const Case& c : cases) {
    // Calls enqueueSync directly because the fixture's enqueue always uses queueAccount.
    const auto error = thrownMailError(
        [&] { OutboxQueue::enqueueSync(db, c.account, c.operation, Date(0), Date(0)); });
    EXPECT_EQ(error, MailError::storage(StorageFailureKind::notFound, c.detail));
  }
  // The refused operations must leave no row behind and must not alter the delete.
  EXPECT_EQ(queue(), std::vector<std::string>{"queued delete@A"});
  // Another account's queued delete of the same message id is not this account's business.
  const auto elsewhere = OutboxQueue::enqueueSync(
      db, AccountID("other"), OutboxOperation::move(refIn(folderA), folderB), Date(0), Date(0));
  EXPECT_TRUE(elsewhere.has_value());
  EXPECT_EQ(item(pendingDelete).state, OutboxState::queued);
}

// The first row can be decoded and would be changed by the incoming remove; the second cannot be
// decoded. The enqueue has to fail as a whole, and the table must be as it was, whatever had been
// written before the failure.
TEST_F(OutboxQueueTest, AnUndecodableQueuedRowFailsTheEnqueueAndRollsBackTheMerge) {
  insertRow(flagsOp(FlagOperation::add, queueSeen));
  const OutboxItemID broken = insertRow(flagsOp(FlagOperation::add, queueFlagged));
  // The text is valid JSON of the wrong shape for an operation. It is cast to a blob because
  // payloads are stored as bytes.
  db.run("UPDATE outbox SET payload = CAST('{\"setFlags\":1}' AS BLOB) WHERE id = ?", {broken});
  // Compares raw ids and payloads in order, which needs no decoding and so works with the broken
  // row in the table.
  const auto before = db.query("SELECT id, payload FROM outbox ORDER BY seq", {},
                               [](const SQLRow& row) { return row.text(0) + row.text(1); });
  const auto error = thrownMailError([&] { enqueue(flagsOp(FlagOperation::remove, queueSeen)); });
  EXPECT_EQ(error, MailError::storage(StorageFailureKind::corrupted,
                                      "stored value is not decodable as OutboxOperation"));
  EXPECT_EQ(db.query("SELECT id, payload FROM outbox ORDER BY seq", {},
                     [](const SQLRow& row) { return row.text(0) + row.text(1); }),
            before);
}

// ---- Lifecycle: state x phase ------------------------------------------------------------------

TEST_F(OutboxQueueTest, CancelByStateAndPhase) {
  // Columns of the matrix below. The first, no phase, stands for an item that is not a send.
  const std::vector<std::optional<std::string>> phases = {
      std::nullopt, "held", "ready", "awaitingSignIn", "committing", "unverified", "delivered"};
  struct Row {
    std::string state;
    std::vector<bool> deleted; // one per phase above
  };
  // A queued item can be withdrawn until it reaches committing. Once it has failed, committing and
  // unverified can be withdrawn too, but a delivered send cannot. An item in flight is never
  // withdrawn. So column 4, committing, reads false for queued and true for failed.
  const std::vector<Row> matrix = {
      {"queued", {true, true, true, true, false, false, false}},
      {"failed", {true, true, true, true, true, true, false}},
      {"inFlight", {false, false, false, false, false, false, false}},
  };
  for (const Row& row : matrix) {
    for (size_t i = 0; i < phases.size(); ++i) {
      SCOPED_TRACE(row.state + " / " + phases[i].value_or("none"));
      // Without a phase a delete is used, since insertRow would give a send the phase "ready".
      const OutboxOperation operation =
          phases[i] ? sendOp(std::nullopt) : OutboxOperation::delete_(refIn(folderA));
      const OutboxItemID id = insertRow(operation, row.state, phases[i]);
      if (!phases[i])
        db.run("UPDATE outbox SET send_phase = NULL WHERE id = ?", {id});
      // The answer and the table must agree: true exactly when the row is gone, and a refusal
      // leaves the row in place.
      EXPECT_EQ(OutboxQueue::cancel(db, id), row.deleted[i]);
      EXPECT_EQ(db.exists("SELECT 1 FROM outbox WHERE id = ?", {id}), !row.deleted[i]);
      db.run("DELETE FROM outbox");
    }
  }
  // An unknown id is an ordinary false, not an error, so a caller can cancel an item that has just
  // been completed.
  EXPECT_FALSE(OutboxQueue::cancel(db, OutboxItemID("missing")));
}

// One transition applied to an item in a given state and phase, and what must come of it.
struct TransitionCase {
  // Starting state, phase and attempts, then the action, then the columns expected afterwards.
  // Times are Unix seconds, and rows start due at 100, so an expected 100 means that the due time
  // was not touched.
  std::string name;
  std::string state;
  std::optional<std::string> phase;
  int64_t attempts;
  // The action checks its own return value where the function has one, so the loop only has to
  // look at the row.
  std::function<void(SQLiteDatabase&, const OutboxItemID&)> act;
  std::string expectedState;
  std::optional<SendPhase> expectedPhase;
  int64_t expectedAttempts;
  double expectedNotBefore;
  /// The expected last error's detail, "" for none.
  std::string expectedError;
};

TEST_F(OutboxQueueTest, TransitionsByStateAndPhase) {
  // The errors are told apart by their detail text, the only part of last_error that this test
  // compares, so the details must differ from each other and from "prior".
  const MailError committing =
      MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing");
  const MailError accepted = MailError::network(NetworkFailureKind::other, "smtp-accepted");
  const MailError refused = MailError::network(NetworkFailureKind::connectionRefused, "refused");
  auto expectResult = [](bool expected, bool actual) { EXPECT_EQ(actual, expected); };
  // Takes the expected answer and returns the action that checks it. The inner lambda captures by
  // copy because it outlives this call; a reference to "expected" would dangle by the time the
  // case runs.
  auto markInFlight = [=](bool expected) {
    return [=](SQLiteDatabase& db, const OutboxItemID& id) {
      expectResult(expected, OutboxQueue::markInFlight(db, id));
    };
  };
  auto recordProgress = [=](bool expected) {
    return [=](SQLiteDatabase& db, const OutboxItemID& id) {
      expectResult(expected,
                   OutboxQueue::recordProgress(db, id, committing, SendPhase::committing));
    };
  };
  auto releaseHold = [=](bool expected) {
    return [=](SQLiteDatabase& db, const OutboxItemID& id) {
      expectResult(expected, OutboxQueue::releaseHold(db, id));
    };
  };
  // retryAt decides where the item goes: none parks it as failed, a time requeues it for then.
  // With counts false the attempt is taken back, so 2 becomes 1 and 0 stays 0. Without a phase the
  // item keeps the one it has.
  auto fail = [=](std::optional<double> retryAt, bool counts, std::optional<SendPhase> phase,
                  MailError error) {
    return [=](SQLiteDatabase& db, const OutboxItemID& id) {
      std::optional<Date> at;
      if (retryAt)
        at = Date::fromUnixSeconds(*retryAt);
      OutboxQueue::fail(db, id, error, at, counts, phase);
    };
  };
  // Hands an item in flight back to the queue with its attempt taken back: 3 attempts become 2 and
  // the due time becomes 500. Error and phase stay.
  auto release = [](SQLiteDatabase& db, const OutboxItemID& id) {
    OutboxQueue::release(db, id, Date::fromUnixSeconds(500));
  };
  // Applies to failed items only and starts them over: 4 attempts become 0, the error is cleared,
  // a send is ready again and the due time becomes 700.
  auto retry = [](SQLiteDatabase& db, const OutboxItemID& id) {
    OutboxQueue::retry(db, id, Date::fromUnixSeconds(700));
  };
  // Recovery takes no id and works on whatever is in flight, so the id is ignored. Unlike release,
  // it keeps both the attempt count and the due time.
  auto recover = [](SQLiteDatabase& db, const OutboxItemID&) { OutboxQueue::recoverInFlight(db); };
  using SP = SendPhase;
  // Every row starts with not-before 100 and last error "prior" (a network "other" error).
  const std::vector<TransitionCase> cases = {
      {"markInFlight takes a held send and makes it ready", "queued", "held", 0, markInFlight(true),
       "inFlight", SP::ready, 1, 100, "prior"},
      {"markInFlight keeps another phase", "queued", "committing", 2, markInFlight(true),
       "inFlight", SP::committing, 3, 100, "prior"},
      {"markInFlight refuses an item in flight", "inFlight", "ready", 1, markInFlight(false),
       "inFlight", SP::ready, 1, 100, "prior"},
      {"markInFlight refuses a failed item", "failed", "ready", 1, markInFlight(false), "failed",
       SP::ready, 1, 100, "prior"},
      {"recordProgress marks a send in flight", "inFlight", "ready", 1, recordProgress(true),
       "inFlight", SP::committing, 1, 100, "smtp-committing"},
      {"recordProgress writes nothing into a queued item", "queued", "ready", 0,
       recordProgress(false), "queued", SP::ready, 0, 100, "prior"},
      {"fail without retry parks the item, phase kept", "inFlight", "ready", 1,
       fail(std::nullopt, true, std::nullopt, refused), "failed", SP::ready, 1, 100, "refused"},
      {"fail after acceptance requeues, delivered, attempt taken back", "inFlight", "committing", 2,
       fail(900, false, SP::delivered, accepted), "queued", SP::delivered, 1, 900, "smtp-accepted"},
      {"an uncounted attempt never goes below zero", "inFlight", "ready", 0,
       fail(900, false, SP::unverified, refused), "queued", SP::unverified, 0, 900, "refused"},
      {"fail on a queued item changes nothing", "queued", "ready", 1,
       fail(900, true, SP::awaitingSignIn, refused), "queued", SP::ready, 1, 100, "prior"},
      {"release requeues, keeps error and phase", "inFlight", "committing", 3, release, "queued",
       SP::committing, 2, 500, "prior"},
      {"release on a failed item changes nothing", "failed", "ready", 3, release, "failed",
       SP::ready, 3, 100, "prior"},
      {"retry gives a failed send a fresh start", "failed", "unverified", 4, retry, "queued",
       SP::ready, 0, 700, ""},
      {"retry on a queued item changes nothing", "queued", "held", 4, retry, "queued", SP::held, 4,
       100, "prior"},
      {"releaseHold readies a held send", "queued", "held", 0, releaseHold(true), "queued",
       SP::ready, 0, 100, "prior"},
      {"releaseHold leaves a send in flight", "inFlight", "held", 1, releaseHold(false), "inFlight",
       SP::held, 1, 100, "prior"},
      {"releaseHold leaves a ready send", "queued", "ready", 0, releaseHold(false), "queued",
       SP::ready, 0, 100, "prior"},
      {"recovery requeues a committing send as it stood", "inFlight", "committing", 2, recover,
       "queued", SP::committing, 2, 100, "prior"},
      {"recovery leaves failed items", "failed", "delivered", 1, recover, "failed", SP::delivered,
       1, 100, "prior"},
  };
  // Encoded once in the form in which the column holds it; the same bytes go into the row of each
  // case.
  const std::vector<uint8_t> prior =
      StorageCodec::encode(MailError::network(NetworkFailureKind::other, "prior"));
  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    db.run("DELETE FROM outbox");
    const OutboxItemID id =
        insertRow(sendOp(std::nullopt), c.state, c.phase, 100, 100, queueAccount, c.attempts);
    // Gives the item an older error, so that a transition which keeps the error can be told from
    // one that clears or replaces it.
    db.run("UPDATE outbox SET last_error = ? WHERE id = ?", {prior, id});
    c.act(db, id);
    const OutboxItem after = item(id);
    EXPECT_EQ(toString(after.state), c.expectedState);
    EXPECT_EQ(after.sendPhase, c.expectedPhase);
    EXPECT_EQ(after.attemptCount, c.expectedAttempts);
    EXPECT_EQ(after.notBefore, Date::fromUnixSeconds(c.expectedNotBefore));
    // The pointer is null when there is no error or one of another kind. Both read as "" below,
    // which is how a case states that no error is expected.
    const MailError::Network* network =
        after.lastError ? after.lastError->as<MailError::Network>() : nullptr;
    EXPECT_EQ(network ? network->detail : "", c.expectedError);
  }
}

// ---- Lifecycle: each transition over the whole state x phase matrix -----------------------------

// One transition applied to an item in every state and every phase. The columns are the phases
// below (no phase means an item that is not a send); the rows are the states queued, inFlight and
// failed. A cell says what becomes of the item: "=" left exactly as it was, "gone" deleted, else
// the transition applies and the cell names the phase the item then has ("none" for no phase); the
// transition's effect gives its other columns. Cancel has a matrix of its own above.
using MatrixRow = std::array<const char*, 7>;
/// An item the transition applies to, which starts with 2 attempts, not-before 100 and the last
/// error "prior", ends in this state with these columns.
struct MatrixEffect {
  // Kept as text like the table's own column and turned into an OutboxState when a cell is
  // checked. It stays empty for the transition that deletes the item.
  std::string state;
  int64_t attempts;
  double notBefore;
  std::optional<MailError> lastError;
};
/// Runs a transition; answers its Bool (1 or 0) or count, or none when it answers nothing.
using MatrixAction = std::function<std::optional<int64_t>(SQLiteDatabase&, const OutboxItemID&)>;
// One transition with its action, the one outcome it has wherever it applies, and three rows of
// cells that say where that is. A single outcome is enough because only the phase varies from cell
// to cell.
struct TransitionMatrix {
  std::string name;
  MatrixAction act;
  MatrixEffect applied;
  MatrixRow queued, inFlight, failed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the parameter as raw bytes.
void PrintTo(const TransitionMatrix& matrix, std::ostream* os) {
  *os << matrix.name;
}

// Column order for each MatrixRow. The check loops over this list and indexes the cells with the
// same number, so the two must keep the same length and order.
const std::vector<std::optional<std::string>> matrixPhases = {
    std::nullopt, "held", "ready", "awaitingSignIn", "committing", "unverified", "delivered"};

// Builds the full table: first the actions, then the recurring rows of cells, then the outcomes,
// and last one entry per transition that combines them.
std::vector<TransitionMatrix> transitionMatrices() {
  const MailError prior = MailError::network(NetworkFailureKind::other, "prior");
  const MailError committing =
      MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing");
  const MailError accepted = MailError::network(NetworkFailureKind::other, "smtp-accepted");
  const MailError refused = MailError::network(NetworkFailureKind::connectionRefused, "refused");
  using Result = std::optional<int64_t>;
  // The declared return type turns the Bool into an optional count, so true arrives as 1 and false
  // as 0, the same form that the counting functions use.
  const MatrixAction markInFlight = [](SQLiteDatabase& db, const OutboxItemID& id) -> Result {
    return OutboxQueue::markInFlight(db, id);
  };
  const MatrixAction recordProgressWithPhase = [=](SQLiteDatabase& db,
                                                   const OutboxItemID& id) -> Result {
    return OutboxQueue::recordProgress(db, id, committing, SendPhase::committing);
  };
  // Differs from the action above only in passing no phase: the error is still recorded, but the
  // item keeps its phase.
  const MatrixAction recordProgressWithoutPhase = [=](SQLiteDatabase& db,
                                                      const OutboxItemID& id) -> Result {
    return OutboxQueue::recordProgress(db, id, committing, std::nullopt);
  };
  // Functions that answer nothing return none here, which makes the check skip the result and
  // judge by the row alone.
  const MatrixAction complete = [](SQLiteDatabase& db, const OutboxItemID& id) -> Result {
    OutboxQueue::complete(db, id);
    return std::nullopt;
  };
  // Counted, with no retry time and no phase: the item is parked as failed with its 2 attempts and
  // its phase kept.
  const MatrixAction failCounted = [=](SQLiteDatabase& db, const OutboxItemID& id) -> Result {
    OutboxQueue::fail(db, id, refused, std::nullopt, true, std::nullopt);
    return std::nullopt;
  };
  // Uncounted, with a retry time and a phase: the item goes back to the queue as delivered, due at
  // 900, with 2 attempts reduced to 1.
  const MatrixAction failAccepted = [=](SQLiteDatabase& db, const OutboxItemID& id) -> Result {
    OutboxQueue::fail(db, id, accepted, Date::fromUnixSeconds(900), false, SendPhase::delivered);
    return std::nullopt;
  };
  const MatrixAction release = [](SQLiteDatabase& db, const OutboxItemID& id) -> Result {
    OutboxQueue::release(db, id, Date::fromUnixSeconds(500));
    return std::nullopt;
  };
  const MatrixAction releaseHold = [](SQLiteDatabase& db, const OutboxItemID& id) -> Result {
    return OutboxQueue::releaseHold(db, id);
  };
  // Works by account and not by id, so the row under test must belong to queueAccount. The time 50
  // lies before the row's 100, so the due time visibly moves; a later time would leave it alone.
  const MatrixAction resumeSignInHolds = [](SQLiteDatabase& db, const OutboxItemID&) -> Result {
    return OutboxQueue::resumeSignInHolds(db, queueAccount, Date::fromUnixSeconds(50));
  };
  // Also uses 50, since only items due later than the given time are touched and counted. With a
  // time of 100 or more the row would stay as it is.
  const MatrixAction bringForward = [](SQLiteDatabase& db, const OutboxItemID& id) -> Result {
    return OutboxQueue::bringForward(db, {id}, Date::fromUnixSeconds(50));
  };
  const MatrixAction retry = [](SQLiteDatabase& db, const OutboxItemID& id) -> Result {
    OutboxQueue::retry(db, id, Date::fromUnixSeconds(700));
    return std::nullopt;
  };
  const MatrixAction recoverInFlight = [](SQLiteDatabase& db, const OutboxItemID&) -> Result {
    OutboxQueue::recoverInFlight(db);
    return std::nullopt;
  };

  // Rows of cells that recur: nothing applies; the item goes; the phase stays as it was; a held
  // send becomes ready; every send becomes ready; one phase for all; only items in one phase
  // change.
  const MatrixRow same = {"=", "=", "=", "=", "=", "=", "="};
  const MatrixRow gone = {"gone", "gone", "gone", "gone", "gone", "gone", "gone"};
  const MatrixRow kept = {"none",       "held",       "ready",    "awaitingSignIn",
                          "committing", "unverified", "delivered"};
  // Starting a send ends its hold, so only the held column changes, and the phases of a send that
  // had already got further survive.
  const MatrixRow heldReady = {"none",       "ready",      "ready",    "awaitingSignIn",
                               "committing", "unverified", "delivered"};
  const MatrixRow sendsReady = {"none", "ready", "ready", "ready", "ready", "ready", "ready"};
  const MatrixRow allCommitting = {"committing", "committing", "committing", "committing",
                                   "committing", "committing", "committing"};
  const MatrixRow allDelivered = {"delivered", "delivered", "delivered", "delivered",
                                  "delivered", "delivered", "delivered"};
  // Releasing a hold is about held sends alone; in the other columns nothing may change and the
  // answer must be 0.
  const MatrixRow onlyHeldReady = {"=", "ready", "=", "=", "=", "=", "="};
  const MatrixRow onlyAwaitingSignInReady = {"=", "=", "=", "ready", "=", "=", "="};
  // What each transition makes of an item it applies to.
  const MatrixEffect started{"inFlight", 3, 100, prior};
  const MatrixEffect marked{"inFlight", 2, 100, committing};
  // Placeholder values: a "gone" cell is settled before the effect is looked at, so nothing here
  // is ever compared.
  const MatrixEffect deleted{"", 0, 0, std::nullopt};
  const MatrixEffect givenUp{"failed", 2, 100, refused};
  const MatrixEffect acceptedForLater{"queued", 1, 900, accepted};
  const MatrixEffect putOff{"queued", 1, 500, prior};
  // Shared by releaseHold and recoverInFlight, which both leave attempts, due time and error alone
  // and differ only in the cells they apply to.
  const MatrixEffect queuedAsItWas{"queued", 2, 100, prior};
  const MatrixEffect resumedNow{"queued", 2, 50, prior};
  // The one effect that clears both the attempts and the error, as a retry of a failed item does.
  const MatrixEffect freshStart{"queued", 0, 700, std::nullopt};
  // Rows: queued, inFlight, failed.
  return {
      {"markInFlight", markInFlight, started, heldReady, same, same},
      {"recordProgressWithPhase", recordProgressWithPhase, marked, same, allCommitting, same},
      {"recordProgressWithoutPhase", recordProgressWithoutPhase, marked, same, kept, same},
      {"complete", complete, deleted, gone, gone, gone},
      {"failCountedWithoutRetryOrPhase", failCounted, givenUp, same, kept, same},
      {"failUncountedWithRetryAndPhase", failAccepted, acceptedForLater, same, allDelivered, same},
      {"release", release, putOff, same, kept, same},
      {"releaseHold", releaseHold, queuedAsItWas, onlyHeldReady, same, same},
      {"resumeSignInHolds", resumeSignInHolds, resumedNow, onlyAwaitingSignInReady, same, same},
      {"bringForward", bringForward, resumedNow, kept, same, same},
      {"retry", retry, freshStart, same, same, sendsReady},
      {"recoverInFlight", recoverInFlight, queuedAsItWas, same, kept, same},
  };
}

// Joins the fixture's database and helpers with a parameter, so each transition shows up as a test
// of its own.
class OutboxTransitionMatrix : public OutboxQueueTest,
                               public testing::WithParamInterface<TransitionMatrix> {
protected:
  /// Every column of the row as SQLite quotes it, so that "left as it was" means every byte.
  std::optional<std::string> storedRow(const OutboxItemID& id) {
    // quote() turns NULL into the text NULL and blobs into hex. Without it one NULL column would
    // make the whole concatenation NULL. A missing row gives none, which the "gone" cells rely on.
    // A column added to the table must be added here by hand, or changes to it go unnoticed.
    return db.queryOne(
        "SELECT quote(seq) || ',' || quote(id) || ',' || quote(account_id) || ',' || quote(kind) "
        "|| ',' || quote(target_message_id) || ',' || quote(target_folder_id) || ',' || "
        "quote(draft_id) || ',' || quote(payload) || ',' || quote(state) || ',' || "
        "quote(created_at) || ',' || quote(not_before) || ',' || quote(attempt_count) || ',' || "
        "quote(last_error) || ',' || quote(send_phase) FROM outbox WHERE id = ?",
        {id}, [](const SQLRow& row) { return row.text(0); });
  }
};

// Runs one transition over 3 states times 7 phases, 21 fresh rows, and reads the expected outcome
// of each from its cell.
TEST_P(OutboxTransitionMatrix, EveryStateAndPhase) {
  const TransitionMatrix& matrix = GetParam();
  const std::vector<std::uint8_t> prior =
      StorageCodec::encode(MailError::network(NetworkFailureKind::other, "prior"));
  const std::vector<std::pair<std::string, MatrixRow>> rowsByState = {
      {"queued", matrix.queued}, {"inFlight", matrix.inFlight}, {"failed", matrix.failed}};
  for (const auto& [state, cells] : rowsByState) {
    for (size_t column = 0; column < matrixPhases.size(); ++column) {
      const std::optional<std::string>& phase = matrixPhases[column];
      const std::string cell = cells[column];
      SCOPED_TRACE(state + " / " + phase.value_or("none") + " -> " + cell);
      db.run("DELETE FROM outbox");
      // As in the cancel matrix, the column without a phase uses a delete, because insertRow makes
      // a send without a phase ready.
      const OutboxOperation operation =
          phase ? sendOp(std::nullopt) : OutboxOperation::delete_(refIn(folderA));
      // Starts with 2 attempts so that the outcomes stay distinct: counted up gives 3, kept 2,
      // taken back 1, started over 0.
      const OutboxItemID id = insertRow(operation, state, phase, 100, 100, queueAccount, 2);
      db.run("UPDATE outbox SET last_error = ? WHERE id = ?", {prior, id});
      // Both snapshots must be taken after last_error is set and before the action runs: the
      // decoded one is the basis for the expected item, the quoted one proves that nothing
      // changed.
      const OutboxItem before = item(id);
      const std::optional<std::string> storedBefore = storedRow(id);

      const std::optional<int64_t> result = matrix.act(db, id);

      if (cell == "=") {
        // Compares the quoted text of the row, so even a rewrite that decodes to the same item
        // would be seen.
        EXPECT_EQ(storedRow(id), storedBefore);
        // Where a function reports, a refusal has to be reported as false or as zero items.
        if (result) {
          EXPECT_EQ(*result, 0);
        }
        continue;
      }
      if (cell == "gone") {
        EXPECT_EQ(storedRow(id), std::nullopt);
        continue;
      }
      // There is one row in the table, so a count must be exactly 1, the same as true.
      if (result) {
        EXPECT_EQ(*result, 1);
      }
      // The state names in the effects are plain text; the conversion and the ASSERT below catch a
      // misspelled one.
      const std::optional<OutboxState> expectedState =
          fromString<OutboxState>(matrix.applied.state);
      ASSERT_TRUE(expectedState.has_value());
      // Guards the conversion two steps on: a misspelled phase would turn into no phase there and
      // be taken for "none".
      ASSERT_TRUE(cell == "none" || fromString<SendPhase>(cell).has_value());
      // Starts from the item as it was and replaces only what the transition names, so the other
      // fields are expected unchanged without being listed.
      OutboxItem expected = before;
      expected.state = *expectedState;
      expected.sendPhase = fromString<SendPhase>(cell); // none for "none"
      expected.attemptCount = matrix.applied.attempts;
      expected.notBefore = Date::fromUnixSeconds(matrix.applied.notBefore);
      expected.lastError = matrix.applied.lastError;
      const OutboxItem after = item(id);
      // The single fields are compared first because their messages say which one is off. The
      // comparison of the whole item at the end covers the rest, such as the operation and the
      // creation time.
      EXPECT_EQ(toString(after.state), toString(expected.state));
      EXPECT_EQ(after.sendPhase, expected.sendPhase);
      EXPECT_EQ(after.attemptCount, expected.attemptCount);
      EXPECT_EQ(after.notBefore, expected.notBefore);
      EXPECT_EQ(after.lastError, expected.lastError);
      EXPECT_TRUE(after == expected) << "a column the transition does not name changed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transitions, OutboxTransitionMatrix,
                         testing::ValuesIn(transitionMatrices()),
                         [](const testing::TestParamInfo<TransitionMatrix>& info) {
                           // The name becomes part of the test's name, and GoogleTest accepts only
                           // letters, digits and underscores there and wants it unique. That is
                           // why the matrix names have no spaces, unlike the case names above.
                           return info.param.name;
                         });

// An item in flight, A->B, is withdrawn and its work handed to a later item, B->C, which then has
// to read A->C from the first origin. Both changes happen or neither does: if the later item is in
// flight or failed, the answer is false, the withdrawn row stays and the later one keeps B->C.
TEST_F(OutboxQueueTest, WithdrawingIntoALaterItemRewritesItOnlyWhileItIsQueued) {
  for (const char* state : {"queued", "inFlight", "failed"}) {
    SCOPED_TRACE(state);
    const OutboxItemID withdrawn =
        insertRow(OutboxOperation::move(refIn(folderA, 5), folderB), "inFlight");
    const OutboxOperation before = OutboxOperation::move(refIn(folderB), folderC);
    const OutboxItemID later = insertRow(before, state);
    const OutboxOperation handed = OutboxOperation::move(refIn(folderA, 5), folderC);
    const bool queued = std::string(state) == "queued";
    EXPECT_EQ(OutboxQueue::withdrawInto(db, withdrawn, later, handed), queued);
    EXPECT_EQ(db.exists("SELECT 1 FROM outbox WHERE id = ?", {withdrawn}), !queued);
    EXPECT_EQ(item(later).operation, queued ? handed : before);
    // The target column must move with the payload. Had only the payload been rewritten, the row
    // would still be filed under folder B although the move now starts in A.
    EXPECT_EQ(db.exists("SELECT 1 FROM outbox WHERE id = ? AND target_folder_id = ?",
                        {later, queued ? folderA : folderB}),
              true);
    db.run("DELETE FROM outbox");
  }
}

// A retry makes a failed send ready, but a phase on a delete would be meaningless, so for other
// kinds the column has to stay empty.
TEST_F(OutboxQueueTest, RetryGivesNoPhaseToItemsThatAreNotSends) {
  const OutboxItemID id = insertRow(OutboxOperation::delete_(refIn(folderA)), "failed");
  OutboxQueue::retry(db, id, Date::fromUnixSeconds(300));
  EXPECT_EQ(item(id).state, OutboxState::queued);
  EXPECT_EQ(item(id).sendPhase, std::nullopt);
}

// Three kinds of answer for an unknown id: fail, release and retry throw "not found", the Bool
// functions answer false, and complete accepts it silently. An item that exists but is in the
// wrong state is different again: the transition tables show fail, release and retry leaving it
// alone without an error.
TEST_F(OutboxQueueTest, MissingItems) {
  const OutboxItemID missing("missing");
  const MailError notFound =
      MailError::storage(StorageFailureKind::notFound, "outbox item not found");
  const MailError marker = MailError::network(NetworkFailureKind::other, "x");
  EXPECT_EQ(thrownMailError(
                [&] { OutboxQueue::fail(db, missing, marker, std::nullopt, true, std::nullopt); }),
            notFound);
  EXPECT_EQ(thrownMailError([&] { OutboxQueue::release(db, missing, Date(0)); }), notFound);
  EXPECT_EQ(thrownMailError([&] { OutboxQueue::retry(db, missing, Date(0)); }), notFound);
  EXPECT_FALSE(OutboxQueue::markInFlight(db, missing));
  EXPECT_FALSE(OutboxQueue::recordProgress(db, missing, marker, std::nullopt));
  EXPECT_FALSE(OutboxQueue::releaseHold(db, missing));
  EXPECT_EQ(thrownMailError([&] { OutboxQueue::complete(db, missing); }), std::nullopt);
}

// Complete does not look at the state, so the caller has to know that the work is done; a queued
// or failed row goes just like one in flight.
TEST_F(OutboxQueueTest, CompleteDeletesInAnyState) {
  for (const char* state : {"queued", "inFlight", "failed"}) {
    const OutboxItemID id = insertRow(sendOp(std::nullopt), state);
    OutboxQueue::complete(db, id);
    EXPECT_FALSE(db.exists("SELECT 1 FROM outbox WHERE id = ?", {id})) << state;
  }
}

TEST_F(OutboxQueueTest, BringingForwardTouchesOnlyTheGivenItemsDueLater) {
  const OutboxItemID late = insertRow(OutboxOperation::delete_(refIn(folderA)), "queued", std::nullopt, 100, 900);
  const OutboxItemID early = insertRow(OutboxOperation::delete_(refIn(folderA)), "queued", std::nullopt, 100, 50);
  const OutboxItemID other = insertRow(OutboxOperation::delete_(refIn(folderA)), "queued", std::nullopt, 100, 900);
  // Only "late" moves, from 900 to 300, so the count is 1. "early" is due at 50 already and is not
  // pushed back to 300, and "other" is not in the list.
  EXPECT_EQ(OutboxQueue::bringForward(db, {late, early}, Date::fromUnixSeconds(300)), 1);
  EXPECT_EQ(item(late).notBefore, Date::fromUnixSeconds(300));
  EXPECT_EQ(item(early).notBefore, Date::fromUnixSeconds(50));
  EXPECT_EQ(item(other).notBefore, Date::fromUnixSeconds(900));
  // An empty list means no items, not all of them.
  EXPECT_EQ(OutboxQueue::bringForward(db, {}, Date::fromUnixSeconds(300)), 0);
}

TEST_F(OutboxQueueTest, ResumingSignInHoldsBringsDueTimesForwardOnly) {
  const OutboxItemID late = insertRow(sendOp(std::nullopt), "queued", "awaitingSignIn", 100, 900);
  const OutboxItemID early = insertRow(sendOp(std::nullopt), "queued", "awaitingSignIn", 100, 50);
  const OutboxItemID failed = insertRow(sendOp(std::nullopt), "failed", "awaitingSignIn");
  const OutboxItemID otherAccount =
      insertRow(sendOp(std::nullopt), "queued", "awaitingSignIn", 100, 100, AccountID("other"));
  // At time 1000 the due times of all four rows have passed, yet none is returned: three wait for
  // sign-in and one has failed.
  EXPECT_EQ(OutboxQueue::dueItems(db, std::nullopt, Date::fromUnixSeconds(1000), 10, log).size(),
            0u);
  // Both queued sends of the account count, since both become ready, although only the one due at
  // 900 gets a new time; the one due at 50 keeps it. The failed send and the other account's send
  // stay as they were.
  EXPECT_EQ(OutboxQueue::resumeSignInHolds(db, queueAccount, Date::fromUnixSeconds(300)), 2);
  EXPECT_EQ(item(late).notBefore, Date::fromUnixSeconds(300));
  EXPECT_EQ(item(early).notBefore, Date::fromUnixSeconds(50));
  EXPECT_EQ(item(late).sendPhase, SendPhase::ready);
  EXPECT_EQ(item(failed).sendPhase, SendPhase::awaitingSignIn);
  EXPECT_EQ(item(otherAccount).sendPhase, SendPhase::awaitingSignIn);
}

// ---- Due selection ------------------------------------------------------------------------------

TEST_F(OutboxQueueTest, AnOlderItemOnTheSameTargetBlocksUntilItFails) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> blockers = {
      {"queued", std::nullopt}, {"inFlight", std::nullopt}};
  for (const auto& [state, phase] : blockers) {
    SCOPED_TRACE(state);
    db.run("DELETE FROM outbox");
    // The older item is not due itself (its time lies ahead) and still blocks.
    const OutboxItemID older =
        insertRow(flagsOp(FlagOperation::add, queueSeen), state, phase, 100, 5000);
    // Inserted directly, so the move lands behind the flag change on the same message and folder
    // with no merging in between.
    const OutboxItemID younger = insertRow(OutboxOperation::move(refIn(folderA), folderB));
    EXPECT_TRUE(
        OutboxQueue::dueItems(db, std::nullopt, Date::fromUnixSeconds(1000), 10, log).empty());
    // A failed item no longer holds back those behind it; otherwise one permanent failure would
    // block its message for good.
    db.run("UPDATE outbox SET state = 'failed' WHERE id = ?", {older});
    const auto due = OutboxQueue::dueItems(db, std::nullopt, Date::fromUnixSeconds(1000), 10, log);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, younger);
  }
  // Draft-keyed items wait for each other the same way; a held older send blocks too.
  db.run("DELETE FROM outbox");
  // The held send lies ahead at 5000 and still keeps the save of the same draft waiting, though
  // that one is due at 100. Only the save of D2 can run.
  insertRow(sendOp("D1"), "queued", "held", 100, 5000);
  insertRow(OutboxOperation::saveDraft(DraftID("D1")));
  const OutboxItemID unrelated = insertRow(OutboxOperation::saveDraft(DraftID("D2")));
  const auto due = OutboxQueue::dueItems(db, std::nullopt, Date::fromUnixSeconds(1000), 10, log);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, unrelated);
}

TEST_F(OutboxQueueTest, DueOrderFiltersAndLimits) {
  // Equal times come in order of their text ids, not insertion order.
  insertRow(OutboxOperation::saveDraft(DraftID("Z")), "queued", std::nullopt, 100, 100);
  // The first row is renamed to "b" and the second to "a", so that id order and insertion order
  // disagree and the result shows which one breaks the tie.
  db.run("UPDATE outbox SET id = 'b' WHERE id = 'row-1'");
  insertRow(OutboxOperation::saveDraft(DraftID("Y")), "queued", std::nullopt, 100, 100);
  db.run("UPDATE outbox SET id = 'a' WHERE id = 'row-2'");
  insertRow(OutboxOperation::saveDraft(DraftID("X")), "queued", std::nullopt, 50, 90);
  insertRow(OutboxOperation::saveDraft(DraftID("W")), "queued", std::nullopt, 50, 2000);
  insertRow(OutboxOperation::saveDraft(DraftID("V")), "queued", std::nullopt, 50, 90,
            AccountID("other"));
  // A hold ends by time as well: this held send is due at 95 and is expected among the due items
  // at 1000.
  insertRow(sendOp(std::nullopt), "queued", "held", 50, 95);
  auto ids = [](const std::vector<OutboxItem>& items) {
    std::vector<std::string> result;
    for (const OutboxItem& item : items)
      result.push_back(item.id.rawValue());
    return result;
  };
  // Due at 1000 for the first account are row-3 (90), row-6 (95), then a and b (both 100). row-4
  // is due at 2000 and stays out. Across accounts row-3 and row-5 tie at 90 and are ordered by id.
  const Date now = Date::fromUnixSeconds(1000);
  EXPECT_EQ(ids(OutboxQueue::dueItems(db, queueAccount, now, 10, log)),
            (std::vector<std::string>{"row-3", "row-6", "a", "b"}));
  EXPECT_EQ(ids(OutboxQueue::dueItems(db, std::nullopt, now, 2, log)),
            (std::vector<std::string>{"row-3", "row-5"}));
  // SQLite reads a negative LIMIT as no limit, so -1 must be caught beforehand or it would return
  // the whole queue.
  for (int64_t limit : {0, -1})
    EXPECT_TRUE(OutboxQueue::dueItems(db, std::nullopt, now, limit, log).empty());
  // 2^40 has only zeros in its low 32 bits, so a limit cut down to 32 bits would become 0 and
  // return nothing instead of the 5 due items.
  EXPECT_EQ(OutboxQueue::dueItems(db, std::nullopt, now, int64_t{1} << 40, log).size(), 5u);
}

// A worker reads the due items twice per group it runs; each read must cost what its page costs,
// not what the queue holds (a bulk mark-read queues thousands of items).
TEST_F(OutboxQueueTest, ReadingTheDueItemsCostsThePageNotTheQueue) {
  const MessageFlags seen(MessageFlags::System(queueSeen), {});
  // Kept outside the lambda so that a second call continues where the first stopped:
  // queueUpTo(4000) after queueUpTo(400) adds 3,600 rows.
  int64_t queued = 0;
  auto queueUpTo = [&](int64_t count) {
    // One transaction for the whole batch spares a commit per row.
    db.inTransaction([&] {
      for (; queued < count; ++queued) {
        // Mostly flag changes of distinct messages, some drafts' sends, and now and then a second
        // change of an earlier message, which waits behind the first.
        const MessageID message(1000 + (queued % 7 == 6 ? queued - 3 : queued));
        // Number 9 is a send of "draft-9". Number 6 changes message 1003, which number 3 already
        // targets, so it waits behind that one. The read thus meets blocked rows and has to look
        // past them.
        if (queued % 10 == 9)
          insertRow(sendOp("draft-" + std::to_string(queued)), "queued", std::nullopt, 100 + queued);
        else
          insertRow(OutboxOperation::setFlags(OutboxMessageRef{message, folderA}, FlagOperation::add,
                                              seen),
                    "queued", std::nullopt, 100 + queued);
      }
    });
  };
  // Far beyond the due time of 100 that the rows share, so only the page size and the blocking
  // limit the result.
  const Date now = Date::fromUnixSeconds(1e6);
  // Counts the steps of SQLite's virtual machine, which do not depend on the speed of the computer
  // as a timing would. The full page of 50 is checked too, because a read that returned less would
  // look cheap for the wrong reason.
  auto steps = [&] {
    return storage_test::virtualMachineSteps(db, [&] {
      EXPECT_EQ(OutboxQueue::dueItems(db, queueAccount, now, 50, log).size(), 50u);
    });
  };
  queueUpTo(400);
  const int64_t small = steps();
  queueUpTo(4000);
  const int64_t large = steps();
  // The queue grows tenfold while the cost may not even double; a read that walked the whole queue
  // would miss this by far.
  EXPECT_LT(large, small * 2) << small << " steps at 400 items, " << large << " at 4,000";
}

TEST_F(OutboxQueueTest, UndecodableDueRowsAreReportedAndParkedSoTheyStopBlocking) {
  const OutboxItemID broken = insertRow(flagsOp(FlagOperation::add, queueSeen));
  // Only the payload is spoiled. The target columns still name the message, so the row goes on
  // blocking the move behind it.
  db.run("UPDATE outbox SET payload = CAST('not json' AS BLOB) WHERE id = ?", {broken});
  const OutboxItemID younger = insertRow(OutboxOperation::move(refIn(folderA), folderB));
  std::vector<OutboxItemID> undecodable;
  const Date now = Date::fromUnixSeconds(1000);
  {
    // The lines wait for the end of the operation, when the store's mutex is no longer held.
    DeferredStoreLog operationLog(logger);
    // The result is empty for two reasons: the broken row cannot be returned, and the younger one
    // still waits behind it while it is queued. Its id comes back through the last argument so
    // that the caller can park it.
    EXPECT_TRUE(
        OutboxQueue::dueItems(db, std::nullopt, now, 10, operationLog, &undecodable).empty());
    // Listing leaves out the broken row and returns only the move. It logs the row a second time,
    // which is why two equal lines are expected below.
    EXPECT_EQ(OutboxQueue::items(db, std::nullopt, operationLog).size(), 1u);
    // Nothing may reach the sink before operationLog is destroyed at the end of this block.
    EXPECT_TRUE(logSink->lines.empty());
  }
  const std::string line = "[app.brisvane:store] outbox item " + broken.rawValue() +
                           " is not decodable as OutboxOperation; it is left out";
  EXPECT_EQ(logSink->lines, (std::vector<std::string>{line, line}));
  // Listed once although it was logged twice, since only dueItems was given the list to fill.
  EXPECT_EQ(undecodable, std::vector<OutboxItemID>{broken});

  // Parking marks the row as failed, and failed items do not block, so the move becomes due in the
  // next read.
  EXPECT_EQ(OutboxQueue::parkUndecodable(db, undecodable), 1);
  const auto due = OutboxQueue::dueItems(db, std::nullopt, now, 10, log);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, younger);
  // Reads the state with plain SQL because the payload of this row cannot be decoded.
  EXPECT_EQ(*db.queryOne("SELECT state FROM outbox WHERE id = ?", {broken},
                         [](const SQLRow& row) { return row.text(0); }),
            "failed");
  // Parked, it can be withdrawn like any failed item.
  EXPECT_TRUE(OutboxQueue::cancel(db, broken));
}

TEST_F(OutboxQueueTest, ItemsListsByCreationTimeAcrossStates) {
  insertRow(sendOp(std::nullopt), "failed", std::nullopt, 300);
  insertRow(sendOp(std::nullopt), "inFlight", std::nullopt, 100);
  insertRow(sendOp(std::nullopt), "queued", std::nullopt, 200, 100, AccountID("other"));
  std::vector<std::string> all;
  for (const OutboxItem& item : OutboxQueue::items(db, std::nullopt, log))
    all.push_back(item.id.rawValue());
  // Created at 100, 200 and 300, these rows were inserted in another order and belong to different
  // states and accounts; only the creation time decides the order.
  EXPECT_EQ(all, (std::vector<std::string>{"row-2", "row-3", "row-1"}));
  EXPECT_EQ(OutboxQueue::items(db, AccountID("other"), log).size(), 1u);
}

TEST_F(OutboxQueueTest, ItemsWithIDsReadsOnlyThoseByCreationTime) {
  insertRow(sendOp(std::nullopt), "failed", std::nullopt, 300);
  insertRow(sendOp(std::nullopt), "inFlight", std::nullopt, 100);
  insertRow(sendOp(std::nullopt), "queued", std::nullopt, 200, 100, AccountID("other"));
  // Pairs of asked and expected ids. The order asked for does not matter, an id asked for twice is
  // returned once, and no ids give no items.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"row-1", "row-3"}, {"row-3", "row-1"}},
      {{"row-2", "row-1", "row-3", "row-2"}, {"row-2", "row-3", "row-1"}},
      {{}, {}},
      // Ids of no row, among them ones that would break a statement built from the text.
      {{"row-9", "x\"]) OR 1=1 --", "'", "row-2"}, {"row-2"}},
  };
  for (const auto& [asked, expected] : cases) {
    std::vector<OutboxItemID> wanted;
    for (const std::string& id : asked) wanted.emplace_back(id);
    std::vector<std::string> found;
    for (const OutboxItem& item : OutboxQueue::itemsWithIDs(db, wanted, log))
      found.push_back(item.id.rawValue());
    // Prints the ids asked for on failure, as these cases have no names.
    EXPECT_EQ(found, expected) << ::testing::PrintToString(asked);
  }
}

// ---- Durability of the send markers -------------------------------------------------------------

// Records every statement the connection runs, expanded as SQLite sees it.
int recordOutboxStatement(unsigned, void* context, void* statement, void*) {
  // The context is the vector that was handed over when the trace was set up, so it has to outlive
  // the tracing.
  auto* log = static_cast<std::vector<std::string>*>(context);
  if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement)))
    log->push_back(sql);
  return 0;
}

// Recording that a send is committing or was accepted must reach the disk, or a power loss could
// bring back a row that says nothing of it. That takes a commit with synchronous set to FULL. A
// plain failure carries no such marker and is expected to go without.
TEST_F(OutboxQueueTest, SendMarkersCommitDurablyAndOtherTransitionsDoNot) {
  const MailError marker =
      MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing");
  struct Case {
    std::string name;
    std::function<void(SQLiteDatabase&, const OutboxItemID&)> act;
    bool durable;
  };
  const std::vector<Case> cases = {
      {"committing marker",
       [&](SQLiteDatabase& d, const OutboxItemID& id) {
         OutboxQueue::recordProgress(d, id, marker, SendPhase::committing);
       },
       true},
      {"accepted marker",
       [&](SQLiteDatabase& d, const OutboxItemID& id) {
         OutboxQueue::fail(d, id, marker, Date(0), false, SendPhase::delivered);
       },
       true},
      {"plain failure",
       [&](SQLiteDatabase& d, const OutboxItemID& id) {
         OutboxQueue::fail(d, id, marker, Date(0), true, std::nullopt);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutboxItemID id = insertRow(sendOp(std::nullopt), "inFlight");
    // Hides the fixture's member of the same name inside the loop; here it collects SQL texts, not
    // log lines.
    std::vector<std::string> log;
    // Tracing starts after the insert, so the list holds only what the transition itself runs.
    sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, recordOutboxStatement, &log);
    c.act(db, id);
    // Turns tracing off before the vector goes out of scope at the end of the iteration and before
    // the joined case below runs more statements.
    sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr);
    // Accepts the spellings of the same setting, by name with or without spaces or by its number
    // 2.
    const auto full = std::find_if(log.begin(), log.end(), [](const std::string& sql) {
      return sql.find("synchronous = FULL") != std::string::npos ||
             sql.find("synchronous=FULL") != std::string::npos ||
             sql.find("synchronous = 2") != std::string::npos;
    });
    // rfind with position 0 matches only at the start of the text, so a BEGIN elsewhere in a
    // statement does not count.
    const auto begin = std::find_if(
        log.begin(), log.end(), [](const std::string& sql) { return sql.rfind("BEGIN", 0) == 0; });
    ASSERT_NE(begin, log.end());
    // The order matters as much as the setting: SQLite refuses to change the level inside a
    // transaction, so it has to be raised before BEGIN. For the plain failure the condition must
    // be false.
    EXPECT_EQ(full != log.end() && full < begin, c.durable);
    // Inside a transaction the caller opened, the marker joins it instead of failing.
    const OutboxItemID joined = insertRow(sendOp(std::nullopt), "inFlight");
    // With a transaction already open the level can no longer be changed, so the function has to
    // leave it and write within the caller's transaction. The test asks only that this raises no
    // error.
    EXPECT_EQ(thrownMailError([&] { db.inTransaction([&] { c.act(db, joined); }); }), std::nullopt);
  }
}

} // namespace
} // namespace zarodido
