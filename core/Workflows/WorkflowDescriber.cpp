/*
 * Turns a workflow specification into English sentences for the user: when it runs, which messages
 * it concerns, what it does, and what it uses the AI provider for. describe() drives the work,
 * handing the trigger, conditions and actions to small phrase builders whose results are joined by
 * list(). Free text from the specification goes through shown() before it is placed in a sentence,
 * which cleans and shortens it. Nothing is stored between calls.
 */
#include "Workflows/WorkflowDescriber.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "Workflows/WorkflowPolicy.h"
#include "Workflows/WorkflowTemplate.h"
#include "Workflows/WorkflowText.h"

#include <algorithm>
#include <set>

namespace zarodido {

namespace {

// Does no escaping. Callers pass text from shown(), where double quotes have already become
// apostrophes, so a value cannot appear to close its quotation early.
std::string quote(const std::string& text) {
  return "\"" + text + "\"";
}

std::vector<std::string> shownEach(const std::vector<std::string>& values, std::size_t limit) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const std::string& value : values)
    out.push_back(WorkflowDescriber::shown(value, limit));
  return out;
}

} // namespace

// Gives "A", "A or B" or "A, B, or C" for one, two or three items with the joiner "or"; an empty
// list gives an empty string.
std::string WorkflowDescriber::list(const std::vector<std::string>& items,
                                    std::string_view joiner) {
  if (items.empty())
    return {};
  if (items.size() == 1)
    return items[0];
  if (items.size() == 2)
    return items[0] + " " + std::string(joiner) + " " + items[1];
  std::string out;
  for (std::size_t i = 0; i + 1 < items.size(); ++i)
    out += (i ? ", " : "") + items[i];
  return out + ", " + std::string(joiner) + " " + items.back();
}

// The order matters: the visible text is taken first, quotes are replaced, the result is squashed,
// and the length is measured last, so the limit applies to what the user will read. The ellipsis
// comes on top of the limit: with a limit of 60, a longer text becomes 60 characters plus the
// ellipsis.
std::string WorkflowDescriber::shown(std::string_view text, std::size_t limit) {
  const std::string visible = WorkflowPolicy::visibleText(text);
  std::string quotesReplaced;
  quotesReplaced.reserve(visible.size());
  for (std::size_t offset = 0; offset < visible.size();) {
    // Walks by whole scalars, because the curly quotes take several bytes in UTF-8 and must be
    // replaced as a unit; other scalars are copied byte for byte.
    const text::DecodedScalar scalar = text::decodeScalar(visible, offset);
    if (scalar.scalar == U'"' || scalar.scalar == U'\u201C' || scalar.scalar == U'\u201D')
      quotesReplaced += '\'';
    else
      quotesReplaced.append(visible, offset, scalar.length);
    offset += scalar.length;
  }
  std::string squashed = workflow_text::squashed(quotesReplaced);
  if (workflow_text::characters(squashed) > limit)
    return workflow_text::prefix(squashed, limit) + "\u2026";
  return squashed;
}

// Shows at most six values and counts the rest: eight values give six quoted ones and then "or 2
// more".
std::string WorkflowDescriber::quoted(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < values.size() && i < 6; ++i)
    items.push_back(quote(shown(values[i], 60)));
  if (values.size() >= 7)
    items.push_back(std::to_string(values.size() - 6) + " more");
  return list(items, "or");
}

