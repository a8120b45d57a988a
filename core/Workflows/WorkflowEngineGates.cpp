// The engine's hourly caps, the settling of a run, template values and record extraction.

#include "Support/Time/ISO8601.h"
#include "Workflows/WorkflowEngine.h"
#include "Workflows/WorkflowEngineSupport.h"
#include "Workflows/WorkflowTemplate.h"
#include "Workflows/WorkflowText.h"

#include <algorithm>

namespace zarodido {

namespace {

// The first piece of the text between single spaces, empty pieces dropped; the whole text when
// it has no piece.
std::string firstWord(const std::string& text) {
  // Leading and repeated spaces give empty pieces, which are stepped over: "  Ann Lee" has them at
  // 0 and 1, then returns "Ann". Other white space does not split a word.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t space = text.find(' ', start);
    const std::size_t end = space == std::string::npos ? text.size() : space;
    if (end > start)
      return text.substr(start, end - start);
    start = end + 1;
  }
  // Reached for an empty text or one made only of spaces.
  return text;
}

// Keeps a rolling window, not a clock hour. A time exactly one hour old is dropped, so its place
// is free again at that moment.
void keepLastHour(std::vector<Date>& times, Date now) {
  const Date cutoff = now.addingTimeInterval(-WorkflowRunState::hour);
  std::erase_if(times, [&](Date time) { return !(time > cutoff); });
}

} // namespace

// Returns {effects, drafts}, the two counts that gate takes. A draft counts in both, a digest in
// neither, and marking as read only when the message is still unread. For digest, markRead and
// draftReply the result is {2, 1} on an unread message and {1, 1} on a read one.
std::pair<int64_t, int64_t>
WorkflowEngine::plannedEffects(const std::vector<WorkflowAction>& actions,
                               const WorkflowMessage& message) {
  int64_t effects = 0;
  int64_t drafts = 0;
  for (const WorkflowAction& action : actions) {
    switch (action.kind) {
    case WorkflowAction::Kind::digest:
      break;
    case WorkflowAction::Kind::markRead:
      effects += message.unread ? 1 : 0;
      break;
    case WorkflowAction::Kind::draftReply:
      ++effects;
      ++drafts;
      break;
    default:
      ++effects;
      break;
    }
  }
  return {effects, drafts};
}

// Checks the whole planned batch against both caps before recording any of it, so a refusal uses
// up no allowance. The old times are dropped from the state even when commit is false or the batch
// is refused.
std::pair<bool, std::string> WorkflowEngine::gate(const Workflow& workflow, int64_t count,
                                                  int64_t drafts, WorkflowRunState& state,
                                                  const WorkflowContext& context,
                                                  bool commit) const {
  std::vector<Date>& effectTimes = state.recentEffects[workflow.id];
  std::vector<Date>& draftTimes = state.recentDrafts[workflow.id];
  keepLastHour(effectTimes, context.now);
  keepLastHour(draftTimes, context.now);
  // Reaching the cap exactly is allowed: with a cap of 30 and 28 recent changes, a batch of 2
  // passes and a batch of 3 is held back whole.
  if (limits.effectsPerHour < static_cast<int64_t>(effectTimes.size()) + count) {
    return {false, "Held back: more than " + std::to_string(limits.effectsPerHour) +
                       " changes in the last hour"};
  }
  if (limits.draftsPerHour < static_cast<int64_t>(draftTimes.size()) + drafts) {
    return {false, "Held back: more than " + std::to_string(limits.draftsPerHour) +
                       " drafts in the last hour"};
  }
  // Without commit this is only a question and the batch is not charged. Each change adds one
  // entry with the same time, so a batch leaves the window together. The clamp to zero matters
  // because a negative count cast to size_t would become a huge one.
  if (commit) {
    effectTimes.insert(effectTimes.end(), static_cast<std::size_t>(std::max<int64_t>(count, 0)),
                       context.now);
    draftTimes.insert(draftTimes.end(), static_cast<std::size_t>(std::max<int64_t>(drafts, 0)),
                      context.now);
  }
  return {true, {}};
}

// A run that already had an effect is not retried, whatever else went wrong, because a second run
// could repeat that effect.
bool WorkflowEngine::shouldRetry(const WorkflowRunReport& report) {
  if (!report.effects.empty())
    return false;
  return std::any_of(report.records.begin(), report.records.end(), [](const WorkflowRunRecord& r) {
    return r.outcome == WorkflowRunRecord::Outcome::rateLimited ||
           r.outcome == WorkflowRunRecord::Outcome::failed;
  });
}

