/*
 * Creates missing folders from the top down, and replaces a file by filling a hidden sibling and
 * renaming it into place, removing that sibling when a later step fails.
 */
#include "Operations/PrivateFiles.h"

#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisvane {
namespace fs = std::filesystem;

bool PrivateFiles::makeFolder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return true;
  // With only /a present, /a/b/c makes /a/b first, then itself. The root is its own parent, which
  // ends the recursion.
  if (folder.has_parent_path() && folder.parent_path() != folder) makeFolder(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
  // The result of mkdir goes unread: checking again also accepts a folder another process made
  // meanwhile.
  return fs::is_directory(folder, error);
}

bool PrivateFiles::write(const fs::path& file, std::string_view bytes) {
  const fs::path temporary =
      file.parent_path() / ("." + file.filename().string() + "." + QUuid::createUuid().toString(QUuid::Id128).toStdString());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  bool ok = true;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // fsync and close stand before the && so that both run even after a failed write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

} // namespace brisvane
