// brisvane-mcp as agent clients start it: the official MCP client over stdio, the program's own
// stdio behaviour against the app socket, and its command-line modes with their exit statuses.
// The app side is the real socket server and tool service over a fake mailbox.

#include "BrisvaneMCP/StdioServer.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPShim.h"
#include "MCPKit/MCPSocketServer.h"
#include "MCPKit/MCPStorage.h"
#include "MCPKit/MCPPolicyStore.h"
#include "agent/BrisvaneMCP/ProgramRunner.h"
#include "agent/MCPKit/MCPKitTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

namespace mcpkit {
namespace {

using test::RunningProgram;
using test::TempDir;
namespace fs = std::filesystem;

const std::string program = BRISVANE_MCP_PROGRAM;

// A confirmer that holds every request until the test answers it.
class GateConfirmer : public MCPSendConfirming {
public:
  MCPConfirmOutcome confirmSend(const MCPSendRequest&, double) override { return wait(); }
  MCPConfirmOutcome confirmWrite(const MCPWriteRequest&, double) override { return wait(); }
  void waitUntilWaiting() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return waiting_ > 0; });
  }
  void answer(MCPConfirmOutcome outcome) {
    std::lock_guard guard(lock_);
    answer_ = outcome;
    changed_.notify_all();
  }

private:
  MCPConfirmOutcome wait() {
    std::unique_lock guard(lock_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return answer_.has_value(); });
    --waiting_;
    return *answer_;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  int waiting_ = 0;
  std::optional<MCPConfirmOutcome> answer_;
};

// The app: the tool service over the fake mailbox, served on a socket in a temporary folder.
struct App {
  test::ServiceHarness harness;
  std::string path = (harness.temp / "app.sock").string();
  std::unique_ptr<MCPSocketServer> server;

  explicit App(std::shared_ptr<MCPSendConfirming> confirmer = nullptr) {
    if (confirmer) {
      MCPService::Collaborators parts;
      parts.policy = harness.policy;
      parts.audit = harness.audit;
      parts.backend = harness.backend;
      parts.confirmer = std::move(confirmer);
      parts.workflows = harness.workflows;
      parts.attachmentFiles = harness.folders;
      parts.fileServices = harness.fileServices;
      parts.protectedPaths = [] { return std::vector<fs::path>{}; };
      parts.tools = test::testTools();
      parts.clock = harness.clock;
      harness.service = std::make_unique<MCPService>(std::move(parts));
    }
    harness.backend->addMessage("msg_1", "work@example.com", "Ann <ann@example.com>",
                                "Invoice 42", "<p>Please pay invoice 42.</p>");
    harness.backend->searchItems.push_back(
        {"msg_1", "work@example.com", "Ann <ann@example.com>", "Invoice 42", "2025-01-02T03:04:05Z",
         "Please pay", true, "inbox"});
    server = std::make_unique<MCPSocketServer>(
        path, MCP::maxFrameBytes,
        [this](std::string_view frame) { return harness.service->handleFrame(frame); });
    server->start();
  }
  std::map<std::string, std::string> env() const {
    return {{"BRISVANE_SOCKET", path}, {"BRISVANE_MCP_TOKEN", harness.token},
            {"HOME", harness.temp.path().string()}};
  }
};

std::string request(int id, const std::string& method, const json::Value& params = json::Value::object()) {
  return json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() +
         "\n";
}

const std::string initialize =
    request(1, "initialize",
            {{"protocolVersion", "2025-06-18"},
             {"capabilities", json::Value::object()},
             {"clientInfo", {{"name", "TestClient"}, {"version", "1.0"}}}});

