#pragma once

// The desktop's side of the app: the two settings that decide whether a new-mail notification is
// posted (the master switch "settings.general.notifications", absent or not a switch: on; the
// muted account keys "settings.notifications.muted", sorted and joined with ",", empty pieces
// dropped), the login item, and which program opens "mailto:" links.
//
// On this desktop the login item is an XDG autostart entry: the file "brisvane.desktop" in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart). Its status is read back from the file
// every time: absent, or switched off inside (Hidden=true, X-GNOME-Autostart-enabled=false), is
// not registered; anything else is enabled. The default mail app is the desktop entry that the
// desktop's MIME database names for x-scheme-handler/mailto: asked of `xdg-mime`, or read from
// $XDG_CONFIG_HOME/mimeapps.list where xdg-mime is not installed. Making this app the default
// installs its entry "brisvane.desktop" (MimeType=x-scheme-handler/mailto;) in
// $XDG_DATA_HOME/applications and then sets the handler the same way. Entries are written
// atomically (a reader sees the old file or the new one). Nothing here is cached; the file reads
// and the program runs block, so callers on the main thread run them on a worker. Failures never
// throw: they come back as the sentence for the user.

#include "Shell/Defaults.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace brisvane {

struct DesktopSettings {
  static bool notificationsEnabled(const Defaults& defaults);
  static std::set<std::string> mutedAccountKeys(const Defaults& defaults);
  /// Adds (true) or removes the key and stores the set again, sorted; an empty set is stored as "".
  static void setMuted(Defaults& defaults, const std::string& accountKey, bool muted);
};

/// Where the desktop keeps its per-user entries, from the environment (tests pass their own).
struct DesktopFolders {
  std::filesystem::path configHome;
  std::filesystem::path dataHome;
  /// $XDG_CONFIG_HOME and $XDG_DATA_HOME when absolute, else ~/.config and ~/.local/share.
  static DesktopFolders fromEnvironment(const std::map<std::string, std::string>& environment);
  static DesktopFolders current();
};

/// The login item's status, as the system card shows it (enabled and requiresApproval count as
/// on). The autostart file knows only the first two; the others are kept for the card's rules.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

struct LaunchAtLogin {
  static std::filesystem::path autostartFile(const DesktopFolders& folders);
  static LoginItemStatus status(const DesktopFolders& folders);
  /// Registers (true: writes the autostart entry that starts `program`) or unregisters (removes
  /// it). None on success, else "Couldn’t change this: " + the reason.
  static std::optional<std::string> set(bool on, const DesktopFolders& folders, const std::string& program);
};

struct MailtoHandler {
  /// This app's desktop entry id.
  static constexpr const char* appID = "brisvane.desktop";
  static std::filesystem::path desktopFile(const DesktopFolders& folders);
  /// The id of the entry that opens mailto: links; none when there is none or it cannot be read.
  /// `xdgMime` is the program to ask (empty: read mimeapps.list only).
  static std::optional<std::string> current(const DesktopFolders& folders, const std::string& xdgMime);
  /// Installs this app's entry (starting `program` with the link) and makes it the handler. None
  /// on success, else "Couldn’t set the default: " + the reason.
  static std::optional<std::string> makeDefault(const DesktopFolders& folders, const std::string& xdgMime,
                                                const std::string& program);
  /// The Name= of an installed entry with that id (the user's applications folder first, then
  /// $XDG_DATA_DIRS), or the id itself when none is found.
  static std::string displayName(const DesktopFolders& folders, const std::string& id);
  /// The installed xdg-mime program, or "" when it is not installed.
  static std::string xdgMimeProgram();
  /// A desktop entry's Exec value for a program path: quoted, with ", `, $ and \ escaped.
  static std::string execQuoted(const std::string& program);
};

} // namespace brisvane
