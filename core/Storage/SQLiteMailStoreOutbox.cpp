// The store's outbox and drafts: each operation is the matching OutboxQueue or Drafts function
// run through the store's read, write or durable write routine.

#include "Contracts/MailError.h"
#include "Storage/DeferredStoreLog.h"
#include "Storage/Drafts.h"
#include "Storage/OutboxQueue.h"
#include "Storage/OutboxRows.h"
#include "Storage/SQLiteMailStore.h"

#include <string>

namespace zarodido {

namespace {

// A damaged item would otherwise stay due for ever and hold up every younger item on its message
// or draft; parked as failed, it can be seen and cancelled. Parking is upkeep on the side of a
// read, so a parking write that fails (another process holding the database past the busy
// time-out, say) must not cost the due items already read: the items stay queued, are left out
// again by the next selection, and are parked then.
void parkUndecodableOutboxItems(SQLiteDatabase& db, const std::vector<OutboxItemID>& ids,
                                DeferredStoreLog& log) {
  // Only a MailError is absorbed here. An exception of another type leaves this function and ends
  // the surrounding dueItems call, so the due items would be lost to that caller.
  try {
    // The number parked comes from the update and may differ from the number of ids passed in. The
    // failure message has no such count and reports the number of ids instead.
    const int64_t parked = OutboxQueue::parkUndecodable(db, ids);
    log.error("parked " + std::to_string(parked) +
              " outbox item(s) whose operation is not decodable");
  } catch (const MailError& error) {
    log.error("could not park " + std::to_string(ids.size()) +
              " outbox item(s) whose operation is not decodable (" + error.errorDescription() +
              "); they stay queued until a later selection");
  }
}

} // namespace

// ---- Outbox ------------------------------------------------------------------------------------

std::optional<OutboxItem> SQLiteMailStore::enqueue(const AccountID& accountID,
                                                   const OutboxOperation& operation, Date notBefore,
                                                   Date now) {
  // The result is optional, so a caller must not assume that a new item exists after the call.
  return write([&](SQLiteDatabase& db) {
    return OutboxQueue::enqueueSync(db, accountID, operation, notBefore, now);
  });
}

std::vector<OutboxItem> SQLiteMailStore::dueItems(const std::optional<AccountID>& accountID,
                                                  Date now, int64_t limit) {
  return read([&](SQLiteDatabase& db, DeferredStoreLog& log) {
    std::vector<OutboxItemID> undecodable;
    // The due items are complete before any parking starts, and the damaged ones are collected
    // apart from them. Parking can then fail without changing what is returned.
    std::vector<OutboxItem> due =
        OutboxQueue::dueItems(db, accountID, now, limit, log, &undecodable);
    // Parking writes to the database although it runs inside a read, so it has to be left out for
    // a read-only store. There the damaged items are still kept out of the result.
    if (!undecodable.empty() && !isReadOnly_)
      parkUndecodableOutboxItems(db, undecodable, log);
    return due;
  });
}

std::vector<OutboxItem> SQLiteMailStore::items(const std::optional<AccountID>& accountID) {
  return read([&](SQLiteDatabase& db, DeferredStoreLog& log) {
    return OutboxQueue::items(db, accountID, log);
  });
}

std::vector<OutboxItem> SQLiteMailStore::itemsWithIDs(const std::vector<OutboxItemID>& ids) {
  return read([&](SQLiteDatabase& db, DeferredStoreLog& log) {
    return OutboxQueue::itemsWithIDs(db, ids, log);
  });
}

std::vector<OutboxItemID>
SQLiteMailStore::undecodableOutboxItemIDs(const std::optional<AccountID>& accountID) {
  return read([&](SQLiteDatabase& db) {
    // The numbered parameter is bound once and used twice. An empty account makes the first test
    // true for all rows, while a given account leaves the decision to the comparison. Items
    // created at the same time are ordered by seq.
    const std::vector<std::optional<OutboxItemID>> rows =
        db.query(std::string("SELECT ") + OutboxRows::columnList +
                     " FROM outbox WHERE (?1 IS NULL OR account_id = ?1) ORDER BY created_at, seq",
                 {accountID}, [](const SQLRow& row) -> std::optional<OutboxItemID> {
                   // The decoded item is thrown away, as only the success or failure of decoding
                   // matters. The row function has to return something for each row, so a readable
                   // row gives an empty optional, which the loop below drops.
                   try {
                     OutboxRows::decode(row);
                     return std::nullopt;
                   } catch (const MailError&) {
                     // The id is read by its position in OutboxRows::columnList, where it must
                     // stay the second column. Reading it directly works even though the row as a
                     // whole does not decode.
                     return OutboxItemID(row.text(1));
                   }
                 });
    std::vector<OutboxItemID> result;
    for (const std::optional<OutboxItemID>& id : rows) {
      if (id)
        result.push_back(*id);
    }
    return result;
  });
}

bool SQLiteMailStore::markInFlight(const OutboxItemID& id) {
  return write([&](SQLiteDatabase& db) { return OutboxQueue::markInFlight(db, id); });
}

// Written durably, so that the recorded phase of a send is still there after a crash or power
// loss. If it were lost, a restart could not tell how far the send had got.
bool SQLiteMailStore::recordProgress(const OutboxItemID& id, const MailError& marker,
                                     const std::optional<SendPhase>& sendPhase) {
  return writeDurably(
      [&](SQLiteDatabase& db) { return OutboxQueue::recordProgress(db, id, marker, sendPhase); });
}

void SQLiteMailStore::complete(const OutboxItemID& id) {
  write([&](SQLiteDatabase& db) { OutboxQueue::complete(db, id); });
}

void SQLiteMailStore::fail(const OutboxItemID& id, const MailError& error,
                           const std::optional<Date>& retryAt, bool countsAttempt,
                           const std::optional<SendPhase>& sendPhase) {
  auto body = [&](SQLiteDatabase& db) {
    OutboxQueue::fail(db, id, error, retryAt, countsAttempt, sendPhase);
  };
  // The body is the same on both paths and only the routine differs. A failure that carries a send
  // phase is kept as firmly as recordProgress keeps one, while a failure without a phase takes the
  // ordinary write.
  if (sendPhase)
    writeDurably(body);
  else
    write(body);
}

bool SQLiteMailStore::releaseHold(const OutboxItemID& id) {
  return write([&](SQLiteDatabase& db) { return OutboxQueue::releaseHold(db, id); });
}

int64_t SQLiteMailStore::resumeSignInHolds(const AccountID& accountID) {
  // The time is taken before the write is requested, so a wait for the database does not shift it.
  // The other methods here that need the current time get it from their caller.
  const Date now = now_();
  return write(
      [&](SQLiteDatabase& db) { return OutboxQueue::resumeSignInHolds(db, accountID, now); });
}

int64_t SQLiteMailStore::bringForward(const std::vector<OutboxItemID>& ids, Date now) {
  return write([&](SQLiteDatabase& db) { return OutboxQueue::bringForward(db, ids, now); });
}

void SQLiteMailStore::release(const OutboxItemID& id, Date notBefore) {
  write([&](SQLiteDatabase& db) { OutboxQueue::release(db, id, notBefore); });
}

bool SQLiteMailStore::cancel(const OutboxItemID& id) {
  return write([&](SQLiteDatabase& db) { return OutboxQueue::cancel(db, id); });
}

// The withdrawal and the new operation for the later item are one write. Done apart, a failure in
// between could lose the withdrawn work or leave it queued twice.
bool SQLiteMailStore::withdrawInto(const OutboxItemID& withdrawn, const OutboxItemID& later,
                                   const OutboxOperation& operation) {
  return write(
      [&](SQLiteDatabase& db) { return OutboxQueue::withdrawInto(db, withdrawn, later, operation); });
}

OutboxHandOver SQLiteMailStore::handOver(const OutboxItemID& withdrawn,
                                         const std::vector<OutboxItemID>& withdrawing) {
  return write(
      [&](SQLiteDatabase& db) { return OutboxQueue::handOver(db, withdrawn, withdrawing); });
}

void SQLiteMailStore::retry(const OutboxItemID& id, Date now) {
  write([&](SQLiteDatabase& db) { OutboxQueue::retry(db, id, now); });
}

void SQLiteMailStore::recoverInFlight() {
  // Every write is refused on a read-only copy; recovery there would only fail the engine start.
  if (isReadOnly_)
    return;
  write([](SQLiteDatabase& db) { OutboxQueue::recoverInFlight(db); });
}

// ---- Drafts ------------------------------------------------------------------------------------

void SQLiteMailStore::saveDraft(const DraftRecord& draft) {
  write([&](SQLiteDatabase& db) { Drafts::save(db, draft); });
}

std::optional<OutboxItem> SQLiteMailStore::saveDraftQueuingUpload(const DraftRecord& draft,
                                                                  Date notBefore, Date now) {
  return write([&](SQLiteDatabase& db) {
    // The transaction ties the two steps together: if queuing throws, the saved draft is rolled
    // back too. The upload names the draft only by its id, so the draft is stored first and the
    // queued item never refers to a missing row.
    return db.inTransaction([&] {
      Drafts::save(db, draft);
      return OutboxQueue::enqueueSync(db, draft.accountID, OutboxOperation::saveDraft(draft.id),
                                      notBefore, now);
    });
  });
}

std::optional<DraftRecord> SQLiteMailStore::draft(const DraftID& id) {
  return read([&](SQLiteDatabase& db) { return Drafts::find(db, id); });
}

std::vector<DraftRecord> SQLiteMailStore::drafts(const std::optional<AccountID>& accountID) {
  return read(
      [&](SQLiteDatabase& db, DeferredStoreLog& log) { return Drafts::list(db, accountID, log); });
}

std::vector<DraftID>
SQLiteMailStore::undecodableDraftIDs(const std::optional<AccountID>& accountID) {
  return read([&](SQLiteDatabase& db, DeferredStoreLog& log) {
    std::vector<DraftID> undecodable;
    // The listing is run for its last argument alone and the drafts it returns are dropped. The
    // call therefore costs as much as reading the full list of drafts.
    Drafts::list(db, accountID, log, &undecodable);
    return undecodable;
  });
}

void SQLiteMailStore::deleteDraft(const DraftID& id) {
  write([&](SQLiteDatabase& db) { Drafts::remove(db, id); });
}

} // namespace zarodido
