#pragma once

// A small file system of its own for a test: a tmpfs of a given size mounted on a fresh temporary
// folder (which needs root), so that a test can fill the disk under the store and free it again.
// The constructor throws when the file system cannot be mounted, so that the test fails rather than
// passing without it; the destructor unmounts it and removes the folder. Header-only.

#include "support/TLSServerHarness.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace zarodido::testsupport {

class TmpfsMount {
public:
  explicit TmpfsMount(int64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      throw std::runtime_error("cannot mount a tmpfs on " + folder_.path().string() + ": " +
                               std::strerror(errno) + " (the test needs root)");
  }
  ~TmpfsMount() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path(), ignored))
      std::filesystem::remove_all(entry.path(), ignored);
    ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }

  /// The bytes still free for files.
  int64_t freeBytes() const {
    struct statvfs status {};
    if (::statvfs(folder_.path().c_str(), &status) != 0)
      throw std::runtime_error("cannot read the tmpfs's free space");
    return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
  }

  /// Fills the file system with a ballast file until at most `leave` bytes are free.
  void fillLeaving(int64_t leave) {
    std::ofstream ballast(ballastPath(), std::ios::binary | std::ios::app);
    const std::vector<char> block(64 << 10, 'b');
    while (freeBytes() > leave) {
      const int64_t room = freeBytes() - leave;
      ballast.write(block.data(), static_cast<std::streamsize>(
                                      std::min<int64_t>(room, static_cast<int64_t>(block.size()))));
      ballast.flush();
      if (!ballast) break; // the file system is full
    }
  }

  /// Removes the ballast: the room it took is free again.
  void emptyBallast() {
    std::error_code ignored;
    std::filesystem::remove(ballastPath(), ignored);
  }

private:
  std::filesystem::path ballastPath() const { return folder_.path() / "ballast"; }

  TempFolder folder_;
};

} // namespace zarodido::testsupport
