// The install command run from a shell without the desktop session's XDG variables: the app's
// agent-access folder, vault and socket follow those variables, the shell's computation does not.
// The helper program must register where the app keeps its state and name the socket the app
// listens on, or, with the app closed, refuse and name both folders. The app side is the real
// storage and socket server, placed and recorded as the app's runtime does.

#include "MCPKit/MCPPolicyStore.h"
#include "MCPKit/MCPRunningApp.h"
#include "MCPKit/MCPSocketServer.h"
#include "MCPKit/MCPStorage.h"
#include "Support/Files/Files.h"
#include "agent/BrisvaneMCP/ProgramRunner.h"
#include "agent/MCPKit/MCPKitTestSupport.h"
#include "support/ScopedVariable.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;
using test::RunningProgram;
using test::TempDir;
using zarodido::testsupport::ScopedVariable;

const std::string program = BRISVANE_MCP_PROGRAM;

// The quoted value of a key in the codex configuration's environment table.
std::string valueIn(const std::string& config, const std::string& name) {
  const std::string key = name + " = \"";
  const std::size_t at = config.find(key);
  if (at == std::string::npos)
    return "";
  const std::size_t start = at + key.size();
  return config.substr(start, config.find('"', start) - start);
}

std::string tokenIn(const std::string& config) { return valueIn(config, "BRISVANE_MCP_TOKEN"); }
std::string socketIn(const std::string& config) { return valueIn(config, "BRISVANE_SOCKET"); }

TEST(BrisvaneMCPInstallPlace, AShellWithoutTheSessionsVariablesInstallsForTheRunningAppOrRefuses) {
  TempDir temp;
  const fs::path home = temp / "home";
  fs::create_directories(home / ".codex");
  fs::create_directories(temp / "session-runtime");
  fs::permissions(temp / "session-runtime", fs::perms::owner_all);
  // The desktop session's variables, which the app was started with.
  const ScopedVariable data("XDG_DATA_HOME", (temp / "session-data").string());
  const ScopedVariable config("XDG_CONFIG_HOME", (temp / "session-config").string());
  const ScopedVariable runtime("XDG_RUNTIME_DIR", (temp / "session-runtime").string());
  // Without a desktop keyring both processes keep the vault in the sealed file store.
  std::optional<ScopedVariable> bus;
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    bus.emplace("DBUS_SESSION_BUS_ADDRESS", "");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  const MCPStoragePlace place = MCPStorage::placeOf(std::nullopt, std::nullopt, home);
  const MCPStorage app = MCPStorage::open(place, false);
  app.policy->register_("custom", "Custom", {}, std::nullopt); // the vault's store is chosen
  auto server = std::make_unique<MCPSocketServer>(app.socketPath, 1 << 20,
                                                  [](std::string_view) { return std::string("{}"); });
  server->start();
  MCPRunningApp::record(place, MCPRunningApp::recordFile(std::nullopt, home));

  // A terminal where the session's variables are not set: only HOME.
  const std::map<std::string, std::string> shell = {{"HOME", home.string()}};
  const fs::path shellFolder = home / ".local/share/Brisvane/mcp";
  const RunningProgram::Result installed =
      test::runProgram({program, "--install", "codex"}, shell);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_NE(installed.err.find(place.base.string()), std::string::npos) << installed.err;
  const std::string written = zarodido::files::readFile(home / ".codex/config.toml");
  EXPECT_EQ(socketIn(written), app.socketPath) << written;
  const std::string token = tokenIn(written);
  app.policy->reloadIfChanged();
  EXPECT_TRUE(app.policy->harness(token)) << "registered with the running app";
  EXPECT_FALSE(fs::exists(shellFolder)) << "no second agent-access folder";
  EXPECT_FALSE(fs::exists(home / ".local/share/ZuzeDiz")) << "no second vault";

  // The same shell reports the entry as the app sees it.
  const RunningProgram::Result status = test::runProgram({program, "--status", "codex"}, shell);
  EXPECT_NE(status.out.find("codex: installed"), std::string::npos) << status.out << status.err;

  // The app closed: nothing tells which folder is right; the entry stays as it was.
  server.reset();
  for (const char* mode : {"--install", "--uninstall"}) {
    SCOPED_TRACE(mode);
    const RunningProgram::Result refused = test::runProgram({program, mode, "codex"}, shell);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find(place.base.string()), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(shellFolder.string()), std::string::npos) << refused.err;
    EXPECT_EQ(zarodido::files::readFile(home / ".codex/config.toml"), written);
    EXPECT_FALSE(fs::exists(shellFolder));
  }
  app.policy->reloadIfChanged();
  EXPECT_TRUE(app.policy->harness(token));

  // In the session's own environment the install goes on as before, app closed or not.
  std::map<std::string, std::string> session = shell;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
    session[name] = std::getenv(name);
  const RunningProgram::Result again = test::runProgram({program, "--install", "codex"}, session);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.err.find("Note: The running app"), std::string::npos) << again.err;
  EXPECT_EQ(socketIn(zarodido::files::readFile(home / ".codex/config.toml")), app.socketPath);
}

} // namespace
} // namespace mcpkit