TEST(BrisvaneMCPOfficialClient, HandshakeListReadSearchAndTwoSendsPassTheSDKsSchemas) {
  App app;
  app.harness.confirmer->script = {MCPConfirmOutcome::confirmed, MCPConfirmOutcome::declined};
  const std::string node = BRISVANE_NODE;
  ASSERT_FALSE(node.empty()) << "node is needed for the MCP client; scripts/install-deps installs it";
  const std::string script = std::string(BRISVANE_MCP_CLIENT_DIR) + "/client.mjs";
  std::map<std::string, std::string> env = app.env();
  const RunningProgram::Result result = test::runProgram({node, script, program}, env);
  ASSERT_EQ(result.status, 0) << result.err;
  const json::Value seen = json::Value::parse(result.out);

  EXPECT_EQ(seen["server"]["name"], "brisvane");
  EXPECT_EQ(seen["server"]["version"], "0.1.0");
  std::vector<std::string> tools = seen["tools"];
  for (const MCPToolSpec& spec : MCPTools::core())
    EXPECT_NE(std::find(tools.begin(), tools.end(), spec.name), tools.end()) << spec.name;
  EXPECT_FALSE(seen["read"]["isError"].get<bool>());
  EXPECT_NE(seen["read"]["text"].get<std::string>().find("Please pay invoice 42."), std::string::npos);
  EXPECT_FALSE(seen["search"]["isError"].get<bool>());
  EXPECT_NE(seen["search"]["text"].get<std::string>().find("msg_1"), std::string::npos);
  EXPECT_NE(seen["approved"]["text"].get<std::string>().find("sent"), std::string::npos);
  EXPECT_NE(seen["refused"]["text"].get<std::string>().find("declined"), std::string::npos);

  ASSERT_EQ(app.harness.backend->sentNew.size(), 1u); // only the approved one went out
  EXPECT_EQ(app.harness.backend->sentNew[0].to, std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(app.harness.confirmer->sends.size(), 2u);
}

TEST(BrisvaneMCPOfficialClient, WithTheAppClosedTheListHoldsTheWholeCatalogOfFifteenTools) {
  const std::string node = BRISVANE_NODE;
  ASSERT_FALSE(node.empty()) << "node is needed for the MCP client; scripts/install-deps installs it";
  TempDir home;
  const RunningProgram::Result result = test::runProgram(
      {node, std::string(BRISVANE_MCP_CLIENT_DIR) + "/session.mjs", program},
      {{"BRISVANE_SOCKET", (home.path() / "nobody.sock").string()}, {"BRISVANE_MCP_TOKEN", "bmt_x"},
       {"HOME", home.path().string()}},
      "");
  ASSERT_EQ(result.status, 0) << result.err;
  const json::Value ready = json::Value::parse(result.out.substr(0, result.out.find('\n')));
  ASSERT_TRUE(ready.value("ready", false)) << result.out;
  const std::vector<std::string> listed = ready["tools"];
  EXPECT_EQ(listed, (std::vector<std::string>{"list_accounts", "list_folders", "search_messages", "read_message",
                                              "read_attachment", "mark_read", "create_draft", "apply_label",
                                              "send_message", "create_workflow", "list_workflows", "update_workflow",
                                              "pause_workflow", "delete_workflow", "preview_workflow"}));
  std::vector<std::string> catalog;
  for (const MCPToolSpec& spec : MCPTools::standard().all()) catalog.push_back(spec.name);
  EXPECT_EQ(listed, catalog) << "the same catalog as the app's";
}

// The bench script beside the SDK client, against the stand-in app: a read tool call through the
// official client and brisvane-mcp, and the same request over a kept-open socket, without the SDK
// and to a server that answers at once (bench.mjs says which is which). The test keeps
// the script working with a few calls and checks no figure; BRISVANE_MCP_BENCH_CALLS=200 in an
// optimised tree gives the figures, printed here.
TEST(BrisvaneMCPBench, ScriptTimesTheSDKCallAndTheSocketRoundTrip) {
  App app;
  app.harness.setSettings([](MCPSettings& settings) { settings.limits.requestsPerMinute = 1000000; });
  const char* asked = std::getenv("BRISVANE_MCP_BENCH_CALLS");
  const std::string calls = asked != nullptr ? asked : "20";
  const std::string script = std::string(BRISVANE_MCP_CLIENT_DIR) + "/bench.mjs";
  const RunningProgram::Result result =
      test::runProgram({BRISVANE_NODE, script, program, calls}, app.env());
  ASSERT_EQ(result.status, 0) << result.err;
  std::cout << result.out;
  const json::Value figures = json::Value::parse(result.out);
  EXPECT_EQ(figures["calls"], std::stoi(calls));
  for (const char* path : {"sdk", "socket", "helper", "sdk_alone"})
    for (const char* figure : {"p50", "p90", "p99", "mean"})
      EXPECT_GT(figures[path][figure].get<double>(), 0.0) << path << " " << figure;
}

TEST(BrisvaneMCPStdio, NeedsItsTokenFromTheEnvironment) {
  for (const std::map<std::string, std::string>& env :
       {std::map<std::string, std::string>{}, {{"BRISVANE_MCP_TOKEN", ""}}}) {
    const RunningProgram::Result result = test::runProgram({program}, env, initialize);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "brisvane-mcp: BRISVANE_MCP_TOKEN is not set. Reinstall this server from "
                          "the Brisvane app (Agent access).\n");
    EXPECT_EQ(result.out, "");
  }
}

