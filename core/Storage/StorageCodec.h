#pragma once

// The one JSON encoder and decoder of every JSON value the store keeps (account configurations,
// outbox operations and their last errors, drafts, address and keyword lists, body structures).
// The stored form: compact, object members sorted by name, "/" written as "\/", dates as seconds
// since 2001-01-01 UTC, bytes as Base64. A stored format: change it only with a migration.
//
// Include this only from .cpp files: it pulls in the whole of nlohmann/json.

#include "Contracts/MailError.h"
#include "Support/JSON/Coding.h"
#include "Support/JSON/JSON.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

struct AccountConfig;
struct BodyPart;
class InternetMessageID;
struct MailAddress;
struct MessageFlags;
class OutboxOperation;
struct OutgoingMessage;

/// The name a decoding failure gives for T ("stored value is not decodable as <name>"). Defined
/// for the plain kinds, arrays, optionals and string-keyed maps of them, and the records below;
/// a record stored elsewhere specialises it next to its use.
template <class T>
struct StorageTypeName;

template <>
struct StorageTypeName<std::string> {
  static std::string name() { return "String"; }
};
template <>
struct StorageTypeName<int64_t> {
  static std::string name() { return "Int64"; }
};
template <>
struct StorageTypeName<bool> {
  static std::string name() { return "Bool"; }
};
template <>
struct StorageTypeName<double> {
  static std::string name() { return "Double"; }
};
template <>
struct StorageTypeName<Date> {
  static std::string name() { return "Date"; }
};
template <class T>
struct StorageTypeName<std::vector<T>> {
  static std::string name() { return "Array<" + StorageTypeName<T>::name() + ">"; }
};
template <class T>
struct StorageTypeName<std::optional<T>> {
  static std::string name() { return "Optional<" + StorageTypeName<T>::name() + ">"; }
};
template <class T>
struct StorageTypeName<std::map<std::string, T>> {
  static std::string name() { return "Dictionary<String, " + StorageTypeName<T>::name() + ">"; }
};

#define ZARODIDO_STORAGE_TYPE_NAME(Type)                                                           \
  template <>                                                                                      \
  struct StorageTypeName<Type> {                                                                   \
    static std::string name() { return #Type; }                                                    \
  };
ZARODIDO_STORAGE_TYPE_NAME(AccountConfig)
ZARODIDO_STORAGE_TYPE_NAME(BodyPart)
ZARODIDO_STORAGE_TYPE_NAME(InternetMessageID)
ZARODIDO_STORAGE_TYPE_NAME(MailAddress)
ZARODIDO_STORAGE_TYPE_NAME(MailError)
ZARODIDO_STORAGE_TYPE_NAME(MessageFlags)
ZARODIDO_STORAGE_TYPE_NAME(OutboxOperation)
ZARODIDO_STORAGE_TYPE_NAME(OutgoingMessage)
#undef ZARODIDO_STORAGE_TYPE_NAME

namespace StorageCodec {

namespace detail {
/// json::write with the stored-form defaults; any failure becomes storage/other "encode failed".
std::string writeStored(const json::Value& value);
/// Parses text; any failure becomes storage/corrupted "stored value is not decodable as <name>".
json::Value parseStored(std::string_view text, const std::string& typeName);
[[noreturn]] void throwNotDecodable(const std::string& typeName);
[[noreturn]] void throwEncodeFailed();
}  // namespace detail

/// The stored JSON text of value. Throws MailError storage/other "encode failed" when the value
/// has no JSON form (a NaN or infinite number, for instance) or its encoder throws.
template <class T>
std::string encodeString(const T& value) {
  json::Value encoded;
  try {
    if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      encoded = json::encodeBytes(value);
    } else {
      encoded = value;
    }
  } catch (...) {
    detail::throwEncodeFailed();
  }
  return detail::writeStored(encoded);
}

/// The stored JSON as bytes (for the BLOB columns); failures as encodeString.
template <class T>
std::vector<uint8_t> encode(const T& value) {
  const std::string text = encodeString(value);
  return std::vector<uint8_t>(text.begin(), text.end());
}

/// Decodes a T from stored JSON text. Throws MailError storage/corrupted "stored value is not
/// decodable as <typeName>" on any failure: text that is not JSON, or JSON of the wrong shape.
template <class T>
T decode(std::string_view text, const std::string& typeName) {
  const json::Value parsed = detail::parseStored(text, typeName);
  try {
    return json::decode<T>(parsed);
  } catch (...) {
    detail::throwNotDecodable(typeName);
  }
}

/// As above, naming T by StorageTypeName ("Array<MailAddress>", "AccountConfig", ...).
template <class T>
T decode(std::string_view text) {
  return decode<T>(text, StorageTypeName<T>::name());
}

/// As above for stored bytes (read as UTF-8 text).
template <class T>
T decode(const std::vector<uint8_t>& bytes) {
  return decode<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

/// The stored JSON text of an address list, byte for byte what encodeString gives for it
/// (`[{"email":"…","name":"…"}]`, name left out when absent), written directly without building
/// a JSON value: the sync stores four such lists per message. Never fails.
std::string encodeAddresses(const std::vector<MailAddress>& addresses);

/// The stored JSON text of a list of strings (keywords, Message-IDs), byte for byte what
/// encodeString gives for a std::vector<std::string> of them, in the order given. Never fails.
template <class Range, class Text>
std::string encodeStrings(const Range& items, Text&& textOf) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    json::appendString(out, textOf(item));
  }
  out += ']';
  return out;
}

/// The Message-IDs of a stored JSON list of strings, in order, keeping only the strings that
/// InternetMessageID::normalizing accepts. Never fails: text that is not such a list gives an
/// empty list.
std::vector<InternetMessageID> messageIDs(std::string_view text);

/// The strings of a stored JSON list (keywords, folder attributes) as a set. Never fails: text
/// that is not such a list gives an empty set.
std::set<std::string> stringSet(std::string_view text);

}  // namespace StorageCodec

}  // namespace zarodido
