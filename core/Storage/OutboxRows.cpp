/*
 * Converts between an outbox operation and the columns of its row. The payload holds the complete
 * operation, while the derived target columns let SQL find items without decoding it. Reading goes
 * by column position, so the indexes in decode and the order of columnList must change together.
 */
#include "Storage/OutboxRows.h"

#include "Contracts/MailError.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"

#include <string>
#include <vector>

namespace zarodido::OutboxRows {

OutboxTargets targets(const OutboxOperation& operation) {
  // All three fields start empty, and a branch fills only those its operation has.
  OutboxTargets result;
  auto aimAt = [&](const OutboxMessageRef& target) {
    result.messageID = target.messageID;
    result.folderID = target.folderID;
  };
  if (const auto* flags = operation.as<OutboxOperation::SetFlags>()) {
    aimAt(flags->target);
  } else if (const auto* move = operation.as<OutboxOperation::Move>()) {
    aimAt(move->target);
  } else if (const auto* deletion = operation.as<OutboxOperation::Delete>()) {
    aimAt(deletion->target);
  } else if (const auto* send = operation.as<OutboxOperation::Send>()) {
    result.draftID = send->send.draftID;
  } else if (const auto* draft = operation.as<OutboxOperation::SaveDraft>()) {
    result.draftID = draft->draftID;
  }
  return result;
}

DecodedOutboxRow decode(const SQLRow& row) {
  DecodedOutboxRow decoded;
  decoded.seq = row.int_(0);
  OutboxItem& item = decoded.item;
  item.id = OutboxItemID(row.text(1));
  item.accountID = AccountID(row.text(2));
  item.operation = StorageCodec::decode<OutboxOperation>(row.data(3));
  const std::string state = row.text(4);
  item.state = fromString<OutboxState>(state).value_or(OutboxState::queued);
  item.createdAt = row.date(5);
  item.notBefore = row.date(6);
  item.attemptCount = row.int_(7);
  // A NULL column means no error was recorded and skips decoding.
  if (const std::optional<std::vector<uint8_t>> lastError = row.optData(8)) {
    try {
      item.lastError = StorageCodec::decode<MailError>(*lastError);
    } catch (const MailError&) {
      item.lastError = std::nullopt;
    }
  }
  if (const std::optional<std::string> phase = row.optText(9))
    item.sendPhase = fromString<SendPhase>(*phase);
  return decoded;
}

// The derived target columns keep their values, so an operation with other targets would no longer
// agree with them. An id without a row changes nothing and raises no error.
void rewritePayload(SQLiteDatabase& db, const OutboxItemID& id, const OutboxOperation& operation) {
  db.run("UPDATE outbox SET payload = ? WHERE id = ?", {StorageCodec::encode(operation), id});
}

} // namespace zarodido::OutboxRows
