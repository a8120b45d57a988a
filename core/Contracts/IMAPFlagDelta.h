#pragma once

#include "Contracts/Identifiers.h"
#include "Contracts/MessageFlags.h"

#include <optional>
#include <vector>

namespace zarodido {

/// What changed in the selected mailbox since a mod-sequence N.
struct IMAPFlagDelta {
  /// One changed message.
  struct Update {
    IMAPUID uid;
    /// The complete current flag set: it replaces the local flags (not a difference to apply).
    MessageFlags flags;
    /// The message's new mod-sequence.
    std::optional<ModSeq> modSeq;

    friend bool operator==(const Update&, const Update&) = default;
  };

  /// One entry for each message whose flags changed since N.
  std::vector<Update> updates;
  /// Messages removed since N, as far as the session could learn them. An empty list is no proof
  /// that nothing was removed.
  std::vector<IMAPUID> vanished;
  /// The highest mod-sequence the answer covers (the caller's next cursor); absent when the
  /// server reported none.
  std::optional<ModSeq> highestModSeq;
  /// True when vanished may lack removals because the session's record of removals does not reach
  /// back to N.
  bool vanishedIncomplete = false;

  /// Equal only when both lists are equal element by element, in order.
  friend bool operator==(const IMAPFlagDelta&, const IMAPFlagDelta&) = default;
};

} // namespace zarodido
