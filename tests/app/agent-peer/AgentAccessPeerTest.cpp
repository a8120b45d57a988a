// Agent access end to end: the official MCP client (the TypeScript SDK) starts brisvane-mcp, which
// reaches the app over its agent socket; the app runs a real engine over Dovecot and the SMTP test
// server, with its undo-send window on the app's virtual clock. An agent lists folders, searches,
// reads, writes a draft (it shows in the app and on the server) and sends: a send waits on the
// confirmation sheet, and only a confirmed send reaches the SMTP server, once; a declined or
// timed-out one never does. The refusals (access off, an excluded account, a protected file, a
// revoked client) reach the agent as errors and the activity log as lines. A last test times a
// read tool call against the kept-open socket round trip (the figures go to standard output).

#include "AgentAccess/MCPConfirmationCenter.h"
#include "AgentAccess/MCPConfirmationSheet.h"
#include "AgentAccess/MCPRuntime.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineCache.h"
#include "MCPKit/MCPTools.h"
#include "Shell/AppStore.h"
#include "app/agent-peer/AgentAccessFixture.h"
#include "app/agent-peer/AgentSession.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineOutboxPeer.h"

#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <unistd.h>

namespace brisvane {
namespace {
namespace fs = std::filesystem;
using zarodido::testsupport::EngineServers;
using zarodido::testsupport::OutboxPeer;
using brisvane::testsupport::AgentSession;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;
using nlohmann::json;

std::string text(const std::optional<json>& reply) { return testsupport::replyText(reply); }

class AgentAccessPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(3); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;

  static std::size_t delivered(const std::string& marker) { return testsupport::deliveredWith(*servers_, marker); }
  /// Copies of the user's messages with that subject in the mailbox, as Dovecot has them.
  static std::size_t onServer(const std::string& user, const std::string& mailbox, const std::string& subject) {
    return servers_->dovecot().countWithSubject(user, mailbox, subject);
  }

  /// The app for one user over the engine, with agent access on for one registered client
  /// ("custom", every permission) and the confirmation sheet over a window.
  struct App : testsupport::EngineApp {
    explicit App(const std::string& user)
        : EngineApp(*servers_, user, "brisvane-agent-peer",
                    [](StoreFixture& fixture) { fixture.settings->setUndoSendSeconds(5); }) {
      testsupport::AgentAccess access = testsupport::startAgentAccess(folder, *store, fixture->clock, nullptr, options);
      runtime = std::move(access.runtime);
      token = access.token;
      sheets = std::make_unique<MCPConfirmationModifier>(runtime->confirmations(), &window, nullptr);
      window.resize(1120, 680);
      window.show();
    }
    ~App() {
      sheets.reset();
      runtime.reset();
    }
    std::string address() const { return user + "@example.test"; }
    bool ready() { return testsupport::engineReady(*store); }
    /// A session of the registered client (the test asserts that it started).
    std::unique_ptr<AgentSession> session() {
      return std::make_unique<AgentSession>(runtime->options().socketPath.value(), token, home());
    }
    /// Waits for the sheet of a waiting send and presses one of its buttons.
    bool press(const QString& button) { return testsupport::pressOnSheet(*sheets, button); }
    /// Runs the engine's outbox and the app's clock until `done` holds.
    bool settleUntil(const std::function<bool()>& done) {
      return spinUntil([&] {
        peer.settle();
        fixture->clock.advance(0.5);
        return done();
      });
    }
    /// The activity log's last line.
    mcpkit::MCPAuditEntry lastLogLine() {
      spinUntil([&] { return !runtime->log().empty(); });
      return runtime->log().empty() ? mcpkit::MCPAuditEntry{} : runtime->log().back();
    }

