// The time-driven pass: scheduled digests and no_reply follow-ups.

#include "Workflows/DigestText.h"
#include "Workflows/WorkflowEngine.h"
#include "Workflows/WorkflowEngineSupport.h"
#include "Workflows/WorkflowText.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace zarodido {

namespace {

using TimedOutcome = WorkflowRunRecord::Outcome;

// Seconds a first digest looks back from its occurrence, 24 hours, as there is no earlier run to
// start from.
constexpr double firstDigestWindow = 86'400;
// Seconds beyond which a digest does not look back, 7 days. With a last run 10 days before the
// occurrence, the oldest 3 days are left out.
constexpr double longestDigestWindow = 604'800;
constexpr std::size_t digestBodyLimit = 20'000;

// The occurrence as the user's locale writes a wide weekday, an abbreviated month and a day
// ("Monday, Mar 2" in English), in the calendar's time zone.
std::string digestDay(Date occurrence, const Calendar& calendar) {
  std::string pattern = "EEEE, MMM d";
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(calendar.locale().c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_SUCCESS(status) && generator) {
    // The skeleton names the wanted fields and ICU arranges them for the locale. The status is
    // tested again afterwards, so a failure at either step leaves the English-order pattern in
    // place.
    const icu::UnicodeString best = generator->getBestPattern("EEEEMMMd", status);
    if (U_SUCCESS(status)) {
      // toUTF8String appends, so without the clear the locale's pattern would follow the fallback
      // one.
      pattern.clear();
      best.toUTF8String(pattern);
    }
  }
  try {
    return DateFormatter(pattern, calendar.locale(), calendar.timeZone()).format(occurrence);
  } catch (const std::invalid_argument&) {
    // The time zone is kept even in this fallback, since the same instant can fall on a different
    // day elsewhere.
    return DateFormatter("EEEE, MMM d", "en_US_POSIX", calendar.timeZone()).format(occurrence);
  }
}

} // namespace

// Runs the workflows in list order and joins their reports. Schedule triggers read recentMessages,
// no_reply triggers read threadHeads, and other triggers do nothing here. The state is changed in
// place, so the caller must carry it into the next tick; otherwise finished occurrences and
// handled threads would come up again.
WorkflowRunReport WorkflowEngine::tick(const std::vector<WorkflowMessage>& recentMessages,
                                       const std::vector<WorkflowMessage>& threadHeads,
                                       const std::vector<Workflow>& workflows,
                                       WorkflowRunState& state,
                                       const WorkflowContext& context) const {
  WorkflowRunReport report;
  for (const Workflow& workflow : workflows) {
    // A workflow failing either test is passed over without a record.
    if (workflow.status != WorkflowStatus::active || !workflow.isApprovedAsIs())
      continue;
    const WorkflowTrigger& trigger = workflow.spec.trigger;
    if (trigger.kind == WorkflowTrigger::Kind::schedule)
      report.append(runDigest(workflow, trigger.schedule, recentMessages, state, context));
    else if (trigger.kind == WorkflowTrigger::Kind::noReply)
      report.append(noReplyRun(workflow, threadHeads, state, context));
  }
  return report;
}

// Looks for the user's own messages that have waited long enough, asks judge about each and acts
// on a yes. A no leaves no record, a failure leaves one and the loop goes on to the next head.
WorkflowRunReport WorkflowEngine::noReplyRun(const Workflow& workflow,
                                             const std::vector<WorkflowMessage>& threadHeads,
                                             WorkflowRunState& state,
                                             const WorkflowContext& context) const {
  WorkflowRunReport report;
  const double threshold = static_cast<double>(workflow.spec.trigger.afterHours) * 3600;
  for (const WorkflowMessage& head : threadHeads) {
    // With afterHours 48 the threshold is 172,800 seconds: a head 47 hours old is too young, and
    // one older than the threshold plus noReplyMaxAge is too old, so a new workflow does not chase
    // ancient threads.
    const double age = context.now.timeIntervalSince(head.date);
    if (!head.isFromMe || age < threshold || age > threshold + noReplyMaxAge ||
        !workflow_engine::admits(workflow.spec.accounts, head, context))
      continue;
    // The message id is part of the key, so a later message of the user in the same thread counts
    // as a new case.
    const std::string key = head.threadID + "#" + head.id;
    if (const auto handled = state.handled.find(workflow.id);
        handled != state.handled.end() &&
        std::find(handled->second.begin(), handled->second.end(), key) != handled->second.end())
      continue;
    Judgement judgement = judge(workflow, head, key, state, context);
    switch (judgement.kind) {
    case Judgement::Kind::yes: {
      WorkflowRunReport acted = act(workflow, head, state, context);
      // settle reads the action's report, so it must come before the report is moved away.
      settle(acted, key, workflow.id, state);
      report.append(std::move(acted));
      break;
    }
    case Judgement::Kind::no:
      break;
    case Judgement::Kind::failed:
      report.records.push_back(std::move(*judgement.record));
      break;
    case Judgement::Kind::paused:
      // A pause ends the whole pass for this workflow; the heads not yet reached stay unjudged and
      // can be taken up by a later tick.
      report.records.push_back(std::move(*judgement.record));
      return report;
    }
  }
  return report;
}

