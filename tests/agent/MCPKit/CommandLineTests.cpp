/*
 * Drives the command line in-process through the CLI fixture and checks the exit code, the printed
 * lines and what is left on disk. A run gets its home, variables and standard input from the
 * fixture, and usually its data folder too. Tests then read tokens and state back through newly
 * opened stores. Steps within a test build on one another: the fixture's folders keep what earlier
 * runs wrote, while the captured output is cleared for the next run.
 */
#include "MCPKit/MCPCommandLine.h"
#include "MCPKit/MCPFileTokenStore.h"
#include "MCPKit/MCPStorage.h"
#include "MCPKit/MCPToken.h"
#include "Support/Files/Files.h"
#include "agent/MCPKit/MCPKitTestSupport.h"
#include "support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace mcpkit {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using zarodido::testsupport::ScopedVariable;

// The member order matters: home and data are built from temp, so temp has to be declared, and
// thus initialised, before them.
struct CLI {
  TempDir temp;
  fs::path home = temp / "home";
  fs::path data = temp / "data";
  std::map<std::string, std::string> variables;
  std::istringstream input;
  std::vector<std::string> out, err;

  // Only home is made here. The data folder starts out missing, so a test can tell from its
  // existence whether a command wrote there.
  CLI() { fs::create_directories(home); }

  // Returns what the command line returns: an exit code, or nullopt for an empty argument list.
  // Clearing out and err first means they hold the lines of the latest run only. Pass withFolders
  // = false to test the arguments exactly as given, or the default folders.
  std::optional<int32_t> run(std::vector<std::string> args, bool withFolders = true) {
    out.clear();
    err.clear();
    // With {"--install", "codex", "--token"} the position is min(3, 2) = 2, so the folders go in
    // after "codex" and "--token" stays last. The min keeps the position inside a shorter list:
    // {"--version"} gets them at 1.
    if (withFolders) {
      // After the mode and its client id, so that a test can end with an option of its own.
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(args.size(), 2)),
                  {"--home", home.string(), "--data-dir", data.string()});
    }
    MCPCommandLine::Environment environment;
    // Variables come from the map, not from the process, and a name missing there reads as unset.
    environment.variable = [this](const std::string& name) -> std::optional<std::string> {
      const auto found = variables.find(name);
      return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    environment.input = &input;
    environment.home = home;
    return MCPCommandLine::run(
        args, "/usr/lib/brisvane/brisvane-mcp", [this](const std::string& line) { out.push_back(line); },
        [this](const std::string& line) { err.push_back(line); }, environment);
  }
  // Opens a new store on the file at each call, so the answer is what a run saved.
  std::optional<std::string> token(const std::string& id) {
    return MCPFileTokenStore(data / "mcp" / "tokens.json").token(id);
  }
  MCPState state() { return MCPStorage::open(data, std::nullopt, home, false).policy->snapshot(); }
};

TEST(MCPCommandLine, ModesWithoutStorage) {
  CLI cli;
  EXPECT_EQ(cli.run({}, false), std::nullopt);
  EXPECT_TRUE(cli.out.empty() && cli.err.empty());
  // Neither is a known mode, and both fail with 64 without printing a line. The unknown words
  // starting with "--" further down fail with 64 too, but also put the usage on err.
  for (const char* mode : {"serve", "-v"}) {
    EXPECT_EQ(cli.run({mode}, false), 64);
    EXPECT_TRUE(cli.out.empty() && cli.err.empty()) << mode;
  }
  for (const char* mode : {"-h", "--help"}) {
    EXPECT_EQ(cli.run({mode}, false), 0);
    EXPECT_EQ(cli.out, std::vector<std::string>{MCPCommandLine::usage()});
  }
  for (const char* mode : {"--helpx", "--home"}) {
    EXPECT_EQ(cli.run({mode, "x"}, false), 64);
    EXPECT_EQ(cli.err, std::vector<std::string>{MCPCommandLine::usage()}) << mode;
  }
  EXPECT_EQ(cli.run({"--version"}), 0);
  EXPECT_EQ(cli.out, std::vector<std::string>{"brisvane-mcp 0.1.0"});
  EXPECT_EQ(cli.run({"--gen-token"}), 0);
  ASSERT_EQ(cli.out.size(), 1u);
  EXPECT_EQ(cli.out[0].size(), MCPToken::length);
  EXPECT_FALSE(fs::exists(cli.data)); // a made token is registered nowhere
  const std::string usage = MCPCommandLine::usage();
  EXPECT_EQ(usage.substr(usage.rfind('\n') + 1),
            "Harnesses: claude-code, zcode, cursor, codex, opencode, claude-desktop, windsurf, "
            "vscode, custom");
  // Both searches have to land on the same place: the first usage line that starts with the
  // program's name is the one that runs it without a mode.
  EXPECT_EQ(usage.find("  brisvane-mcp                          run"), usage.find("  brisvane-mcp "));
}

