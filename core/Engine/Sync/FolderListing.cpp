// The store rows of a folder listing: unselectable folders left out, INBOX in any case the inbox,
// the listed special use kept, other roles guessed from the last path component.

#include "Engine/Sync/SyncUnit.h"

#include "Engine/FolderRoleResolver.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

std::vector<FolderUpsert> SyncUnit::upserts(const std::vector<IMAPFolder>& folders) {
  std::vector<FolderUpsert> rows;
  for (const IMAPFolder& folder : folders) {
    if (!folder.isSelectable()) continue;
    FolderRole role = folder.role;
    if (text::asciiEqualsIgnoringCase(folder.path, "INBOX")) {
      role = FolderRole::inbox;
    } else if (role == FolderRole::custom) {
      role = FolderRoleResolver::role(FolderRoleResolver::lastComponent(folder.path, folder.delimiter));
    }
    rows.push_back(FolderUpsert{folder.path, folder.delimiter, role, folder.attributes});
  }
  return rows;
}

} // namespace zarodido
