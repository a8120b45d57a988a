/*
 * Runs workflow actions against one message and checks the planned effects, the run record and the
 * state left behind. Tests of whole runs go through actOn, which wraps the actions in a workflow
 * called "wf", lets the engine act on a private copy of the state and hands back both report and
 * state. The remaining tests call the engine's steps directly: the hourly gate, the count of
 * planned effects, settling, template values and field extraction. The clock is the fixed time
 * below, so ages of bookings are exact.
 */
#include "Workflows/WorkflowEngine.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace workflow_act_tests {

using namespace workflow_test;
using A = WorkflowAction;
using Outcome = WorkflowRunRecord::Outcome;

// Bookings in the tests are dated relative to this moment, so one at minus 3600 seconds is exactly
// an hour old on every run.
const Date now = at("2025-03-03T12:00:00Z");

// The id "wf" is the key under which the state books effects, drafts and AI calls, so the tests
// look there. The condition asks for "x", which the subject "Order 7" does not contain, yet the
// actions still run: act leaves matching to its caller.
Workflow withActions(std::vector<WorkflowAction> actions) {
  return activeWorkflow("wf", spec("Tidy", WorkflowTrigger::onNewMessage(),
                                   {WorkflowCondition::subject({"x"})}, std::move(actions)));
}

// Strips the workflow id so that a case can list bare effects. The id check does not stop the
// test, so the full list is still returned for comparison.
std::vector<WorkflowEffect> effectsOf(const WorkflowRunReport& report) {
  std::vector<WorkflowEffect> out;
  for (const WorkflowPlannedEffect& planned : report.effects) {
    EXPECT_EQ(planned.workflowID, "wf");
    out.push_back(planned.effect);
  }
  return out;
}

struct Acted {
  WorkflowRunReport report;
  WorkflowRunState state;
};

// The state is taken by value: act changes this copy, and the caller's own state stays as it was.
// A test that wants the bookings must read them from the returned Acted.
Acted actOn(const std::vector<WorkflowAction>& actions, const WorkflowMessage& m,
            std::shared_ptr<const WorkflowAssistant> assistant = nullptr,
            WorkflowRunState state = {}, WorkflowLimits limits = {}) {
  const WorkflowEngine engine(std::move(assistant), limits);
  WorkflowRunReport report = engine.act(withActions(actions), m, state, context(now));
  // One run gives one record however many actions it has, even with none. What the actions report
  // is joined into that record's detail, and callers here rely on front() being valid.
  EXPECT_EQ(report.records.size(), 1u);
  return {std::move(report), std::move(state)};
}

// The message is unread, which the mark-read cases depend on; a test that needs a read one clears
// the flag itself.
WorkflowMessage incoming() {
  WorkflowMessage m = message("42", "ana@shop.example", "Order 7");
  m.fromName = "Ana Lima";
  return m;
}

TEST(WorkflowAct, EachActionPlansItsEffectAndPhrase) {
  struct Case {
    WorkflowAction action;
    std::vector<WorkflowEffect> effects;
    std::string detail;
    Outcome outcome;
  };
  // The text cases differ in how placeholders are treated. A notify without text gets the workflow
  // name and subject, "Tidy: Order 7"; one with text keeps it as written, braces included, and an
  // empty text stays empty. A notice does fill its placeholders. A digest action plans nothing at
  // this point and counts as skipped, while a reply with neither template nor instruction has
  // failed.
  const std::vector<Case> cases{
      {A::applyLabel("Receipts"),
       {WorkflowEffect::applyLabel("42", "Receipts")},
       "Labeled \"Receipts\"",
       Outcome::applied},
      {A::markRead(), {WorkflowEffect::markRead("42")}, "Marked read", Outcome::applied},
      {A::star(), {WorkflowEffect::star("42")}, "Starred", Outcome::applied},
      {A::notify(),
       {WorkflowEffect::notify("42", "Tidy: Order 7")},
       "Notified you",
       Outcome::applied},
      {A::notify("Keep {{subject}}"),
       {WorkflowEffect::notify("42", "Keep {{subject}}")},
       "Notified you",
       Outcome::applied},
      {A::notify(""), {WorkflowEffect::notify("42", "")}, "Notified you", Outcome::applied},
      {A::showNotice("From {{sender_first_name}}", "Re {{subject}}"),
       {WorkflowEffect::showNotice("42", "From Ana", "Re Order 7")},
       "Showed a notice",
       Outcome::applied},
      {A::remind(), {WorkflowEffect::resurface("42")}, "Moved back to the top", Outcome::applied},
      {A::addToCollection("Trips"),
       {WorkflowEffect::addToCollection("42", "Trips")},
       "Added to \"Trips\"",
       Outcome::applied},
      {A::digest("D"), {}, "Nothing to change", Outcome::skipped},
      {A::draftReply(std::nullopt, std::nullopt), {}, "", Outcome::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.typeName());
    const Acted acted = actOn({c.action}, incoming());
    EXPECT_EQ(effectsOf(acted.report), c.effects);
    const WorkflowRunRecord& record = acted.report.records.front();
    EXPECT_EQ(record.detail, c.detail);
    EXPECT_EQ(record.outcome, c.outcome);
    EXPECT_EQ(record.messageID, "42");
    EXPECT_EQ(record.subject, "Order 7");
    EXPECT_EQ(record.workflowName, "Tidy");
    // The date is the context's time, not the message's own date.
    EXPECT_EQ(record.date, now);
  }
  // Nothing at all to do.
  EXPECT_EQ(actOn({}, incoming()).report.records.front().detail, "Nothing to change");
  // Marking a read message as read would change nothing, so no effect is planned and the run is
  // skipped rather than applied.
  WorkflowMessage read = incoming();
  read.unread = false;
  const Acted readMessage = actOn({A::markRead()}, read);
  EXPECT_TRUE(readMessage.report.effects.empty());
  EXPECT_EQ(readMessage.report.records.front().outcome, Outcome::skipped);
}

