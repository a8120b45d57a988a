// An agent's workflow tools end to end: the official MCP client starts brisvane-mcp, which reaches
// the app's agent socket; the runtime hands workflow tool calls to the app's workflows model
// through its adapter. A proposed workflow lands in the model waiting for the user's approval,
// authored by the calling client; a label the agent puts on a message is kept by the model (and
// written to its file) for the message rows to show.

#include "AgentAccess/MCPRuntime.h"
#include "AgentAccess/WorkflowToolAdapter.h"
#include "MCPKit/MCPTools.h"
#include "Shell/AppStore.h"
#include "Support/Files/Files.h"
#include "Workflows/WorkflowsModel.h"
#include "app/agent-peer/AgentAccessFixture.h"
#include "app/agent-peer/AgentSession.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace brisvane {
namespace {
namespace fs = std::filesystem;
using brisvane::testsupport::AgentSession;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;
using nlohmann::json;

std::string agentReply(const std::optional<json>& reply) { return testsupport::replyText(reply); }

TEST(WorkflowAgentPeerTest, AnAgentsProposedWorkflowWaitsForApprovalAndItsLabelsReachTheModel) {
  const fs::path folder = fs::temp_directory_path() / ("brisvane-workflow-agent-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "home");
  {
    StoreFixture fixture;
    auto store = fixture.make();
    ASSERT_FALSE(store->state().emails.empty());
    WorkflowsModel::Environment environment;
    environment.mailFolder = folder / "Mail";
    environment.clock = &fixture.clock;
    WorkflowsModel model(environment);
    model.attach(*store);
    ModelAgentWorkflows agents(model);

    testsupport::AgentAccess access = testsupport::startAgentAccess(folder, *store, fixture.clock, &agents);
    MCPRuntime& runtime = *access.runtime;
    const std::string token = access.token;
    ASSERT_TRUE(model.allowedHarnesses().contains("custom")) << "the runtime hands the model its allowed clients";

    AgentSession agent(runtime.options().socketPath.value(), token, folder / "home");
    ASSERT_TRUE(agent.started());

    const std::size_t pendingBefore = model.pending().size();
    const std::string name = "Star receipts <b>now</b>";
    const json spec = {{"name", name},
                       {"trigger", {{"type", "new_message"}}},
                       {"conditions", {{{"type", "subject"}, {"values", {"receipt"}}}}},
                       {"actions", {{{"type", "star"}}}}};
    const std::optional<json> created = agent.call("create_workflow", {{"spec", spec}});
    ASSERT_TRUE(created && !created->value("isError", true)) << agentReply(created) << agent.errors();

    const std::vector<zarodido::Workflow> pending = model.pending();
    ASSERT_EQ(pending.size(), pendingBefore + 1);
    const zarodido::Workflow& proposed = pending.back();
    EXPECT_EQ(proposed.spec.name, name);
    EXPECT_EQ(proposed.status, zarodido::WorkflowStatus::pendingApproval);
    EXPECT_FALSE(proposed.approvedSpec);
    EXPECT_EQ(proposed.author.harnessID, "custom");
    EXPECT_NE(zarodido::files::readFile(model.fileURL()).find("Star receipts"), std::string::npos) << "written to the file";

    const std::optional<json> listed = agent.call("list_workflows", json::object());
    ASSERT_TRUE(listed && !listed->value("isError", true)) << agentReply(listed);
    EXPECT_NE(agentReply(listed).find(proposed.id), std::string::npos) << agentReply(listed);

    // A label from the agent's mail tools is kept by the model for the rows.
    const int64_t row = store->state().emails.front().id;
    const std::optional<json> labelled =
        agent.call("apply_label", {{"message_id", "msg_" + std::to_string(row)}, {"label", "Receipts"}});
    ASSERT_TRUE(labelled && !labelled->value("isError", true)) << agentReply(labelled);
    EXPECT_EQ(model.labels(row), std::vector<std::string>{"Receipts"});
    EXPECT_NE(zarodido::files::readFile(model.fileURL()).find("Receipts"), std::string::npos);

    // A client switched off is refused by the model's gate.
    runtime.setAllowed("custom", false);
    EXPECT_TRUE(spinUntil([&] { return !model.allowedHarnesses().contains("custom"); }));
    const std::optional<json> refused = agent.call("list_workflows", json::object());
    EXPECT_TRUE(refused && (refused->contains("failed") || refused->value("isError", false))) << agentReply(refused);
    agent.close();
  }
  fs::remove_all(folder);
}

} // namespace
} // namespace brisvane
