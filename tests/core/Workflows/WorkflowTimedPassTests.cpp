/*
 * Runs WorkflowEngine::tick at chosen moments and checks what timed workflows plan, record and
 * remember. tick takes incoming mail, the newest messages of threads, the workflows, a
 * WorkflowRunState and a context with the time; it returns a report and updates the state in
 * place. Several tests pass one state through successive ticks, so their order matters: a later
 * tick is judged by what earlier ones stored about handled threads, AI answers, drafts and served
 * digests. Follow-ups read the thread messages, digests read the mail. runDays repeats ticks on a
 * manual clock to cross daylight-saving changes.
 */
#include "Support/Concurrency/Clock.h"
#include "Workflows/WorkflowEngine.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace workflow_timed_pass_tests {

using namespace workflow_test;
using Outcome = WorkflowRunRecord::Outcome;
using C = WorkflowCondition;

// ---- no_reply --------------------------------------------------------------------------------

const Date noon = at("2025-03-10T12:00:00Z");

// Builds the newest message of a thread, sent hoursAgo before noon. Fractions work: 47 + 59.0 / 60
// is one minute short of 48 hours. A test that wants a second message in the same thread
// overwrites threadID afterwards.
WorkflowMessage head(std::string id, double hoursAgo, bool mine = true) {
  WorkflowMessage m = message(std::move(id), "me@work.example", "Proposal",
                              noon.addingTimeInterval(-hoursAgo * 3600));
  // Reads m.id because id was moved into message() above and its value can no longer be relied on.
  m.threadID = "T-" + m.id;
  m.isFromMe = mine;
  m.to = {"client@x.example"};
  return m;
}

// A follow-up on the user's mail left unanswered for 48 hours. Without conditions the trigger and
// accounts decide alone and no assistant is needed. The fixed id "nudge" is the key the tests look
// up in the state.
Workflow nudge(std::vector<WorkflowCondition> conditions = {}) {
  return activeWorkflow("nudge", spec("Nudge", WorkflowTrigger::onNoReply(48),
                                      std::move(conditions), {WorkflowAction::remind()}));
}

// Collects message ids in report order. as<> gives a null pointer for another kind of effect, so
// drafts are passed over.
std::vector<std::string> resurfaced(const WorkflowRunReport& report) {
  std::vector<std::string> out;
  for (const WorkflowPlannedEffect& planned : report.effects)
    if (const auto* r = planned.effect.as<WorkflowEffect::Resurface>())
      out.push_back(r->messageID);
  return out;
}

// Six heads around both ends of the age window. For a 48-hour trigger it runs from 48 to 768 hours
// (48 + 720), both ends included: 47 h 59 min is too young, one second over 768 h too old.
// "theirs" fails because the last word is not the user's, "home" because the workflow is limited
// to the work account.
TEST(WorkflowTimedPass, NoReplyCandidatesByAgeSenderAndAccount) {
  WorkflowMessage home = head("home", 50);
  home.account = "home";
  const std::vector<WorkflowMessage> heads{
      head("young", 47 + 59.0 / 60),       head("exact", 48),         head("edge", 48 + 720),
      head("past", 48 + 720 + 1.0 / 3600), head("theirs", 60, false), home};
  Workflow limited = nudge();
  limited.spec.accounts = {"work"};
  // The approved copy has to follow the change to accounts. A workflow whose spec differs from its
  // approvedSpec does not run, and this test would then find no effects.
  limited.approvedSpec = limited.spec;
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  WorkflowRunState state;
  const WorkflowRunReport report = engine.tick({}, heads, {limited}, state, context(noon));
  EXPECT_EQ(resurfaced(report), (std::vector<std::string>{"exact", "edge"}));
  // An entry joins thread id and message id with "#", so it stands for one message in a thread,
  // not for the thread as a whole.
  EXPECT_EQ(state.handled.at("nudge"), (std::vector<std::string>{"T-exact#exact", "T-edge#edge"}));
  // The same heads on the next pass: handled, nothing again.
  EXPECT_TRUE(engine.tick({}, heads, {limited}, state, context(noon.addingTimeInterval(10)))
                  .effects.empty());
  // The user writes again: the head has a new id and is followed up afresh once old enough.
  WorkflowMessage again = head("again", 48);
  // With the thread of "exact" but a new message id the key becomes T-exact#again, which the
  // stored T-exact#exact does not block.
  again.threadID = "T-exact";
  EXPECT_EQ(resurfaced(engine.tick({}, {again}, {limited}, state, context(noon))),
            std::vector<std::string>{"again"});
}