TEST(MCPCommandLine, ListsEveryClientWithDetection) {
  CLI cli;
  // The client's folder is enough to count as detected; there is no config.toml in it.
  fs::create_directories(cli.home / ".codex");
  EXPECT_EQ(cli.run({"--list-harnesses", "--home", cli.home.string()}, false), 0);
  ASSERT_EQ(cli.out.size(), 9u);
  EXPECT_EQ(cli.out[3], "codex\tCodex\tdetected\t~/.codex/config.toml");
  EXPECT_EQ(cli.out[2], "cursor\tCursor\tnot detected\t~/.cursor/mcp.json");
  EXPECT_EQ(cli.out[8], "custom\tOther app\tcopy and paste\t-");
}

TEST(MCPCommandLine, PrintsConfigurationWithARealOrPlaceholderToken) {
  CLI cli;
  EXPECT_EQ(cli.run({"--print-config", "cursor"}), 0);
  ASSERT_EQ(cli.out.size(), 1u);
  // rfind with position 0 can match at the start only, so a result of 0 means "begins with this
  // text".
  EXPECT_EQ(cli.out[0].rfind("# File: ~/.cursor/mcp.json\n{", 0), 0u);
  EXPECT_NE(cli.out[0].find("\"BRISVANE_MCP_TOKEN\" : \"<BRISVANE_MCP_TOKEN>\""), std::string::npos);
  EXPECT_NE(cli.out[0].find("/usr/lib/brisvane/brisvane-mcp"), std::string::npos);
  EXPECT_EQ(cli.err, std::vector<std::string>{"Note: the token is a placeholder. Use the app's "
                                              "Connect button, or --install, to create a real one."});
  EXPECT_FALSE(fs::exists(cli.data));

  cli.variables["BRISVANE_MCP_TOKEN"] = "bmt_from_environment";
  EXPECT_EQ(cli.run({"--print-config", "claude-code", "--socket", "/s.sock"}), 0);
  ASSERT_EQ(cli.out.size(), 2u);
  EXPECT_NE(cli.out[0].find("bmt_from_environment"), std::string::npos);
  EXPECT_NE(cli.out[0].find("\"BRISVANE_SOCKET\" : \"/s.sock\""), std::string::npos);
  EXPECT_EQ(cli.out[1].rfind("\n# Or:\nclaude mcp add-json --scope user brisvane '", 0), 0u);
  EXPECT_TRUE(cli.err.empty());

  // The client id is expected right after the mode, so the "codex" at the end doesn't count.
  EXPECT_EQ(cli.run({"--print-config", "--token", "bmt_x", "codex"}), 64);
  EXPECT_EQ(cli.err.back().rfind("Unknown or missing harness. Known: claude-code, ", 0), 0u);
}

TEST(MCPCommandLine, InstallRegistersTheClientAndWritesItsEntry) {
  CLI cli;
  EXPECT_EQ(cli.run({"--install", "codex", "--token"}), 0); // a last "--token" gives no token
  const std::optional<std::string> made = cli.token("codex");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), MCPToken::length);
  const std::string config = zarodido::files::readFile(cli.home / ".codex/config.toml");
  EXPECT_NE(config.find(*made), std::string::npos);
  EXPECT_EQ(cli.out, std::vector<std::string>{"Installed into " + (cli.home / ".codex/config.toml").string()});
  ASSERT_EQ(cli.state().harnesses.size(), 1u);
  EXPECT_EQ(cli.state().harnesses[0].clientHints, std::vector<std::string>{"codex"});

  // With the client installed, --status compares the entry; another socket is a drift.
  fs::create_directories(cli.home / ".codex");
  EXPECT_EQ(cli.run({"--status", "codex"}), 0);
  EXPECT_EQ(cli.out[0], "codex: installed");
  EXPECT_EQ(cli.out[1], "Tokens are kept in tokens.json in " + (cli.data / "mcp").string() + ".");
  // A drift is a finding, not a failure: the exit code stays 0.
  EXPECT_EQ(cli.run({"--status", "codex", "--socket", "/other.sock"}), 0);
  EXPECT_EQ(cli.out[0],
            "codex: drift(\"The token or environment differs from this app's registration.\")");

  // A token on the command line is used, with a warning that others can read it.
  EXPECT_EQ(cli.run({"--install", "codex", "--token", "bmt_visible"}), 0);
  EXPECT_EQ(cli.token("codex"), "bmt_visible");
  ASSERT_EQ(cli.err.size(), 1u);
  EXPECT_NE(cli.err[0].find("can be read by other users"), std::string::npos);
  // The line break is not part of the token. Read from input, the token is not on the command
  // line, so no warning follows.
  cli.input.str("bmt_private\n");
  EXPECT_EQ(cli.run({"--install", "codex", "--token-stdin"}), 0);
  EXPECT_EQ(cli.token("codex"), "bmt_private");
  EXPECT_TRUE(cli.err.empty());
}

