#pragma once

#include "Support/Text/UUID.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace zarodido {

/// One attachment chip of the app's lists, reader and composer. Every text is ready for display.
/// Two records made from the same texts differ, since each gets its own random id; copies are
/// equal.
struct Attachment {
  /// Identity for list views: a new random value for every record made.
  UUID id;
  /// The file name.
  std::string name;
  /// The size for display, such as "184 MB" or "220 KB".
  std::string size;
  /// A short upper-case type label, such as "PDF", "MP4", "ZIP", "FIG".
  std::string kind;

  /// Stores the three texts and gives the record a new random id. Throws std::system_error only
  /// when the system's secure random source fails.
  Attachment(std::string name, std::string size, std::string kind);

  /// The 66 lower-case file extensions (no leading dot) that open as programs, scripts, installers,
  /// disk images or settings. Built once, on first use; safe to read from any thread.
  static const std::unordered_set<std::string>& riskyExtensions();

  /// True when the last extension of name, lower-cased, is one of riskyExtensions(). White space,
  /// line breaks and "." are removed from both ends of the name first, so "setup.EXE. " counts and
  /// ".exe" (no extension left) does not. Never fails.
  static bool isRisky(std::string_view name);

  /// isRisky(name) of this record.
  bool isRisky() const { return isRisky(name); }

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

} // namespace zarodido