// The steps build on each other: the failure must leave nothing cached, or the second tick would
// not ask again, and the second tick must store the "no" that the third relies on.
TEST(WorkflowTimedPass, NoReplyJudgementsAreCachedFailuresRetriedAndAllowancePauses) {
  auto assistant = std::make_shared<ScriptedAssistant>();
  bool fail = true;
  // Captures fail by reference, so flipping the flag below changes the assistant the engine
  // already holds.
  assistant->onClassify = [&](const WorkflowMessage& m, const std::string&) -> bool {
    if (fail)
      throw providerDown();
    return m.id == "yes";
  };
  const WorkflowEngine engine(assistant, WorkflowLimits());
  const Workflow judged = nudge({C::classified("waiting")});
  WorkflowRunState state;
  WorkflowRunReport report = engine.tick({}, {head("yes", 50)}, {judged}, state, context(noon));
  ASSERT_EQ(report.records.size(), 1u);
  EXPECT_EQ(report.records.front().outcome, Outcome::failed);
  EXPECT_EQ(report.records.front().messageID, "yes");
  // The optional stays unset: a failed judgement counts neither as a match nor as a miss, so the
  // head is asked about again in the next tick.
  EXPECT_FALSE(state.evaluations);
  fail = false;
  report = engine.tick({}, {head("yes", 50), head("no", 50)}, {judged}, state, context(noon));
  EXPECT_EQ(resurfaced(report), std::vector<std::string>{"yes"});
  // The key puts the workflow id before thread and message id. A "no" is stored as well, which
  // spares the assistant the same question later.
  EXPECT_FALSE(state.evaluations->at("nudge#T-no#no").matched);
  const std::size_t calls = assistant->count("classify");
  engine.tick({}, {head("no", 50)}, {judged}, state, context(noon));
  EXPECT_EQ(assistant->count("classify"), calls);

  // 29 of 30 used and two AI conditions per head: paused, no more heads this pass.
  const Workflow two = nudge({C::classified("a"), C::classified("b")});
  // A separate state with 29 calls made a minute ago. One head needs two more, and 29 + 2 = 31
  // exceeds 30, so the workflow pauses although one call is left. The single record shows that h2
  // was not tried after h1.
  WorkflowRunState busy;
  busy.aiCalls.emplace();
  (*busy.aiCalls)["nudge"] = std::vector<Date>(29, noon.addingTimeInterval(-60));
  report = engine.tick({}, {head("h1", 50), head("h2", 50)}, {two}, busy, context(noon));
  ASSERT_EQ(report.records.size(), 1u);
  EXPECT_EQ(report.records.front().outcome, Outcome::rateLimited);
  // The pause concerns the workflow and not a message, so the record carries neither id nor
  // subject.
  EXPECT_FALSE(report.records.front().messageID);
  EXPECT_FALSE(report.records.front().subject);
}

