#pragma once

// One sent message whose copy in the Sent folder is still to be filed, as the engine keeps it
// among the store's settings between attempts (and across restarts).

#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

struct PendingSentCopy {
  /// The Message-ID as the outgoing message carries it (not normalised).
  std::string messageID;
  /// The exact bytes to append.
  std::vector<uint8_t> data;
  /// Failed attempts so far; 0 when the record is first written.
  int64_t attempts = 0;
  /// Earliest time of the next attempt.
  Date nextAt;
  /// When the record was first written.
  Date firstAt;
  /// Whether the warning was already sent for this record.
  bool warned = false;

  /// The stored form: UTF-8 JSON of one object with exactly the keys "messageID", "data"
  /// (standard Base64), "attempts", "nextAt" and "firstAt" (seconds since 2001-01-01 UTC) and
  /// "warned". Throws std::invalid_argument for a date that is not a number (no JSON form).
  std::vector<uint8_t> encoded() const;
  /// The record of a stored value, or none when a key is missing, of the wrong kind, or the text
  /// is not JSON. Never throws.
  static std::optional<PendingSentCopy> decoded(const std::vector<uint8_t>& bytes);

  friend bool operator==(const PendingSentCopy&, const PendingSentCopy&) = default;
};

} // namespace zarodido
