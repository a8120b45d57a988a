#pragma once

// The lock that keeps the app and any number of command-line runs from writing one agent
// client's configuration file at once: an exclusive flock on "<file>.brisvane-lock" beside it,
// created with mode 0600 and deleted when released. A waiter that obtains its lock on a lock file
// that was meanwhile deleted (or replaced) notices the different device and inode at the path and
// opens the lock file again.

#include <chrono>
#include <filesystem>

namespace mcpkit {

class ConfigLock {
public:
  struct Options {
    /// Rounds of opening the lock file before giving up ("could not lock the file").
    int rounds = 20;
    /// Non-blocking lock tries per round, `interval` apart ("another program is saving this
    /// file; try again" after the last).
    int tries = 50;
    std::chrono::milliseconds interval{100};
  };

  /// Acquires the lock for `file` (symbolic links already resolved by the caller). Throws
  /// MCPInstallError io: "could not open the lock file (<system text>)", "another program is
  /// saving this file; try again" or "could not lock the file".
  explicit ConfigLock(const std::filesystem::path& file, Options options);
  explicit ConfigLock(const std::filesystem::path& file) : ConfigLock(file, Options()) {}
  /// Releases the lock if still held.
  ~ConfigLock();
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

  /// Deletes the lock file, unlocks and closes it; a second call does nothing.
  void release();

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return fd_ != -1; }

private:
  int fd_ = -1;
  std::filesystem::path path_;
};

} // namespace mcpkit
