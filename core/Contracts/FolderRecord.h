#pragma once

// The store's folder records: the sync cursor of a folder, one folder as the server listed it,
// one stored folder, and the answer of a reconcile.

#include "Contracts/FolderRole.h"
#include "Contracts/Identifiers.h"
#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido {

/// The synchronisation position of one folder. The store keeps it field by field and never
/// interprets it. JSON form keyed by the field names, absent optionals left out.
struct FolderSyncCursor {
  std::optional<UIDValidity> uidValidity = std::nullopt;
  std::optional<IMAPUID> uidNext = std::nullopt;
  std::optional<ModSeq> highestModSeq = std::nullopt;
  std::optional<IMAPUID> lowestSyncedUID = std::nullopt;
  bool initialWindowComplete = false;
  /// The message count the server last reported.
  std::optional<int64_t> serverExists = std::nullopt;
  std::optional<Date> lastSyncedAt = std::nullopt;

  friend bool operator==(const FolderSyncCursor&, const FolderSyncCursor&) = default;
};

/// The highest mod-sequence kept for a folder whose rows' flags were guessed: no server reports
/// it (mod-sequences are positive), so the folder's next pass asks for every change since it,
/// which is every message's flags, and the kept value is the server's again. Until then the rows'
/// flags are not known to be the server's, whatever run of the engine reads them.
inline ModSeq flagsToReadAgain() { return ModSeq(0); }

void to_json(json::Value& value, const FolderSyncCursor& cursor);
void from_json(const json::Value& value, FolderSyncCursor& cursor);

/// One folder as the server listed it: the input of a reconcile.
struct FolderUpsert {
  /// The server's mailbox path; identifies the folder within its account.
  std::string path;
  std::optional<std::string> delimiter = std::nullopt;
  /// The role the caller derived from the listing.
  FolderRole role = FolderRole::custom;
  std::set<std::string> attributes;

  friend bool operator==(const FolderUpsert&, const FolderUpsert&) = default;
};

/// One stored folder. Identified by `id`.
struct FolderRecord {
  FolderID id;
  AccountID accountID;
  std::string path;
  std::optional<std::string> delimiter = std::nullopt;
  /// The effective role: the user's choice when `roleIsUserOverride`, else the listed one.
  FolderRole role = FolderRole::custom;
  bool roleIsUserOverride = false;
  std::set<std::string> attributes;
  FolderSyncCursor cursor;
  int64_t unreadCount = 0;
  int64_t totalCount = 0;

  friend bool operator==(const FolderRecord&, const FolderRecord&) = default;
};

/// The answer of a reconcile: every folder of the account afterwards (ascending id) and the
/// folders it deleted.
struct FolderReconcileResult {
  std::vector<FolderRecord> folders;
  std::vector<FolderID> removed;

  friend bool operator==(const FolderReconcileResult&, const FolderReconcileResult&) = default;
};

} // namespace zarodido
