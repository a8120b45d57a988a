// Workflows end to end over real peers: the official MCP client starts brisvane-mcp, which reaches
// the app's agent socket, and proposes a workflow through the workflow tools; the app runs a real
// engine over Dovecot. The proposal waits in the workflows card for review; the user opens the
// review sheet and approves the version it shows. A message delivered to Dovecot afterwards is
// synced, runs through the workflow, and its star and read mark reach the server. Then more
// matching mail arrives than the workflow's hourly allowance of changes covers: the message that
// would pass the cap is held back (nothing of it reaches the server) and the card's recent runs
// say why.

#include "AgentAccess/MCPRuntime.h"
#include "AgentAccess/WorkflowToolAdapter.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineCache.h"
#include "Kit/ElidedLabel.h"
#include "MCPKit/MCPTools.h"
#include "Shell/AppStore.h"
#include "Workflows/WorkflowCoding.h"
#include "Workflows/WorkflowReviewSheet.h"
#include "Workflows/WorkflowViews.h"
#include "Workflows/WorkflowsCard.h"
#include "Workflows/WorkflowsModel.h"
#include "app/agent-peer/AgentAccessFixture.h"
#include "app/agent-peer/AgentSession.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineOutboxPeer.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

namespace brisvane {
namespace {
namespace fs = std::filesystem;
using brisvane::testsupport::AgentSession;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;
using nlohmann::json;
using zarodido::SyncScope;
using zarodido::Workflow;
using zarodido::WorkflowRunRecord;
using zarodido::WorkflowStatus;
using zarodido::testsupport::EngineServers;
using zarodido::testsupport::OutboxPeer;

std::string mailReply(const std::optional<json>& reply) { return testsupport::replyText(reply); }

QString fullText(QLabel* label) {
  if (auto* elided = dynamic_cast<ElidedLabel*>(label)) return elided->fullText();
  return label->text();
}

class WorkflowMailPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(2); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;

  /// Stores a message from Bea in the user's inbox on the server, with the Message-ID OutboxPeer
  /// gives the name.
  static void deliver(const std::string& user, const std::string& name, const std::string& subject,
                      const std::string& body = "The invoice for this month is attached.") {
    servers_->deliver(user, "From: Bea <bea@example.test>\r\nTo: " + user + "@example.test\r\nSubject: " + subject +
                                "\r\nMessage-ID: <" + name + "." + user + "@example.test>\r\nDate: " +
                                testsupport::dateHeader(std::time(nullptr)) +
                                "\r\n\r\n" + body + "\r\n");
  }

