#pragma once

#include "Contracts/Identifiers.h"
#include "Contracts/MessageFlags.h"

#include <optional>

namespace zarodido {

/// What the store knows of one server copy, for comparison with the server.
struct LocalUIDEntry {
  MessageID id;
  IMAPUID uid;
  /// Stored flags, local changes included.
  MessageFlags flags;
  std::optional<ModSeq> modSeq = std::nullopt;

  friend bool operator==(const LocalUIDEntry&, const LocalUIDEntry&) = default;
};

} // namespace zarodido
