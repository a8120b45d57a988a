#pragma once

// Sets of IMAP UIDs as IMAP commands name them: a list of contiguous ranges, one of which may be
// open-ended (":*"). Splitting a set into command-sized pieces is the IMAP client's job.

#include "Contracts/Identifiers.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <ranges>
#include <string>
#include <vector>

namespace zarodido {

/// A contiguous run of UIDs. Not normalised: a lower greater than upper is kept and printed as is.
struct UIDRange {
  IMAPUID lower;
  /// The last UID, inclusive; absent means open: lower and every greater UID (written "lower:*").
  std::optional<IMAPUID> upper;

  UIDRange() = default;
  /// Memberwise; pass std::nullopt as upper for an open range (or use from()).
  UIDRange(IMAPUID lower, std::optional<IMAPUID> upper) : lower(lower), upper(upper) {}
  /// The range of one UID: lower and upper are both uid.
  explicit UIDRange(IMAPUID uid) : lower(uid), upper(uid) {}
  /// The open range from uid on.
  static UIDRange from(IMAPUID uid) { return UIDRange(uid, std::nullopt); }

  /// "7:*" when open, "7" when upper equals lower, otherwise "lower:upper" in stored order.
  std::string imapString() const;

  friend bool operator==(const UIDRange&, const UIDRange&) = default;
};

struct UIDSet {
  /// The ranges in order. fromUIDs() makes closed, ascending, non-overlapping, non-adjacent ranges;
  /// a list given explicitly is kept exactly.
  std::vector<UIDRange> ranges;

  UIDSet() = default;
  /// Keeps the list exactly (order, overlaps, open ranges).
  explicit UIDSet(std::vector<UIDRange> ranges) : ranges(std::move(ranges)) {}
  /// The set of one UID.
  explicit UIDSet(IMAPUID uid) : ranges{UIDRange(uid)} {}

  /// From UIDs in any order with duplicates: sorted, deduplicated, runs of consecutive UIDs merged
  /// into one range. Never makes an open range; empty input gives the empty set. O(n log n).
  static UIDSet fromUIDs(std::vector<IMAPUID> uids);
  template <std::ranges::input_range R>
  requires std::same_as<std::ranges::range_value_t<R>, IMAPUID>
  static UIDSet fromUIDs(const R& uids) {
    return fromUIDs(std::vector<IMAPUID>(std::ranges::begin(uids), std::ranges::end(uids)));
  }

  bool isEmpty() const { return ranges.empty(); }
  /// Each range's imapString in list order joined with ","; "" for the empty set.
  std::string imapString() const;

  friend bool operator==(const UIDSet&, const UIDSet&) = default;
};

std::ostream& operator<<(std::ostream& out, const UIDRange& range);
std::ostream& operator<<(std::ostream& out, const UIDSet& set);

// JSON: a range is {"lower": n, "upper": n} ("upper" left out when absent); a set is
// {"ranges": [...]}. A missing "lower" or "ranges" throws json::DecodeError.
void to_json(json::Value& value, const UIDRange& range);
void from_json(const json::Value& value, UIDRange& range);
void to_json(json::Value& value, const UIDSet& set);
void from_json(const json::Value& value, UIDSet& set);

} // namespace zarodido

template <> struct std::hash<zarodido::UIDRange> {
  std::size_t operator()(const zarodido::UIDRange& range) const noexcept;
};
template <> struct std::hash<zarodido::UIDSet> {
  std::size_t operator()(const zarodido::UIDSet& set) const noexcept;
};
