#pragma once

// UID arithmetic shared by the first sync and the backfill. UIDs are unsigned 32-bit values:
// every step down is taken only where it cannot wrap.

#include "Contracts/Identifiers.h"
#include "Contracts/MailStore.h"
#include "Engine/EngineSupport.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zarodido::engine {

/// The UID window [lower, upper] of at most size UIDs whose top is top, and the top of the window
/// below it (0 when there is none; then last is true). A size of 0 counts as 1.
struct UIDWindow {
  uint32_t lower = 1;
  uint32_t upper = 0;
  uint32_t nextTop = 0;
  bool last = true;
};

inline UIDWindow windowBelow(uint32_t top, uint32_t size) {
  size = std::max<uint32_t>(size, 1);
  UIDWindow window;
  window.upper = top;
  window.lower = top > size ? top - size + 1 : 1;
  window.nextTop = top >= size ? top - size : 0;
  window.last = top <= size;
  return window;
}

/// uids without those in [skip.first, skip.second), highest first.
inline std::vector<IMAPUID> descendingOutside(std::vector<IMAPUID> uids,
                                              const std::optional<std::pair<IMAPUID, IMAPUID>>& skip) {
  if (skip) {
    std::erase_if(uids, [&](const IMAPUID& uid) { return uid >= skip->first && uid < skip->second; });
  }
  std::sort(uids.begin(), uids.end(), [](const IMAPUID& a, const IMAPUID& b) { return a > b; });
  return uids;
}

/// The smallest UID the store holds for the messages of results; none when it holds none.
inline std::optional<IMAPUID> lowestStoredUID(MailStore& store,
                                              const std::vector<MessageUpsertResult>& results) {
  if (results.empty()) return std::nullopt;
  std::vector<MessageID> ids;
  ids.reserve(results.size());
  for (const MessageUpsertResult& result : results) ids.push_back(result.id);
  std::optional<IMAPUID> lowest;
  for (const StoredMessage& message : converted([&] { return store.messages(ids); })) {
    if (message.fields.uid && (!lowest || *message.fields.uid < *lowest)) lowest = message.fields.uid;
  }
  return lowest;
}

} // namespace zarodido::engine
