#pragma once

// What each agent client has read of the user's mail, and the pace of its label and read-state
// changes. An agent that has read mail counts as mail-influenced: its writes then need the user's
// approval more often, and it may make fewer of them. In memory only; a restart forgets it.

#include "MCPKit/MCPCommon.h"
#include "MCPKit/MCPMailRead.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {
class Clock;
}

namespace mcpkit {

/// One lock guards every session; every operation but key() takes it for its whole run and reads
/// the clock under it, so two changes decided at the same moment are counted one after the other.
/// No operation fails. Bounds: 20 listed reads per session, the changes of one hour (at most 300
/// times), sessions idle for 12 hours expire, and beyond 256 sessions the least recently used ones
/// that have read nothing are dropped. A session's set of seen handles grows with every distinct
/// message it reads until it expires.
class MCPTaintTracker {
public:
  struct Snapshot {
    /// The session has read at least one message.
    bool tainted = false;
    /// The first 20 distinct messages read, in the order first read.
    std::vector<MCPMailRead> reads;
    /// Distinct messages read.
    int64_t total = 0;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  enum class LabelDecision { allow, confirm, refuse };

  static constexpr std::size_t maxListedReads = 20;
  static constexpr std::size_t sessionCap = 256;
  static constexpr double idleExpirySeconds = 43200;
  static constexpr double changeWindowSeconds = 3600;
  static constexpr std::size_t changesPerHourClean = 300;
  static constexpr std::size_t changesPerHourTainted = 30;
  static constexpr double paceWindowSeconds = 600;
  static constexpr std::size_t paceBeforeConfirm = 3;

  explicit MCPTaintTracker(std::shared_ptr<zarodido::Clock> clock);

  /// Records that these messages were handed to the agent: new handles count in the total and
  /// are listed while fewer than 20 are; seen ones change nothing but the session's last use. An
  /// empty list does nothing at all.
  void recordRead(const std::string& session, const std::vector<MCPMailRead>& reads);

  /// The session as it is now, marking it used; an unknown session gives a clean snapshot and is
  /// not created.
  Snapshot snapshot(const std::string& session);

  /// Decides on one label or read-state change and counts it. `tainted` is the caller's word (the
  /// call's snapshot). Refuses when the last hour already holds 30 changes (tainted) or 300 (not
  /// tainted), without counting this one; otherwise counts it and asks for approval when tainted
  /// and 3 or more earlier changes fall within the last 600 seconds.
  LabelDecision labelWrite(const std::string& session, bool tainted);

  /// Forgets the sessions whose key begins with the harness id and "|", or every session.
  void clear(const std::optional<std::string>& harness);

  /// Sessions that have read at least one message.
  std::size_t taintedSessionCount() const;

  /// The harness id, "|", and the session text reduced to ASCII letters, digits and "-" and cut to
  /// 64 characters, or "default" when nothing is left or there is no session text.
  static std::string key(std::string_view harness, const std::optional<std::string>& session);

private:
  struct Session {
    std::vector<MCPMailRead> reads;
    int64_t total = 0;
    std::set<std::string> seen;
    std::deque<Date> flagged;
    Date lastTouched;
  };

  void expireLocked(Date now);

  std::shared_ptr<zarodido::Clock> clock_;
  mutable std::mutex lock_;
  std::map<std::string, Session> sessions_;
};

} // namespace mcpkit
