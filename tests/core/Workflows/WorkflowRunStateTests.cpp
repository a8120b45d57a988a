/*
 * Checks the state that workflow runs carry from one pass to the next: its JSON form, the limits
 * on its size, the hourly allowance for AI calls, and what is dropped when a workflow is deleted
 * or edited. Four maps are always written, while three optional ones are left out until they are
 * first used, and unset is not the same as empty. Verdicts and failures are keyed by workflow id,
 * "#" and message id, which matters whenever the entries of one workflow are picked out.
 */
#include "Workflows/WorkflowRunState.h"

#include "Support/JSON/Coding.h"
#include "WorkflowTestSupport.h"
#include "Workflows/WorkflowCoding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace workflow_run_state_tests {

using namespace workflow_test;

// A whole second, so it comes back from JSON unchanged.
const Date now = at("2025-03-03T12:00:00Z");

TEST(WorkflowRunState, AFreshStateIsWrittenWithItsFourMapsOnly) {
  const WorkflowRunState fresh;
  const json::Value encoded = WorkflowCoding::encode(fresh);
  // The three optional maps do not appear at all, not even as null.
  EXPECT_EQ(json::write(encoded),
            R"({"handled":{},"lastScheduled":{},"recentDrafts":{},"recentEffects":{}})");
  const WorkflowRunState back = WorkflowCoding::decodeRunState(encoded);
  EXPECT_EQ(back, fresh);
  EXPECT_FALSE(back.failures);
  EXPECT_FALSE(back.evaluations);
  EXPECT_FALSE(back.aiCalls);
}

