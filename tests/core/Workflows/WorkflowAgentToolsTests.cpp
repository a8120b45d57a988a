// The workflow tools as agents reach them: through the agent-access tool service (its fake mail
// backend and policy), the app's adapter over a registry and its mail, and the real catalog. An
// agent that may not read mail gets no sender, subject or body through any workflow tool.

#include "agent/MCPKit/MCPKitTestSupport.h"

#include "WorkflowTestSupport.h"
#include "Workflows/WorkflowEngine.h"
#include "Workflows/WorkflowToolHandler.h"
#include "Workflows/WorkflowTools.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace zarodido {
namespace workflow_agent_tools_tests {

using namespace workflow_test;
using mcpkit::test::ServiceHarness;

/// The app's side of the workflow tools, built as the app builds it: the caller from the policy
/// (granted permissions, excluded addresses) and the account list, the handler on a copy of the
/// registry, and a preview over the app's inbound mail without AI.
class AppWorkflows : public mcpkit::MCPWorkflowHandling {
public:
  AppWorkflows(std::shared_ptr<mcpkit::MCPPolicyStore> policy, std::shared_ptr<Clock> clock)
      : policy_(std::move(policy)), clock_(std::move(clock)) {}

  // Guards registry. handle holds it for the whole tool run, and a test that inspects registry
  // takes it too. The fixture fills inbound without it, before the service that calls handle
  // exists.
  std::mutex lock;
  WorkflowRegistry registry;
  std::vector<WorkflowMessage> inbound;
  // Key, shown name and address. Messages and stored definitions carry the key, while the policy's
  // exclusions and the agent-access backend use the address.
  std::vector<WorkflowAccount> accounts{{"work", "Work", "work@example.com"},
                                        {"home", "Home", "home@example.com"}};

  mcpkit::WorkflowToolResult handle(const std::string& tool, const std::string& arguments,
                                    const mcpkit::WorkflowAuthor& author) override {
    // One snapshot serves both the access check and the caller built below, so a settings change
    // during the call cannot mix old and new permissions.
    const mcpkit::MCPState state = policy_->snapshot();
    const bool allowed = std::any_of(
        state.harnesses.begin(), state.harnesses.end(),
        [&](const mcpkit::MCPHarnessRecord& h) { return h.id == author.harnessID && h.allowed; });
    // Refused before the lock is taken and before the registry or mail is touched, with the same
    // error and problems shape that an invalid definition gets.
    if (!allowed)
      return {true, R"({"error":"This app is not allowed to use your mail.","problems":[]})"};
    std::lock_guard guard(lock);
    const WorkflowCaller caller = WorkflowCaller::forAccounts(
        {author.harnessID, author.harnessName}, state.settings.enabledPermissions, accounts,
        state.settings.excludedAccounts, clock_->now(), utcCalendar());
    WorkflowContext ctx = context(clock_->now());
    // The preview leaves out the same accounts as the caller. Without this line the exclusions
    // would bind the definitions an agent may write but not the mail that its previews match.
    ctx.excludedAccounts = caller.excludedAccounts;
    const WorkflowEngine engine(nullptr, WorkflowLimits());
    // The handler changes a copy, and the move below puts it back once the handler has returned,
    // whether or not the result is an error. If the handler throws, registry keeps its earlier
    // content.
    WorkflowRegistry copy = registry;
    const WorkflowToolResult result =
        WorkflowToolHandler::handle(tool, arguments, caller, copy, [&](const WorkflowSpec& spec) {
          return engine.preview(spec, inbound, {}, ctx, false);
        });
    registry = std::move(copy);
    return {result.isError, result.json};
  }

private:
  std::shared_ptr<mcpkit::MCPPolicyStore> policy_;
  std::shared_ptr<Clock> clock_;
};

// Builds the service's tool list from the same descriptors that the tests loop over, so a tool
// added to WorkflowTools::all() is listed and tested without a change here.
mcpkit::MCPTools workflowCatalog() {
  std::vector<mcpkit::MCPToolSpec> tools;
  for (const WorkflowToolDescriptor& tool : WorkflowTools::all())
    tools.push_back(
        mcpkit::MCPTools::workflowSpec(tool.name, tool.description, tool.inputSchema, tool.writes));
  return mcpkit::MCPTools(std::move(tools));
}

/// Twelve receipts in the app (ids 1 to 12; 10 to 12 in the home account), each also in the
/// agent-access backend under its message handle.
struct AgentWorkflowFixture {
  ServiceHarness harness;
  std::shared_ptr<AppWorkflows> app;
  std::unique_ptr<mcpkit::MCPService> service;
  std::vector<std::string> secrets;

