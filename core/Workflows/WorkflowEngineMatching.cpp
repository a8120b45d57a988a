// Condition evaluation and the judging rule of the workflow engine.

#include "Support/Text/Unicode.h"
#include "Workflows/WorkflowEngine.h"
#include "Workflows/WorkflowEngineSupport.h"
#include "Workflows/WorkflowText.h"

#include <algorithm>

namespace zarodido {

namespace {

// Does not depend on the locale and, unlike std::tolower, is well defined for negative char
// values.
char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A substring search that ignores case and diacritics; an empty needle is never found. Texts that
// are both ASCII have no diacritics and fold by ASCII case alone, so they skip the Unicode
// folding, which dominates the cost of a pass.
bool containsText(std::string_view haystack, std::string_view needle) {
  if (needle.empty())
    return false;
  if (!workflow_text::isASCII(haystack) || !workflow_text::isASCII(needle))
    return text::containsIgnoringCaseAndDiacritics(haystack, needle);
  const auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                 [](char a, char b) { return asciiLower(a) == asciiLower(b); });
  return found != haystack.end();
}

// An empty list of values matches nothing, and so does a list of empty strings, since containsText
// never finds an empty needle.
bool containsValue(std::string_view haystack, const std::vector<std::string>& values) {
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& value) { return containsText(haystack, value); });
}

// The last non-empty piece between "@" signs, lower-cased; empty when there is none.
std::string senderDomain(std::string_view address) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= address.size()) {
    const std::size_t at = address.find('@', start);
    const std::size_t end = at == std::string_view::npos ? address.size() : at;
    if (end > start)
      last = address.substr(start, end - start);
    if (at == std::string_view::npos)
      break;
    start = at + 1;
  }
  return text::lowercased(last);
}

// Cuts the listed characters from both ends only; those in the middle stay. An empty text, or one
// made only of listed characters, gives an empty string.
std::string strip(std::string_view text, std::string_view characters) {
  const std::size_t begin = text.find_first_not_of(characters);
  if (begin == std::string_view::npos)
    return {};
  const std::size_t end = text.find_last_not_of(characters);
  return std::string(text.substr(begin, end - begin + 1));
}

// Whether the domain is the value's domain or a sub-domain of it ("a.example.com" is at
// "example.com"; "badexample.com" is not). A value that strips to nothing matches nothing.
bool domainIsAt(const std::string& domain, std::string_view value) {
  // "@Example.com", ".example.com" and "example.com." all become "example.com". The domain
  // argument must already be lower-cased, as senderDomain leaves it.
  const std::string d = strip(text::lowercased(value), "@ .");
  if (d.empty())
    return false;
  // The size test must come before the index, which would wrap around for a shorter domain. For
  // "a.example.com" (13 characters) against "example.com" (11), index 1 is the dot; for
  // "badexample.com" (14), index 2 is "d", so it fails.
  return domain == d || (domain.size() > d.size() && domain.ends_with(d) &&
                         domain[domain.size() - d.size() - 1] == '.');
}

bool domainIsAtAny(const std::string& domain, const std::vector<std::string>& values) {
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& value) { return domainIsAt(domain, value); });
}

// The text after the last dot of a file name, lower-cased; empty without a dot, for a name that
// ends in a dot and for a hidden-file name whose only dot leads.
std::string extension(std::string_view name) {
  // Only the last dot counts, so "archive.tar.gz" gives "gz".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return {};
  return text::lowercased(name.substr(dot + 1));
}

} // namespace

WorkflowEngine::WorkflowEngine(std::shared_ptr<const WorkflowAssistant> assistant,
                               WorkflowLimits limits)
    : assistant(std::move(assistant)), limits(limits) {}

