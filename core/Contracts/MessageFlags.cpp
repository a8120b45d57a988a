/*
 * Converts flag operations and message flags to and from text and JSON, and works out the flags
 * that result from a change. System flags are combined as bits, while keywords are matched by
 * their lower case but kept as spelled. Equality and hashing use the exact spelling, so "Work" and
 * "work" are one keyword to a change but two different values in a comparison.
 */
#include "Contracts/MessageFlags.h"

#include "Support/JSON/Coding.h"
#include "Support/Text/Unicode.h"

#include <array>
#include <unordered_set>

namespace zarodido {

namespace {
// Indexed by the enumerator's number in both directions, so the order must match the declaration
// of FlagOperation.
constexpr std::array<std::string_view, 3> flagOperationNames = {"add", "remove", "replace"};

std::unordered_set<std::string> lowercasedKeywords(const std::set<std::string>& keywords) {
  std::unordered_set<std::string> lowered;
  for (const auto& keyword : keywords)
    lowered.insert(text::lowercased(keyword));
  return lowered;
}
} // namespace

std::string_view toString(FlagOperation operation) {
  // at() throws std::out_of_range for a value outside the enumeration.
  return flagOperationNames.at(static_cast<size_t>(operation));
}

template <> std::optional<FlagOperation> fromString<FlagOperation>(std::string_view text) {
  for (size_t i = 0; i < flagOperationNames.size(); ++i) {
    if (flagOperationNames[i] == text)
      return static_cast<FlagOperation>(i);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, FlagOperation operation) {
  return out << toString(operation);
}

void to_json(json::Value& value, FlagOperation operation) {
  value = std::string(toString(operation));
}

void from_json(const json::Value& value, FlagOperation& operation) {
  operation = json::decodeRawValue<FlagOperation>(value, "FlagOperation", &fromString<FlagOperation>);
}

MessageFlags MessageFlags::applying(FlagOperation operation, const MessageFlags& flags) const {
  switch (operation) {
  case FlagOperation::add: {
    MessageFlags result = *this;
    result.system = system | flags.system;
    // Taken once from the existing keywords, whose spelling wins: adding "work" to "Work" leaves
    // only "Work".
    auto present = lowercasedKeywords(keywords);
    for (const auto& keyword : flags.keywords) {
      if (!present.contains(text::lowercased(keyword)))
        result.keywords.insert(keyword);
    }
    return result;
  }
  case FlagOperation::remove: {
    MessageFlags result;
    // Clears only the given bits: 5 minus 4 leaves 1, and bits not set before have no effect.
    result.system = system - flags.system;
    auto dropped = lowercasedKeywords(flags.keywords);
    for (const auto& keyword : keywords) {
      if (!dropped.contains(text::lowercased(keyword)))
        result.keywords.insert(keyword);
    }
    return result;
  }
  case FlagOperation::replace:
    return flags;
  }
  return flags;
}

std::ostream& operator<<(std::ostream& out, const MessageFlags& flags) {
  out << "MessageFlags(system: " << flags.system.rawValue << ", keywords: [";
  bool first = true;
  for (const auto& keyword : flags.keywords) {
    out << (first ? "" : ", ") << '"' << keyword << '"';
    first = false;
  }
  return out << "])";
}

void to_json(json::Value& value, const MessageFlags& flags) {
  json::Value keywords = json::Value::array();
  for (const auto& keyword : flags.keywords)
    keywords.push_back(keyword);
  // The array was filled in the set's sorted order, so equal flags give the same keyword list.
  value = json::Value::object();
  value["system"] = flags.system.rawValue;
  value["keywords"] = std::move(keywords);
}

void from_json(const json::Value& value, MessageFlags& flags) {
  auto system = json::decodeField<int64_t>(value, "system");
  auto keywords = json::decodeArray<std::string>(json::field(value, "keywords"));
  // Assigned only after both members have decoded, so a throw leaves the target unchanged.
  // Repeated keywords collapse in the set.
  flags = MessageFlags(MessageFlags::System(system),
                       std::set<std::string>(keywords.begin(), keywords.end()));
}

} // namespace zarodido

std::size_t
std::hash<zarodido::MessageFlags>::operator()(const zarodido::MessageFlags& flags) const noexcept {
  std::size_t seed = std::hash<int64_t>{}(flags.system.rawValue);
  for (const auto& keyword : flags.keywords) {
    // The mix depends on order, which works because the set iterates sorted: equal flags feed
    // their keywords in the same sequence and get equal hashes.
    seed ^= std::hash<std::string>{}(keyword) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
