/*
 * Feeds small batches of mail through WorkflowEngine::process and checks the effects and records
 * it returns, along with what it writes into the WorkflowRunState it is given. That state is the
 * memory between calls: handled messages, cached verdicts, and the times of AI calls and effects.
 * Several tests therefore call process twice with the same state and move the clock forward
 * through the context. Where a verdict or draft needs AI, a ScriptedAssistant stands in, and its
 * callbacks decide whether the call answers, fails or is cancelled.
 */
#include "Workflows/WorkflowEngine.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace workflow_process_tests {

using namespace workflow_test;
using Outcome = WorkflowRunRecord::Outcome;

// A fixed clock. The tests place earlier calls and later passes as offsets from it, so hour
// windows do not depend on when the tests run.
const Date now = at("2025-03-03T12:00:00Z");

// The result is active and approved as it stands. A test that changes spec afterwards must copy it
// into approvedSpec as well, or the engine leaves the workflow out.
Workflow labeler(std::string id = "wf", std::vector<WorkflowCondition> conditions = {
                                            WorkflowCondition::fromDomain({"shop.example"})}) {
  return activeWorkflow(std::move(id),
                        spec("Receipts", WorkflowTrigger::onNewMessage(), std::move(conditions),
                             {WorkflowAction::applyLabel("Receipts")}));
}

// The sender's domain matches the default condition of labeler, so this message and that workflow
// together give one label effect.
WorkflowMessage shopMail(std::string id) {
  return message(std::move(id), "orders@shop.example", "Your order");
}

// Gives "workflow:message" for label effects and skips other kinds. The order of the report is
// kept, so comparing the result checks order as well as content.
std::vector<std::string> labelledIDs(const WorkflowRunReport& report) {
  std::vector<std::string> out;
  for (const WorkflowPlannedEffect& planned : report.effects)
    if (const auto* label = planned.effect.as<WorkflowEffect::ApplyLabel>())
      out.push_back(planned.workflowID + ":" + label->messageID);
  return out;
}

TEST(WorkflowProcess, NothingToDoChangesNothing) {
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  WorkflowRunState state;
  EXPECT_TRUE(engine.process({}, {labeler()}, state, context(now)).records.empty());
  EXPECT_TRUE(engine.process({shopMail("1")}, {}, state, context(now)).records.empty());
  // Equality with a fresh state is strict: an optional map that had been created but left empty
  // would already make the two differ.
  EXPECT_EQ(state, WorkflowRunState());
}

// Six workflows are held back, each for one reason of its own. The message matches the condition
// of all six, so a broken check would show up as an effect.
TEST(WorkflowProcess, OnlyActiveWorkflowsApprovedAsTheyStandRun) {
  Workflow paused = labeler("paused");
  paused.status = WorkflowStatus::paused;
  Workflow pending = labeler("pending");
  pending.status = WorkflowStatus::pendingApproval;
  Workflow edited = labeler("edited");
  // Changes spec and leaves approvedSpec alone, so the two no longer agree although the status is
  // still active.
  edited.spec.name = "Edited after approval";
  Workflow neverApproved = labeler("never");
  neverApproved.approvedSpec.reset();
  Workflow scheduled = labeler("scheduled");
  scheduled.spec.trigger = WorkflowTrigger::onSchedule({8, 0, {}});
  // With the approval brought up to date, the trigger is the one thing left that keeps this
  // workflow out of a new-message pass.
  scheduled.approvedSpec = scheduled.spec;
  Workflow noReply = labeler("noreply");
  noReply.spec.trigger = WorkflowTrigger::onNoReply(24);
  noReply.approvedSpec = noReply.spec;
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  WorkflowRunState state;
  const WorkflowRunReport report =
      engine.process({shopMail("1")}, {paused, pending, edited, neverApproved, scheduled, noReply},
                     state, context(now));
  EXPECT_TRUE(report.effects.empty());
  EXPECT_TRUE(report.records.empty());
  // Being held back leaves no trace: no record, no cached verdict, and the message is not marked
  // as handled.
  EXPECT_EQ(state, WorkflowRunState());
}

