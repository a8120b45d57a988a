/*
 * Reads and writes three kinds of desktop state: the muted-account list in Defaults, the autostart
 * entry, and the program tied to mailto links. The login item and the mail handler take their
 * paths from a DesktopFolders and share the helpers at the top for reading, parsing and creating
 * folders. A failed read becomes an empty result, whereas a failed write throws inside and is
 * turned into a sentence by the public method that started it. For the mail handler, a non-empty
 * xdg-mime path selects that program; an empty one selects direct work on mimeapps.list.
 */
#include "Settings/DesktopSettings.h"

#include "Bridge/LaunchOptions.h"
#include "Support/Files/Files.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace brisvane {
namespace fs = std::filesystem;

namespace {

constexpr const char* mutedKey = "settings.notifications.muted";
constexpr const char* mailtoType = "x-scheme-handler/mailto";

// A FileError gives the system's text and the path, for example "Permission denied
// (/home/u/.config/autostart)"; other exceptions give their own text.
std::string reasonOf(const std::exception& error) {
  if (const auto* file = dynamic_cast<const zarodido::files::FileError*>(&error)) {
    return std::strerror(file->code().value()) + std::string(" (") + file->path().string() + ")";
  }
  return error.what();
}

/// The value of `key` in the named group of an INI-like desktop file; none when absent.
std::optional<std::string> entryValue(const std::string& text, const std::string& group, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  bool inGroup = false;
  while (std::getline(lines, line)) {
    // Lines ending in CR LF keep the CR after getline, and "[Desktop Entry]" followed by a CR
    // would not match its group.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Every header decides anew, so a following group such as "[Desktop Action New]" ends the
      // wanted one and its keys are not mixed in.
      inGroup = line == "[" + group + "]";
      continue;
    }
    if (!inGroup) continue;
    // Splits at the first equals sign, so the value may contain more: "Exec=app --mode=1" gives
    // "app --mode=1".
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // The whole name must match, so the translated "Name[de]" is not taken for "Name". The first
    // match wins.
    if (name != key) continue;
    std::string value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    return value;
  }
  return std::nullopt;
}

// A missing file and an unreadable one give the same empty result, so callers cannot tell them
// apart.
std::optional<std::string> readSmall(const fs::path& path) {
  zarodido::files::ReadOptions options;
  options.maxBytes = 1024 * 1024;
  try {
    return zarodido::files::readFile(path, options);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void makeFolder(const fs::path& folder) {
  std::error_code error;
  // A folder that already exists is no error. The error code is turned into a FileError so that
  // reasonOf can name the folder.
  fs::create_directories(folder, error);
  if (error) throw zarodido::files::FileError("mkdir", folder, error.value());
}

/// Runs a program with arguments (never through a shell) and the desktop folders in its
/// environment; its standard output, or none when it could not run or failed.
std::optional<std::string> run(const std::string& program, const QStringList& arguments, const DesktopFolders& folders) {
  QProcess process;
  // Starts from the app's own environment, so the program keeps PATH and the session variables.
  // The two folders are then replaced, so that it works on the same places as the file code here.
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(folders.configHome.string()));
  environment.insert("XDG_DATA_HOME", QString::fromStdString(folders.dataHome.string()));
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program), arguments);
  // Blocks for up to 10 seconds to start and 20 to finish, plus one after the kill.
  if (!process.waitForStarted(10000) || !process.waitForFinished(20000)) {
    process.kill();
    process.waitForFinished(1000);
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  // Trimming drops the line end, which would otherwise become part of an entry id. A program that
  // succeeds silently gives an empty string, not none, and makeDefault relies on that difference.
  return process.readAllStandardOutput().trimmed().toStdString();
}

} // namespace

// ---- notification switches ----

bool DesktopSettings::notificationsEnabled(const Defaults& defaults) {
  return defaults.boolean("settings.general.notifications").value_or(true);
}

