#pragma once

// Where the running app keeps agent access, for the helper's command line. The app, once its
// socket listens, records its storage place in a file whose location depends only on the home
// folder and the data folder option, never on the XDG variables. A helper started from a shell
// without the desktop session's variables would otherwise place the agent-access folder, the
// tokens and the socket somewhere else, register there and write an entry naming a socket where
// nothing listens.

#include "MCPKit/MCPStorage.h"

#include <filesystem>
#include <optional>
#include <string>

namespace mcpkit {

struct MCPRunningApp {
  /// The record's file: dataDir/mcp/running-app.json with a data folder (that folder does not
  /// depend on the environment), else home/.local/state/Brisvane/running-app.json.
  static std::filesystem::path recordFile(const std::optional<std::filesystem::path>& dataDir,
                                          const std::filesystem::path& home);

  /// Writes place into file (0600, atomically, its folder made private) unless it already holds
  /// exactly that place. Throws what MCPPaths' writers throw.
  static void record(const MCPStoragePlace& place, const std::filesystem::path& file);

  /// The recorded place; none when the file is missing, unreadable, not private to this user (a
  /// record another user could write would steer the installer's entry), larger than 64 KiB, or
  /// not a record. Never fails.
  static std::optional<MCPStoragePlace> recorded(const std::filesystem::path& file);

  /// Whether something listens at the socket path: a connection is accepted or queued. Connects
  /// without blocking and closes at once; never fails.
  static bool answers(const std::string& socketPath);

  /// The place a command-line run uses, and what it says about it.
  struct Choice {
    MCPStoragePlace place;
    /// Said on standard error when the running app's place was taken over this shell's own.
    std::optional<std::string> note;
    /// Set when the recorded place differs from this shell's and no app answers at it: nobody
    /// can tell which is right, so nothing is registered or written. Names both folders (or both
    /// sockets).
    std::optional<std::string> refusal;
  };

  /// Chooses between this shell's place `own` and the place recorded in `file`. No record, or one
  /// equal to own: own. A record that differs while an app answers at its socket: the record's
  /// place, with a note. A record that differs while nothing answers: own with a refusal. With
  /// `socketGiven` (the entry's socket comes from the command line) sockets are not compared.
  static Choice choose(const MCPStoragePlace& own, const std::filesystem::path& file,
                       bool socketGiven);
};

} // namespace mcpkit
