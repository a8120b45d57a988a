#pragma once

#include "Contracts/Identifiers.h"
#include "Contracts/OutgoingMessage.h"
#include "Support/Time/Date.h"

#include <optional>

namespace zarodido {

/// A saved draft. The store keeps `message` as the JSON of the outgoing message and the other
/// fields in their own columns. Identified by `id`.
struct DraftRecord {
  /// Chosen by the caller; stable across saves.
  DraftID id;
  AccountID accountID;
  OutgoingMessage message;
  /// The stored message this draft answers or forwards, when there is one.
  std::optional<MessageID> sourceMessageID = std::nullopt;
  /// When the draft was last changed, as the caller states it.
  Date updatedAt;

  friend bool operator==(const DraftRecord&, const DraftRecord&) = default;
};

} // namespace zarodido
