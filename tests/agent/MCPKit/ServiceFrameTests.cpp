#include "MCPKitTestSupport.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

using test::ServiceHarness;

json::Value refusal(std::string_view code, std::string_view text) {
  return json::Value{{"ok", false}, {"code", code}, {"error", text}};
}

TEST(MCPServiceFrames, MalformedFramesAreTurnedAwayUnaudited) {
  ServiceHarness h;
  const std::vector<std::string> frames = {
      R"({"v":2,"op":"hello","token":"bmt_good"})",
      R"({"v":1,"token":"bmt_good"})",
      R"({"v":1,"op":5,"token":"bmt_good"})",
      R"({"v":"1","op":"hello","token":"bmt_good"})",
      R"({"v":true,"op":"hello","token":"bmt_good"})",
      R"({"op":"hello","token":"bmt_good"})",
      "[1,2]",
      "42",
      "{\"v\":1,\"op\":\"hello\"",
      std::string("\xff\xfe{garbage\x01"),
      "",
  };
  for (const std::string& frame : frames)
    EXPECT_EQ(h.raw(frame), refusal("bad_request", "Malformed request.")) << frame;
  EXPECT_EQ(h.audit->count(), 0u);
}

// A frame whose tree would dwarf its text is refused as too large, not as malformed: a large one
// unparsed, one under the first check's floor by the reader's budget as it builds.
TEST(MCPServiceFrames, AFrameWhoseTreeWouldDwarfItsTextIsRefusedAsTooLarge) {
  ServiceHarness h;
  const auto call = [](std::size_t emptyObjectBytes) {
    std::string empties = "[";
    while (empties.size() < emptyObjectBytes)
      empties += "{},";
    return R"({"v":1,"op":"call","token":"bmt_good","name":"list_accounts","arguments":{"a":)" +
           empties + "{}]}}";
  };
  const std::string unparsed = call(1000000);
  const std::string built = call(20000);
  ASSERT_LT(unparsed.size(), std::size_t(1) << 20);
  ASSERT_LE(mcpkit::JSON::materialisedBytes(built), mcpkit::JSON::parseBudget(built.size()));
  for (const std::string& frame : {unparsed, built})
    EXPECT_EQ(h.raw(frame), refusal("bad_request", "Request too large.")) << frame.size();
  EXPECT_EQ(h.audit->count(), 0u);
}

TEST(MCPServiceFrames, AnUnknownOperationOfAGoodAgentStillCountsAsAVisit) {
  ServiceHarness h;
  h.clock->set(Date(5000));
  EXPECT_EQ(h.send(h.frame("ping")), refusal("bad_request", "Unknown operation."));
  EXPECT_EQ(h.policy->snapshot().harnesses[0].lastSeen, Date(5000));
  EXPECT_EQ(h.audit->count(), 0u);
}

TEST(MCPServiceFrames, AdmissionChecksRunInTheirOrder) {
  struct Case {
    std::string name;
    std::function<void(ServiceHarness&)> setUp;
    std::string error;
    std::string auditedHarness;
  };
  const std::vector<Case> cases = {
      {"unknown token, access off",
       [](ServiceHarness& h) {
         h.token = "bmt_wrong";
         h.setSettings([](MCPSettings& s) { s.masterEnabled = false; });
       },
       "Unknown or revoked token", "unknown"},
      {"empty token", [](ServiceHarness& h) { h.token = ""; }, "Unknown or revoked token",
       "unknown"},
      {"revoked token", [](ServiceHarness& h) { h.policy->unregister("agent"); },
       "Unknown or revoked token", "unknown"},
      {"access off, agent blocked",
       [](ServiceHarness& h) {
         h.setSettings([](MCPSettings& s) { s.masterEnabled = false; });
         h.policy->mutate([](MCPState& s) { s.harnesses[0].allowed = false; });
       },
       "Agent access is switched off", "Agent One"},
      {"agent blocked",
       [](ServiceHarness& h) {
         h.policy->mutate([](MCPState& s) { s.harnesses[0].allowed = false; });
       },
       "App is not allowed", "Agent One"},
      {"client name not among the hints",
       [](ServiceHarness& h) {
         h.policy->mutate([](MCPState& s) { s.harnesses[0].clientHints = {"editor"}; });
       },
       "Client name does not match this registration (announced \"TestClient\")", "Agent One"},
      {"empty client name", [](ServiceHarness& h) { h.client = ""; },
       "Client name does not match this registration (announced \"\")", "Agent One"},
  };
  for (const Case& c : cases) {
    ServiceHarness h;
    c.setUp(h);
    for (const std::string op : {"hello", "tools_list", "call", "bye"}) {
      const json::Value reply = h.send(h.frame(op, {{"name", "list_accounts"}}));
      EXPECT_EQ(reply, refusal("refused", c.error)) << c.name << " / " << op;
    }
    const test::AuditRecord last = h.audit->last();
    EXPECT_EQ(last.harness, c.auditedHarness) << c.name;
    EXPECT_EQ(last.result, MCPResult::refused);
    EXPECT_EQ(last.summary, c.error);
    EXPECT_EQ(h.backend->lastSearch, std::nullopt);
  }
}

