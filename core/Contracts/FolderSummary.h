#pragma once

#include "Contracts/FolderRole.h"
#include "Contracts/Identifiers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zarodido {

/// One folder as the engine shows it. Identified by `id`.
struct FolderSummary {
  /// The folder's row id in the store; also its identity.
  FolderID id;
  AccountID accountID;
  /// The name shown to the user.
  std::string name;
  /// The full path on the server.
  std::string path;
  FolderRole role = FolderRole::custom;
  /// Unread messages, stored or reported by the server and not fetched yet.
  int64_t unreadCount = 0;
  int64_t totalCount = 0;
  /// The server's hierarchy delimiter; none when it gave none.
  std::optional<std::string> delimiter = std::nullopt;

  friend bool operator==(const FolderSummary&, const FolderSummary&) = default;
};

} // namespace zarodido