// Makes the digests due for the latest occurrence of the schedule: finds the time window, collects
// matching mail, then plans one draft for each digest action. If several occurrences were missed,
// one run covers them, within the longest window.
WorkflowRunReport WorkflowEngine::runDigest(const Workflow& workflow,
                                            const WorkflowSchedule& schedule,
                                            const std::vector<WorkflowMessage>& messages,
                                            WorkflowRunState& state,
                                            const WorkflowContext& context) const {
  WorkflowRunReport report;
  const std::optional<Date> occurrence = lastOccurrence(schedule, context.now, context.calendar);
  if (!occurrence)
    return report;
  // A last run later than now was recorded under a clock set forward by mistake: once the clock
  // is right again it would hold every digest back until that date, so it counts as no run yet.
  const auto previousEntry = state.lastScheduled.find(workflow.id);
  const std::optional<Date> previous =
      previousEntry == state.lastScheduled.end() || previousEntry->second > context.now
          ? std::nullopt
          : std::optional<Date>(previousEntry->second);
  // Without a valid earlier run, the approval time is the base. A workflow approved at 09:00 with
  // an 08:00 schedule therefore skips today's occurrence and starts with tomorrow's.
  const Date base = previous ? *previous : workflow.approvedAt.value_or(workflow.createdAt);
  if (!(*occurrence > base))
    return report;

  const Date start =
      std::max(previous ? *previous : occurrence->addingTimeInterval(-firstDigestWindow),
               occurrence->addingTimeInterval(-longestDigestWindow));
  std::vector<WorkflowMessage> candidates;
  std::vector<WorkflowMessage> sorted = messages;
  workflow_engine::sortNewestFirst(sorted);
  for (const WorkflowMessage& message : sorted) {
    // The window excludes its start and includes its end. As the next window starts at this
    // occurrence, a message dated exactly then lands in this digest and not in the next one as
    // well.
    if (!message.isFromMe && message.date > start && message.date <= *occurrence &&
        workflow_engine::admits(workflow.spec.accounts, message, context))
      candidates.push_back(message);
  }

  std::vector<WorkflowMessage> matched;
  std::size_t checks = 0;
  for (const WorkflowMessage& message : candidates) {
    if (checks >= maxExamined)
      break;
    const int64_t needed = aiCallsNeeded(workflow.spec, message);
    // AI calls are reserved before they are made. When the hourly allowance runs out the search
    // stops, and the matches found so far go on to the digest. Without an assistant nothing is
    // reserved.
    if (needed > 0 && assistant &&
        !state.reserveAI(workflow.id, needed, context.now, limits.aiCallsPerHour))
      break;
    const bool isMatch = matches(workflow.spec, message, true).matched;
    ++checks;
    if (isMatch) {
      matched.push_back(message);
      if (static_cast<int64_t>(matched.size()) >= limits.maxDigestMessages)
        break;
    }
  }

  if (matched.empty()) {
    // The occurrence is marked as done even with nothing to send, or each later tick would search
    // and record the same skip again.
    state.lastScheduled[workflow.id] = *occurrence;
    report.records.push_back(record(workflow, context, TimedOutcome::skipped,
                                    "No matching mail since the last digest", nullptr));
    return report;
  }

  const std::string account =
      workflow.spec.accounts.empty() ? context.defaultAccount : workflow.spec.accounts.front();
  std::vector<std::string> to;
  // With no known address for the account, the draft is still made but has no recipient.
  if (const auto address = context.accountAddresses.find(account);
      address != context.accountAddresses.end())
    to.push_back(address->second);
  const std::string count = std::to_string(matched.size());
  const std::string day = digestDay(*occurrence, context.calendar);

  for (const WorkflowAction& action : workflow.spec.actions) {
    if (action.kind != WorkflowAction::Kind::digest)
      continue;
    std::vector<std::string> notes;
    std::string body;
    if (assistant) {
      try {
        body = assistant->summarize(DigestText::distinct(matched), action.title);
      } catch (...) {
        // Any failure falls back to the plain list; only a cancellation stops the run.
        workflow_engine::failureDescription(std::current_exception());
        notes.push_back("AI summary failed, used a plain list");
        body = DigestText::plain(matched);
      }
    } else {
      body = DigestText::plain(matched);
    }
    // The values are given by position, so they must follow the field order of WorkflowDraft. The
    // account and recipients are copied because a further digest action may need them.
    WorkflowDraft draft{workflow.id,
                        account,
                        std::nullopt,
                        to,
                        action.title + " \u00B7 " + day,
                        workflow_text::prefix(body, digestBodyLimit),
                        action.title,
                        static_cast<int64_t>(matched.size())};
    // The gate is asked for each digest action, so one may be planned while another is rate
    // limited.
    if (auto [allowed, reason] = gate(workflow, 1, 1, state, context, true); !allowed) {
      report.records.push_back(
          record(workflow, context, TimedOutcome::rateLimited, std::move(reason), nullptr));
      continue;
    }
    std::string detail =
        "Made a digest of " + count + " message" + (matched.size() == 1 ? "" : "s");
    for (const std::string& note : notes)
      detail += "; " + note;
    report.effects.push_back(
        WorkflowPlannedEffect{workflow.id, WorkflowEffect::createDraft(std::move(draft))});
    report.records.push_back(
        record(workflow, context, TimedOutcome::applied, std::move(detail), nullptr));
  }

  // The occurrence stays open for another try when a limit stopped every draft. If one of two
  // digests was planned it is marked as done, since a retry would make that digest twice.
  const bool heldBack =
      report.effects.empty() &&
      std::any_of(report.records.begin(), report.records.end(), [](const WorkflowRunRecord& r) {
        return r.outcome == TimedOutcome::rateLimited;
      });
  if (!heldBack)
    state.lastScheduled[workflow.id] = *occurrence;
  return report;
}

} // namespace zarodido
