/*
 * Adds a line by trying two steps in turn: append to a file that exists, or create one that must
 * not exist yet. Each step reports the case the other one handles, so a writer that loses a race
 * moves on to the other step instead of overwriting anything.
 */
#include "MCPKit/MCPRecordFile.h"

#include "Support/Text/UUID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;

bool writeAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A signal before any byte was written is no failure. A short write is carried on: 60 of 100
    // bytes written leaves 40 for the next round.
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

enum class Append { done, missing, failed };

Append appendExisting(const fs::path& path, std::string_view line) {
  // Without O_CREAT a missing file shows up as ENOENT. O_APPEND puts each write at the current
  // end, even when others append too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return errno == ENOENT ? Append::missing : Append::failed;
  const bool written = writeAllTo(fd, line);
  ::close(fd);
  return written ? Append::done : Append::failed;
}

// Writes the line into a temporary file beside path and links it in under path: the new file
// appears whole, and link() refuses to replace a file that appeared in the meantime.
enum class Create { done, exists, failed };

Create createWithLine(const fs::path& path, std::string_view line, mode_t mode) {
  std::string suffix;
  try {
    suffix = zarodido::UUID::random().uuidString();
  } catch (const std::exception&) {
    return Create::failed;
  }
  const fs::path temporary = path.parent_path() / ("." + path.filename().string() + "." + suffix);
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0)
    return Create::failed;
  // The umask may have cut the mode given to open, so it is set again. The sync comes before the
  // link, so the name never leads to unsynced content.
  bool ok = ::fchmod(fd, mode) == 0 && writeAllTo(fd, line) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  Create outcome = Create::failed;
  if (ok) {
    if (::link(temporary.c_str(), path.c_str()) == 0)
      outcome = Create::done;
    else if (errno == EEXIST)
      outcome = Create::exists;
  }
  ::unlink(temporary.c_str());
  return outcome;
}

} // namespace

MCPRecordFile::Outcome MCPRecordFile::appendLine(const fs::path& path, std::string_view line,
                                                 mode_t mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (appendExisting(path, line)) {
    case Append::done:
      return Outcome::appended;
    case Append::failed:
      return Outcome::failed;
    case Append::missing:
      break;
    }
    switch (createWithLine(path, line, mode)) {
    case Create::done:
      return Outcome::created;
    case Create::failed:
      return Outcome::failed;
    case Create::exists:
      break; // another writer created it: append to theirs
    }
  }
  // Reached when the file was missing and then appeared in both rounds.
  return Outcome::failed;
}

} // namespace mcpkit
