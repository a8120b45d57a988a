// Processing arriving mail and planning the actions of one matched pair.

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "Workflows/WorkflowEngine.h"
#include "Workflows/WorkflowEngineSupport.h"
#include "Workflows/WorkflowSender.h"
#include "Workflows/WorkflowTemplate.h"
#include "Workflows/WorkflowText.h"

#include <algorithm>

namespace zarodido {

namespace {

using Outcome = WorkflowRunRecord::Outcome;

// The prefix test ignores case: "RE: Lunch" is kept as it is, while "Lunch" becomes "Re: Lunch".
std::string replySubject(const std::string& subject) {
  return text::lowercased(subject).starts_with("re:") ? subject : "Re: " + subject;
}

// Reply-To addresses trimmed of spaces and tabs, blanks dropped; else the sender's address.
std::vector<std::string> replyRecipients(const WorkflowMessage& message) {
  // Answering the user's own message means writing again to the people it went to, not to the
  // user; replyTo is not consulted here.
  if (message.isFromMe)
    return message.to;
  std::vector<std::string> out;
  for (const std::string& address : message.replyTo) {
    std::string trimmed = text::trimmingWhiteSpace(address);
    if (!trimmed.empty())
      out.push_back(std::move(trimmed));
  }
  if (out.empty())
    out.push_back(message.fromEmail);
  return out;
}

// True when at least one field is not built in, so an empty field list needs no AI call.
bool needsAssistant(const WorkflowAction& action) {
  return std::any_of(action.fields.begin(), action.fields.end(), [](const std::string& field) {
    return !WorkflowExtraction::isBuiltIn(field);
  });
}

} // namespace

// Each message is judged, acted on and settled before the next one, because the caps booked and
// keys marked in state for one message must bind those that follow.
WorkflowRunReport WorkflowEngine::process(const std::vector<WorkflowMessage>& newMessages,
                                          const std::vector<Workflow>& workflows,
                                          WorkflowRunState& state,
                                          const WorkflowContext& context) const {
  WorkflowRunReport report;
  for (const Workflow& workflow : workflows) {
    if (workflow.spec.trigger.kind != WorkflowTrigger::Kind::newMessage ||
        workflow.status != WorkflowStatus::active || !workflow.isApprovedAsIs())
      continue;
    const std::vector<std::string>* handled = nullptr;
    for (const WorkflowMessage& message : newMessages) {
      if (message.isFromMe)
        continue;
      // Re-read after every message: settling may have added to the list.
      const auto found = state.handled.find(workflow.id);
      handled = found == state.handled.end() ? nullptr : &found->second;
      // This also stops a message listed twice in newMessages from being acted on again once its
      // first pass has marked it handled.
      if (handled && std::find(handled->begin(), handled->end(), message.id) != handled->end())
        continue;
      if (!workflow_engine::admits(workflow.spec.accounts, message, context))
        continue;
      Judgement judgement = judge(workflow, message, message.id, state, context);
      // A failed judgement concerns this message only, so its record is kept and the loop goes on;
      // nothing was planned, so there is no report to settle.
      if (judgement.kind == Judgement::Kind::failed) {
        report.records.push_back(std::move(*judgement.record));
        continue;
      }
      // The allowance belongs to one workflow, so this leaves only the message loop; the remaining
      // workflows still get their turn.
      if (judgement.kind == Judgement::Kind::paused) {
        report.records.push_back(std::move(*judgement.record));
        break;
      }
      if (judgement.kind == Judgement::Kind::no)
        continue;
      WorkflowRunReport acted = act(workflow, message, state, context);
      // Must come before append, which moves the report's contents away; settle reads them to
      // decide between handled and retry.
      settle(acted, message.id, workflow.id, state);
      report.append(std::move(acted));
    }
  }
  return report;
}

// Works in two phases: effects are collected locally while the actions run, then the caps are
// booked and the effects published together. Any refusal on the way returns a report without
// effects, so a workflow is never half applied because of a limit.
WorkflowRunReport WorkflowEngine::act(const Workflow& workflow, const WorkflowMessage& message,
                                      WorkflowRunState& state,
                                      const WorkflowContext& context) const {
  const auto refused = [&](std::string reason) {
    WorkflowRunReport report;
    report.records.push_back(
        record(workflow, context, Outcome::rateLimited, std::move(reason), &message));
    return report;
  };
  // With a label, a draft_reply and a mark_read on an already read message, this gives 2 effects
  // and 1 draft. Checking without commit comes first so that no AI call is spent on a plan the
  // caps already rule out.
  const auto [expectedEffects, expectedDrafts] = plannedEffects(workflow.spec.actions, message);
  if (auto [allowed, reason] =
          gate(workflow, expectedEffects, expectedDrafts, state, context, false);
      !allowed)
    return refused(std::move(reason));

  const std::string aiRefusal = "Paused: rate limit. This workflow's AI calls are limited to " +
                                std::to_string(limits.aiCallsPerHour) +
                                " an hour; it carries on when the hour has room";
  std::vector<WorkflowEffect> effects;
  std::vector<std::string> notes;
  // Once set to failed it stays so, yet later actions still run; a failed record can therefore
  // accompany effects that did succeed.
  Outcome outcome = Outcome::applied;
  using Kind = WorkflowAction::Kind;
  for (const WorkflowAction& action : workflow.spec.actions) {
    switch (action.kind) {
    case Kind::applyLabel:
      effects.push_back(WorkflowEffect::applyLabel(message.id, action.label));
      break;
    case Kind::notify:
      effects.push_back(WorkflowEffect::notify(
          message.id,
          action.message ? *action.message : workflow.spec.name + ": " + message.subject));
      break;
    case Kind::showNotice: {
      const auto values = templateValues(message, context);
      effects.push_back(WorkflowEffect::showNotice(message.id,
                                                   WorkflowTemplate::render(action.title, values),
                                                   WorkflowTemplate::render(action.body, values)));
      break;
    }
    case Kind::addToCollection:
      effects.push_back(WorkflowEffect::addToCollection(message.id, action.collection));
      break;
    case Kind::draftReply: {
      // The sender test is skipped for the user's own messages, since their reply goes to the
      // recipients. The outcome stays applied, so if nothing else is planned the run ends as
      // skipped, which is not retried.
      if (!message.isFromMe && isNoReplySender(message)) {
        notes.push_back("No draft: this is automated mail that does not take replies");
        break;
      }
      std::optional<std::string> body;
      if (action.template_) {
        body = WorkflowTemplate::render(*action.template_, templateValues(message, context));
      } else if (action.instruction) {
        if (!assistant) {
          notes.push_back("No AI provider is set up to write the draft");
          outcome = Outcome::failed;
          break;
        }
        // Reserved before the call, so a refused request never reaches the assistant. The refusal
        // is rateLimited, which settle leaves uncounted, so the message can be taken up again
        // later.
        if (!state.reserveAI(workflow.id, 1, context.now, limits.aiCallsPerHour))
          return refused(aiRefusal);
        try {
          body = assistant->draftReply(message, *action.instruction, context.myName);
        } catch (...) {
          notes.push_back("AI draft failed: " +
                          workflow_engine::failureDescription(std::current_exception()));
          outcome = Outcome::failed;
          break;
        }
      } else {
        outcome = Outcome::failed;
        break;
      }
      // The body is set here, because each path that leaves it empty has already left the switch.
      // The two empty digest fields mark this as a plain draft, which phrase() words as "Saved a
      // draft".
      WorkflowDraft draft{workflow.id,
                          message.account,
                          message.id,
                          replyRecipients(message),
                          replySubject(message.subject),
                          std::move(*body),
                          std::nullopt,
                          std::nullopt};
      effects.push_back(WorkflowEffect::createDraft(std::move(draft)));
      break;
    }
    // Plans nothing for a single message, in line with plannedEffects, which counts no effect for
    // it.
    case Kind::digest:
      break;
    case Kind::extract: {
      // The reservation stands last because it changes state: it is reached only when an AI field
      // is wanted and an assistant exists. Without an assistant the record is still made, with its
      // AI fields empty and a note.
      if (needsAssistant(action) && assistant &&
          !state.reserveAI(workflow.id, 1, context.now, limits.aiCallsPerHour))
        return refused(aiRefusal);
      std::map<std::string, std::string> fields =
          extractRecord(action.fields, message, context, notes);
      effects.push_back(WorkflowEffect::appendRecord(action.file, std::move(fields)));
      break;
    }
    case Kind::markRead:
      // Must agree with plannedEffects, which leaves out a read message as well.
      if (message.unread)
        effects.push_back(WorkflowEffect::markRead(message.id));
      break;
    case Kind::star:
      effects.push_back(WorkflowEffect::star(message.id));
      break;
    case Kind::remind:
      effects.push_back(WorkflowEffect::resurface(message.id));
      break;
    }
  }

  // Counted from what was really planned, so a draft that was held back or failed is not booked
  // against the cap.
  const auto drafts = std::count_if(effects.begin(), effects.end(), [](const WorkflowEffect& e) {
    return e.as<WorkflowEffect::CreateDraft>() != nullptr;
  });
  // Books the changes, so it comes after every other step that can refuse. A draft counts in both
  // numbers: a label plus a draft books 2 effects and 1 draft.
  if (auto [allowed, reason] =
          gate(workflow, static_cast<int64_t>(effects.size()), drafts, state, context, true);
      !allowed)
    return refused(std::move(reason));

  WorkflowRunReport report;
  // Only a run without failure counts as skipped; a failed one without effects falls through, so
  // that its failed record lets settle count the attempt.
  if (effects.empty() && outcome == Outcome::applied) {
    std::vector<std::string> parts{"Nothing to change"};
    parts.insert(parts.end(), notes.begin(), notes.end());
    report.records.push_back(
        record(workflow, context, Outcome::skipped, workflow_text::joined(parts, ". "), &message));
    return report;
  }
  // The phrases must be read before the effects are moved out below. A label "Bills" followed by a
  // draft without a provider gives: Labeled "Bills"; No AI provider is set up to write the draft.
  std::vector<std::string> parts;
  for (const WorkflowEffect& effect : effects)
    parts.push_back(effect.phrase());
  parts.insert(parts.end(), notes.begin(), notes.end());
  for (WorkflowEffect& effect : effects)
    report.effects.push_back(WorkflowPlannedEffect{workflow.id, std::move(effect)});
  report.records.push_back(
      record(workflow, context, outcome, workflow_text::joined(parts, "; "), &message));
  return report;
}

} // namespace zarodido
