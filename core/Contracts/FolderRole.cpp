/*
 * Maps folder roles to their texts and back through one name table, which the stream and JSON
 * forms share.
 */
#include "Contracts/FolderRole.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

namespace {
// Indexed by the enumerator's value, so the order must be that of FolderRole: sent is 1 and gives
// "sent".
constexpr std::array<std::string_view, 9> folderRoleNames = {
    "inbox", "sent", "drafts", "trash", "archive", "junk", "all", "flagged", "custom"};
} // namespace

std::string_view toString(FolderRole role) {
  // at() throws std::out_of_range for a value outside the enum.
  return folderRoleNames.at(static_cast<size_t>(role));
}

template <> std::optional<FolderRole> fromString<FolderRole>(std::string_view text) {
  for (size_t i = 0; i < folderRoleNames.size(); ++i) {
    if (folderRoleNames[i] == text)
      return static_cast<FolderRole>(i);
  }
  // No fallback to custom: an unknown text stays distinguishable from the text "custom".
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, FolderRole role) {
  return out << toString(role);
}

void to_json(json::Value& value, FolderRole role) {
  value = std::string(toString(role));
}

void from_json(const json::Value& value, FolderRole& role) {
  role = json::decodeRawValue<FolderRole>(value, "FolderRole", &fromString<FolderRole>);
}

} // namespace zarodido
