/*
 * Collects the ids of messages that carry a loadError, keeping message order and any repeats.
 */
#include "Contracts/ThreadDetail.h"

namespace zarodido {

std::vector<MessageID> ThreadDetail::failedMessageIDs() const {
  std::vector<MessageID> failed;
  for (const auto& message : messages) {
    if (message.loadError)
      failed.push_back(message.id);
  }
  return failed;
}

} // namespace zarodido
