#pragma once

#include "Contracts/Identifiers.h"
#include "Contracts/LocalMutation.h"
#include "Contracts/OutboxOperation.h"
#include "Support/Time/Date.h"

#include <vector>

namespace zarodido {

/// Applies a local change and queues the server work that carries it in one transaction, so that
/// either both are stored or neither is.
class AtomicMutating {
public:
  virtual ~AtomicMutating() = default;

  /// Applies mutation, then queues each operation in order (due at notBefore, created at now).
  /// Blocks; throws MailError and then leaves the store as it was.
  virtual LocalMutationOutcome mutateLocally(const AccountID& accountID,
                                             const LocalMutation& mutation,
                                             const std::vector<OutboxOperation>& operations,
                                             Date notBefore, Date now) = 0;
};

} // namespace zarodido
