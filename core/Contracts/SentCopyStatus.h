#pragma once

#include "Contracts/Identifiers.h"
#include "Contracts/InternetMessageID.h"
#include "Support/Time/Date.h"

#include <cstdint>

namespace zarodido {

/// One sent message whose copy in the Sent folder is still to be filed, as the app lists it.
struct SentCopyStatus {
  AccountID accountID;
  InternetMessageID messageID;
  /// Failed attempts so far.
  int64_t attempts = 0;
  /// Earliest time of the next attempt.
  Date willRetryAt;

  friend bool operator==(const SentCopyStatus&, const SentCopyStatus&) = default;
};

} // namespace zarodido
