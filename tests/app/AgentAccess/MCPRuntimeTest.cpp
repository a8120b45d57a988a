// The app's agent-access runtime over a private folder: the launch options, serving the socket
// (and its retries when another app holds it), the folder watch that brings the helper's own
// writes of the policy file to the screen, the policy switches and their effect on workflows and
// waiting confirmations, connecting and disconnecting agent clients in a private home, and the
// workflow tool adapter's hop to the GUI thread.

#include "AgentAccess/MCPRuntime.h"
#include "AgentAccess/WorkflowToolAdapter.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPLinkError.h"
#include "MCPKit/MCPSocketLink.h"
#include "MCPKit/MCPSocketServer.h"
#include "MCPKit/MCPStateFile.h"
#include "MCPKit/MCPPaths.h"
#include "Shell/MainClock.h"
#include "agent/MCPKit/MCPKitTestSupport.h"
#include "agent/MCPKit/SocketFlood.h"
#include "app/support/AppTestSupport.h"

#include <nlohmann/json.hpp>

#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace brisvane {
namespace {
namespace fs = std::filesystem;
using brisvane::testsupport::spinUntil;
using mcpkit::test::TempDir;
namespace json = mcpkit::json;

TEST(MCPLaunchOptionsTest, EachOptionTakesTheArgumentAfterItsFirstNameElseTheJoinedForm) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> dataDir;
    std::optional<std::string> socket;
  };
  const std::vector<Case> cases = {
      {{"Brisvane"}, std::nullopt, std::nullopt},
      {{"Brisvane", "--data-dir", "/a", "--data-dir", "/b"}, "/a", std::nullopt},
      {{"Brisvane", "--mcp-socket="}, std::nullopt, ""},
      {{"Brisvane", "--mcp-socket=/run/s.sock", "--mcp-socket"}, std::nullopt, "/run/s.sock"},
      {{"Brisvane", "--data-dir", "--mcp-socket", "/s"}, "--mcp-socket", "/s"},
      {{"Brisvane", "--data-dir=~/x", "--mcp-socket", "~/s"}, "~/x", "~/s"},
      {{"Brisvane", "--data-dir"}, std::nullopt, std::nullopt},
  };
  for (const Case& test : cases) {
    const MCPLaunchOptions options = MCPLaunchOptions::parse(test.arguments);
    EXPECT_EQ(options.dataDir ? std::optional<std::string>(options.dataDir->string()) : std::nullopt, test.dataDir)
        << test.arguments.back();
    EXPECT_EQ(options.socketPath, test.socket) << test.arguments.back();
    EXPECT_FALSE(options.homeOverride);
  }
}

TEST(MCPRuntimeProtectedPathsTest, CoverTheAgentFolderTheAppDataAndTheNormalRunsFoldersEvenWhenIsolated) {
  LaunchOptions app;
  app.dataDir = "/tmp/isolated-run";
  app.isolated = true;
  const std::vector<fs::path> paths = MCPRuntime::protectedPaths(
      "/tmp/isolated-run/mcp", app, {{"XDG_DATA_HOME", "/h/data"}, {"XDG_CONFIG_HOME", "/h/config"}}, "/h");
  const std::vector<fs::path> expected = {"/tmp/isolated-run/mcp", "/tmp/isolated-run", "/h/data/Brisvane",
                                          "/h/data/ZuzeDiz", "/h/config/ZuzeDiz"};
  EXPECT_EQ(paths, expected);
  // Without XDG variables the folders sit under the home; a repeated folder is listed once.
  app.dataDir = "/h/.local/share/ZuzeDiz";
  app.isolated = false;
  const std::vector<fs::path> normal = MCPRuntime::protectedPaths("/h/.local/share/Brisvane/mcp", app, {}, "/h");
  const std::vector<fs::path> expectedNormal = {"/h/.local/share/Brisvane/mcp", "/h/.local/share/ZuzeDiz",
                                                "/h/.local/share/Brisvane", "/h/.config/ZuzeDiz"};
  EXPECT_EQ(normal, expectedNormal);
}

