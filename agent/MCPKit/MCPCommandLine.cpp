/*
 * Carries out the helper's command-line modes, such as printing a configuration, or registering an
 * agent client and writing its entry. run() takes the mode from the first argument, collects the
 * shared options in a Run and calls the method for that mode, whose result becomes the exit
 * status. Modes that need the app's state first settle where it lives through place(): reading
 * modes go on after a refusal, changing modes stop. The token and socket used for an entry come
 * from givenToken() and socket(), so install and print-config build theirs by the same rules.
 * Results go to out, notes and errors to err.
 */
#include "MCPKit/MCPCommandLine.h"

#include "MCPKit/MCP.h"
#include "MCPKit/MCPEngineVault.h"
#include "MCPKit/MCPHarnessCatalog.h"
#include "MCPKit/MCPInstaller.h"
#include "MCPKit/MCPRunningApp.h"
#include "MCPKit/MCPServerEntry.h"
#include "MCPKit/MCPStorage.h"
#include "MCPKit/MCPToken.h"
#include "Platform/Secrets/SecretStore.h"

#include <cstdlib>
#include <iostream>
#include <pwd.h>
#include <unistd.h>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;

// Returned when the mode is unknown or its harness id is missing or unknown. Other failures return
// 1, and an install for a harness that offers only a snippet returns 2.
constexpr int32_t usageStatus = 64;
// Stands where the token would be in a printed configuration when none was given; install
// generates a real token instead.
constexpr std::string_view placeholderToken = "<BRISVANE_MCP_TOKEN>";

std::string knownIDs() {
  std::string ids;
  for (const MCPHarnessSpec& spec : MCPHarnessCatalog::all())
    ids += (ids.empty() ? "" : ", ") + spec.id;
  return ids;
}

// The value after the first occurrence of the option; none when absent or last.
std::optional<std::string> option(const std::vector<std::string>& arguments,
                                  std::string_view name) {
  // The search starts at the mode itself, which is how harness() finds the id that follows
  // "--status". It ends at the first match: in "--install x --token" the token option is last, so
  // it has no value.
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (arguments[i] == name)
      return i + 1 < arguments.size() ? std::optional<std::string>(arguments[i + 1])
                                      : std::nullopt;
  return std::nullopt;
}

bool flag(const std::vector<std::string>& arguments, std::string_view name) {
  for (const std::string& argument : arguments)
    if (argument == name)
      return true;
  return false;
}

fs::path absolutePath(const std::string& path) {
  // The error code form does not throw for a failed lookup, such as an unavailable current
  // directory; the path is then used as given. The path need not exist.
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  return error ? fs::path(path) : absolute;
}

fs::path userHome() {
  // An empty HOME counts as unset. The user database is asked next, and the root directory is the
  // last resort, so a path always comes back.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return "/";
}

