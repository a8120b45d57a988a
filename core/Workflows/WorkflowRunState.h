#pragma once

#include "Support/Time/Date.h"
#include "Workflows/Workflow.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {

/// One cached verdict of a workflow's conditions on a message, and when it was reached.
struct WorkflowEvaluation {
  bool matched = false;
  Date at;

  friend bool operator==(const WorkflowEvaluation&, const WorkflowEvaluation&) = default;
};

/// The cache of verdicts: a map from pair key to WorkflowEvaluation that also keeps its entries in
/// the order of their times, so that trimming the oldest costs O(log n) per entry instead of a
/// pass over the whole cache. Read it like a std::map; change it only through its operations.
/// Equal when the maps are equal.
class WorkflowEvaluations {
public:
  using Map = std::map<std::string, WorkflowEvaluation>;

  WorkflowEvaluations() = default;
  explicit WorkflowEvaluations(Map entries);

  const Map& entries() const { return map_; }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }
  Map::const_iterator find(const std::string& key) const { return map_.find(key); }
  bool contains(const std::string& key) const { return map_.contains(key); }
  /// Throws std::out_of_range for a key it does not hold.
  const WorkflowEvaluation& at(const std::string& key) const { return map_.at(key); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  /// Sets the entry under key, replacing an earlier one.
  void set(const std::string& key, WorkflowEvaluation evaluation);
  void erase(const std::string& key);
  /// Removes every entry whose key begins with prefix.
  void eraseWithPrefix(const std::string& prefix);
  /// When more than cap entries are held: removes those more than maxAge seconds older than
  /// `now`, then, while more than cap remain, the oldest (among equal times, the smallest key).
  void trim(Date now, double maxAge, std::size_t cap);

  friend bool operator==(const WorkflowEvaluations& a, const WorkflowEvaluations& b) {
    return a.map_ == b.map_;
  }

private:
  Map map_;
  std::set<std::pair<double, std::string>> byTime_;
};

/// The workflow engine's memory between calls, kept by the app and handed to every engine call
/// for update. Keys: the workflow key is a workflow's id; the pair key is the workflow id, "#" and
/// a message key (a message id, or for a no-reply conversation its thread id, "#" and the head's
/// id). Caps bound it whatever the volume of mail: 1,000 message keys per workflow in `handled`,
/// 4,000 cached verdicts in all, AI-call times of the last hour only.
///
/// A plain value without locks; one engine call at a time may use it. An absent optional map
/// reads as empty, and an absent map differs from an empty one in equality.
struct WorkflowRunState {
  /// Per workflow, the message keys it is done with, oldest first (at most maxHandled).
  std::map<std::string, std::vector<std::string>> handled;
  /// Per workflow, the schedule occurrence its last digest served.
  std::map<std::string, Date> lastScheduled;
  /// Per workflow, one time per effect counted against effectsPerHour.
  std::map<std::string, std::vector<Date>> recentEffects;
  /// Per workflow, one time per draft counted against draftsPerHour.
  std::map<std::string, std::vector<Date>> recentDrafts;
  /// Per pair key, the failed runs so far.
  std::optional<std::map<std::string, int64_t>> failures;
  /// Per pair key, the cached verdict (at most maxEvaluations after any recordEvaluation).
  std::optional<WorkflowEvaluations> evaluations;
  /// Per workflow, one time per AI call reserved.
  std::optional<std::map<std::string, std::vector<Date>>> aiCalls;

  static constexpr std::size_t maxHandled = 1000;
  static constexpr std::size_t maxEvaluations = 4000;
  /// The sliding window of every hourly allowance, in seconds.
  static constexpr double hour = 3600;

  /// The pair key of a workflow and a message key: workflowID + "#" + messageKey.
  static std::string pairKey(const std::string& workflowID, const std::string& messageKey);

  /// Caches the verdict under the pair key (replacing an earlier one). Past maxEvaluations
  /// entries it drops those more than maxAge seconds older than `at`, then, if still too many, the
  /// oldest until maxEvaluations remain (among equal times, which go first is not defined).
  void recordEvaluation(const std::string& messageKey, const std::string& workflowID, bool matched,
                        Date at, double maxAge);
  /// True when the workflow's AI calls later than now − 3,600 s number at least limit. Changes
  /// nothing.
  bool isAIPaused(const std::string& workflowID, Date now, int64_t limit) const;
  /// Keeps only the workflow's AI calls later than now − 3,600 s; books `count` calls at now and
  /// returns true when that stays within limit, otherwise books nothing and returns false. Creates
  /// `aiCalls` when absent, also when refusing.
  bool reserveAI(const std::string& workflowID, int64_t count, Date now, int64_t limit);
  /// Appends the message key to the workflow's handled list (no check for repeats), dropping the
  /// oldest beyond maxHandled.
  void markHandled(const std::string& messageKey, const std::string& workflowID);
  /// Drops everything remembered about one workflow (pair keys with its id and "#").
  void forget(const std::string& workflowID);
  /// Drops the cached verdicts of one workflow.
  void forgetEvaluations(const std::string& workflowID);
  /// Drops the cached verdicts of every workflow whose definition differs between the old list
  /// (first occurrence of an id wins) and the new one. Workflows in only one list keep theirs.
  void forgetEvaluationsOfEdited(const std::vector<Workflow>& from,
                                 const std::vector<Workflow>& to);

  friend bool operator==(const WorkflowRunState&, const WorkflowRunState&) = default;
};

} // namespace zarodido
