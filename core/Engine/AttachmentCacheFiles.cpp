/*
 * Writes attachment files beneath a cache root and refreshes the times of those already there.
 * Relative paths are split into plain names, and both touchIfPresent and writeAtomically check
 * these names again before use. Both then walk down from the root one folder descriptor at a time,
 * refusing symbolic links below it, so a folder swapped during the walk can't redirect them. A
 * write goes to a temporary file in the target's folder and is renamed into place only when
 * complete.
 */
#include "Engine/AttachmentCacheFiles.h"

#include "Contracts/MailError.h"
#include "Engine/AttachmentSafety.h"
#include "Support/Text/UUID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace zarodido::AttachmentCacheFiles {

namespace {

/// A descriptor closed when it goes out of scope.
class Descriptor {
public:
  // Owns the descriptor; -1, or any negative result of a failed open, means none and is never
  // closed.
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The old descriptor is closed only once the new one exists. The folder walk relies on this:
  // openat still uses the old folder while its replacement is being opened.
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

private:
  int fd_;
};

// O_NOFOLLOW makes the open fail when the name is a symbolic link, and O_DIRECTORY when it is not
// a folder.
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The root itself may be a link, so O_NOFOLLOW is left out here; the rule against links starts
// below it.
Descriptor openRoot(const std::filesystem::path& root) {
  return Descriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

MailError cannotWrite() {
  return MailError::storage(StorageFailureKind::ioError, "cannot write attachment");
}

// Rounding down keeps the nanoseconds from going negative for times before 1970: -1.25 becomes -2
// seconds and 750,000,000 nanoseconds.
timespec timespecOf(Date date) {
  const double seconds = date.unixSeconds();
  timespec value{};
  value.tv_sec = static_cast<time_t>(std::floor(seconds));
  value.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  return value;
}

} // namespace

// An empty list is refused too, so callers may use back(). A NUL is refused because c_str() would
// end the name there and open another file.
bool usable(const std::vector<std::string>& components) {
  if (components.empty()) return false;
  for (const std::string& component : components) {
    if (component.empty() || component == "." || component == ".." ||
        component.find('/') != std::string::npos || component.find('\0') != std::string::npos)
      return false;
  }
  return true;
}

// "a/b.txt" gives "a" and "b.txt". "a//b" and "a/" each yield an empty part, which usable refuses,
// so the answer is none.
std::optional<std::vector<std::string>> components(const std::string& relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos
                                                                      : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!usable(parts)) return std::nullopt;
  return parts;
}

// Answers whether a regular file is there, not whether its times changed: a failed futimens still
// gives true.
bool touchIfPresent(const std::filesystem::path& root, const std::vector<std::string>& components,
                    Date now) noexcept {
  if (!usable(components)) return false;
  Descriptor folder = openRoot(root);
  if (!folder.valid()) return false;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    folder = Descriptor(::openat(folder.get(), components[i].c_str(), directoryFlags));
    if (!folder.valid()) return false;
  }
  // O_NONBLOCK keeps the open from hanging on a named pipe; the fstat below then rejects whatever
  // isn't a regular file.
  Descriptor file(::openat(folder.get(), components.back().c_str(),
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return false;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const timespec times[2] = {timespecOf(now), timespecOf(now)};
  (void)::futimens(file.get(), times);
  return true;
}

std::filesystem::path writeAtomically(const std::filesystem::path& root,
                                      const std::vector<std::string>& components,
                                      const std::vector<uint8_t>& bytes, std::string_view agent,
                                      Date now) {
  if (!usable(components))
    throw MailError::storage(StorageFailureKind::ioError, "path escapes cache");
  std::error_code ignored;
  std::filesystem::create_directories(root, ignored);
  // Every folder stays open until the end, as the permissions are set through these descriptors
  // and the last one is the parent for the file calls.
  std::vector<Descriptor> folders;
  folders.push_back(openRoot(root));
  if (!folders.back().valid()) throw cannotWrite();
  std::filesystem::path path = root;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const int parent = folders.back().get();
    // EEXIST is fine, also when another writer has just made the folder; the open below decides
    // whether it really is one.
    if (::mkdirat(parent, components[i].c_str(), 0700) != 0 && errno != EEXIST) throw cannotWrite();
    Descriptor next(::openat(parent, components[i].c_str(), directoryFlags));
    if (!next.valid()) throw cannotWrite(); // a link (or not a folder) in the way
    folders.push_back(std::move(next));
    path /= components[i];
  }
  // From the file's folder up to the root: owner only, whatever the folders had before.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
    (void)::fchmod(folder->get(), 0700);

  const int parent = folders.back().get();
  // The random part keeps writers of the same attachment apart, and staying in the target's folder
  // keeps the rename within one file system.
  const std::string temporary = "." + components.back() + "." + UUID::random().uuidString() + ".tmp";
  {
    Descriptor file(::openat(parent, temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) throw cannotWrite();
    std::size_t written = 0;
    // A write may take only part: after 4,096 of 10,000 bytes the next one starts at offset 4,096
    // with 5,904 left. An interrupted write is repeated, and a count of zero is a failure, or the
    // loop might never end. Empty bytes leave an empty file.
    while (written < bytes.size()) {
      const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        ::unlinkat(parent, temporary.c_str(), 0);
        throw cannotWrite();
      }
      written += static_cast<std::size_t>(count);
    }
    // The umask can remove bits from the mode given at creation; this sets exactly owner read and
    // write.
    if (::fchmod(file.get(), 0600) != 0) {
      ::unlinkat(parent, temporary.c_str(), 0);
      throw cannotWrite();
    }
  }
  (void)AttachmentSafety::markQuarantined(path / temporary, agent, now);
  // rename replaces a link at the target itself, never what it points to.
  if (::renameat(parent, temporary.c_str(), parent, components.back().c_str()) != 0) {
    ::unlinkat(parent, temporary.c_str(), 0);
    throw cannotWrite();
  }
  return path / components.back();
}

} // namespace zarodido::AttachmentCacheFiles