std::set<std::string> DesktopSettings::mutedAccountKeys(const Defaults& defaults) {
  std::set<std::string> keys;
  const std::string stored = defaults.string(mutedKey).value_or("");
  std::size_t start = 0;
  // The last piece ends at the end of the text, and start then passes the size and stops the loop.
  // For ",a,,b" the pieces begin at 0, 1, 3 and 4; the empty ones at 0 and 3 are skipped, leaving
  // a and b.
  while (start <= stored.size()) {
    const std::size_t comma = std::min(stored.find(',', start), stored.size());
    if (comma > start) keys.insert(stored.substr(start, comma - start));
    start = comma + 1;
  }
  return keys;
}

// Rewrites the whole list from the set, so muting twice changes nothing. A key must not contain a
// comma, as it would be read back as two keys.
void DesktopSettings::setMuted(Defaults& defaults, const std::string& accountKey, bool muted) {
  auto keys = mutedAccountKeys(defaults);
  if (muted) {
    keys.insert(accountKey);
  } else {
    keys.erase(accountKey);
  }
  std::string joined;
  for (const auto& key : keys) joined += (joined.empty() ? "" : ",") + key;
  defaults.set(mutedKey, joined);
}

// ---- folders ----

DesktopFolders DesktopFolders::fromEnvironment(const std::map<std::string, std::string>& environment) {
  // Without HOME the defaults start at the root, giving "/.config".
  auto found = environment.find("HOME");
  const fs::path home = found != environment.end() ? fs::path(found->second) : fs::path("/");
  DesktopFolders folders;
  auto config = environment.find("XDG_CONFIG_HOME");
  folders.configHome = config != environment.end() && fs::path(config->second).is_absolute() ? fs::path(config->second)
                                                                                               : home / ".config";
  folders.dataHome = LaunchOptions::dataHome(environment, home);
  return folders;
}

DesktopFolders DesktopFolders::current() { return fromEnvironment(LaunchOptions::processEnvironment()); }

// ---- login item ----

fs::path LaunchAtLogin::autostartFile(const DesktopFolders& folders) {
  return folders.configHome / "autostart" / MailtoHandler::appID;
}

LoginItemStatus LaunchAtLogin::status(const DesktopFolders& folders) {
  const auto text = readSmall(autostartFile(folders));
  if (!text) return LoginItemStatus::notRegistered;
  // An absent key equals neither text, so an entry without these two lines counts as enabled. The
  // comparison is exact, including upper and lower case.
  if (entryValue(*text, "Desktop Entry", "Hidden") == "true") return LoginItemStatus::notRegistered;
  if (entryValue(*text, "Desktop Entry", "X-GNOME-Autostart-enabled") == "false") return LoginItemStatus::notRegistered;
  return LoginItemStatus::enabled;
}

std::optional<std::string> LaunchAtLogin::set(bool on, const DesktopFolders& folders, const std::string& program) {
  const fs::path file = autostartFile(folders);
  try {
    if (!on) {
      std::error_code error;
      // Removing a file that does not exist sets no error, so turning the item off twice succeeds.
      fs::remove(file, error);
      if (error) throw zarodido::files::FileError("remove", file, error.value());
      return std::nullopt;
    }
    makeFolder(file.parent_path());
    // The entry is replaced as a whole, so a Hidden=true left in an older one disappears and
    // status reports it as enabled.
    zarodido::files::writeFileAtomically(file,
                                         "[Desktop Entry]\nType=Application\nName=Brisvane\nExec=" +
                                             MailtoHandler::execQuoted(program) +
                                             "\nX-GNOME-Autostart-enabled=true\n",
                                         0644);
    return std::nullopt;
  } catch (const std::exception& error) {
    return "Couldn\u2019t change this: " + reasonOf(error);
  }
}

// ---- the mailto: handler ----

fs::path MailtoHandler::desktopFile(const DesktopFolders& folders) { return folders.dataHome / "applications" / appID; }

