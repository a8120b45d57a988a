#pragma once

// Measuring what a store call costs without a clock: the number of SQLite virtual-machine steps
// its statements take, which is the same on every machine. A call whose steps grow with the
// mailbox (a scan where a lookup was meant) shows it at two sizes, however fast the machine is.
// And the table statistics a planner may meet: none, or deliberately misleading ones, so a test
// can show that a statement's plan does not hang on them.

#include "Storage/SQLiteDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zarodido::storage_test {

/// The virtual-machine steps (as SQLite's progress callback counts them) that body's statements
/// take on db.
template <class Body>
int64_t virtualMachineSteps(SQLiteDatabase& db, Body&& body) {
  int64_t steps = 0;
  sqlite3_progress_handler(
      db.rawHandle(), 1,
      [](void* counter) {
        ++*static_cast<int64_t*>(counter);
        return 0;
      },
      &steps);
  try {
    body();
  } catch (...) {
    sqlite3_progress_handler(db.rawHandle(), 0, nullptr, nullptr);
    throw;
  }
  sqlite3_progress_handler(db.rawHandle(), 0, nullptr, nullptr);
  return steps;
}

/// The table statistics a store is planned with.
enum class PlannerStatistics {
  /// None: the store never runs ANALYZE.
  none,
  /// Gathered by ANALYZE on the store as it is now.
  gathered,
  /// Written to mislead: every index that serves the store's lookups (thread, participant,
  /// subject, reference) claims to match almost every row, and the folder and account indexes
  /// claim to single rows out.
  misleading,
};

inline const std::vector<PlannerStatistics> allPlannerStatistics = {
    PlannerStatistics::none, PlannerStatistics::gathered, PlannerStatistics::misleading};

/// The name of a test run under the statistics.
inline std::string plannerStatisticsName(const testing::TestParamInfo<PlannerStatistics>& info) {
  switch (info.param) {
  case PlannerStatistics::none:
    return "NoStatistics";
  case PlannerStatistics::gathered:
    return "GatheredStatistics";
  case PlannerStatistics::misleading:
    return "MisleadingStatistics";
  }
  return "Unknown";
}

/// Gives db the statistics and makes SQLite load them.
inline void usePlannerStatistics(SQLiteDatabase& db, PlannerStatistics statistics) {
  if (statistics == PlannerStatistics::none)
    return;
  db.execute("ANALYZE");
  if (statistics == PlannerStatistics::misleading) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"idx_messages_thread", "1000000 1000000"},
        {"idx_messages_account_msgid", "1000000 1000000 1000000"},
        {"idx_messages_account_subject", "1000000 1 1000000"},
        {"idx_messages_folder_date", "1000000 1 1 1"},
        {"idx_messages_folder_state", "1000000 1 1 1"},
        {"idx_participants_email", "1000000 1000000 1"},
        {"idx_refs_key", "1000000 1000000"},
    };
    db.execute("DELETE FROM sqlite_stat1");
    for (const auto& [index, stat] : rows) {
      const std::string table = index.rfind("idx_participants", 0) == 0 ? "participants"
                                : index.rfind("idx_refs", 0) == 0      ? "message_refs"
                                                                       : "messages";
      db.run("INSERT INTO sqlite_stat1(tbl, idx, stat) VALUES (?, ?, ?)", {table, index, stat});
    }
  }
  db.execute("ANALYZE sqlite_schema");  // makes the planner read the statistics again
}

}  // namespace zarodido::storage_test
