// What a preview counts is what the workflow would act on. Four hundred messages reach Dovecot,
// dated over six weeks (more of them in the last 30 days than the list the app loads holds), a
// third of them speak of pelicans, and the store holds the text of most but not all. For a body
// condition, an AI condition alone, and an AI condition beside the body condition, the review
// sheet's dry run and the agent's preview_workflow (through the official MCP client) give the same
// count as a count made directly over the store: the stored texts of the window's messages that
// contain the word, and nothing for an AI condition the app's runs never judge true.

#include "Shell/AppStore.h"
#include "Support/Text/Unicode.h"
#include "Workflows/WorkflowPreviewSection.h"
#include "Workflows/WorkflowReviewSheet.h"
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
#include <future>

namespace brisvane {
namespace {
namespace fs = std::filesystem;
using brisvane::testsupport::AgentSession;
using brisvane::testsupport::spinUntil;
using nlohmann::json;
using zarodido::testsupport::EngineServers;
using namespace zarodido;

constexpr int delivered = 400;
constexpr double spacing = 2.5 * 3600; // seconds between two messages' dates

class WorkflowPreviewPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(1); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};
EngineServers* WorkflowPreviewPeerTest::servers_ = nullptr;

/// The app over the engine, its workflows model attached, agent access on for "custom".
struct App : testsupport::WorkflowsApp {
  explicit App(EngineServers& servers) : WorkflowsApp(servers, "u1", "brisvane-workflow-preview") {}
};

/// The messages of the last 30 days (before `now`) whose stored text holds the word, counted
/// over the store itself: every folder but drafts, sent and the trash (new mail there runs,
/// whoever sent it).
std::size_t storedTextsWith(zarodido::testsupport::OutboxPeer& peer, const std::string& word, Date now) {
  const Date cutoff = now.addingTimeInterval(-2'592'000);
  std::size_t count = 0;
  for (const FolderSummary& folder : peer.harness.engine->folders(peer.account)) {
    if (folder.role == FolderRole::drafts || folder.role == FolderRole::sent || folder.role == FolderRole::trash)
      continue;
    MessageQuery query;
    query.scope = MessageQuery::Scope::folder(folder.id);
    query.limit = 500;
    do {
      const MessageListPage page = peer.harness.store->list(query);
      for (const MessageListRow& row : page.rows) {
        if (row.date < cutoff) continue;
        const auto body = peer.harness.store->body(row.id);
        if (body && body->text && text::lowercased(*body->text).find(word) != std::string::npos) ++count;
      }
      query.cursor = page.nextCursor;
    } while (query.cursor);
  }
  return count;
}

TEST_F(WorkflowPreviewPeerTest, TheSheetAndTheAgentCountWhatTheWorkflowWouldActOnAsTheStoreHoldsIt) {
  // Delivered before the app starts; the list it loads holds 200 rows, fewer than the window has.
  const std::time_t now = std::time(nullptr);
  for (int k = 0; k < delivered; ++k) {
    const bool mine = k % 10 == 5;
    const std::string body = k % 3 == 0 ? "We saw a Pelican by the harbour.\r\n" : "A quiet day at the harbour.\r\n";
    servers_->deliver("u1", std::string("From: ") + (mine ? "Me <u1@example.test>" : "Bea <bea@example.test>") +
                                "\r\nTo: u1@example.test\r\nSubject: Harbour note " + std::to_string(k) +
                                "\r\nMessage-ID: <harbour-" + std::to_string(k) + "@example.test>\r\nDate: " +
                                testsupport::dateHeader(now - static_cast<std::time_t>(k * spacing)) + "\r\n\r\n" + body);
  }
  App app(*servers_);
  ASSERT_TRUE(spinUntil([&] {
    app.fixture->clock.advance(0.25);
    return !app.store->state().isDemo && app.store->state().loadedFromEngine && !app.store->state().emails.empty();
  }));
  ASSERT_TRUE(spinUntil([&] { return app.model->allowedHarnesses().contains("custom"); }));

  // The store holds the text of three messages in four, as if they had been read or prefetched.
  std::vector<MessageID> fetch;
  for (const FolderSummary& folder : app.peer.harness.engine->folders(app.peer.account)) {
    if (folder.role != FolderRole::inbox) continue;
    MessageQuery query;
    query.scope = MessageQuery::Scope::folder(folder.id);
    query.limit = 500;
    for (const MessageListRow& row : app.peer.harness.store->list(query).rows)
      if (row.subject.rfind("Harbour note ", 0) == 0 && std::stoi(row.subject.substr(13)) % 4 != 3) fetch.push_back(row.id);
  }
  ASSERT_GT(fetch.size(), 250u);
  auto fetching = std::async(std::launch::async, [&] {
    for (const MessageID& id : fetch) app.peer.harness.engine->message(id, BodyFetchPolicy::ifMissing);
  });
  ASSERT_TRUE(spinUntil([&] { return fetching.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  fetching.get();
  const std::size_t direct = storedTextsWith(app.peer, "pelican", Date::now());
  ASSERT_GT(direct, 60u);
  std::printf("stored texts with the word in the window: %zu; rows listed: %zu\n", direct, app.store->state().emails.size());
  ASSERT_GT(app.store->state().emails.size(), 0u);

  AgentSession agent(app.runtime->options().socketPath.value(), app.token, app.home());
  ASSERT_TRUE(agent.started());
  WorkflowsCard card(*app.model, [] { return false; });

  const json body = {{"type", "body"}, {"values", {"pelican"}}};
  const json judged = {{"type", "classified"}, {"category", "bird sighting"}, {"description", "Mentions a bird"}};
  struct Case {
    const char* name;
    json conditions;
    const char* match;
    std::size_t expected;
  };
  const Case cases[] = {
      {"a body condition", json::array({body}), "all", direct},
      {"an AI condition alone", json::array({judged}), "all", 0},
      {"an AI condition or the body condition", json::array({judged, body}), "any", direct},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json spec = {{"name", std::string("Pelicans: ") + c.name},
                       {"trigger", {{"type", "new_message"}}},
                       {"match", c.match},
                       {"conditions", c.conditions},
                       {"actions", {{{"type", "star"}}}}};

    // The agent's preview.
    const std::optional<json> previewed = agent.call("preview_workflow", {{"spec", spec}});
    ASSERT_TRUE(previewed && !previewed->value("isError", true)) << testsupport::replyText(previewed);
    const json answer = json::parse(previewed->value("text", std::string("{}")));
    EXPECT_EQ(answer.at("matched_count").get<std::size_t>(), c.expected) << answer.dump();
    const std::string notes = answer.at("notes").dump();
    EXPECT_EQ(notes.find("No AI provider is set up"), std::string::npos) << notes;

    // The review sheet of the same workflow, proposed (by the same agent client; its session has
    // read mail by now, so a write of its own would wait for the user's confirmation).
    const zarodido::WorkflowToolResult created = app.model->handleAgentTool(
        "create_workflow", json{{"spec", spec}}.dump(), zarodido::WorkflowAuthor{"custom", "Custom"});
    ASSERT_FALSE(created.isError) << created.json;
    const zarodido::Workflow proposed = app.model->pending().back();
    QCoreApplication::processEvents();
    auto* review = card.findChild<QAbstractButton*>(QString::fromStdString("agents.workflow." + proposed.id + ".review"));
    ASSERT_NE(review, nullptr);
    review->click();
    QPointer<WorkflowReviewSheet> sheet = card.sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(spinUntil([&] { return sheet->preview().has_value(); })) << "the dry run finishes";
    EXPECT_EQ(sheet->preview()->matched.size(), c.expected);
    auto* summary = sheet->findChild<QLabel*>("agents.workflow.sheet.summary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text().toStdString(), matchSummary(WorkflowTrigger::Kind::newMessage, c.expected));
    if (c.conditions.size() == 1 && c.expected == 0) {
      // An AI condition is shown as one the app's runs never judge true, not as text sent away.
      bool told = false;
      for (QLabel* note : sheet->findChildren<QLabel*>("agents.workflow.sheet.note"))
        told = told || note->text().toStdString() == WorkflowsModel::aiConditionNote;
      EXPECT_TRUE(told);
      const WorkflowDescription described = app.model->describe(proposed.spec);
      ASSERT_TRUE(described.aiNote);
      EXPECT_EQ(described.aiNote->find("is sent to it"), std::string::npos) << *described.aiNote;
    }
    sheet->reject();
    app.model->remove(proposed.id);
  }
  agent.close();
}

} // namespace
} // namespace brisvane