/// A workflows model that records what the runtime tells it and answers tool calls itself.
class RecordingWorkflows final : public AgentWorkflows {
public:
  mcpkit::WorkflowToolResult handleAgentTool(const std::string& tool, const std::string& arguments,
                                             const mcpkit::WorkflowAuthor& author) override {
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    calls.push_back(tool + "|" + arguments + "|" + author.harnessID);
    return {false, R"({"ok":true})"};
  }
  void syncAccess(const std::set<std::string>& allowedClients, const std::set<std::string>& grantedTools) override {
    allowed = allowedClients;
    tools = grantedTools;
    ++syncs;
  }
  std::vector<std::string> calls;
  std::set<std::string> allowed;
  std::set<std::string> tools;
  int syncs = 0;
};

/// A runtime over a private data folder and home, with a fake mailbox and a scripted confirmer.
struct RuntimeFixture {
  TempDir temp;
  ManualMainClock clock;
  std::shared_ptr<mcpkit::test::FakeMailBackend> backend = std::make_shared<mcpkit::test::FakeMailBackend>();
  std::shared_ptr<mcpkit::test::ScriptedConfirmer> confirmer = std::make_shared<mcpkit::test::ScriptedConfirmer>();
  RecordingWorkflows workflows;
  int declined = 0;
  std::unique_ptr<MCPRuntime> runtime;

  fs::path data() const { return temp / "data"; }
  fs::path home() const { return temp / "home"; }
  std::string socket() const { return (temp / "run" / "agent.sock").string(); }

  explicit RuntimeFixture(bool withHomeOverride = true) {
    fs::create_directories(home());
    MCPLaunchOptions options;
    options.dataDir = data();
    options.socketPath = socket();
    if (withHomeOverride) options.homeOverride = home();
    MCPRuntime::Environment environment;
    environment.home = home();
    environment.app.dataDir = data();
    environment.app.isolated = true;
    environment.helperPath = "/usr/bin/brisvane-mcp";
    environment.extractorPath = "/usr/bin/brisvane-mcp-extract";
    environment.attachmentBase = temp / "attachments";
    environment.clock = &clock;
    environment.processEnvironment = {{"HOME", home().string()}};
    runtime = std::make_unique<MCPRuntime>(options, environment);
    backend->addAccount("work@example.com", "Work");
  }
  void start() { runtime->start({backend, confirmer, [this] { ++declined; }}, &workflows); }

  /// A second owner of the policy file, as the helper's installing modes are.
  std::unique_ptr<mcpkit::MCPPolicyStore> otherProcess() const {
    return std::make_unique<mcpkit::MCPPolicyStore>(data() / "mcp" / "state.json", runtime->storage().policy->tokens());
  }
};

json::Value frame(const std::string& op, const std::string& token, json::Value extra = json::Value::object()) {
  json::Value request{{"v", 1}, {"op", op}, {"token", token}, {"client", {{"name", "TestClient"}, {"version", "1"}}},
                      {"session", "c1"}, {"connection", "conn-1"}};
  for (auto& [key, value] : extra.items()) request[key] = value;
  return request;
}

