/*
 * Calls WorkflowToolHandler::handle as an agent would, with a tool name and JSON text, and checks
 * the JSON reply and what is left in a WorkflowRegistry. One helper builds the agent's identity,
 * tools, accounts and clock, another returns the reply both raw and parsed. A test keeps one
 * registry across its calls, so a workflow is created before it is approved, edited or deleted.
 * Approval is given on the registry directly, on the user's behalf, because none of the tools
 * grants it. The preview test plugs in a real WorkflowEngine.
 */
#include "Workflows/WorkflowToolHandler.h"

#include "Support/JSON/Coding.h"
#include "WorkflowTestSupport.h"
#include "Workflows/WorkflowEngine.h"
#include "Workflows/WorkflowTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace workflow_tool_handler_tests {

using namespace workflow_test;

// The expected timestamps, and the next run of the 09:00 schedule further down, follow from this
// moment.
const Date now = at("2026-03-01T08:05:00Z");

// An agent that sees two of three accounts. The third is excluded by an address written in other
// letter case than the account's own, so the exclusion has to ignore case. A harness other than
// "agent-a" is named "Agent B" and serves as the foreign agent.
WorkflowCaller caller(std::string harness = "agent-a", std::set<std::string> tools = allTools()) {
  return WorkflowCaller::forAccounts({harness, harness == "agent-a" ? "Agent A" : "Agent B"},
                                     std::move(tools),
                                     {{"work", "Work", "me@work.example"},
                                      {"home", "Home", "me@home.example"},
                                      {"secret", "Secret", "me@secret.example"}},
                                     {"ME@secret.example"}, now, utcCalendar());
}

// accounts and match are left out, so a created workflow shows their defaults, an empty list and
// "all". The from_domain condition narrows by sender, without which the spec would be too broad.
const std::string receiptsSpec =
    R"({"name":"Receipts","trigger":{"type":"new_message"},)"
    R"("conditions":[{"type":"from_domain","values":["shop.example"]}],)"
    R"("actions":[{"type":"apply_label","label":"Receipts/2026"}]})";

// result keeps the exact text for comparisons that include key order; reply is parsed for looking
// at single fields.
struct Call {
  WorkflowToolResult result;
  json::Value reply;
};

Call call(std::string_view tool, std::string_view arguments, WorkflowRegistry& registry,
          const WorkflowCaller& who = caller(), const WorkflowToolHandler::Preview& preview = {}) {
  // The reply is parsed for errors as well, so the handler has to answer in valid JSON whatever
  // the arguments were.
  WorkflowToolResult result = WorkflowToolHandler::handle(tool, arguments, who, registry, preview);
  return {result, json::parse(result.json)};
}

std::string created(WorkflowRegistry& registry, const WorkflowCaller& who = caller()) {
  const Call c = call("create_workflow", R"({"spec":)" + receiptsSpec + "}", registry, who);
  // EXPECT and not ASSERT, because a fatal GoogleTest assertion needs a function that returns
  // void.
  EXPECT_FALSE(c.result.isError) << c.result.json;
  return c.reply["workflow"]["id"].get<std::string>();
}

