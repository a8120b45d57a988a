#pragma once

// The identifier types: each wraps exactly one raw value so that the kinds of identity that cross
// the engine, store and session interfaces cannot be mixed up. No identifier validates its raw
// value: "", 0 and negative row ids are all kept as given.

#include "Contracts/SQLValue.h"
#include "Support/JSON/JSON.h"
#include "Support/Text/UUID.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

namespace zarodido {

/// One identifier type: Tag says whether it is ordered, can be generated and binds to SQL.
template <class Tag, class Raw> class Identifier {
public:
  using RawValue = Raw;

  /// A zero or empty raw value; exists so that records holding identifiers can be decoded into.
  Identifier() = default;
  explicit Identifier(Raw rawValue) : rawValue_(std::move(rawValue)) {}

  const Raw& rawValue() const { return rawValue_; }

  /// A new identifier holding a fresh random version-4 UUID in its canonical upper-case text
  /// (36 characters); throws std::system_error when the secure random source fails, never falling
  /// back to a weaker one.
  static Identifier generate() requires Tag::generatable {
    return Identifier(UUID::random().uuidString());
  }

  /// The raw text, or the decimal digits of the raw number (a minus sign only when negative).
  std::string description() const {
    if constexpr (std::is_same_v<Raw, std::string>) {
      return rawValue_;
    } else {
      return std::to_string(rawValue_);
    }
  }

  /// The raw value as an SQL parameter: text identifiers as text, numeric ones as integers; an
  /// unsigned 64-bit value above the signed maximum binds as 9223372036854775807.
  SQLValue sqlValue() const requires Tag::sqlBindable {
    if constexpr (std::is_same_v<Raw, std::string>) {
      return SQLValue::text(rawValue_);
    } else if constexpr (std::is_same_v<Raw, uint64_t>) {
      constexpr auto maxSigned = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      return SQLValue::int_(static_cast<int64_t>(rawValue_ > maxSigned ? maxSigned : rawValue_));
    } else {
      return SQLValue::int_(static_cast<int64_t>(rawValue_));
    }
  }

  bool operator==(const Identifier&) const = default;
  auto operator<=>(const Identifier& other) const requires Tag::ordered {
    return rawValue_ <=> other.rawValue_;
  }

  friend std::ostream& operator<<(std::ostream& out, const Identifier& id) {
    return out << id.description();
  }

private:
  Raw rawValue_{};
};

// JSON: the bare raw value (a string or a number). Decoding accepts only a value of the raw type
// and range and throws json::DecodeError otherwise. Defined for the ten identifier types below.
template <class Tag, class Raw> void to_json(json::Value& value, const Identifier<Tag, Raw>& id);
template <class Tag, class Raw> void from_json(const json::Value& value, Identifier<Tag, Raw>& id);

namespace identifier_tags {
struct TextID {
  static constexpr bool ordered = false;
  static constexpr bool generatable = true;
  static constexpr bool sqlBindable = true;
};
struct Account : TextID {};
struct Draft : TextID {};
struct OutboxItem : TextID {};
struct Secret {
  static constexpr bool ordered = false;
  static constexpr bool generatable = false;
  static constexpr bool sqlBindable = false;
};
struct OrderedNumber {
  static constexpr bool ordered = true;
  static constexpr bool generatable = false;
  static constexpr bool sqlBindable = true;
};
struct Folder : OrderedNumber {};
struct Message : OrderedNumber {};
struct Thread : OrderedNumber {};
struct UID : OrderedNumber {};
struct ModSequence : OrderedNumber {};
struct Validity {
  static constexpr bool ordered = false;
  static constexpr bool generatable = false;
  static constexpr bool sqlBindable = true;
};
} // namespace identifier_tags

/// One mail account; the key of its configuration, credentials, folders and messages.
using AccountID = Identifier<identifier_tags::Account, std::string>;
/// One draft saved through the engine.
using DraftID = Identifier<identifier_tags::Draft, std::string>;
/// One item of the durable outbox.
using OutboxItemID = Identifier<identifier_tags::OutboxItem, std::string>;
/// The name under which a credential store keeps a named secret; never the secret itself.
using SecretKey = Identifier<identifier_tags::Secret, std::string>;
/// A folder's row id in the store.
using FolderID = Identifier<identifier_tags::Folder, int64_t>;
/// A message's row id in the store (not the Message-ID header: that is InternetMessageID).
using MessageID = Identifier<identifier_tags::Message, int64_t>;
/// A thread's row id in the store.
using ThreadID = Identifier<identifier_tags::Thread, int64_t>;
/// The IMAP UID of a message within one folder.
using IMAPUID = Identifier<identifier_tags::UID, uint32_t>;
/// A folder's IMAP UIDVALIDITY; offers equality only, no ordering.
using UIDValidity = Identifier<identifier_tags::Validity, uint32_t>;
/// An IMAP CONDSTORE mod-sequence.
using ModSeq = Identifier<identifier_tags::ModSequence, uint64_t>;

static_assert(SQLBindable<AccountID> && SQLBindable<ModSeq> && !SQLBindable<SecretKey>);

} // namespace zarodido

template <class Tag, class Raw> struct std::hash<zarodido::Identifier<Tag, Raw>> {
  std::size_t operator()(const zarodido::Identifier<Tag, Raw>& id) const noexcept {
    return std::hash<Raw>{}(id.rawValue());
  }
};