std::string WorkflowDescriber::days(const std::vector<int64_t>& weekdays,
                                    const Calendar& calendar) {
  // The set drops duplicates and sorts, and numbers outside 1 to 7 are ignored: {3, 2, 2, 9} is
  // treated as {2, 3}. Day 1 is Sunday, as the weekend and weekday sets below show.
  std::set<int64_t> kept;
  for (int64_t day : weekdays) {
    if (day >= 1 && day <= 7)
      kept.insert(day);
  }
  // A list with no valid day reads the same as one with all seven.
  if (kept.empty() || kept.size() == 7)
    return "Every day";
  if (kept == std::set<int64_t>{2, 3, 4, 5, 6})
    return "Weekdays";
  if (kept == std::set<int64_t>{1, 7})
    return "Weekends";
  const std::vector<std::string> symbols = calendar.weekdaySymbols();
  std::vector<std::string> names;
  for (int64_t day : kept) {
    // Days count from 1 and the symbols from 0. If the calendar supplies too few symbols, the
    // day's number is shown instead of reading past the end.
    const auto index = static_cast<std::size_t>(day - 1);
    names.push_back(index < symbols.size() ? symbols[index] : std::to_string(day));
  }
  return "Every " + list(names, "and");
}

std::string WorkflowDescriber::time(int64_t hour, int64_t minute) {
  // The second remainder keeps a negative hour within 0 to 11. Zero is then shown as 12, so 0:05
  // reads "12:05 AM", 12:00 reads "12:00 PM" and 13:30 reads "1:30 PM".
  const int64_t twelve = ((hour % 12) + 12) % 12;
  const int64_t shownMinute = minute < 0 ? 0 : minute;
  return std::to_string(twelve == 0 ? 12 : twelve) + ":" + (shownMinute < 10 ? "0" : "") +
         std::to_string(shownMinute) + (hour < 12 ? " AM" : " PM");
}

std::string WorkflowDescriber::duration(int64_t hours) {
  // Whole days are shown as days and anything else stays in hours: 48 gives "2 days", but 36 gives
  // "36 hours".
  if (hours % 24 != 0)
    return hours == 1 ? "1 hour" : std::to_string(hours) + " hours";
  return hours == 24 ? "1 day" : std::to_string(hours / 24) + " days";
}

std::string WorkflowDescriber::condition(const WorkflowCondition& condition) {
  using Kind = WorkflowCondition::Kind;
  const std::vector<std::string>& values = condition.values;
  switch (condition.kind) {
  case Kind::from:
    return "Sender contains " + quoted(values);
  case Kind::fromDomain:
    // Domains are listed in full and without quotation marks, unlike the values that go through
    // quoted(), which stops after six.
    return "Sender is at " + list(shownEach(values, 60), "or");
  case Kind::senderOutside:
    return "Sender is not at " + list(shownEach(values, 60), "or");
  case Kind::to:
    return "Sent to an address containing " + quoted(values);
  case Kind::subject:
    return "Subject contains " + quoted(values);
  case Kind::body:
    return "Message text contains " + quoted(values);
  case Kind::text:
    return "Subject or text contains " + quoted(values);
  case Kind::attachmentKind: {
    std::vector<std::string> kinds;
    for (const std::string& value : values)
      kinds.push_back(text::uppercased(shown(value, 12)));
    return "Has a " + list(kinds, "or") + " attachment";
  }
  case Kind::inThread:
    // States just the number of threads; the values themselves are not shown.
    if (values.size() == 1)
      return "Is in a watched thread";
    return "Is in one of " + std::to_string(values.size()) + " watched threads";
  case Kind::classified:
    return "Your AI provider judges it to be " + quote(shown(condition.category, 60));
  case Kind::hasAttachment:
    return "Has an attachment";
  case Kind::unread:
    return "Is unread";
  }
  // Each kind returns from the switch, which has no default, so a compiler can warn when a new
  // kind lacks a sentence.
  return {};
}