  AgentWorkflowFixture() {
    // Set before the loop because the message dates are counted back from this clock. Message i is
    // i hours old: message 1 dates from 07:00 that day and message 12 from 20:00 the day before.
    harness.clock->set(at("2026-03-01T08:00:00Z"));
    app = std::make_shared<AppWorkflows>(harness.policy, harness.clock);
    for (int i = 1; i <= 12; ++i) {
      // Nine messages fall to work and three to home, hence the expected match counts of 12 with
      // both accounts and 9 with home excluded.
      const bool home = i >= 10;
      WorkflowMessage m = message(std::to_string(i), "buyer" + std::to_string(i) + "@shop.example",
                                  "Receipt #" + std::to_string(4400 + i),
                                  harness.clock->now().addingTimeInterval(-3600.0 * i));
      m.fromName = "Buyer Person" + std::to_string(i);
      m.body = "Total paid: " + std::to_string(17 + i) + " EUR";
      m.account = home ? "home" : "work";
      app->inbound.push_back(m);
      // The backend knows the same mail under "msg_" plus the app's id, the form of id that
      // preview samples carry. Without this pairing an id taken from a sample could not be given
      // to read_message.
      harness.backend->addMessage("msg_" + m.id, home ? "home@example.com" : "work@example.com",
                                  m.fromName + " <" + m.fromEmail + ">", m.subject, m.body);
      // Four strings per message, 48 in all, that must not reach an agent without read permission.
      // None holds a quote or backslash, so JSON escaping leaves them intact and a plain text
      // search finds them.
      secrets.insert(secrets.end(), {m.fromName, m.fromEmail, m.subject, m.body});
    }
    mcpkit::MCPService::Collaborators parts;
    // The service and the app adapter share this policy store, so one settings change in a test
    // takes effect on both sides.
    parts.policy = harness.policy;
    parts.audit = harness.audit;
    parts.backend = harness.backend;
    parts.confirmer = harness.confirmer;
    parts.workflows = app;
    parts.attachmentFiles = harness.folders;
    parts.fileServices = harness.fileServices;
    parts.protectedPaths = [] { return std::vector<std::filesystem::path>{}; };
    parts.tools = workflowCatalog();
    parts.clock = harness.clock;
    service = std::make_unique<mcpkit::MCPService>(std::move(parts));
  }

