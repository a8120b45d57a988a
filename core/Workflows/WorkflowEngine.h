#pragma once

// The workflow engine: a pure planner over the user's mail. It judges workflows' conditions
// against messages (asking the user's AI provider only where a condition says so and only within
// each workflow's hourly allowance), plans the effects of their actions within the hourly caps,
// previews definitions, computes schedule occurrences and makes digests. It changes no mail: every
// call returns a WorkflowRunReport of planned effects and activity records for the app to apply,
// and updates the WorkflowRunState it is handed.
//
// Calls never fail: every problem (an allowance used up, an AI call that failed, nothing to do)
// becomes a run record. The one exception is cancellation: when the current task is cancelled
// while the assistant works (its call throws), the call stops and throws MailError cancelled, so
// that a quit is never counted as a failed attempt; the state keeps what the call did before.
//
// Concurrency: the engine is an immutable value; one call holds the run state for exclusive
// update for its whole length, including its waits on the assistant (one at a time, in order).
// The caller must not start a second call on the same state before the first has returned.

#include "Contracts/WorkflowAssistant.h"
#include "Contracts/WorkflowMessage.h"
#include "Support/Time/Calendar.h"
#include "Support/Time/Date.h"
#include "Workflows/Workflow.h"
#include "Workflows/WorkflowContext.h"
#include "Workflows/WorkflowLimits.h"
#include "Workflows/WorkflowPreview.h"
#include "Workflows/WorkflowRunReport.h"
#include "Workflows/WorkflowRunState.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {

class WorkflowEngine {
public:
  /// The most messages one preview, and one digest run, puts to the conditions.
  static constexpr std::size_t maxExamined = 500;
  /// Failed attempts on one message before a workflow gives it up.
  static constexpr int64_t maxAttempts = 3;
  /// The first note of a preview that has an AI condition and no assistant to judge it.
  static constexpr const char* noAssistantNote =
      "No AI provider is set up, so the AI condition will never match.";

  /// The verdict of a workflow's conditions on a message; `failure` is set only when an AI check
  /// failed (the verdict is then false): "AI check \"<category>\" failed: <description>".
  struct Match {
    bool matched = false;
    std::optional<std::string> failure;
    friend bool operator==(const Match&, const Match&) = default;
  };

  /// The outcome of judging one message for one workflow. `failed` and `paused` carry their run
  /// record (outcome failed with the message named; outcome rateLimited with no message).
  struct Judgement {
    enum class Kind { failed, paused, yes, no };
    Kind kind = Kind::no;
    std::optional<WorkflowRunRecord> record;
  };

  /// The AI service; none means no AI calls (AI conditions never hold, AI drafts fail, digests
  /// are plain lists, AI fields stay empty).
  std::shared_ptr<const WorkflowAssistant> assistant;
  WorkflowLimits limits;
  /// How far back a dry run of a new_message workflow looks, in seconds (30 days).
  double previewWindow = 2'592'000;
  /// The age limit of no_reply runs beyond their hours, and the age beyond which cached verdicts
  /// may be dropped, in seconds (30 days).
  double noReplyMaxAge = 2'592'000;
  /// How many of the messages (schedule, new_message) or candidate heads (no_reply) handed to one
  /// preview it examines at most; a caller that reads a whole window of mail raises it.
  std::size_t previewExamined = maxExamined;

  WorkflowEngine(std::shared_ptr<const WorkflowAssistant> assistant, WorkflowLimits limits);

  // ---- Passes ------------------------------------------------------------------------------

  /// Runs the active, approved-as-is new_message workflows over new mail, in the given orders:
  /// skips the user's own messages, messages the workflow has handled and messages of accounts
  /// outside the workflow's list or excluded from agent access; judges the rest (cached verdicts
  /// first, AI within the allowance), acts on each match and settles it. A used-up AI allowance
  /// ends that workflow's part of the call with one rateLimited record.
  WorkflowRunReport process(const std::vector<WorkflowMessage>& newMessages,
                            const std::vector<Workflow>& workflows, WorkflowRunState& state,
                            const WorkflowContext& context) const;

  /// The time-driven pass: for each active, approved-as-is workflow, the digest run of a due
  /// schedule, or the no-reply procedure over the thread heads (the user wrote last, at least
  /// after_hours and at most after_hours + noReplyMaxAge ago). The message key of a head is its
  /// threadID, "#" and its id.
  WorkflowRunReport tick(const std::vector<WorkflowMessage>& recentMessages,
                         const std::vector<WorkflowMessage>& threadHeads,
                         const std::vector<Workflow>& workflows, WorkflowRunState& state,
                         const WorkflowContext& context) const;

  /// A dry run of a definition over mail the app holds: the messages it would act on (newest
  /// first; at most previewExamined examined), the next run of a schedule, and notes. Reads no
  /// state, reserves no allowance, caches nothing; AI conditions are asked only with allowAI. Mail
  /// of accounts excluded from agent access is never looked at.
  WorkflowPreview preview(const WorkflowSpec& spec, const std::vector<WorkflowMessage>& messages,
                          const std::vector<WorkflowMessage>& threadHeads,
                          const WorkflowContext& context, bool allowAI) const;

