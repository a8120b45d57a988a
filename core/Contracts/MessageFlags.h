#pragma once

// The state flags of one message (IMAP system flags as bits, plus keywords) and how a change of
// flags applies to the flags a message already has.

#include "Support/JSON/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

namespace zarodido {

template <class E> std::optional<E> fromString(std::string_view text);

/// How flags F apply to a message's flags: add F, remove F, or replace with F.
enum class FlagOperation { add, remove, replace };

/// "add", "remove", "replace".
std::string_view toString(FlagOperation operation);
template <> std::optional<FlagOperation> fromString<FlagOperation>(std::string_view text);
std::ostream& operator<<(std::ostream& out, FlagOperation operation);
/// JSON: the text; any other text (including "Add") throws json::DecodeError.
void to_json(json::Value& value, FlagOperation operation);
void from_json(const json::Value& value, FlagOperation& operation);

struct MessageFlags {
  /// The system flags as a bit set over a signed 64-bit integer. Any integer is accepted; bits
  /// without a name survive unchanged.
  struct System {
    int64_t rawValue = 0;

    constexpr System() = default;
    constexpr explicit System(int64_t rawValue) : rawValue(rawValue) {}
    /// The union of the members' bits.
    constexpr System(std::initializer_list<System> members) {
      for (System member : members)
        rawValue |= member.rawValue;
    }

    static const System seen;
    static const System answered;
    static const System flagged;
    static const System deleted;
    static const System draft;

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(System other) const {
      return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr System union_(System other) const { return System(rawValue | other.rawValue); }
    constexpr System intersection(System other) const { return System(rawValue & other.rawValue); }
    constexpr System symmetricDifference(System other) const {
      return System(rawValue ^ other.rawValue);
    }
    constexpr System subtracting(System other) const { return System(rawValue & ~other.rawValue); }
    constexpr bool isSubset(System other) const { return (rawValue & ~other.rawValue) == 0; }
    constexpr bool isSuperset(System other) const { return other.isSubset(*this); }
    constexpr bool isDisjoint(System other) const { return (rawValue & other.rawValue) == 0; }

    /// Adds member's bits; true when member was not wholly contained before.
    constexpr bool insert(System member) {
      bool inserted = !contains(member);
      rawValue |= member.rawValue;
      return inserted;
    }
    /// Clears member's bits; returns the bits that were set and are now cleared, or no value when
    /// none of them was set.
    constexpr std::optional<System> remove(System member) {
      System removed = intersection(member);
      rawValue &= ~member.rawValue;
      if (removed.isEmpty())
        return std::nullopt;
      return removed;
    }
    /// Adds member's bits; returns the bits of member that were already set, or no value.
    constexpr std::optional<System> update(System member) {
      System previous = intersection(member);
      rawValue |= member.rawValue;
      if (previous.isEmpty())
        return std::nullopt;
      return previous;
    }

    friend constexpr System operator|(System a, System b) { return a.union_(b); }
    friend constexpr System operator&(System a, System b) { return a.intersection(b); }
    friend constexpr System operator^(System a, System b) { return a.symmetricDifference(b); }
    friend constexpr System operator-(System a, System b) { return a.subtracting(b); }
    friend constexpr bool operator==(System, System) = default;
  };

  System system;
  /// As the server spells them; no duplicates, no order.
  std::set<std::string> keywords;

  MessageFlags() = default;
  MessageFlags(System system, std::set<std::string> keywords)
      : system(system), keywords(std::move(keywords)) {}

  bool isSeen() const { return system.contains(System::seen); }
  bool isAnswered() const { return system.contains(System::answered); }
  bool isFlagged() const { return system.contains(System::flagged); }
  bool isDeleted() const { return system.contains(System::deleted); }
  bool isDraft() const { return system.contains(System::draft); }

  /// These flags after operation with flags: add sets the bits and adds each keyword whose lower
  /// case differs from that of every present keyword; remove clears the bits and drops every
  /// keyword whose lower case matches one of flags' keywords; replace gives flags.
  MessageFlags applying(FlagOperation operation, const MessageFlags& flags) const;

  friend bool operator==(const MessageFlags&, const MessageFlags&) = default;
};

inline constexpr MessageFlags::System MessageFlags::System::seen(int64_t{1});
inline constexpr MessageFlags::System MessageFlags::System::answered(int64_t{2});
inline constexpr MessageFlags::System MessageFlags::System::flagged(int64_t{4});
inline constexpr MessageFlags::System MessageFlags::System::deleted(int64_t{8});
inline constexpr MessageFlags::System MessageFlags::System::draft(int64_t{16});

std::ostream& operator<<(std::ostream& out, const MessageFlags& flags);

/// JSON: {"system": <integer>, "keywords": [<texts>]}; both required; "system" any signed 64-bit
/// integer. Anything else throws json::DecodeError.
void to_json(json::Value& value, const MessageFlags& flags);
void from_json(const json::Value& value, MessageFlags& flags);

} // namespace zarodido

template <> struct std::hash<zarodido::MessageFlags::System> {
  std::size_t operator()(zarodido::MessageFlags::System system) const noexcept {
    return std::hash<int64_t>{}(system.rawValue);
  }
};
template <> struct std::hash<zarodido::MessageFlags> {
  std::size_t operator()(const zarodido::MessageFlags& flags) const noexcept;
};