// The order of a refused start and the client's first line is the machine's: a program that has
// already exited when its input is written gives its status and message, never a harness error.
TEST(BrisvaneMCPStdio, AProgramThatExitsBeforeItsInputIsWrittenStillGivesItsStatus) {
  RunningProgram early({"/bin/sh", "-c", "echo refused >&2; exit 2"}, {});
  while (!early.hasExited())
    std::this_thread::yield();
  EXPECT_EQ(early.write(initialize + "\n"), 0u);
  const RunningProgram::Result result = early.finish();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "refused\n");
}

TEST(BrisvaneMCPStdio, AnyArgumentRunsTheCommandLineInstead) {
  App app;
  const RunningProgram::Result version = test::runProgram({program, "--version"}, app.env(), initialize);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "brisvane-mcp 0.1.0\n");
  const RunningProgram::Result other = test::runProgram({program, "serve"}, app.env(), initialize);
  EXPECT_EQ(other.status, 64);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(app.harness.audit->count(), 0u); // nothing reached the app
}

TEST(BrisvaneMCPStdio, AnswersEachLineSkipsEmptyOnesAndSaysByeAtTheEnd) {
  App app;
  RunningProgram client({program}, app.env());
  // As clients do, the rest follows the handshake's answer (requests run concurrently).
  client.write(initialize + "\n\r\n");
  std::map<int, json::Value> replies;
  replies[1] = json::Value::parse(client.readLine());
  client.write(request(2, "ping") + "\n" + request(3, "tools/list"));
  for (int i = 0; i < 2; ++i) {
    const json::Value reply = json::Value::parse(client.readLine());
    replies[reply["id"].get<int>()] = reply;
  }
  EXPECT_EQ(replies[1]["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(replies[2]["result"], json::Value::object());
  EXPECT_GE(replies[3]["result"]["tools"].size(), MCPTools::core().size());
  const RunningProgram::Result end = client.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.out, ""); // the empty lines got no reply
  EXPECT_EQ(app.harness.folders->ended.size(), 1u); // the app heard "bye"
}

TEST(BrisvaneMCPStdio, RepliesLeaveAsRequestsFinishAndTheEndWaitsForTheSlowest) {
  auto confirmer = std::make_shared<GateConfirmer>();
  App app(confirmer);
  RunningProgram client({program}, app.env());
  client.write(initialize);
  EXPECT_TRUE(json::Value::parse(client.readLine()).contains("result"));
  const json::Value send = {{"name", "send_message"},
                            {"arguments",
                             {{"account", "work@example.com"},
                              {"to", {"ann@example.com"}},
                              {"subject", "Hi"},
                              {"body", "Hello"}}}};
  client.write(request(2, "tools/call", send));
  confirmer->waitUntilWaiting();
  client.write(request(3, "ping"));
  EXPECT_EQ(json::Value::parse(client.readLine())["id"], 3); // the later, quicker one first
  client.closeInput();
  EXPECT_FALSE(client.hasExited()); // still waiting for the user's answer in the app
  confirmer->answer(MCPConfirmOutcome::confirmed);
  const json::Value sent = json::Value::parse(client.readLine());
  EXPECT_EQ(sent["id"], 2);
  EXPECT_NE(sent["result"]["content"][0]["text"].get<std::string>().find("sent"), std::string::npos);
  EXPECT_EQ(client.finish().status, 0);
  EXPECT_EQ(app.harness.backend->sends(), 1u);
}

// A tool call over the app's 1 MiB limit is the app's refusal, not an unreachable app; a line
// over the program's own 8 MiB limit is answered unread with id null; the program goes on.
TEST(BrisvaneMCPStdio, OversizedRequestsAreAnsweredAsTooLarge) {
  App app;
  const std::string overApp =
      request(2, "tools/call",
              {{"name", "list_accounts"},
               {"arguments", {{"pad", std::string(MCP::maxFrameBytes + 512 * 1024, 'x')}}}});
  const std::string overProgram =
      request(3, "ping", {{"pad", std::string(brisvane_mcp::maxLineBytes, 'y')}});
  const RunningProgram::Result result = test::runProgram(
      {program}, app.env(), initialize + overApp + overProgram + request(4, "ping"));
  ASSERT_EQ(result.status, 0) << result.err;
  std::map<std::string, json::Value> replies;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const json::Value reply = json::Value::parse(line);
    replies[reply["id"].dump()] = reply;
  }
  ASSERT_EQ(replies.size(), 4u) << result.out.substr(0, 2000);
  EXPECT_EQ(replies["2"]["result"],
            json::Value::parse(
                R"({"content":[{"type":"text","text":"Request too large."}],"isError":true})"));
  EXPECT_EQ(replies["null"],
            json::Value::parse(
                R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Request too large."}})"));
  EXPECT_EQ(replies["4"]["result"], json::Value::object());
}

