/*
 * Follows workflows through WorkflowRegistry: created as pending, approved, edited, paused,
 * resumed, deleted, and finally picked to run. Approval stores a copy of the definition, and a
 * workflow counts as approved while its current definition equals that copy. Many checks therefore
 * edit one side and look at what happens to the status. Times are passed in by the caller, which
 * lets the tests tell which operations stamp a workflow. Refused operations are caught by thrown
 * and compared by value, often with a check that the registry did not change.
 */
#include "Workflows/WorkflowRegistry.h"

#include "Support/Text/Regex.h"
#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zarodido {
namespace workflow_registry_tests {

using namespace workflow_test;

// Ownership goes by the first field, the id. The second is a display name that may change without
// the workflow changing hands.
const WorkflowAuthor agentA{"agent-a", "Agent A"};
const WorkflowAuthor agentB{"agent-b", "Agent B"};
// Three different times, so that a stamp left over from the setup at t0 can be told from one made
// by the operation under test at t1 or t2.
const Date t0 = at("2025-03-01T08:00:00Z");
const Date t1 = at("2025-03-01T09:00:00Z");
const Date t2 = at("2025-03-01T10:00:00Z");

// Different labels give definitions that differ in one action field, and an empty label gives one
// that fails validation.
WorkflowSpec labelSpec(std::string label = "Receipts") {
  return spec("Receipts", WorkflowTrigger::onNewMessage(),
              {WorkflowCondition::fromDomain({"shop.example"})},
              {WorkflowAction::applyLabel(std::move(label))});
}

// Hands back the WorkflowError that body throws so it can be compared by value. If nothing is
// thrown, the test is marked as failed and a placeholder error is returned so the caller can go
// on. Exceptions of other types pass through.
WorkflowError thrown(const std::function<void()>& body) {
  try {
    body();
  } catch (const WorkflowError& error) {
    return error;
  }
  ADD_FAILURE() << "no WorkflowError";
  return WorkflowError::notFound("");
}

TEST(WorkflowRegistry, CreateMakesAPendingWorkflowWithAFreshID) {
  WorkflowRegistry registry;
  WorkflowSpec given = labelSpec();
  given.name = "  Receipts ";
  given.note = "   ";
  const Workflow created = registry.create(given, agentA, allTools(), std::nullopt, t0);
  EXPECT_TRUE(text::Regex("wf_[0-9a-f]{12}").matchesEntirely(created.id)) << created.id;
  EXPECT_EQ(created.spec.name, "Receipts");
  // A note of nothing but spaces is stored as no note at all, not as an empty string.
  EXPECT_FALSE(created.spec.note);
  EXPECT_EQ(created.status, WorkflowStatus::pendingApproval);
  EXPECT_FALSE(created.approvedSpec);
  EXPECT_EQ(created.createdAt, t0);
  EXPECT_EQ(created.updatedAt, t0);
  // The returned workflow is equal to the stored one, so callers can use its id and fields without
  // looking it up.
  EXPECT_EQ(registry.workflows, std::vector<Workflow>{created});
  // The same definition from the same agent is accepted twice and gets a different id.
  EXPECT_NE(registry.create(given, agentA, allTools(), std::nullopt, t0).id, created.id);
}

TEST(WorkflowRegistry, NormalisingTrimsTheNameAndNoteAndSortsWeekdays) {
  WorkflowSpec given = spec(" \n Morning\r\n", WorkflowTrigger::onSchedule({8, 0, {5, 1, 5, 3}}),
                            {}, {WorkflowAction::digest("Morning")});
  given.note = " Because \n";
  const WorkflowSpec stored = WorkflowRegistry::normalized(given);
  EXPECT_EQ(stored.name, "Morning");
  EXPECT_EQ(stored.note, "Because");
  // Weekdays are sorted and repeats removed: 5, 1, 5, 3 becomes 1, 3, 5. Two schedules that differ
  // only in the order of their days are thus stored alike.
  EXPECT_EQ(stored.trigger.schedule.weekdays, (std::vector<int64_t>{1, 3, 5}));
}

TEST(WorkflowRegistry, TheCapCountsEveryStatusPerAgentAndComesAfterValidation) {
  WorkflowRegistry registry;
  for (int i = 0; i < 25; ++i)
    registry.create(labelSpec(), agentA, allTools(), std::nullopt, t0);
  // Approving and then pausing one of the 25 shows that neither status frees a place under the
  // cap.
  registry.approve(registry.workflows[0].id, t1);
  registry.setPaused(registry.workflows[0].id, true);
  const WorkflowError full =
      thrown([&] { registry.create(labelSpec(), agentA, allTools(), std::nullopt, t1); });
  EXPECT_EQ(full, WorkflowError::limitReached(25));
  EXPECT_EQ(full.message(), "This app already has 25 workflows, the maximum.");
  // An invalid definition at the cap is reported as invalid.
  EXPECT_EQ(thrown([&] {
              registry.create(labelSpec(""), agentA, allTools(), std::nullopt, t1);
            }).errorCase(),
            WorkflowError::Case::invalid);
  // Agent B starts with a count of its own, so the full list of agent A does not stand in its way.
  EXPECT_NO_THROW(registry.create(labelSpec(), agentB, allTools(), std::nullopt, t1));
  // The limit is read at the time of each call. Lowering it below the number already stored
  // removes nothing but stops new ones.
  registry.limits.maxWorkflowsPerHarness = 3;
  EXPECT_EQ(
      thrown([&] { registry.create(labelSpec(), agentA, allTools(), std::nullopt, t1); }).message(),
      "This app already has 3 workflows, the maximum.");
  // Agent A's 25 and agent B's one. The refused calls added nothing.
  EXPECT_EQ(registry.workflows.size(), 26u);
}

// One row per operation and starting status: the status afterwards (or the error), and whether
// updatedAt, approvedSpec and approvedAt changed.
TEST(WorkflowRegistry, StatusTransitions) {
  enum class Start { pending, active, paused };
  struct Row {
    std::string operation;
    Start start;
    std::optional<WorkflowStatus> after; // none: fails
    bool updatedAtChanges;
    bool approvalChanges;
  };
  using S = WorkflowStatus;
  // Approving does not lift a pause. A real edit sends an active workflow back to pending but
  // leaves a paused one paused, and pausing a pending workflow keeps it pending. An agent's edit
  // or pause moves updatedAt, while approving, pausing or resuming by the user does not.
  const std::vector<Row> rows{
      {"approve", Start::pending, S::active, false, true},
      {"approve", Start::active, S::active, false, true},
      {"approve", Start::paused, S::paused, false, true},
      {"update changed", Start::pending, S::pendingApproval, true, false},
      {"update changed", Start::active, S::pendingApproval, true, false},
      {"update changed", Start::paused, S::paused, true, false},
      {"update equal", Start::pending, S::pendingApproval, false, false},
      {"update equal", Start::active, S::active, false, false},
      {"update equal", Start::paused, S::paused, false, false},
      {"agent pause", Start::pending, S::pendingApproval, true, false},
      {"agent pause", Start::active, S::paused, true, false},
      {"agent pause", Start::paused, S::paused, true, false},
      {"user pause", Start::pending, S::pendingApproval, false, false},
      {"user pause", Start::active, S::paused, false, false},
      {"user pause", Start::paused, S::paused, false, false},
      {"resume approved", Start::active, S::active, false, false},
      {"resume approved", Start::paused, S::active, false, false},
      {"resume unapproved", Start::pending, std::nullopt, false, false},
      {"resume unapproved", Start::active, std::nullopt, false, false},
      {"resume unapproved", Start::paused, std::nullopt, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation + " from " + std::to_string(static_cast<int>(row.start)));
    WorkflowRegistry registry;
    const std::string id = registry.create(labelSpec(), agentA, allTools(), std::nullopt, t0).id;
    // The starting status is reached through the registry's own calls. Approval is stamped t0, so
    // a second approval at t2 shows as a change of approvedAt.
    if (row.start != Start::pending) {
      registry.approve(id, t0);
      if (row.start == Start::paused)
        registry.setPaused(id, true);
    }
    // Changes the stored definition directly, because update would also turn an active workflow
    // back to pending. The status stays and the approved copy goes stale. A pending workflow needs
    // no such step, having no approval yet.
    if (row.operation == "resume unapproved" && row.start != Start::pending)
      registry.workflows[0].spec.name = "Changed in place";
    // A copy, since run changes the stored workflow in place and the comparison needs the old
    // values.
    const Workflow before = *registry.workflow(id);
    const std::function<void()> run = [&] {
      if (row.operation == "approve")
        registry.approve(id, t2);
      else if (row.operation == "update changed")
        registry.update(id, labelSpec("Other"), agentA, allTools(), std::nullopt, t2);
      else if (row.operation == "update equal")
        registry.update(id, labelSpec(), agentA, allTools(), std::nullopt, t2);
      else if (row.operation == "agent pause")
        registry.pause(id, agentA, t2);
      else if (row.operation == "user pause")
        registry.setPaused(id, true);
      else
        registry.setPaused(id, false);
    };
    if (!row.after) {
      EXPECT_EQ(thrown(run), WorkflowError::needsApproval(id));
      // A refused resume leaves the whole workflow as it was, including its status and times.
      EXPECT_EQ(*registry.workflow(id), before);
      continue;
    }
    run();
    // Looked up again after run, so the checks read what the registry now holds.
    const Workflow& after = *registry.workflow(id);
    EXPECT_EQ(after.status, *row.after);
    EXPECT_EQ(after.updatedAt != before.updatedAt, row.updatedAtChanges);
    EXPECT_EQ(after.approvedAt != before.approvedAt, row.approvalChanges);
    if (row.approvalChanges) {
      EXPECT_EQ(after.approvedSpec, after.spec);
      EXPECT_TRUE(after.isApprovedAsIs());
    } else {
      // After an edit the earlier approved copy stays in place. The mismatch between it and the
      // new definition is what marks the workflow as changed.
      EXPECT_EQ(after.approvedSpec, before.approvedSpec);
    }
  }
}

TEST(WorkflowRegistry, AnEqualUpdateKeepsEverythingEvenTheAuthorName) {
  WorkflowRegistry registry;
  const std::string id = registry.create(labelSpec(), agentA, allTools(), std::nullopt, t0).id;
  registry.approve(id, t0);
  WorkflowSpec spaced = labelSpec();
  // The extra spaces are trimmed before the comparison, so this counts as the same definition.
  spaced.name = "  Receipts  ";
  const Workflow same = registry.update(id, spaced, WorkflowAuthor{"agent-a", "Renamed"},
                                        allTools(), std::nullopt, t2);
  // An update that changes nothing is dropped as a whole, including the new display name that came
  // with it.
  EXPECT_EQ(same.author.harnessName, "Agent A");
  EXPECT_EQ(same.updatedAt, t0);
  EXPECT_EQ(same.status, WorkflowStatus::active);
  // The approval survives too, so an agent that sends its definition again does not stop its own
  // workflow.
  EXPECT_EQ(registry.runnable({"agent-a"}, allTools()).size(), 1u);

  const Workflow changed = registry.update(
      id, labelSpec("Paid"), WorkflowAuthor{"agent-a", "Renamed"}, allTools(), std::nullopt, t2);
  // With a real change the new display name is taken over, and the workflow must be approved again
  // before it can run.
  EXPECT_EQ(changed.author.harnessName, "Renamed");
  EXPECT_FALSE(changed.isApprovedAsIs());
  EXPECT_TRUE(registry.runnable({"agent-a"}, allTools()).empty());
}

TEST(WorkflowRegistry, AgentsOnlyTouchTheirOwnWorkflowsAndFailuresChangeNothing) {
  WorkflowRegistry registry;
  const std::string id = registry.create(labelSpec(), agentA, allTools(), std::nullopt, t0).id;
  // A copy of the whole registry. Comparing against it after the refused calls catches a partial
  // change anywhere, not just in the one workflow.
  const WorkflowRegistry before = registry;
  EXPECT_EQ(
      thrown([&] { registry.update(id, labelSpec("X"), agentB, allTools(), std::nullopt, t1); }),
      WorkflowError::notOwner(id));
  EXPECT_EQ(WorkflowError::notOwner(id).message(),
            "Workflow " + id + " was created by another app and cannot be changed from here.");
  EXPECT_EQ(thrown([&] { registry.pause(id, agentB, t1); }), WorkflowError::notOwner(id));
  EXPECT_EQ(thrown([&] { registry.delete_(id, agentB); }), WorkflowError::notOwner(id));
  // The id is looked for before the definition is validated.
  EXPECT_EQ(thrown([&] {
              registry.update("wf_nothing", labelSpec(""), agentA, allTools(), std::nullopt, t1);
            }),
            WorkflowError::notFound("wf_nothing"));
  EXPECT_EQ(WorkflowError::notFound("wf_nothing").message(), "No workflow with id wf_nothing.");
  EXPECT_EQ(thrown([&] {
              registry.update(id, labelSpec(""), agentA, allTools(), std::nullopt, t1);
            }).message(),
            "The workflow is not valid: actions[0] (apply_label): label must not be empty.");
  // Covers six refused calls: wrong owner for update, pause and delete, an unknown id, and an
  // invalid definition.
  EXPECT_EQ(registry, before);
  EXPECT_TRUE(registry.list(agentB).empty());
  // The name differs but the id is the same, so the workflow is still listed for its author.
  EXPECT_EQ(registry.list(WorkflowAuthor{"agent-a", "other name"}).size(), 1u);
  registry.delete_(id, agentA);
  EXPECT_TRUE(registry.workflows.empty());
}

TEST(WorkflowRegistry, ApprovingWhatWasShownOnly) {
  WorkflowRegistry registry;
  const std::string id = registry.create(labelSpec(), agentA, allTools(), std::nullopt, t0).id;
  // Stands for the definition a user was looking at, copied before the agent edits it.
  const WorkflowSpec shown = registry.workflow(id)->spec;
  registry.update(id, labelSpec("Sneaky"), agentA, allTools(), std::nullopt, t1);
  const Workflow before = *registry.workflow(id);
  // Approval with a definition goes through only if it equals the stored one. An edit made between
  // showing and approving is therefore refused instead of being approved unseen.
  EXPECT_EQ(thrown([&] { registry.approve(id, shown, t2); }), WorkflowError::specChanged(id));
  EXPECT_EQ(*registry.workflow(id), before);
  registry.approve(id, registry.workflow(id)->spec, t2);
  EXPECT_EQ(registry.workflow(id)->status, WorkflowStatus::active);
  EXPECT_EQ(registry.workflow(id)->approvedAt, t2);
  EXPECT_EQ(thrown([&] { registry.approve("wf_missing", t2); }),
            WorkflowError::notFound("wf_missing"));
  // Removing an unknown id does nothing, whereas approving one throws notFound.
  registry.remove("wf_missing");
  registry.remove(id);
  EXPECT_TRUE(registry.workflows.empty());
}

TEST(WorkflowRegistry, RunnableAndBlockedReasons) {
  WorkflowRegistry registry;
  // Creates and approves in one step, so each workflow made with it starts out active.
  const auto add = [&](const WorkflowAuthor& author, WorkflowSpec s) {
    const std::string id = registry.create(s, author, allTools(), std::nullopt, t0).id;
    registry.approve(id, t0);
    return id;
  };
  const std::string running = add(agentA, labelSpec());
  const std::string other = add(agentB, labelSpec());
  const std::string edited = add(agentA, labelSpec());
  // The edit leaves the approved copy behind, which is why resuming this workflow throws further
  // down.
  registry.update(edited, labelSpec("Edited"), agentA, allTools(), std::nullopt, t1);
  registry.setPaused(edited, true); // status paused: no reason from the registry
  const std::string pending = registry.create(labelSpec(), agentA, allTools(), std::nullopt, t0).id;
  const std::string invalidLater = add(agentA, labelSpec());
  // Edits the stored workflow directly, past the validation in update, and then copies the result
  // into the approval. Status and approval are both in order, so validity is the one thing left
  // that can keep it from running.
  registry.workflows.back().spec.conditions = {WorkflowCondition::unread()};
  registry.workflows.back().approvedSpec = registry.workflows.back().spec;

  std::vector<std::string> ids;
  for (const Workflow& w : registry.runnable({"agent-a"}, allTools()))
    ids.push_back(w.id);
  // One of five is left. The others belong to an agent that is not allowed, await approval, or
  // have a definition that no longer passes.
  EXPECT_EQ(ids, std::vector<std::string>{running});
  // An empty set of allowed agents means nobody, not everybody.
  EXPECT_TRUE(registry.runnable({}, allTools()).empty());

  const auto reason = [&](const std::string& id, std::set<std::string> allowed,
                          std::set<std::string> tools) {
    // The check takes the workflow itself and not an id, so it can also be asked about a copy that
    // the registry does not hold, as the last check does.
    return WorkflowRegistry::blockedReason(*registry.workflow(id), allowed, tools);
  };
  EXPECT_EQ(reason(other, {"agent-a"}, allTools()), "Agent B is not allowed right now");
  // The tools for labelling and reading are not enough, and neither is manage_workflows without
  // them.
  EXPECT_EQ(reason(running, {"agent-a"}, {"apply_label", "read_message"}),
            "Needs a permission that is turned off");
  EXPECT_EQ(reason(running, {"agent-a"}, {"manage_workflows"}),
            "Needs a permission that is turned off");
  EXPECT_EQ(reason(running, {"agent-a"}, allTools()), std::nullopt);
  EXPECT_EQ(reason(edited, {"agent-a"}, allTools()), std::nullopt);
  // A pending workflow gets no reason here, so an empty answer does not mean that the workflow can
  // run.
  EXPECT_EQ(reason(pending, {"agent-a"}, allTools()), std::nullopt);
  // Left out by runnable, yet no reason is given: blockedReason does not report a definition that
  // has become invalid.
  EXPECT_EQ(reason(invalidLater, {"agent-a"}, allTools()), std::nullopt);
  EXPECT_THROW(registry.setPaused(edited, false), WorkflowError);
  // Still active but different from its approved copy, the combination that gives the "changed"
  // reason.
  Workflow changedActive = *registry.workflow(running);
  changedActive.spec.name = "Changed elsewhere";
  EXPECT_EQ(WorkflowRegistry::blockedReason(changedActive, {"agent-a"}, allTools()),
            "Changed since you approved it");
}

} // namespace workflow_registry_tests
} // namespace zarodido
