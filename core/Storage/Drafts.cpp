/*
 * Writes, reads and deletes rows of drafts, the outgoing message passing through StorageCodec as
 * bytes. Reading has two steps: rows are first copied out as StoredDraftRow, then decoded into
 * DraftRecord. A payload that does not decode makes find throw, while list logs it and goes on
 * with the next row.
 */
#include "Storage/Drafts.h"

#include "Contracts/MailError.h"
#include "Contracts/OutgoingMessage.h"
#include "Storage/DeferredStoreLog.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"

#include <string>
#include <utility>

namespace zarodido {

namespace {

// The column order is the one storedDraftRow reads by index, 0 to 4; change both together.
constexpr const char* draftSelect =
    "SELECT id, account_id, payload, source_message_id, updated_at FROM drafts";

// A row as stored, its message not yet decoded, so the statement is finished before decoding.
struct StoredDraftRow {
  std::string id;
  std::string accountID;
  std::vector<uint8_t> payload;
  std::optional<int64_t> sourceMessageID;
  Date updatedAt;
};

StoredDraftRow storedDraftRow(const SQLRow& row) {
  return StoredDraftRow{row.text(0), row.text(1), row.data(2), row.optInt(3), row.date(4)};
}

// Throws storage/corrupted when the message does not decode.
DraftRecord decodedDraft(StoredDraftRow row) {
  DraftRecord draft;
  draft.id = DraftID(std::move(row.id));
  draft.accountID = AccountID(std::move(row.accountID));
  draft.message = StorageCodec::decode<OutgoingMessage>(row.payload);
  if (row.sourceMessageID)
    draft.sourceMessageID = MessageID(*row.sourceMessageID);
  draft.updatedAt = row.updatedAt;
  return draft;
}

} // namespace

namespace Drafts {

void save(SQLiteDatabase& db, const DraftRecord& draft) {
  const std::vector<uint8_t> payload = StorageCodec::encode(draft.message);
  // The account check and the write share a transaction, so the account cannot be deleted between
  // them.
  db.inTransaction([&] {
    if (!db.exists("SELECT 1 FROM accounts WHERE id = ?", {draft.accountID}))
      throw MailError::storage(StorageFailureKind::notFound, "account not found");
    // A conflict on the id updates the existing row, account included, so saving a draft under
    // another account moves it there.
    db.run("INSERT INTO drafts(id, account_id, payload, source_message_id, updated_at) "
           "VALUES (?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET account_id = "
           "excluded.account_id, payload = excluded.payload, source_message_id = "
           "excluded.source_message_id, updated_at = excluded.updated_at",
           {draft.id, draft.accountID, payload, draft.sourceMessageID, draft.updatedAt});
  });
}

std::optional<DraftRecord> find(SQLiteDatabase& db, const DraftID& id) {
  std::optional<StoredDraftRow> row =
      db.queryOne(std::string(draftSelect) + " WHERE id = ?", {id}, storedDraftRow);
  if (!row)
    return std::nullopt;
  return decodedDraft(std::move(*row));
}

std::vector<DraftRecord> list(SQLiteDatabase& db, const std::optional<AccountID>& accountID,
                              DeferredStoreLog& log, std::vector<DraftID>* undecodable) {
  // ?1 stands twice for the one bound argument. Without an account it is NULL, which makes the
  // condition true for every row; otherwise the second half filters by account.
  std::vector<StoredDraftRow> rows =
      db.query(std::string(draftSelect) +
                   " WHERE (?1 IS NULL OR account_id = ?1) ORDER BY updated_at DESC, id",
               {accountID}, storedDraftRow);
  std::vector<DraftRecord> result;
  result.reserve(rows.size());
  for (StoredDraftRow& row : rows) {
    // Copied before the row is moved into decodedDraft, because the handler still needs the id
    // after the move.
    const std::string id = row.id;
    try {
      // Decoding finishes before push_back starts, so a failed row adds nothing to the result.
      // Errors other than MailError end the whole list.
      result.push_back(decodedDraft(std::move(row)));
    } catch (const MailError&) {
      // Left out so the other drafts stay usable; the row stays and the caller can name it.
      log.error("draft " + id + " has a stored message that is not decodable");
      if (undecodable != nullptr)
        undecodable->emplace_back(id);
    }
  }
  return result;
}

void remove(SQLiteDatabase& db, const DraftID& id) {
  db.inTransaction([&] { db.run("DELETE FROM drafts WHERE id = ?", {id}); });
}

} // namespace Drafts

} // namespace zarodido