TEST(MCPServiceFrames, TheFirstHandshakeBindsTheClientName) {
  ServiceHarness h;
  h.client = "A";
  EXPECT_EQ(h.hello(), (json::Value{{"ok", true}, {"harness", "Agent One"}}));
  EXPECT_EQ(h.policy->snapshot().harnesses[0].boundClientName, "A");
  EXPECT_EQ(h.audit->last().summary, "connected as A");
  h.client = "B";
  EXPECT_EQ(h.callFrame("list_accounts"),
            refusal("refused", "Client name does not match this registration (announced \"B\")"));
  h.client = std::string(100, 'x') + "\n";
  EXPECT_EQ(h.callFrame("list_accounts")["error"],
            "Client name does not match this registration (announced \"" + std::string(64, 'x') +
                "\u2026\")");
}

TEST(MCPServiceFrames, RefusalsAreAuditedAtMostThirtyAMinute) {
  ServiceHarness h;
  h.token = "bmt_flood";
  for (int i = 0; i < 31; ++i)
    EXPECT_EQ(h.callFrame("list_accounts")["code"], "refused");
  EXPECT_EQ(h.audit->count(), 30u);
  h.clock->advance(60);
  h.callFrame("list_accounts");
  EXPECT_EQ(h.audit->count(), 31u);
}

TEST(MCPServiceFrames, TheSixtyFirstRequestOfAMinuteIsRateLimitedButHandshakesAreFree) {
  ServiceHarness h;
  for (int i = 0; i < 60; ++i) {
    if (i == 30) {
      for (int j = 0; j < 5; ++j)
        EXPECT_TRUE(h.hello()["ok"].get<bool>());
    }
    const json::Value reply =
        i % 2 == 0 ? h.send(h.frame("tools_list")) : h.callFrame("list_accounts");
    ASSERT_TRUE(reply["ok"].get<bool>()) << "request " << i + 1;
  }
  EXPECT_EQ(h.callFrame("list_accounts"),
            refusal("rate_limited", "Too many requests. Slow down and try again in a minute."));
  const test::AuditRecord last = h.audit->last();
  EXPECT_EQ(last.result, MCPResult::rateLimited);
  EXPECT_EQ(last.summary, "request rate cap exceeded");
  EXPECT_EQ(last.tool, "list_accounts");
  h.clock->set(Date(1059.5));
  EXPECT_EQ(h.send(h.frame("tools_list"))["code"], "rate_limited");
  h.clock->set(Date(1060));
  EXPECT_TRUE(h.send(h.frame("tools_list"))["ok"].get<bool>());
}

TEST(MCPServiceFrames, ListsTheToolsWhosePermissionIsOnExactlyAsTheirListings) {
  ServiceHarness h;
  h.setSettings([](MCPSettings& s) {
    s.enabledPermissions = {"read_message", "manage_workflows"};
  });
  json::Value tools = json::Value::array();
  for (const MCPToolSpec& spec : test::testTools().all())
    if (spec.permission == "read_message" || spec.permission == "manage_workflows")
      tools.push_back(spec.listing());
  ASSERT_EQ(tools.size(), 8u);
  EXPECT_EQ(h.service->handleFrame(JSON::data(h.frame("tools_list"))),
            Frame::encode(json::Value{{"ok", true}, {"tools", tools}}));
  h.setSettings([](MCPSettings& s) { s.enabledPermissions.clear(); });
  EXPECT_EQ(h.service->handleFrame(JSON::data(h.frame("tools_list"))),
            "{\"ok\":true,\"tools\":[]}\n");
}