/// Sends one frame from a thread of its own while the GUI thread keeps turning.
json::Value roundTrip(mcpkit::MCPSocketLink& link, const json::Value& request) {
  auto reply = std::async(std::launch::async, [&] { return link.send(request); });
  spinUntil([&] { return reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
  return reply.get();
}

TEST(MCPRuntimeTest, ServesTheSocketOnceStartedAndAnswersOverOneKeptConnection) {
  RuntimeFixture app;
  EXPECT_FALSE(app.runtime->listening());
  app.start();
  app.start(); // a second start does nothing
  ASSERT_TRUE(app.runtime->listening());
  EXPECT_FALSE(app.runtime->serverError());
  EXPECT_TRUE(app.runtime->watching());

  const std::string token = app.runtime->storage().policy->register_("claude-code", "Claude Code", {}, std::nullopt);
  app.runtime->setMaster(true);
  app.runtime->setPermission("list_accounts", true);
  mcpkit::MCPSocketLink link(app.socket(), 30);
  const json::Value hello = roundTrip(link, frame("hello", token));
  EXPECT_EQ(hello["ok"], true) << hello.dump();
  const json::Value accounts = roundTrip(link, frame("call", token, {{"name", "list_accounts"}, {"arguments", json::Value::object()}}));
  EXPECT_EQ(accounts["ok"], true) << accounts.dump();
  EXPECT_NE(accounts.dump().find("work@example.com"), std::string::npos) << accounts.dump();
  // The activity log reaches the runtime's published log from the serving thread.
  EXPECT_TRUE(spinUntil([&] { return app.runtime->log().size() >= 2; }));

  // Draft attachments from the app's data, the agent-access folder or the user's keys are refused.
  app.runtime->setPermission("create_draft", true);
  const fs::path appFile = app.data() / "notes.txt";
  const fs::path agentFile = app.data() / "mcp" / "tokens.json";
  const fs::path key = app.home() / ".ssh" / "id_ed25519";
  fs::create_directories(key.parent_path());
  std::ofstream(appFile) << "app data";
  std::ofstream(key) << "key";
  struct Case {
    fs::path file;
    std::string refusal;
  };
  for (const Case& test : {Case{appFile, "files inside Brisvane's own data can't be attached."},
                           Case{agentFile, "files inside Brisvane's own data can't be attached."},
                           Case{key, "files that hold keys, passwords or agent tokens can't be attached."}}) {
    ASSERT_TRUE(fs::exists(test.file)) << test.file;
    const json::Value draft = roundTrip(
        link, frame("call", token,
                    {{"name", "create_draft"},
                     {"arguments", {{"account", "work@example.com"}, {"to", {"ann@example.com"}}, {"subject", "s"},
                                    {"body", "b"}, {"attachments", {test.file.string()}}}}}));
    EXPECT_EQ(draft["isError"], true) << draft.dump();
    EXPECT_NE(draft.dump().find(test.refusal), std::string::npos) << draft.dump();
  }
  EXPECT_TRUE(app.backend->drafts.empty());

  // A request over the socket's limit is refused without reaching the service.
  const std::string huge(MCPRuntime::maxRequestBytes + 10, 'x');
  const json::Value tooLarge = roundTrip(link, frame("call", token, {{"name", "list_accounts"}, {"arguments", {{"pad", huge}}}}));
  EXPECT_EQ(tooLarge["error"], "Request too large.") << tooLarge.dump();
}

// A local peer that opens a thousand connections, each holding part of a request, and then two
// hundred at once that each send a request of a mebibyte: the app stays within 200 MB of its idle
// memory and 64 threads, gives the memory back when they are gone, and still answers an agent.
TEST(MCPRuntimeTest, AFloodOfConnectionsLeavesTheAppWithinItsMemoryAndThreadsAndAnAgentIsAnswered) {
  ASSERT_TRUE(mcpkit::test::roomForDescriptors(1500)) << "the test needs 1,500 descriptors";
  RuntimeFixture app;
  app.start();
  const std::string token = app.runtime->storage().policy->register_("claude-code", "Claude Code", {}, std::nullopt);
  app.runtime->setMaster(true);
  app.runtime->setPermission("list_accounts", true);
  const json::Value call = frame("call", token, {{"name", "list_accounts"}, {"arguments", json::Value::object()}});
  {
    mcpkit::MCPSocketLink warm(app.socket(), 30);
    ASSERT_EQ(roundTrip(warm, frame("hello", token))["ok"], true);
    ASSERT_EQ(roundTrip(warm, call)["ok"], true);
  }
  constexpr int64_t megabyte = 1000 * 1000;
  const int64_t idle = mcpkit::test::processStatus("VmRSS");
  mcpkit::test::resetPeakResident();
  int64_t mostThreads = mcpkit::test::processStatus("Threads");
  const auto watch = [&] { mostThreads = std::max(mostThreads, mcpkit::test::processStatus("Threads")); };

  mcpkit::test::SocketFlood flood(app.socket());
  EXPECT_EQ(flood.holdUnfinishedLines(1000, 100u << 10), 1000u);
  watch();
  flood.sendLines(200, std::string(MCPRuntime::maxRequestBytes, 'y'), watch);
  mcpkit::MCPSocketLink link(app.socket(), 30);
  EXPECT_EQ(roundTrip(link, call)["ok"], true) << "an agent is still answered";
  watch();
  const int64_t peak = mcpkit::test::processStatus("VmHWM");
  std::printf("flood: idle %lld MB, peak %lld MB, threads at most %lld\n", static_cast<long long>(idle / megabyte),
              static_cast<long long>(peak / megabyte), static_cast<long long>(mostThreads));
  EXPECT_LT(peak - idle, 200 * megabyte);
  EXPECT_LT(mostThreads, 64);

  // The peers leave: what the app held for them goes back to the system.
  flood.closeAll();
  EXPECT_TRUE(spinUntil([&] { return mcpkit::test::processStatus("VmRSS") - idle < 50 * megabyte; }))
      << "resident " << mcpkit::test::processStatus("VmRSS") / megabyte << " MB after the peers left";
  EXPECT_EQ(roundTrip(link, call)["ok"], true);
}

// The socket's file removed while the app serves, or something else put in its place (a regular
// file, a link to nowhere): the app makes its socket again and an agent connects.
TEST(MCPRuntimeTest, ARemovedOrReplacedSocketFileIsMadeAgain) {
  RuntimeFixture app;
  app.start();
  const std::string token = app.runtime->storage().policy->register_("claude-code", "Claude Code", {}, std::nullopt);
  app.runtime->setMaster(true);
  const auto connects = [&] {
    try {
      mcpkit::MCPSocketLink link(app.socket(), 5);
      return roundTrip(link, frame("hello", token))["ok"] == true;
    } catch (const mcpkit::MCPLinkError&) {
      return false;
    }
  };
  fs::remove(app.socket());
  EXPECT_TRUE(spinUntil(connects)) << "an agent connects again";
  EXPECT_FALSE(app.runtime->serverError());

  const fs::path stray = fs::path(app.socket()).parent_path() / "stray";
  std::ofstream(stray) << "x";
  fs::rename(stray, app.socket());
  EXPECT_TRUE(spinUntil(connects)) << "a regular file at the socket's path";
  fs::remove(app.socket());
  fs::create_symlink(fs::path(app.socket()).parent_path() / "nowhere", app.socket());
  EXPECT_TRUE(spinUntil(connects)) << "a dangling link at the socket's path";
  EXPECT_TRUE(app.runtime->listening());
  EXPECT_TRUE(spinUntil([&] { return !app.runtime->serverError(); }));
}

TEST(MCPRuntimeTest, AnotherAppOnTheSocketIsReportedAndTheStartIsRetriedSixTimesTenSecondsApart) {
  RuntimeFixture app;
  mcpkit::MCPPaths::preparePrivateDirectory(fs::path(app.socket()).parent_path());
  auto other = std::make_unique<mcpkit::MCPSocketServer>(app.socket(), 1024, [](std::string_view) { return std::string("{}"); });
  other->start();
  app.start();
  EXPECT_FALSE(app.runtime->listening());
  EXPECT_EQ(app.runtime->serverError(), MCPRuntime::alreadyServingText);
  for (int retry = 1; retry <= 3; ++retry) {
    EXPECT_EQ(app.clock.nextDelay(), 10.0) << retry;
    app.clock.advance(10);
    EXPECT_FALSE(app.runtime->listening()) << retry;
  }
  other.reset(); // the other app quits, leaving its socket file behind
  app.clock.advance(10);
  EXPECT_TRUE(app.runtime->listening());
  EXPECT_FALSE(app.runtime->serverError());
  EXPECT_EQ(app.clock.pendingCount(), 0u);

  // Never more than six retries.
  RuntimeFixture blocked;
  mcpkit::MCPPaths::preparePrivateDirectory(fs::path(blocked.socket()).parent_path());
  std::ofstream(blocked.socket()) << "not a socket";
  blocked.start();
  EXPECT_EQ(blocked.runtime->serverError(), MCPRuntime::startFailedText);
  int attempts = 0;
  while (blocked.clock.nextDelay()) {
    blocked.clock.advance(10);
    ++attempts;
  }
  EXPECT_EQ(attempts, 6);
  EXPECT_FALSE(blocked.runtime->listening());
}

TEST(MCPRuntimeTest, APolicyFileReplacedByAnotherProcessReachesTheRuntimeAndTheWorkflowsModel) {
  RuntimeFixture app;
  app.start();
  ASSERT_TRUE(app.runtime->watching());
  EXPECT_TRUE(app.workflows.allowed.empty());
  auto helper = app.otherProcess();
  helper->register_("codex", "Codex", {}, std::nullopt);
  helper->mutate([](mcpkit::MCPState& state) {
    state.settings.masterEnabled = true;
    state.settings.enabledPermissions.insert("manage_workflows");
  });
  EXPECT_TRUE(spinUntil([&] { return app.runtime->state().settings.masterEnabled && app.runtime->record("codex"); }));
  EXPECT_TRUE(spinUntil([&] { return app.workflows.allowed == std::set<std::string>{"codex"}; }));
  EXPECT_EQ(app.workflows.tools, app.runtime->state().settings.enabledPermissions);
  EXPECT_TRUE(app.workflows.tools.contains("manage_workflows"));
  // The watch survives the rename: a second replacement is seen too.
  helper->mutate([](mcpkit::MCPState& state) { state.settings.logSearchText = true; });
  EXPECT_TRUE(spinUntil([&] { return app.runtime->state().settings.logSearchText; }));
}

// Agent calls append to the activity log: the published log follows each call, and the install
// statuses, which read every client's configuration file, are computed again only when the
// agent-access folder changes (a registration another process made), never for a call.
TEST(MCPRuntimeTest, AgentCallsReachThePublishedLogAndLeaveTheInstallStatusesAlone) {
  RuntimeFixture app;
  // The policy is in place before the app watches its folder, so that no write of it is still on
  // its way to the watch when the calls begin; the client's hint means no call binds its name.
  const std::string token =
      app.runtime->storage().policy->register_("claude-code", "Claude Code", {"testclient"}, std::nullopt);
  app.runtime->setMaster(true);
  app.runtime->setPermission("list_accounts", true);
  app.start();
  ASSERT_TRUE(app.runtime->watching());
  mcpkit::MCPSocketLink link(app.socket(), 30);
  ASSERT_EQ(roundTrip(link, frame("hello", token))["ok"], true);
  // The handshake's entry is published on a later turn of the event loop than its reply: counted
  // before it shows, the first call would seem to add two.
  ASSERT_TRUE(spinUntil([&] { return !app.runtime->log().empty() && app.runtime->log().back().tool == "handshake"; }));
  const std::size_t statusRefreshes = app.runtime->statusRefreshes();
  const json::Value call = frame("call", token, {{"name", "list_accounts"}, {"arguments", json::Value::object()}});
  for (int i = 0; i < 5; ++i) {
    const std::size_t logged = app.runtime->log().size();
    EXPECT_EQ(roundTrip(link, call)["ok"], true);
    EXPECT_TRUE(spinUntil([&] { return app.runtime->log().size() == logged + 1; }));
  }
  // A registration another process makes changes the folder: once it shows, every change of the
  // folder before it has been handled too.
  app.otherProcess()->register_("codex", "Codex", {}, std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return app.runtime->record("codex").has_value(); }));
  // The registration writes the policy and the token (a refresh for each change the watch sees);
  // the five calls add none.
  EXPECT_GE(app.runtime->statusRefreshes(), statusRefreshes + 1);
  EXPECT_LT(app.runtime->statusRefreshes(), statusRefreshes + 5);

  // The published log is the log's own, whatever cut it: a clear, then a call.
  app.runtime->clearLog();
  EXPECT_TRUE(app.runtime->log().empty());
  EXPECT_EQ(roundTrip(link, call)["ok"], true);
  EXPECT_TRUE(spinUntil([&] { return app.runtime->log().size() == 1; }));
  EXPECT_EQ(app.runtime->log().front().tool, "list_accounts");
}

