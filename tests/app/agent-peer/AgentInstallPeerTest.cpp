// The first contact and the second step, end to end with the official MCP client: an agent client
// installed from the command line while the app runs reaches the app at once (the app sees the
// new registration, its card says installed, the replaced token opens nothing), from a session
// whose runtime folder is not the app's (the client passes the helper no XDG variables, so the
// installed entry names the socket); and a draft an agent has just created can be sent at once,
// once the user confirms it on screen, and reaches the SMTP server once. And the app's default
// installation, whose folders follow the desktop session's XDG variables: an install from a shell
// without them registers with the running app and names its socket, and with the app closed it
// refuses and names both folders.

#include "AgentAccess/MCPConfirmationCenter.h"
#include "AgentAccess/MCPConfirmationSheet.h"
#include "AgentAccess/MCPRuntime.h"
#include "MCPKit/MCPInstaller.h"
#include "MCPKit/MCPTools.h"
#include "Shell/AppStore.h"
#include "app/agent-peer/AgentAccessFixture.h"
#include "app/agent-peer/AgentSession.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineOutboxPeer.h"
#include "support/ScopedVariable.h"

#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace brisvane {
namespace {
namespace fs = std::filesystem;
using brisvane::testsupport::AgentSession;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;
using zarodido::testsupport::EngineServers;
using nlohmann::json;

std::string replyOf(const std::optional<json>& reply) { return testsupport::replyText(reply); }

using zarodido::testsupport::ScopedVariable;

/// Brisvane's entry in Claude Code's configuration under home.
json claudeEntry(const fs::path& home) {
  std::ifstream file(home / ".claude.json");
  const json config = json::parse(file, nullptr, false);
  return config.is_discarded() ? json() : config["mcpServers"].value("brisvane", json());
}

class AgentInstallPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(2); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;

  static std::size_t delivered(const std::string& marker) { return testsupport::deliveredWith(*servers_, marker); }

  /// The app over the engine with agent access on, its socket where the app puts it by itself.
  struct App : testsupport::EngineApp {
    explicit App(const std::string& user)
        : EngineApp(*servers_, user, "brisvane-agent-install",
                    [](StoreFixture& fixture) { fixture.settings->setUndoSendSeconds(2); }) {
      fs::create_directories(runtimeFolder());
      fs::permissions(runtimeFolder(), fs::perms::owner_all);
      runtimeVariable = std::make_unique<ScopedVariable>("XDG_RUNTIME_DIR", runtimeFolder().string());
      testsupport::AgentAccess access =
          testsupport::startAgentAccess(folder, *store, fixture->clock, nullptr, options, true);
      runtime = std::move(access.runtime);
      token = access.token;
      sheets = std::make_unique<MCPConfirmationModifier>(runtime->confirmations(), &window, nullptr);
      window.resize(1120, 680);
      window.show();
    }
    ~App() {
      sheets.reset();
      runtime.reset();
      runtimeVariable.reset();
    }
    /// The desktop session's runtime folder, which the agent client does not pass on.
    fs::path runtimeFolder() const { return folder / "session-runtime"; }
    std::string address() const { return user + "@example.test"; }
    bool ready() { return testsupport::engineReady(*store); }
    /// Runs brisvane-mcp with the arguments, as the user would in a terminal of the desktop
    /// session, while the app keeps turning; its exit status and output.
    std::pair<int, std::string> command(const QStringList& arguments) {
      QProcess process;
      testsupport::endsWithTest(process);
      process.setProcessChannelMode(QProcess::MergedChannels);
      process.start(QString::fromUtf8(BRISVANE_MCP_PROGRAM),
                    QStringList(arguments) << "--data-dir" << QString::fromStdString((folder / "data").string())
                                           << "--home" << QString::fromStdString(home().string()));
      spinUntil([&] { return process.state() == QProcess::NotRunning; });
      return {process.exitCode(), process.readAll().toStdString()};
    }
    json installedEntry() const { return claudeEntry(home()); }
    bool statusIs(mcpkit::MCPInstallStatus::Kind kind) {
      return spinUntil([&] {
        const auto found = runtime->statuses().find("claude-code");
        return found != runtime->statuses().end() && found->second.kind == kind;
      });
    }
    bool press(const QString& button) { return testsupport::pressOnSheet(*sheets, button); }

    std::unique_ptr<ScopedVariable> runtimeVariable;
    std::unique_ptr<MCPRuntime> runtime;
    QWidget window;
    std::unique_ptr<MCPConfirmationModifier> sheets;
    std::string token;
  };
};

EngineServers* AgentInstallPeerTest::servers_ = nullptr;

