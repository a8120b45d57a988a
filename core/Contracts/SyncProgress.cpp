/*
 * Turns sync phases and scopes into text, and phase names back into phases. One table serves both
 * directions, so a name written by toString reads back through fromString as the same phase.
 * Phases stream through toString, while scopes are written case by case.
 */
#include "Contracts/SyncProgress.h"

#include <array>

namespace zarodido {

namespace {
// A new phase needs its own row and a larger array size; without a row, toString returns an empty
// text for it.
constexpr std::array<std::pair<SyncPhase, std::string_view>, 7> syncProgressPhaseNames{{
    {SyncPhase::connecting, "connecting"},
    {SyncPhase::listingFolders, "listingFolders"},
    {SyncPhase::syncingFolder, "syncingFolder"},
    {SyncPhase::fetchingHeaders, "fetchingHeaders"},
    {SyncPhase::resyncingFlags, "resyncingFlags"},
    {SyncPhase::applyingOutbox, "applyingOutbox"},
    {SyncPhase::finished, "finished"},
}};
} // namespace

std::string_view toString(SyncPhase phase) {
  for (const auto& [value, name] : syncProgressPhaseNames) {
    if (value == phase)
      return name;
  }
  return "";
}

template <> std::optional<SyncPhase> fromString<SyncPhase>(std::string_view text) {
  for (const auto& [value, name] : syncProgressPhaseNames) {
    if (name == text)
      return value;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, SyncPhase phase) {
  return out << toString(phase);
}

std::ostream& operator<<(std::ostream& out, const SyncScope& scope) {
  // kind() is the variant's index, so as<>() in the matching branch is never null.
  switch (scope.kind()) {
  case SyncScope::Case::folder:
    return out << "folder(" << scope.as<SyncScope::Folder>()->folderID << ")";
  case SyncScope::Case::backfill:
    return out << "backfill(" << scope.as<SyncScope::Backfill>()->folderID << ")";
  case SyncScope::Case::allFolders:
    return out << "allFolders";
  case SyncScope::Case::inboxOnly:
    return out << "inboxOnly";
  case SyncScope::Case::window:
    return out << "window";
  }
  return out;
}

} // namespace zarodido
