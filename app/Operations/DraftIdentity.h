#pragma once

// The rule that keeps one engine draft per composer: a re-save in the same account takes over the
// earlier draft's id and Message-ID (the id the new save would have had is to be discarded); a
// save after the From account changed keeps the new record and gives the earlier draft to discard.

#include "Contracts/DraftRecord.h"

#include <optional>
#include <vector>

namespace brisvane {

struct DraftIdentity {
  /// The id to discard, or none when `earlier` is not among the drafts.
  static std::optional<zarodido::DraftID> resolve(const zarodido::DraftID& earlier,
                                                  const std::vector<zarodido::DraftRecord>& drafts,
                                                  zarodido::DraftRecord& into) {
    for (const auto& record : drafts) {
      if (record.id != earlier) continue;
      if (record.accountID != into.accountID) return earlier;
      const zarodido::DraftID previous = into.id;
      into.id = earlier;
      into.message.messageID = record.message.messageID;
      return previous;
    }
    return std::nullopt;
  }
};

} // namespace brisvane