TEST_F(AgentInstallPeerTest, AClientInstalledFromTheCommandLineReadsAtOnceFromAnySession) {
  App app("u1");
  ASSERT_TRUE(app.ready());
  fs::create_directories(app.home() / ".claude");
  app.runtime->refreshStatuses();
  ASSERT_TRUE(app.statusIs(mcpkit::MCPInstallStatus::Kind::notInstalled));

  const auto [installed, said] = app.command({"--install", "claude-code"});
  ASSERT_EQ(installed, 0) << said;
  // The running app sees the registration and compares the entry the command wrote.
  EXPECT_TRUE(app.statusIs(mcpkit::MCPInstallStatus::Kind::installed)) << said;
  const json entry = app.installedEntry();
  ASSERT_TRUE(entry.is_object()) << said;
  EXPECT_EQ(entry["env"].value("BRISVANE_SOCKET", ""), app.runtime->storage().socketPath);
  const std::string firstToken = entry["env"].value("BRISVANE_MCP_TOKEN", "");

  // The client starts the helper with its own small environment: no XDG_RUNTIME_DIR, so only the
  // entry says where the app listens.
  {
    AgentSession agent(entry, "claude-code", app.home());
    ASSERT_TRUE(agent.started());
    const std::optional<json> accounts = agent.call("list_accounts", json::object());
    ASSERT_TRUE(accounts && !accounts->value("isError", true)) << replyOf(accounts) << agent.errors();
    EXPECT_NE(replyOf(accounts).find(app.address()), std::string::npos) << replyOf(accounts);
  }

  // Installed again: a new token, taken by the app at once; the old one opens nothing.
  const auto [again, saidAgain] = app.command({"--install", "claude-code"});
  ASSERT_EQ(again, 0) << saidAgain;
  const json renewed = app.installedEntry();
  ASSERT_NE(renewed["env"].value("BRISVANE_MCP_TOKEN", ""), firstToken);
  EXPECT_TRUE(app.statusIs(mcpkit::MCPInstallStatus::Kind::installed));
  {
    AgentSession agent(renewed, "claude-code", app.home());
    ASSERT_TRUE(agent.started());
    const std::optional<json> accounts = agent.call("list_accounts", json::object());
    EXPECT_TRUE(accounts && !accounts->value("isError", true)) << replyOf(accounts) << agent.errors();
  }
  {
    AgentSession agent(entry, "claude-code", app.home());
    EXPECT_FALSE(agent.ready());
    EXPECT_NE(agent.errors().find("Unknown or revoked token"), std::string::npos);
  }
}

TEST_F(AgentInstallPeerTest, ADraftJustCreatedIsSentAtOnceAfterTheUserConfirmsIt) {
  const std::string marker = "draft-then-send-" + std::to_string(::getpid());
  App app("u2");
  ASSERT_TRUE(app.ready());
  AgentSession agent(app.runtime->storage().socketPath, app.token, app.home());
  ASSERT_TRUE(agent.started());

  agent.begin("create_draft", {{"account", app.address()}, {"to", {"u1@example.test"}}, {"subject", marker}, {"body", "Body"}});
  const std::optional<json> draft = agent.nextLine([&] {
    app.peer.settle();
    app.fixture->clock.advance(0.5);
  });
  ASSERT_TRUE(draft && !draft->value("isError", true)) << replyOf(draft);
  const json created = json::parse(replyOf(draft), nullptr, false);
  ASSERT_TRUE(created.is_object() && created.contains("draft_id")) << replyOf(draft);
  const std::string draftID = created["draft_id"];

  // Sent at once, while no list the app holds has the draft's row: in a large mailbox the reload
  // that brings it lands well after the agent's next call. Here it lands first, so the row is
  // taken out of the list again.
  const int64_t row = std::stoll(draftID.substr(4));
  std::vector<zarodido::Email> rows = app.store->state().emails;
  std::erase_if(rows, [&](const zarodido::Email& email) { return email.id == row; });
  app.store->setEmails(std::move(rows));
  agent.begin("send_message", {{"draft_id", draftID}});
  ASSERT_TRUE(app.press("Send"));
  const std::optional<json> sent = agent.nextLine([&] {
    app.peer.settle();
    app.fixture->clock.advance(0.5);
  });
  ASSERT_TRUE(sent && !sent->value("isError", true)) << replyOf(sent);
  EXPECT_NE(replyOf(sent).find("\"sent\""), std::string::npos) << replyOf(sent);
  ASSERT_TRUE(spinUntil([&] {
    app.peer.settle();
    app.fixture->clock.advance(0.5);
    return delivered(marker) >= 1;
  }));
  for (int round = 0; round < 10; ++round) {
    app.peer.settle();
    app.fixture->clock.advance(1);
  }
  EXPECT_EQ(delivered(marker), 1u);
}

