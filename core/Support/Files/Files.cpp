/*
 * Replaces files by way of a temporary sibling, which is created, given its mode, written, flushed
 * and closed before the rename, so the target changes only at that last step. Folder checks and
 * reads open first and then ask fstat about the descriptor, so the answers concern the opened
 * object even if the path is changed meanwhile. A guard closes those descriptors on return or
 * throw, while the writer closes its own by hand because that close can still report an error.
 */
#include "Support/Files/Files.h"

#include "Support/Text/UUID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zarodido::files {

namespace {

// A signal can interrupt open before it finishes, so EINTR means try again. Any other failure
// returns a negative value with errno left for the caller. mode matters only when flags contain
// O_CREAT.
int filesOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes every byte; false (errno set) on an error or a write that makes no progress.
bool filesWriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered. With 10 bytes and a first result of 4, the next
    // call starts at offset 4 and offers 6.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0) {
      // A zero result does not set errno, and the caller builds its error from errno, so a value
      // is supplied here.
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Closes a descriptor opened only for reading or checking, where a failed close loses nothing.
struct FilesDescriptorCloser {
  int fd;
  explicit FilesDescriptorCloser(int descriptor) : fd(descriptor) {}
  FilesDescriptorCloser(const FilesDescriptorCloser&) = delete;
  FilesDescriptorCloser& operator=(const FilesDescriptorCloser&) = delete;
  ~FilesDescriptorCloser() { ::close(fd); }
};

std::string filesTemporaryName(const std::string& leaf) {
  // Keep the temporary name within NAME_MAX (255) whatever the target's name.
  const std::string stem = leaf.size() > 200 ? leaf.substr(0, 200) : leaf;
  // With a 200-byte stem and the 36-character UUID text this gives 1 + 200 + 1 + 36 + 4 = 242
  // bytes.
  return "." + stem + "." + UUID::random().uuidString() + ".tmp";
}

}  // namespace

// The base class is initialised before the members, so the message is built from operation and
// path before they are moved from.
FileError::FileError(std::string operation, std::filesystem::path path, int errorNumber)
    : std::system_error(errorNumber, std::generic_category(), operation + " " + path.string()),
      operation_(std::move(operation)), path_(std::move(path)) {}

bool FileError::isNotFound() const {
  return code().value() == ENOENT;
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  const std::string leaf = target.filename().string();
  // A path ending in a slash, such as "a/", has an empty filename and is refused here too.
  if (leaf.empty() || leaf == "." || leaf == "..")
    throw FileError("open", target, EISDIR);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty())
    folder = ".";

  std::filesystem::path temporary;
  try {
    temporary = folder / filesTemporaryName(leaf);
  } catch (const std::system_error& error) {  // the random source failed
    throw FileError("open", target, error.code().value());
  }

  const int fd =
      filesOpen(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    throw FileError("open", target, errno);

  // The file was created with mode narrowed by the umask; set the exact mode before any byte is
  // written, so the content never exists under other permissions.
  int error = 0;
  // The chain stops at the first failure, so errno still belongs to the call that failed.
  if (::fchmod(fd, mode) != 0 || !filesWriteAll(fd, bytes) || ::fsync(fd) != 0)
    error = errno;
  // An earlier error takes precedence over one from close. EINTR is ignored because fsync has
  // already succeeded whenever error is still 0.
  if (::close(fd) != 0 && error == 0 && errno != EINTR)
    error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw FileError("write", target, error);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // errno is copied first because unlink may overwrite it.
    error = errno;
    ::unlink(temporary.c_str());
    throw FileError("rename", target, error);
  }
  // Make the rename itself durable. The new file is already in place, so a failure here is not
  // reported: the caller's data is written and visible.
  const int dir = filesOpen(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void ensurePrivateDirectory(const std::filesystem::path& folder) {
  int fd = filesOpen(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    std::filesystem::path partial;
    // Creates the path from the top down: "/a/b" skips "/", then makes "/a" and "/a/b". EEXIST is
    // accepted, which covers existing parents and another process creating the same folder at the
    // same time.
    for (const auto& component : folder) {
      partial /= component;
      if (component.empty() || component == "/" || component == "." || component == "..")
        continue;
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        throw FileError("mkdir", partial, errno);
      }
    }
    // EEXIST does not tell what exists there, so the folder is opened again under the same flags
    // and goes through the same checks as one found at the start.
    fd = filesOpen(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) {
      // Linux reports a symbolic link here as ENOTDIR when O_DIRECTORY is given; say which it is.
      struct stat st {};
      const bool link = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      throw FileError("check", folder, link ? ELOOP : ENOTDIR);
    }
    throw FileError("stat", folder, error);
  }

  const FilesDescriptorCloser closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw FileError("stat", folder, errno);
  if (!S_ISDIR(st.st_mode))
    throw FileError("check", folder, ENOTDIR);
  if (st.st_uid != ::geteuid())
    throw FileError("check", folder, EPERM);
  // 077 selects the group and other bits: 0750 leaves 050 and goes on to fchmod, while 0700 leaves
  // 0 and returns.
  if ((st.st_mode & 077) == 0)
    return;
  if (::fchmod(fd, 0700) != 0)
    throw FileError("chmod", folder, errno);
  // The mode is read back because a file system may accept fchmod without changing the bits.
  if (::fstat(fd, &st) != 0)
    throw FileError("stat", folder, errno);
  if ((st.st_mode & 077) != 0)
    throw FileError("check", folder, EACCES);
}

std::string readFile(const std::filesystem::path& path, const ReadOptions& options) {
  int flags = O_RDONLY | O_CLOEXEC;
  if (options.refuseSymlink)
    flags |= O_NOFOLLOW;
  const int fd = filesOpen(path.c_str(), flags);
  if (fd < 0)
    throw FileError("open", path, errno);
  const FilesDescriptorCloser closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw FileError("read", path, errno);
  if (S_ISDIR(st.st_mode))
    throw FileError("read", path, EISDIR);
  // Rejects an oversized file before reading it. The size may be 0 for special files or grow
  // later, so the loop below enforces the cap again.
  if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) > options.maxBytes) {
    throw FileError("read", path, EFBIG);
  }

  std::string out;
  if (st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw FileError("read", path, errno);
    }
    if (n == 0)
      break;
    // Checked before appending, so out never exceeds the cap. With a cap of 10 and 8 bytes held,
    // reading 2 more passes and 3 more fails.
    if (out.size() + static_cast<std::size_t>(n) > options.maxBytes) {
      throw FileError("read", path, EFBIG);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool isSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  // A slash would add components, and a name starting with one would make operator/ in childPath
  // discard the folder. System calls would end the name at a NUL.
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::filesystem::path childPath(const std::filesystem::path& folder, std::string_view name) {
  if (!isSafeFileName(name))
    throw std::invalid_argument("unsafe file name");
  return folder / std::string(name);
}

}  // namespace zarodido::files
