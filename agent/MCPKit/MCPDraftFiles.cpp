/*
 * Decides which files a draft may attach and describes the accepted ones by name, size and
 * resolved path. resolve() normalizes the folders it guards, then takes each path through text,
 * file type, location, readability, duplicate and total size checks. The first failure throws
 * MCPToolError, so a caller gets a complete list or none. Location checks compare text, so both
 * sides must go through normalized() first.
 */
#include "MCPKit/MCPDraftFiles.h"

#include "MCPKit/MCPHarnessCatalog.h"
#include "MCPKit/MCPToolError.h"
#include "Support/Text/Unicode.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <set>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;

// Resolves symbolic links in the part of the path that exists, so a link is judged by its target.
// When that fails, only the text is tidied. Trailing slashes go, except for the root "/".
std::string normalized(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::path(path), error);
  if (error)
    resolved = fs::path(path).lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.ends_with('/'))
    text.pop_back();
  return text;
}

[[noreturn]] void fail(const std::string& label, std::string_view text) {
  throw MCPToolError(label + ": " + std::string(text));
}

// The kernel's own file systems: their files show the state of processes and devices (another
// process's environment, memory maps, a device's stream), report a size of 0 whatever they give,
// and are never a document the user meant to send.
bool isSystemFile(std::string_view path) {
  for (std::string_view folder : {"/proc", "/sys", "/dev"})
    if (MCPDraftFiles::isInside(path, folder))
      return true;
  return false;
}

// Expects a normalized path. A listed file also covers names that continue it with a dot: ".netrc"
// matches ".netrc.bak" but not ".netrc2".
bool isSecret(std::string_view path, const MCPDraftFiles::SecretLocations& secrets) {
  for (const fs::path& folder : secrets.folders)
    if (MCPDraftFiles::isInside(path, normalized(folder.string())))
      return true;
  for (const fs::path& file : secrets.files) {
    const std::string name = normalized(file.string());
    if (path == name || (path.starts_with(name) && path.substr(name.size()).starts_with(".")))
      return true;
  }
  return false;
}

// A relative or empty XDG_DATA_HOME is ignored, as the XDG base directory rules require, and the
// default under home applies.
fs::path dataHome(const fs::path& home) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && fs::path(xdg).is_absolute())
    return fs::path(xdg);
  return home / ".local/share";
}

fs::path configHome(const fs::path& home) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && fs::path(xdg).is_absolute())
    return fs::path(xdg);
  return home / ".config";
}

} // namespace

MCPOutgoingFile MCPOutgoingFile::make(std::string name, int64_t bytes,
                                      std::optional<std::string> path, bool temporary) {
  return MCPOutgoingFile{std::move(name), MCPDraftFiles::sizeText(bytes), bytes, std::move(path),
                         temporary};
}

// Keeps a ready-made size text; the byte count is 0 and there is no path, so the record cannot be
// used to find a file.
MCPOutgoingFile MCPOutgoingFile::described(std::string name, std::string size) {
  return MCPOutgoingFile{std::move(name), std::move(size), 0, std::nullopt, false};
}

MCPDraftFiles::SecretLocations MCPDraftFiles::secretLocations(const fs::path& home) {
  SecretLocations secrets;
  const fs::path config = configHome(home);
  secrets.folders = {
      home / ".ssh",
      home / ".gnupg",
      dataHome(home) / "keyrings",
      // The password store of pass.
      home / ".password-store",
      // Browser profiles (saved passwords, cookies, session keys).
      home / ".mozilla",
      config / "google-chrome",
      config / "google-chrome-beta",
      config / "chromium",
      config / "BraveSoftware",
      config / "microsoft-edge",
      config / "vivaldi",
      config / "opera",
      home / ".var/app/org.mozilla.firefox",
      home / ".var/app/org.chromium.Chromium",
      home / ".var/app/com.google.Chrome",
      home / ".var/app/com.brave.Browser",
      home / "snap/firefox",
      home / "snap/chromium",
  };
  secrets.files.push_back(home / ".netrc");
  // An empty configPath is skipped because joining it to home would list the home folder itself as
  // a secret file.
  for (const MCPHarnessSpec& spec : MCPHarnessCatalog::all())
    if (!spec.configPath.empty())
      secrets.files.push_back(home / spec.configPath);
  return secrets;
}

