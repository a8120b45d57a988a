#pragma once

// The owner of the policy file "state.json" in one process. The app and the helper's installing
// command-line modes share the file without a file lock: every change re-reads the file when it
// changed on disk just before applying and saving, so only a change the other process saves
// between those two steps is overwritten; reloads keep the later `lastSeen` of each agent.

#include "MCPKit/MCPFileStamp.h"
#include "MCPKit/MCPState.h"
#include "MCPKit/MCPTokenStore.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {
class Clock;
}

namespace mcpkit {

/// Any thread may call the store. One lock guards the state and the file's stamp; it is never held
/// while the token store is asked or while onChange runs (onChange runs on the thread that made the
/// change). Changes on disk are noticed by the file's stamp (inode, size, modification and change
/// times), never by the modification time alone.
///
/// Failures: a missing, unreadable or undecodable file at construction or reload leaves the state
/// as it was (the defaults at first) and a broken file is not read again until it changes. A change
/// that cannot be saved (the folder is not private, the write fails) is reported with
/// zarodido::MailError (case storage) and undone in memory: the store never holds a change that is
/// not on disk. A store without a file (memory only) never fails.
class MCPPolicyStore {
public:
  /// `fileURL` none: the store lives in memory. Loads the file when there is one; never fails.
  /// `clock` gives the creation time of new registrations (the system clock when null).
  MCPPolicyStore(std::optional<std::filesystem::path> fileURL,
                 std::shared_ptr<MCPTokenStore> tokens,
                 std::shared_ptr<zarodido::Clock> clock = nullptr);

  MCPPolicyStore(const MCPPolicyStore&) = delete;
  MCPPolicyStore& operator=(const MCPPolicyStore&) = delete;

  /// A copy of the current state; does not reload.
  MCPState snapshot() const;

  /// Reloads if the file changed, applies `change` to the state and saves; then calls onChange
  /// (also when nothing changed). `change` runs under the store's lock and must not call the
  /// store. Throws zarodido::MailError when the result cannot be saved; the state is then as before
  /// the change (onChange is still called when the reload changed it).
  void mutate(const std::function<void(MCPState&)>& change);

  /// Reloads if the file changed; calls onChange when that changed the state. When the file
  /// changed, the token store forgets its cached tokens. Never fails.
  void reloadIfChanged();

  /// The record whose stored token equals `token` (compared in constant time; every record is
  /// checked, the last match wins); none for an empty token or no match. Never fails.
  std::optional<MCPHarnessRecord> harness(std::string_view forToken) const;

  /// Sets the record's `lastSeen` in memory only (no save, no onChange). Unknown ids are ignored.
  void touch(const std::string& harness, Date at);

  /// Binds the announced name (trimmed of white space and line breaks, its case kept) to the
  /// record when it has neither hints nor a bound name; a blank name does nothing at all. Saves in
  /// every other case (which also writes the `lastSeen` of touch) and calls onChange. Throws
  /// zarodido::MailError when the save fails; the binding is then undone.
  void bindClientName(std::string_view name, const std::string& harness);

  /// Registers an agent client: stores `token` (a new one from MCPToken::generate when none) under
  /// the id, then creates the record (allowed, created now, never seen) or refreshes an existing
  /// one (name, hints replaced, bound name cleared; `allowed`, `createdAt` and `lastSeen` kept, so
  /// registering again never lifts the user's block). Saves, calls onChange and returns the token.
  /// Throws zarodido::MailError when the token or the state cannot be saved (the token store is
  /// then put back as it was, as far as it lets), and MCPRandomUnavailable when no token can be
  /// drawn.
  std::string register_(const std::string& id, const std::string& name,
                        const std::vector<std::string>& hints,
                        const std::optional<std::string>& token);

  /// Removes the id's token, then every record with the id (none is no error); saves and calls
  /// onChange. Throws zarodido::MailError when the token or the state cannot be removed.
  void unregister(const std::string& id);

  void setOnChange(std::function<void()> onChange);

  const std::shared_ptr<MCPTokenStore>& tokens() const { return tokens_; }
  const std::optional<std::filesystem::path>& url() const { return url_; }

private:
  struct Reload {
    bool stateChanged = false;
    bool fileChanged = false;
  };
  Reload reloadLocked();
  void saveLocked();
  void notify(const Reload& reload, bool changeMade);
  template <class Change> void change(Change&& apply);

  mutable std::mutex lock_;
  MCPState state_;
  std::optional<std::filesystem::path> url_;
  /// The stamp of the file as last read or saved (more than its modification time; see above).
  std::optional<MCPFileStamp> lastModified_;
  std::shared_ptr<MCPTokenStore> tokens_;
  std::shared_ptr<zarodido::Clock> clock_;
  mutable std::mutex onChangeLock_;
  std::function<void()> onChange_;
};

} // namespace mcpkit