  /// Plans one matched pair: a pre-check of the hourly caps, the actions in order (reply drafts
  /// and AI fields take AI calls from the allowance), a committing check of the caps, and exactly
  /// one run record. A rateLimited or skipped report carries no effects.
  WorkflowRunReport act(const Workflow& workflow, const WorkflowMessage& message,
                        WorkflowRunState& state, const WorkflowContext& context) const;

  // ---- Conditions ------------------------------------------------------------------------

  /// The verdict of spec on message under its match mode: plain conditions first, then (with
  /// useAI) the AI conditions one at a time through the assistant, stopping at the first decisive
  /// answer. No conditions: matched. Without an assistant an AI condition does not hold.
  Match matches(const WorkflowSpec& spec, const WorkflowMessage& message, bool useAI) const;
  /// One plain condition (classified is always false here). Text tests ignore case and
  /// diacritics; an empty value matches nothing.
  static bool evaluate(const WorkflowCondition& condition, const WorkflowMessage& message);
  /// The `from` rule: a whole address, a domain ("example.com", "@example.com") with its
  /// sub-domains, or a word found in the sender's name and address.
  static bool fromMatches(const std::vector<std::string>& values, const WorkflowMessage& message);
  /// The AI calls to reserve before matching with AI: 0 without AI conditions or when the plain
  /// conditions already decide, else the number of AI conditions.
  static int64_t aiCallsNeeded(const WorkflowSpec& spec, const WorkflowMessage& message);
  /// The judging rule for one pair: a cached verdict under the workflow id, "#" and messageKey
  /// answers at once; otherwise the AI calls needed are reserved (refused: paused), the conditions
  /// are matched with AI, and a verdict without failure is cached.
  Judgement judge(const Workflow& workflow, const WorkflowMessage& message,
                  const std::string& messageKey, WorkflowRunState& state,
                  const WorkflowContext& context) const;

  // ---- Caps, settling, template values -----------------------------------------------------

  /// (effects, drafts) the actions would plan for the message: one effect per action except
  /// digest (none) and mark_read on a read message (none); a draft_reply is also one draft.
  static std::pair<int64_t, int64_t> plannedEffects(const std::vector<WorkflowAction>& actions,
                                                    const WorkflowMessage& message);
  /// The hourly caps of one workflow: prunes its effect and draft times to the last hour (stored
  /// whatever follows), refuses with "Held back: more than N changes in the last hour" or "...
  /// drafts ..." when count or drafts would exceed the limits, and otherwise, with commit, books
  /// them at now. Returns (allowed, reason); reaching a limit exactly is allowed.
  std::pair<bool, std::string> gate(const Workflow& workflow, int64_t count, int64_t drafts,
                                    WorkflowRunState& state, const WorkflowContext& context,
                                    bool commit) const;
  /// True when the report plans no effect and holds a rateLimited or failed record.
  static bool shouldRetry(const WorkflowRunReport& report);
  /// After one act: marks the message key handled unless the report asks for a retry; a
  /// rateLimited retry changes nothing; a failed one is counted and given up (marked handled) at
  /// the third attempt.
  static void settle(const WorkflowRunReport& report, const std::string& key,
                     const std::string& workflowID, WorkflowRunState& state);
  /// The six placeholder values: sender_name, sender_first_name, sender_email, subject, my_name,
  /// my_first_name.
  static std::map<std::string, std::string> templateValues(const WorkflowMessage& message,
                                                           const WorkflowContext& context);

  // ---- Records, schedules -------------------------------------------------------------------

  /// The record of an extract action: message_id always, the built-in fields from the message, AI
  /// fields from one call of the assistant (cut to 500 characters; empty when missing); notes
  /// say why AI fields stayed empty.
  std::map<std::string, std::string> extractRecord(const std::vector<std::string>& fields,
                                                   const WorkflowMessage& message,
                                                   const WorkflowContext& context,
                                                   std::vector<std::string>& notes) const;
  /// The first occurrence strictly after `after` in the calendar (a local time the day skips
  /// resolves to the first instant after the gap; a repeated one to its first instance); none
  /// when no weekday of the next eight days is listed.
  static std::optional<Date> nextOccurrence(const WorkflowSchedule& schedule, Date after,
                                            const Calendar& calendar);
  /// The latest occurrence not later than atOrBefore, by the same rules.
  static std::optional<Date> lastOccurrence(const WorkflowSchedule& schedule, Date atOrBefore,
                                            const Calendar& calendar);

private:
  WorkflowRunReport noReplyRun(const Workflow& workflow,
                               const std::vector<WorkflowMessage>& threadHeads,
                               WorkflowRunState& state, const WorkflowContext& context) const;
  WorkflowRunReport runDigest(const Workflow& workflow, const WorkflowSchedule& schedule,
                              const std::vector<WorkflowMessage>& messages, WorkflowRunState& state,
                              const WorkflowContext& context) const;
  WorkflowRunRecord record(const Workflow& workflow, const WorkflowContext& context,
                           WorkflowRunRecord::Outcome outcome, std::string detail,
                           const WorkflowMessage* message) const;
};

} // namespace zarodido
