#pragma once

// A desktop and a temporary folder of the test program's own. The test mains make it first thing,
// before anything reads the environment, in a folder of the program's own that is removed when the
// program ends:
// - the folder <TMPDIR, else /tmp>/brisvane-tests/<pid namespace>-<process id>-<start time>; before
//   making it, every folder beside it whose program has ended (no such process, or a process of
//   that number started at another time) is removed, so that a program killed before it could
//   remove its own (SIGKILL, a time-out) leaves nothing for long: the next test program removes
//   it. A folder of a program that still runs is never touched, so that test runs at once in one
//   tree, or in several, keep theirs; nor is one made in another pid namespace (a container sharing
//   the folder), whose processes this one cannot see;
// - TMPDIR pointing into it ("tmp"), for the program and all it starts (servers, clients, child
//   test programs): the folders the tests make with temp_directory_path, QTemporaryDir, mkdtemp
//   under TMPDIR or Python's tempfile (desktop and XDG folders, Dovecot homes, stores, TLS
//   identities) go with it, whatever ends the program; the servers' own users may pass through it
//   into their folders (0711, "tmp" 0755), as through /tmp;
// - HOME and the XDG base folders (config, data, cache, state and the runtime folder, each 0700), and
//   an empty XDG_CONFIG_DIRS: none of the user's or the machine's settings, autostart entries,
//   fonts or keys;
// - the desktop files the test chooses: a mimeapps.list in the config folder that names no
//   mailto: handler or, with BRISVANE_TEST_MAIL_HANDLER set to a desktop entry id (such as
//   "other-mail.desktop"), names that entry, which is installed in the data folder's applications;
// - XDG_DATA_DIRS with the system's data folders (icons, the MIME database) as folders of links
//   that leave out their "applications", so that no program installed on the machine becomes the
//   mail handler through its entry or the MIME cache;
// - no session bus: DBUS_SESSION_BUS_ADDRESS names a socket nobody listens on (nothing is
//   autolaunched), so there are no portal settings, notification server or keyring but those a
//   test starts itself (SecretServiceHarness, its own dbus-daemon);
// - a desktop that calls itself generic (XDG_CURRENT_DESKTOP=X-Generic, without the session's
//   desktop, theme, style and scale variables), so that xdg-mime and Qt go by these files alone.
// A test program that a test starts in its own world (BRISVANE_TEST_DESKTOP set) keeps the
// environment it was given.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido::testsupport {

class PrivateDesktop {
public:
  /// The variable that names the desktop entry of the default mail app, when there is one.
  static constexpr const char* mailHandlerVariable = "BRISVANE_TEST_MAIL_HANDLER";
  /// Set to the folder of the desktop in use; a program that finds it set keeps its environment.
  static constexpr const char* rootVariable = "BRISVANE_TEST_DESKTOP";
  /// The name the installed mail handler's entry gives.
  static constexpr const char* mailHandlerName = "Other Mail";

  /// The folder, in the temporary folder the program was given, that holds each program's own.
  static constexpr const char* runsFolder = "brisvane-tests";

