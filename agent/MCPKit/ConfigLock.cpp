/*
 * Takes an exclusive flock on a lock file beside the target, then proves that the file it locked
 * is still the one at that path, starting another round if not.
 */
#include "MCPKit/ConfigLock.h"

#include "MCPKit/MCPInstaller.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace mcpkit {

ConfigLock::ConfigLock(const std::filesystem::path& file, Options options)
    : path_(file.string() + ".brisvane-lock") {
  for (int round = 0; round < options.rounds; ++round) {
    const int fd =
        ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(0600));
    if (fd < 0)
      throw MCPInstallError::io("could not open the lock file (" +
                                std::string(std::strerror(errno)) + ")");
    bool locked = false;
    for (int attempt = 0; attempt < options.tries; ++attempt) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      // With the default options a round waits up to 50 × 100 ms, about 5 s. Running out throws at
      // once, so further rounds serve only lock files that were replaced.
      std::this_thread::sleep_for(options.interval);
    }
    if (!locked) {
      ::close(fd);
      throw MCPInstallError::io("another program is saving this file; try again");
    }
    struct stat held {};
    struct stat current {};
    if (::fstat(fd, &held) == 0 && ::lstat(path_.c_str(), &current) == 0 &&
        held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
  throw MCPInstallError::io("could not lock the file");
}

ConfigLock::~ConfigLock() { release(); }

void ConfigLock::release() {
  // The unlink comes before the unlock, so whoever gets the lock next finds its inode gone from
  // the path and retries.
  if (fd_ == -1)
    return;
  ::unlink(path_.c_str());
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

} // namespace mcpkit