std::string trimLineEnd(std::string line) {
  // std::getline already takes the line feed, so for input ending in "\r\n" it is the carriage
  // return that is left to remove here.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// The state of one command-line run. It holds references to run()'s parameters, so it must not
// outlive that call. The home, data folder and command are settled before a mode method is called,
// and the methods are const, so they all see the same values.
struct Run {
  const std::vector<std::string>& arguments;
  const std::string& selfPath;
  const MCPCommandLine::Output& out;
  const MCPCommandLine::Output& err;
  const MCPCommandLine::Environment& environment;
  fs::path home;
  std::optional<fs::path> dataDir;
  std::string command;

  // Looks up the id that follows the mode, so the mode's name doubles as an option name. It
  // reports a missing or unknown id itself; callers need only return usageStatus.
  std::optional<MCPHarnessSpec> harness(const std::string& mode) const {
    const std::optional<std::string> id = option(arguments, mode);
    std::optional<MCPHarnessSpec> spec = id ? MCPHarnessCatalog::spec(*id) : std::nullopt;
    if (!spec)
      err("Unknown or missing harness. Known: " + knownIDs());
    return spec;
  }

  MCPInstaller installer() const { return MCPInstaller(home); }

  // Where this run finds the app's agent access: this shell's own place, or the running app's
  // when the app recorded another one (a shell without the desktop session's XDG variables).
  MCPRunningApp::Choice place() const {
    return MCPRunningApp::choose(MCPStorage::placeOf(dataDir, std::nullopt, home),
                                 MCPRunningApp::recordFile(dataDir, home),
                                 option(arguments, "--socket").has_value());
  }

  // The storage for a mode that only reads: a refusal is said, and this shell's place is read.
  MCPStorage readingStorage() const {
    const MCPRunningApp::Choice choice = place();
    if (choice.note)
      err("Note: " + *choice.note);
    if (choice.refusal)
      err("Note: " + *choice.refusal);
    return MCPStorage::open(choice.place, true);
  }

  // The storage for a mode that registers or unregisters: none after saying the refusal, when
  // the app's place and this shell's differ and nothing tells which is right.
  std::optional<MCPStorage> changingStorage(const std::string& failure) const {
    const MCPRunningApp::Choice choice = place();
    // The refusal is tested before the note, so a refused change prints one message, led by the
    // caller's failure text, and no storage is opened.
    if (choice.refusal) {
      err(failure + *choice.refusal);
      return std::nullopt;
    }
    if (choice.note)
      err("Note: " + *choice.note);
    return MCPStorage::open(choice.place, true);
  }

  // The socket the entry names: the one given, else the one the app listens on. Named in the
  // entry, it reaches the helper whatever environment the agent client passes on (a client may
  // start it without the session's XDG_RUNTIME_DIR or XDG_DATA_HOME).
  std::string socket(const MCPStorage& storage) const {
    // Both the written entry and the one status() compares it with take their socket from here, so
    // the same options lead to the same value.
    return option(arguments, "--socket").value_or(storage.socketPath);
  }

  // The token given for the run: "--token-stdin" (the first line of standard input), else
  // "--token", else the environment. A token on the command line is used, with a warning.
  std::optional<std::string> givenToken() const {
    // This option settles the source: when the line is missing or empty the result is none, and
    // neither "--token" nor the environment is tried.
    if (flag(arguments, "--token-stdin")) {
      std::string line;
      if (environment.input != nullptr && std::getline(*environment.input, line)) {
        line = trimLineEnd(line);
        if (!line.empty())
          return line;
      }
      return std::nullopt;
    }
    if (std::optional<std::string> token = option(arguments, "--token")) {
      err("Note: a token on the command line can be read by other users of this computer. Pass "
          "it in " +
          std::string(MCP::tokenEnv) + " or with --token-stdin instead.");
      return token;
    }
    // The lookup function may be unset, and a variable that is set but empty counts as no token.
    if (environment.variable)
      if (std::optional<std::string> token = environment.variable(std::string(MCP::tokenEnv));
          token && !token->empty())
        return token;
    return std::nullopt;
  }

  int32_t listHarnesses() const {
    const MCPInstaller installer = this->installer();
    for (const MCPHarnessSpec& spec : MCPHarnessCatalog::all()) {
      // An empty configuration path means there is no file to look for, so the row says copy and
      // paste. Both kinds of row have four fields separated by tabs: id, name, state and path.
      if (spec.configPath.empty()) {
        out(spec.id + "\t" + spec.name + "\tcopy and paste\t-");
        continue;
      }
      out(spec.id + "\t" + spec.name + "\t" +
          (installer.detected(spec) ? "detected" : "not detected") + "\t~/" + spec.configPath);
    }
    return 0;
  }

  int32_t printConfig() const {
    const std::optional<MCPHarnessSpec> spec = harness("--print-config");
    if (!spec)
      return usageStatus;
    // The token stays optional up to the end, because its absence selects the placeholder here and
    // the closing note below.
    const std::optional<std::string> token = givenToken();
    const MCPServerEntry entry = MCPServerEntry::make(
        command, token.value_or(std::string(placeholderToken)), socket(readingStorage()));
    const MCPSnippet snippet = installer().snippet(*spec, entry);
    out("# File: " + snippet.file + "\n" + snippet.text);
    // The command is an alternative to the file, and a harness may have none. The note about the
    // placeholder goes to err, so it does not mix with the configuration on out.
    if (snippet.cliCommand)
      out("\n# Or:\n" + *snippet.cliCommand);
    if (!token)
      err("Note: the token is a placeholder. Use the app's Connect button, or --install, to "
          "create a real one.");
    return 0;
  }

  void storeNotes(const MCPHarnessSpec& spec, const MCPStorage& storage) const {
    if (!spec.linuxBuild)
      out(spec.name + " has no Linux build; its configuration is looked for at ~/" +
          spec.configPath + ".");
    std::string tokens = "Tokens are kept in " + storage.tokenStoreDescription;
    // With tokens kept in a file there is no secret store to name, so the description stands
    // alone.
    if (!storage.place.fileTokens) {
      try {
        const std::optional<zarodido::SecretStoreKind> kind = vaultOf(storage).recordedKind();
        tokens += kind ? (*kind == zarodido::SecretStoreKind::keyring ? " (the desktop keyring)"
                                                                      : " (the sealed file store)")
                       : " (no secret store chosen yet)";
      } catch (const std::exception&) {
        tokens += " (its secret store cannot be read)";
      }
    }
    out(tokens + ".");
  }

  // Asks the vault at the storage's own place, so the answer concerns the same app state as the
  // token lookup.
  static MCPEngineVault vaultOf(const MCPStorage& storage) {
    return MCPEngineVault({storage.place.engineFolder, storage.place.keyFile});
  }

  bool secretStoreChosen(const MCPStorage& storage) const {
    // File tokens involve no vault, so reading them cannot make the choice that status() must
    // avoid.
    if (storage.place.fileTokens)
      return true;
    try {
      return vaultOf(storage).recordedKind().has_value();
    } catch (const std::exception&) {
      return true; // unreadable: reading the token reports it
    }
  }

  int32_t status() const {
    const std::optional<MCPHarnessSpec> spec = harness("--status");
    if (!spec)
      return usageStatus;
    const MCPStorage storage = readingStorage();
    // Status only reads: before the app has chosen its secret store, no token can be stored, and
    // opening the vault then would make that choice (and write its key file) for the app.
    const std::optional<std::string> token =
        secretStoreChosen(storage) ? storage.policy->tokens()->token(spec->id) : std::nullopt;
    // No token means there is nothing to compare the configuration with. This is an ordinary
    // answer, and the status is 0 here as well.
    if (!token) {
      out(spec->id + ": not registered with the app");
    } else {
      // The expected entry is built from the stored token and this run's command and socket, so
      // passing another "--command" or "--socket" changes what the installed entry is measured
      // against.
      const MCPServerEntry expected = MCPServerEntry::make(command, *token, socket(storage));
      out(spec->id + ": " + installer().status(*spec, expected).textForm());
    }
    storeNotes(*spec, storage);
    return 0;
  }

  int32_t install() const {
    const std::optional<MCPHarnessSpec> spec = harness("--install");
    if (!spec)
      return usageStatus;
    // Checked before the storage is opened, so a harness without automatic install is not
    // registered and no token is generated for it.
    if (spec->format.kind == MCPConfigFormat::Kind::snippetOnly) {
      err(spec->name + " has no safe automatic install. Use --print-config " + spec->id + ".");
      return 2;
    }
    try {
      const std::optional<MCPStorage> storage = changingStorage("Install failed: ");
      if (!storage)
        return 1;
      // A given token wins; otherwise a new one is made. The same value goes into the registration
      // and the entry, and the two must agree for the app to recognise the client.
      std::optional<std::string> token = givenToken();
      if (!token)
        token = MCPToken::generate();
      storage->policy->register_(spec->id, spec->name, spec->clientHints, token);
      const MCPServerEntry entry = MCPServerEntry::make(command, *token, socket(*storage));
      const MCPInstallResult result = installer().install(*spec, entry);
      // The registration was saved before the entry was written: saving it once more tells a
      // running app, which watches it, to compare the entry now that it holds the new token.
      storage->policy->mutate([](MCPState&) {});
      std::string line = "Installed into " + result.file.string();
      if (result.backup)
        line += "\nBackup: " + result.backup->string();
      out(line);
      return 0;
    } catch (const MCPInstallError& error) {
      // This error has its own text form, so it gets its own handler. Both handlers fall through
      // to the return of 1.
      err("Install failed: " + error.textForm());
    } catch (const std::exception& error) {
      err(std::string("Install failed: ") + error.what());
    }
    return 1;
  }

  int32_t uninstall() const {
    const std::optional<MCPHarnessSpec> spec = harness("--uninstall");
    if (!spec)
      return usageStatus;
    try {
      const std::optional<MCPStorage> storage = changingStorage("Uninstall failed: ");
      if (!storage)
        return 1;
      // The entry is removed before the registration. If the removal throws, the client stays
      // registered and the command can be run again.
      const MCPInstallResult result = installer().remove(*spec);
      // Runs even when the configuration held no entry, so a client whose entry was deleted by
      // hand is still unregistered, although the message then says there was nothing to remove.
      storage->policy->unregister(spec->id);
      if (result.changed) {
        std::string line = "Removed from " + result.file.string();
        if (result.backup)
          line += "\nBackup: " + result.backup->string();
        out(line);
      } else {
        out("Nothing to remove");
      }
      return 0;
    } catch (const MCPInstallError& error) {
      err("Uninstall failed: " + error.textForm());
    } catch (const std::exception& error) {
      err(std::string("Uninstall failed: ") + error.what());
    }
    return 1;
  }
};

} // namespace