TEST(WorkflowRunState, OptionalMapsAbsentNullOrEmptyAndRequiredOnesMissing) {
  const json::Value base =
      json::parse(R"({"handled":{},"lastScheduled":{},"recentEffects":{},"recentDrafts":{}})");
  for (const std::string key : {"failures", "evaluations", "aiCalls"}) {
    json::Value withNull = base;
    // An optional map given as null reads the same as one that is absent.
    withNull[key] = nullptr;
    EXPECT_EQ(WorkflowCoding::decodeRunState(withNull), WorkflowRunState()) << key;
  }
  WorkflowRunState emptyFailures;
  emptyFailures.failures.emplace();
  // A map that exists but is empty differs from an unset one, and it is written as an empty object
  // so that the difference survives encoding.
  EXPECT_NE(emptyFailures, WorkflowRunState());
  EXPECT_EQ(WorkflowCoding::encode(emptyFailures)["failures"], json::Value::object());
  for (const std::string key : {"handled", "lastScheduled", "recentEffects", "recentDrafts"}) {
    json::Value missing = base;
    missing.erase(key);
    EXPECT_THROW(WorkflowCoding::decodeRunState(missing), WorkflowDecodeError) << key;
    // Putting the key back as null is refused just like leaving it out, so null never passes for
    // an empty required map.
    missing[key] = nullptr;
    EXPECT_THROW(WorkflowCoding::decodeRunState(missing), WorkflowDecodeError) << key;
  }
  json::Value badEvaluation = base;
  // A verdict without its time is refused, and with it the whole state, instead of being given a
  // default time.
  badEvaluation["evaluations"] = json::parse(R"({"wf#1":{"matched":true}})");
  EXPECT_THROW(WorkflowCoding::decodeRunState(badEvaluation), WorkflowDecodeError);
}

TEST(WorkflowRunState, AFullStateRoundTripsWithWholeSeconds) {
  WorkflowRunState state;
  state.handled["wf1"] = {"m1", "m2"};
  state.lastScheduled["wf2"] = now;
  state.recentEffects["wf1"] = {now, now};
  state.recentDrafts["wf1"] = {now};
  state.failures = std::map<std::string, int64_t>{{"wf1#m3", 2}};
  // The extra 0.4 seconds are there to be lost: times are written as whole seconds.
  state.recordEvaluation("m4", "wf1", true, now.addingTimeInterval(0.4), 100);
  state.reserveAI("wf1", 2, now, 30);
  const WorkflowRunState back = WorkflowCoding::decodeRunState(WorkflowCoding::encode(state));
  EXPECT_EQ(back.evaluations->at("wf1#m4"), (WorkflowEvaluation{true, now}));
  WorkflowRunState expected = state;
  // The state read back differs from the original in this one time, so the expected copy is
  // corrected before the two are compared.
  expected.evaluations->set("wf1#m4", WorkflowEvaluation{true, now});
  EXPECT_EQ(back, expected);
  EXPECT_EQ(WorkflowCoding::encode(state)["evaluations"]["wf1#m4"],
            json::parse(R"({"at":"2025-03-03T12:00:00Z","matched":true})"));
}

TEST(WorkflowRunState, HandledKeepsTheNewestThousand) {
  WorkflowRunState state;
  state.markHandled("other", "wf2");
  for (int i = 0; i < 1001; ++i)
    state.markHandled("m" + std::to_string(i), "wf1");
  // Of the 1001 ids m0 to m1000, the oldest, m0, is dropped. The limit holds per workflow, so the
  // earlier entry of wf2 is untouched.
  ASSERT_EQ(state.handled["wf1"].size(), 1000u);
  EXPECT_EQ(state.handled["wf1"].front(), "m1");
  EXPECT_EQ(state.handled["wf1"].back(), "m1000");
  EXPECT_EQ(state.handled["wf2"], std::vector<std::string>{"other"});
}

TEST(WorkflowRunState, TheVerdictCacheIsTrimmedByAgeThenByTime) {
  // Fills the cache with exactly 4000 verdicts. The first few, as many as old says, are at least
  // 1000 seconds old and so past the age limit of 500. The rest lie 0.01 seconds apart, the oldest
  // of them under 40 seconds old.
  const auto filled = [](int old) {
    WorkflowRunState state;
    for (int i = 0; i < 4000; ++i) {
      const Date when =
          i < old ? now.addingTimeInterval(-1000 - i) : now.addingTimeInterval(-i * 0.01);
      state.recordEvaluation("m" + std::to_string(i), "wf", i % 2 == 0, when, 500);
    }
    return state;
  };
  WorkflowRunState aged = filled(10);
  aged.recordEvaluation("new", "wf", true, now, 500);
  // 4000 and the new one, less the ten that are too old, leaves 3991. Once age has made room, no
  // younger verdict is dropped.
  EXPECT_EQ(aged.evaluations->size(), 3991u);
  EXPECT_FALSE(aged.evaluations->contains("wf#m0"));
  EXPECT_TRUE(aged.evaluations->contains("wf#m10"));

  WorkflowRunState young = filled(0);
  young.recordEvaluation("new", "wf", true, now, 500);
  // Nothing is past the age limit here, so the oldest by time goes instead. That is m3999, the
  // last one recorded, which shows that time counts and not the order of recording.
  EXPECT_EQ(young.evaluations->size(), 4000u);
  EXPECT_FALSE(young.evaluations->contains("wf#m3999")); // the oldest
  EXPECT_TRUE(young.evaluations->contains("wf#m3998"));
  // Recording a known key again replaces its verdict and pushes nothing else out.
  young.recordEvaluation("new", "wf", false, now, 500);
  EXPECT_EQ(young.evaluations->size(), 4000u);
  EXPECT_FALSE(young.evaluations->at("wf#new").matched);
}

TEST(WorkflowRunState, AIReservationsSlideOverOneHour) {
  WorkflowRunState state;
  EXPECT_FALSE(state.isAIPaused("wf", now, 30));
  // A limit of zero pauses a workflow that has never made a call.
  EXPECT_TRUE(state.isAIPaused("wf", now, 0));
  EXPECT_FALSE(state.reserveAI("wf", 1, now, 0));
  // The map is created even though the reservation was refused.
  EXPECT_TRUE(state.aiCalls.has_value());

  const auto prepared = [] {
    WorkflowRunState s;
    s.aiCalls.emplace();
    (*s.aiCalls)["wf"] = {now.addingTimeInterval(-3600), now.addingTimeInterval(-7200)};
    for (int i = 0; i < 29; ++i)
      (*s.aiCalls)["wf"].push_back(now.addingTimeInterval(-10 - i));
    return s;
  };
  WorkflowRunState one = prepared();
  EXPECT_FALSE(one.isAIPaused("wf", now, 30));
  EXPECT_TRUE(one.reserveAI("wf", 1, now, 30));
  // 29 and the new one. Both old entries are gone, so a call exactly 3600 seconds old no longer
  // counts.
  EXPECT_EQ((*one.aiCalls)["wf"].size(), 30u);
  EXPECT_TRUE(one.isAIPaused("wf", now, 30));
  WorkflowRunState two = prepared();
  // 29 and 2 would make 31, so the reservation is refused as a whole and not granted in part.
  EXPECT_FALSE(two.reserveAI("wf", 2, now, 30));
  // The old entries are cleared out even when the reservation is refused.
  EXPECT_EQ((*two.aiCalls)["wf"].size(), 29u);
}

TEST(WorkflowRunState, ForgettingMatchesTheWholeWorkflowIDOnly) {
  WorkflowRunState state;
  // The other two ids contain "wf1" at the start or the end, so matching by a bare prefix or a
  // substring would delete their entries too.
  for (const std::string workflow : {"wf1", "wf10", "xwf1"}) {
    state.markHandled("m1", workflow);
    state.recordEvaluation("m1", workflow, true, now, 100);
    state.reserveAI(workflow, 1, now, 30);
    // Creates the map on the first round and keeps what it already holds on the later ones.
    state.failures = state.failures.value_or(std::map<std::string, int64_t>{});
    (*state.failures)[workflow + "#m1"] = 1;
    state.lastScheduled[workflow] = now;
  }
  WorkflowRunState forgotten = state;
  forgotten.forget("wf1");
  EXPECT_FALSE(forgotten.handled.contains("wf1"));
  EXPECT_FALSE(forgotten.lastScheduled.contains("wf1"));
  EXPECT_FALSE(forgotten.evaluations->contains("wf1#m1"));
  EXPECT_FALSE(forgotten.failures->contains("wf1#m1"));
  EXPECT_FALSE(forgotten.aiCalls->contains("wf1"));
  for (const std::string keep : {"wf10", "xwf1"}) {
    EXPECT_TRUE(forgotten.evaluations->contains(keep + "#m1"));
    EXPECT_TRUE(forgotten.failures->contains(keep + "#m1"));
    EXPECT_TRUE(forgotten.handled.contains(keep));
  }
  WorkflowRunState bare;
  bare.forget("wf1");
  bare.forgetEvaluations("wf1");
  // Forgetting on a fresh state does not create the optional maps, or this comparison would fail.
  EXPECT_EQ(bare, WorkflowRunState());
}

TEST(WorkflowRunState, EditedDefinitionsLoseTheirVerdicts) {
  const WorkflowSpec base =
      spec("N", WorkflowTrigger::onNewMessage(), {WorkflowCondition::subject({"x"})},
           {WorkflowAction::star(), WorkflowAction::applyLabel("L")});
  WorkflowSpec reordered = base;
  // The actions are the same but in another order, which already counts as an edit.
  std::swap(reordered.actions[0], reordered.actions[1]);
  WorkflowSpec noted = base;
  noted.note = "why";
  const std::vector<Workflow> before{activeWorkflow("same", base), activeWorkflow("order", base),
                                     activeWorkflow("note", base), activeWorkflow("gone", base)};
  const std::vector<Workflow> after{activeWorkflow("same", base),
                                    activeWorkflow("order", reordered),
                                    activeWorkflow("note", noted), activeWorkflow("new", noted)};
  WorkflowRunState state;
  // Each id gets one verdict, including one that exists only before the edit and one that exists
  // only after it.
  for (const std::string id : {"same", "order", "note", "gone", "new"})
    state.recordEvaluation("m", id, true, now, 100);
  state.forgetEvaluationsOfEdited(before, after);
  std::vector<std::string> kept;
  for (const auto& [key, _] : *state.evaluations)
    kept.push_back(key);
  // Verdicts go for the two workflows found on both sides with a different definition; even an
  // added note counts. Workflows found on one side only keep theirs, so removing those of a
  // deleted workflow is left to forget. The keys come out in sorted order.
  EXPECT_EQ(kept, (std::vector<std::string>{"gone#m", "new#m", "same#m"}));
}

} // namespace workflow_run_state_tests
} // namespace zarodido