// Lines of nothing but empty containers cost the reader forty times their text or more; 64 of
// them at the line limit, in flight at once, were once 18 GB. Each is refused unparsed, with its
// id, and the request after them is served; the program's peak memory stays a small multiple of
// one line.
TEST(BrisvaneMCPStdio, LinesOfEmptyContainersAreRefusedWithoutBuildingThem) {
  App app;
  std::map<std::string, std::string> env = app.env();
  // The sanitizer keeps freed blocks aside (256 MB by default) to catch late uses: that is the
  // checker's memory, not the program's.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + (sanitizer && *sanitizer ? ":" : "") +
                        "quarantine_size_mb=4:thread_local_quarantine_size_kb=64";
  RunningProgram running({program}, env);
  running.write(initialize);
  ASSERT_NE(running.readLine().find("\"id\":1"), std::string::npos);
  const std::string head = R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_accounts","arguments":{"a":[)";
  std::string empties;
  empties.reserve(8000000);
  while (empties.size() + 3 < 8000000 - head.size())
    empties += "{},";
  empties += "{}";
  constexpr int lines = 64;
  std::thread writer([&] {
    for (int i = 0; i < lines; ++i)
      running.write(head + empties + "]}},\"id\":" + std::to_string(100 + i) + "}\n");
    running.write(request(2, "ping"));
  });
  std::set<std::string> refused;
  json::Value ping;
  while (ping.is_null()) {
    const std::string line = running.readLine();
    ASSERT_FALSE(line.empty()) << "the program ended";
    const json::Value reply = json::Value::parse(line);
    if (reply["id"] == 2) {
      ping = reply;
      continue;
    }
    EXPECT_EQ(reply["error"], (json::Value{{"code", -32600}, {"message", "Request too large."}})) << line;
    refused.insert(reply["id"].dump());
  }
  writer.join();
  EXPECT_EQ(ping["result"], json::Value::object());
  EXPECT_EQ(refused.size(), std::size_t(lines));
  const std::size_t peak = running.peakResidentBytes();
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, std::size_t(200) << 20) << "peak resident memory " << (peak >> 20) << " MiB";
  EXPECT_EQ(running.finish().status, 0);
}