MCPCommandLine::Environment MCPCommandLine::Environment::process() {
  Environment environment;
  // Tells an unset variable, which gives none, from one set to nothing, which gives an empty
  // string; callers decide what the latter means.
  environment.variable = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  // A borrowed pointer; std::cin lives as long as the process, so nothing has to own it.
  environment.input = &std::cin;
  return environment;
}

const std::string& MCPCommandLine::usage() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The list of harnesses comes from the catalog and follows it.
  static const std::string text = [] {
    const std::vector<std::string> lines = {
        "brisvane-mcp: stdio MCP server for Brisvane Mail",
        "",
        "Usage:",
        "  brisvane-mcp                          run the server (needs BRISVANE_MCP_TOKEN; "
        "optional BRISVANE_SOCKET)",
        "  brisvane-mcp --version",
        "  brisvane-mcp --list-harnesses [--home DIR]",
        "  brisvane-mcp --print-config <harness> [--token-stdin | --token T] [--command PATH] "
        "[--socket PATH] [--home DIR]",
        "  brisvane-mcp --status <harness> [--data-dir DIR] [--command PATH] [--socket PATH] "
        "[--home DIR]",
        "  brisvane-mcp --install <harness> [--token-stdin | --token T] [--data-dir DIR] "
        "[--command PATH] [--socket PATH] [--home DIR]",
        "  brisvane-mcp --uninstall <harness> [--data-dir DIR] [--home DIR]",
        "  brisvane-mcp --gen-token",
        "",
        "--install registers the harness (and a fresh token) with the app's state, then writes "
        "only the",
        "'brisvane' entry into the harness config after taking a backup. --print-config writes "
        "nothing.",
        "A token may also come from BRISVANE_MCP_TOKEN or, with --token-stdin, from standard "
        "input;",
        "one given with --token can be read by other users of this computer.",
        "Harnesses: " + knownIDs(),
    };
    std::string joined;
    // The line feed goes before every line but the first, so the text does not end with one.
    for (std::size_t i = 0; i < lines.size(); ++i)
      joined += (i ? "\n" : "") + lines[i];
    return joined;
  }();
  return text;
}

