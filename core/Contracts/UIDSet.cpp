/*
 * Builds UID sets and converts them to IMAP text, JSON and hashes. A set's text and JSON are
 * assembled from those of its ranges, in stored order. Only fromUIDs sorts and merges; the other
 * paths keep ranges as they are given.
 */
#include "Contracts/UIDSet.h"

#include "Support/JSON/Coding.h"

#include <algorithm>
#include <limits>

namespace zarodido {

std::string UIDRange::imapString() const {
  std::string text = lower.description();
  if (!upper)
    return text + ":*";
  if (*upper == lower)
    return text;
  return text + ":" + upper->description();
}

UIDSet UIDSet::fromUIDs(std::vector<IMAPUID> uids) {
  // Merging looks only at the last range, so it needs ascending input without duplicates:
  // 5,3,4,4,9 becomes 3,4,5,9 and ends as "3:5,9".
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  UIDSet set;
  for (IMAPUID uid : uids) {
    if (!set.ranges.empty()) {
      UIDRange& last = set.ranges.back();
      // The maximum is ruled out before adding 1, which would otherwise wrap to 0.
      if (last.upper && last.upper->rawValue() != std::numeric_limits<uint32_t>::max() &&
          uid.rawValue() == last.upper->rawValue() + 1) {
        last.upper = uid;
        continue;
      }
    }
    set.ranges.push_back(UIDRange(uid));
  }
  return set;
}

std::string UIDSet::imapString() const {
  std::string text;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0)
      text += ',';
    text += ranges[i].imapString();
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const UIDRange& range) {
  return out << range.imapString();
}
std::ostream& operator<<(std::ostream& out, const UIDSet& set) {
  return out << "UIDSet(" << set.imapString() << ")";
}

void to_json(json::Value& value, const UIDRange& range) {
  value = json::Value::object();
  value["lower"] = range.lower;
  json::putOptional(value, "upper", range.upper);
}

void from_json(const json::Value& value, UIDRange& range) {
  // A missing "upper" reads back as an open range, and the bounds are not reordered.
  range = UIDRange(json::decodeField<IMAPUID>(value, "lower"),
                   json::decodeOptionalField<IMAPUID>(value, "upper"));
}

void to_json(json::Value& value, const UIDSet& set) {
  json::Value ranges = json::Value::array();
  for (const auto& range : set.ranges)
    ranges.push_back(range);
  value = json::Value::object();
  value["ranges"] = std::move(ranges);
}

void from_json(const json::Value& value, UIDSet& set) {
  set = UIDSet(json::decodeArray<UIDRange>(json::field(value, "ranges")));
}

} // namespace zarodido

std::size_t
std::hash<zarodido::UIDRange>::operator()(const zarodido::UIDRange& range) const noexcept {
  std::size_t seed = std::hash<zarodido::IMAPUID>{}(range.lower);
  // Adding 1 separates an upper that hashes to 0 from an absent one.
  std::size_t upper = range.upper ? std::hash<zarodido::IMAPUID>{}(*range.upper) + 1 : 0;
  return seed ^ (upper + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t std::hash<zarodido::UIDSet>::operator()(const zarodido::UIDSet& set) const noexcept {
  std::size_t seed = set.ranges.size();
  for (const auto& range : set.ranges) {
    // Mixing in the shifted seed makes the result depend on range order, as equality does.
    seed ^=
        std::hash<zarodido::UIDRange>{}(range) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
