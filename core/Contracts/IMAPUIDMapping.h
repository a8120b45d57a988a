#pragma once

#include "Contracts/Identifiers.h"

#include <optional>
#include <vector>

namespace zarodido {

/// Where messages ended up after a copy, move or append.
struct IMAPUIDMapping {
  /// The destination mailbox's UIDVALIDITY under which the new UIDs hold.
  UIDValidity destinationUIDValidity;
  /// UIDs in the source mailbox, in the server's order; empty after an append.
  std::vector<IMAPUID> sourceUIDs;
  /// New UIDs in the destination; after a copy or move entry i belongs to sourceUIDs entry i.
  std::vector<IMAPUID> destinationUIDs;

  /// The one mapping of an operation split into several commands, given each command's mapping in
  /// command order: present only when every command reported one and all name the same
  /// destination UIDVALIDITY, its lists the concatenation of the commands' lists. Nothing for an
  /// empty list of commands, and never a partial mapping.
  static std::optional<IMAPUIDMapping>
  joined(const std::vector<std::optional<IMAPUIDMapping>>& perCommand);

  friend bool operator==(const IMAPUIDMapping&, const IMAPUIDMapping&) = default;
};

} // namespace zarodido
