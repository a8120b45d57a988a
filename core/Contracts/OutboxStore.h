#pragma once

#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"
#include "Contracts/OutboxItem.h"
#include "Contracts/OutboxOperation.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zarodido {

/// How a withdrawn move or delete ended in the queue: nothing behind it took its message on; the
/// next one took it on (the withdrawn item is gone); or the next one was a move back to where the
/// server holds the message and went too (the row goes back, the withdrawn item ends).
enum class OutboxHandOver { none, handedOver, movedBack };

/// The durable outbox. Every operation blocks and throws MailError. Implementations that
/// override `recordProgress` or `fail` bring the short forms in with `using OutboxStore::fail;`.
class OutboxStore {
public:
  virtual ~OutboxStore() = default;

  /// Queues the operation (merging it into a pending item of the same target where it can);
  /// answers the item now carrying it, or none when it cancelled a pending one or changed
  /// nothing.
  virtual std::optional<OutboxItem> enqueue(const AccountID& accountID,
                                            const OutboxOperation& operation, Date notBefore,
                                            Date now) = 0;
  /// The items a worker may start now, at most limit, of one account or all for none.
  virtual std::vector<OutboxItem> dueItems(const std::optional<AccountID>& accountID, Date now,
                                           int64_t limit) = 0;
  /// Every item of the account (all for none) by creation time; undecodable rows left out.
  virtual std::vector<OutboxItem> items(const std::optional<AccountID>& accountID) = 0;
  /// The items with these ids that exist, by creation time; undecodable rows left out. Reads the
  /// whole outbox unless overridden; a store whose outbox may hold many items reads only these.
  virtual std::vector<OutboxItem> itemsWithIDs(const std::vector<OutboxItemID>& ids);
  /// Queued becomes in flight; true when the item changed.
  virtual bool markInFlight(const OutboxItemID& id) = 0;
  /// Writes the marker (and the phase, when given) into an item in flight; false, writing
  /// nothing, when it is not in flight or unknown.
  virtual bool recordProgress(const OutboxItemID& id, const MailError& marker,
                              const std::optional<SendPhase>& sendPhase) = 0;
  /// Deletes the item whatever its state; an unknown id is no error.
  virtual void complete(const OutboxItemID& id) = 0;
  /// Ends an attempt with an error: back in the queue at retryAt when given, else failed.
  virtual void fail(const OutboxItemID& id, const MailError& error,
                    const std::optional<Date>& retryAt, bool countsAttempt,
                    const std::optional<SendPhase>& sendPhase) = 0;
  /// A queued send held in its undo window becomes ready; true when it changed.
  virtual bool releaseHold(const OutboxItemID& id) = 0;
  /// The account's sends waiting for sign-in become ready and due; answers how many. Changes
  /// nothing and answers 0 unless overridden.
  virtual int64_t resumeSignInHolds(const AccountID& accountID);
  /// The queued items among ids that fall due after now fall due at now (their attempts, error
  /// and phase kept); answers how many changed. Changes nothing and answers 0 unless overridden.
  virtual int64_t bringForward(const std::vector<OutboxItemID>& ids, Date now);
  /// Gives an item in flight back to the queue, due at notBefore, without counting the attempt.
  virtual void release(const OutboxItemID& id, Date notBefore) = 0;
  /// Deletes the item if it may still be withdrawn; true when it was deleted.
  virtual bool cancel(const OutboxItemID& id) = 0;
  /// Deletes the withdrawn item and gives the queued item later the operation (on the same
  /// message), in one write: what the withdrawn one left undone passes to the item behind it.
  /// False, changing nothing, when later is not queued. Changes nothing and answers false unless
  /// overridden.
  virtual bool withdrawInto(const OutboxItemID& withdrawn, const OutboxItemID& later,
                            const OutboxOperation& operation);
  /// The withdrawn move or delete hands its message to the next move or delete of it, in one
  /// write (see OutboxQueue::handOver); withdrawing are the items being discarded meanwhile,
  /// which carry the message nowhere. Changes nothing and answers none unless overridden.
  virtual OutboxHandOver handOver(const OutboxItemID& withdrawn,
                                  const std::vector<OutboxItemID>& withdrawing);
  /// A failed item goes back to the queue due at now, with no attempts and no error.
  virtual void retry(const OutboxItemID& id, Date now) = 0;
  /// Every item in flight goes back to the queue; called once at engine start.
  virtual void recoverInFlight() = 0;

  /// recordProgress without a phase.
  bool recordProgress(const OutboxItemID& id, const MailError& marker) {
    return recordProgress(id, marker, std::nullopt);
  }
  /// fail without a phase.
  void fail(const OutboxItemID& id, const MailError& error, const std::optional<Date>& retryAt,
            bool countsAttempt) {
    fail(id, error, retryAt, countsAttempt, std::nullopt);
  }
  /// fail with the attempt counted and without a phase.
  void fail(const OutboxItemID& id, const MailError& error, const std::optional<Date>& retryAt) {
    fail(id, error, retryAt, true, std::nullopt);
  }
};

} // namespace zarodido