bool WorkflowEngine::fromMatches(const std::vector<std::string>& values,
                                 const WorkflowMessage& message) {
  const std::string address = text::lowercased(message.fromEmail);
  const std::string domain = senderDomain(address);
  for (const std::string& value : values) {
    const std::string v = text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(value));
    if (v.empty())
      continue;
    const bool hasAt = v.find('@') != std::string::npos;
    // The full-address form has to be ruled out first: it usually contains a dot as well and would
    // otherwise be taken for a domain.
    if (hasAt && !v.starts_with('@')) {
      if (v == address)
        return true;
    } else if (v.starts_with('@') || v.find('.') != std::string::npos) {
      if (domainIsAt(domain, v))
        return true;
    } else if (containsText(message.fromName + " " + message.fromEmail, v)) {
      return true;
    }
  }
  return false;
}

bool WorkflowEngine::evaluate(const WorkflowCondition& condition, const WorkflowMessage& message) {
  using Kind = WorkflowCondition::Kind;
  const std::vector<std::string>& values = condition.values;
  switch (condition.kind) {
  case Kind::from:
    return fromMatches(values, message);
  case Kind::fromDomain:
    return domainIsAtAny(senderDomain(message.fromEmail), values);
  // A sender without a domain is not reported as outside, since nothing can be compared. With an
  // empty list of values, every sender that has a domain is outside.
  case Kind::senderOutside: {
    const std::string domain = senderDomain(message.fromEmail);
    return !domain.empty() && !domainIsAtAny(domain, values);
  }
  case Kind::to:
    return std::any_of(message.to.begin(), message.to.end(), [&](const std::string& recipient) {
      return containsValue(recipient, values);
    });
  case Kind::subject:
    return containsValue(message.subject, values);
  case Kind::body:
    return containsValue(message.body, values);
  case Kind::text:
    // The line break keeps a value from matching across the seam, such as "invoice" for a subject
    // ending in "in" and a body starting with "voice".
    return containsValue(message.subject + "\n" + message.body, values);
  // Values are normalised to the form extension returns, so ".PDF" becomes "pdf". The comparison
  // is for equality: "doc" does not match a "docx" file.
  case Kind::attachmentKind: {
    std::vector<std::string> kinds;
    for (const std::string& value : values) {
      std::string kind = strip(text::lowercased(value), ". ");
      if (!kind.empty())
        kinds.push_back(std::move(kind));
    }
    return std::any_of(
        message.attachments.begin(), message.attachments.end(), [&](const std::string& name) {
          const std::string ext = extension(name);
          return !ext.empty() && std::find(kinds.begin(), kinds.end(), ext) != kinds.end();
        });
  }
  case Kind::inThread:
    return std::find(values.begin(), values.end(), message.threadID) != values.end();
  // This needs the assistant, which a static method cannot reach. Both matches and aiCallsNeeded
  // set aside conditions whose usesAssistant() is true before they call evaluate.
  case Kind::classified:
    return false;
  case Kind::hasAttachment:
    return !message.attachments.empty();
  case Kind::unread:
    return message.unread;
  }
  return false;
}

// Decides in two stages: the plain conditions first, which cost nothing, then the assistant's, and
// only if the result is still open. A failure is set only when an assistant call throws. A
// definition without conditions matches every message.
WorkflowEngine::Match WorkflowEngine::matches(const WorkflowSpec& spec,
                                              const WorkflowMessage& message, bool useAI) const {
  if (spec.conditions.empty())
    return {true, std::nullopt};
  std::vector<const WorkflowCondition*> judged;
  bool anyTrue = false;
  bool anyFalse = false;
  for (const WorkflowCondition& condition : spec.conditions) {
    if (condition.usesAssistant()) {
      // With useAI off these conditions drop out of the decision instead of counting as false. If
      // no others remain, "all" matches and "any" does not.
      if (useAI)
        judged.push_back(&condition);
      continue;
    }
    (evaluate(condition, message) ? anyTrue : anyFalse) = true;
  }
  const bool all = spec.match == WorkflowMatch::all;
  // One false settles "all" as no, and one true settles "any" as yes; both are the value !all.
  // Past this point the plain conditions leave the result at its default, which is the value all.
  if (all ? anyFalse : anyTrue)
    return {!all, std::nullopt};
  if (judged.empty())
    return {all, std::nullopt};
  // The open conditions cannot be judged, so the message does not match, but this is not reported
  // as a failure.
  if (!assistant)
    return {false, std::nullopt};
  for (const WorkflowCondition* condition : judged) {
    bool answer = false;
    // The first failed call ends the check, and answers already received are not used. A
    // cancellation does not become a failure text: failureDescription throws it onward.
    try {
      answer = assistant->classify(message, condition->category, condition->description);
    } catch (...) {
      return {false, "AI check \"" + condition->category + "\" failed: " +
                         workflow_engine::failureDescription(std::current_exception())};
    }
    // Stops at the first answer that settles the result, which saves the remaining calls.
    if (all && !answer)
      return {false, std::nullopt};
    if (!all && answer)
      return {true, std::nullopt};
  }
  return {all, std::nullopt};
}

