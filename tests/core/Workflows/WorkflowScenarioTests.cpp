// A thousand arriving messages and twenty-five workflows, run the way the app runs them: the
// hourly caps on effects, drafts and AI calls hold over every hour, every matched pair is
// settled once, and paused, edited, removed or excluded never act.

#include "Support/Concurrency/Clock.h"
#include "Workflows/WorkflowEngine.h"
#include "Workflows/WorkflowRegistry.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace workflow_scenario_tests {

using namespace workflow_test;
using C = WorkflowCondition;
using A = WorkflowAction;

constexpr int messageCount = 1000;
constexpr int batches = 10;

WorkflowMessage fixture(int i, Date arrived) {
  static const char* const senders[] = {"orders@shop.example", "noreply@news.example",
                                        "security@bank.example", "pal@friends.example",
                                        "desk@club.example"};
  static const char* const subjects[] = {"Order shipped",     "Invoice due", "Weekly newsletter",
                                         "Meeting on Friday", "Your code",   "Trip plans",
                                         "Re: lunch"};
  WorkflowMessage m = message(std::to_string(1000 + i), senders[i % 5],
                              std::string(subjects[i % 7]) + " " + std::to_string(i), arrived);
  m.fromName = i % 5 == 3 ? "Pat Pal" : "";
  m.account = i % 10 == 9 ? "secret" : i % 3 == 0 ? "home" : "work";
  m.isFromMe = i % 11 == 0;
  m.unread = i % 2 == 0;
  if (i % 4 == 0)
    m.attachments = {"doc.pdf"};
  m.body = "Message number " + std::to_string(i) + ".";
  return m;
}

WorkflowSpec newMail(std::string name, std::vector<WorkflowCondition> conditions,
                     std::vector<WorkflowAction> actions) {
  return spec(std::move(name), WorkflowTrigger::onNewMessage(), std::move(conditions),
              std::move(actions));
}

// The twenty-five definitions; 20–22 need the AI provider, each with its own category,
// instruction or field so that its calls can be told apart.
std::vector<WorkflowSpec> definitions() {
  std::vector<WorkflowSpec> out{
      newMail("Orders", {C::fromDomain({"shop.example"}), C::subject({"order"})},
              {A::applyLabel("Orders")}),
      newMail("Invoices", {C::subject({"invoice"})}, {A::star(), A::notify()}),
      newMail("News", {C::fromDomain({"news.example"})},
              {A::markRead(), A::addToCollection("Reading")}),
      newMail("Meetings", {C::fromDomain({"friends.example"}), C::subject({"meeting"})},
              {A::draftReply("Hi {{sender_first_name}}, see you there.", std::nullopt)}),
      newMail("PDFs", {C::attachmentKind({"pdf"})},
              {A::extract({"from_email", "subject", "date"}, "pdfs")}),
      newMail("Trips", {C::subject({"trip"})}, {A::remind()}),
      newMail("Bank", {C::fromDomain({"bank.example"})},
              {A::showNotice("From {{sender_email}}", "{{subject}}")}),
  };
  for (int i = 7; i < 20; ++i) {
    const std::string word = i % 2 ? "plans" : "lunch";
    out.push_back(
        newMail("Label " + std::to_string(i),
                {C::subject({word}), C::fromDomain({i % 3 ? "friends.example" : "club.example"})},
                {A::applyLabel("L" + std::to_string(i))}));
  }
  out.push_back(newMail("AI label", {C::fromDomain({"club.example"}), C::classified("cat-20")},
                        {A::applyLabel("Club")}));
  out.push_back(
      newMail("AI reply", {C::subject({"meeting"})}, {A::draftReply(std::nullopt, "instr-21")}));
  out.push_back(newMail("AI invoices", {C::subject({"invoice"})},
                        {A::extract({"amount22", "subject"}, "invoices")}));
  out.push_back(newMail("Paused", {C::subject({"order"})}, {A::star()}));
  out.push_back(newMail("Edited", {C::subject({"order"})}, {A::star()}));
  return out;
}