TEST(MCPCommandLine, FailuresKeepOrSkipTheRegistrationAsDocumented) {
  CLI cli;
  // Refused with 2 before anything is stored, unlike the failed write below, which gives 1 and
  // keeps the registration.
  EXPECT_EQ(cli.run({"--install", "vscode"}), 2);
  EXPECT_EQ(cli.err, std::vector<std::string>{
                         "VS Code has no safe automatic install. Use --print-config vscode."});
  EXPECT_TRUE(cli.state().harnesses.empty());

  zarodido::files::writeFileAtomically(cli.home / ".claude.json", "{ // comment\n}");
  EXPECT_EQ(cli.run({"--install", "claude-code"}), 1);
  EXPECT_EQ(cli.err, std::vector<std::string>{"Install failed: unreadable(\"not a plain JSON "
                                              "object (comments or a different shape); use the "
                                              "snippet\")"});
  EXPECT_TRUE(cli.token("claude-code")); // registered all the same

  EXPECT_EQ(cli.run({"--uninstall", "cursor"}), 0);
  EXPECT_EQ(cli.out, std::vector<std::string>{"Nothing to remove"});

  cli.run({"--install", "cursor"});
  fs::create_directories(cli.home / ".config/Code/User");
  zarodido::files::writeFileAtomically(cli.home / ".config/Code/User/mcp.json", "{}");
  cli.variables.clear();
  // The --install mode refuses this client, so it is registered through the policy directly. No
  // token is given, yet one exists afterwards, as the check after the failed uninstall shows.
  MCPStorage::open(cli.data, std::nullopt, cli.home, false).policy->register_("vscode", "VS Code", {}, std::nullopt);
  EXPECT_EQ(cli.run({"--uninstall", "vscode"}), 1);
  EXPECT_EQ(cli.err, std::vector<std::string>{"Uninstall failed: snippetOnly"});
  EXPECT_TRUE(cli.token("vscode"));

  // This entry comes from the cursor install above. A removal that succeeds also drops the token,
  // while the failed one for vscode kept it.
  EXPECT_EQ(cli.run({"--uninstall", "cursor"}), 0);
  EXPECT_EQ(cli.out[0].rfind("Removed from " + (cli.home / ".cursor/mcp.json").string() + "\nBackup: ", 0), 0u);
  EXPECT_FALSE(cli.token("cursor"));
}

TEST(MCPCommandLine, StatusSaysWhenAClientHasNoLinuxBuild) {
  CLI cli;
  EXPECT_EQ(cli.run({"--status", "claude-desktop"}), 0);
  EXPECT_EQ(cli.out[0], "claude-desktop: not registered with the app");
  EXPECT_EQ(cli.out[1], "Claude Desktop has no Linux build; its configuration is looked for at "
                        "~/Library/Application Support/Claude/claude_desktop_config.json.");
}

TEST(MCPCommandLine, StatusOnAFreshHomeWritesNothing) {
  // Which secret store the app uses is the app's choice on its first run: asking for the status
  // before then must neither make that choice nor write the sealed store's key.
  CLI cli;
  // Without --data-dir the default folders apply. Pointing these variables at paths that don't
  // exist yet, inside the temp folder, lets the checks below notice a write.
  const ScopedVariable data("XDG_DATA_HOME", (cli.temp / "xdg-data").string());
  const ScopedVariable config("XDG_CONFIG_HOME", (cli.temp / "xdg-config").string());
  EXPECT_EQ(cli.run({"--status", "codex", "--home", cli.home.string()}, false), 0);
  EXPECT_EQ(cli.out[0], "codex: not registered with the app");
  EXPECT_EQ(cli.out[1], "Tokens are kept in the engine's credential vault (no secret store chosen yet).");
  EXPECT_FALSE(fs::exists(cli.temp / "xdg-data"));
  EXPECT_FALSE(fs::exists(cli.temp / "xdg-config"));
  EXPECT_TRUE(fs::is_empty(cli.home));
}

TEST(MCPStorage, PlacesFilesUnderTheDataFolderOrTheUsersDataFolder) {
  TempDir temp;
  const MCPStorage explicitFolder =
      MCPStorage::open(temp / "data", std::string("relative.sock"), temp / "home", false);
  EXPECT_EQ(explicitFolder.base, temp / "data" / "mcp");
  EXPECT_EQ(explicitFolder.auditURL, temp / "data" / "mcp" / "audit.jsonl");
  EXPECT_EQ(explicitFolder.socketPath, "relative.sock");
  EXPECT_EQ(explicitFolder.policy->url(), temp / "data" / "mcp" / "state.json");
  EXPECT_FALSE(fs::exists(temp / "data")); // nothing is created by opening
  // The first registration creates the folder, with mode 0700 so that only its owner can enter it:
  // the tokens file is kept there.
  explicitFolder.policy->register_("codex", "Codex", {}, std::string("bmt_t"));
  EXPECT_EQ(MCPFileTokenStore(temp / "data" / "mcp" / "tokens.json").token("codex"), "bmt_t");
  EXPECT_EQ(test::modeOf(temp / "data" / "mcp"), 0700u);
}

} // namespace
} // namespace mcpkit
