#pragma once

#include "Contracts/FolderRole.h"

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace zarodido {

/// One provider folder (or label) as the API sessions see it.
struct APIBackendFolder {
  /// The IMAP-style name, "/" between levels; unique within one folders() answer (should one
  /// repeat, the session keeps the first). The sessions key their cache and the state by it.
  std::string path;
  /// The provider's own identifier of the folder or label.
  std::string providerID;
  FolderRole role = FolderRole::custom;
  /// IMAP-style attributes, listed unchanged; may be empty.
  std::set<std::string> attributes;

  friend bool operator==(const APIBackendFolder&, const APIBackendFolder&) = default;
};

std::ostream& operator<<(std::ostream& out, const APIBackendFolder& folder);

/// The order in which the backends list folders: a folder whose path is exactly "INBOX" first,
/// the others by path in code point order (canonically equivalent paths equal, case-sensitive, not
/// locale-aware); folders that compare equal keep their order.
void sortInboxFirst(std::vector<APIBackendFolder>& folders);

} // namespace zarodido