// The checks address tools by position: 0 create, 1 list, 2 update, 3 pause, 4 delete, 5 preview.
// A tool inserted between them shifts the indices below.
TEST(WorkflowTools, TheCatalog) {
  const std::vector<WorkflowToolDescriptor>& all = WorkflowTools::all();
  ASSERT_EQ(all.size(), 6u);
  std::vector<std::string> names;
  std::vector<bool> writes;
  for (const WorkflowToolDescriptor& tool : all) {
    names.push_back(tool.name);
    writes.push_back(tool.writes);
    const json::Value schema = json::parse(tool.inputSchema);
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"create_workflow", "list_workflows", "update_workflow",
                                      "pause_workflow", "delete_workflow", "preview_workflow"}));
  // Preview takes the same input as create but is not a writing tool; the preview test below finds
  // the registry still empty afterwards.
  EXPECT_EQ(writes, (std::vector<bool>{true, false, true, true, true, false}));
  // Pause and delete share one schema, and so do create and preview, which lets an agent preview a
  // definition and then create it with unchanged arguments.
  EXPECT_EQ(all[3].inputSchema, all[4].inputSchema);
  EXPECT_EQ(all[0].inputSchema, all[5].inputSchema);
  EXPECT_EQ(all[3].description, "Pause a workflow this app created. Only the user can resume it.");
  EXPECT_EQ(all[4].description, "Delete a workflow this app created.");
  EXPECT_NE(all[0].inputSchema.find("1 = Sunday \u2026 7 = Saturday"), std::string::npos);
  const json::Value create = json::parse(all[0].inputSchema);
  const json::Value update = json::parse(all[2].inputSchema);
  EXPECT_EQ(update["properties"]["spec"], create["properties"]["spec"]);
  // The parsed values are compared first and then their written text, so update has to describe a
  // spec exactly as create does.
  EXPECT_EQ(json::write(update["properties"]["spec"]), json::write(create["properties"]["spec"]));
  EXPECT_EQ(update["required"], json::parse(R"(["id","spec"])"));
  EXPECT_EQ(update["properties"]["id"], json::parse(R"({"type":"string"})"));
  EXPECT_EQ(json::parse(all[1].inputSchema),
            json::parse(R"({"type":"object","properties":{},"additionalProperties":false})"));
  const json::Value specSchema = create["properties"]["spec"];
  EXPECT_EQ(specSchema["required"], json::parse(R"(["name","trigger","actions"])"));
  EXPECT_EQ(specSchema["properties"]["actions"]["maxItems"], 8);
  EXPECT_EQ(specSchema["properties"]["conditions"]["items"]["oneOf"].size(), 3u);
  // This 8 is the number of action forms, while the maxItems of 8 above limits how many actions
  // one workflow may hold. A new form changes this number and not the other.
  EXPECT_EQ(specSchema["properties"]["actions"]["items"]["oneOf"].size(), 8u);
}

TEST(WorkflowToolHandler, CreateAndTheViewOfAWorkflow) {
  WorkflowRegistry registry;
  const Call c = call("create_workflow", R"({"spec":)" + receiptsSpec + "}", registry);
  ASSERT_FALSE(c.result.isError) << c.result.json;
  const std::string id = c.reply["workflow"]["id"].get<std::string>();
  // Comparing the whole text makes key order, alphabetical at each level, and the filled-in
  // defaults part of the check. The id is not known beforehand, so it is spliced in from the
  // reply. Both timestamps are the caller's now.
  EXPECT_EQ(
      c.result.json,
      R"({"message":"Saved. It will not run until the user reviews and approves it in the app.",)"
      R"("workflow":{"approved":false,"created_at":"2026-03-01T08:05:00Z","id":")" +
          id +
          R"(","name":"Receipts","risk":"low","spec":{"accounts":[],)"
          R"("actions":[{"label":"Receipts/2026","type":"apply_label"}],)"
          R"("conditions":[{"type":"from_domain","values":["shop.example"]}],"match":"all",)"
          R"("name":"Receipts","trigger":{"type":"new_message"}},"status":"pending_approval",)"
          R"("summary":{"actions":["Label it \"Receipts/2026\""],)"
          R"("conditions":["Sender is at shop.example"],"match":"all",)"
          R"("when":"A new message arrives in any account"},)"
          R"("updated_at":"2026-03-01T08:05:00Z"}})");
  EXPECT_EQ(registry.workflows.size(), 1u);
  // The author is taken from the caller, as the arguments name none. The ownership checks in the
  // update test rest on it.
  EXPECT_EQ(registry.workflows[0].author, (WorkflowAuthor{"agent-a", "Agent A"}));
}

