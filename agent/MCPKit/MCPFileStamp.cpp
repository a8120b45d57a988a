#include "MCPKit/MCPFileStamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mcpkit {
namespace {

MCPFileStamp stampOf(const struct stat& info) {
  MCPFileStamp stamp;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modifiedNanoseconds =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changedNanoseconds =
      static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

} // namespace

std::optional<MCPFileStamp> MCPFileStamp::of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return std::nullopt;
  return stampOf(info);
}

std::optional<MCPStampedFile> readStampedFile(const std::filesystem::path& path,
                                              std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return std::nullopt;
  std::optional<MCPStampedFile> result;
  struct stat info {};
  // The policy and the tokens decide what agents may do: a file another user owns, or one that
  // others may read or write, may have been changed or seen by someone else and is not used.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 077) == 0 && static_cast<std::size_t>(info.st_size) <= maxBytes) {
    MCPStampedFile file;
    file.stamp = stampOf(info);
    char buffer[16384];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0)
        break;
      file.bytes.append(buffer, static_cast<std::size_t>(n));
      if (file.bytes.size() > maxBytes) {
        ok = false;
        break;
      }
    }
    if (ok)
      result = std::move(file);
  }
  ::close(fd);
  return result;
}

} // namespace mcpkit
