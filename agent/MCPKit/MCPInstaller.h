#pragma once

// Puts the program's server entry into an agent client's configuration file, takes it out again,
// reports whether the entry in the file still matches what the app registered, and produces the
// text a user pastes by hand for clients whose files are never edited. Every write is a guarded
// update: a lock file beside the file, the change computed from the old contents, a commit check
// that nobody changed the file meanwhile (one retry), a time-stamped backup of the old contents
// (five kept), and an atomic replacement with the old mode less its group and other bits (0600 for
// a new file). A JSON file is rewritten in one layout (pretty, sorted keys); every other member
// keeps its value, numbers their exact text. A file that holds comments or is not a JSON object
// is never rewritten.
//
// The installer keeps no state between calls and holds no lock of its own; two writers in
// different processes are kept apart by the lock file and the commit check. status, currentEntry,
// detected and snippet take no lock.

#include "MCPKit/ConfigLock.h"
#include "MCPKit/MCPCommon.h"
#include "MCPKit/MCPHarnessCatalog.h"
#include "MCPKit/MCPServerEntry.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mcpkit {

/// Why an install or a removal failed.
class MCPInstallError : public std::runtime_error {
public:
  enum class Kind {
    /// The file cannot be read, is not UTF-8 (TOML), is not a plain JSON object, or has a
    /// non-object where the key path needs one.
    unreadable,
    /// Locking, backing up, serialising or writing failed, or the file kept changing.
    io,
    /// The client's file is never edited.
    snippetOnly,
  };

  static MCPInstallError unreadable(std::string reason) {
    return MCPInstallError(Kind::unreadable, std::move(reason));
  }
  static MCPInstallError io(std::string reason) { return MCPInstallError(Kind::io, std::move(reason)); }
  static MCPInstallError snippetOnly() { return MCPInstallError(Kind::snippetOnly, ""); }

  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }
  /// "snippetOnly", or the case name with the reason: unreadable("...") / io("...").
  std::string textForm() const;

  friend bool operator==(const MCPInstallError& a, const MCPInstallError& b) {
    return a.kind_ == b.kind_ && a.reason_ == b.reason_;
  }

private:
  MCPInstallError(Kind kind, std::string reason);
  Kind kind_;
  std::string reason_;
};

std::ostream& operator<<(std::ostream& out, const MCPInstallError& error);

/// What a client's configuration holds compared with the expected entry.
struct MCPInstallStatus {
  enum class Kind { drift, unreadable, notDetected, notInstalled, installed, snippetOnly };
  Kind kind = Kind::notDetected;
  /// For drift and unreadable.
  std::string reason;

  static MCPInstallStatus drift(std::string reason) { return {Kind::drift, std::move(reason)}; }
  static MCPInstallStatus unreadable(std::string reason) {
    return {Kind::unreadable, std::move(reason)};
  }
  static MCPInstallStatus of(Kind kind) { return {kind, {}}; }

  /// The case name; with a reason: name("reason") with '"' and '\' escaped and LF, CR and tab as
  /// \n, \r and \t.
  std::string textForm() const;
  friend bool operator==(const MCPInstallStatus&, const MCPInstallStatus&) = default;
};

std::ostream& operator<<(std::ostream& out, const MCPInstallStatus& status);

struct MCPInstallResult {
  /// The configuration file as the catalog names it (links not resolved).
  std::filesystem::path file;
  /// The copy of the previous contents made by this write.
  std::optional<std::filesystem::path> backup;
  bool changed = false;
  friend bool operator==(const MCPInstallResult&, const MCPInstallResult&) = default;
};

struct MCPSnippet {
  /// "~/" and the configuration path, or "your app's MCP settings".
  std::string file;
  std::string text;
  /// A one-line shell command that adds the entry (Claude Code only).
  std::optional<std::string> cliCommand;
  std::string note;
  friend bool operator==(const MCPSnippet&, const MCPSnippet&) = default;
};

/// Where the helper program lies beside the app.
struct MCPHelperLocator {
  /// The first executable of: the bundle's "Contents/Helpers/brisvane-mcp", its
  /// "Contents/MacOS/brisvane-mcp", and (when given) "brisvane-mcp" in the running program's
  /// folder; the first candidate's path when none is executable.
  static std::string path(const std::filesystem::path& bundleURL,
                          const std::optional<std::filesystem::path>& executableURL);
};

class MCPInstaller {
public:
  /// The old contents (none: no file) to the new contents (none: leave the file alone). May throw.
  using Change = std::function<std::optional<std::string>(const std::optional<std::string>&)>;

  /// `applicationDirectories` none: "/Applications" and home/"Applications". `now` none: the
  /// system clock (used for backup names only).
  explicit MCPInstaller(std::filesystem::path home,
                        std::optional<std::vector<std::filesystem::path>> applicationDirectories =
                            std::nullopt,
                        std::function<Date()> now = nullptr);

  std::filesystem::path configURL(const MCPHarnessSpec& spec) const;
  /// Any detection path exists under home, or any detection app in an application folder.
  bool detected(const MCPHarnessSpec& spec) const;
  /// "command", "args", "env" (and "type": "stdio" when typed).
  static json::Value jsonEntry(const MCPServerEntry& entry, bool typed);
  /// The entry's JSON value for a format (opencode's own shape; toml gives the untyped form).
  static json::Value configEntry(const MCPServerEntry& entry, const MCPConfigFormat& format);
  /// The entry in the client's file; none when there is no file, no entry of ours or the client
  /// is snippet-only. Throws MCPInstallError unreadable.
  std::optional<MCPServerEntry> currentEntry(const MCPHarnessSpec& spec) const;
  /// Never fails: read problems become unreadable with their reason.
  MCPInstallStatus status(const MCPHarnessSpec& spec, const MCPServerEntry& expected) const;
  /// Writes the entry (replacing an existing one whole). Throws MCPInstallError.
  MCPInstallResult install(const MCPHarnessSpec& spec, const MCPServerEntry& entry) const;
  /// Removes the entry; objects left empty stay. A missing file: nothing, changed false. Throws
  /// MCPInstallError.
  MCPInstallResult remove(const MCPHarnessSpec& spec) const;
  /// The text for manual setup. Never fails.
  MCPSnippet snippet(const MCPHarnessSpec& spec, const MCPServerEntry& entry) const;

  /// The guarded read-modify-write of one configuration file. Throws MCPInstallError: the
  /// change's own, or io for the lock, reads, backups and writes (with the failure's text) and
  /// "The file changed while Brisvane was saving it. Nothing was written. Try again." when the
  /// commit check fails twice.
  MCPInstallResult modify(const std::filesystem::path& file, const Change& change) const;
  /// Deletes the oldest "<name>.brisvane-backup-*" files beside `of` beyond `keep`. Never fails.
  void pruneBackups(const std::filesystem::path& of, std::size_t keep) const;

  const std::filesystem::path& home() const { return home_; }
  const std::vector<std::filesystem::path>& applicationDirectories() const { return apps_; }

  /// Called with the attempt number (0 or 1) after the new contents are computed and before the
  /// commit check reads the file again. For tests of concurrent writers.
  std::function<void(int)> beforeCommit;
  /// How long the lock is waited for.
  ConfigLock::Options lockOptions;

  static constexpr std::size_t keptBackups = 5;
  static constexpr std::size_t maxConfigBytes = 16u << 20;

private:
  std::filesystem::path home_;
  std::vector<std::filesystem::path> apps_;
  std::function<Date()> now_;
};

} // namespace mcpkit
