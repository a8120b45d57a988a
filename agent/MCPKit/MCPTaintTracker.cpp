/*
 * Keeps one record per session key under a single mutex: the messages that session has read and
 * the times of its recent changes. recordRead fills the reading side, snapshot reports it, and
 * labelWrite takes the caller's taint flag and paces changes against the same record's list of
 * times. recordRead and snapshot first expire old sessions, so a lookup there never finds one that
 * is past the idle limit.
 */
#include "MCPKit/MCPTaintTracker.h"

#include "Support/Concurrency/Clock.h"

#include <algorithm>

namespace mcpkit {

MCPTaintTracker::MCPTaintTracker(std::shared_ptr<zarodido::Clock> clock)
    : clock_(std::move(clock)) {}

// The caller must hold lock_; std::mutex is not recursive, so locking again here would deadlock.
// Sessions that have read mail leave here only through the idle limit, even above the cap: with
// 260 sessions of which 2 have read nothing, the excess is 4 but just those 2 go.
void MCPTaintTracker::expireLocked(Date now) {
  std::erase_if(sessions_, [&](const auto& entry) {
    return now.timeIntervalSince(entry.second.lastTouched) >= idleExpirySeconds;
  });
  if (sessions_.size() <= sessionCap)
    return;
  std::vector<std::map<std::string, Session>::iterator> clean;
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
    if (it->second.total == 0)
      clean.push_back(it);
  std::sort(clean.begin(), clean.end(), [](const auto& a, const auto& b) {
    return a->second.lastTouched < b->second.lastTouched;
  });
  const std::size_t excess = sessions_.size() - sessionCap;
  // Erasing from a std::map leaves iterators to its other elements valid, so the collected ones
  // stay usable through the loop.
  for (std::size_t i = 0; i < std::min(excess, clean.size()); ++i)
    sessions_.erase(clean[i]);
}

void MCPTaintTracker::recordRead(const std::string& session,
                                 const std::vector<MCPMailRead>& reads) {
  if (reads.empty())
    return;
  std::lock_guard guard(lock_);
  const Date now = clock_->now();
  // Expiry has to come before try_emplace: a new session has a total of 0 and could be dropped
  // itself, leaving the reference below dangling.
  expireLocked(now);
  auto [it, created] = sessions_.try_emplace(session);
  Session& s = it->second;
  if (created)
    s.lastTouched = now;
  for (const MCPMailRead& read : reads) {
    if (!s.seen.insert(read.id).second)
      continue;
    ++s.total;
    if (s.reads.size() < maxListedReads)
      s.reads.push_back(read);
  }
  s.lastTouched = now;
}

MCPTaintTracker::Snapshot MCPTaintTracker::snapshot(const std::string& session) {
  std::lock_guard guard(lock_);
  const Date now = clock_->now();
  expireLocked(now);
  auto it = sessions_.find(session);
  if (it == sessions_.end())
    return {};
  it->second.lastTouched = now;
  return Snapshot{it->second.total > 0, it->second.reads, it->second.total};
}

MCPTaintTracker::LabelDecision MCPTaintTracker::labelWrite(const std::string& session,
                                                           bool tainted) {
  std::lock_guard guard(lock_);
  const Date now = clock_->now();
  auto [it, created] = sessions_.try_emplace(session);
  Session& s = it->second;
  std::erase_if(s.flagged, [&](Date t) { return now.timeIntervalSince(t) >= changeWindowSeconds; });
  s.lastTouched = now;
  // Both caps are held against the same list, so 30 changes made while untainted already use up
  // the tainted allowance.
  const std::size_t cap = tainted ? changesPerHourTainted : changesPerHourClean;
  if (s.flagged.size() >= cap)
    return LabelDecision::refuse;
  // Counted before this change is added, so the fourth tainted change within 600 seconds is the
  // first that needs approval.
  const auto recent = std::count_if(s.flagged.begin(), s.flagged.end(), [&](Date t) {
    return now.timeIntervalSince(t) < paceWindowSeconds;
  });
  s.flagged.push_back(now);
  return tainted && static_cast<std::size_t>(recent) >= paceBeforeConfirm ? LabelDecision::confirm
                                                                          : LabelDecision::allow;
}

void MCPTaintTracker::clear(const std::optional<std::string>& harness) {
  std::lock_guard guard(lock_);
  if (!harness) {
    sessions_.clear();
    return;
  }
  // The "|" keeps the id "ab" from also matching the keys of "abc".
  const std::string prefix = *harness + "|";
  std::erase_if(sessions_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

std::size_t MCPTaintTracker::taintedSessionCount() const {
  std::lock_guard guard(lock_);
  return static_cast<std::size_t>(
      std::count_if(sessions_.begin(), sessions_.end(),
                    [](const auto& entry) { return entry.second.total > 0; }));
}

std::string MCPTaintTracker::key(std::string_view harness,
                                 const std::optional<std::string>& session) {
  // Disallowed characters are dropped, not replaced: "a_b/1" becomes "ab1".
  std::string cleaned;
  if (session) {
    for (char c : *session) {
      const bool allowed =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (allowed && cleaned.size() < 64)
        cleaned += c;
    }
  }
  return std::string(harness) + "|" + (cleaned.empty() ? "default" : cleaned);
}

} // namespace mcpkit
