#pragma once

// The three counted texts of the app, with grammatical number. English is the only language the
// app ships: one message reads in the singular, any other count in the plural.

#include <cstdint>
#include <string>

namespace brisvane {

struct L10n {
  /// "New messages: <n>" ("New message: 1").
  static std::string newMessages(int64_t count);
  /// "Archive the <n> existing emails from this sender" (singular for 1).
  static std::string archiveExisting(int64_t count);
  /// "This removes the folder, any folders inside it and their <n> messages from the server. It
  /// can't be undone." (singular for 1).
  static std::string deleteFolderWarning(int64_t count);
};

} // namespace brisvane
