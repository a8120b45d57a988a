/*
 * Checks how an outbox row relates to its operation: the targets computed from an operation, the
 * decoding of a stored row, and the rewriting of a stored payload. The decode tests go through
 * roundTrip, which writes raw column values with SQL so that unknown and malformed values can be
 * stored too. They show two policies: an unknown state or phase or an unreadable error falls back
 * to a default, while an undecodable payload fails the whole row.
 */
#include "Storage/OutboxRows.h"

#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageMigrator.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using storage_test::thrownMailError;

// The ids all differ, so a target filled from the wrong field shows up as a wrong number.
OutboxMessageRef rowsRef() {
  return OutboxMessageRef{MessageID(11), FolderID(3), IMAPUID(40), InternetMessageID("a@b.org")};
}

TEST(OutboxRowsTest, TargetsDerivedFromEachCase) {
  struct Case {
    std::string name;
    OutboxOperation operation;
    OutboxTargets expected;
  };
  const OutboxSend withDraft{OutgoingMessage{}, DraftID("D1"), true};
  const OutboxSend withoutDraft{OutgoingMessage{}, std::nullopt, false};
  // Message operations fill the message and folder and leave the draft empty; send and draft
  // upload leave message and folder empty. The move goes from folder 3 to 99, and the target must
  // be 3.
  const std::vector<Case> cases = {
      {"flags",
       OutboxOperation::setFlags(rowsRef(), FlagOperation::add, MessageFlags{}),
       {MessageID(11), FolderID(3), std::nullopt}},
      {"move names the folder it leaves",
       OutboxOperation::move(rowsRef(), FolderID(99)),
       {MessageID(11), FolderID(3), std::nullopt}},
      {"delete", OutboxOperation::delete_(rowsRef()), {MessageID(11), FolderID(3), std::nullopt}},
      {"send with a draft",
       OutboxOperation::send(withDraft),
       {std::nullopt, std::nullopt, DraftID("D1")}},
      {"send without a draft",
       OutboxOperation::send(withoutDraft),
       {std::nullopt, std::nullopt, std::nullopt}},
      {"draft upload",
       OutboxOperation::saveDraft(DraftID("D2")),
       {std::nullopt, std::nullopt, DraftID("D2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutboxTargets targets = OutboxRows::targets(c.operation);
    EXPECT_EQ(targets.messageID, c.expected.messageID);
    EXPECT_EQ(targets.folderID, c.expected.folderID);
    EXPECT_EQ(targets.draftID, c.expected.draftID);
  }
}

class OutboxRowsDecodeTest : public testing::Test {
protected:
  void SetUp() override {
    StorageMigrator::migrate(db, std::nullopt, Date(0));
    db.run("INSERT INTO accounts(id, config, created_at) VALUES ('acct', '{}', 0)");
  }

  /// Inserts a row with the given raw column values and decodes it back.
  DecodedOutboxRow roundTrip(const SQLArgument& payload, const SQLArgument& state,
                             const SQLArgument& lastError, const SQLArgument& phase) {
    // Cases in one test reuse the id 'item', and the SELECT below has no WHERE, so an older row
    // must not remain.
    db.run("DELETE FROM outbox");
    // Kind is fixed at 'delete' whatever the payload holds. The fractional times 1000.5 and
    // 2000.25 are exact in binary, so the tests can compare dates for equality.
    db.run("INSERT INTO outbox(id, account_id, kind, payload, state, created_at, not_before, "
           "attempt_count, last_error, send_phase) VALUES ('item', 'acct', 'delete', ?, ?, "
           "1000.5, 2000.25, 3, ?, ?)",
           {payload, state, lastError, phase});
    return *db.queryOne(std::string("SELECT ") + OutboxRows::columnList + " FROM outbox", {},
                        [](const SQLRow& row) { return OutboxRows::decode(row); });
  }

  SQLiteDatabase db{":memory:"};
};

TEST_F(OutboxRowsDecodeTest, InformativeColumnsReadLeniently) {
  const OutboxOperation operation = OutboxOperation::delete_(rowsRef());
  const std::vector<uint8_t> payload = StorageCodec::encode(operation);
  const MailError marker =
      MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing");
  struct Case {
    std::string name;
    SQLArgument state;
    SQLArgument lastError;
    SQLArgument phase;
    OutboxState expectedState;
    std::optional<MailError> expectedError;
    std::optional<SendPhase> expectedPhase;
  };
  // State names match by exact case: "Failed" is not "failed" and reads as queued. The two bytes
  // given as the last error are not valid JSON, so the error reads as none instead of throwing,
  // and the rest of the row is still returned.
  const std::vector<Case> cases = {
      {"all known", "inFlight", StorageCodec::encode(marker), "committing", OutboxState::inFlight,
       marker, SendPhase::committing},
      {"failed, nothing else", "failed", SQLValue::null(), SQLValue::null(), OutboxState::failed,
       std::nullopt, std::nullopt},
      {"unknown state reads queued", "Failed", SQLValue::null(), SQLValue::null(),
       OutboxState::queued, std::nullopt, std::nullopt},
      {"undecodable error and unknown phase read as none", "queued", std::vector<uint8_t>{'{', 'x'},
       "sent", OutboxState::queued, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedOutboxRow row = roundTrip(payload, c.state, c.lastError, c.phase);
    EXPECT_GT(row.seq, 0);
    EXPECT_EQ(row.item.id, OutboxItemID("item"));
    EXPECT_EQ(row.item.accountID, AccountID("acct"));
    EXPECT_EQ(row.item.operation, operation);
    EXPECT_EQ(row.item.state, c.expectedState);
    EXPECT_EQ(row.item.createdAt, Date::fromUnixSeconds(1000.5));
    EXPECT_EQ(row.item.notBefore, Date::fromUnixSeconds(2000.25));
    EXPECT_EQ(row.item.attemptCount, 3);
    EXPECT_EQ(row.item.lastError, c.expectedError);
    EXPECT_EQ(row.item.sendPhase, c.expectedPhase);
  }
}

TEST_F(OutboxRowsDecodeTest, APayloadThatDoesNotDecodeFailsTheRow) {
  const MailError corrupted = MailError::storage(
      StorageFailureKind::corrupted, "stored value is not decodable as OutboxOperation");
  // Four ways to fail: no bytes, an object naming no operation, one naming two, and a delete whose
  // target has just a message id. The state is valid and the other two columns are NULL, so the
  // payload alone can cause the failure.
  for (const std::string& text :
       {std::string(""), std::string("{}"), std::string("{\"move\":{},\"delete\":{}}"),
        std::string("{\"delete\":{\"target\":{\"messageID\":1}}}")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(thrownMailError([&] {
                roundTrip(std::vector<uint8_t>(text.begin(), text.end()), "queued",
                          SQLValue::null(), SQLValue::null());
              }),
              corrupted);
  }
}

TEST_F(OutboxRowsDecodeTest, RewriteChangesOnlyThePayload) {
  // State failed and phase ready differ from the fallbacks queued and none, so a rewrite that
  // reset them would show.
  const DecodedOutboxRow before =
      roundTrip(StorageCodec::encode(OutboxOperation::delete_(rowsRef())), "failed",
                SQLValue::null(), "ready");
  const OutboxOperation replacement = OutboxOperation::move(rowsRef(), FolderID(5));
  OutboxRows::rewritePayload(db, before.item.id, replacement);
  const DecodedOutboxRow after =
      *db.queryOne(std::string("SELECT ") + OutboxRows::columnList + " FROM outbox", {},
                   [](const SQLRow& row) { return OutboxRows::decode(row); });
  OutboxItem expected = before.item;
  expected.operation = replacement;
  EXPECT_EQ(after.item, expected);
  EXPECT_EQ(after.seq, before.seq);
  // The kind column keeps 'delete' although the payload is now a move; rewritePayload does not
  // bring the two in line.
  EXPECT_EQ(
      db.queryOne("SELECT kind FROM outbox", {}, [](const SQLRow& row) { return row.text(0); }),
      std::optional<std::string>("delete"));
}

} // namespace
} // namespace zarodido
