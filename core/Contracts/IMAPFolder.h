#pragma once

#include "Contracts/FolderRole.h"
#include "Support/JSON/JSON.h"

#include <optional>
#include <set>
#include <string>

namespace zarodido {

/// One mailbox of a folder listing.
struct IMAPFolder {
  /// The mailbox name in readable form (the wire encoding already decoded).
  std::string path;
  /// The hierarchy delimiter; absent for a flat name space.
  std::optional<std::string> delimiter;
  /// Mailbox attributes in lower case without the backslash ("\Noselect" is "noselect").
  std::set<std::string> attributes;
  /// The special use, as the session derived it.
  FolderRole role = FolderRole::custom;

  /// False when attributes hold "noselect" or "nonexistent"; only selectable folders are stored.
  bool isSelectable() const;

  friend bool operator==(const IMAPFolder&, const IMAPFolder&) = default;
};

/// {"path", "delimiter" (left out when absent), "attributes" (array), "role"}. Nothing stores
/// this form. Decoding throws json::DecodeError on a missing or mistyped required key.
void to_json(json::Value& value, const IMAPFolder& folder);
void from_json(const json::Value& value, IMAPFolder& folder);

} // namespace zarodido
