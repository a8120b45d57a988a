/*
 * Folds the UID mappings of the separate commands of one operation into a single mapping, or gives
 * nothing as soon as one of them cannot contribute.
 */
#include "Contracts/IMAPUIDMapping.h"

namespace zarodido {

std::optional<IMAPUIDMapping>
IMAPUIDMapping::joined(const std::vector<std::optional<IMAPUIDMapping>>& perCommand) {
  if (perCommand.empty() || !perCommand.front())
    return std::nullopt;
  IMAPUIDMapping result{perCommand.front()->destinationUIDValidity, {}, {}};
  for (const auto& mapping : perCommand) {
    if (!mapping || mapping->destinationUIDValidity != result.destinationUIDValidity) {
      return std::nullopt;
    }
    // Both lists grow in the same step, so pairs stay aligned across command boundaries.
    result.sourceUIDs.insert(result.sourceUIDs.end(), mapping->sourceUIDs.begin(),
                             mapping->sourceUIDs.end());
    result.destinationUIDs.insert(result.destinationUIDs.end(), mapping->destinationUIDs.begin(),
                                  mapping->destinationUIDs.end());
  }
  return result;
}

} // namespace zarodido