TEST(MCPRuntimeTest, SwitchingAccessOffDeclinesWaitingConfirmationsAndLeavesWorkflowsNoClientButTheSameTools) {
  RuntimeFixture app;
  app.start();
  app.runtime->prepareSnippet("cursor");
  app.runtime->setPermission("read_message", false);
  app.runtime->setMaster(true);
  EXPECT_EQ(app.workflows.allowed, std::set<std::string>{"cursor"});
  EXPECT_EQ(app.declined, 0);
  app.runtime->setAllowed("cursor", false);
  EXPECT_TRUE(app.workflows.allowed.empty());
  app.runtime->setAllowed("cursor", true);
  app.runtime->setMaster(false);
  EXPECT_EQ(app.declined, 1);
  EXPECT_TRUE(app.workflows.allowed.empty());
  EXPECT_EQ(app.workflows.tools, app.runtime->state().settings.enabledPermissions);
  EXPECT_FALSE(app.workflows.tools.contains("read_message"));
  EXPECT_FALSE(app.workflows.tools.empty());
  EXPECT_FALSE(app.runtime->state().settings.masterEnabled);
  // The switches are stored: a new owner of the file reads them.
  EXPECT_EQ(app.otherProcess()->snapshot().settings, app.runtime->state().settings);

  app.runtime->setAccountExcluded("work@example.com", true);
  EXPECT_EQ(app.runtime->state().settings.excludedAccounts, std::set<std::string>{"work@example.com"});
  app.runtime->setAccountExcluded("work@example.com", false);
  EXPECT_TRUE(app.runtime->state().settings.excludedAccounts.empty());
  app.runtime->setRetention(std::nullopt);
  EXPECT_EQ(app.runtime->state().settings.retentionDays, std::nullopt);
}

