#pragma once

// Bodies of many messages brought into the store as a stream: the calling thread fetches one UID
// set after another on the fetch lane, and the bodies of a set, in groups as they arrive, are
// parsed (on a few threads) and stored in the background while the rest of the set is still
// being read, so the connection, the parsing and the store's writer work at the same time. What a
// message ended with comes back as soon as it is known.

#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace zarodido {

class BodyDownload {
public:
  /// A message's outcome: no error when its body was stored.
  using Outcome = std::pair<MessageID, std::optional<MailError>>;

  /// Waits for the work in flight (which stores what was fetched, unless the task that started it
  /// is cancelled). Never throws.
  virtual ~BodyDownload() = default;

  /// Fetches the bodies of ids as fetchAndStoreBodies does (sets within the byte budget, the
  /// others one by one) and hands the bodies on as they arrive; returns once every set of ids was
  /// fetched or failed, usually before all of them are stored. The bodies a set delivered before
  /// its answer broke off are stored as fetched; only the others take the failure (or, when the
  /// failure is not the connection's loss with stopAtConnectionLoss, are fetched one by one). A
  /// message whose body is stored by the time this download takes it (by another download since
  /// the caller listed it) is not fetched again and settles as stored. A message another download
  /// holds is not waited for here: a later add or takeSettled takes it up once that download lets
  /// it go (takeSettled with wait waits for it). Once a folder shows another
  /// UIDVALIDITY than its stored one, its messages (those of this call and later ones) settle with
  /// "UIDVALIDITY changed" without asking the server; the folder's resync has been asked for.
  /// Throws offline (nothing tried) and cancelled.
  virtual void add(const std::vector<MessageID>& ids) = 0;

  /// The outcomes known now, each once, taken out of unsettled(); with wait, after everything
  /// added is settled. A set that the parsing or the store could not take whole is retried
  /// message by message here, on the calling thread. The messages another download held are added
  /// here once it has let them go (as add does, so this throws what add throws). Throws cancelled.
  virtual std::vector<Outcome> takeSettled(bool wait) = 0;

  /// The ids added whose outcome has not been taken yet (they may already be stored).
  virtual const std::set<MessageID>& unsettled() const = 0;

  /// The stored sizes (RFC822.SIZE) of the unsettled messages: about what their bodies may add
  /// to the store's body total once stored.
  virtual int64_t unsettledBytes() const = 0;

  /// Whether the store refused a body for want of space (storage / diskFull). From then on
  /// nothing more is fetched: the messages not reached settle with that error. A download that
  /// holds such bodies keeps the ones the store refused (still unsettled, at most what was on its
  /// way when the store filled: a set and the groups being stored) instead of settling them.
  virtual bool storeFull() const = 0;
  /// Waits for the groups in flight, then stores the kept bodies in one transaction: true once
  /// none is left kept (the others settled as stored or with their error), when fetching goes
  /// on; false while the store still has no room for them. Throws cancelled.
  virtual bool storeHeld() = 0;
};

} // namespace zarodido
