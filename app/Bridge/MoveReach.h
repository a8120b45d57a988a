#pragma once

#include "Contracts/Identifiers.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace brisvane {

/// The messages a step may move: those of its rows, and with `whole` the rest of their
/// conversations in their folders, which a move takes along (the engine tells which when the step
/// runs, so the app orders by what it may take).
struct MoveReach {
  std::set<int64_t> rows;
  /// The conversations of the rows, as far as the app's lists know them.
  std::set<zarodido::ThreadID> threads;
  bool whole = false;
  /// The conversation of one of the rows is not known to the app (a message no list shows, such
  /// as a notification's): it may be one that an earlier or later whole move takes.
  bool unknown = false;
  /// The user moves the rows from the Archive, where the app lists the archives it owes (a whole
  /// conversation's move from another folder leaves those messages where the user put them).
  bool fromArchive = false;

  bool overlaps(const MoveReach& other) const {
    const auto shares = [](const auto& a, const auto& b) {
      return std::any_of(a.begin(), a.end(), [&](const auto& x) { return b.contains(x); });
    };
    if (shares(rows, other.rows)) return true;
    if (!whole && !other.whole) return false;
    return shares(threads, other.threads) || (whole && other.unknown) || (other.whole && unknown);
  }
};

} // namespace brisvane