TEST(MCPRuntimeTest, ConnectWritesTheClientsConfigAndDisconnectTakesItAndTheTokenAway) {
  RuntimeFixture app;
  app.start();
  const fs::path config = app.home() / ".cursor" / "mcp.json";
  fs::create_directories(config.parent_path());
  app.runtime->connect("cursor", false);
  EXPECT_TRUE(app.runtime->installError().empty());
  ASSERT_TRUE(app.runtime->record("cursor"));
  const std::optional<std::string> token = app.runtime->storage().policy->tokens()->token("cursor");
  ASSERT_TRUE(token);
  std::ifstream written(config);
  const json::Value file = json::Value::parse(written);
  EXPECT_EQ(file["mcpServers"]["brisvane"]["command"], "/usr/bin/brisvane-mcp");
  EXPECT_EQ(file["mcpServers"]["brisvane"]["env"]["BRISVANE_MCP_TOKEN"], *token);
  EXPECT_EQ(file["mcpServers"]["brisvane"]["env"]["BRISVANE_SOCKET"], app.socket());
  EXPECT_EQ(app.runtime->statuses().at("cursor").kind, mcpkit::MCPInstallStatus::Kind::installed);

  // Connecting again with keepToken keeps the token; without, a new one is drawn.
  app.runtime->connect("cursor", true);
  EXPECT_EQ(app.runtime->storage().policy->tokens()->token("cursor"), token);

  app.runtime->disconnect("cursor");
  EXPECT_FALSE(app.runtime->record("cursor"));
  EXPECT_FALSE(app.runtime->storage().policy->tokens()->token("cursor"));
  std::ifstream after(config);
  EXPECT_FALSE(json::Value::parse(after)["mcpServers"].contains("brisvane"));
  EXPECT_EQ(app.runtime->statuses().at("cursor").kind, mcpkit::MCPInstallStatus::Kind::notInstalled);

  // Unknown ids do nothing.
  app.runtime->connect("no-such-client", false);
  app.runtime->disconnect("no-such-client");
  EXPECT_FALSE(app.runtime->snippet("no-such-client"));
  EXPECT_FALSE(app.runtime->prepareSnippet("no-such-client"));
}

