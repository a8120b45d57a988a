#pragma once

// What a sync run covers and the progress values its stream delivers.

#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zarodido {

class SyncScope {
public:
  /// Synchronise this one folder.
  struct Folder {
    FolderID folderID;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  /// Fetch older messages of this folder, beyond what it holds now.
  struct Backfill {
    FolderID folderID;
    friend bool operator==(const Backfill&, const Backfill&) = default;
  };
  /// Every selectable folder of the account.
  struct AllFolders {
    friend bool operator==(const AllFolders&, const AllFolders&) = default;
  };
  /// Only the account's inbox.
  struct InboxOnly {
    friend bool operator==(const InboxOnly&, const InboxOnly&) = default;
  };
  /// After the sync window grew: the older messages it now covers, in every selectable folder.
  struct Window {
    friend bool operator==(const Window&, const Window&) = default;
  };

  enum class Case { folder, backfill, allFolders, inboxOnly, window };
  using Payload = std::variant<Folder, Backfill, AllFolders, InboxOnly, Window>;

  static SyncScope folder(FolderID folderID) { return SyncScope(Folder{folderID}); }
  static SyncScope backfill(FolderID folderID) { return SyncScope(Backfill{folderID}); }
  static SyncScope allFolders() { return SyncScope(AllFolders{}); }
  static SyncScope inboxOnly() { return SyncScope(InboxOnly{}); }
  static SyncScope window() { return SyncScope(Window{}); }

  Case kind() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload of case T, or nullptr when the scope is another case.
  template <class T> const T* as() const { return std::get_if<T>(&payload_); }

  friend bool operator==(const SyncScope&, const SyncScope&) = default;

private:
  explicit SyncScope(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

/// "folder(5)", "backfill(5)", "allFolders", "inboxOnly", "window".
std::ostream& operator<<(std::ostream& out, const SyncScope& scope);

/// The step a sync run is at. Text values are the case names.
enum class SyncPhase {
  connecting,
  listingFolders,
  syncingFolder,
  fetchingHeaders,
  resyncingFlags,
  applyingOutbox,
  finished,
};

std::string_view toString(SyncPhase phase);
/// The phase whose name is exactly text (letter case included); none for any other text.
template <> std::optional<SyncPhase> fromString<SyncPhase>(std::string_view text);
std::ostream& operator<<(std::ostream& out, SyncPhase phase);

struct SyncProgress {
  AccountID accountID;
  SyncPhase phase = SyncPhase::connecting;
  /// The folder being worked on; none outside folder work.
  std::optional<FolderID> folderID = std::nullopt;
  std::optional<std::string> folderName = std::nullopt;
  /// Units of work done in this phase.
  int64_t completed = 0;
  /// Units of work in this phase, when known.
  std::optional<int64_t> total = std::nullopt;

  friend bool operator==(const SyncProgress&, const SyncProgress&) = default;
};

} // namespace zarodido