TEST(BrisvaneMCPStdio, AnEmptySocketVariableMeansTheDefaultSocket) {
  TempDir home;
  const RunningProgram::Result result = test::runProgram(
      {program},
      {{"BRISVANE_SOCKET", ""}, {"BRISVANE_MCP_TOKEN", "bmt_x"}, {"HOME", home.path().string()},
       {"XDG_DATA_HOME", (home.path() / "data").string()}, {"XDG_RUNTIME_DIR", ""}},
      initialize + request(2, "tools/call", {{"name", "list_accounts"}, {"arguments", json::Value::object()}}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(std::string(MCPShim::notRunningText)), std::string::npos) << result.out;
  // The text names the socket looked for, so a helper that looks in another session's folder can
  // be told from a closed app.
  EXPECT_NE(result.out.find("(No app answered at /"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("brisvane.sock.)"), std::string::npos) << result.out;
}

// A running app keeps its vault in memory; a registration the command line makes in another
// process (a new token in the vault, then the policy file) must reach it at the app's next reload,
// and the token it replaced must stop opening anything.
TEST(BrisvaneMCPCommandLine, ARunningAppTakesATokenInstalledFromTheCommandLine) {
  TempDir temp;
  const fs::path home = temp / "home";
  fs::create_directories(home / ".codex");
  std::map<std::string, std::string> env = {{"HOME", home.string()},
                                            {"XDG_DATA_HOME", (temp / "data").string()},
                                            {"XDG_CONFIG_HOME", (temp / "config").string()}};
  // Without a desktop keyring both processes keep the vault in the sealed file store.
  std::map<std::string, std::optional<std::string>> saved;
  for (const auto& [name, value] : env) {
    const char* old = std::getenv(name.c_str());
    saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> savedBus = bus ? std::optional<std::string>(bus) : std::nullopt;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  {
    const MCPStorage app = MCPStorage::open(std::nullopt, std::nullopt, home, false);
    const std::string first = app.policy->register_("codex", "Codex", {}, std::nullopt);
    ASSERT_TRUE(app.policy->harness(first));

    const RunningProgram::Result installed =
        test::runProgram({program, "--install", "codex", "--home", home.string()}, env);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    std::ifstream file(home / ".codex" / "config.toml");
    const std::string config((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t at = config.find("BRISVANE_MCP_TOKEN = \"");
    ASSERT_NE(at, std::string::npos) << config;
    const std::size_t start = at + std::string("BRISVANE_MCP_TOKEN = \"").size();
    const std::string second = config.substr(start, config.find('"', start) - start);
    ASSERT_NE(second, first);

    app.policy->reloadIfChanged();
    EXPECT_TRUE(app.policy->harness(second)) << "the new token opens the app";
    EXPECT_FALSE(app.policy->harness(first)) << "the replaced token opens nothing";
  }
  for (const auto& [name, value] : saved)
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  if (savedBus)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus->c_str(), 1);
}

TEST(BrisvaneMCPCommandLine, ModesEndWithTheirStatuses) {
  TempDir temp;
  const std::string home = (temp / "home").string();
  const std::string data = (temp / "data").string();
  fs::create_directories(temp / "home" / ".codex");
  const std::map<std::string, std::string> env = {{"HOME", home}};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outStart;
    std::string errStart;
  };
  const std::vector<Case> cases = {
      {{"-h"}, 0, "brisvane-mcp: stdio MCP server for Brisvane Mail\n", ""},
      {{"--helpx"}, 64, "", "brisvane-mcp: stdio MCP server for Brisvane Mail\n"},
      {{"-v"}, 64, "", ""},
      {{"--gen-token"}, 0, "bmt_", ""},
      {{"--status", "nobody"}, 64, "", "Unknown or missing harness. Known: claude-code, zcode, "},
      {{"--install", "vscode", "--home", home, "--data-dir", data}, 2, "",
       "VS Code has no safe automatic install. Use --print-config vscode.\n"},
      {{"--status", "codex", "--home", home, "--data-dir", data}, 0,
       "codex: not registered with the app\n", ""},
      {{"--install", "codex", "--home", home, "--data-dir", data, "--command", "/bin/h"}, 0,
       "Installed into " + home + "/.codex/config.toml\n", ""},
      {{"--status", "codex", "--home", home, "--data-dir", data, "--command", "/bin/h"}, 0,
       "codex: installed\n", ""},
      {{"--uninstall", "codex", "--home", home, "--data-dir", data}, 0,
       "Removed from " + home + "/.codex/config.toml\nBackup: ", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunningProgram::Result result = test::runProgram(argv, env);
    EXPECT_EQ(result.status, c.status) << c.args[0] << " " << result.err;
    EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart) << c.args[0];
    EXPECT_EQ(result.err.substr(0, c.errStart.size()), c.errStart) << c.args[0];
  }
}

TEST(BrisvaneMCPCommandLine, TakesTheTokenFromStandardInput) {
  TempDir temp;
  const std::string home = (temp / "home").string();
  const std::string data = (temp / "data").string();
  const RunningProgram::Result result = test::runProgram(
      {program, "--install", "cursor", "--token-stdin", "--home", home, "--data-dir", data,
       "--command", "/bin/h"},
      {{"HOME", home}}, "bmt_from_standard_input\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::ifstream config(temp / "home" / ".cursor" / "mcp.json");
  const json::Value root = json::Value::parse(config);
  EXPECT_EQ(root["mcpServers"]["brisvane"]["env"]["BRISVANE_MCP_TOKEN"], "bmt_from_standard_input");
  std::ifstream tokens(temp / "data" / "mcp" / "tokens.json");
  EXPECT_EQ(json::Value::parse(tokens)["cursor"], "bmt_from_standard_input");
}

} // namespace
} // namespace mcpkit