/// The app of a desktop session whose XDG variables place its data, its configuration and its
/// runtime folder, with agent access in its default installation (no data folder of its own).
struct SessionApp : testsupport::EngineApp {
  explicit SessionApp(zarodido::testsupport::EngineServers& servers)
      : EngineApp(servers, "u1", "brisvane-agent-session"), data("XDG_DATA_HOME", (folder / "session-data").string()),
        config("XDG_CONFIG_HOME", (folder / "session-config").string()),
        runtimeFolder("XDG_RUNTIME_DIR", (folder / "session-runtime").string()), bus("DBUS_SESSION_BUS_ADDRESS", "") {
    // Without a desktop keyring the vault lies in the sealed file store.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::create_directories(folder / "session-runtime");
    fs::permissions(folder / "session-runtime", fs::perms::owner_all);
    MCPLaunchOptions launch;
    launch.homeOverride = home();
    MCPRuntime::Environment environment;
    environment.home = home();
    environment.helperPath = BRISVANE_MCP_PROGRAM;
    environment.extractorPath = BRISVANE_MCP_EXTRACT;
    environment.attachmentBase = folder / "attachments";
    environment.clock = &fixture->clock;
    environment.processEnvironment = {{"HOME", home().string()}};
    runtime = std::make_unique<MCPRuntime>(launch, environment);
    runtime->start(*store, nullptr);
    runtime->setMaster(true);
    for (const std::string& permission : mcpkit::MCPTools::permissionIDs()) runtime->setPermission(permission, true);
  }
  ~SessionApp() { runtime.reset(); }
  /// brisvane-mcp run in a terminal that has HOME and PATH but none of the session's variables.
  std::pair<int, std::string> shellCommand(const QStringList& arguments) {
    QProcess process;
    testsupport::endsWithTest(process);
    QProcessEnvironment shell;
    shell.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
    shell.insert("HOME", QString::fromStdString(home().string()));
    process.setProcessEnvironment(shell);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromUtf8(BRISVANE_MCP_PROGRAM), arguments);
    spinUntil([&] { return process.state() == QProcess::NotRunning; });
    return {process.exitCode(), process.readAll().toStdString()};
  }
  json entry() const { return claudeEntry(home()); }

  ScopedVariable data, config, runtimeFolder, bus;
  std::unique_ptr<MCPRuntime> runtime;
};

TEST_F(AgentInstallPeerTest, AShellWithoutTheSessionsVariablesInstallsForTheRunningAppOrRefusesNamingBoth) {
  SessionApp app(*servers_);
  ASSERT_TRUE(testsupport::engineReady(*app.store));
  ASSERT_TRUE(app.runtime->listening());
  fs::create_directories(app.home() / ".claude");
  const fs::path appFolder = app.runtime->storage().base;
  const fs::path shellFolder = app.home() / ".local/share/Brisvane/mcp";
  ASSERT_NE(appFolder, shellFolder);

  const auto [installed, said] = app.shellCommand({"--install", "claude-code"});
  ASSERT_EQ(installed, 0) << said;
  const json entry = app.entry();
  ASSERT_TRUE(entry.is_object()) << said;
  EXPECT_EQ(entry["env"].value("BRISVANE_SOCKET", ""), app.runtime->storage().socketPath) << said;
  EXPECT_FALSE(fs::exists(shellFolder)) << said;
  ASSERT_TRUE(spinUntil([&] {
    const auto found = app.runtime->statuses().find("claude-code");
    return found != app.runtime->statuses().end() && found->second.kind == mcpkit::MCPInstallStatus::Kind::installed;
  })) << said;
  {
    AgentSession agent(entry, "claude-code", app.home());
    ASSERT_TRUE(agent.started());
    const std::optional<json> accounts = agent.call("list_accounts", json::object());
    ASSERT_TRUE(accounts && !accounts->value("isError", true)) << replyOf(accounts) << agent.errors();
    EXPECT_NE(replyOf(accounts).find("u1@example.test"), std::string::npos) << replyOf(accounts);
  }

  // The app quit: the shell cannot tell which folder is right and changes nothing.
  app.runtime.reset();
  const auto [refused, saidRefused] = app.shellCommand({"--install", "claude-code"});
  EXPECT_EQ(refused, 1) << saidRefused;
  EXPECT_NE(saidRefused.find(appFolder.string()), std::string::npos) << saidRefused;
  EXPECT_NE(saidRefused.find(shellFolder.string()), std::string::npos) << saidRefused;
  EXPECT_EQ(app.entry(), entry);
  EXPECT_FALSE(fs::exists(shellFolder));
}

} // namespace
} // namespace brisvane
