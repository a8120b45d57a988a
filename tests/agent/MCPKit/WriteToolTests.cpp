/*
 * Checks the tools that send, label, draft and change workflows, from a tool call through to the
 * reply, the audit entry and the effect on the backend. Tests script the user's answers in a fake
 * confirmer, make calls through the harness, then compare what the user was asked with what the
 * backend received. The recurring state is whether the session has read mail: sends ask
 * regardless, while other changes may ask or only be flagged because of it. Scripts and counts
 * live in the harness, so the order of calls within a test matters, and a new harness means a new
 * session.
 */
#include "MCPKit/MCP.h"
#include "MCPKitTestSupport.h"
#include "Support/Concurrency/TaskHandle.h"

#include <gtest/gtest.h>

#include <fstream>

namespace mcpkit {
namespace {

using test::ServiceHarness;
using Outcome = MCPConfirmOutcome;

// Arguments for a valid message from an account the harness knows, with one recipient and no cc;
// tests change single fields to reach one check at a time.
json::Value newMessage(std::vector<std::string> to = {"b@x.com"},
                       std::vector<std::string> cc = {}) {
  return {{"account", "work@example.com"},
          {"to", to},
          {"cc", cc},
          {"subject", "Hello"},
          {"body", "Body text"}};
}

// Every send waits for the user, whatever the session read; each answer has its own reply, audit
// result and summary, and nothing is sent before the user confirmed.
TEST(MCPSendTool, EveryAnswerOfTheUserEndsTheSendItsOwnWay) {
  struct Case {
    std::string name;
    Outcome answer;
    // Matters only after a confirmation; the declined and timed-out rows carry a value that has no
    // effect.
    MCPSendDelivery delivery;
    bool failSend;
    json::Value reply;
    MCPResult result;
    std::string summary;
    // Sends the backend took, not messages delivered: the undone row expects 1, because the
    // backend accepted the send before the undo, while the failed row expects 0.
    std::size_t sent;
  };
  const std::vector<Case> cases = {
      {"declined",
       Outcome::declined,
       MCPSendDelivery::sent,
       false,
       {{"status", "declined"}, {"message", "The user declined to send."}},
       MCPResult::declined,
       "1 recipients, confirmation: declined",
       0},
      {"timed out",
       Outcome::timedOut,
       MCPSendDelivery::sent,
       false,
       {{"status", "timed_out"},
        {"message", "The user did not respond in time. Nothing was sent."}},
       MCPResult::timedOut,
       "1 recipients, confirmation: timed out",
       0},
      {"sent",
       Outcome::confirmed,
       MCPSendDelivery::sent,
       false,
       {{"status", "sent"}, {"message", "Sent after the user confirmed."}},
       MCPResult::ok,
       "1 recipients, confirmation: sent",
       1},
      {"undone",
       Outcome::confirmed,
       MCPSendDelivery::undone,
       false,
       {{"status", "undone"},
        {"message",
         "The user confirmed, then pressed Undo. Nothing was sent; the message is in Drafts."}},
       MCPResult::declined,
       "1 recipients, confirmed, then undone",
       1},
      {"failed",
       Outcome::confirmed,
       MCPSendDelivery::sent,
       true,
       {{"error", "The user confirmed but sending failed."}},
       MCPResult::error,
       "1 recipients, confirmed, send failed",
       0},
  };
  for (const Case& c : cases) {
    // New for each row, so the script, the last audit entry and the send count belong to that row
    // alone.
    ServiceHarness h;
    h.confirmer->script = {c.answer};
    h.backend->delivery = c.delivery;
    h.backend->failSend = c.failSend;
    EXPECT_EQ(h.call("send_message", newMessage()), c.reply) << c.name;
    EXPECT_EQ(h.audit->last().result, c.result) << c.name;
    EXPECT_EQ(h.audit->last().summary, c.summary) << c.name;
    EXPECT_EQ(h.backend->sends(), c.sent) << c.name;
    // Asserted because the next lines index the list; it also shows that one call asks exactly
    // once.
    ASSERT_EQ(h.confirmer->sends.size(), 1u);
    EXPECT_EQ(h.confirmer->sends[0].harness, "Agent One");
    EXPECT_EQ(h.confirmer->sends[0].message.body, "Body text");
  }
}

TEST(MCPSendTool, ADraftIdSendsTheDraftAndIgnoresEverythingElse) {
  ServiceHarness h;
  h.backend->drafts["draft_7"] = {
      "work@example.com", MCPOutgoing{"work@example.com", {"x@y.com"}, {"z@y.com"}, "s", "b", {}}};
  // An unknown account is refused for a new message, and 5 is no list of addresses; with a
  // draft_id neither is looked at.
  EXPECT_EQ(
      h.call("send_message", {{"draft_id", "draft_7"}, {"to", 5}, {"account", "nobody"}})["status"],
      "sent");
  EXPECT_EQ(h.backend->sentDrafts, std::vector<std::string>{"draft_7"});
  // One to address and one cc address in the draft make 2.
  EXPECT_EQ(h.audit->last().summary, "2 recipients, confirmation: sent");
  // An empty id still counts as a draft id, so the call ends as a missing draft instead of falling
  // back to a new message.
  EXPECT_EQ(h.call("send_message", {{"draft_id", ""}}),
            (json::Value{{"error", "Draft not found."}}));
  // The recipients stored in a draft are checked too: a name with an address in angle brackets
  // isn't accepted.
  h.backend->drafts["draft_8"] = {
      "work@example.com", MCPOutgoing{"work@example.com", {"Bad <b@x.com>"}, {}, "s", "b", {}}};
  EXPECT_EQ(h.call("send_message", {{"draft_id", "draft_8"}}),
            (json::Value{{"error", "Invalid recipient address."}}));
}

TEST(MCPSendTool, ChecksANewMessageBeforeAskingTheUser) {
  ServiceHarness h;
  std::vector<std::string> fifty;
  for (int i = 0; i < 50; ++i)
    fifty.push_back("p" + std::to_string(i) + "@x.com");
  // 50 entries in to with 50 in cc pass as 100 recipients, while a 51st entry in to is refused
  // below, so the limit is on the list and not on the sum.
  h.call("send_message", newMessage(fifty, fifty));
  EXPECT_EQ(h.audit->last().summary, "100 recipients, confirmation: sent");
  fifty.push_back("one-more@x.com");
  EXPECT_EQ(h.call("send_message", newMessage(fifty)),
            (json::Value{{"error", "'to' has too many entries."}}));
  // No recipient is given here either, yet the error is about the account, so the account is
  // checked first.
  EXPECT_EQ(h.call("send_message", {{"account", "nobody@x.com"}}),
            (json::Value{{"error", "Unknown account. Use an address from list_accounts."}}));
  EXPECT_EQ(h.call("send_message", {{"account", "work@example.com"}}),
            (json::Value{{"error", "Give at least one recipient in 'to', or a draft_id."}}));
  EXPECT_EQ(h.call("send_message", newMessage({"b@x.com"}, {"no-at-sign"})),
            (json::Value{{"error", "Invalid recipient address."}}));
  // Only the first call got as far as the user; the four refused ones ended before the question.
  EXPECT_EQ(h.confirmer->sends.size(), 1u);
}

// The user may set any confirmation time-out, but the wait always ends before the helper's link
// gives up, so an agent is never told "failed" for a send that then goes out.
TEST(MCPSendTool, TheConfirmationExpiresBeforeTheAgentStopsListening) {
  ServiceHarness h;
  h.setSettings([](MCPSettings& s) { s.confirmTimeoutSeconds = 1000; });
  h.call("send_message", newMessage());
  h.setSettings([](MCPSettings& s) { s.confirmTimeoutSeconds = 30; });
  h.call("send_message", newMessage());
  // 1000 is cut to the maximum and 30 passes unchanged, so the setting is capped, not replaced.
  EXPECT_EQ(h.confirmer->timeouts, (std::vector<double>{MCP::maxConfirmTimeoutSeconds, 30}));
  EXPECT_LT(MCP::maxConfirmTimeoutSeconds, MCP::linkTimeoutSeconds);
}

// When the request can no longer be answered (the service's caller cancels it, as the socket
// server does when the agent's connection goes away), the waiting confirmation ends and nothing
// is sent, even when the user clicks Send in the same moment.
TEST(MCPSendTool, ACancelledRequestSendsNothing) {
  // Requests the stop and then still answers confirmed, the closest the two can come. The service
  // therefore has to look at the stop after the answer arrives, not just while it waits.
  struct ConfirmThenCancelled : test::ScriptedConfirmer {
    // Not owned; points at the test's own source, which has to live until the call returns.
    std::stop_source* cancel = nullptr;
    MCPConfirmOutcome confirmSend(const MCPSendRequest&, double) override {
      cancel->request_stop(); // the agent went away while the sheet was open
      return MCPConfirmOutcome::confirmed;
    }
  };
  ServiceHarness h;
  auto confirmer = std::make_shared<ConfirmThenCancelled>();
  std::stop_source source;
  confirmer->cancel = &source;
  MCPService::Collaborators parts;
  // A service that shares the harness's collaborators but this confirmer.
  parts.policy = h.policy;
  parts.audit = h.audit;
  parts.backend = h.backend;
  parts.confirmer = confirmer;
  parts.workflows = h.workflows;
  parts.attachmentFiles = h.folders;
  parts.fileServices = h.fileServices;
  parts.tools = test::testTools();
  parts.clock = h.clock;
  MCPService service(std::move(parts));
  std::string reply;
  {
    // The token applies while scope lives, so the frame has to be handled inside this block.
    zarodido::StopTokenScope scope(source.get_token());
    reply = service.handleFrame(
        JSON::data(h.frame("call", {{"name", "send_message"}, {"arguments", newMessage()}})));
  }
  // The reply frame is JSON whose text field is itself JSON in a string, hence the two parses.
  const json::Value text = json::Value::parse(json::Value::parse(reply)["text"].get<std::string>());
  // The confirmed answer is overruled and reported as a time-out, so the reply and the audit entry
  // agree that nothing went out.
  EXPECT_EQ(text["status"], "timed_out");
  EXPECT_EQ(h.backend->sends(), 0u);
  EXPECT_EQ(h.audit->last().result, MCPResult::timedOut);
}

TEST(MCPLabelGate, AMailInfluencedAgentMustHaveEachChangeApprovedPastThePace) {
  ServiceHarness h;
  h.backend->addMessage("msg_1", "work@example.com", "A", "S", "B");
  h.readSomeMail();
  // The first three changes after reading mail go through without a question and are only flagged
  // in the audit; from the fourth on the user is asked.
  for (int i = 0; i < 3; ++i) {
    h.call("apply_label", {{"message_id", "msg_1"}, {"label", "L"}});
    EXPECT_EQ(h.audit->last().summary, "label \"L\", flagged: session had read mail");
  }
  EXPECT_TRUE(h.confirmer->writes.empty());
  // Consumed in order by the fourth, fifth and sixth change, one answer for each question.
  h.confirmer->script = {Outcome::declined, Outcome::timedOut, Outcome::confirmed};
  EXPECT_EQ(h.call("mark_read", {{"message_id", "msg_1"}}),
            (json::Value{{"error", "The user declined. Nothing was changed."}}));
  EXPECT_EQ(h.audit->last().result, MCPResult::declined);
  EXPECT_EQ(h.audit->last().summary, "confirmation: declined");
  EXPECT_EQ(h.call("mark_read", {{"message_id", "msg_1"}}),
            (json::Value{{"error", "The user did not respond in time. Nothing was changed."}}));
  EXPECT_EQ(h.audit->last().result, MCPResult::timedOut);
  h.call("mark_read", {{"message_id", "msg_1"}});
  EXPECT_EQ(h.audit->last().summary, "marked read, confirmed after reading mail");
  ASSERT_EQ(h.confirmer->writes.size(), 3u);
  const MCPWriteRequest& request = h.confirmer->writes[0];
  EXPECT_EQ(request.action, "mark_read");
  EXPECT_EQ(request.reason,
            "This session has read mail and is changing many messages. Approve each change.");
  // The user is shown the arguments as indented JSON, so spacing and line breaks are part of the
  // comparison.
  EXPECT_EQ(request.arguments, "{\n  \"message_id\" : \"msg_1\"\n}");
  EXPECT_EQ(request.mailReadTotal, 1);
  EXPECT_EQ(h.backend->readChanges.size(), 1u) << "declined and timed-out changes change nothing";
  // Declined ones still count: 3 + 3 = 6 within the hour; 24 more reach the cap of 30.
  for (int i = 0; i < 24; ++i)
    h.call("mark_read", {{"message_id", "msg_1"}});
  // The 31st change is over the cap of 30 and is audited as rate limited, not as declined.
  EXPECT_EQ(h.call("mark_read", {{"message_id", "msg_1"}}),
            (json::Value{{"error", "Too many changes in the last hour. Try again later."}}));
  EXPECT_EQ(h.audit->last().result, MCPResult::rateLimited);
}

TEST(MCPLabelGate, AnAgentThatReadNothingIsOnlyCappedAtThreeHundredAnHour) {
  ServiceHarness h;
  // Raised well above 300, so that the limit on requests per minute doesn't stop the loop before
  // the hourly cap on changes is reached.
  h.setSettings([](MCPSettings& s) { s.limits.requestsPerMinute = 1000; });
  h.backend->addMessage("msg_1", "work@example.com", "A", "S", "B");
  // ASSERT ends the test at the first refusal; with EXPECT one early limit could report hundreds
  // of failures.
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(h.call("mark_read", {{"message_id", "msg_1"}}),
              (json::Value{{"ok", true}, {"read", true}}));
  // Far past three changes and still no question: the pace check applies to sessions that have
  // read mail.
  EXPECT_TRUE(h.confirmer->writes.empty());
  EXPECT_EQ(h.call("mark_read", {{"message_id", "msg_1"}})["error"],
            "Too many changes in the last hour. Try again later.");
}

TEST(MCPDraftTool, SavesWithoutAskingUntilTheAgentHasReadMail) {
  ServiceHarness h;
  EXPECT_EQ(
      h.call("create_draft", newMessage()),
      (json::Value{{"message", "Draft saved. It has not been sent."}, {"draft_id", "draft_new"}}));
  EXPECT_EQ(h.audit->last().summary, "draft saved, 1 recipients");
  EXPECT_TRUE(h.confirmer->writes.empty());

  h.readSomeMail();
  // One answer only: it declines the next draft, and the call after that is confirmed by default.
  h.confirmer->script = {Outcome::declined};
  // A declined draft comes back as a message with a status, whereas mark_read reports a refusal
  // under error.
  EXPECT_EQ(h.call("create_draft", newMessage()),
            (json::Value{{"message", "The user declined. Nothing was changed."},
                         {"status", "declined"}}));
  EXPECT_EQ(h.callFrame("create_draft", newMessage())["isError"], false);
  ASSERT_EQ(h.confirmer->writes.size(), 2u);
  const MCPWriteRequest& request = h.confirmer->writes[0];
  EXPECT_EQ(request.reason, "This session has read mail, so saving a draft needs your approval.");
  // The cc list is empty and gives no fact, so the user sees just two.
  EXPECT_EQ(request.facts,
            (std::vector<MCPWriteRequest::Fact>{{"To", "b@x.com"}, {"Subject", "Hello"}}));
  // Three calls with one declined: the first and the third draft are saved.
  EXPECT_EQ(h.backend->createdDrafts.size(), 2u) << "the declined draft was not saved";
  EXPECT_EQ(h.audit->last().summary, "draft saved, 1 recipients, confirmed after reading mail");
}

TEST(MCPDraftTool, FilesFromTheComputerAlwaysNeedApproval) {
  ServiceHarness h;
  // Each stream is a temporary that closes at the end of its statement, so the bytes are in the
  // file before the tool looks at it.
  std::ofstream(h.temp / "a.bin") << std::string(1000, 'a');
  std::ofstream(h.temp / "b.bin") << std::string(2048, 'b');
  json::Value args = newMessage();
  args["attachments"] = {(h.temp / "a.bin").string(), (h.temp / "b.bin").string()};
  const json::Value result = h.call("create_draft", args);
  // This session has read no mail, so the question comes from the attached files alone.
  ASSERT_EQ(h.confirmer->writes.size(), 1u);
  EXPECT_EQ(h.confirmer->writes[0].reason,
            "An agent wants to save a draft with files from this computer attached. Check the files.");
  EXPECT_NE(h.confirmer->writes[0].arguments.find("\"attachment_files\""), std::string::npos);
  EXPECT_EQ(h.confirmer->writes[0].facts.back().label, "Attachment");
  // The sizes add up: 1000 + 2048 = 3048 bytes.
  EXPECT_EQ(h.audit->last().summary,
            "draft saved, 1 recipients, 2 attachments (3048 bytes), confirmed");
  EXPECT_EQ(result["attachments"][1], (json::Value{{"name", "b.bin"}, {"size_bytes", 2048}}));

  // A file this connection saved itself needs no approval from an agent that read nothing.
  const auto saved = h.folders->folder(MCPTaintTracker::key("agent", std::string("conn-1")));
  std::filesystem::create_directories(saved);
  std::ofstream(saved / "msg_1-0-report.pdf") << "pdf";
  args["attachments"] = {(saved / "msg_1-0-report.pdf").string()};
  h.call("create_draft", args);
  // Still 1 from the first draft, so the second draft raised no question.
  EXPECT_EQ(h.confirmer->writes.size(), 1u);
  EXPECT_EQ(h.audit->last().summary, "draft saved, 1 recipients, 1 attachments (3 bytes)");
}

TEST(MCPDraftTool, ChecksRecipientsRepliesAndTheSavedDraftsId) {
  ServiceHarness h;
  h.backend->addMessage("msg_1", "HOME@example.com", "A", "S", "B");
  // Differs from the draft's account in letter case only, and the reply to it is accepted at the
  // end, so accounts are compared without regard to case.
  h.backend->addMessage("msg_2", "Work@Example.com", "A", "S", "B");
  // A cc recipient doesn't make up for an empty to list.
  json::Value noTo = newMessage({});
  noTo["cc"] = {"c@x.com"};
  EXPECT_EQ(h.call("create_draft", noTo)["error"], "A draft needs at least one recipient in 'to'.");
  json::Value reply = newMessage();
  reply["in_reply_to"] = "msg_1";
  EXPECT_EQ(h.call("create_draft", reply)["error"],
            "The replied-to message belongs to a different account.");
  reply["in_reply_to"] = 5;
  EXPECT_EQ(h.call("create_draft", reply)["error"], "'message_id' must be a string.");
  reply["in_reply_to"] = "msg_2";
  // Stands for a save whose id isn't known yet. The reply then has no draft_id and tells the agent
  // not to save again, since a retry would make a second draft.
  h.backend->draftIDToReturn.reset();
  EXPECT_EQ(h.call("create_draft", reply),
            (json::Value{{"message", "Draft saved. It has not been sent. It will appear in Drafts "
                                     "once it reaches the server; do not save it again."}}));
  EXPECT_EQ(h.backend->createdDrafts.back().second, "msg_2");
}

TEST(MCPWorkflowTools, AskAfterMailWasReadFlagPausesAndRecordPreviews) {
  ServiceHarness h;
  h.call("create_workflow", {{"name", "x"}});
  EXPECT_EQ(h.audit->last().summary, "workflow tool");
  // The author reaches the handler from the session: the arguments of the call name none.
  EXPECT_EQ(std::get<2>(h.workflows->calls.back()), (WorkflowAuthor{"agent", "Agent One"}));

  h.readSomeMail();
  h.confirmer->script = {Outcome::declined};
  EXPECT_EQ(h.call("delete_workflow", {{"id", "w1"}}),
            (json::Value{{"message", "The user declined. Nothing was changed."},
                         {"status", "declined"}}));
  EXPECT_EQ(h.confirmer->writes.back().reason,
            "This session has read mail, so deleting a workflow needs your approval.");
  EXPECT_EQ(h.workflows->calls.size(), 1u)
      << "a declined workflow change never reaches the handler";
  EXPECT_EQ(h.audit->last().summary, "confirmation: declined");
  h.call("update_workflow", {{"id", "w1"}});
  EXPECT_EQ(h.audit->last().summary, "workflow tool, confirmed after reading mail");
  h.call("pause_workflow", {{"id", "w1"}});
  EXPECT_EQ(h.audit->last().summary, "workflow tool, flagged: session had read mail");
  // Deleting and updating each asked once; pausing went through with a flag only, so the count
  // stays at 2.
  EXPECT_EQ(h.confirmer->writes.size(), 2u);

  // A second harness, because the first session has already read mail and couldn't show what a
  // preview changes.
  ServiceHarness fresh;
  // The flag says whether the handler failed, and the text is its reply. A preview that matched
  // messages counts as reading mail, so the create_workflow call after it has to ask.
  fresh.workflows->next = {false, R"({"matched_count":3})"};
  fresh.call("preview_workflow");
  EXPECT_EQ(fresh.audit->last().summary, "workflow tool, session now mail-influenced");
  fresh.call("create_workflow");
  ASSERT_EQ(fresh.confirmer->writes.size(), 1u);
  EXPECT_EQ(fresh.confirmer->writes[0].mailRead,
            (std::vector<MCPMailRead>{{"preview", "workflow preview", ""}}));
  // With the flag set, the handler's text is passed on unchanged and the audit records an error.
  fresh.workflows->next = {true, R"({"error":"bad spec"})"};
  EXPECT_EQ(fresh.callFrame("list_workflows")["text"], R"({"error":"bad spec"})");
  EXPECT_EQ(fresh.audit->last().result, MCPResult::error);
}

} // namespace
} // namespace mcpkit
