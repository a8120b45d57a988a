/*
 * Stores image bytes in one file per URL and uses each file's modification time as its last-use
 * date. Reading renews that date, and trimming removes files that are too old and then the least
 * recently used ones until the folder fits its limit. Public operations take the one lock and do
 * the shared work through trimLocked, which expects it to be held. Until start has adopted a
 * folder, reads miss and writes do nothing.
 */
#include "Body/RemoteImageCache.h"

#include "Platform/Crypto/SHA256.h"
#include "Support/Files/Files.h"
#include "Support/Text/Hex.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace brisvane {
namespace fs = std::filesystem;

// SenderLogos names its files with this too, so a change in the result would orphan the pictures
// both have on disk.
std::string sha256Hex(const std::string& text) {
  const auto digest = zarodido::crypto::sha256(std::string_view(text));
  std::string hex;
  hex.reserve(64);
  for (uint8_t byte : digest) {
    hex += zarodido::text::hexDigit(byte >> 4);
    hex += zarodido::text::hexDigit(byte);
  }
  return hex;
}

namespace {

// The file clock may count from another epoch than the system clock, so the time is converted
// before it is compared with nowSeconds.
double fileTimeSeconds(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration<double>(system.time_since_epoch()).count();
}

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void touch(const fs::path& file) {
  std::error_code ignored;
  fs::last_write_time(file, fs::file_time_type::clock::now(), ignored);
}

} // namespace

RemoteImageCache& RemoteImageCache::shared() {
  static RemoteImageCache cache;
  return cache;
}

void RemoteImageCache::start(const fs::path& dataDir) {
  std::lock_guard lock(lock_);
  const fs::path folder = dataDir / "remote-images";
  try {
    zarodido::files::ensurePrivateDirectory(folder);
  } catch (...) {
    return;
  }
  // Set before the trim, which returns at once without a directory.
  directory_ = folder;
  trimLocked(nowSeconds());
}

bool RemoteImageCache::started() const {
  std::lock_guard lock(lock_);
  return directory_.has_value();
}

// Takes no lock itself: data and store call it while holding the mutex, which is not recursive.
std::optional<fs::path> RemoteImageCache::file(const std::string& url) const {
  if (!directory_) return std::nullopt;
  return *directory_ / sha256Hex(url);
}

std::optional<std::string> RemoteImageCache::data(const std::string& url) {
  std::lock_guard lock(lock_);
  auto path = file(url);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string out = bytes.str();
  if (out.empty()) return std::nullopt;
  // Only a successful read counts as use; a failed touch merely lets the file age sooner.
  touch(*path);
  return out;
}

void RemoteImageCache::store(const std::string& bytes, const std::string& url) {
  std::lock_guard lock(lock_);
  auto path = file(url);
  if (bytes.empty() || !path) return;
  try {
    zarodido::files::writeFileAtomically(*path, bytes, 0600);
  } catch (...) {
    return;
  }
  // Counts bytes written since the last trim made here, replacements included, not the size of the
  // folder. Exactly 33554432 bytes do not trim yet; one more does.
  written_ += static_cast<int64_t>(bytes.size());
  if (written_ > trimAfterBytes) {
    written_ = 0;
    trimLocked(nowSeconds());
  }
}

void RemoteImageCache::trim(double now) {
  std::lock_guard lock(lock_);
  trimLocked(now);
}

void RemoteImageCache::trimLocked(double now) {
  if (!directory_) return;
  struct Kept {
    fs::path path;
    int64_t size;
    double read;
  };
  std::vector<Kept> kept;
  std::error_code error;
  for (fs::directory_iterator it(*directory_, error), end; !error && it != end; it.increment(error)) {
    std::error_code sizeError;
    std::error_code timeError;
    const auto size = it->file_size(sizeError);
    const auto time = it->last_write_time(timeError);
    // A file that vanishes or cannot be examined during the walk is passed over and not counted.
    if (sizeError || timeError) continue;
    const double read = fileTimeSeconds(time);
    if (now - read > maxAgeSeconds) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
      continue;
    }
    kept.push_back({it->path(), static_cast<int64_t>(size), read});
  }
  int64_t total = 0;
  for (const auto& entry : kept) total += entry.size;
  if (total <= limit) return;
  // Oldest use first. With ten files of 30 MiB, the total of 300 falls to 270 and then 240, so two
  // files go and eight stay.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.read < b.read; });
  for (const auto& entry : kept) {
    if (total <= limit) break;
    std::error_code ignored;
    fs::remove(entry.path, ignored);
    total -= entry.size;
  }
}

} // namespace brisvane