// Two workflows see the same five messages. One is limited to an account and the other takes any
// account that the context does not exclude.
TEST(WorkflowProcess, SkipsOwnMailHandledMailAndOtherAccounts) {
  Workflow limited = labeler("limited");
  limited.spec.accounts = {"work"};
  limited.approvedSpec = limited.spec;
  WorkflowMessage mine = shopMail("mine");
  mine.isFromMe = true;
  WorkflowMessage home = shopMail("home");
  home.account = "home";
  WorkflowMessage secret = shopMail("secret");
  secret.account = "secret";
  WorkflowRunState state;
  // Handled messages are kept per workflow, so "done" has to be marked once for each of the two.
  state.markHandled("done", "limited");
  state.markHandled("done", "all");
  WorkflowContext ctx = context(now);
  ctx.excludedAccounts = {"secret"};
  auto assistant = std::make_shared<ScriptedAssistant>();
  const WorkflowEngine engine(assistant, WorkflowLimits());
  const WorkflowRunReport report =
      engine.process({mine, shopMail("done"), home, secret, shopMail("new")},
                     {limited, labeler("all")}, state, ctx);
  // The limited workflow passes over "home" because of its account list, while "all" has no list
  // and takes it. Own mail, handled mail and the excluded account drop out for both.
  EXPECT_EQ(labelledIDs(report), (std::vector<std::string>{"limited:new", "all:home", "all:new"}));
  // No verdict is stored under "all" for these three, as they are passed over without being
  // judged.
  EXPECT_FALSE(state.evaluations->contains("all#mine"));
  EXPECT_FALSE(state.evaluations->contains("all#done"));
  EXPECT_FALSE(state.evaluations->contains("all#secret"));
  // "done" was there from the setup; "home" and "new" are appended in the order of the batch.
  EXPECT_EQ(state.handled.at("all"), (std::vector<std::string>{"done", "home", "new"}));
}

TEST(WorkflowProcess, PlainVerdictsAreCachedWithoutReservingAI) {
  auto assistant = std::make_shared<ScriptedAssistant>();
  const WorkflowEngine engine(assistant, WorkflowLimits());
  WorkflowRunState state;
  engine.process({message("1", "x@else.example", "s")}, {labeler()}, state, context(now));
  // Verdicts are keyed by workflow id, "#" and message id. The sender is not from shop.example, so
  // the cached answer is no, stamped with the time of the context.
  EXPECT_EQ(state.evaluations->at("wf#1"), (WorkflowEvaluation{false, now}));
  // The map of AI calls is not even created, although an assistant is present, because a domain
  // condition is decided without it.
  EXPECT_FALSE(state.aiCalls);
  // A message that does not match is remembered through its verdict and not as handled.
  EXPECT_FALSE(state.handled.contains("wf"));
}

TEST(WorkflowProcess, AnUsedUpAllowanceStopsOnlyThatWorkflowForThisCall) {
  auto assistant = std::make_shared<ScriptedAssistant>();
  assistant->onClassify = [](const WorkflowMessage&, const std::string&) { return true; };
  const WorkflowEngine engine(assistant, WorkflowLimits());
  Workflow judged = activeWorkflow("judged", spec("Judged", WorkflowTrigger::onNewMessage(),
                                                  {WorkflowCondition::classified("receipt")},
                                                  {WorkflowAction::star()}));
  // Twenty-nine calls made 100 seconds ago leave room for exactly one more under the limit of 30
  // an hour.
  WorkflowRunState state;
  state.aiCalls.emplace();
  (*state.aiCalls)["judged"] = std::vector<Date>(29, now.addingTimeInterval(-100));
  const WorkflowRunReport report = engine.process({shopMail("1"), shopMail("2"), shopMail("3")},
                                                  {judged, labeler("plain")}, state, context(now));
  // Five records: one applied and one rate limit for "judged", then three for "plain". Message 3
  // gets no record from "judged", since the pause is reported once for the call.
  ASSERT_EQ(report.records.size(), 5u);
  EXPECT_EQ(report.records[0].outcome, Outcome::applied); // judged:1 used the 30th call
  EXPECT_EQ(report.records[1].outcome, Outcome::rateLimited);
  // The pause concerns the workflow as a whole, so the record names no message.
  EXPECT_FALSE(report.records[1].messageID);
  EXPECT_EQ(report.records[1].detail,
            "Paused: rate limit. This workflow's AI checks are limited to 30 an hour; it carries "
            "on when the hour has room");
  for (int i = 2; i < 5; ++i)
    EXPECT_EQ(report.records[static_cast<std::size_t>(i)].workflowID, "plain");
  // Messages 2 and 3 must stay out of the handled list, or the later pass would never judge them.
  EXPECT_EQ(state.handled.at("judged"), std::vector<std::string>{"1"});
  // An hour later the rest is judged.
  const WorkflowRunReport later =
      engine.process({shopMail("1"), shopMail("2"), shopMail("3")}, {judged}, state,
                     context(now.addingTimeInterval(3600)));
  // By now the 29 old calls are 3700 seconds old and no longer count, so messages 2 and 3 both go
  // through. Message 1 is already handled.
  EXPECT_EQ(later.effects.size(), 2u);
}