// Every permission switch: with it off, no tool it guards is listed, and calling one is refused
// without reaching the mailbox.
TEST(MCPServiceFrames, EveryPermissionSwitchGuardsItsTools) {
  for (const std::string& permission : MCPTools::permissionIDs()) {
    ServiceHarness h;
    h.backend->addMessage("msg_1", "work@example.com", "A <a@x.com>", "S", "B",
                          {{{"f.txt", "text/plain"}, "text"}});
    h.backend->drafts["draft_1"] = {"work@example.com",
                                    MCPOutgoing{"work@example.com", {"b@x.com"}, {}, "s", "b", {}}};
    h.setSettings([&](MCPSettings& s) { s.enabledPermissions.erase(permission); });
    const json::Value listed = h.send(h.frame("tools_list"))["tools"];
    std::vector<std::string> guarded;
    for (const MCPToolSpec& spec : test::testTools().all())
      if (spec.permission == permission)
        guarded.push_back(spec.name);
    ASSERT_FALSE(guarded.empty()) << permission;
    for (const json::Value& tool : listed)
      EXPECT_EQ(std::find(guarded.begin(), guarded.end(), tool["name"]), guarded.end())
          << permission << " still lists " << tool["name"];
    const json::Value full = {{"account", "work@example.com"},
                              {"message_id", "msg_1"},
                              {"draft_id", "draft_1"},
                              {"to", {"b@x.com"}},
                              {"subject", "s"},
                              {"body", "b"},
                              {"read", true},
                              {"star", true}};
    for (const std::string& tool : guarded) {
      const json::Value reply = h.callFrame(tool, full);
      EXPECT_EQ(reply, (json::Value{{"ok", true},
                                    {"isError", true},
                                    {"text", "This permission is turned off in Brisvane. Ask the "
                                             "user to enable it under Agent access."}}))
          << tool;
      EXPECT_EQ(h.audit->last().result, MCPResult::denied);
      EXPECT_EQ(h.audit->last().summary, "permission is off");
    }
    EXPECT_EQ(h.backend->lastSearch, std::nullopt);
    EXPECT_TRUE(h.backend->readChanges.empty() && h.backend->labels.empty() &&
                h.backend->createdDrafts.empty());
    EXPECT_EQ(h.backend->sends(), 0u);
    EXPECT_TRUE(h.workflows->calls.empty());
    EXPECT_TRUE(h.confirmer->sends.empty() && h.confirmer->writes.empty());
  }
}