  PrivateDesktop() {
    if (const char* given = std::getenv(rootVariable); given != nullptr && *given != '\0') return;
    const char* temp = std::getenv("TMPDIR");
    const std::filesystem::path runs = std::filesystem::path(temp != nullptr && *temp == '/' ? temp : "/tmp") / runsFolder;
    std::error_code error;
    if (std::filesystem::create_directories(runs, error))
      ::chmod(runs.c_str(), 01777); // shared as the temporary folder itself is
    if (!std::filesystem::is_directory(runs)) throw std::runtime_error("cannot make " + runs.string());
    removeEnded(runs);
    const std::optional<std::string> started = startTime("self");
    if (!started) throw std::runtime_error("cannot read this program's start time");
    root_ = runs / (pidNamespace() + "-" + std::to_string(::getpid()) + "-" + *started);
    if (!std::filesystem::create_directory(root_, error)) throw std::runtime_error("cannot make " + root_.string());
    ::chmod(root_.c_str(), 0711);
    const std::filesystem::path config = root_ / "config";
    const std::filesystem::path data = root_ / "data";
    // The program's own folders are its alone; only the temporary folder is open to pass through.
    for (const char* folder : {"home", "config", "data", "cache", "state", "run", "config-dirs"}) {
      std::filesystem::create_directories(root_ / folder);
      ::chmod((root_ / folder).c_str(), 0700);
    }
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(root_ / "tmp");
    ::chmod((root_ / "tmp").c_str(), 0755);
    set("TMPDIR", root_ / "tmp");

    const char* handler = std::getenv(mailHandlerVariable);
    std::string list = "[Default Applications]\n";
    if (handler != nullptr && *handler != '\0') {
      list += std::string("x-scheme-handler/mailto=") + handler + "\n";
      write(data / "applications" / handler, std::string("[Desktop Entry]\nType=Application\nName=") + mailHandlerName +
                                                   "\nExec=/bin/true %u\nMimeType=x-scheme-handler/mailto;\n");
    }
    write(config / "mimeapps.list", list);

    set("HOME", root_ / "home");
    set("XDG_CONFIG_HOME", config);
    set("XDG_DATA_HOME", data);
    set("XDG_CACHE_HOME", root_ / "cache");
    set("XDG_STATE_HOME", root_ / "state");
    set("XDG_RUNTIME_DIR", root_ / "run");
    set("XDG_CONFIG_DIRS", root_ / "config-dirs");
    set("XDG_DATA_DIRS", systemDataWithoutApplications());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "run" / "no-bus").string()).c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "X-Generic", 1);
    for (const char* name : {"DESKTOP_SESSION", "XDG_SESSION_DESKTOP", "XDG_MENU_PREFIX", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                             "LXQT_SESSION_CONFIG", "GTK_THEME", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                             "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI", "QT_ENABLE_HIGHDPI_SCALING",
                             "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
      ::unsetenv(name);
    set(rootVariable, root_);
  }
  ~PrivateDesktop() {
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  /// The start time of process `pid` ("self" for this one) in clock ticks since boot, as the
  /// kernel gives it (/proc/<pid>/stat, field 22); none when there is no such process.
  static std::optional<std::string> startTime(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold spaces and parentheses itself.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22; ++number)
      if (!(fields >> field)) return std::nullopt;
    return field;
  }

  /// The number of this process's pid namespace (the inode /proc/self/ns/pid names); "0" when
  /// the kernel does not say.
  static std::string pidNamespace() {
    std::array<char, 64> link{};
    const ssize_t length = ::readlink("/proc/self/ns/pid", link.data(), link.size() - 1);
    const std::string text(link.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::size_t open = text.find('['), close = text.find(']');
    if (open == std::string::npos || close == std::string::npos || close <= open + 1) return "0";
    return text.substr(open + 1, close - open - 1);
  }

  /// Removes each folder in `runs` named <pid namespace>-<pid>-<start time>, of this process's
  /// namespace, whose program has ended. Anything else there is left alone.
  static void removeEnded(const std::filesystem::path& runs) {
    const std::string ours = pidNamespace();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runs, error)) {
      const std::string name = entry.path().filename().string();
      const std::size_t first = name.find('-');
      const std::size_t second = first == std::string::npos ? first : name.find('-', first + 1);
      if (second == std::string::npos) continue;
      const std::string space = name.substr(0, first);
      const std::string pid = name.substr(first + 1, second - first - 1);
      const std::string started = name.substr(second + 1);
      if (space != ours || !number(pid) || !number(started)) continue;
      if (startTime(pid) == started) continue; // still running
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  /// The program's folder (its temporary folder is "tmp" in it); empty in a program that keeps
  /// the one it was given.
  const std::filesystem::path& root() const { return root_; }

private:
  static bool number(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  }

  static void set(const char* name, const std::filesystem::path& value) { ::setenv(name, value.c_str(), 1); }
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
  }

  /// One folder per system data folder, of links to everything in it but "applications".
  std::string systemDataWithoutApplications() const {
    const char* given = std::getenv("XDG_DATA_DIRS");
    const std::string folders = given != nullptr && *given != '\0' ? given : "/usr/local/share:/usr/share";
    std::string out;
    std::size_t start = 0;
    for (int index = 0; start <= folders.size(); ++index) {
      const std::size_t colon = std::min(folders.find(':', start), folders.size());
      const std::filesystem::path system = folders.substr(start, colon - start);
      start = colon + 1;
      std::error_code error;
      if (!system.is_absolute() || !std::filesystem::is_directory(system, error)) continue;
      const std::filesystem::path mirror = root_ / "data-dirs" / std::to_string(index);
      std::filesystem::create_directories(mirror);
      for (const auto& entry : std::filesystem::directory_iterator(system, error)) {
        if (entry.path().filename() == "applications") continue;
        std::filesystem::create_symlink(entry.path(), mirror / entry.path().filename(), error);
      }
      out += (out.empty() ? "" : ":") + mirror.string();
    }
    return out;
  }

  std::filesystem::path root_;
};

} // namespace zarodido::testsupport
