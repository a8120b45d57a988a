#pragma once

// The store's local drafts on the open connection: one row of `drafts` per draft, its message kept
// as the store's JSON of the outgoing message. The write runs in one transaction (or joins the
// caller's); the reads open none. Failures are MailError: the connection's, or the ones named
// below.

#include "Contracts/DraftRecord.h"
#include "Contracts/Identifiers.h"

#include <optional>
#include <vector>

namespace zarodido {

class DeferredStoreLog;
class SQLiteDatabase;

namespace Drafts {

/// Inserts the draft or replaces every column of the row with its id; updated_at is the record's
/// own time. Throws storage/other "encode failed" before touching the database when the message has
/// no JSON form, and storage/notFound "account not found" (nothing written) when the account has no
/// row.
void save(SQLiteDatabase& db, const DraftRecord& draft);

/// The draft with this id, or none. Throws storage/corrupted "stored value is not decodable as
/// OutgoingMessage" when its stored message does not decode.
std::optional<DraftRecord> find(SQLiteDatabase& db, const DraftID& id);

/// The drafts of the account (every account for none), newest updatedAt first, equal times by
/// ascending id. A row whose message does not decode is left out of the list, logged into log, and
/// its id appended to undecodable (when given); the row itself stays.
std::vector<DraftRecord> list(SQLiteDatabase& db, const std::optional<AccountID>& accountID,
                              DeferredStoreLog& log, std::vector<DraftID>* undecodable = nullptr);

/// Deletes the draft's row; a missing id is no error. Outbox items that name the draft stay.
void remove(SQLiteDatabase& db, const DraftID& id);

} // namespace Drafts

} // namespace zarodido