TEST(MCPRuntimeTest, FailedConfigEditsLeaveTheirTextAndTheRightRegistration) {
  RuntimeFixture app;
  app.start();
  // A configuration file that is not a JSON object is never rewritten.
  const fs::path config = app.home() / ".cursor" / "mcp.json";
  fs::create_directories(config.parent_path());
  std::ofstream(config) << "// my settings\n[]";
  app.runtime->connect("cursor", false);
  EXPECT_EQ(app.runtime->installError().at("cursor"), MCPRuntime::installFailedText);
  EXPECT_FALSE(app.runtime->record("cursor")); // a failed install leaves no registration
  EXPECT_FALSE(app.runtime->storage().policy->tokens()->token("cursor"));

  // A failed removal still withdraws the registration and its token.
  app.runtime->prepareSnippet("cursor");
  ASSERT_TRUE(app.runtime->record("cursor"));
  app.runtime->disconnect("cursor");
  EXPECT_EQ(app.runtime->installError().at("cursor"), MCPRuntime::removeFailedText);
  EXPECT_FALSE(app.runtime->record("cursor"));
  EXPECT_FALSE(app.runtime->storage().policy->tokens()->token("cursor"));
}

TEST(MCPRuntimeTest, SnippetsCarryThePlaceholderUntilTheClientIsRegistered) {
  RuntimeFixture app;
  const std::optional<mcpkit::MCPSnippet> before = app.runtime->snippet("windsurf");
  ASSERT_TRUE(before);
  EXPECT_NE(before->text.find(MCPRuntime::tokenPlaceholder), std::string::npos);
  const std::optional<mcpkit::MCPSnippet> prepared = app.runtime->prepareSnippet("windsurf");
  ASSERT_TRUE(prepared);
  const std::optional<std::string> token = app.runtime->storage().policy->tokens()->token("windsurf");
  ASSERT_TRUE(token);
  EXPECT_NE(prepared->text.find(*token), std::string::npos);
  EXPECT_EQ(prepared->text.find(MCPRuntime::tokenPlaceholder), std::string::npos);
}