  /// The app over the engine for one user, its workflows model attached and agent access on.
  struct App : testsupport::WorkflowsApp {
    explicit App(const std::string& user) : WorkflowsApp(*servers_, user, "brisvane-workflow-mail") {}
    /// The app lists the inbox from the engine (with the message delivered before it started).
    bool ready(const std::string& subject) {
      int turns = 0;
      return spinUntil([&] {
        if (turns++ % 25 == 0) store->refreshNow();
        fixture->clock.advance(0.25);
        return !store->state().isDemo && store->state().loadedFromEngine && row(subject).has_value();
      });
    }
    void deliver(const std::string& name, const std::string& subject, const std::string& body = "The invoice for this month is attached.") {
      WorkflowMailPeerTest::deliver(user, name, subject, body);
    }
    /// Syncs the inbox, then turns the app (its clock, the engine's outbox) until `done` holds.
    bool syncUntil(const std::function<bool()>& done) {
      peer.harness.engine->core().sync().syncAndWait(peer.account, SyncScope::inboxOnly());
      int turns = 0;
      return spinUntil([&] {
        if (turns++ % 25 == 0) store->refreshNow();
        peer.settle(1);
        fixture->clock.advance(0.5);
        return done();
      });
    }
    /// The server's flags of the named message in the inbox; "<missing>" when it is not there.
    std::string flags(const std::string& name) {
      const auto copies = peer.onServer("INBOX", name);
      return copies.size() == 1 ? copies[0].flags : "<missing>";
    }
    static bool flagged(const std::string& flags) {
      return flags.find("\\Flagged") != std::string::npos && flags.find("\\Seen") != std::string::npos;
    }
    std::optional<int64_t> row(const std::string& subject) const {
      for (const auto& email : store->state().emails)
        if (email.subject == subject) return email.id;
      return std::nullopt;
    }
    std::vector<WorkflowRunRecord> runs(const std::string& id) const { return model->runs(id); }
  };
};

EngineServers* WorkflowMailPeerTest::servers_ = nullptr;

TEST_F(WorkflowMailPeerTest, AnAgentsWorkflowIsApprovedAsShownRunsOnDeliveredMailAndStopsAtItsHourlyCap) {
  const std::string marker = "wf" + std::to_string(::getpid());
  deliver("u1", "welcome", "Welcome aboard");
  App app("u1");
  ASSERT_TRUE(app.ready("Welcome aboard"));
  ASSERT_TRUE(spinUntil([&] { return app.model->allowedHarnesses().contains("custom"); }))
      << "agent access hands the model its allowed clients";

  // The agent proposes: star, mark read and label every invoice carrying the marker.
  AgentSession agent(app.runtime->options().socketPath.value(), app.token, app.home());
  ASSERT_TRUE(agent.started());
  const std::string name = "File invoices " + marker;
  const json spec = {{"name", name},
                     {"note", "So invoices stand out until you have paid them."},
                     {"trigger", {{"type", "new_message"}}},
                     {"conditions", {{{"type", "subject"}, {"values", {"Invoice " + marker}}}}},
                     {"actions", {{{"type", "star"}}, {{"type", "mark_read"}}, {{"type", "apply_label"}, {"label", "Invoices"}}}}};
  const std::optional<json> created = agent.call("create_workflow", {{"spec", spec}});
  ASSERT_TRUE(created && !created->value("isError", true)) << mailReply(created) << agent.errors();
  agent.close();

  // It waits for review in the workflows card; nothing runs yet.
  ASSERT_EQ(app.model->pending().size(), 1u);
  const Workflow proposed = app.model->pending().front();
  EXPECT_EQ(proposed.spec.name, name);
  EXPECT_EQ(proposed.author.harnessID, "custom");
  EXPECT_TRUE(app.model->settled().empty());
  WorkflowsCard card(*app.model, [] { return false; });
  auto* review = card.findChild<QAbstractButton*>(QString::fromStdString("agents.workflow." + proposed.id + ".review"));
  ASSERT_NE(review, nullptr) << "the card offers the proposal for review";
  EXPECT_EQ(review->text(), "Review");

  // Reviewed and approved exactly as the sheet shows it.
  review->click();
  QPointer<WorkflowReviewSheet> sheet = card.sheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(spinUntil([&] { return sheet->preview().has_value(); })) << "the dry run finishes";
  EXPECT_TRUE(sheet->pending());
  EXPECT_EQ(sheet->shownSpec(), proposed.spec);
  auto* approve = sheet->findChild<QAbstractButton*>("agents.workflow.sheet.approve");
  ASSERT_NE(approve, nullptr);
  ASSERT_TRUE(approve->isEnabled());
  approve->click();
  // The approval lands once the inbox has caught up with the server.
  ASSERT_TRUE(spinUntil([&] {
    const Workflow* now = app.model->registry().workflow(proposed.id);
    return now != nullptr && now->status == WorkflowStatus::active;
  }));
  ASSERT_TRUE(spinUntil([&] { return !app.model->busy(); }));
  const Workflow* approved = app.model->registry().workflow(proposed.id);
  ASSERT_NE(approved, nullptr);
  EXPECT_EQ(approved->approvedSpec, proposed.spec);
  EXPECT_TRUE(app.model->pending().empty());
  EXPECT_TRUE(spinUntil([&] { return !sheet || !sheet->isVisible(); })) << "approval closes the sheet";

  // A matching message arrives on the server: the workflow runs on it and its star and read mark
  // reach the server; the label stays with the app.
  const std::string first = "Invoice " + marker + " 0";
  app.deliver("invoice0", first);
  ASSERT_TRUE(app.syncUntil([&] {
    return !app.runs(proposed.id).empty() && App::flagged(app.flags("invoice0"));
  })) << "flags on the server: " << app.flags("invoice0") << "; row listed: " << app.row(first).has_value()
         << "; runs: " << app.runs(proposed.id).size() << "; blocked: "
         << app.model->blockedReason(*app.model->registry().workflow(proposed.id)).value_or("no") << "; dated "
         << [&] {
              for (const auto& m : app.model->inboundMessages())
                if (m.subject == first) return std::to_string(m.date.unixSeconds());
              return std::string("-");
            }()
         << " approved " << app.model->registry().workflow(proposed.id)->approvedAt->unixSeconds();
  const std::vector<WorkflowRunRecord> firstRuns = app.runs(proposed.id);
  ASSERT_EQ(firstRuns.size(), 1u);
  EXPECT_EQ(firstRuns[0].outcome, WorkflowRunRecord::Outcome::applied) << firstRuns[0].detail;
  EXPECT_EQ(firstRuns[0].subject, first);
  const std::optional<int64_t> firstRow = app.row(first);
  ASSERT_TRUE(firstRow);
  EXPECT_EQ(app.model->labels(*firstRow), std::vector<std::string>{"Invoices"});
  EXPECT_EQ(app.flags("welcome").find("\\Flagged"), std::string::npos) << "mail that does not match is left alone";

  // Twenty more arrive together. Each run makes three changes and the workflow may make 60 an hour:
  // nineteen more go through, the twentieth would pass the cap and is held back with a sentence
  // that says so; none of its changes reach the server.
  const int more = 20;
  for (int i = 1; i <= more; ++i) app.deliver("invoice" + std::to_string(i), "Invoice " + marker + " " + std::to_string(i));
  const auto flaggedOnServer = [&] {
    int count = 0;
    for (int i = 0; i <= more; ++i) count += App::flagged(app.flags("invoice" + std::to_string(i))) ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(app.syncUntil([&] { return app.runs(proposed.id).size() == static_cast<std::size_t>(more + 1); }))
      << app.runs(proposed.id).size() << " runs";
  // The outbox takes the changes to the server; the server is read only every few turns.
  bool allFlagged = false;
  for (int wait = 0; wait < 5 && !allFlagged; ++wait) {
    int turns = 0;
    allFlagged = spinUntil([&] {
      app.peer.settle();
      app.fixture->clock.advance(0.5);
      return ++turns % 10 == 0 && flaggedOnServer() == more;
    });
  }
  ASSERT_TRUE(allFlagged) << flaggedOnServer() << " flagged on the server; " << [&] {
    std::string seen;
    for (int i = 0; i <= more; ++i) {
      const std::string subject = "Invoice " + marker + " " + std::to_string(i);
      std::string outcome = "no run";
      for (const WorkflowRunRecord& record : app.runs(proposed.id))
        if (record.subject == subject) outcome = record.detail;
      seen += "\n" + subject + ": [" + app.flags("invoice" + std::to_string(i)) + "] " + outcome;
    }
    return seen;
  }();

  std::vector<WorkflowRunRecord> held;
  for (const WorkflowRunRecord& record : app.runs(proposed.id))
    if (record.outcome == WorkflowRunRecord::Outcome::rateLimited) held.push_back(record);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].detail, "Held back: more than 60 changes in the last hour");
  ASSERT_TRUE(held[0].subject);
  const std::string heldName = "invoice" + held[0].subject->substr(held[0].subject->rfind(' ') + 1);
  for (int turn = 0; turn < 20; ++turn) {
    app.peer.settle(1);
    app.fixture->clock.advance(0.5);
  }
  const std::string heldFlags = app.flags(heldName);
  EXPECT_EQ(heldFlags.find("\\Flagged"), std::string::npos) << heldFlags;
  EXPECT_EQ(heldFlags.find("\\Seen"), std::string::npos) << heldFlags;
  const std::optional<int64_t> heldRow = app.row(*held[0].subject);
  ASSERT_TRUE(heldRow);
  EXPECT_TRUE(app.model->labels(*heldRow).empty());

