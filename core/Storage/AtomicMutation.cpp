#include "Storage/AtomicMutation.h"

#include "Storage/LocalChanges.h"
#include "Storage/OutboxQueue.h"
#include "Storage/SQLiteDatabase.h"

#include <type_traits>
#include <variant>

namespace zarodido {

namespace {

std::vector<MessageID> applyMutationLocally(SQLiteDatabase& db, const LocalMutation& mutation) {
  return std::visit(
      [&](const auto& change) -> std::vector<MessageID> {
        using Change = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<Change, LocalMutation::Flags>) {
          return LocalChanges::applyLocalFlagsSync(db, change.ids, change.operation, change.flags);
        } else if constexpr (std::is_same_v<Change, LocalMutation::Relocate>) {
          return LocalChanges::relocateSync(db, change.ids, change.to);
        } else {
          return LocalChanges::markPendingDeleteSync(db, change.ids);
        }
      },
      mutation.payload());
}

} // namespace

namespace AtomicMutation {

LocalMutationOutcome apply(SQLiteDatabase& db, const AccountID& accountID,
                           const LocalMutation& mutation,
                           const std::vector<OutboxOperation>& operations, Date notBefore,
                           Date now) {
  return db.inTransaction([&] {
    LocalMutationOutcome outcome;
    outcome.changedIDs = applyMutationLocally(db, mutation);
    outcome.items.reserve(operations.size());
    for (const OutboxOperation& operation : operations)
      outcome.items.push_back(OutboxQueue::enqueueSync(db, accountID, operation, notBefore, now));
    return outcome;
  });
}

} // namespace AtomicMutation

} // namespace zarodido