// Gives the most calls matches can make, as it may stop sooner. The early exits must stay in step
// with those in matches, because judge reserves this number beforehand. With "all" and two AI
// conditions, one false plain condition gives 0; if the plain ones are all true, it gives 2.
int64_t WorkflowEngine::aiCallsNeeded(const WorkflowSpec& spec, const WorkflowMessage& message) {
  int64_t judged = 0;
  bool anyTrue = false;
  bool anyFalse = false;
  for (const WorkflowCondition& condition : spec.conditions) {
    if (condition.usesAssistant())
      ++judged;
    else
      (evaluate(condition, message) ? anyTrue : anyFalse) = true;
  }
  if (judged == 0)
    return 0;
  if (spec.match == WorkflowMatch::all ? anyFalse : anyTrue)
    return 0;
  return judged;
}

// Without a message, the message id and subject are not filled in, which suits a record about the
// workflow as a whole, such as a pause.
WorkflowRunRecord WorkflowEngine::record(const Workflow& workflow, const WorkflowContext& context,
                                         WorkflowRunRecord::Outcome outcome, std::string detail,
                                         const WorkflowMessage* message) const {
  WorkflowRunRecord record;
  record.id = UUID::random();
  record.workflowID = workflow.id;
  record.workflowName = workflow.spec.name;
  record.date = context.now;
  if (message) {
    record.messageID = message->id;
    record.subject = message->subject;
  }
  record.outcome = outcome;
  record.detail = std::move(detail);
  return record;
}

// The order is stored answer, reservation, evaluation, storing. Looking up the stored answer first
// means a message already judged uses up no AI allowance.
WorkflowEngine::Judgement WorkflowEngine::judge(const Workflow& workflow,
                                                const WorkflowMessage& message,
                                                const std::string& messageKey,
                                                WorkflowRunState& state,
                                                const WorkflowContext& context) const {
  using Kind = Judgement::Kind;
  if (state.evaluations) {
    const auto cached = state.evaluations->find(WorkflowRunState::pairKey(workflow.id, messageKey));
    if (cached != state.evaluations->end())
      return {cached->second.matched ? Kind::yes : Kind::no, std::nullopt};
  }
  const int64_t needed = aiCallsNeeded(workflow.spec, message);
  // Reserves room for every call that may be needed before the first one is made, so a message is
  // not left half judged by the cap. Without an assistant the reservation is skipped, since no
  // call will follow.
  if (needed > 0 && assistant &&
      !state.reserveAI(workflow.id, needed, context.now, limits.aiCallsPerHour)) {
    return {Kind::paused, record(workflow, context, WorkflowRunRecord::Outcome::rateLimited,
                                 "Paused: rate limit. This workflow's AI checks are limited to " +
                                     std::to_string(limits.aiCallsPerHour) +
                                     " an hour; it carries on when the hour has room",
                                 nullptr)};
  }
  const Match match = matches(workflow.spec, message, true);
  // A failure returns before the result is stored, so a later pass evaluates the message again
  // instead of reading a false "no".
  if (match.failure) {
    return {Kind::failed, record(workflow, context, WorkflowRunRecord::Outcome::failed,
                                 *match.failure, &message)};
  }
  state.recordEvaluation(messageKey, workflow.id, match.matched, context.now, noReplyMaxAge);
  return {match.matched ? Kind::yes : Kind::no, std::nullopt};
}

} // namespace zarodido
