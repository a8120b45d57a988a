/*
 * Checks how the workflow engine decides whether a message matches, from single plain conditions
 * through the two match modes with AI checks to the cached, rate-limited judgement. The first two
 * tests are tables that compare each row's message or match mode with an expected answer. A
 * scripted assistant stands in for the AI and records its calls, so the tests can tell what was
 * asked as well as what was decided. The last test passes one run state through several judge
 * calls, so its steps depend on their order.
 */
#include "Workflows/WorkflowEngine.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace workflow_matching_tests {

using namespace workflow_test;
using C = WorkflowCondition;

// The id and the subject "Quarterly report" are fixed here. The subject and text rows, and the
// "quarterly" condition of the match mode test, depend on that subject.
WorkflowMessage sender(std::string name, std::string address) {
  WorkflowMessage m = message("1", std::move(address), "Quarterly report");
  m.fromName = std::move(name);
  return m;
}

TEST(WorkflowMatching, PlainConditions) {
  // The umlauts matter: the first row looks for plain "bob" and must still find this name.
  WorkflowMessage base = sender("B\u00f6b M\u00fcller", "bob@mail.shop.example");
  base.to = {"Team-Leads@work.example", "me@example.com"};
  base.body = "Your invoice is attached.";
  // The four names cover the ways an extension can be present or absent. "Invoice.PDF" has one,
  // "notes" has no dot, ".bashrc" has its only dot in front, and "archive." has nothing after the
  // dot. The value "." must not match "archive." by comparing empty with empty.
  base.attachments = {"Invoice.PDF", "notes", ".bashrc", "archive."};
  base.threadID = "T1";
  struct Case {
    std::string what;
    WorkflowCondition condition;
    bool expected;
    WorkflowMessage message;
  };
  // Variants are copies, so base stays intact for the other rows. Without an address the sender
  // cannot be placed outside a domain, and the "outside: no sender" row expects false.
  WorkflowMessage noSender = base;
  noSender.fromEmail = "";
  WorkflowMessage read = base;
  read.unread = false;
  WorkflowMessage bare = base;
  bare.attachments.clear();
  // Domains match at label boundaries. In mail.shop.example the value "shop.example" begins after
  // a dot and matches, while "op.example" and "hop.example" begin inside a label and fail. The
  // text condition sees subject and body joined by a line feed, so "report\nyour" is found across
  // "Quarterly report" and "Your invoice".
  const std::vector<Case> cases{
      {"name without diacritics", C::from({"bob"}), true, base},
      {"domain", C::from({"shop.example"}), true, base},
      {"domain with @", C::from({"@shop.example"}), true, base},
      {"longer name with the same letters", C::from({"op.example"}), false, base},
      {"whole address with spaces and capitals", C::from({"  BOB@mail.shop.example "}), true, base},
      {"other whole address", C::from({"bob@shop.example"}), false, base},
      {"local part and @", C::from({"bob@"}), false, base},
      {"empty value", C::from({""}), false, base},
      {"empty list", C::from({}), false, base},
      {"from_domain sub-domain", C::fromDomain({"shop.example"}), true, base},
      {"from_domain wrapped in dots", C::fromDomain({".@shop.example."}), true, base},
      {"from_domain unrelated", C::fromDomain({"hop.example"}), false, base},
      {"outside: a sub-domain is inside", C::senderOutside({"shop.example"}), false, base},
      {"outside: unrelated", C::senderOutside({"work.example"}), true, base},
      {"outside: no sender", C::senderOutside({"work.example"}), false, noSender},
      {"to begins with Team", C::to({"team"}), true, base},
      {"to missing", C::to({"sales"}), false, base},
      {"subject", C::subject({"QUARTERLY"}), true, base},
      {"body", C::body({"invoice"}), true, base},
      {"text spans subject and body", C::text({"report\nyour"}), true, base},
      {"text in neither", C::text({"absent"}), false, base},
      {"kind with dot and capitals", C::attachmentKind({".PDF"}), true, base},
      {"kind of a name without extension", C::attachmentKind({"notes"}), false, base},
      {"kind of a hidden file", C::attachmentKind({"bashrc"}), false, base},
      {"kind value of a dot", C::attachmentKind({"."}), false, base},
      {"thread", C::inThread({"T1"}), true, base},
      {"thread case counts", C::inThread({"t1"}), false, base},
      {"has attachment", C::hasAttachment(), true, base},
      {"has none", C::hasAttachment(), false, bare},
      {"unread", C::unread(), true, base},
      {"read", C::unread(), false, read},
      {"classified never here", C::classified("x"), false, base},
  };
  // evaluate is called without an engine object and so has no assistant to ask, which is why the
  // classified row expects false.
  for (const Case& c : cases)
    EXPECT_EQ(WorkflowEngine::evaluate(c.condition, c.message), c.expected) << c.what;
}