  // The card's recent runs tell the user: the newest run is the held-back one.
  QCoreApplication::processEvents();
  const QList<RunRow*> rows = card.findChildren<RunRow*>();
  ASSERT_EQ(rows.size(), static_cast<qsizetype>(WorkflowsCard::listedRuns));
  bool said = false;
  for (QLabel* label : card.findChildren<QLabel*>("agents.workflow.run.summary"))
    said = said || fullText(label) == QString::fromStdString(*held[0].subject + " \u2014 " + held[0].detail);
  EXPECT_TRUE(said) << "the run row shows the subject and why it was held back";
  bool pill = false;
  for (CapsulePill* outcome : card.findChildren<CapsulePill*>("agents.workflow.run.outcome"))
    pill = pill || outcome->text() == "Held back";
  EXPECT_TRUE(pill);
}

// The message list carries no body until a message is opened: a workflow that looks in the body
// must be run on the message's stored text. Six arrive with the same subject; three say the
// marker in their text and only those are acted on.
TEST_F(WorkflowMailPeerTest, ABodyConditionActsOnTheMessagesWhoseTextMatches) {
  const std::string marker = "paid" + std::to_string(::getpid());
  deliver("u2", "hello", "Hello");
  App app("u2");
  ASSERT_TRUE(app.ready("Hello"));
  ASSERT_TRUE(spinUntil([&] { return app.model->allowedHarnesses().contains("custom"); }));
  const json spec = {{"name", "Receipts " + marker},
                     {"trigger", {{"type", "new_message"}}},
                     {"conditions", {{{"type", "body"}, {"values", {"Reference " + marker}}}}},
                     {"actions", {{{"type", "star"}}, {{"type", "apply_label"}, {"label", "Receipts"}}}}};
  const zarodido::WorkflowToolResult created = app.model->handleAgentTool(
      "create_workflow", json{{"spec", spec}}.dump(), zarodido::WorkflowAuthor{"custom", "Custom"});
  ASSERT_FALSE(created.isError) << created.json;
  ASSERT_EQ(app.model->pending().size(), 1u);
  const Workflow proposed = app.model->pending().front();
  app.model->approve(proposed.id, proposed.spec, {});
  // The approval lands once the inbox has caught up with the server.
  ASSERT_TRUE(spinUntil([&] { return app.model->registry().workflow(proposed.id)->status == WorkflowStatus::active; }));
  ASSERT_TRUE(spinUntil([&] { return !app.model->busy(); }));

  for (int i = 0; i < 6; ++i)
    app.deliver("receipt" + std::to_string(i), "Your receipt " + std::to_string(i),
                i % 2 == 0 ? "Thank you.\r\n\r\nReference " + marker + " for your records."
                           : "Thank you.\r\n\r\nNothing to pay this time.");
  const auto listed = [&] {
    for (int i = 0; i < 6; ++i)
      if (!app.row("Your receipt " + std::to_string(i))) return false;
    return true;
  };
  ASSERT_TRUE(app.syncUntil([&] { return listed() && !app.model->busy() && app.model->pendingRows().empty(); }));
  // The outbox takes the stars to the server.
  ASSERT_TRUE(app.syncUntil([&] {
    for (int i = 0; i < 6; i += 2)
      if (app.flags("receipt" + std::to_string(i)).find("\\Flagged") == std::string::npos) return false;
    return true;
  })) << "the matching messages are starred on the server";
  for (int i = 0; i < 6; ++i) {
    const std::string subject = "Your receipt " + std::to_string(i);
    const bool matches = i % 2 == 0;
    const std::optional<int64_t> row = app.row(subject);
    ASSERT_TRUE(row) << subject;
    EXPECT_EQ(app.model->labels(*row), matches ? std::vector<std::string>{"Receipts"} : std::vector<std::string>{})
        << subject;
    EXPECT_EQ(app.flags("receipt" + std::to_string(i)).find("\\Flagged") != std::string::npos, matches) << subject;
  }
  std::size_t applied = 0;
  for (const WorkflowRunRecord& record : app.runs(proposed.id))
    applied += record.outcome == WorkflowRunRecord::Outcome::applied ? 1 : 0;
  EXPECT_EQ(applied, 3u);
}

} // namespace
} // namespace brisvane