TEST(WorkflowToolHandler, ErrorsOfNamesAndArguments) {
  WorkflowRegistry registry;
  struct Case {
    std::string tool;
    std::string arguments;
    std::string reply;
  };
  // Decoding comes before validation: the schedule case also has an empty action list, yet just
  // the missing hour is reported. Problems give the path to the value, such as
  // spec.actions[0].type. Empty text is read like an empty object and so lacks "spec", while
  // broken JSON has a message of its own. Tool names are case-sensitive.
  const std::vector<Case> cases{
      {"Create_Workflow", "{}",
       R"({"error":"Unknown workflow tool \"Create_Workflow\".","problems":[]})"},
      {"create_workflow", "",
       R"({"error":"The arguments could not be read.","problems":["Missing \"spec\" at top level."]})"},
      {"create_workflow", "{nope",
       R"({"error":"The arguments could not be read.","problems":["The given data was not valid JSON."]})"},
      {"create_workflow", R"({"spec":{"name":"N","trigger":{"type":"schedule"},"actions":[]}})",
       R"({"error":"The arguments could not be read.","problems":["Missing \"hour\" at spec.trigger."]})"},
      {"create_workflow",
       R"({"spec":{"name":"N","trigger":{"type":"new_message"},"actions":[{"type":"forward"}]}})",
       R"({"error":"The arguments could not be read.","problems":["spec.actions[0].type: Action \"forward\" is not available to workflows. Workflows never send, forward, move or delete mail; use draft_reply to prepare a message for the user."]})"},
      {"pause_workflow", R"({"id":5})",
       R"({"error":"The arguments could not be read.","problems":["Wrong type at id: Expected to decode String but found a number instead."]})"},
      {"delete_workflow", R"({"id":"wf_nothing"})",
       R"({"error":"No workflow with id wf_nothing.","problems":[]})"},
  };
  for (const Case& c : cases) {
    const Call result = call(c.tool, c.arguments, registry);
    EXPECT_TRUE(result.result.isError) << c.tool << " " << c.arguments;
    EXPECT_EQ(result.result.json, c.reply);
  }
  // list_workflows reads no arguments at all.
  const Call list = call("list_workflows", "not json", registry);
  EXPECT_FALSE(list.result.isError);
  EXPECT_EQ(list.result.json, R"({"workflows":[]})");
  // The failed calls shared this registry, and none of them left a workflow behind.
  EXPECT_TRUE(registry.workflows.empty());
}

TEST(WorkflowToolHandler, InvalidDefinitionsAndTheCap) {
  WorkflowRegistry registry;
  // A blank name, a condition that narrows nothing and no actions. The reply lists the three
  // problems together, so an agent can mend them in one go.
  const std::string invalid =
      R"({"spec":{"name":" ","trigger":{"type":"new_message"},"conditions":[{"type":"unread"}],"actions":[]}})";
  const std::string expected =
      R"({"error":"The workflow is not valid.","problems":["name must not be empty.",)"
      R"("conditions are too broad: add at least one condition that narrows by sender, recipient, subject, text, attachment type, thread or AI category. \"unread\", \"has an attachment\" and \"sender outside\" alone match almost every message.",)"
      R"("At least one action is required."]})";
  EXPECT_EQ(call("create_workflow", invalid, registry).result.json, expected);
  // No preview callback is given here, so validation has to answer before the callback is needed.
  EXPECT_EQ(call("preview_workflow", invalid, registry).result.json, expected);
  for (int i = 0; i < 25; ++i)
    created(registry);
  // One of the 25 is approved and then paused, to show that a paused workflow still takes up a
  // place under the cap.
  registry.approve(registry.workflows[3].id, now);
  registry.setPaused(registry.workflows[3].id, true);
  const Call full = call("create_workflow", R"({"spec":)" + receiptsSpec + "}", registry);
  EXPECT_EQ(full.result.json,
            R"({"error":"This app already has 25 workflows, the maximum.","problems":[]})");
  EXPECT_FALSE(
      call("create_workflow", R"({"spec":)" + receiptsSpec + "}", registry, caller("agent-b"))
          .result.isError);
  // The cap counts per author. agent-b had no workflows yet, so its first is accepted and the
  // registry holds 25 + 1.
  EXPECT_EQ(registry.workflows.size(), 26u);
}