// Every way of naming an excluded account fails as if the account or message did not exist, and
// nothing reaches the mailbox.
TEST(MCPServiceFrames, AnExcludedAccountIsInvisibleToEveryTool) {
  ServiceHarness h;
  h.backend->addMessage("msg_1", "home@example.com", "A <a@x.com>", "S", "B",
                        {{{"f.txt", "text/plain"}, "text"}});
  h.backend->drafts["draft_1"] = {"HOME@example.com",
                                  MCPOutgoing{"home@example.com", {"b@x.com"}, {}, "s", "b", {}}};
  h.setSettings([](MCPSettings& s) { s.excludedAccounts = {"home@example.com"}; });
  struct Case {
    std::string tool;
    json::Value args;
    std::string error;
  };
  const std::string unknownAccount = "Unknown account. Use an address from list_accounts.";
  const std::vector<Case> cases = {
      {"list_folders", {{"account", "HOME@example.com"}}, unknownAccount},
      {"search_messages", {{"account", "home@example.com"}}, unknownAccount},
      {"read_message", {{"message_id", "msg_1"}}, "Message not found."},
      {"read_attachment", {{"message_id", "msg_1"}, {"index", 0}}, "Message not found."},
      {"mark_read", {{"message_id", "msg_1"}}, "Message not found."},
      {"apply_label", {{"message_id", "msg_1"}, {"star", true}}, "Message not found."},
      {"create_draft",
       {{"account", "home@example.com"}, {"to", {"b@x.com"}}, {"subject", "s"}, {"body", "b"}},
       unknownAccount},
      {"create_draft",
       {{"account", "work@example.com"},
        {"to", {"b@x.com"}},
        {"subject", "s"},
        {"body", "b"},
        {"in_reply_to", "msg_1"}},
       "Message not found."},
      {"send_message",
       {{"account", "home@example.com"}, {"to", {"b@x.com"}}, {"subject", "s"}, {"body", "b"}},
       unknownAccount},
      {"send_message", {{"draft_id", "draft_1"}}, "Draft not found."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(h.call(c.tool, c.args), (json::Value{{"error", c.error}})) << c.tool << " " << c.args;
  EXPECT_EQ(h.call("list_accounts"),
            (json::Value{{"accounts", {{{"email", "work@example.com"}, {"label", "Work"}}}}}));
  h.call("search_messages");
  EXPECT_EQ(h.backend->lastSearch->accounts, std::vector<std::string>{"work@example.com"});
  EXPECT_TRUE(h.backend->readChanges.empty() && h.backend->labels.empty() &&
              h.backend->createdDrafts.empty());
  EXPECT_EQ(h.backend->sends(), 0u);
  EXPECT_TRUE(h.confirmer->sends.empty() && h.confirmer->writes.empty());
  EXPECT_FALSE(h.service->mailInfluencedSessions());
}

TEST(MCPServiceFrames, ArgumentsAreMeasuredAsTheyAreEncoded) {
  ServiceHarness h;
  h.setSettings([](MCPSettings& s) { s.limits.maxArgumentBytes = 100; });
  const std::string shell = JSON::data(json::Value{{"pad", ""}});
  const json::Value exact = {{"pad", std::string(100 - shell.size(), 'x')}};
  ASSERT_EQ(JSON::data(exact).size(), 100u);
  EXPECT_FALSE(h.callFrame("list_accounts", exact)["isError"].get<bool>());
  const json::Value over = {{"pad", std::string(101 - shell.size(), 'x')}};
  EXPECT_EQ(h.callFrame("list_accounts", over),
            (json::Value{{"ok", true}, {"isError", true}, {"text", "Arguments are too large."}}));
  EXPECT_EQ(h.audit->last().summary, "arguments too large");
  EXPECT_EQ(h.audit->last().result, MCPResult::error);
}

TEST(MCPServiceFrames, AResultOverTheLimitIsReplacedNotCut) {
  ServiceHarness h;
  const std::size_t size = h.callFrame("list_accounts")["text"].get<std::string>().size();
  h.setSettings([&](MCPSettings& s) { s.limits.maxResultBytes = static_cast<int64_t>(size); });
  EXPECT_FALSE(h.callFrame("list_accounts")["isError"].get<bool>());
  h.setSettings([&](MCPSettings& s) { s.limits.maxResultBytes = static_cast<int64_t>(size) - 1; });
  EXPECT_EQ(h.call("list_accounts"),
            (json::Value{{"error", "The result is too large. Narrow the request (fewer results, a "
                                   "smaller page)."}}));
  EXPECT_EQ(h.audit->last().result, MCPResult::error);
}

TEST(MCPServiceFrames, ToolFailuresReachTheAgentAsTheirSentenceOrAFixedOne) {
  ServiceHarness h;
  EXPECT_EQ(h.call("list_folders"), (json::Value{{"error", "Missing 'account'."}}));
  EXPECT_EQ(h.audit->last().summary, "failed");
  EXPECT_EQ(h.audit->last().result, MCPResult::error);
  h.backend->failFolders = true;
  const json::Value reply = h.callFrame("list_folders", {{"account", "work@example.com"}});
  EXPECT_EQ(reply["text"], R"({"error":"The request failed."})");
  EXPECT_EQ(h.audit->last().account, "work@example.com")
      << "the account is set before the backend is asked";
  EXPECT_EQ(h.callFrame("no_such_tool"),
            (json::Value{{"ok", true}, {"isError", true}, {"text", "Unknown tool."}}));
  EXPECT_EQ(h.audit->last().summary, "unknown tool");
}

TEST(MCPServiceFrames, ByeRemovesOnlyThatConnectionsFolder) {
  ServiceHarness h;
  const auto mine = h.folders->folder(MCPTaintTracker::key("agent", std::string("conn-1")));
  const auto other = h.folders->folder(MCPTaintTracker::key("agent", std::string("conn-2")));
  std::filesystem::create_directories(mine);
  std::filesystem::create_directories(other);
  EXPECT_EQ(h.send(h.frame("bye")), (json::Value{{"ok", true}}));
  EXPECT_FALSE(std::filesystem::exists(mine));
  EXPECT_TRUE(std::filesystem::exists(other));
  // Without a connection id the session's text names the folder.
  json::Value bye = h.frame("bye");
  bye.erase("connection");
  h.send(bye);
  EXPECT_EQ(h.folders->ended.back(), "agent|c0123");
  EXPECT_EQ(h.audit->count(), 0u);
}

TEST(MCPServiceFrames, TwoConnectionsOfOneAgentShareWhatItHasRead) {
  ServiceHarness h;
  h.backend->addMessage("msg_1", "work@example.com", "A", "S", "B");
  h.connection = "conn-1";
  h.call("read_message", {{"message_id", "msg_1"}});
  h.connection = "conn-2";
  h.call("create_draft",
         {{"account", "work@example.com"}, {"to", {"b@x.com"}}, {"subject", "s"}, {"body", "b"}});
  ASSERT_EQ(h.confirmer->writes.size(), 1u) << "the other connection's draft needs approval";
  EXPECT_EQ(h.confirmer->writes[0].mailReadTotal, 1);
  EXPECT_EQ(h.audit->last().mailInfluenced, true);
  h.service->clearMailInfluence(std::string("agent"));
  h.call("create_draft",
         {{"account", "work@example.com"}, {"to", {"b@x.com"}}, {"subject", "s"}, {"body", "b"}});
  EXPECT_EQ(h.confirmer->writes.size(), 1u) << "after forgetting, no approval is asked";
}

} // namespace
} // namespace mcpkit