TEST(WorkflowMatching, MatchModesAndTheAssistant) {
  const WorkflowMessage m = sender("Ana", "ana@shop.example");
  const auto yes = C::subject({"quarterly"});
  const auto no = C::subject({"absent"});
  const auto ai1 = C::classified("first");
  const auto ai2 = C::classified("second");
  // needed and asked differ on purpose. needed counts the AI checks that could be required once
  // plain conditions have had their say, and asked lists the categories really sent. With all and
  // {yes, ai1, ai2}, two are needed but only "first" is asked, because its false answer decides.
  struct Case {
    std::string what;
    WorkflowMatch match;
    std::vector<WorkflowCondition> conditions;
    bool withAssistant;
    bool useAI;
    bool matched;
    int64_t needed;
    std::vector<std::string> asked;
  };
  using M = WorkflowMatch;
  // An empty condition list matches in both modes. Leaving AI out is different: a lone AI
  // condition then gives true under all, where nothing is left to fail, and false under any, where
  // nothing is left to succeed.
  const std::vector<Case> cases{
      {"no conditions, all", M::all, {}, true, true, true, 0, {}},
      {"no conditions, any", M::any, {}, true, true, true, 0, {}},
      {"all: a false plain decides", M::all, {no, ai1}, true, true, false, 0, {}},
      {"any: a true plain decides", M::any, {yes, ai1}, true, true, true, 0, {}},
      {"all: first AI false ends it", M::all, {yes, ai1, ai2}, true, true, false, 2, {"first"}},
      {"any: asks until true", M::any, {no, ai1, ai2}, true, true, true, 2, {"first", "second"}},
      {"all: no assistant", M::all, {yes, ai1}, false, true, false, 1, {}},
      {"any: no assistant", M::any, {no, ai1}, false, true, false, 1, {}},
      {"AI left out: all", M::all, {ai1}, true, false, true, 1, {}},
      {"AI left out: any", M::any, {ai1}, true, false, false, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new assistant for each row keeps the calls of earlier rows out of asked.
    auto assistant = std::make_shared<ScriptedAssistant>();
    // "first" gets no and "second" gets yes, so all can stop after one call while any has to go on
    // to the second.
    assistant->onClassify = [](const WorkflowMessage&, const std::string& category) {
      return category == "second";
    };
    const WorkflowEngine engine(c.withAssistant ? assistant : nullptr, WorkflowLimits());
    const WorkflowSpec s =
        spec("S", WorkflowTrigger::onNewMessage(), c.conditions, {WorkflowAction::star()}, c.match);
    // The failure part stays empty in each row, also without an assistant: a check that cannot be
    // made counts as no match, not as an error.
    EXPECT_EQ(engine.matches(s, m, c.useAI), (WorkflowEngine::Match{c.matched, std::nullopt}));
    EXPECT_EQ(WorkflowEngine::aiCallsNeeded(s, m), c.needed);
    std::vector<std::string> asked;
    for (const auto& call : assistant->calls())
      asked.push_back(call.argument);
    EXPECT_EQ(asked, c.asked);
  }
}

// The exception must not leave matches. It becomes an unmatched result whose failure text names
// the category and carries the provider's description. The single recorded call shows that "other"
// is not tried after "receipt" has failed.
TEST(WorkflowMatching, AFailingAICheckStopsWithItsCategory) {
  auto assistant = std::make_shared<ScriptedAssistant>();
  assistant->onClassify = [](const WorkflowMessage&, const std::string&) -> bool {
    throw providerDown();
  };
  const WorkflowEngine engine(assistant, WorkflowLimits());
  const WorkflowSpec s =
      spec("S", WorkflowTrigger::onNewMessage(), {C::classified("receipt"), C::classified("other")},
           {WorkflowAction::star()});
  const WorkflowEngine::Match match = engine.matches(s, message("1", "a@x.example", "s"), true);
  EXPECT_FALSE(match.matched);
  EXPECT_EQ(match.failure, "AI check \"receipt\" failed: " + providerDown().errorDescription());
  EXPECT_EQ(assistant->count("classify"), 1u);
}

TEST(WorkflowMatching, TheJudgingRuleCachesReservesAndPauses) {
  auto assistant = std::make_shared<ScriptedAssistant>();
  assistant->onClassify = [](const WorkflowMessage&, const std::string&) { return true; };
  WorkflowLimits limits;
  // Three leaves room for one message with two AI conditions, but not for a second: 2 + 2 = 4.
  limits.aiCallsPerHour = 3;
  const WorkflowEngine engine(assistant, limits);
  // With any, the first yes settles the result, so the number of booked calls (2) can be told
  // apart from the number made (1).
  const Workflow w = activeWorkflow("wf", spec("Judged", WorkflowTrigger::onNewMessage(),
                                               {C::classified("a"), C::classified("b")},
                                               {WorkflowAction::star()}, WorkflowMatch::any));
  const WorkflowContext ctx = context(at("2025-03-03T12:00:00Z"));
  WorkflowRunState state;
  const WorkflowMessage m1 = message("m1", "a@x.example", "s");
  EXPECT_EQ(engine.judge(w, m1, "m1", state, ctx).kind, WorkflowEngine::Judgement::Kind::yes);
  // Both calls are booked although the first answer decided.
  EXPECT_EQ((*state.aiCalls)["wf"].size(), 2u);
  EXPECT_EQ(assistant->count("classify"), 1u);
  // The cache answers the same pair without the assistant, whatever the definition says now.
  Workflow changed = w;
  // This condition would not match the subject "s", so a yes can only come from the stored
  // verdict.
  changed.spec.conditions = {C::subject({"never"})};
  EXPECT_EQ(engine.judge(changed, m1, "m1", state, ctx).kind, WorkflowEngine::Judgement::Kind::yes);
  EXPECT_EQ(assistant->count("classify"), 1u);
  // Two more calls do not fit into 3.
  const WorkflowEngine::Judgement paused =
      engine.judge(w, message("m2", "a@x.example", "s"), "m2", state, ctx);
  // A fatal assertion, because the lines below dereference the record that comes with a pause.
  ASSERT_EQ(paused.kind, WorkflowEngine::Judgement::Kind::paused);
  EXPECT_EQ(paused.record->outcome, WorkflowRunRecord::Outcome::rateLimited);
  // The pause concerns the workflow as a whole, so its record names no message.
  EXPECT_FALSE(paused.record->messageID);
  EXPECT_FALSE(paused.record->subject);
  EXPECT_EQ(paused.record->detail, "Paused: rate limit. This workflow's AI checks are limited to "
                                   "3 an hour; it carries on when the hour has room");
  EXPECT_EQ(paused.record->workflowName, "Judged");
  EXPECT_EQ(paused.record->date, ctx.now);
  // No verdict is stored for m2. A stored one would answer later calls from the cache, and the
  // message would not be judged once there is room again.
  EXPECT_FALSE(state.evaluations->contains("wf#m2"));
}

} // namespace workflow_matching_tests
} // namespace zarodido
