/*
 * Builds each text from its count, with a separate branch for exactly 1 and the plural for
 * everything else.
 */
#include "Shell/L10n.h"

namespace brisvane {

std::string L10n::newMessages(int64_t count) {
  if (count == 1) return "New message: 1";
  // Zero takes this branch too and reads "New messages: 0", so callers decide whether to show it.
  return "New messages: " + std::to_string(count);
}

std::string L10n::archiveExisting(int64_t count) {
  if (count == 1) return "Archive the 1 existing email from this sender";
  return "Archive the " + std::to_string(count) + " existing emails from this sender";
}

std::string L10n::deleteFolderWarning(int64_t count) {
  if (count == 1)
    return "This removes the folder, any folders inside it and their 1 message from the server. "
           "It can't be undone.";
  return "This removes the folder, any folders inside it and their " + std::to_string(count) +
         " messages from the server. It can't be undone.";
}

} // namespace brisvane
