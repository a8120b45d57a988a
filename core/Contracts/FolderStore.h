#pragma once

#include "Contracts/FolderRecord.h"
#include "Contracts/FolderRole.h"
#include "Contracts/Identifiers.h"

#include <optional>
#include <vector>

namespace zarodido {

/// The store's folders with their sync cursors and counters. Every operation blocks and throws
/// MailError.
class FolderStore {
public:
  virtual ~FolderStore() = default;

  /// Makes the account's stored folders match the listing, keeping roles the user chose; an
  /// empty listing removes nothing. Throws storage/notFound "account not found".
  virtual FolderReconcileResult reconcileFolders(const AccountID& accountID,
                                                 const std::vector<FolderUpsert>& listed) = 0;
  /// The account's folders by ascending id; empty when it has none.
  virtual std::vector<FolderRecord> folders(const AccountID& accountID) = 0;
  /// None when there is no such folder.
  virtual std::optional<FolderRecord> folder(const FolderID& id) = 0;
  /// Replaces all seven cursor fields. Throws storage/notFound "folder not found".
  virtual void updateCursor(const FolderSyncCursor& cursor, const FolderID& folderID) = 0;
  /// Sets the cursor's highest mod-sequence to flagsToReadAgain() and nothing else, in one write:
  /// a caller off the sync lane never puts back cursor fields a pass wrote meanwhile. Does
  /// nothing where there is no such folder.
  virtual void markFlagsToReadAgain(const FolderID& folderID) = 0;
  /// Drops the messages of the folder's old UID space and keeps only the new UIDVALIDITY in
  /// its cursor. Throws storage/notFound "folder not found".
  virtual void resetFolder(const FolderID& folderID, UIDValidity newUIDValidity) = 0;
  /// Makes role the folder's role across later listings. Throws storage/notFound.
  virtual void setRole(FolderRole role, const FolderID& folderID) = 0;
  /// Gives the role back to the listing. Throws storage/notFound "folder not found".
  virtual void clearRoleOverride(const FolderID& folderID) = 0;
};

} // namespace zarodido