// The head is old enough to be followed up, so each of the four workflows is barred by its own
// state: paused, awaiting approval, changed since approval, or triggered by new mail instead of
// time.
TEST(WorkflowTimedPass, OnlyActiveApprovedWorkflowsRunAndEmptyPassesChangeNothing) {
  Workflow paused = nudge();
  paused.status = WorkflowStatus::paused;
  Workflow pending = nudge();
  pending.status = WorkflowStatus::pendingApproval;
  Workflow edited = nudge();
  // approvedSpec keeps the old name. A difference in the name alone is enough to stop the
  // workflow.
  edited.spec.name = "Edited";
  Workflow fresh = nudge();
  fresh.spec.trigger = WorkflowTrigger::onNewMessage();
  // Approved as it stands, so it is the trigger that keeps this one idle and not a missing
  // approval.
  fresh.approvedSpec = fresh.spec;
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  WorkflowRunState state;
  EXPECT_TRUE(
      engine.tick({}, {head("h", 50)}, {paused, pending, edited, fresh}, state, context(noon))
          .records.empty());
  EXPECT_TRUE(engine.tick({}, {}, {nudge()}, state, context(noon)).records.empty());
  // The nudge in the second tick could run but had no heads. That pass, too, must leave the state
  // equal to a new one.
  EXPECT_EQ(state, WorkflowRunState());
}

// The head is the user's own message, so the draft takes its recipients from the head's "to" list;
// answering the sender would address the user. The placeholder in the body is filled with the
// user's first name.
TEST(WorkflowTimedPass, ANoReplyDraftGoesToTheThreadsRecipients) {
  const Workflow drafter = activeWorkflow(
      "nudge",
      spec("Nudge", WorkflowTrigger::onNoReply(48), {},
           {WorkflowAction::draftReply("Any news, {{my_first_name}} here?", std::nullopt)}));
  WorkflowMessage sent = head("h", 49);
  sent.fromEmail = "noreply-me@work.example"; // the user's own mail is never a no-reply sender
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  WorkflowRunState state;
  const WorkflowRunReport report = engine.tick({}, {sent}, {drafter}, state, context(noon));
  ASSERT_EQ(report.effects.size(), 1u);
  const WorkflowDraft& draft =
      report.effects.front().effect.as<WorkflowEffect::CreateDraft>()->draft;
  EXPECT_EQ(draft.to, std::vector<std::string>{"client@x.example"});
  EXPECT_EQ(draft.body, "Any news, Ana here?");
}

// The exclusion comes from the context, as neither workflow limits its accounts. The secret head
// is 50 hours old and the secret news lies within the 24 hours before 08:00 with a fitting
// subject, so nothing but the exclusion keeps them out.
TEST(WorkflowTimedPass, AccountsExcludedFromAgentAccessAreNeverActedOn) {
  WorkflowMessage secretHead = head("secret", 50);
  secretHead.account = "secret";
  WorkflowMessage secretNews = message("n-secret", "desk@paper.example", "Daily news",
                                       at("2025-03-10T07:00:00Z"));
  secretNews.account = "secret";
  const Workflow digest = activeWorkflow(
      "digest",
      spec("Daily", WorkflowTrigger::onSchedule({8, 0, {}}), {C::subject({"news"})},
           {WorkflowAction::digest("Morning")}),
      at("2025-03-01T07:00:00Z"));
  WorkflowContext ctx = context(noon);
  ctx.excludedAccounts = {"secret"};
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  WorkflowRunState state;
  const WorkflowRunReport report =
      engine.tick({secretNews}, {secretHead, head("work", 50)}, {nudge(), digest}, state, ctx);
  EXPECT_EQ(resurfaced(report), std::vector<std::string>{"work"});
  ASSERT_EQ(report.records.size(), 2u);
  // The digest workflow still ran for its 08:00 occurrence and left a record. Had the secret
  // message counted, this would report a digest of one message.
  EXPECT_EQ(report.records[1].detail, "No matching mail since the last digest");
}

// ---- Digests -----------------------------------------------------------------------------------

Workflow dailyDigest(std::string id = "digest",
                     std::vector<WorkflowAction> actions = {WorkflowAction::digest("Morning")}) {
  // An empty weekday list means every day. Occurrences before approval are not served, so the
  // approval date lies before the mail used below; tests about approval, and runDays, replace
  // approvedAt.
  return activeWorkflow(std::move(id),
                        spec("Daily", WorkflowTrigger::onSchedule({8, 0, {}}),
                             {C::subject({"news"})}, std::move(actions)),
                        at("2025-03-01T07:00:00Z"));
}

