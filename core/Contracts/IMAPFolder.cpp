/*
 * Decides whether a listed mailbox can be opened and converts folders to and from JSON. Decoding
 * fills a local folder and moves it out at the end, so a throw leaves the target unchanged.
 */
#include "Contracts/IMAPFolder.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

bool IMAPFolder::isSelectable() const {
  // The match is exact and relies on attributes being stored in lower case without the backslash.
  return !attributes.contains("noselect") && !attributes.contains("nonexistent");
}

void to_json(json::Value& value, const IMAPFolder& folder) {
  value = json::Value::object();
  value["path"] = folder.path;
  json::putOptional(value, "delimiter", folder.delimiter);
  value["attributes"] = folder.attributes;
  value["role"] = folder.role;
}

void from_json(const json::Value& value, IMAPFolder& folder) {
  IMAPFolder result;
  result.path = json::decodeField<std::string>(value, "path");
  result.delimiter = json::decodeOptionalField<std::string>(value, "delimiter");
  for (auto& attribute : json::decodeArray<std::string>(json::field(value, "attributes"))) {
    result.attributes.insert(std::move(attribute));
  }
  result.role = json::decodeField<FolderRole>(value, "role");
  folder = std::move(result);
}

} // namespace zarodido