TEST(WorkflowToolHandler, UpdatePauseAndDeleteRespectOwnershipAndApproval) {
  WorkflowRegistry registry;
  const std::string id = created(registry);
  // Differs from receiptsSpec in the label alone, which is enough to require a new approval.
  const std::string changed = R"({"id":")" + id +
                              R"(","spec":{"name":"Receipts","trigger":{"type":"new_message"},)"
                              R"("conditions":[{"type":"from_domain","values":["shop.example"]}],)"
                              R"("actions":[{"type":"apply_label","label":"Paid"}]}})";
  const std::string same = R"({"id":")" + id + R"(","spec":)" + receiptsSpec + "}";
  const std::string stopped =
      "Saved. The workflow is stopped until the user approves the changes in the app.";

  // Another agent learns nothing, not even validation results.
  const Call foreign = call(
      "update_workflow",
      R"({"id":")" + id + R"(","spec":{"name":"","trigger":{"type":"new_message"},"actions":[]}})",
      registry, caller("agent-b"));
  // The spec sent has an empty name and no actions, but the answer speaks of ownership and lists
  // no problems: the owner is checked before the spec.
  EXPECT_EQ(foreign.reply["error"],
            "Workflow " + id + " was created by another app and cannot be changed from here.");
  EXPECT_EQ(foreign.reply["problems"], json::Value::array());
  EXPECT_EQ(call("update_workflow", same, registry).reply["message"], stopped); // still pending

  registry.approve(id, now);
  // A copy taken before the update, so that a change made in place shows in the comparison below.
  // The next call comes from a caller one minute later, which would also reveal a refreshed
  // updated_at.
  const Workflow approved = *registry.workflow(id);
  WorkflowCaller later = caller();
  later.now = now.addingTimeInterval(60);
  const Call unchanged = call("update_workflow", same, registry, later);
  // Sending the approved spec again does not cost the approval. While the workflow was pending,
  // the same call answered that it is stopped.
  EXPECT_EQ(unchanged.reply["message"], "No changes.");
  EXPECT_EQ(*registry.workflow(id), approved);

  const Call edit = call("update_workflow", changed, registry, later);
  EXPECT_EQ(edit.reply["message"], stopped);
  // The approval was for the old definition, so an edit by the agent withdraws it and the new
  // label waits for the user.
  EXPECT_EQ(edit.reply["workflow"]["status"], "pending_approval");
  EXPECT_EQ(edit.reply["workflow"]["approved"], false);

  const std::string idArgs = R"({"id":")" + id + R"("})";
  EXPECT_EQ(call("pause_workflow", idArgs, registry, later).result.json,
            R"({"message":"Paused. Only the user can resume it.","ok":true})");
  // The edit had left the workflow pending, and it stays so although the reply says paused. A
  // paused status would no longer show that an approval is owed.
  EXPECT_EQ(registry.workflow(id)->status, WorkflowStatus::pendingApproval);
  // The refused delete has to leave the workflow in place, since the owner's delete that follows
  // must still find it.
  EXPECT_TRUE(call("delete_workflow", idArgs, registry, caller("agent-b")).result.isError);
  EXPECT_EQ(call("delete_workflow", idArgs, registry).result.json,
            R"({"message":"Deleted.","ok":true})");
  EXPECT_TRUE(registry.workflows.empty());
}

TEST(WorkflowToolHandler, AccountsByTheAddressesTheAgentToolsShow) {
  WorkflowRegistry registry;
  // accounts is JSON text inserted as it stands, so a whole array is passed. The subject condition
  // keeps the spec from being too broad, which leaves the accounts as the thing under test.
  const auto withAccounts = [](const std::string& accounts) {
    return R"({"spec":{"name":"R","accounts":)" + accounts +
           R"(,"trigger":{"type":"new_message"},"conditions":[{"type":"subject","values":["x"]}],"actions":[{"type":"star"}]}})";
  };
  const Call byAddress =
      call("create_workflow", withAccounts(R"(["Me@Work.example","home"])"), registry);
  ASSERT_FALSE(byAddress.result.isError) << byAddress.result.json;
  // An address is matched without regard to case and stored as its account key, and a key is kept
  // as given. The summary then turns both into display names.
  EXPECT_EQ(registry.workflows[0].spec.accounts, (std::vector<std::string>{"work", "home"}));
  EXPECT_EQ(byAddress.reply["workflow"]["summary"]["when"],
            "A new message arrives in Work or Home");
  // An excluded account is unknown to agents, by key or by address, in the agent's own words.
  const Call excluded =
      call("create_workflow", withAccounts(R"(["me@secret.example","secret"])"), registry);
  EXPECT_EQ(
      excluded.reply["problems"],
      json::parse(
          R"(["Unknown account \"me@secret.example\". Use list_accounts for valid account keys.",)"
          R"("Unknown account \"secret\". Use list_accounts for valid account keys."])"));
  // The one workflow is from the first call; the refused spec was not stored.
  EXPECT_EQ(registry.workflows.size(), 1u);
}