// These messages share sender and subject, so a digest folds them into one line with a count. A
// test that needs separate lines changes fromName.
WorkflowMessage news(std::string id, const std::string& when) {
  WorkflowMessage m = message(std::move(id), "desk@paper.example", "Daily news", at(when));
  m.fromName = "Paper";
  m.body = "Top stories today.";
  return m;
}

// Gives nullopt when the report has no effect at index. An effect that is there has to be a
// CreateDraft, because the result of as<> is dereferenced directly.
std::optional<WorkflowDraft> digestDraft(const WorkflowRunReport& report, std::size_t index = 0) {
  if (report.effects.size() <= index)
    return std::nullopt;
  return report.effects[index].effect.as<WorkflowEffect::CreateDraft>()->draft;
}

TEST(WorkflowTimedPass, ADigestIsDueOncePerOccurrenceAfterApproval) {
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  // For the occurrence of March 3 the window runs from March 2 08:00:00 to March 3 08:00:00. "in"
  // and "at" fall inside. "after" is left for the next digest, although it is already in the list
  // when the engine ticks at 08:00:30.
  const std::vector<WorkflowMessage> mail{
      news("before", "2025-03-02T07:59:59Z"), news("start", "2025-03-02T08:00:00Z"),
      news("in", "2025-03-02T20:00:00Z"), news("at", "2025-03-03T08:00:00Z"),
      news("after", "2025-03-03T08:00:01Z")};
  // Approved at 09:00: nothing that day.
  Workflow late = dailyDigest();
  late.approvedAt = at("2025-03-02T09:00:00Z");
  WorkflowRunState state;
  EXPECT_TRUE(
      engine.tick(mail, {}, {late}, state, context(at("2025-03-02T09:30:00Z"))).records.empty());
  // An occurrence that precedes approval is passed over without being stored as served.
  EXPECT_TRUE(state.lastScheduled.empty());
  // Next morning: one digest of the 24 hours before 08:00 (start exclusive, end inclusive).
  const WorkflowRunReport report =
      engine.tick(mail, {}, {late}, state, context(at("2025-03-03T08:00:30Z")));
  ASSERT_EQ(report.records.size(), 1u);
  EXPECT_EQ(report.records.front().detail, "Made a digest of 2 messages");
  EXPECT_FALSE(report.records.front().messageID);
  const WorkflowDraft draft = *digestDraft(report);
  EXPECT_EQ(draft.digestCount, 2);
  // digestTitle keeps the bare title, while the subject adds the date of the occurrence. The
  // digest is a new message to the user's own address, hence no replyToMessageID.
  EXPECT_EQ(draft.digestTitle, "Morning");
  EXPECT_EQ(draft.subject, "Morning \u00B7 Monday, Mar 3");
  EXPECT_EQ(draft.to, std::vector<std::string>{"ana@work.example"});
  EXPECT_EQ(draft.account, "work");
  EXPECT_FALSE(draft.replyToMessageID);
  EXPECT_EQ(draft.body, "\u2022 **Paper** \u00B7 Daily news (\u00D72)\n   Top stories today.");
  // The occurrence is stored, 08:00:00, and not the moment of the tick, 08:00:30. The next window
  // starts there, so mail from the seconds between is not lost.
  EXPECT_EQ(state.lastScheduled.at("digest"), at("2025-03-03T08:00:00Z"));
  // A minute later: served already.
  EXPECT_TRUE(
      engine.tick(mail, {}, {late}, state, context(at("2025-03-03T08:01:30Z"))).records.empty());
  // Approved at 07:00 and first run at 09:30: that morning's digest.
  WorkflowRunState early;
  // Approval at 07:00 precedes the 08:00 occurrence, so a first tick at 09:30 is late but still
  // serves it.
  Workflow approvedEarly = dailyDigest();
  approvedEarly.approvedAt = at("2025-03-03T07:00:00Z");
  EXPECT_EQ(engine.tick(mail, {}, {approvedEarly}, early, context(at("2025-03-03T09:30:00Z")))
                .effects.size(),
            1u);
}