std::string WorkflowDescriber::action(const WorkflowAction& action) {
  using Kind = WorkflowAction::Kind;
  switch (action.kind) {
  case Kind::applyLabel:
    return "Label it " + quote(shown(action.label, 60));
  case Kind::markRead:
    return "Mark it as read";
  case Kind::star:
    return "Star it";
  case Kind::notify:
    if (action.message)
      return "Notify you: " + quote(shown(*action.message, 120));
    return "Notify you";
  case Kind::showNotice:
    return "Show a notice: " + quote(shown(action.title, 80));
  case Kind::remind:
    return "Move the thread back to the top of your inbox as unread";
  case Kind::addToCollection:
    return "Add it to the " + quote(shown(action.collection, 60)) + " collection";
  // The presence of a template decides the wording, not its content.
  case Kind::draftReply:
    if (action.template_)
      return "Save a reply draft from a template for you to review (never sent automatically)";
    return "Ask your AI provider to write a reply draft for you to review (never sent "
           "automatically)";
  case Kind::digest:
    return "Save a " + quote(shown(action.title, 60)) + " summary draft addressed to you";
  case Kind::extract:
    // The records are written in the app's own folder on this machine.
    return "Save " + list(shownEach(action.fields, 40), "and") + " to " + shown(action.file, 60) +
           ".jsonl on this computer";
  }
  return {};
}

WorkflowDescription
WorkflowDescriber::describe(const WorkflowSpec& spec,
                            const std::function<std::string(const std::string&)>& accountName,
                            const Calendar& calendar) {
  WorkflowDescription description;
  std::string where = "any account";
  // An empty account list means no restriction. Without a naming function the account key itself
  // is shown, shortened like other text.
  if (!spec.accounts.empty()) {
    std::vector<std::string> names;
    for (const std::string& key : spec.accounts)
      names.push_back(shown(accountName ? accountName(key) : key, 60));
    where = list(names, "or");
  }
  const WorkflowTrigger& trigger = spec.trigger;
  switch (trigger.kind) {
  case WorkflowTrigger::Kind::newMessage:
    description.when = "A new message arrives in " + where;
    break;
  case WorkflowTrigger::Kind::schedule:
    description.when = days(trigger.schedule.weekdays, calendar) + " at " +
                       time(trigger.schedule.hour, trigger.schedule.minute) + ", for mail in " +
                       where;
    break;
  case WorkflowTrigger::Kind::noReply:
    description.when = "You sent the last message in a thread in " + where +
                       " and nobody has replied after " + duration(trigger.afterHours);
    break;
  }

  for (const WorkflowCondition& each : spec.conditions)
    description.conditions.push_back(condition(each));
  description.matchAll = spec.match == WorkflowMatch::all;
  for (const WorkflowAction& each : spec.actions)
    description.actions.push_back(action(each));

  using Kind = WorkflowAction::Kind;
  const auto anyAction = [&](const std::function<bool(const WorkflowAction&)>& test) {
    return std::any_of(spec.actions.begin(), spec.actions.end(), test);
  };
  // Collects the reasons for AI use in a fixed order, each at most once, however many conditions
  // or actions share it.
  std::vector<std::string> uses;
  if (std::any_of(spec.conditions.begin(), spec.conditions.end(),
                  [](const WorkflowCondition& c) { return c.usesAssistant(); }))
    uses.push_back("judging each message against the AI category");
  if (anyAction([](const WorkflowAction& a) {
        return a.kind == Kind::draftReply && !a.template_ && a.instruction;
      }))
    uses.push_back("writing the reply draft");
  if (anyAction([](const WorkflowAction& a) { return a.kind == Kind::digest; }))
    uses.push_back("writing the summary");
  // An extract action counts when at least one of its fields is not built in; with built-in fields
  // alone it adds no reason here.
  if (anyAction([](const WorkflowAction& a) {
        return a.kind == Kind::extract &&
               std::any_of(a.fields.begin(), a.fields.end(), [](const std::string& field) {
                 return !WorkflowExtraction::isBuiltIn(field);
               });
      }))
    uses.push_back("filling the extra fields");
  // The flag and the note are set together, so a workflow with no collected reason keeps the
  // defaults of both. Two reasons read "judging each message against the AI category and writing
  // the summary".
  if (!uses.empty()) {
    description.usesAI = true;
    description.aiNote = "Uses your AI provider for " + list(uses, "and") +
                         ": the text of matching messages is sent to it.";
  }
  return description;
}

} // namespace zarodido
