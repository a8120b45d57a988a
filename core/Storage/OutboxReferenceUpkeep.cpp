/*
 * Keeps rows that point at stored messages in step when those messages are deleted or their folder
 * is renumbered, and reports which server copies pending moves and deletes still hold. Deletion is
 * handled purely in SQL through the outbox and drafts columns. The UID work has to decode each
 * payload, because the target's UID is read from the stored operation; the columns only narrow
 * down which items to load. The caller's transaction ties these writes to its own changes.
 */
#include "Storage/OutboxReferenceUpkeep.h"

#include "Contracts/MailError.h"
#include "Contracts/OutboxOperation.h"
#include "Storage/DeferredStoreLog.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"

#include <optional>
#include <variant>
#include <vector>

namespace zarodido {

// Each condition has exactly one placeholder, because binding throws when the argument count
// differs from the statement's parameter count. A new kind must keep to that.
const char* MessageRowScope::condition() const {
  switch (kind_) {
  case Kind::message:
    return "id = ?";
  case Kind::folder:
    return "folder_id = ?";
  case Kind::folderServerCopies:
    return "folder_id = ? AND uid IS NOT NULL";
  case Kind::messages:
    // The whole list travels as one text value, so the statement text is the same for any number
    // of ids; "[]" matches no row.
    return "id IN (SELECT value FROM json_each(?))";
  }
  return "id = ?";
}

namespace OutboxReferenceUpkeep {

namespace {

struct OutboxPayloadRow {
  std::string id;
  std::vector<uint8_t> payload;
};

// The target without its UID, which is kept as the one the reset cleared (former: the
// numbering it held under): the move or delete may then take the copy the folder's sync lists
// anew for it (see LocalChanges::takeCopyListedAfterReset). A target that had no UID keeps what
// an earlier reset kept.
OutboxMessageRef withoutUID(OutboxMessageRef target, const std::optional<UIDValidity>& former) {
  // For example, UID 12 cleared with former 7 leaves clearedUID holding the folder, 12 and 7. A
  // second reset finds no UID, skips this branch and so keeps 12 and 7.
  if (target.uid)
    target.clearedUID = OutboxClearedUID{target.folderID, *target.uid, former};
  target.uid = std::nullopt;
  return target;
}

// The operation with its target's UID cleared, or none when it has no message target.
std::optional<OutboxOperation> withoutTargetUID(const OutboxOperation& operation,
                                                const std::optional<UIDValidity>& former) {
  if (const auto* flags = operation.as<OutboxOperation::SetFlags>())
    return OutboxOperation::setFlags(withoutUID(flags->target, former), flags->operation,
                                     flags->flags);
  if (const auto* move = operation.as<OutboxOperation::Move>())
    return OutboxOperation::move(withoutUID(move->target, former), move->destination);
  if (const auto* deletion = operation.as<OutboxOperation::Delete>())
    return OutboxOperation::delete_(withoutUID(deletion->target, former), deletion->forGood);
  return std::nullopt;
}

} // namespace

void purgeReferences(SQLiteDatabase& db, const MessageRowScope& scope, bool keepOutbox) {
  // The subselect reads messages at the moment each statement runs, so this must come before the
  // rows are deleted; afterwards it would match nothing and the references would stay.
  const std::string messages =
      std::string("(SELECT id FROM messages WHERE ") + scope.condition() + ")";
  if (!keepOutbox) {
    db.run("DELETE FROM outbox WHERE state != 'inFlight' AND target_message_id IN " + messages,
           {scope.argument()});
  }
  // Runs whatever keepOutbox says: drafts survive the purge and lose only the link to their
  // source.
  db.run("UPDATE drafts SET source_message_id = NULL WHERE source_message_id IN " + messages,
         {scope.argument()});
}

void clearOutboxUIDs(SQLiteDatabase& db, const FolderID& folderID,
                     const std::optional<UIDValidity>& former, DeferredStoreLog& log) {
  // Read everything first: the rewrites must not run while the select is being stepped.
  const std::vector<OutboxPayloadRow> rows =
      db.query("SELECT id, payload FROM outbox WHERE target_folder_id = ? AND state IN ('queued', "
               "'failed', 'inFlight')",
               {folderID}, [](const SQLRow& row) {
                 return OutboxPayloadRow{row.text(0), row.data(1)};
               });
  for (const OutboxPayloadRow& row : rows) {
    OutboxOperation operation;
    // Only the decode is guarded. An error from the update below still reaches the caller, which
    // can then abandon the whole reset.
    try {
      operation = StorageCodec::decode<OutboxOperation>(row.payload);
    } catch (const MailError&) {
      log.error("outbox item " + row.id + " is not decodable; its target UID is left as stored");
      continue;
    }
    if (std::optional<OutboxOperation> cleared = withoutTargetUID(operation, former)) {
      db.run("UPDATE outbox SET payload = ? WHERE id = ?",
             {StorageCodec::encode(*cleared), row.id});
    }
  }
}

std::map<IMAPUID, HeldAwayRow> heldAwayCopies(SQLiteDatabase& db, const FolderID& folderID) {
  struct Held {
    std::vector<uint8_t> payload;
    FolderID folder;
    std::optional<int64_t> uid;
    HeldAwayRow row;
  };
  // The join drops items whose target message has no row any more. The folder and UID selected are
  // where the row is now, while the payload tells which copy the item acts on.
  const std::vector<Held> items = db.query(
      "SELECT o.payload, m.folder_id, m.uid, m.id, m.thread_id FROM outbox o JOIN messages m ON "
      "m.id = o.target_message_id WHERE o.target_folder_id = ? AND o.kind IN ('move', 'delete') "
      "AND o.state IN ('queued', 'failed', 'inFlight')",
      {folderID}, [](const SQLRow& row) {
        return Held{row.data(0), FolderID(row.int_(1)), row.optInt(2),
                    HeldAwayRow{MessageID(row.int_(3)), ThreadID(row.int_(4))}};
      });
  std::map<IMAPUID, HeldAwayRow> held;
  for (const Held& item : items) {
    std::optional<OutboxMessageRef> target;
    try {
      const OutboxOperation operation = StorageCodec::decode<OutboxOperation>(item.payload);
      if (const auto* move = operation.as<OutboxOperation::Move>())
        target = move->target;
      else if (const auto* deletion = operation.as<OutboxOperation::Delete>())
        target = deletion->target;
    } catch (const MailError&) {
      continue;
    }
    // An item whose UID was cleared by a reset names no copy, so it holds none.
    if (!target || target->folderID != folderID || !target->uid)
      continue;
    // With an item acting on UID 12 in folder 3, a row still at folder 3, UID 12 is skipped. A row
    // in folder 5, or in folder 3 with UID 40 or none, counts as held away.
    if (item.folder == folderID && item.uid && *item.uid == int64_t{target->uid->rawValue()})
      continue; // the row is still the copy's own
    // When two items name the same UID, emplace keeps the entry added first.
    held.emplace(*target->uid, item.row);
  }
  return held;
}

} // namespace OutboxReferenceUpkeep

} // namespace zarodido