TEST(WorkflowAct, ReplyDraftsAreAddressedAndSubjectedByTheRules) {
  struct Case {
    std::string what;
    std::function<void(WorkflowMessage&)> change;
    std::vector<std::string> to;
    std::string subject;
  };
  // The prefix check ignores case and needs no space after the colon, but it looks only at the
  // very start. "RE: Order" and "Re:Order" are left alone, while " Re: x" gains a prefix and keeps
  // its leading space, giving two spaces in "Re:  Re: x".
  const std::vector<Case> cases{
      {"sender", [](WorkflowMessage&) {}, {"ana@shop.example"}, "Re: Order 7"},
      {"reply-to trimmed",
       [](WorkflowMessage& m) {
         // Reply-to addresses replace the sender. They are trimmed first, and the blank second one
         // is dropped instead of becoming an empty recipient.
         m.replyTo = {" \tbox@shop.example ", "  "};
       },
       {"box@shop.example"},
       "Re: Order 7"},
      {"blank reply-to",
       [](WorkflowMessage& m) {
         // When every reply-to is blank the list counts as missing and the sender is used again.
         m.replyTo = {" ", "\t"};
       },
       {"ana@shop.example"},
       "Re: Order 7"},
      {"RE: kept",
       [](WorkflowMessage& m) { m.subject = "RE: Order"; },
       {"ana@shop.example"},
       "RE: Order"},
      {"Re: without space kept",
       [](WorkflowMessage& m) { m.subject = "Re:Order"; },
       {"ana@shop.example"},
       "Re:Order"},
      {"leading space gets the prefix",
       [](WorkflowMessage& m) { m.subject = " Re: x"; },
       {"ana@shop.example"},
       "Re:  Re: x"},
      {"Fwd: gets the prefix",
       [](WorkflowMessage& m) { m.subject = "Fwd: x"; },
       {"ana@shop.example"},
       "Re: Fwd: x"},
      {"the user's own head goes to its recipients",
       [](WorkflowMessage& m) {
         // A reply to the user's own message would go back to the user, so it takes that message's
         // recipients. The noreply address shows that the check for automated senders does not
         // block a draft here.
         m.isFromMe = true;
         m.fromEmail = "noreply@me.example";
         m.to = {"client@x.example", "boss@x.example"};
       },
       {"client@x.example", "boss@x.example"},
       "Re: Order 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkflowMessage m = incoming();
    c.change(m);
    const Acted acted =
        actOn({A::draftReply("Hi {{sender_first_name}}, {{my_first_name}}", std::nullopt)}, m);
    ASSERT_EQ(acted.report.effects.size(), 1u);
    const auto* draft = acted.report.effects.front().effect.as<WorkflowEffect::CreateDraft>();
    // as() gives a null pointer when the effect is of another kind, so the test has to stop here
    // before the draft is read.
    ASSERT_NE(draft, nullptr);
    EXPECT_EQ(draft->draft.to, c.to);
    EXPECT_EQ(draft->draft.subject, c.subject);
    EXPECT_EQ(draft->draft.replyToMessageID, "42");
    EXPECT_EQ(draft->draft.account, "work");
    EXPECT_FALSE(draft->draft.digestTitle);
    EXPECT_EQ(acted.report.records.front().detail, "Saved a draft");
    // The draft is booked under the workflow as well; the hourly draft cap counts these bookings.
    EXPECT_EQ(acted.state.recentDrafts.at("wf").size(), 1u);
  }
  const Acted body = actOn(
      {A::draftReply("Hi {{sender_first_name}}, {{my_first_name}}", std::nullopt)}, incoming());
  // The second "Ana" is the user's name from the context, which happens to equal the sender's
  // first name. TemplateValues below uses "Bo" to tell the two apart.
  EXPECT_EQ(body.report.effects.front().effect.as<WorkflowEffect::CreateDraft>()->draft.body,
            "Hi Ana, Ana");
}

TEST(WorkflowAct, DraftFailuresAndNotes) {
  auto failing = std::make_shared<ScriptedAssistant>();
  // The return type is written out because a body that only throws would be deduced as void, which
  // does not fit a callback returning a string.
  failing->onDraft = [](const WorkflowMessage&, const std::string&) -> std::string {
    throw providerDown();
  };
  auto empty = std::make_shared<ScriptedAssistant>();
  empty->onDraft = [](const WorkflowMessage&, const std::string&) { return std::string(); };
  WorkflowMessage automated = incoming();
  automated.fromEmail = "no-reply@shop.example";

  struct Case {
    std::string what;
    std::vector<WorkflowAction> actions;
    WorkflowMessage message;
    std::shared_ptr<const WorkflowAssistant> assistant;
    std::size_t effects;
    Outcome outcome;
    std::string detail;
  };
  // One failed action makes the whole run failed, but effects planned by the others stay in the
  // report: the label is still there when the provider throws. Phrases of done work come first,
  // then the notes, joined by "; ". A run that did nothing opens with "Nothing to change" and
  // gives the reason after it. An empty answer from the assistant is not an error and still makes
  // a draft.
  const std::vector<Case> cases{
      {"template then instruction without provider",
       {A::draftReply("T", std::nullopt), A::draftReply(std::nullopt, "I")},
       incoming(),
       nullptr,
       1,
       Outcome::failed,
       "Saved a draft; No AI provider is set up to write the draft"},
      {"no-reply sender",
       {A::draftReply("T", std::nullopt)},
       automated,
       nullptr,
       0,
       Outcome::skipped,
       "Nothing to change. No draft: this is automated mail that does not take replies"},
      {"provider fails beside a label",
       {A::applyLabel("L"), A::draftReply(std::nullopt, "I")},
       incoming(),
       failing,
       1,
       Outcome::failed,
       "Labeled \"L\"; AI draft failed: " + providerDown().errorDescription()},
      {"an empty AI draft is still a draft",
       {A::draftReply(std::nullopt, "I")},
       incoming(),
       empty,
       1,
       Outcome::applied,
       "Saved a draft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Acted acted = actOn(c.actions, c.message, c.assistant);
    EXPECT_EQ(acted.report.effects.size(), c.effects);
    EXPECT_EQ(acted.report.records.front().outcome, c.outcome);
    EXPECT_EQ(acted.report.records.front().detail, c.detail);
  }
  // A template wins over an instruction: no AI call.
  auto counting = std::make_shared<ScriptedAssistant>();
  actOn({A::draftReply("T", "I")}, incoming(), counting);
  EXPECT_TRUE(counting->calls().empty());
}

TEST(WorkflowAct, AnUsedUpAIAllowanceAbandonsTheWholePair) {
  auto assistant = std::make_shared<ScriptedAssistant>();
  WorkflowRunState full;
  // aiCalls is optional and unset by default, so the map has to be created before it can be
  // indexed. Thirty calls a minute old then use up the hour's allowance.
  full.aiCalls.emplace();
  (*full.aiCalls)["wf"] = std::vector<Date>(30, now.addingTimeInterval(-60));
  const Acted acted =
      actOn({A::applyLabel("L"), A::draftReply(std::nullopt, "I")}, incoming(), assistant, full);
  // The label needs no AI, yet it is not planned either. Nothing has been done for this message,
  // so the retry expected below starts from the first action without repeating one.
  EXPECT_TRUE(acted.report.effects.empty());
  EXPECT_EQ(acted.report.records.front().outcome, Outcome::rateLimited);
  EXPECT_EQ(acted.report.records.front().detail,
            "Paused: rate limit. This workflow's AI calls are limited to 30 an hour; it carries "
            "on when the hour has room");
  // The entry exists but is empty, so the abandoned run uses up none of the hourly allowance for
  // changes.
  EXPECT_TRUE(acted.state.recentEffects.at("wf").empty());
  EXPECT_TRUE(assistant->calls().empty());
  EXPECT_TRUE(WorkflowEngine::shouldRetry(acted.report));
}

TEST(WorkflowAct, TheHourlyCapsHoldBackBeforeAnyWork) {
  struct Case {
    std::string what;
    std::size_t effectsBooked;
    std::size_t draftsBooked;
    std::vector<WorkflowAction> actions;
    bool allowed;
    std::string reason;
    std::size_t effectsAfter;
  };
  const std::vector<A> three{A::applyLabel("L"), A::star(), A::remind()};
  // The gate adds the planned number to the booked one and holds back the whole run if the sum
  // passes the cap; it does not apply a part. 57 + 3 reaches 60 and passes, 58 + 3 is 61 and does
  // not. A draft also counts as a change, so in the last case both caps are exceeded and the
  // changes are named first.
  const std::vector<Case> cases{
      {"58 + 3 > 60", 58, 0, three, false, "Held back: more than 60 changes in the last hour", 58},
      {"57 + 3 = 60", 57, 0, three, true, "", 60},
      {"9 + 2 drafts > 10",
       0,
       9,
       {A::draftReply("a", std::nullopt), A::draftReply("b", std::nullopt)},
       false,
       "Held back: more than 10 drafts in the last hour",
       0},
      {"both over: changes first",
       60,
       10,
       {A::draftReply("a", std::nullopt)},
       false,
       "Held back: more than 60 changes in the last hour",
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto assistant = std::make_shared<ScriptedAssistant>();
    WorkflowRunState state;
    state.recentEffects["wf"] = std::vector<Date>(c.effectsBooked, now.addingTimeInterval(-100));
    // A booking exactly an hour old is outside the window. It is also removed from the list, even
    // when the run is held back: 58 remain in the first case, not 59. It stands last, after newer
    // ones, so pruning cannot rely on the list being in order of time.
    state.recentEffects["wf"].push_back(now.addingTimeInterval(-3600)); // no longer counts
    state.recentDrafts["wf"] = std::vector<Date>(c.draftsBooked, now.addingTimeInterval(-100));
    const Acted acted = actOn(c.actions, incoming(), assistant, state);
    EXPECT_EQ(acted.report.records.front().outcome,
              c.allowed ? Outcome::applied : Outcome::rateLimited);
    if (!c.allowed) {
      EXPECT_EQ(acted.report.records.front().detail, c.reason);
      EXPECT_TRUE(acted.report.effects.empty());
    }
    EXPECT_EQ(acted.state.recentEffects.at("wf").size(), c.effectsAfter);
    EXPECT_TRUE(assistant->calls().empty());
  }
}

TEST(WorkflowAct, GateAndPlannedEffects) {
  const WorkflowEngine engine(nullptr, WorkflowLimits());
  const Workflow w = withActions({});
  WorkflowRunState state;
  state.recentEffects["wf"] = std::vector<Date>(60, now.addingTimeInterval(-10));
  const WorkflowContext ctx = context(now);
  // A run that plans nothing passes even with all 60 places taken, since it adds nothing to the
  // count.
  EXPECT_TRUE(engine.gate(w, 0, 0, state, ctx, false).first);
  EXPECT_EQ(
      engine.gate(w, 1, 0, state, ctx, false),
      (std::pair<bool, std::string>{false, "Held back: more than 60 changes in the last hour"}));
  WorkflowRunState quiet;
  // Asking twice gives the same answer because the gate only checks. The list is still empty
  // afterwards, so booking belongs to a later step of the run.
  EXPECT_TRUE(engine.gate(w, 5, 1, quiet, ctx, false).first);
  EXPECT_TRUE(engine.gate(w, 5, 1, quiet, ctx, false).first);
  EXPECT_TRUE(quiet.recentEffects.at("wf").empty());

  WorkflowMessage read = incoming();
  read.unread = false;
  // The pair holds changes first and drafts second. Marking read counts as zero on a message
  // already read, leaving just the star; on the unread message below both count.
  EXPECT_EQ(WorkflowEngine::plannedEffects({A::markRead(), A::star()}, read),
            (std::pair<int64_t, int64_t>{1, 0}));
  EXPECT_EQ(WorkflowEngine::plannedEffects({A::markRead(), A::star()}, incoming()),
            (std::pair<int64_t, int64_t>{2, 0}));
  EXPECT_EQ(WorkflowEngine::plannedEffects({A::digest("d")}, incoming()),
            (std::pair<int64_t, int64_t>{0, 0}));
  // A draft counts in both numbers and an extraction only as a change, which gives 1 + 1 = 2
  // changes and 1 draft.
  EXPECT_EQ(WorkflowEngine::plannedEffects(
                {A::draftReply("t", std::nullopt), A::extract({"a"}, "f")}, incoming()),
            (std::pair<int64_t, int64_t>{2, 1}));
}

TEST(WorkflowAct, SettlingCountsFailuresAndGivesUpAtTheThird) {
  // Builds a report with one record per outcome and, on request, a single effect, because settling
  // depends on both.
  const auto reportWith = [](std::vector<Outcome> outcomes, bool effect) {
    WorkflowRunReport report;
    for (Outcome outcome : outcomes) {
      WorkflowRunRecord record;
      record.outcome = outcome;
      report.records.push_back(record);
    }
    if (effect)
      report.effects.push_back({"wf", WorkflowEffect::star("m")});
    return report;
  };
  WorkflowRunState state;
  // Rate limiting is no failure. Five rounds, more than the three that make a failing message be
  // given up, leave the state untouched, so the message can wait as long as needed.
  for (int i = 0; i < 5; ++i)
    WorkflowEngine::settle(reportWith({Outcome::rateLimited}, false), "m", "wf", state);
  EXPECT_EQ(state, WorkflowRunState());

  WorkflowEngine::settle(reportWith({Outcome::failed}, false), "m", "wf", state);
  // Failures are counted per workflow and message under the key "wf#m", so one bad message does
  // not use up the tries of another.
  EXPECT_EQ(state.failures->at("wf#m"), 1);
  WorkflowEngine::settle(reportWith({Outcome::failed}, false), "m", "wf", state);
  EXPECT_EQ(state.failures->at("wf#m"), 2);
  EXPECT_FALSE(state.handled.contains("wf"));
  WorkflowEngine::settle(reportWith({Outcome::failed}, false), "m", "wf", state);
  // The third failure removes the counter and lists the message as handled. It is then given up,
  // and no stale count remains.
  EXPECT_FALSE(state.failures->contains("wf#m"));
  EXPECT_EQ(state.handled.at("wf"), std::vector<std::string>{"m"});

  WorkflowRunState other;
  // A failed run that did plan an effect is handled at the first failure, because another try
  // would plan that effect a second time.
  WorkflowEngine::settle(reportWith({Outcome::failed}, true), "m", "wf", other);
  EXPECT_EQ(other.handled.at("wf"), std::vector<std::string>{"m"});
  WorkflowRunState empty;
  // A report without records also counts as finished; otherwise the message would stay open with
  // nothing to count against it.
  WorkflowEngine::settle(WorkflowRunReport{}, "m", "wf", empty);
  EXPECT_EQ(empty.handled.at("wf"), std::vector<std::string>{"m"});
}

TEST(WorkflowAct, TemplateValues) {
  WorkflowMessage m = incoming();
  m.fromName = "";
  WorkflowContext ctx = context(now);
  ctx.myName = "Bo";
  const auto values = WorkflowEngine::templateValues(m, ctx);
  // Without a sender name the address fills both name values, and it is used whole, not cut at the
  // @. Comparing the entire map also fixes which placeholders exist.
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"sender_name", "ana@shop.example"},
                                                        {"sender_first_name", "ana@shop.example"},
                                                        {"sender_email", "ana@shop.example"},
                                                        {"subject", "Order 7"},
                                                        {"my_name", "Bo"},
                                                        {"my_first_name", "Bo"}}));
  // Outer and doubled spaces must not yield an empty first name.
  m.fromName = "  Ana  Maria ";
  EXPECT_EQ(WorkflowEngine::templateValues(m, ctx).at("sender_first_name"), "Ana");
}

