#pragma once

// A desktop and a temporary folder of the test program's own. The test mains make it first thing,
// before anything reads the environment, in a folder of the program's own that is removed when the
// program ends:
// - the folder <TMPDIR, else /tmp>/brisvane-run-XXXXXX, whose file "owner" the program holds
//   locked (flock) for as long as it runs; the kernel lets the lock go however the program ends.
//   Before making it, every such folder beside it whose lock is free is removed: a program killed
//   before it could remove its own (SIGKILL, a time-out) leaves nothing past the next test
//   program's start. A folder whose program still runs is never touched (its lock is held, also
//   seen from another pid namespace sharing the folder), so test runs at once in one tree, or in
//   several, keep theirs;
// - TMPDIR pointing into it ("tmp"), for the program and all it starts (servers, clients, child
//   test programs): the folders the tests make with temp_directory_path, QTemporaryDir, mkdtemp
//   under TMPDIR or Python's tempfile (Dovecot homes, stores, TLS identities) go with it, whatever
//   ends the program; the servers' own users may pass through it into their folders (0711, "tmp"
//   0755), as through /tmp. Its path is as short as the old per-program folders' (a socket's path
//   under it has to stay within the kernel's 108 bytes). A failed test that keeps a folder for a
//   look moves it out first (keep);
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

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

  /// How each program's folder is named, in the temporary folder the program was given.
  static constexpr const char* runPrefix = "brisvane-run-";
  /// The file in it that the program holds locked while it runs.
  static constexpr const char* ownerFile = "owner";
  /// Names the temporary folder the program was given, where a kept folder goes.
  static constexpr const char* keptVariable = "BRISVANE_TEST_KEPT";

  PrivateDesktop() {
    if (const char* given = std::getenv(rootVariable); given != nullptr && *given != '\0') return;
    const char* temp = std::getenv("TMPDIR");
    const std::filesystem::path base = temp != nullptr && *temp == '/' ? temp : "/tmp";
    removeEnded(base);
    set(keptVariable, base);
    std::string pattern = (base / (std::string(runPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the test's own folder");
    root_ = pattern;
    // The owner file comes into place locked: until then the folder has none, and a program that
    // looks in between leaves it alone.
    const std::filesystem::path locking = root_ / (std::string(ownerFile) + ".new");
    owner_ = ::open(locking.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (owner_ < 0 || ::flock(owner_, LOCK_EX) != 0 || ::rename(locking.c_str(), (root_ / ownerFile).c_str()) != 0)
      throw std::runtime_error("cannot lock " + root_.string());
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
    ::close(owner_);
  }
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  /// Moves `folder`, which a failed test keeps for a look, out of the program's own folder (which
  /// goes when the program ends) into the temporary folder the program was given; answers where it
  /// now lies (`folder` itself outside a test program's folder, or when it cannot be moved).
  static std::filesystem::path keep(const std::filesystem::path& folder) {
    const char* base = std::getenv(keptVariable);
    if (base == nullptr || *base != '/') return folder;
    const std::filesystem::path kept = std::filesystem::path(base) / ("brisvane-kept-" + folder.filename().string());
    std::error_code error;
    std::filesystem::rename(folder, kept, error);
    return error ? folder : kept;
  }

  /// Removes each program's folder in `base` whose owner file nobody holds locked: its program
  /// has ended. A folder without an owner file (being made) and anything else is left alone.
  static void removeEnded(const std::filesystem::path& base) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
      if (!entry.path().filename().string().starts_with(runPrefix)) continue;
      const int owner = ::open((entry.path() / ownerFile).c_str(), O_RDONLY | O_CLOEXEC);
      if (owner < 0) continue;
      if (::flock(owner, LOCK_EX | LOCK_NB) == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
      }
      ::close(owner);
    }
  }

  /// The program's folder (its temporary folder is "tmp" in it); empty in a program that keeps
  /// the one it was given.
  const std::filesystem::path& root() const { return root_; }

private:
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
  int owner_ = -1;
};

} // namespace zarodido::testsupport