// Ends a run in one of three ways: the message is marked handled, it stays open with no attempt
// counted, or it stays open with one more failed attempt. The failure count is kept per pair of
// workflow and key.
void WorkflowEngine::settle(const WorkflowRunReport& report, const std::string& key,
                            const std::string& workflowID, WorkflowRunState& state) {
  const std::string failureKey = WorkflowRunState::pairKey(workflowID, key);
  if (!shouldRetry(report)) {
    state.markHandled(key, workflowID);
    if (state.failures)
      state.failures->erase(failureKey);
    return;
  }
  // Being rate limited is not the message's fault, so it uses up no attempt. This also holds when
  // the same report contains a failed record, which is why the test comes before the counting.
  if (std::any_of(report.records.begin(), report.records.end(), [](const WorkflowRunRecord& r) {
        return r.outcome == WorkflowRunRecord::Outcome::rateLimited;
      }))
    return;
  // The current failure counts as the first attempt unless earlier ones are stored. With
  // maxAttempts at 3, the first two failures store 1 and 2, and the third gives up.
  int64_t attempts = 1;
  if (state.failures) {
    if (auto found = state.failures->find(failureKey); found != state.failures->end())
      attempts = found->second + 1;
  }
  // Giving up marks the message handled, as a success does, and removes the count so that finished
  // pairs do not pile up in the state.
  if (attempts >= maxAttempts) {
    state.markHandled(key, workflowID);
    if (state.failures)
      state.failures->erase(failureKey);
    return;
  }
  if (!state.failures)
    state.failures.emplace();
  (*state.failures)[failureKey] = attempts;
}

std::map<std::string, std::string> WorkflowEngine::templateValues(const WorkflowMessage& message,
                                                                  const WorkflowContext& context) {
  // Without a display name the address stands in, so an address without spaces also becomes the
  // first name.
  const std::string senderName = message.fromName.empty() ? message.fromEmail : message.fromName;
  return {{"sender_name", senderName},         {"sender_first_name", firstWord(senderName)},
          {"sender_email", message.fromEmail}, {"subject", message.subject},
          {"my_name", context.myName},         {"my_first_name", firstWord(context.myName)}};
}

// Builds a record with message_id and one entry for each requested field, so a missing answer
// shows up as an empty value, not as an absent key. Fields the message itself can answer are never
// sent to the assistant.
std::map<std::string, std::string>
WorkflowEngine::extractRecord(const std::vector<std::string>& fields,
                              const WorkflowMessage& message, const WorkflowContext&,
                              std::vector<std::string>& notes) const {
  const std::string attachmentNames = workflow_text::joined(message.attachments, ", ");
  const std::map<std::string, std::string> builtIn{
      {"from", message.fromName},   {"from_email", message.fromEmail},
      {"subject", message.subject}, {"date", formatISO8601(message.date)},
      {"account", message.account}, {"attachments", attachmentNames},
  };
  std::map<std::string, std::string> record{{"message_id", message.id}};

  std::vector<std::string> ask;
  for (const std::string& field : fields) {
    if (!builtIn.contains(field) && field != "message_id")
      ask.push_back(field);
  }
  std::map<std::string, std::string> answers;
  // The assistant is called at most once, for all open fields together, and not at all when the
  // built-in ones suffice.
  if (!ask.empty()) {
    if (!assistant) {
      notes.push_back("No AI provider, so " + workflow_text::joined(ask, ", ") + " left empty");
    } else {
      try {
        answers = assistant->extract(ask, message);
      } catch (...) {
        // An ordinary failure becomes a note and leaves answers empty, so the record is still
        // returned. A cancellation is thrown again by failureDescription and leaves this method.
        notes.push_back("AI extraction failed: " +
                        workflow_engine::failureDescription(std::current_exception()));
      }
    }
  }
  for (const std::string& field : fields) {
    // The id was set at the start, and skipping it here keeps it from being overwritten with an
    // empty value.
    if (field == "message_id")
      continue;
    if (auto value = builtIn.find(field); value != builtIn.end()) {
      record[field] = value->second;
    } else if (auto answer = answers.find(field); answer != answers.end()) {
      // Only the assistant's answers are cut to a maximum length; built-in values go in whole.
      record[field] = workflow_text::prefix(answer->second, 500);
    } else {
      record[field] = "";
    }
  }
  return record;
}

} // namespace zarodido
