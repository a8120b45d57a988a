/*
 * Maintains the engine's memory: handled messages, hourly allowances and cached verdicts.
 * Per-workflow maps are keyed by id, while failures and verdicts use pair keys, whose shared
 * prefix lets one workflow's entries be removed as a range. The verdict cache holds two
 * structures, a map by key and a set ordered by time, and each change must touch both or trimming
 * would drop the wrong entries.
 */
#include "Workflows/WorkflowRunState.h"

#include <algorithm>

namespace zarodido {

namespace {

// Removes the entries of map whose key begins with prefix (keys sort together in a std::map).
template <class Map> void eraseWithPrefix(Map& map, const std::string& prefix) {
  // Jumps to the first key not below prefix and stops at the first that lacks it. Callers end the
  // prefix with "#", so forgetting wf_1 leaves wf_12#m alone.
  auto it = map.lower_bound(prefix);
  while (it != map.end() && it->first.compare(0, prefix.size(), prefix) == 0)
    it = map.erase(it);
}

std::vector<Date> withinHour(const std::vector<Date>& times, Date now) {
  const Date cutoff = now.addingTimeInterval(-WorkflowRunState::hour);
  std::vector<Date> kept;
  for (Date time : times) {
    // The comparison is strict: with now at 10,000 the cutoff is 6,400, so a call at 6,400 no
    // longer counts and one at 6,401 does.
    if (time > cutoff)
      kept.push_back(time);
  }
  return kept;
}

} // namespace

std::string WorkflowRunState::pairKey(const std::string& workflowID,
                                      const std::string& messageKey) {
  return workflowID + "#" + messageKey;
}

void WorkflowRunState::recordEvaluation(const std::string& messageKey,
                                        const std::string& workflowID, bool matched, Date at,
                                        double maxAge) {
  if (!evaluations)
    evaluations.emplace();
  evaluations->set(pairKey(workflowID, messageKey), WorkflowEvaluation{matched, at});
  evaluations->trim(at, maxAge, maxEvaluations);
}

bool WorkflowRunState::isAIPaused(const std::string& workflowID, Date now, int64_t limit) const {
  int64_t count = 0;
  if (aiCalls) {
    if (auto found = aiCalls->find(workflowID); found != aiCalls->end())
      count = static_cast<int64_t>(withinHour(found->second, now).size());
  }
  // No recorded calls count as zero, so a limit of 0 reads as paused even then.
  return count >= limit;
}

bool WorkflowRunState::reserveAI(const std::string& workflowID, int64_t count, Date now,
                                 int64_t limit) {
  if (!aiCalls)
    aiCalls.emplace();
  std::vector<Date>& times = (*aiCalls)[workflowID];
  // Old times are pruned before the test and stay pruned on refusal. The booking is all or
  // nothing: with limit 10 and 8 recent calls, a count of 2 fits, while 3 is refused and books
  // none.
  times = withinHour(times, now);
  if (static_cast<int64_t>(times.size()) + count > limit)
    return false;
  for (int64_t i = 0; i < count; ++i)
    times.push_back(now);
  return true;
}

void WorkflowRunState::markHandled(const std::string& messageKey, const std::string& workflowID) {
  std::vector<std::string>& keys = handled[workflowID];
  keys.push_back(messageKey);
  // Keys are appended at the back, so the surplus at the front is the oldest; the 1,001st key
  // pushes out the first.
  if (keys.size() > maxHandled)
    keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys.size() - maxHandled));
}

void WorkflowRunState::forget(const std::string& workflowID) {
  handled.erase(workflowID);
  lastScheduled.erase(workflowID);
  recentEffects.erase(workflowID);
  recentDrafts.erase(workflowID);
  const std::string prefix = workflowID + "#";
  if (failures)
    eraseWithPrefix(*failures, prefix);
  if (evaluations)
    evaluations->eraseWithPrefix(prefix);
  if (aiCalls)
    aiCalls->erase(workflowID);
}

void WorkflowRunState::forgetEvaluations(const std::string& workflowID) {
  if (evaluations)
    evaluations->eraseWithPrefix(workflowID + "#");
}

// ---- WorkflowEvaluations ----------------------------------------------------------------------

WorkflowEvaluations::WorkflowEvaluations(Map entries) : map_(std::move(entries)) {
  for (const auto& [key, evaluation] : map_)
    byTime_.emplace(evaluation.at.timeIntervalSinceReferenceDate, key);
}

void WorkflowEvaluations::set(const std::string& key, WorkflowEvaluation evaluation) {
  auto [it, inserted] = map_.try_emplace(key, evaluation);
  if (!inserted) {
    // The index pair is built from the old time, so it must be erased before that time is
    // overwritten; otherwise a stale pair would later evict the fresh verdict.
    byTime_.erase({it->second.at.timeIntervalSinceReferenceDate, key});
    it->second = evaluation;
  }
  byTime_.emplace(evaluation.at.timeIntervalSinceReferenceDate, key);
}

void WorkflowEvaluations::erase(const std::string& key) {
  const auto it = map_.find(key);
  if (it == map_.end())
    return;
  byTime_.erase({it->second.at.timeIntervalSinceReferenceDate, key});
  map_.erase(it);
}

void WorkflowEvaluations::eraseWithPrefix(const std::string& prefix) {
  auto it = map_.lower_bound(prefix);
  while (it != map_.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    // Reads the time and key from the map entry, so it has to precede the map erase that destroys
    // them.
    byTime_.erase({it->second.at.timeIntervalSinceReferenceDate, it->first});
    it = map_.erase(it);
  }
}

void WorkflowEvaluations::trim(Date now, double maxAge, std::size_t cap) {
  // Age alone removes nothing: up to cap entries are kept however old they are.
  if (map_.size() <= cap)
    return;
  // The entries too old are the oldest ones: they lead the time order.
  while (!byTime_.empty() && now.timeIntervalSince(Date(byTime_.begin()->first)) > maxAge) {
    // The key lives in the index's first pair, so the map entry goes first, while that string
    // still exists.
    map_.erase(byTime_.begin()->second);
    byTime_.erase(byTime_.begin());
  }
  while (map_.size() > cap) {
    map_.erase(byTime_.begin()->second);
    byTime_.erase(byTime_.begin());
  }
}

void WorkflowRunState::forgetEvaluationsOfEdited(const std::vector<Workflow>& from,
                                                 const std::vector<Workflow>& to) {
  // Holds pointers into from, which stays unchanged during the call; emplace ignores a repeated
  // id, so the first definition is the one compared.
  std::map<std::string, const WorkflowSpec*> before;
  for (const Workflow& workflow : from)
    before.emplace(workflow.id, &workflow.spec);
  for (const Workflow& workflow : to) {
    auto found = before.find(workflow.id);
    if (found != before.end() && !(*found->second == workflow.spec))
      forgetEvaluations(workflow.id);
  }
}

} // namespace zarodido
