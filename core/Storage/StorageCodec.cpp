/*
 * Turns stored values into JSON text and back, mapping failures to MailError. The shared encode
 * and decode steps end in the detail functions here, so a JSON library exception doesn't leave
 * under its own type. The two list readers build on decode and give an empty result where it
 * throws.
 */
#include "Storage/StorageCodec.h"

#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAddress.h"

namespace zarodido::StorageCodec {

namespace detail {

std::string writeStored(const json::Value& value) {
  try {
    return json::write(value);
  } catch (...) {
    throwEncodeFailed();
  }
}

json::Value parseStored(std::string_view text, const std::string& typeName) {
  try {
    return json::parse(text);
  } catch (...) {
    throwNotDecodable(typeName);
  }
}

void throwNotDecodable(const std::string& typeName) {
  throw MailError::storage(StorageFailureKind::corrupted,
                           "stored value is not decodable as " + typeName);
}

void throwEncodeFailed() { throw MailError::storage(StorageFailureKind::other, "encode failed"); }

}  // namespace detail

std::string encodeAddresses(const std::vector<MailAddress>& addresses) {
  // The members in the stored form's order: "email" sorts before "name".
  std::string out = "[";
  for (const MailAddress& address : addresses) {
    // A size above 1 means an object already follows the opening bracket. Emails x and y, the
    // second named Y, give [{"email":"x"},{"email":"y","name":"Y"}]; an empty list gives [].
    if (out.size() > 1) out += ',';
    out += "{\"email\":";
    json::appendString(out, address.email);
    if (address.name) {
      out += ",\"name\":";
      json::appendString(out, *address.name);
    }
    out += '}';
  }
  out += ']';
  return out;
}

std::set<std::string> stringSet(std::string_view text) {
  try {
    const auto list = decode<std::vector<std::string>>(text);
    return std::set<std::string>(list.begin(), list.end());
  } catch (const MailError&) {
    // Catching MailError is enough, since decode turns parse and shape failures alike into it.
    return {};
  }
}

std::vector<InternetMessageID> messageIDs(std::string_view text) {
  std::vector<std::string> strings;
  try {
    strings = decode<std::vector<std::string>>(text);
  } catch (const MailError&) {
    return {};
  }
  std::vector<InternetMessageID> ids;
  ids.reserve(strings.size());
  for (const std::string& candidate : strings) {
    // A rejected string is dropped alone, so the result can be shorter than the stored list.
    if (auto id = InternetMessageID::normalizing(candidate)) ids.push_back(std::move(*id));
  }
  return ids;
}

}  // namespace zarodido::StorageCodec