TEST(MCPRuntimeTest, ExportWritesThePrivateFileTheUserChoseAndACancelWritesNothing) {
  RuntimeFixture app;
  app.runtime->audit()->record("Agent", "list_accounts", "none", mcpkit::MCPResult::ok, "listed", false);
  std::vector<std::string> suggested;
  std::optional<fs::path> answer = app.temp / "out.csv";
  MCPRuntime::Environment environment;
  // Export goes through the chooser the environment gives; rebuild the runtime with one.
  environment.home = app.home();
  environment.clock = &app.clock;
  environment.chooseExportFile = [&](const std::string& name) {
    suggested.push_back(name);
    return answer;
  };
  MCPLaunchOptions options;
  options.dataDir = app.data();
  options.socketPath = app.socket();
  MCPRuntime runtime(options, environment);
  runtime.exportLog(mcpkit::MCPAuditLog::ExportFormat::csv, {});
  answer = std::nullopt;
  runtime.exportLog(mcpkit::MCPAuditLog::ExportFormat::jsonLines, {});
  EXPECT_EQ(suggested, (std::vector<std::string>{"agent-activity.csv", "agent-activity.jsonl"}));
  std::ifstream csv(app.temp / "out.csv");
  const std::string text((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("list_accounts"), std::string::npos);
  EXPECT_EQ(fs::status(app.temp / "out.csv").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(MCPWorkflowAdapterTest, CallsReachTheModelOnTheGUIThreadWithTheirBytesUntouched) {
  RecordingWorkflows workflows;
  MCPWorkflowAdapter adapter(&workflows);
  const std::string arguments = R"({ "name" :"x",  "spec":{}} )";
  auto result = std::async(std::launch::async, [&] {
    return adapter.handle("create_workflow", arguments, {"codex", "Codex"});
  });
  ASSERT_TRUE(spinUntil([&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  const mcpkit::WorkflowToolResult answer = result.get();
  EXPECT_FALSE(answer.isError);
  EXPECT_EQ(answer.json, R"({"ok":true})");
  EXPECT_EQ(workflows.calls, std::vector<std::string>{"create_workflow|" + arguments + "|codex"});

  // Without a model the agent is told workflows are unavailable.
  MCPWorkflowAdapter without(nullptr);
  auto none = std::async(std::launch::async, [&] { return without.handle("list_workflows", "{}", {"codex", "Codex"}); });
  ASSERT_TRUE(spinUntil([&] { return none.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  const mcpkit::WorkflowToolResult unavailable = none.get();
  EXPECT_TRUE(unavailable.isError);
  EXPECT_EQ(unavailable.json, MCPWorkflowAdapter::unavailableJSON);
  // The catalog offers the six workflow tools after the mail tools.
  EXPECT_TRUE(MCPWorkflowAdapter::catalog().spec("create_workflow"));
}

} // namespace
} // namespace brisvane