// Message i is i minutes old, so a lower number is newer, and its id is 100 + i. Message 0 has no
// sender name, which makes the preview fall back to the address.
WorkflowMessage sample(int i, std::string account = "work") {
  WorkflowMessage m =
      message(std::to_string(100 + i), "sender" + std::to_string(i) + "@shop.example",
              "Receipt " + std::to_string(i), now.addingTimeInterval(-60.0 * i));
  m.fromName = i == 0 ? "" : "Sender " + std::to_string(i);
  m.account = std::move(account);
  return m;
}

TEST(WorkflowToolHandler, PreviewCountsAndSamples) {
  WorkflowRegistry registry;
  std::vector<WorkflowMessage> mail;
  for (int i = 0; i < 25; ++i)
    mail.push_back(sample(i));
  // Fits the domain condition like the others but lies in the account the caller excludes, so the
  // count stays at 25.
  mail.push_back(sample(30, "secret"));
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  // Holds engine and mail by reference, so both have to outlive the calls below. The handler hands
  // over the decoded spec and the engine does the matching.
  const auto preview = [&](const WorkflowSpec& s) {
    return engine.preview(s, mail, {}, context(now), false);
  };
  const std::string args = R"({"spec":)" + receiptsSpec + "}";
  const Call full = call("preview_workflow", args, registry, caller(), preview);
  ASSERT_FALSE(full.result.isError) << full.result.json;
  EXPECT_EQ(full.reply["matched_count"], 25);
  // The sample stops at ten while matched_count covers the 25. It begins with the newest message,
  // so index 0 is message 0 with the handle msg_100.
  ASSERT_EQ(full.reply["sample"].size(), 10u);
  EXPECT_EQ(
      full.reply["sample"][0],
      json::parse(
          R"({"date":"2026-03-01T08:05:00Z","from":"sender0@shop.example","id":"msg_100","subject":"Receipt 0"})"));
  EXPECT_EQ(full.reply["sample"][1]["from"], "Sender 1");
  // A new-message trigger has no next run, and the key is left out instead of being set to null.
  EXPECT_FALSE(full.reply.contains("next_run"));
  EXPECT_EQ(
      full.reply["notes"],
      json::parse(
          R"(["Looked at mail from the last 30 days. It would act on new mail only, not these messages."])"));
  EXPECT_EQ(full.reply["summary"]["when"], "A new message arrives in any account");
  EXPECT_TRUE(registry.workflows.empty());

  // Without read permission: the count only.
  std::set<std::string> noRead = allTools();
  // Message details depend on this permission, the count does not. The loop searches the raw reply
  // for subjects and addresses, so one that slipped into a field other than the sample would be
  // noticed too.
  noRead.erase("read_message");
  const Call counted = call("preview_workflow", args, registry, caller("agent-a", noRead), preview);
  ASSERT_FALSE(counted.result.isError) << counted.result.json;
  EXPECT_EQ(counted.reply["matched_count"], 25);
  EXPECT_EQ(counted.reply["sample"], json::Value::array());
  for (const WorkflowMessage& m : mail) {
    EXPECT_EQ(counted.result.json.find(m.subject), std::string::npos);
    EXPECT_EQ(counted.result.json.find(m.fromEmail), std::string::npos);
  }

  // Nothing matched, and a schedule's next run.
  const Call none = call(
      "preview_workflow",
      R"({"spec":{"name":"D","trigger":{"type":"schedule","hour":9},"conditions":[{"type":"subject","values":["zzz"]}],"actions":[{"type":"digest","title":"D"}]}})",
      registry, caller(), preview);
  EXPECT_EQ(none.reply["matched_count"], 0);
  EXPECT_EQ(none.reply["sample"], json::Value::array());
  // The trigger gives no minute, which counts as 0. At 08:05 the 09:00 of the same day is still
  // ahead.
  EXPECT_EQ(none.reply["next_run"], "2026-03-01T09:00:00Z");
}

TEST(WorkflowToolHandler, MessageHandles) {
  // The prefix is added once: an id that already carries it comes back unchanged, so a handle can
  // be passed through again.
  EXPECT_EQ(WorkflowToolHandler::messageHandle("1842"), "msg_1842");
  EXPECT_EQ(WorkflowToolHandler::messageHandle("msg_7"), "msg_7");
}

} // namespace workflow_tool_handler_tests
} // namespace zarodido
