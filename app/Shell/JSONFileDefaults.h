#pragma once

// User defaults in one JSON file ({"key": value, ...}, keys sorted), in the app's folder under
// $XDG_CONFIG_HOME (defaultPath). Loaded once at construction: a missing file is an empty set of
// defaults; a file that does not parse is set aside as "<name>.unreadable" and the defaults start
// empty (nothing is overwritten unread). Every change is written out atomically (mode 0600) by a
// writer thread of its own, newest state wins, so a change never waits for the disk on the main
// thread; flush() waits until what was changed so far is on disk. Write failures are logged and
// retried with the next change.

#include "Shell/Defaults.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace brisvane {

class JSONFileDefaults final : public Defaults {
public:
  explicit JSONFileDefaults(std::filesystem::path file);
  ~JSONFileDefaults() override;
  JSONFileDefaults(const JSONFileDefaults&) = delete;
  JSONFileDefaults& operator=(const JSONFileDefaults&) = delete;

  /// $XDG_CONFIG_HOME/ZuzeDiz/defaults.json (XDG_CONFIG_HOME when it is an absolute path, else
  /// $HOME/.config).
  static std::filesystem::path defaultPath();

  const std::filesystem::path& file() const { return file_; }
  /// Blocks until every change made before the call has been written (or failed to be).
  void flush() override;

  /// The JSON text of a set of values (for tests and the writer).
  static std::string encode(const std::map<std::string, Value, std::less<>>& values);

protected:
  void changed() override;

private:
  void run();

  std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::optional<std::string> pending_;
  uint64_t queued_ = 0;
  uint64_t done_ = 0;
  bool stopping_ = false;
  std::thread writer_;
};

} // namespace brisvane