TEST(WorkflowTimedPass, AfterTheAppWasClosedOnlyTheLatestOccurrenceIsServed) {
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  // One message at 07:00 on each day from March 3 to 16, so a count equals the number of daily
  // windows covered. The zero padding keeps the date strings in ISO form.
  std::vector<WorkflowMessage> mail;
  for (int day = 3; day <= 16; ++day)
    mail.push_back(news("d" + std::to_string(day), "2025-03-" + std::string(day < 10 ? "0" : "") +
                                                       std::to_string(day) + "T07:00:00Z"));
  WorkflowRunState state;
  state.lastScheduled["digest"] = at("2025-03-03T08:00:00Z");
  // Closed from Monday 09:00 to Thursday 10:00.
  WorkflowRunReport report =
      engine.tick(mail, {}, {dailyDigest()}, state, context(at("2025-03-06T10:00:00Z")));
  EXPECT_EQ(report.effects.size(), 1u);
  // The window runs from the stored March 3 08:00 to March 6 08:00. The missed occurrences get no
  // digest of their own, but their mail is carried into this one.
  EXPECT_EQ(digestDraft(report)->digestCount, 3); // the 4th, 5th and 6th
  // Closed for ten days: the digest covers the seven days before the latest occurrence.
  report = engine.tick(mail, {}, {dailyDigest()}, state, context(at("2025-03-16T10:00:00Z")));
  // The last tick stored March 6, and ten messages have come since (the 7th to the 16th). The
  // seven-day limit moves the start to March 9 08:00, which leaves the 10th to the 16th.
  EXPECT_EQ(digestDraft(report)->digestCount, 7);
}

// A tick under a clock set forward by mistake records a run in the future. Once the clock is right
// again that record must not hold the daily digest back until its date: a last run later than now
// counts as no run yet (a record at or before now still spares the occurrence it served).
TEST(WorkflowTimedPass, ALastRunInTheFutureDoesNotHoldDigestsBack) {
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  const std::vector<WorkflowMessage> mail{news("d3", "2025-03-03T07:00:00Z"),
                                          news("d4", "2025-03-04T07:00:00Z")};
  const Date now = at("2025-03-04T08:30:00Z");
  // lastScheduled is the state before the tick, digestCount the expected digest (nullopt for none)
  // and recordedAfter the occurrence stored afterwards. Without a usable last run the window is
  // the 24 hours before 08:00, so d3, at 07:00 the day before, falls outside and the count is 1.
  const struct {
    const char* name;
    std::optional<Date> lastScheduled;
    std::optional<int64_t> digestCount;
    std::optional<Date> recordedAfter;
  } cases[] = {
      {"never run", std::nullopt, 1, at("2025-03-04T08:00:00Z")},
      {"a year ahead after a clock jump", at("2026-03-04T08:00:00Z"), 1,
       at("2025-03-04T08:00:00Z")},
      {"a minute ahead", now.addingTimeInterval(60), 1, at("2025-03-04T08:00:00Z")},
      {"served this morning", at("2025-03-04T08:00:00Z"), std::nullopt, at("2025-03-04T08:00:00Z")},
      {"served yesterday", at("2025-03-03T08:00:00Z"), 1, at("2025-03-04T08:00:00Z")},
  };
  for (const auto& c : cases) {
    WorkflowRunState state;
    if (c.lastScheduled)
      state.lastScheduled["digest"] = *c.lastScheduled;
    const WorkflowRunReport report = engine.tick(mail, {}, {dailyDigest()}, state, context(now));
    const std::optional<WorkflowDraft> draft = digestDraft(report);
    EXPECT_EQ(draft ? draft->digestCount : std::nullopt, c.digestCount) << c.name;
    // In the two future cases the stored date moves back to this morning's 08:00, so the wrong
    // record does not outlive the tick.
    EXPECT_EQ(state.lastScheduled.at("digest"), *c.recordedAfter) << c.name;
  }
}

