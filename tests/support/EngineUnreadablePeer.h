#pragma once

// What the peer tests of messages a real Dovecot cannot read share: a folder's worth of ordinary
// dated messages, made unreadable on the server for the length of a test, the engine's tunings
// for them, the UIDs it fetched, the reports it made of them, and the count the account's summary
// shows.

#include "support/EngineSyncPeer.h"

#include "Contracts/MailEngineExtras.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zarodido::testsupport {

/// count wordy messages "tag 0" ... "tag count-1", the first the oldest (stored in that order,
/// so the message "tag i" gets UID i + 1 in a new mailbox); their Message-IDs end in @domain.
inline std::vector<DatedMessage> taggedMessages(const std::string& tag, int count,
                                                const std::string& domain) {
  return wordyMessages(tag, count, domain, "ibis", 100);
}

/// The messages of the user's mailbox with these UIDs, made readable again when the test ends,
/// however it ends (the server is shared).
struct UnreadableMessages {
  EngineServers& servers;
  std::string user;
  std::vector<uint32_t> uids;
  std::string mailbox = "INBOX";
  void set(bool readable) const {
    for (uint32_t uid : uids) servers.dovecot().setMessageReadable(user, mailbox, uid, readable);
  }
  ~UnreadableMessages() {
    try {
      set(true);
    } catch (...) {
    }
  }
};

/// No background bodies, and a failed pass ends its run at once.
inline EngineTuning oneAttempt() {
  EngineTuning tuning = noBackgroundBodies();
  tuning.syncRetryDelays = {};
  return tuning;
}

/// The offline download takes every body; a failed pass ends its run at once (what it stores, it
/// stores the first time).
inline EngineTuning downloadingEverything() {
  EngineTuning tuning;
  tuning.offlineBodies = true;
  tuning.offlineBodiesFill = 1.0;
  tuning.cachePolicy.maxTotalBytes = int64_t{1} << 30;
  tuning.syncRetryDelays = {};
  return tuning;
}

/// The UIDs of the summary, flag and whole-message fetches the engine sends, from install on.
class FetchedUIDs {
public:
  void install(EngineTraceLog& trace) {
    trace.observer = [state = state_](ProtocolTraceDirection direction, const std::string& line) {
      if (direction != ProtocolTraceDirection::clientToServer) return;
      const std::size_t at = line.find(" UID FETCH ");
      if (at == std::string::npos) return;
      const std::string set = line.substr(at + 11, line.find(' ', at + 11) - at - 11);
      std::lock_guard lock(state->mutex);
      if (!set.empty() && set.find_first_not_of("0123456789") == std::string::npos)
        ++state->alone[static_cast<uint32_t>(std::stoul(set))];
      for (std::size_t start = 0; start < set.size();) {
        std::size_t end = set.find(',', start);
        if (end == std::string::npos) end = set.size();
        const std::string piece = set.substr(start, end - start);
        start = end + 1;
        // "n:*" is taken as n alone, not as every UID up to the largest.
        const std::size_t colon = piece.find(':');
        const std::string high = colon == std::string::npos ? "" : piece.substr(colon + 1);
        try {
          const auto low = static_cast<uint32_t>(std::stoul(piece.substr(0, colon)));
          const uint32_t upTo =
              high.empty() || high == "*" ? low : static_cast<uint32_t>(std::stoul(high));
          state->ranges.emplace_back(std::min(low, upTo), std::max(low, upTo));
        } catch (...) {
        }
      }
    };
  }
  /// Whether a fetch named uid.
  bool asked(uint32_t uid) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& [low, high] : state_->ranges)
      if (low <= uid && uid <= high) return true;
    return false;
  }
  /// How many fetches named uid alone.
  int alone(uint32_t uid) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->alone.find(uid);
    return found == state_->alone.end() ? 0 : found->second;
  }
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->ranges.clear();
    state_->alone.clear();
  }

private:
  struct State {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::map<uint32_t, int> alone;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// The syncError the engine reports for count unreadable messages in the mailbox.
inline std::string unreadableReport(int64_t count, const std::string& mailbox = "INBOX") {
  return MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                      unreadableMessagesDetail(mailbox, count))
      .errorDescription();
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