TEST(WorkflowAct, ExtractionFillsBuiltInsAndAsksTheAssistantOnce) {
  WorkflowMessage m = incoming();
  m.attachments = {"a.pdf", "b.png"};
  // The extra half second checks that a date is written in whole seconds: the expected text ends
  // in 09Z with no fraction.
  m.date = at("2025-03-01T08:05:09Z").addingTimeInterval(0.5);
  const WorkflowContext ctx = context(now);
  auto assistant = std::make_shared<ScriptedAssistant>();
  assistant->onExtract = [](const std::vector<std::string>&, const WorkflowMessage&) {
    // Each answer breaks a rule on purpose: one is too long, one tries to replace the message id,
    // and one was never asked for.
    return std::map<std::string, std::string>{
        {"total", std::string(600, '9')}, {"message_id", "forged"}, {"extra", "not asked"}};
  };
  auto failing = std::make_shared<ScriptedAssistant>();
  failing->onExtract = [](const std::vector<std::string>&,
                          const WorkflowMessage&) -> std::map<std::string, std::string> {
    throw providerDown();
  };
  struct Case {
    std::string what;
    std::vector<std::string> fields;
    std::shared_ptr<const WorkflowAssistant> assistant;
    std::map<std::string, std::string> record;
    std::vector<std::string> notes;
  };
  // Each expected record holds message_id, asked for or not, and has an entry for each requested
  // field, empty when no value could be found. A missing or failing provider therefore costs only
  // the AI fields and adds a note, while built-in ones such as "from" are still filled. Of the
  // scripted answers, total is cut from 600 to 500 characters, the forged id loses to the real
  // "42" and "extra" is dropped.
  const std::vector<Case> cases{
      {"built-in only",
       {"subject", "date"},
       assistant,
       {{"message_id", "42"}, {"subject", "Order 7"}, {"date", "2025-03-01T08:05:09Z"}},
       {}},
      {"no provider",
       {"total", "due_date"},
       nullptr,
       {{"message_id", "42"}, {"total", ""}, {"due_date", ""}},
       {"No AI provider, so total, due_date left empty"}},
      {"provider fails",
       {"from", "total"},
       failing,
       {{"message_id", "42"}, {"from", "Ana Lima"}, {"total", ""}},
       {"AI extraction failed: " + providerDown().errorDescription()}},
      {"answers cut and filtered",
       {"total", "due", "attachments", "account", "from_email"},
       assistant,
       {{"message_id", "42"},
        {"total", std::string(500, '9')},
        {"due", ""},
        {"attachments", "a.pdf, b.png"},
        {"account", "work"},
        {"from_email", "ana@shop.example"}},
       {}},
      {"message_id only", {"message_id"}, assistant, {{"message_id", "42"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WorkflowEngine engine(c.assistant, WorkflowLimits());
    std::vector<std::string> notes;
    // The engine hands its notes back through the last argument, so each case starts with a fresh
    // list.
    EXPECT_EQ(engine.extractRecord(c.fields, m, ctx, notes), c.record);
    EXPECT_EQ(notes, c.notes);
  }
  // Only the asked fields, never message_id, go to the assistant.
  const std::vector<ScriptedAssistant::Call> calls = assistant->calls();
  // Three of the cases share this assistant, but the two that need only built-in fields or the id
  // never call it. The third asks for both its open fields in a single call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls.front().argument, "total,due");
}

TEST(WorkflowAct, ExtractReservesAnAICallOnlyForAIFields) {
  auto assistant = std::make_shared<ScriptedAssistant>();
  const Acted builtIn =
      actOn({A::extract({"from", "subject", "date"}, "R")}, incoming(), assistant);
  // The optional map is not even created when built-in fields are enough, so such runs leave the
  // AI allowance alone.
  EXPECT_FALSE(builtIn.state.aiCalls);
  EXPECT_EQ(builtIn.report.records.front().detail, "Saved a record to R.jsonl");
  const Acted withID = actOn({A::extract({"from", "message_id"}, "R")}, incoming(), assistant);
  EXPECT_EQ(withID.state.aiCalls->at("wf").size(), 1u);
  EXPECT_TRUE(assistant->calls().empty());
  // With no provider there is no call to reserve. Unlike a draft without a provider, the record is
  // still saved, with the field left empty and a note saying so.
  const Acted noProvider = actOn({A::extract({"total"}, "R")}, incoming());
  EXPECT_FALSE(noProvider.state.aiCalls);
  EXPECT_EQ(noProvider.report.records.front().detail,
            "Saved a record to R.jsonl; No AI provider, so total left empty");
}

} // namespace workflow_act_tests
} // namespace zarodido
