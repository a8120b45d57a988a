#pragma once

// The process-wide disk cache of remote images that a message page was allowed to load: one file
// per image URL in "remote-images" under the data folder (mode 0700), named by the lower-case hex
// SHA-256 of the URL, so no file name holds a URL. Bounded by age (30 days since last use) and by
// size (256 MiB after a trim, least recently used removed first); a trim runs at start and after
// every 32 MiB written. Inert until started. Every operation is thread-safe (one lock) and reports
// no error: a failure is a miss, or a write that did not happen. Called off the main thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace brisvane {

class RemoteImageCache {
public:
  static constexpr int64_t limit = 268435456;
  static constexpr int64_t trimAfterBytes = 33554432;
  static constexpr double maxAgeSeconds = 2592000;

  static RemoteImageCache& shared();

  /// Creates and adopts the folder, then trims once. A folder that cannot be made leaves the
  /// cache inert.
  void start(const std::filesystem::path& dataDir);
  bool started() const;
  /// The cached bytes, renewing the file's date; none for a missing, unreadable or empty file.
  std::optional<std::string> data(const std::string& url);
  /// Writes the bytes atomically (empty bytes are never stored).
  void store(const std::string& bytes, const std::string& url);
  /// Enforces age and size as of `now` (seconds since 1970).
  void trim(double now);
  /// The file of a URL; none while inert.
  std::optional<std::filesystem::path> file(const std::string& url) const;

private:
  void trimLocked(double now);
  mutable std::mutex lock_;
  std::optional<std::filesystem::path> directory_;
  int64_t written_ = 0;
};

/// The lower-case hexadecimal SHA-256 of a text (64 digits): the file name of cached pictures.
std::string sha256Hex(const std::string& text);

} // namespace brisvane
