#pragma once

#include "Contracts/Identifiers.h"
#include "Contracts/MessageDetail.h"

#include <string>
#include <vector>

namespace zarodido {

/// A thread's messages, oldest first (equal dates by ascending message id). Identified by `id`.
struct ThreadDetail {
  ThreadID id;
  /// The subject of the oldest message; empty when the thread has none.
  std::string subject;
  std::vector<MessageDetail> messages;

  /// The ids of the messages whose body failed to load, in the order of `messages`; empty when
  /// every body loaded.
  std::vector<MessageID> failedMessageIDs() const;

  friend bool operator==(const ThreadDetail&, const ThreadDetail&) = default;
};

} // namespace zarodido
