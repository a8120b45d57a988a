#pragma once

// What the peer tests of messages a real Dovecot cannot read share: a folder's worth of ordinary
// dated messages, the reports the engine made of them, and the count the account's summary shows.

#include "support/EngineSyncPeer.h"

#include "Contracts/MailEngineExtras.h"

#include <string>
#include <vector>

namespace zarodido::testsupport {

/// count wordy messages "tag 0" ... "tag count-1", the first the oldest (stored in that order,
/// so the message "tag i" gets UID i + 1 in a new mailbox); their Message-IDs end in @domain.
inline std::vector<DatedMessage> taggedMessages(const std::string& tag, int count,
                                                const std::string& domain) {
  std::vector<DatedMessage> list;
  for (int i = 0; i < count; ++i)
    list.push_back({wordyMessage(tag + " " + std::to_string(i),
                                 tag + std::to_string(i) + "@" + domain, "ibis"),
                    static_cast<double>(count - i) / 100});
  return list;
}

/// The details of the syncErrors on events so far, taken off the channel.
inline std::vector<std::string> syncErrorReports(Channel<EngineEvent>& events) {
  std::vector<std::string> found;
  while (auto event = events.tryNext()) {
    if (const auto* error = event->as<EngineEvent::SyncError>())
      found.push_back(error->error.errorDescription());
  }
  return found;
}

/// How many messages the account's summary shows as not read whole.
inline int64_t unreadableCountOf(EngineHarness& harness, const AccountID& id) {
  return harness.engine->core().accounts().summary(harness.engine->core().runtime(id))
      .unreadableMessageCount;
}

} // namespace zarodido::testsupport