  json::Value frame(const json::Value& request) {
    return json::parse(service->handleFrame(mcpkit::JSON::data(request)));
  }
  /// The reply frame of one tool call.
  json::Value callFrame(const std::string& tool, json::Value arguments) {
    return frame(harness.frame("call", {{"name", tool}, {"arguments", std::move(arguments)}}));
  }
  /// The tool's reply record.
  json::Value call(const std::string& tool, json::Value arguments) {
    // "ok" says that the request was answered, not that the tool succeeded: a definition refused
    // as invalid still passes here, and its error is in the returned record. Tests that need
    // isError use callFrame, since this helper drops it.
    const json::Value reply = callFrame(tool, std::move(arguments));
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
    return json::parse(reply.value("text", std::string("{}")));
  }
  void withoutPermission(const std::string& permission) {
    harness.setSettings(
        [&](mcpkit::MCPSettings& settings) { settings.enabledPermissions.erase(permission); });
  }
};

// An empty account list means any account, which is why the default definition matches all twelve
// receipts.
json::Value receiptsSpec(json::Value accounts = json::Value::array()) {
  json::Value spec =
      json::parse(R"({"name":"Receipts","trigger":{"type":"new_message"},)"
                  R"("conditions":[{"type":"from_domain","values":["shop.example"]}],)"
                  R"("actions":[{"type":"apply_label","label":"Receipts"}]})");
  spec["accounts"] = std::move(accounts);
  return spec;
}

TEST(WorkflowAgentTools, TheServiceListsTheSixToolsFromTheCatalog) {
  AgentWorkflowFixture f;
  const json::Value listing = f.frame(f.harness.frame("tools_list"));
  // Keyed by name, so the test does not depend on the order of the listing or on other tools being
  // in it.
  std::map<std::string, json::Value> byName;
  for (const json::Value& tool : listing["tools"])
    byName[tool["name"].get<std::string>()] = tool;
  for (const WorkflowToolDescriptor& tool : WorkflowTools::all()) {
    ASSERT_TRUE(byName.contains(tool.name)) << tool.name;
    const json::Value& listed = byName[tool.name];
    EXPECT_EQ(listed["description"], tool.description);
    // Compared as parsed JSON, so spacing and key order in the descriptor's schema text do not
    // matter.
    EXPECT_EQ(listed["inputSchema"], json::parse(tool.inputSchema));
    EXPECT_EQ(listed["annotations"]["readOnlyHint"], !tool.writes);
  }
  EXPECT_EQ(byName["create_workflow"]["title"], "Create Workflow");
  EXPECT_EQ(byName["preview_workflow"]["title"], "Preview Workflow");
}

TEST(WorkflowAgentTools, AnAgentWithoutReadPermissionSeesNoMailThroughAnyWorkflowTool) {
  AgentWorkflowFixture f;
  f.withoutPermission("read_message");
  std::vector<std::string> replies;
  // Keeps the whole reply frame, not just the tool's text, so a leak in any other field of the
  // frame is caught as well. Returns the parsed text for the steps that need a value from it.
  const auto record = [&](const json::Value& frame) {
    EXPECT_TRUE(frame.value("ok", false)) << frame.dump();
    replies.push_back(frame.dump());
    return json::parse(frame.value("text", std::string("{}")));
  };
  const json::Value preview = record(f.callFrame("preview_workflow", {{"spec", receiptsSpec()}}));
  // The count is still exact without read permission. Only the sample is emptied, and it stays
  // present as an empty array.
  EXPECT_EQ(preview["matched_count"], 12);
  EXPECT_EQ(preview["sample"], json::Value::array());
  const json::Value created = record(f.callFrame("create_workflow", {{"spec", receiptsSpec()}}));
  ASSERT_TRUE(created.contains("workflow")) << created.dump();
  const std::string id = created["workflow"]["id"].get<std::string>();
  json::Value edited = receiptsSpec();
  edited["conditions"][0]["values"] = {"buyer1@shop.example"};
  record(f.callFrame("update_workflow", {{"id", id}, {"spec", receiptsSpec()}}));
  record(f.callFrame("list_workflows", json::Value::object()));
  record(
      f.callFrame("preview_workflow",
                  {{"spec", json::parse(R"({"name":"D","trigger":{"type":"schedule","hour":9},)"
                                        R"("conditions":[{"type":"subject","values":["receipt"]}],)"
                                        R"("actions":[{"type":"digest","title":"D"}]})")}}));
  // Pause and delete need the workflow created above, so delete comes last.
  record(f.callFrame("pause_workflow", {{"id", id}}));
  record(f.callFrame("delete_workflow", {{"id", id}}));
  // Makes sure the search below covers all seven calls: two previews, create, update, list, pause
  // and delete.
  ASSERT_EQ(replies.size(), 7u);
  for (const std::string& reply : replies) {
    for (const std::string& secret : f.secrets)
      EXPECT_EQ(reply.find(secret), std::string::npos) << secret << " in " << reply;
  }
  // The counts alone read no mail: the session stays clean.
  EXPECT_EQ(f.harness.audit->last().summary.find("mail-influenced"), std::string::npos);
}

TEST(WorkflowAgentTools, AReadingAgentGetsSamplesThatReadMessageAccepts) {
  AgentWorkflowFixture f;
  const json::Value preview = f.call("preview_workflow", {{"spec", receiptsSpec()}});
  EXPECT_EQ(preview["matched_count"], 12);
  // Twelve match but the sample stops at ten. Its first entry is message 1, the newest.
  ASSERT_EQ(preview["sample"].size(), 10u);
  const json::Value& first = preview["sample"][0];
  EXPECT_EQ(first["id"], "msg_1");
  EXPECT_EQ(first["from"], "Buyer Person1");
  EXPECT_EQ(first["subject"], "Receipt #4401");
  // Returning samples marks the session, unlike the bare counts in the test above. This is checked
  // before read_message is called, while the preview is still the latest audit entry.
  EXPECT_NE(f.harness.audit->last().summary.find("session now mail-influenced"), std::string::npos);
  const json::Value read = f.call("read_message", {{"message_id", first["id"]}});
  EXPECT_FALSE(read.contains("<refused>"));
  EXPECT_EQ(f.harness.backend->readChanges.size(), 0u);
  const json::Value readReply = f.callFrame("read_message", {{"message_id", first["id"]}});
  // The default of true makes a reply without the flag fail too.
  EXPECT_FALSE(readReply.value("isError", true)) << readReply.dump();
}

TEST(WorkflowAgentTools, ExcludedAccountsStayOutOfPreviewsAndDefinitions) {
  AgentWorkflowFixture f;
  // The setting names the address while the messages carry the key "home", so the count of 9 holds
  // only if the one is resolved to the other.
  f.harness.setSettings(
      [](mcpkit::MCPSettings& settings) { settings.excludedAccounts = {"home@example.com"}; });
  const json::Value preview = f.call("preview_workflow", {{"spec", receiptsSpec()}});
  EXPECT_EQ(preview["matched_count"], 9);
  // Dropping the four characters of "msg_" leaves the app's id: "msg_9" gives 9, which passes, and
  // "msg_10" would give 10, a home message.
  for (const json::Value& item : preview["sample"])
    EXPECT_LT(std::stoi(item["id"].get<std::string>().substr(4)), 10) << item.dump();

  // An excluded account is refused in the words used for an unknown one, so the reply does not
  // confirm that it exists.
  const json::Value refused =
      f.call("create_workflow", {{"spec", receiptsSpec(json::parse(R"(["home@example.com"])"))}});
  EXPECT_EQ(refused["error"], "The workflow is not valid.");
  EXPECT_EQ(
      refused["problems"],
      json::parse(
          R"(["Unknown account \"home@example.com\". Use list_accounts for valid account keys."])"));
  // The address list_accounts shows is accepted and stored as the account's key.
  const json::Value accounts = f.call("list_accounts", json::Value::object());
  const std::string shown = accounts["accounts"][0]["email"].get<std::string>();
  const json::Value created =
      f.call("create_workflow", {{"spec", receiptsSpec(json::Value::array({shown}))}});
  ASSERT_TRUE(created.contains("workflow")) << created.dump();
  EXPECT_EQ(created["workflow"]["spec"]["accounts"], json::parse(R"(["work"])"));
  EXPECT_EQ(created["workflow"]["summary"]["when"], "A new message arrives in Work");
  // Taken after the last tool call: handle locks the same non-recursive mutex, so a call made
  // under this guard would block.
  std::lock_guard guard(f.app->lock);
  EXPECT_EQ(f.app->registry.workflows.size(), 1u);
}

TEST(WorkflowAgentTools, TheWorkflowPermissionGatesEveryTool) {
  AgentWorkflowFixture f;
  f.withoutPermission("manage_workflows");
  for (const WorkflowToolDescriptor& tool : WorkflowTools::all()) {
    // The one argument record carries both a spec and an id, so it can go to any of the tools. No
    // workflow "wf_x" exists, yet the reply is about the permission, so that check comes before
    // the id is looked up.
    const json::Value reply = f.callFrame(tool.name, {{"spec", receiptsSpec()}, {"id", "wf_x"}});
    EXPECT_TRUE(reply.value("isError", false)) << tool.name;
    EXPECT_EQ(reply["text"],
              "This permission is turned off in Brisvane. Ask the user to enable it under Agent "
              "access.");
  }
  std::lock_guard guard(f.app->lock);
  EXPECT_TRUE(f.app->registry.workflows.empty());
}

} // namespace workflow_agent_tools_tests
} // namespace zarodido