std::optional<int32_t> MCPCommandLine::run(const std::vector<std::string>& arguments,
                                           const std::string& selfPath, const Output& out,
                                           const Output& err, const Environment& environment) {
  // No arguments gives none rather than a status, which tells the caller that no command-line mode
  // was asked for.
  if (arguments.empty())
    return std::nullopt;
  // The mode must come first: "--home /tmp --status x" is read as the mode "--home", which matches
  // nothing below and ends with the usage text.
  const std::string& mode = arguments.front();
  if (mode != "-h" && !mode.starts_with("--"))
    return usageStatus;
  try {
    // The values are matched to the fields by position: five references, then the empty home and
    // data folder, then the command, which starts as the helper's own path. Reordering the fields
    // of Run means reordering this list.
    Run run{arguments, selfPath, out, err, environment, {}, {}, selfPath};
    const std::optional<std::string> home = option(arguments, "--home");
    // The option wins over the environment's home, and that over the user's own. The result is the
    // base for the configuration files and for finding the app's data.
    run.home = home ? absolutePath(*home) : environment.home.value_or(userHome());
    if (const std::optional<std::string> dataDir = option(arguments, "--data-dir"))
      run.dataDir = absolutePath(*dataDir);
    if (const std::optional<std::string> command = option(arguments, "--command"))
      run.command = *command;

    if (mode == "--help" || mode == "-h") {
      out(usage());
      return 0;
    }
    if (mode == "--version") {
      out("brisvane-mcp " + std::string(MCP::serverVersion));
      return 0;
    }
    if (mode == "--gen-token") {
      out(MCPToken::generate());
      return 0;
    }
    if (mode == "--list-harnesses")
      return run.listHarnesses();
    if (mode == "--print-config")
      return run.printConfig();
    if (mode == "--status")
      return run.status();
    if (mode == "--install")
      return run.install();
    if (mode == "--uninstall")
      return run.uninstall();
    err(usage());
    return usageStatus;
  } catch (const std::exception& error) {
    // Catches what the modes do not handle themselves, for example a token that status() cannot
    // read, and turns it into a message and status 1.
    err(std::string("brisvane-mcp: ") + error.what());
    return 1;
  }
}

} // namespace mcpkit