std::string effectKey(const WorkflowPlannedEffect& planned) {
  return planned.workflowID + "|" + std::to_string(planned.effect.value.index()) + "|" +
         std::visit(
             [](const auto& e) -> std::string {
               if constexpr (requires { e.messageID; }) {
                 if constexpr (std::is_same_v<decltype(e.messageID), std::optional<std::string>>)
                   return e.messageID.value_or("");
                 else
                   return e.messageID;
               } else if constexpr (requires { e.draft; }) {
                 return e.draft.replyToMessageID.value_or("");
               } else {
                 return e.record.at("message_id");
               }
             },
             planned.effect.value);
}

// The most entries of times within any window of 3,600 seconds (a window ending just before a
// time 3,600 seconds later).
std::size_t busiestHour(std::vector<Date> times) {
  std::sort(times.begin(), times.end());
  std::size_t most = 0;
  for (std::size_t start = 0, end = 0; start < times.size(); ++start) {
    while (end < times.size() && times[end].timeIntervalSince(times[start]) < 3600)
      ++end;
    most = std::max(most, end - start);
  }
  return most;
}

TEST(WorkflowScenario, AThousandMessagesAndTwentyFiveWorkflowsStayWithinTheirCaps) {
  const Date start = at("2025-03-03T08:00:00Z");
  ManualClock clock(start);
  auto assistant = std::make_shared<ScriptedAssistant>();
  std::map<std::string, std::vector<Date>> aiCallTimes;
  const auto note = [&](const std::string& workflow) {
    aiCallTimes[workflow].push_back(clock.now());
  };
  assistant->onClassify = [&](const WorkflowMessage& m, const std::string& category) {
    note(category == "cat-20" ? "wf20" : "?");
    return std::stoi(m.id) % 2 == 0;
  };
  assistant->onDraft = [&](const WorkflowMessage&, const std::string& instruction) {
    note(instruction == "instr-21" ? "wf21" : "?");
    return std::string("Sure.");
  };
  assistant->onExtract = [&](const std::vector<std::string>& fields, const WorkflowMessage&) {
    note(fields == std::vector<std::string>{"amount22"} ? "wf22" : "?");
    return std::map<std::string, std::string>{{"amount22", "12.00"}};
  };
  const WorkflowEngine engine(assistant, WorkflowLimits());

  // The user approved all of them an hour ago, then paused one; its agent edited another.
  WorkflowRegistry registry;
  const WorkflowAuthor agent{"agent-a", "Agent A"};
  const std::vector<WorkflowSpec> specs = definitions();
  ASSERT_EQ(specs.size(), 25u);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    registry.workflows.push_back(
        activeWorkflow("wf" + std::to_string(i), specs[i], start.addingTimeInterval(-3600)));
    ids.push_back(registry.workflows.back().id);
  }
  registry.setPaused("wf23", true);
  registry.update("wf24", newMail("Edited", {C::subject({"order"})}, {A::star(), A::remind()}),
                  agent, allTools(), std::nullopt, start);
  registry.workflows[24].status = WorkflowStatus::active; // even if the model thought it active

  WorkflowRunState state;
  std::vector<WorkflowMessage> arrived;
  std::vector<WorkflowRunReport> reports;
  std::map<std::string, std::vector<Date>> effectTimes, draftTimes;
  std::vector<std::string> effectKeys;
  const auto pass = [&](const std::vector<WorkflowMessage>& messages,
                        const std::set<std::string>& excluded) {
    WorkflowContext ctx = context(clock.now());
    ctx.excludedAccounts = excluded;
    // One workflow at a time, as the app does; the engine is handed every workflow (the paused
    // and the edited ones too) so that its own checks are what keeps them still.
    for (const Workflow& workflow : registry.workflows) {
      WorkflowRunReport report = engine.process(messages, {workflow}, state, ctx);
      for (const WorkflowPlannedEffect& planned : report.effects) {
        effectTimes[planned.workflowID].push_back(clock.now());
        if (planned.effect.as<WorkflowEffect::CreateDraft>())
          draftTimes[planned.workflowID].push_back(clock.now());
        effectKeys.push_back(effectKey(planned));
      }
      reports.push_back(std::move(report));
    }
  };

  for (int batch = 0; batch < batches; ++batch) {
    std::vector<WorkflowMessage> fresh;
    for (int i = batch * (messageCount / batches); i < (batch + 1) * (messageCount / batches); ++i)
      fresh.push_back(fixture(i, clock.now()));
    arrived.insert(arrived.end(), fresh.begin(), fresh.end());
    if (batch == 5) {
      // The user removes a workflow: it never acts again.
      registry.remove("wf7");
      state.forget("wf7");
    }
    // The new mail of this change, as the app hands it over.
    pass(fresh, {"secret"});
    clock.advance(360);
  }
  for (int hour = 0; hour < 3; ++hour) {
    // Later changes hand everything over again: what was held back carries on.
    clock.advance(3600);
    pass(arrived, {"secret"});
  }

  // Caps over every hour, per workflow.
  const WorkflowLimits limits;
  for (const auto& [workflow, times] : effectTimes)
    EXPECT_LE(busiestHour(times), static_cast<std::size_t>(limits.effectsPerHour)) << workflow;
  for (const auto& [workflow, times] : draftTimes)
    EXPECT_LE(busiestHour(times), static_cast<std::size_t>(limits.draftsPerHour)) << workflow;
  EXPECT_FALSE(aiCallTimes.contains("?"));
  for (const auto& [workflow, times] : aiCallTimes)
    EXPECT_LE(busiestHour(times), static_cast<std::size_t>(limits.aiCallsPerHour)) << workflow;
  // The caps did bite: the broad workflows were held back, and carried on later.
  EXPECT_EQ(busiestHour(effectTimes["wf2"]), 60u);
  EXPECT_EQ(busiestHour(draftTimes["wf21"]), 10u);
  EXPECT_EQ(busiestHour(aiCallTimes["wf20"]), 30u);
  EXPECT_GT(effectTimes["wf2"].back().timeIntervalSince(start), 3600);

  // Every effect is planned once.
  std::set<std::string> unique(effectKeys.begin(), effectKeys.end());
  EXPECT_EQ(unique.size(), effectKeys.size());
  for (const auto& [workflow, handled] : state.handled) {
    std::set<std::string> once(handled.begin(), handled.end());
    EXPECT_EQ(once.size(), handled.size()) << workflow;
  }

  // Nothing from the paused, edited or removed workflows; nothing on excluded or own mail.
  std::map<std::string, int> recordsByWorkflow;
  std::set<std::string> ownOrExcluded;
  for (int i = 0; i < messageCount; ++i) {
    const WorkflowMessage m = fixture(i, start);
    if (m.isFromMe || m.account == "secret")
      ownOrExcluded.insert(m.id);
  }
  for (const WorkflowRunReport& report : reports) {
    for (const WorkflowRunRecord& record : report.records) {
      ++recordsByWorkflow[record.workflowID];
      if (record.messageID) {
        EXPECT_FALSE(ownOrExcluded.contains(*record.messageID)) << *record.messageID;
      }
    }
  }
  EXPECT_FALSE(recordsByWorkflow.contains("wf23"));
  EXPECT_FALSE(recordsByWorkflow.contains("wf24"));
  EXPECT_FALSE(state.handled.contains("wf23"));
  EXPECT_FALSE(state.handled.contains("wf24"));
  std::size_t wf7Before = 0;
  for (std::size_t r = 0; r < reports.size(); ++r) {
    for (const WorkflowRunRecord& record : reports[r].records) {
      if (record.workflowID == "wf7") {
        EXPECT_LT(r, 25u * 5) << "wf7 acted after its removal";
      }
    }
    wf7Before +=
        std::count_if(reports[r].effects.begin(), reports[r].effects.end(),
                      [](const WorkflowPlannedEffect& e) { return e.workflowID == "wf7"; });
  }
  EXPECT_GT(wf7Before, 0u);

  // A narrow workflow has done all its work: each of its matches once, nothing else.
  std::set<std::string> expectedOrders;
  for (int i = 0; i < messageCount; ++i) {
    const WorkflowMessage m = fixture(i, start);
    if (!ownOrExcluded.contains(m.id) && engine.matches(specs[0], m, false).matched)
      expectedOrders.insert(m.id);
  }
  std::set<std::string> labelled;
  for (const WorkflowRunReport& report : reports)
    for (const WorkflowPlannedEffect& planned : report.effects) {
      if (planned.workflowID == "wf0")
        labelled.insert(planned.effect.as<WorkflowEffect::ApplyLabel>()->messageID);
    }
  EXPECT_FALSE(expectedOrders.empty());
  EXPECT_EQ(labelled, expectedOrders);
}

} // namespace workflow_scenario_tests
} // namespace zarodido