TEST(WorkflowProcess, FailuresAreRecordedAndRetriedAndHeldBackActionsRunAgainFromTheCache) {
  auto assistant = std::make_shared<ScriptedAssistant>();
  // Captured by reference in the callback, so clearing it further down brings the provider back
  // without building a new engine.
  bool down = true;
  assistant->onClassify = [&](const WorkflowMessage& m, const std::string&) -> bool {
    if (down && m.id == "1")
      throw providerDown();
    return true;
  };
  const WorkflowEngine engine(assistant, WorkflowLimits());
  const Workflow judged = activeWorkflow("wf", spec("Judged", WorkflowTrigger::onNewMessage(),
                                                    {WorkflowCondition::classified("receipt")},
                                                    {WorkflowAction::star()}));
  WorkflowRunState state;
  WorkflowRunReport report =
      engine.process({shopMail("1"), shopMail("2")}, {judged}, state, context(now));
  ASSERT_EQ(report.records.size(), 2u);
  // The failure on message 1 is recorded and the pass goes on to message 2.
  EXPECT_EQ(report.records[0].outcome, Outcome::failed);
  EXPECT_EQ(report.records[0].messageID, "1");
  EXPECT_EQ(report.records[0].subject, "Your order");
  EXPECT_EQ(report.records[0].detail,
            "AI check \"receipt\" failed: " + providerDown().errorDescription());
  EXPECT_EQ(report.records[1].outcome, Outcome::applied);
  // A provider that is down is reported in the record but leaves the failure counts unset.
  EXPECT_FALSE(state.failures);
  down = false;
  report = engine.process({shopMail("1"), shopMail("2")}, {judged}, state, context(now));
  // One effect, for message 1. Message 2 was handled in the first pass and does not run twice.
  EXPECT_EQ(report.effects.size(), 1u);
  // Three reservations: message 1 while the provider was down, message 2, then message 1 again. A
  // failed check still uses up a call.
  EXPECT_EQ((*state.aiCalls)["wf"].size(), 3u);

  // A verdict of yes whose actions were held back runs the actions again without AI.
  WorkflowRunState held;
  // Starts with a cached yes but no handled entry, which is how a message looks after its actions
  // were held back.
  held.recordEvaluation("3", "wf", true, now, 100);
  // Sixty effects ten seconds ago fill the allowance for effects, so the star has to wait even
  // though the verdict is known.
  held.recentEffects["wf"] = std::vector<Date>(60, now.addingTimeInterval(-10));
  report = engine.process({shopMail("3")}, {judged}, held, context(now));
  EXPECT_EQ(report.records.front().outcome, Outcome::rateLimited);
  EXPECT_FALSE(held.handled.contains("wf"));
  // The count is taken before the later pass, so the comparison below shows that the cached yes
  // was used without asking the assistant again.
  const std::size_t calls = assistant->count("classify");
  report = engine.process({shopMail("3")}, {judged}, held, context(now.addingTimeInterval(3600)));
  EXPECT_EQ(report.effects.size(), 1u);
  EXPECT_EQ(assistant->count("classify"), calls);
  EXPECT_EQ(held.handled.at("wf"), std::vector<std::string>{"3"});
}

// A cancelled call leaves process as an exception, unlike a provider failure, which becomes a
// record.
TEST(WorkflowProcess, CancellationStopsThePassWithoutCountingAFailure) {
  auto assistant = std::make_shared<ScriptedAssistant>();
  assistant->onDraft = [](const WorkflowMessage&, const std::string&) -> std::string {
    throw MailError::cancelled();
  };
  const WorkflowEngine engine(assistant, WorkflowLimits());
  const Workflow drafter = activeWorkflow(
      "wf", spec("Reply", WorkflowTrigger::onNewMessage(), {WorkflowCondition::subject({"order"})},
                 {WorkflowAction::draftReply(std::nullopt, "Thank them")}));
  WorkflowRunState state;
  EXPECT_THROW(engine.process({shopMail("1"), shopMail("2")}, {drafter}, state, context(now)),
               MailError);
  EXPECT_FALSE(state.failures);
  EXPECT_FALSE(state.handled.contains("wf"));
  // One draft was asked for, so the second message was not tried after the first was cancelled.
  EXPECT_EQ(assistant->count("draftReply"), 1u);
}

// Workflows form the outer loop and messages the inner one, for effects and records alike.
TEST(WorkflowProcess, ReportsFollowWorkflowThenMessageOrder) {
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  WorkflowRunState state;
  const WorkflowRunReport report = engine.process(
      {shopMail("1"), shopMail("2")}, {labeler("a"), labeler("b")}, state, context(now));
  EXPECT_EQ(labelledIDs(report), (std::vector<std::string>{"a:1", "a:2", "b:1", "b:2"}));
  std::vector<std::string> records;
  for (const WorkflowRunRecord& record : report.records)
    records.push_back(record.workflowID + ":" + *record.messageID);
  // The loop above dereferences messageID, which a rate limit record does not have, so this test
  // relies on its four effects staying within the limits.
  EXPECT_EQ(records, (std::vector<std::string>{"a:1", "a:2", "b:1", "b:2"}));
}

} // namespace workflow_process_tests
} // namespace zarodido
