#pragma once

// The app's launch options: the demo mailbox ("--demo", or MAIL_DEMO=1) and the data folder
// ("--data-dir <path>", else MAIL_DATA_DIR, else $XDG_DATA_HOME/ZuzeDiz). An isolated run (the
// command line names "--data-dir" or the environment has MAIL_DATA_DIR) keeps its credentials and
// its own files apart from the normal run's.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace brisvane {

struct LaunchOptions {
  bool demo = false;
  std::filesystem::path dataDir;
  /// The command line held "--data-dir" or the environment MAIL_DATA_DIR (any value).
  bool isolated = false;

  /// Pure. `arguments` without the program name. Rules: "--demo" anywhere, or MAIL_DEMO exactly
  /// "1"; the argument after the first "--data-dir" (whatever it looks like), else MAIL_DATA_DIR
  /// when "--data-dir" is absent or last; a leading "~" is expanded with `home`; a relative path is
  /// taken from `workingDirectory`; an empty or missing value gives `dataHome`/ZuzeDiz.
  static LaunchOptions parse(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment,
                             const std::filesystem::path& home,
                             const std::filesystem::path& workingDirectory);

  /// The process's options, parsed once (from setProcessArguments and the environment).
  static const LaunchOptions& current();
  /// Records the program's arguments (main calls it first, before current()).
  static void setProcessArguments(int argc, char** argv);
  /// $XDG_DATA_HOME (absolute) or $HOME/.local/share.
  static std::filesystem::path dataHome(const std::map<std::string, std::string>& environment,
                                        const std::filesystem::path& home);
  static std::map<std::string, std::string> processEnvironment();

  /// The folder under which other app parts keep their own files: the user's data folder, or the
  /// data folder itself when isolated.
  std::filesystem::path appSupport() const;

  /// The credential vault's service: "ZuzeDiz.engine", or for an isolated run
  /// "ZuzeDiz.engine.isolated." + the folder's name + "." + a digest of its whole absolute path,
  /// so two isolated folders with the same name never share credentials.
  std::string vaultService() const;
  /// The sealed secret store's key file (outside the data folder): $XDG_CONFIG_HOME/ZuzeDiz/
  /// secrets.key, or for an isolated run .../isolated/<digest>.key.
  std::filesystem::path secretKeyFile() const;
};

} // namespace brisvane
