/*
 * Checks which messages a workflow preview lists, in what order and with which notes, for
 * new-mail, schedule and no-reply triggers. Messages are built by their age before one fixed
 * moment, which is also handed to the engine as the current time, so window edges can be tested to
 * the second. Mail and thread heads go in as separate lists, and results are compared by message
 * id.
 */
#include "Workflows/WorkflowEngine.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace workflow_preview_tests {

using namespace workflow_test;
using C = WorkflowCondition;

// Noon lies after the 08:00 of the schedule used below, so the next run falls on the following
// day.
const Date now = at("2025-03-05T12:00:00Z");
const std::string aiNotEvaluated =
    "AI conditions were not evaluated in this preview (it would send each message's text to the "
    "AI provider); the list shows what the other conditions match.";
const std::string noProvider = "No AI provider is set up, so the AI condition will never match.";
const std::string newMailNote =
    "Looked at mail from the last 30 days. It would act on new mail only, not these messages.";

std::vector<std::string> idsOf(const std::vector<WorkflowMessage>& messages) {
  std::vector<std::string> out;
  for (const WorkflowMessage& m : messages)
    out.push_back(m.id);
  return out;
}

// A larger number of seconds means an older message. The subject "Order" is what the "order"
// conditions of the later tests match.
WorkflowMessage aged(std::string id, double seconds) {
  return message(std::move(id), "a@shop.example", "Order", now.addingTimeInterval(-seconds));
}