    std::unique_ptr<MCPRuntime> runtime;
    QWidget window;
    std::unique_ptr<MCPConfirmationModifier> sheets;
    std::string token;
  };
};

EngineServers* AgentAccessPeerTest::servers_ = nullptr;

TEST_F(AgentAccessPeerTest, AnAgentReadsWritesADraftAndSendsOnlyWhatTheUserConfirms) {
  const std::string marker = std::to_string(::getpid());
  servers_->deliver("u1", zarodido::testsupport::plainMessage("Invoice " + marker, "invoice-" + marker + "@example.test",
                                                               "", "Please pay invoice " + marker + " by Friday."));
  App app("u1");
  ASSERT_TRUE(app.ready());
  auto agent = app.session();
  ASSERT_TRUE(agent->started());

  const std::optional<json> folders = agent->call("list_folders", {{"account", app.address()}});
  ASSERT_TRUE(folders && !folders->value("isError", true)) << text(folders) << agent->errors();
  EXPECT_NE(text(folders).find("inbox"), std::string::npos) << text(folders);

  std::optional<json> found;
  ASSERT_TRUE(spinUntil([&] {
    found = agent->call("search_messages", {{"query", "Invoice " + marker}});
    return found && !found->value("isError", true) && text(found).find("msg_") != std::string::npos;
  })) << text(found);
  const json hits = json::parse(text(found));
  const std::string handle = hits["results"][0]["message_id"];

  const std::optional<json> read = agent->call("read_message", {{"message_id", handle}});
  ASSERT_TRUE(read && !read->value("isError", true)) << text(read);
  EXPECT_NE(text(read).find("Please pay invoice " + marker), std::string::npos) << text(read);

  // A draft shows in the app's rows and in the account's Drafts folder on the server.
  const std::string draftSubject = "Agent draft " + marker;
  agent->begin("create_draft",
               {{"account", app.address()}, {"to", {"u2@example.test"}}, {"subject", draftSubject}, {"body", "Draft body"}});
  // The session has read mail, so the draft waits for the user's approval first.
  ASSERT_TRUE(app.press("Allow"));
  // The backend answers once the engine has stored the draft's server copy in Drafts.
  const std::optional<json> draft = agent->nextLine([&] {
    app.peer.settle();
    app.fixture->clock.advance(0.5);
  });
  ASSERT_TRUE(draft && !draft->value("isError", true)) << text(draft);
  EXPECT_EQ(text(draft).find("timed_out"), std::string::npos) << text(draft);
  EXPECT_TRUE(app.settleUntil([&] {
    for (const auto& row : app.store->state().emails)
      if (row.subject == draftSubject) return true;
    return false;
  }));
  EXPECT_TRUE(app.settleUntil([&] { return onServer("u1", "Drafts", draftSubject) == 1; }));

  // Confirmed: one delivery, after the undo window.
  const std::string sentSubject = "Agent send " + marker;
  agent->begin("send_message", {{"account", app.address()}, {"to", {"u2@example.test"}}, {"subject", sentSubject}, {"body", "Sent body"}});
  ASSERT_TRUE(app.press("Send"));
  // The reply comes when the send has settled, after the undo window on the app's clock.
  const std::optional<json> sent = agent->nextLine([&] {
    app.peer.settle();
    app.fixture->clock.advance(0.5);
  });
  ASSERT_TRUE(sent && !sent->value("isError", true)) << text(sent);
  EXPECT_TRUE(app.settleUntil([&] { return delivered(sentSubject) >= 1; }));
  for (int round = 0; round < 10; ++round) {
    app.peer.settle();
    app.fixture->clock.advance(1);
  }
  EXPECT_EQ(delivered(sentSubject), 1u);

  // Declined: the agent is told; nothing goes out.
  const std::string declinedSubject = "Agent declined " + marker;
  agent->begin("send_message", {{"account", app.address()}, {"to", {"u2@example.test"}}, {"subject", declinedSubject}, {"body", "No"}});
  ASSERT_TRUE(app.press("Cancel"));
  const std::optional<json> declined = agent->nextLine();
  EXPECT_NE(text(declined).find("declined"), std::string::npos) << text(declined);

  // Timed out: the sheet's clock runs out; the agent is told; nothing goes out, then or later.
  const std::string lateSubject = "Agent timed out " + marker;
  agent->begin("send_message", {{"account", app.address()}, {"to", {"u2@example.test"}}, {"subject", lateSubject}, {"body", "Late"}});
  ASSERT_TRUE(spinUntil([&] { return app.runtime->confirmations().head() != nullptr; }));
  app.fixture->clock.advance(app.runtime->state().settings.confirmTimeoutSeconds + 1);
  const std::optional<json> late = agent->nextLine();
  EXPECT_NE(text(late).find("did not respond in time"), std::string::npos) << text(late);
  for (int round = 0; round < 20; ++round) {
    app.peer.settle();
    app.fixture->clock.advance(1);
  }
  EXPECT_EQ(delivered(declinedSubject), 0u);
  EXPECT_EQ(delivered(lateSubject), 0u);
  EXPECT_EQ(delivered(sentSubject), 1u);
}

TEST_F(AgentAccessPeerTest, RefusalsReachTheAgentAsErrorsAndTheActivityLogAsLines) {
  App app("u2");
  ASSERT_TRUE(app.ready());
  auto agent = app.session();
  ASSERT_TRUE(agent->started());

  // An account the user took away from agents looks unknown.
  app.runtime->setAccountExcluded(app.address(), true);
  const std::optional<json> excluded = agent->call("list_folders", {{"account", app.address()}});
  EXPECT_TRUE(excluded && excluded->value("isError", false)) << text(excluded);
  EXPECT_NE(text(excluded).find("Unknown account"), std::string::npos) << text(excluded);
  EXPECT_EQ(app.lastLogLine().tool, "list_folders");
  EXPECT_EQ(app.lastLogLine().result, mcpkit::MCPResult::error);
  app.runtime->setAccountExcluded(app.address(), false);

  // Files of the app's data and the user's keys cannot be attached.
  const fs::path appFile = app.folder / "data" / "notes.txt";
  const fs::path key = app.home() / ".ssh" / "id_ed25519";
  fs::create_directories(key.parent_path());
  std::ofstream(appFile) << "app data";
  std::ofstream(key) << "secret key";
  struct Case {
    fs::path file;
    std::string refusal;
  };
  for (const Case& test : {Case{appFile, "files inside Brisvane's own data can't be attached."},
                           Case{key, "files that hold keys, passwords or agent tokens can't be attached."}}) {
    const std::optional<json> attached = agent->call(
        "create_draft", {{"account", app.address()}, {"to", {"u1@example.test"}}, {"subject", "Keys"}, {"body", "x"},
                         {"attachments", {test.file.string()}}});
    EXPECT_TRUE(attached && attached->value("isError", false)) << text(attached);
    EXPECT_NE(text(attached).find(test.refusal), std::string::npos) << text(attached);
    EXPECT_EQ(app.lastLogLine().tool, "create_draft");
    EXPECT_EQ(app.lastLogLine().result, mcpkit::MCPResult::error);
  }

  // Agent access switched off: refused before any tool runs.
  app.runtime->setMaster(false);
  const std::optional<json> off = agent->call("list_accounts", json::object());
  EXPECT_TRUE(off && (off->contains("failed") || off->value("isError", false))) << text(off);
  EXPECT_NE(text(off).find("switched off"), std::string::npos) << text(off);
  EXPECT_EQ(app.lastLogLine().result, mcpkit::MCPResult::refused);
  app.runtime->setMaster(true);

  // A revoked client: its token no longer opens anything.
  app.runtime->disconnect("custom");
  const std::optional<json> revoked = agent->call("list_accounts", json::object());
  EXPECT_TRUE(revoked && (revoked->contains("failed") || revoked->value("isError", false))) << text(revoked);
  EXPECT_NE(text(revoked).find("revoked"), std::string::npos) << text(revoked);
  EXPECT_EQ(app.lastLogLine().harness, "unknown");
  EXPECT_EQ(app.lastLogLine().result, mcpkit::MCPResult::refused);
}

// Figures for the closing note: BRISVANE_MCP_BENCH_CALLS=200 from an optimised tree.
TEST_F(AgentAccessPeerTest, BenchScriptTimesAReadCallAgainstTheKeptOpenSocket) {
  App app("u3");
  ASSERT_TRUE(app.ready());
  app.runtime->storage().policy->mutate([](mcpkit::MCPState& state) { state.settings.limits.requestsPerMinute = 1000000; });
  const char* asked = std::getenv("BRISVANE_MCP_BENCH_CALLS");
  QProcess bench;
  testsupport::endsWithTest(bench);
  QProcessEnvironment environment;
  environment.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
  environment.insert("HOME", QString::fromStdString(app.home().string()));
  environment.insert("BRISVANE_SOCKET", QString::fromStdString(*app.runtime->options().socketPath));
  environment.insert("BRISVANE_MCP_TOKEN", QString::fromStdString(app.token));
  bench.setProcessEnvironment(environment);
  bench.start(QString::fromUtf8(BRISVANE_NODE), {QString::fromUtf8(BRISVANE_MCP_CLIENT_DIR) + "/bench.mjs",
                                                 QString::fromUtf8(BRISVANE_MCP_PROGRAM), asked ? asked : "20"});
  ASSERT_TRUE(spinUntil([&] { return bench.state() == QProcess::NotRunning; }));
  const std::string out = bench.readAllStandardOutput().toStdString();
  ASSERT_EQ(bench.exitCode(), 0) << bench.readAllStandardError().toStdString();
  std::cout << out;
  const json figures = json::parse(out);
  for (const char* path : {"sdk", "socket", "helper", "sdk_alone"}) EXPECT_GT(figures[path]["p50"].get<double>(), 0.0) << path;
}

} // namespace
} // namespace brisvane