// The outer quotes keep a path with spaces in one piece; a path /opt/my app/a$b becomes "/opt/my
// app/a\$b".
std::string MailtoHandler::execQuoted(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string MailtoHandler::xdgMimeProgram() {
  return QStandardPaths::findExecutable("xdg-mime").toStdString();
}

std::optional<std::string> MailtoHandler::current(const DesktopFolders& folders, const std::string& xdgMime) {
  std::optional<std::string> id;
  if (!xdgMime.empty()) {
    // When the program fails, the answer is none; the list file is not tried instead.
    id = run(xdgMime, {"query", "default", mailtoType}, folders);
  } else if (auto list = readSmall(folders.configHome / "mimeapps.list")) {
    id = entryValue(*list, "Default Applications", mailtoType);
    // The list form allows several ids, the first one wins.
    if (id) id = id->substr(0, id->find(';'));
  }
  // An empty answer means that no handler is set, so callers never receive an empty id.
  if (!id || id->empty()) return std::nullopt;
  return id;
}

std::optional<std::string> MailtoHandler::makeDefault(const DesktopFolders& folders, const std::string& xdgMime,
                                                      const std::string& program) {
  try {
    // The entry is installed before the association is made, because the association names it by
    // id alone.
    const fs::path entry = desktopFile(folders);
    makeFolder(entry.parent_path());
    // The desktop replaces %u with the clicked link. It stands outside the quoted program path, so
    // the link arrives as an argument of its own.
    zarodido::files::writeFileAtomically(entry,
                                         "[Desktop Entry]\nType=Application\nName=Brisvane\nComment=Read and write "
                                         "e-mail\nExec=" +
                                             execQuoted(program) +
                                             " %u\nTerminal=false\nCategories=Network;Email;\nMimeType=" +
                                             mailtoType + ";\n",
                                         0644);
    if (!xdgMime.empty()) {
      if (!run(xdgMime, {"default", appID, mailtoType}, folders)) return "Couldn\u2019t set the default: xdg-mime failed";
      return std::nullopt;
    }
    // Without xdg-mime: the user's mimeapps.list, with this app's line in its group.
    const fs::path listFile = folders.configHome / "mimeapps.list";
    std::string text = readSmall(listFile).value_or("");
    std::istringstream lines(text);
    std::string line;
    std::string out;
    bool inGroup = false;
    bool written = false;
    const std::string ours = std::string(mailtoType) + "=" + appID;
    // Copies the list line by line and replaces this type's line. If the group holds a mailto line
    // and a text/html line, the first is dropped, the second kept, and the new line goes in just
    // before the next header.
    while (std::getline(lines, line)) {
      if (!line.empty() && line.front() == '[') {
        if (inGroup && !written) {
          out += ours + "\n";
          written = true;
        }
        inGroup = line == "[Default Applications]";
      } else if (inGroup && line.rfind(std::string(mailtoType) + "=", 0) == 0) {
        // Dropped inside this group alone; the same type under another header, such as added
        // associations, is kept.
        continue;
      }
      out += line + "\n";
    }
    // Reached when no header followed the group, so the new line goes at the end, or when the
    // group was absent, so it is added with its header.
    if (!written) out += inGroup ? ours + "\n" : "[Default Applications]\n" + ours + "\n";
    makeFolder(listFile.parent_path());
    zarodido::files::writeFileAtomically(listFile, out, 0644);
    return std::nullopt;
  } catch (const std::exception& error) {
    return "Couldn\u2019t set the default: " + reasonOf(error);
  }
}

std::string MailtoHandler::displayName(const DesktopFolders& folders, const std::string& id) {
  // The id becomes part of a path below, so one that this check refuses is shown as it stands and
  // no file is read.
  if (!zarodido::files::isSafeFileName(id)) return id;
  std::vector<fs::path> folderList{folders.dataHome / "applications"};
  const auto environment = LaunchOptions::processEnvironment();
  auto dirs = environment.find("XDG_DATA_DIRS");
  const std::string list = dirs != environment.end() && !dirs->second.empty() ? dirs->second : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // Empty pieces are skipped, since they would give the relative folder "applications". "/a::/b"
  // adds /a/applications and /b/applications, in that order.
  while (start <= list.size()) {
    const std::size_t colon = std::min(list.find(':', start), list.size());
    if (colon > start) folderList.push_back(fs::path(list.substr(start, colon - start)) / "applications");
    start = colon + 1;
  }
  for (const auto& folder : folderList) {
    if (auto text = readSmall(folder / id)) {
      // An entry without a usable name does not end the search; the next folder may hold one with
      // the same id.
      if (auto name = entryValue(*text, "Desktop Entry", "Name"); name && !name->empty()) return *name;
    }
  }
  return id;
}

} // namespace brisvane