TEST(WorkflowTimedPass, DigestLimitsNotesAndHoldingBack) {
  const Date when = at("2025-03-03T09:00:00Z");
  std::vector<WorkflowMessage> many;
  for (int i = 0; i < 80; ++i) {
    WorkflowMessage m = news("n" + std::to_string(i), "2025-03-03T07:00:00Z");
    // One second apart, from 07:00:00 to 07:01:19, so that "newest" is well defined. The different
    // sender names keep the messages from being folded together.
    m.date = m.date.addingTimeInterval(i);
    m.fromName = "Sender " + std::to_string(i);
    many.push_back(m);
  }
  WorkflowMessage mine = news("mine", "2025-03-03T07:30:00Z");
  mine.isFromMe = true;
  many.push_back(mine);
  auto failing = std::make_shared<ScriptedAssistant>();
  failing->onSummarize = [](const std::vector<WorkflowMessage>&,
                            const std::string&) -> std::string { throw providerDown(); };
  auto summarizing = std::make_shared<ScriptedAssistant>();
  summarizing->onSummarize = [](const std::vector<WorkflowMessage>& messages, const std::string&) {
    // Longer than the 20,000 characters a body may have, with the message count at the very end,
    // where the cut removes it.
    return std::string(25'000, 's') + std::to_string(messages.size());
  };

  {
    WorkflowRunState state;
    const WorkflowRunReport report = WorkflowEngine(nullptr, WorkflowLimits())
                                         .tick(many, {}, {dailyDigest()}, state, context(when));
    EXPECT_EQ(digestDraft(report)->digestCount, 50);
    // The detail gives the fifty messages used, not the eighty and more that were offered.
    EXPECT_EQ(report.records.front().detail, "Made a digest of 50 messages");
    // The newest fifty: the scan runs newest first.
    EXPECT_NE(digestDraft(report)->body.find("Sender 79"), std::string::npos);
    EXPECT_EQ(digestDraft(report)->body.find("Sender 29 "), std::string::npos);
  }
  {
    WorkflowRunState state;
    const WorkflowRunReport report =
        WorkflowEngine(failing, WorkflowLimits())
            .tick({many[0]}, {}, {dailyDigest()}, state, context(when));
    // A failed summary does not cost the user the digest: the draft falls back to the list made
    // without an assistant, and the record says so.
    EXPECT_EQ(report.records.front().detail,
              "Made a digest of 1 message; AI summary failed, used a plain list");
    EXPECT_EQ(digestDraft(report)->body,
              "\u2022 **Sender 0** \u00B7 Daily news\n   Top stories today.");
  }
  {
    WorkflowRunState state;
    const WorkflowRunReport report = WorkflowEngine(summarizing, WorkflowLimits())
                                         .tick(many, {}, {dailyDigest()}, state, context(when));
    EXPECT_EQ(digestDraft(report)->body, std::string(20'000, 's'));
    EXPECT_EQ(summarizing->calls().front().messageID, "50"); // distinct messages, one per sender
  }
  {
    WorkflowRunState state;
    const WorkflowRunReport report =
        WorkflowEngine(nullptr, WorkflowLimits())
            .tick({news("x", "2025-03-02T07:00:00Z")}, {}, {dailyDigest()}, state, context(when));
    ASSERT_EQ(report.records.size(), 1u);
    EXPECT_EQ(report.records.front().outcome, Outcome::skipped);
    EXPECT_EQ(report.records.front().detail, "No matching mail since the last digest");
    EXPECT_TRUE(report.effects.empty());
    // The message is 25 hours older than the occurrence, so there is nothing to send. The
    // occurrence is stored all the same; otherwise later ticks that day would look at it again.
    EXPECT_EQ(state.lastScheduled.at("digest"), at("2025-03-03T08:00:00Z"));
  }
  {
    // The draft allowance is used up: held back, and the occurrence stays unserved.
    WorkflowRunState state;
    // Ten drafts a minute ago fill the allowance. At the second tick they are 3,660 seconds old
    // and no longer count, and since the 08:00 occurrence was not stored it is still due.
    state.recentDrafts["digest"] = std::vector<Date>(10, when.addingTimeInterval(-60));
    const WorkflowEngine engine(nullptr, WorkflowLimits());
    WorkflowRunReport report = engine.tick(many, {}, {dailyDigest()}, state, context(when));
    EXPECT_EQ(report.records.front().outcome, Outcome::rateLimited);
    EXPECT_EQ(report.records.front().detail, "Held back: more than 10 drafts in the last hour");
    EXPECT_FALSE(state.lastScheduled.contains("digest"));
    report = engine.tick(many, {}, {dailyDigest()}, state, context(when.addingTimeInterval(3600)));
    EXPECT_EQ(report.effects.size(), 1u);
  }
  {
    // Two digest actions, the second held back: the first is planned and the occurrence served.
    WorkflowRunState state;
    // Nine earlier drafts and "One" make ten, so "Two" is over the limit. Storing the occurrence
    // in spite of that keeps "One" from being drafted again at the next tick.
    state.recentDrafts["digest"] = std::vector<Date>(9, when.addingTimeInterval(-60));
    WorkflowContext ctx = context(when);
    // Without known addresses the digest is still drafted, with an empty recipient list.
    ctx.accountAddresses.clear();
    const WorkflowRunReport report =
        WorkflowEngine(nullptr, WorkflowLimits())
            .tick(many, {},
                  {dailyDigest("digest",
                               {WorkflowAction::digest("One"), WorkflowAction::digest("Two")})},
                  state, ctx);
    ASSERT_EQ(report.effects.size(), 1u);
    EXPECT_EQ(digestDraft(report)->digestTitle, "One");
    EXPECT_TRUE(digestDraft(report)->to.empty());
    EXPECT_EQ(report.records[1].outcome, Outcome::rateLimited);
    EXPECT_TRUE(state.lastScheduled.contains("digest"));
  }
}

// One tick every five minutes of a virtual clock, across a daylight-saving change; one message
// an hour. Each local day gets exactly one digest at 08:00 local time, covering the mail since
// the previous one (23 hours on the day clocks spring forward, 25 on the day they fall back).
struct DayRun {
  std::string subject;
  int64_t count;
  Date occurrence;
};

// Runs one workflow from "from" up to, but not including, "to" and returns one entry per planned
// digest. A weekday of 0 keeps the daily 08:00 schedule; another value means 09:00 on that
// weekday, 7 being Saturday. "from" has to be a multiple of five minutes, or the ticks miss the
// full hours at which mail is made.
std::vector<DayRun> runDays(const Calendar& calendar, Date from, Date to, int weekday = 0) {
  ManualClock clock(from);
  WorkflowLimits limits;
  // A week of hourly mail comes to 167 messages below. The default limit of 50 would cap the count
  // and hide the hour gained or lost.
  limits.maxDigestMessages = 500;
  const WorkflowEngine engine(nullptr, limits);
  Workflow workflow = dailyDigest();
  if (weekday) {
    workflow.spec.trigger = WorkflowTrigger::onSchedule({9, 0, {weekday}});
    workflow.approvedSpec = workflow.spec;
  }
  workflow.approvedAt = from;
  WorkflowRunState state;
  std::vector<WorkflowMessage> mail;
  std::vector<DayRun> out;
  int next = 0;
  while (clock.now() < to) {
    // Mail arrives on the hour (UTC).
    if (std::fmod(clock.now().unixSeconds(), 3600) == 0) {
      // Added before the tick of the same instant, so mail dated exactly at an occurrence goes
      // into that digest, in line with the inclusive end of the window.
      WorkflowMessage m = message("m" + std::to_string(next), "desk@paper.example",
                                  "Daily news " + std::to_string(next), clock.now());
      mail.push_back(m);
      ++next;
    }
    const WorkflowRunReport report =
        engine.tick(mail, {}, {workflow}, state, context(clock.now(), calendar));
    for (const WorkflowPlannedEffect& planned : report.effects) {
      const WorkflowDraft& draft = planned.effect.as<WorkflowEffect::CreateDraft>()->draft;
      // Read straight after the tick that planned the draft, so lastScheduled is the occurrence
      // this digest served.
      out.push_back({draft.subject, *draft.digestCount, state.lastScheduled.at("digest")});
    }
    clock.advance(300);
  }
  return out;
}

TEST(WorkflowTimedPass, DailyDigestsAcrossDaylightSavingChangesOnAVirtualClock) {
  const Calendar newYork = zoneCalendar("America/New_York");
  // The run starts at 09:00 in New York, past that day's 08:00, so the first digest falls on March
  // 9 at 13:00Z. After the change 08:00 local is 12:00Z, and the window from 13:00Z to 12:00Z
  // holds 23 hourly messages.
  std::vector<DayRun> spring =
      runDays(newYork, at("2024-03-08T14:00:00Z"), at("2024-03-11T14:00:00Z"));
  ASSERT_EQ(spring.size(), 3u);
  EXPECT_EQ(spring[0].subject, "Morning \u00B7 Saturday, Mar 9");
  EXPECT_EQ(spring[0].occurrence, at("2024-03-09T13:00:00Z"));
  EXPECT_EQ(spring[1].subject, "Morning \u00B7 Sunday, Mar 10");
  EXPECT_EQ(spring[1].occurrence, at("2024-03-10T12:00:00Z"));
  EXPECT_EQ(spring[1].count, 23);
  EXPECT_EQ(spring[2].occurrence, at("2024-03-11T12:00:00Z"));
  EXPECT_EQ(spring[2].count, 24);

  // In autumn 08:00 local moves from 12:00Z to 13:00Z, which stretches one window to 25 hours; the
  // day after has 24 again.
  std::vector<DayRun> fall =
      runDays(newYork, at("2024-11-01T14:00:00Z"), at("2024-11-04T14:00:00Z"));
  ASSERT_EQ(fall.size(), 3u);
  EXPECT_EQ(fall[0].occurrence, at("2024-11-02T12:00:00Z"));
  EXPECT_EQ(fall[1].subject, "Morning \u00B7 Sunday, Nov 3");
  EXPECT_EQ(fall[1].occurrence, at("2024-11-03T13:00:00Z"));
  EXPECT_EQ(fall[1].count, 25);
  EXPECT_EQ(fall[2].occurrence, at("2024-11-04T13:00:00Z"));
  EXPECT_EQ(fall[2].count, 24);
}

TEST(WorkflowTimedPass, SaturdayDigestsInAWeekThatStartsOnSaturday) {
  // Tehran: Saturdays at 09:00 local, across the change of 2021-03-22; the locale's own words
  // name the day.
  const Calendar tehran = zoneCalendar("Asia/Tehran", "fa_IR");
  const std::vector<DayRun> runs =
      runDays(tehran, at("2021-03-14T00:00:00Z"), at("2021-03-28T00:00:00Z"), 7);
  ASSERT_EQ(runs.size(), 2u);
  // 09:00 local is 05:30Z at an offset of +03:30 and 04:30Z at +04:30. Mail has come in since
  // March 14, yet a first digest looks back 24 hours, on a weekly schedule too.
  EXPECT_EQ(runs[0].occurrence, at("2021-03-20T05:30:00Z"));
  EXPECT_EQ(runs[1].occurrence, at("2021-03-27T04:30:00Z"));
  // The first covers the day before its occurrence; the second the week since, an hour short.
  EXPECT_EQ(runs[0].count, 24);
  // The mail counted runs hourly from 06:00Z on March 20 to 04:00Z on March 27, which makes 167
  // messages.
  EXPECT_EQ(runs[1].count, 7 * 24 - 1);
  EXPECT_TRUE(runs[0].subject.starts_with("Morning \u00B7 "));
  EXPECT_EQ(runs[0].subject.find("Saturday"), std::string::npos);
}

} // namespace workflow_timed_pass_tests
} // namespace zarodido
