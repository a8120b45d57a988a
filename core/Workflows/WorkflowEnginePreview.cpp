// The dry run of a definition over mail the app already holds.

#include "Workflows/WorkflowEngine.h"
#include "Workflows/WorkflowEngineSupport.h"

#include <algorithm>
#include <cmath>

namespace zarodido {

// Shows what a definition would select without carrying out its actions or touching any run state.
// The trigger kind chooses the source: recent messages for schedules and new mail, thread heads
// for missing replies. Each candidate is filtered by sender, age and account before matches sees
// it, which also keeps assistant calls down when allowAI is set.
WorkflowPreview WorkflowEngine::preview(const WorkflowSpec& spec,
                                        const std::vector<WorkflowMessage>& messages,
                                        const std::vector<WorkflowMessage>& threadHeads,
                                        const WorkflowContext& context, bool allowAI) const {
  WorkflowPreview result;
  if (std::any_of(spec.conditions.begin(), spec.conditions.end(),
                  [](const WorkflowCondition& c) { return c.usesAssistant(); })) {
    if (!assistant)
      result.notes.push_back(noAssistantNote);
    else if (!allowAI)
      result.notes.push_back("AI conditions were not evaluated in this preview (it would send "
                             "each message's text to the AI provider); the list shows what the "
                             "other conditions match.");
  }

  // Only the matched flag is read, so a message whose AI check failed is simply left out.
  const auto consider = [&](const WorkflowMessage& message) {
    if (matches(spec, message, allowAI).matched)
      result.matched.push_back(message);
  };
  // The limit applies to the list as passed in, before any filter, so entries beyond it are not
  // looked at even if few earlier ones qualify.
  const std::size_t examined = std::min(messages.size(), previewExamined);
  switch (spec.trigger.kind) {
  case WorkflowTrigger::Kind::schedule: {
    result.nextRun = nextOccurrence(spec.trigger.schedule, context.now, context.calendar);
    const Date cutoff = context.now.addingTimeInterval(-86'400);
    for (std::size_t i = 0; i < examined; ++i) {
      const WorkflowMessage& message = messages[i];
      if (!message.isFromMe && message.date > cutoff &&
          workflow_engine::admits(spec.accounts, message, context))
        consider(message);
    }
    result.notes.push_back(
        "These are the messages from the last 24 hours that a digest would include.");
    break;
  }
  case WorkflowTrigger::Kind::noReply: {
    // With afterHours at 48 the threshold is 172,800 seconds. A head qualifies from that age until
    // noReplyMaxAge later, both ends included, and only if the user sent it.
    const double threshold = static_cast<double>(spec.trigger.afterHours) * 3600;
    std::size_t candidates = 0;
    for (const WorkflowMessage& head : threadHeads) {
      const double age = context.now.timeIntervalSince(head.date);
      if (!head.isFromMe || age < threshold || age > threshold + noReplyMaxAge ||
          !workflow_engine::admits(spec.accounts, head, context))
        continue;
      // Unlike examined, this counts only heads that passed the filters. The post-increment lets
      // exactly previewExamined of them through.
      if (candidates++ >= previewExamined)
        break;
      consider(head);
    }
    result.notes.push_back(
        "These threads are already waiting on a reply and would be resurfaced first.");
    break;
  }
  case WorkflowTrigger::Kind::newMessage: {
    const Date cutoff = context.now.addingTimeInterval(-previewWindow);
    for (std::size_t i = 0; i < examined; ++i) {
      const WorkflowMessage& message = messages[i];
      if (!message.isFromMe && message.date >= cutoff &&
          workflow_engine::admits(spec.accounts, message, context))
        consider(message);
    }
    // The cast to an integer makes the text read "14" for a window of 1,209,600 seconds, where
    // std::to_string on a double would print "14.000000".
    result.notes.push_back(
        "Looked at mail from the last " +
        std::to_string(static_cast<int64_t>(std::trunc(previewWindow / 86'400))) +
        " days. It would act on new mail only, not these messages.");
    break;
  }
  }
  if (std::any_of(spec.actions.begin(), spec.actions.end(), [](const WorkflowAction& a) {
        return a.kind == WorkflowAction::Kind::draftReply;
      }))
    result.notes.push_back("Drafts are saved for you to review. Nothing is sent.");
  // The matches were gathered in the order of the input lists, so they are sorted once here for
  // all three triggers.
  workflow_engine::sortNewestFirst(result.matched);
  return result;
}

} // namespace zarodido