std::vector<MCPOutgoingFile> MCPDraftFiles::resolve(const std::vector<std::string>& paths,
                                                    const std::vector<fs::path>& protectedRoots,
                                                    const std::optional<fs::path>& savedFolder,
                                                    const SecretLocations& secrets) {
  // Counts the paths as given, so duplicates use up the limit even though they are dropped later.
  if (paths.size() > maxFiles)
    throw MCPToolError("A draft can carry at most " + std::to_string(maxFiles) + " attachments.");
  std::vector<std::string> roots;
  for (const fs::path& root : protectedRoots)
    roots.push_back(normalized(root.string()));
  const std::optional<std::string> saved =
      savedFolder ? std::optional<std::string>(normalized(savedFolder->string())) : std::nullopt;

  std::vector<MCPOutgoingFile> files;
  std::set<std::string> seen;
  int64_t total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string label = "attachments[" + std::to_string(i) + "]";
    const std::string& path = paths[i];
    // A NUL byte is refused because the C calls below would stop reading the path there.
    if (path.empty() || path.find('\0') != std::string::npos ||
        zarodido::text::characterCount(path) > maxPathCharacters)
      fail(label, "not a usable path.");
    if (!path.starts_with('/'))
      fail(label, "give the file's full path (an absolute path), not a relative one.");
    // From here on only the resolved path is used, for the checks as well as for the returned
    // record.
    const std::string resolved = normalized(path);
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG)
        fail(label, "there is no file at that path, or Brisvane may not read it.");
      fail(label, "the file can't be read.");
    }
    if (!S_ISREG(info.st_mode))
      fail(label,
           "that is not a file. Folders can't be attached; attach the files inside, or a zip.");
    if (isSystemFile(resolved))
      fail(label, "files under /proc, /sys and /dev can't be attached.");
    // Files below savedFolder skip the root and secret checks, so they are accepted even when that
    // folder lies inside a protected root. The system file check above still applies to them.
    const bool temporary = saved && resolved != *saved && isInside(resolved, *saved);
    if (!temporary) {
      for (const std::string& root : roots)
        if (isInside(resolved, root))
          fail(label, "files inside Brisvane's own data can't be attached.");
      if (isSecret(resolved, secrets))
        fail(label, "files that hold keys, passwords or agent tokens can't be attached.");
    }
    if (::access(resolved.c_str(), R_OK) != 0)
      fail(label, "Brisvane may not read that file.");
    // Comparing resolved paths makes two spellings of one file, or a link and its target, count
    // once. This stands before the sum so that a repeat adds nothing to the total.
    if (!seen.insert(resolved).second)
      continue;
    total += static_cast<int64_t>(info.st_size);
    // A total of exactly maxTotalBytes is still accepted.
    if (total > maxTotalBytes)
      throw MCPToolError("The attachments are larger than " +
                         std::to_string(maxTotalBytes / 1048576) +
                         " MB together. Attach fewer or smaller files.");
    // The name comes from the resolved path, so an attached link carries its target's name.
    std::string name = fs::path(resolved).filename().string();
    if (temporary)
      name = savedName(name);
    files.push_back(MCPOutgoingFile::make(std::move(name), static_cast<int64_t>(info.st_size),
                                          resolved, temporary));
  }
  return files;
}

// Kilobytes are rounded to whole numbers and megabytes to one decimal: 1536 gives "2 KB", 1572864
// gives "1.5 MB". Just below a megabyte, 1048575 gives "1024 KB".
std::string MCPDraftFiles::sizeText(int64_t bytes) {
  if (bytes < 1024)
    return std::to_string(bytes) + " bytes";
  if (bytes < 1048576)
    return std::to_string(static_cast<int64_t>(std::round(static_cast<double>(bytes) / 1024.0))) +
           " KB";
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

// Compares text only; a folder counts as inside itself.
bool MCPDraftFiles::isInside(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.ends_with('/'))
    folder.remove_suffix(1);
  if (path == folder)
    return true;
  // The root already ends in the separator, so the general test below, which looks for a slash
  // after the folder's name, would miss "/etc".
  if (folder == "/")
    return path.starts_with('/');
  // The slash test keeps siblings apart: "/proc/1" is inside "/proc", "/process" is not.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Strips a prefix of "msg_", digits, "-", digits, "-": "msg_12-3-report.pdf" becomes "report.pdf".
// A name that departs from this form, or has nothing after the prefix, comes back unchanged.
std::string MCPDraftFiles::savedName(std::string_view name) {
  if (!name.starts_with("msg_"))
    return std::string(name);
  std::size_t at = 4;
  // Moves at past a run of digits and returns false if there was none, so both numbers need at
  // least one digit.
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9')
      ++at;
    return at > start;
  };
  if (!digits() || at >= name.size() || name[at] != '-')
    return std::string(name);
  ++at;
  if (!digits() || at >= name.size() || name[at] != '-')
    return std::string(name);
  ++at;
  if (at >= name.size())
    return std::string(name);
  return std::string(name.substr(at));
}

} // namespace mcpkit