TEST(WorkflowPreview, AIConditionsAndTheirNotes) {
  // The AI check is the only condition. Left out, it leaves all with nothing to fail, so both
  // messages are listed, and any with nothing to succeed, so none is.
  const WorkflowSpec all = spec("S", WorkflowTrigger::onNewMessage(), {C::classified("receipt")},
                                {WorkflowAction::star()});
  WorkflowSpec any = all;
  any.match = WorkflowMatch::any;
  const std::vector<WorkflowMessage> mail{aged("1", 10), aged("2", 20)};
  auto assistant = std::make_shared<ScriptedAssistant>();
  assistant->onClassify = [](const WorkflowMessage&, const std::string&) { return true; };
  const WorkflowEngine withAI(assistant, WorkflowLimits());
  const WorkflowEngine withoutAI(nullptr, WorkflowLimits());

  // The last argument decides whether AI may be used. With false the assistant must stay
  // untouched, as the empty call list below confirms.
  WorkflowPreview p = withAI.preview(all, mail, {}, context(now), false);
  EXPECT_EQ(idsOf(p.matched), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(p.notes, (std::vector<std::string>{aiNotEvaluated, newMailNote}));
  EXPECT_TRUE(withAI.preview(any, mail, {}, context(now), false).matched.empty());
  EXPECT_TRUE(assistant->calls().empty());

  p = withoutAI.preview(all, mail, {}, context(now), false);
  EXPECT_EQ(p.notes.front(), noProvider);
  EXPECT_EQ(p.matched.size(), 2u);
  // Asking for AI without a provider makes the check fail for each message, whereas leaving AI out
  // listed both.
  EXPECT_TRUE(withoutAI.preview(all, mail, {}, context(now), true).matched.empty());

  p = withAI.preview(all, mail, {}, context(now), true);
  EXPECT_EQ(p.matched.size(), 2u);
  EXPECT_EQ(p.notes, std::vector<std::string>{newMailNote});
  // One call for each of the two messages; the earlier previews added none.
  EXPECT_EQ(assistant->count("classify"), 2u);
}

TEST(WorkflowPreview, WindowsByTrigger) {
  const WorkflowSpec fresh =
      spec("S", WorkflowTrigger::onNewMessage(), {C::subject({"order"})}, {WorkflowAction::star()});
  const WorkflowSpec digest = spec("S", WorkflowTrigger::onSchedule({8, 0, {}}),
                                   {C::subject({"order"})}, {WorkflowAction::digest("D")});
  const WorkflowSpec waiting =
      spec("S", WorkflowTrigger::onNoReply(48), {}, {WorkflowAction::remind()});
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  // Two pairs, each one second apart at an edge: 86,400 seconds are 24 hours and 2,592,000 are 30
  // days. The 30-day edge is included, since "window-start" is listed. The 24-hour edge is not,
  // since "day-exact" is missing from the digest.
  std::vector<WorkflowMessage> mail{aged("day-exact", 86'400), aged("day-in", 86'399),
                                    aged("window-start", 2'592'000), aged("too-old", 2'592'001)};
  WorkflowMessage mine = aged("mine", 10);
  // Ten seconds old and with a matching subject, so only its being the user's own keeps it out of
  // both lists.
  mine.isFromMe = true;
  mail.push_back(mine);
  EXPECT_EQ(idsOf(engine.preview(fresh, mail, {}, context(now), false).matched),
            (std::vector<std::string>{"day-in", "day-exact", "window-start"}));
  const WorkflowPreview scheduled = engine.preview(digest, mail, {}, context(now), false);
  EXPECT_EQ(idsOf(scheduled.matched), std::vector<std::string>{"day-in"});
  EXPECT_EQ(scheduled.nextRun, at("2025-03-06T08:00:00Z"));
  EXPECT_EQ(scheduled.notes,
            std::vector<std::string>{"These are the messages from the last 24 hours that a digest "
                                     "would include."});
  EXPECT_FALSE(engine.preview(fresh, mail, {}, context(now), false).nextRun);

  const auto head = [](std::string id, double hours, bool mine) {
    WorkflowMessage m = aged(std::move(id), hours * 3600);
    m.isFromMe = mine;
    return m;
  };
  // The wait is 48 hours and the window after it 720, and both edges are included: 48 and 768
  // hours are listed. "past" is 0.001 hours, or 3.6 seconds, too old. "theirs" is within the
  // range, but its last message is not the user's, so nobody is keeping the user waiting for a
  // reply.
  const std::vector<WorkflowMessage> heads{
      head("47h", 47, true), head("48h", 48, true), head("edge", 48 + 720, true),
      head("past", 48 + 720 + 0.001, true), head("theirs", 60, false)};
  // The mail list is empty, so the matches can only come from the thread heads.
  const WorkflowPreview followUps = engine.preview(waiting, {}, heads, context(now), false);
  EXPECT_EQ(idsOf(followUps.matched), (std::vector<std::string>{"48h", "edge"}));
  EXPECT_EQ(followUps.notes,
            std::vector<std::string>{"These threads are already waiting on a reply and would be "
                                     "resurfaced first."});
}

TEST(WorkflowPreview, TheCapCountsExaminedMessagesAndAccountsFilter) {
  const WorkflowSpec fresh = spec("S", WorkflowTrigger::onNewMessage(), {C::subject({"order"})},
                                  {WorkflowAction::draftReply("a", std::nullopt)});
  std::vector<WorkflowMessage> mail;
  // The ages are equal, so the user's own 500 messages stay in front. They are not matched but
  // still use up the default cap, which leaves the first preview empty.
  for (int i = 0; i < 600; ++i) {
    WorkflowMessage m = aged(std::to_string(i), 100);
    m.isFromMe = i < 500;
    mail.push_back(m);
  }
  WorkflowEngine engine(nullptr, WorkflowLimits());
  const WorkflowPreview capped = engine.preview(fresh, mail, {}, context(now), false);
  EXPECT_TRUE(capped.matched.empty());
  EXPECT_EQ(capped.notes.back(), "Drafts are saved for you to review. Nothing is sent.");
  // A caller that reads a whole window raises the cap: the 100 after the user's own are examined.
  engine.previewExamined = 600;
  EXPECT_EQ(engine.preview(fresh, mail, {}, context(now), false).matched.size(), 100u);
  // 550 examined less the user's own 500 leaves 50.
  engine.previewExamined = 550;
  EXPECT_EQ(engine.preview(fresh, mail, {}, context(now), false).matched.size(), 50u);

  WorkflowSpec limited = fresh;
  limited.accounts = {"home"};
  // Two drafts, so that the note about drafts could appear twice; it must appear once.
  limited.actions = {WorkflowAction::draftReply("a", std::nullopt),
                     WorkflowAction::draftReply("b", std::nullopt)};
  WorkflowMessage home = aged("home", 10);
  home.account = "home";
  WorkflowMessage secret = aged("secret", 5);
  secret.account = "secret";
  WorkflowContext ctx = context(now);
  // The exclusion holds in both previews below, also in the one whose workflow names no accounts
  // and so takes in the others.
  ctx.excludedAccounts = {"secret"};
  const WorkflowPreview p =
      engine.preview(limited, {aged("work", 5), home, secret}, {}, ctx, false);
  EXPECT_EQ(idsOf(p.matched), std::vector<std::string>{"home"});
  EXPECT_EQ(std::count(p.notes.begin(), p.notes.end(),
                       "Drafts are saved for you to review. Nothing is sent."),
            1);
  WorkflowSpec everywhere = fresh;
  EXPECT_EQ(
      idsOf(engine.preview(everywhere, {aged("work", 5), home, secret}, {}, ctx, false).matched),
      (std::vector<std::string>{"work", "home"}));
}

TEST(WorkflowPreview, NewestFirstAndStable) {
  const WorkflowSpec fresh =
      spec("S", WorkflowTrigger::onNewMessage(), {C::subject({"order"})}, {WorkflowAction::star()});
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  // "tie-a" and "tie-b" have the same age and must keep the order in which they were passed, so
  // the sort has to be stable.
  const WorkflowPreview p = engine.preview(
      fresh, {aged("old", 300), aged("tie-a", 100), aged("new", 10), aged("tie-b", 100)}, {},
      context(now), false);
  EXPECT_EQ(idsOf(p.matched), (std::vector<std::string>{"new", "tie-a", "tie-b", "old"}));
}

} // namespace workflow_preview_tests
} // namespace zarodido
