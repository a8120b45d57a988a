#pragma once

#include "Contracts/DraftRecord.h"
#include "Contracts/Identifiers.h"
#include "Contracts/LocalMutation.h"
#include "Contracts/OutboxItem.h"
#include "Contracts/OutboxOperation.h"
#include "Support/Time/Date.h"

#include <optional>
#include <vector>

namespace zarodido {

/// Applies a local change and queues the server work that carries it in one transaction, so that
/// either both are stored or neither is.
class AtomicMutating {
public:
  virtual ~AtomicMutating() = default;

  /// Applies mutation, then queues each operation in order (due at notBefore, created at now),
  /// each acting from where its message's row is at the write. A move that withdraws a queued
  /// move of its message binds the row where the server still holds the message (see
  /// AtomicMutation::apply). The items among withdrawing are being discarded and carry their
  /// message nowhere. Blocks; throws MailError and then leaves the store as it was.
  virtual LocalMutationOutcome mutateLocally(const AccountID& accountID,
                                             const LocalMutation& mutation,
                                             const std::vector<OutboxOperation>& operations,
                                             Date notBefore, Date now,
                                             const std::vector<OutboxItemID>& withdrawing = {}) = 0;
  /// Stores the draft (inserting it or replacing the one with its id) and queues the upload of
  /// its server copy for the draft's account (due at notBefore, created at now; folded into a
  /// queued upload of the same draft), so that no stored draft is left without an upload owed.
  /// Answers the item carrying the upload. Blocks; throws MailError and then leaves the store as
  /// it was.
  virtual std::optional<OutboxItem> saveDraftQueuingUpload(const DraftRecord& draft,
                                                           Date notBefore, Date now) = 0;
};

} // namespace zarodido
