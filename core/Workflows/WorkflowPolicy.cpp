/*
 * Checks a workflow specification against the app's granted tools, the known accounts and the
 * limits, and returns finished sentences to show. One entry point walks the spec in a fixed order
 * (name, accounts, trigger, conditions, hidden characters, actions), and the helpers append to the
 * same list, so one call reports many problems together. An empty list means that the spec passed.
 * The code keeps no state between calls apart from two patterns built on first use.
 */
#include "Workflows/WorkflowPolicy.h"

#include "Support/Text/LinearRegex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "Workflows/WorkflowTemplate.h"
#include "Workflows/WorkflowText.h"
#include "Workflows/WorkflowTool.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace zarodido {

namespace {

using workflow_text::characters;

std::string number(int64_t value) {
  return std::to_string(value);
}

// Measures in the characters that workflow_text counts, not in bytes, so accented letters are not
// charged by their UTF-8 length. A text of exactly max passes.
bool longer(std::string_view text, int64_t max) {
  return static_cast<int64_t>(characters(text)) > max;
}

// Stricter than isHiddenScalar, because it takes in the whole Unicode format class. The zero width
// joiner U+200D counts here, though isHiddenScalar lets it pass.
bool isControl(char32_t scalar) {
  const int8_t type = u_charType(static_cast<UChar32>(scalar));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// With multiLine set, tab, line feed and carriage return are let through before the hidden test,
// which would otherwise reject them as control characters.
bool hasHidden(std::string_view text, bool multiLine) {
  for (std::size_t offset = 0; offset < text.size();) {
    const text::DecodedScalar scalar = text::decodeScalar(text, offset);
    // The offset moves on before the continue below; otherwise a permitted tab would be read
    // forever.
    offset += scalar.length;
    if (multiLine && (scalar.scalar == U'\t' || scalar.scalar == U'\n' || scalar.scalar == U'\r'))
      continue;
    if (WorkflowPolicy::isHiddenScalar(scalar.scalar))
      return true;
  }
  return false;
}

// Compares the keys from workflow_text, not the spellings, so two texts that differ in writing but
// share a key count as a repeat.
bool repeats(const std::vector<std::string>& texts) {
  std::set<std::string> seen;
  for (const std::string& each : texts) {
    if (!seen.insert(workflow_text::key(each)).second)
      return true;
  }
  return false;
}

// Tries the exact text first, which is a quick lookup, and then compares keys with each entry in
// turn.
bool contains(const std::set<std::string>& set, std::string_view text) {
  if (set.contains(std::string(text)))
    return true;
  const std::string key = workflow_text::key(text);
  return std::any_of(set.begin(), set.end(),
                     [&](const std::string& each) { return workflow_text::key(each) == key; });
}

bool blankAfterTrimming(std::string_view text) {
  return text::trimmingWhiteSpaceAndLineBreaks(text).empty();
}

// Allows 1 to 40 characters: one lowercase letter and up to 39 more. "order_id" fits, while "2nd"
// and "Total" do not. The pattern is built once, on the first call.
const text::LinearRegex& fieldPattern() {
  static const text::LinearRegex regex("[a-z][a-z0-9_]{0,39}");
  return regex;
}

// Allows 1 to 60 characters starting with an ASCII letter or digit. Dots and slashes are not in
// the set, so "invoices 2" fits but "a.csv" and "x/y" do not. This holds only with
// matchesEntirely, as a partial match would accept the "a" of "a.csv".
const text::LinearRegex& filePattern() {
  static const text::LinearRegex regex("[A-Za-z0-9][A-Za-z0-9 _-]{0,59}");
  return regex;
}

// Names an entry in the sentences by its index, counted from 0: the third condition starts with
// "conditions[2]", followed by its type in parentheses.
std::string label(std::string_view list, std::size_t index, std::string_view type) {
  return std::string(list) + "[" + std::to_string(index) + "] (" + std::string(type) + ")";
}

// The sentence about placeholder names outside WorkflowTemplate::placeholders, if any.
void placeholderProblems(std::string_view text, const std::string& action,
                         std::vector<std::string>& out) {
  const std::vector<std::string>& allowed = WorkflowTemplate::placeholders();
  // The set drops repeats and sorts the names: unknown names b, a and b give "{{a}}, {{b}}". The
  // transparent comparison lets a string_view be looked up without making a string.
  std::set<std::string, std::less<>> strays;
  // Matches are taken one at a time: a template of many placeholders costs no list of them.
  WorkflowTemplate::pattern().forEachMatch(text, [&](const text::RegexMatch& match) {
    const std::string_view name = match.text(1);
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end() && !strays.contains(name))
      strays.emplace(name);
    // Returning true asks for the next match, so the strays of the whole text end up in one
    // sentence.
    return true;
  });
  if (strays.empty())
    return;
  const auto braces = [](const std::string& name) { return "{{" + name + "}}"; };
  std::string sentence = action + ": unknown placeholders ";
  bool first = true;
  for (const std::string& name : strays) {
    sentence += (first ? "" : ", ") + braces(name);
    first = false;
  }
  sentence += ". Allowed: ";
  for (std::size_t i = 0; i < allowed.size(); ++i)
    sentence += (i ? ", " : "") + braces(allowed[i]);
  out.push_back(sentence + ".");
}

// Tells whether a condition counts as narrowing for the breadth rule. The three kinds excluded
// here are the ones the breadth sentence names; a new kind counts as narrowing unless it is added.
bool narrows(const WorkflowCondition& condition) {
  using Kind = WorkflowCondition::Kind;
  return condition.kind != Kind::senderOutside && condition.kind != Kind::hasAttachment &&
         condition.kind != Kind::unread;
}

// The ask must read on into "that narrows by", as in "add at least one condition that narrows by
// sender".
std::string breadthSentence(std::string_view ask) {
  return "conditions are too broad: " + std::string(ask) +
         " that narrows by sender, recipient, subject, text, attachment type, thread or AI "
         "category. \"unread\", \"has an attachment\" and \"sender outside\" alone match almost "
         "every message.";
}

// Checks the trigger together with the parts of the spec that depend on it. The schedule tests are
// independent, so hour 24 and minute 60 give two sentences.
void triggerProblems(const WorkflowSpec& spec, const WorkflowLimits& limits,
                     std::vector<std::string>& out) {
  const WorkflowTrigger& trigger = spec.trigger;
  switch (trigger.kind) {
  case WorkflowTrigger::Kind::noReply:
    if (trigger.afterHours < 1 || trigger.afterHours > limits.maxNoReplyHours)
      out.push_back("no_reply after_hours must be 1\u2013" + number(limits.maxNoReplyHours) + ".");
    break;
  case WorkflowTrigger::Kind::newMessage:
    // The breadth rule in problems skips an empty list, so this case yields one sentence and not
    // two.
    if (spec.conditions.empty()) {
      out.push_back("A new_message workflow needs at least one condition; workflows cannot act "
                    "on all incoming mail.");
    }
    break;
  case WorkflowTrigger::Kind::schedule: {
    const WorkflowSchedule& schedule = trigger.schedule;
    if (schedule.hour < 0 || schedule.hour > 23)
      out.push_back("schedule hour must be 0\u201323.");
    if (schedule.minute < 0 || schedule.minute > 59)
      out.push_back("schedule minute must be 0\u201359.");
    // An empty weekday list passes, as there is no entry to break the range.
    if (std::any_of(schedule.weekdays.begin(), schedule.weekdays.end(),
                    [](int64_t day) { return day < 1 || day > 7; }))
      out.push_back("schedule weekdays must be 1 (Sunday) to 7 (Saturday).");
    // An empty action list passes here and is reported by problems.
    if (std::any_of(spec.actions.begin(), spec.actions.end(), [](const WorkflowAction& action) {
          return action.kind != WorkflowAction::Kind::digest;
        }))
      out.push_back("A schedule workflow may only contain digest actions.");
    break;
  }
  }
}

// Handles three groups: classified conditions have a category and description, value kinds have a
// list, and the remaining kinds have nothing to check. Each failed rule on a list gives one
// sentence, however many values break it.
void conditionProblems(const WorkflowCondition& condition, const std::string& c,
                       const std::set<std::string>& grantedTools, const WorkflowLimits& limits,
                       std::vector<std::string>& out) {
  using Kind = WorkflowCondition::Kind;
  if (condition.kind == Kind::classified) {
    if (text::trimmingWhiteSpace(condition.category).empty())
      out.push_back(c + ": category must not be empty.");
    if (longer(condition.category, 60))
      out.push_back(c + ": category must be at most 60 characters.");
    if (longer(condition.description, 300))
      out.push_back(c + ": description must be at most 300 characters.");
    if (!grantedTools.contains(std::string(WorkflowTool::readMessage)))
      out.push_back(c + " needs " + std::string(WorkflowTool::readMessage) + ".");
    return;
  }
  if (!WorkflowCondition::isValueKind(condition.kind))
    return;
  const std::vector<std::string>& values = condition.values;
  if (values.empty())
    out.push_back(c + ": values must not be empty.");
  if (static_cast<int64_t>(values.size()) > limits.maxValuesPerCondition)
    out.push_back(c + ": at most " + number(limits.maxValuesPerCondition) + " values.");
  if (std::any_of(values.begin(), values.end(),
                  [](const std::string& v) { return text::trimmingWhiteSpace(v).empty(); }))
    out.push_back(c + ": values must not be blank.");
  if (std::any_of(values.begin(), values.end(),
                  [&](const std::string& v) { return longer(v, limits.maxValueLength); }))
    out.push_back(c + ": each value must be at most " + number(limits.maxValueLength) +
                  " characters.");
}

// Checks the tool an action requires, then the fields of its kind. The drafts counter belongs to
// the caller and runs across the actions, because the limit of one draft_reply concerns the whole
// workflow.
void actionProblems(const WorkflowSpec& spec, const WorkflowAction& action, const std::string& a,
                    const std::set<std::string>& grantedTools, const WorkflowLimits& limits,
                    int& drafts, std::vector<std::string>& out) {
  using Kind = WorkflowAction::Kind;
  const std::string tool(action.requiredTool());
  if (!grantedTools.contains(tool))
    out.push_back(a + " needs the " + tool + " permission, which this app does not have.");
  const auto add = [&](std::vector<std::string> sentences) {
    for (std::string& sentence : sentences)
      out.push_back(std::move(sentence));
  };
  const bool scheduled = spec.trigger.kind == WorkflowTrigger::Kind::schedule;
  switch (action.kind) {
  case Kind::applyLabel:
    add(WorkflowPolicy::checkName(action.label, a + ": label", limits.maxLabelLength));
    break;
  case Kind::addToCollection:
    add(WorkflowPolicy::checkName(action.collection, a + ": collection", limits.maxLabelLength));
    break;
  case Kind::notify:
    if (action.message && longer(*action.message, 200))
      out.push_back(a + ": message must be at most 200 characters.");
    break;
  case Kind::showNotice:
    if (blankAfterTrimming(action.title))
      out.push_back(a + ": title must not be empty.");
    if (longer(action.title, 80))
      out.push_back(a + ": title must be at most 80 characters.");
    if (longer(action.body, 300))
      out.push_back(a + ": body must be at most 300 characters.");
    // Title and body are checked as one text, so unknown names from both share a sentence. The
    // space keeps a brace ending the title from joining one that opens the body.
    placeholderProblems(action.title + " " + action.body, a, out);
    break;
  case Kind::draftReply:
    ++drafts;
    // Equal flags mean that both are set or neither is, and both cases are wrong. The branches
    // below can therefore rely on exactly one being present.
    if (action.template_.has_value() == action.instruction.has_value()) {
      out.push_back(a + ": set exactly one of template or instruction.");
    } else if (action.template_) {
      if (blankAfterTrimming(*action.template_))
        out.push_back(a + ": template must not be empty.");
      if (longer(*action.template_, limits.maxTemplateLength))
        out.push_back(a + ": template must be at most " + number(limits.maxTemplateLength) +
                      " characters.");
      placeholderProblems(*action.template_, a, out);
    } else {
      if (blankAfterTrimming(*action.instruction))
        out.push_back(a + ": instruction must not be empty.");
      if (longer(*action.instruction, limits.maxInstructionLength))
        out.push_back(a + ": instruction must be at most " + number(limits.maxInstructionLength) +
                      " characters.");
    }
    if (scheduled)
      out.push_back(a + ": draft_reply cannot run on a schedule.");
    break;
  case Kind::digest:
    add(WorkflowPolicy::checkName(action.title, a + ": title", limits.maxNameLength));
    if (!scheduled)
      out.push_back(a + ": digest needs a schedule trigger.");
    break;
  case Kind::extract: {
    const int64_t count = static_cast<int64_t>(action.fields.size());
    if (count == 0 || count > limits.maxExtractFields)
      out.push_back(a + ": fields must have 1\u2013" + number(limits.maxExtractFields) +
                    " entries.");
    if (repeats(action.fields))
      out.push_back(a + ": fields must not repeat.");
    for (const std::string& field : action.fields) {
      // Each badly formed field gets its own sentence, since the user must know which name to
      // change.
      if (!fieldPattern().matchesEntirely(field))
        out.push_back(a + ": field \"" + field +
                      "\" must be lowercase letters, digits and underscores, starting with a "
                      "letter.");
    }
    if (!filePattern().matchesEntirely(action.file))
      out.push_back(a + ": file must be a plain name (letters, digits, space, _ or -), not a "
                        "path.");
    break;
  }
  // These kinds are listed without a default, so a compiler can warn when a new kind has no checks
  // here.
  case Kind::markRead:
  case Kind::star:
  case Kind::remind:
    break;
  }
}

} // namespace

// Collects problems without stopping at the first. If knownAccounts has no value, the accounts are
// not looked up; an empty set is different and makes each listed account unknown.
std::vector<std::string>
WorkflowPolicy::problems(const WorkflowSpec& spec, const std::set<std::string>& grantedTools,
                         const std::optional<std::set<std::string>>& knownAccounts,
                         const WorkflowLimits& limits) {
  std::vector<std::string> out;

  // The length is taken after trimming, so "  Bills  " counts as 5 characters. The hidden
  // character check further down reads the untrimmed name, so a trailing line break is still
  // reported there.
  const std::string name = text::trimmingWhiteSpaceAndLineBreaks(spec.name);
  if (name.empty())
    out.push_back("name must not be empty.");
  else if (longer(name, limits.maxNameLength))
    out.push_back("name must be at most " + number(limits.maxNameLength) + " characters.");

  if (spec.note && longer(*spec.note, limits.maxNoteLength))
    out.push_back("note must be at most " + number(limits.maxNoteLength) + " characters.");

  if (!grantedTools.contains(std::string(WorkflowTool::manage))) {
    out.push_back("This app is not allowed to manage workflows (" +
                  std::string(WorkflowTool::manage) + " is turned off).");
  }

  if (knownAccounts) {
    for (const std::string& account : spec.accounts) {
      if (!contains(*knownAccounts, account))
        out.push_back("Unknown account \"" + account +
                      "\". Use list_accounts for valid account keys.");
    }
  }
  if (repeats(spec.accounts))
    out.push_back("accounts must not repeat.");

  triggerProblems(spec, limits, out);

  if (static_cast<int64_t>(spec.conditions.size()) > limits.maxConditions)
    out.push_back("At most " + number(limits.maxConditions) + " conditions.");
  for (std::size_t i = 0; i < spec.conditions.size(); ++i) {
    const WorkflowCondition& condition = spec.conditions[i];
    conditionProblems(condition, label("conditions", i, condition.typeName()), grantedTools, limits,
                      out);
  }

  if (spec.trigger.kind == WorkflowTrigger::Kind::newMessage && !spec.conditions.empty()) {
    // When all conditions must hold, one narrowing condition is enough: "unread" plus a subject is
    // accepted. When one is enough to match, a single broad condition opens the workflow to almost
    // all mail, so "unread" or a subject is refused.
    if (spec.match == WorkflowMatch::all) {
      if (std::none_of(spec.conditions.begin(), spec.conditions.end(), narrows))
        out.push_back(breadthSentence("add at least one condition"));
    } else if (!std::all_of(spec.conditions.begin(), spec.conditions.end(), narrows)) {
      out.push_back(breadthSentence("every condition must be one"));
    }
  }

  for (std::string& sentence : hiddenCharacterProblems(spec))
    out.push_back(std::move(sentence));

  if (spec.actions.empty())
    out.push_back("At least one action is required.");
  if (static_cast<int64_t>(spec.actions.size()) > limits.maxActions)
    out.push_back("At most " + number(limits.maxActions) + " actions.");
  // Counted by actionProblems over the loop and judged after it, so three draft replies give one
  // sentence.
  int drafts = 0;
  for (std::size_t i = 0; i < spec.actions.size(); ++i) {
    const WorkflowAction& action = spec.actions[i];
    actionProblems(spec, action, label("actions", i, action.typeName()), grantedTools, limits,
                   drafts, out);
  }
  if (drafts > 1)
    out.push_back("At most one draft_reply action per workflow.");
  return out;
}

// Decides which characters a reader would not see or that could reorder the text around them.
// visibleText and hiddenCharacterProblems both rest on it, so a change here alters what is
// stripped as well as what is refused.
bool WorkflowPolicy::isHiddenScalar(char32_t scalar) {
  switch (scalar) {
  case 0x00AD:
  case 0x061C:
  case 0x200B:
  case 0x200C:
  case 0x200E:
  case 0x200F:
  case 0xFEFF:
    return true;
  // U+200D joins emoji into one picture, so removing it in visibleText would break such an emoji
  // into its parts.
  case 0x200D:
    return false;
  default:
    break;
  }
  if ((scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2060 && scalar <= 0x2064) ||
      (scalar >= 0x2066 && scalar <= 0x2069))
    return true;
  // The control class includes tab and line breaks, so callers that want to keep them must test
  // for them first, as hasHidden does.
  return u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR;
}

// Copies the text without its hidden characters. Line breaks are dropped too and nothing takes
// their place: "a", a line feed and "b" become "ab".
std::string WorkflowPolicy::visibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const text::DecodedScalar scalar = text::decodeScalar(text, offset);
    // The original bytes are copied, not encoded again, so the result is never longer than the
    // reserved size.
    if (!isHiddenScalar(scalar.scalar))
      out.append(text.substr(offset, scalar.length));
    offset += scalar.length;
  }
  return out;
}

// Returns at most one sentence, for the first rule that fails in the order empty, too long,
// control characters. It judges the trimmed value: a line break after "Bills" passes here, but one
// inside the word does not.
std::vector<std::string> WorkflowPolicy::checkName(std::string_view value, std::string_view field,
                                                   int64_t max) {
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(value);
  if (trimmed.empty())
    return {std::string(field) + " must not be empty."};
  if (longer(trimmed, max))
    return {std::string(field) + " must be at most " + number(max) + " characters."};
  for (std::size_t offset = 0; offset < trimmed.size();) {
    const text::DecodedScalar scalar = text::decodeScalar(trimmed, offset);
    if (isControl(scalar.scalar))
      return {std::string(field) + " must not contain control characters."};
    offset += scalar.length;
  }
  return {};
}

// Looks at the texts as written, without trimming, and reports a field once however many of its
// entries offend. The index is part of the field name, so two bad conditions give two sentences
// while two bad accounts give one.
std::vector<std::string> WorkflowPolicy::hiddenCharacterProblems(const WorkflowSpec& spec) {
  std::vector<std::string> out;
  std::set<std::string> offended;
  const auto check = [&](const std::string& field, std::string_view text, bool multiLine) {
    // The set is asked first, so the remaining values of a reported field are not scanned.
    if (!offended.contains(field) && hasHidden(text, multiLine)) {
      offended.insert(field);
      out.push_back(field + " must not contain control, hidden or text-direction characters.");
    }
  };
  check("name", spec.name, false);
  // value_or makes a temporary string that lives until the call ends. The lambda must not keep the
  // view it receives.
  check("note", spec.note.value_or(""), true);
  for (const std::string& account : spec.accounts)
    check("accounts", account, false);
  for (std::size_t i = 0; i < spec.conditions.size(); ++i) {
    const WorkflowCondition& condition = spec.conditions[i];
    const std::string at = "conditions[" + std::to_string(i) + "]";
    if (condition.kind == WorkflowCondition::Kind::classified) {
      check(at + " category", condition.category, false);
      // Descriptions may span lines, unlike categories and values, where a tab or line break is
      // reported.
      check(at + " description", condition.description, true);
    } else if (WorkflowCondition::isValueKind(condition.kind)) {
      for (const std::string& value : condition.values)
        check(at + " values", value, false);
    }
  }
  using Kind = WorkflowAction::Kind;
  for (std::size_t i = 0; i < spec.actions.size(); ++i) {
    const WorkflowAction& action = spec.actions[i];
    const std::string at = "actions[" + std::to_string(i) + "]";
    switch (action.kind) {
    case Kind::applyLabel:
      check(at + " label", action.label, false);
      break;
    case Kind::notify:
      if (action.message)
        check(at + " message", *action.message, false);
      break;
    case Kind::showNotice:
      check(at + " title", action.title, false);
      check(at + " body", action.body, true);
      break;
    case Kind::addToCollection:
      check(at + " collection", action.collection, false);
      break;
    case Kind::draftReply:
      // Both texts are checked even if both are set, a case where actionProblems reports the
      // conflict and skips their contents.
      check(at + " template", action.template_.value_or(""), true);
      check(at + " instruction", action.instruction.value_or(""), true);
      break;
    case Kind::digest:
      check(at + " title", action.title, false);
      break;
    case Kind::extract:
      for (const std::string& field : action.fields)
        check(at + " fields", field, false);
      check(at + " file", action.file, false);
      break;
    case Kind::markRead:
    case Kind::star:
    case Kind::remind:
      break;
    }
  }
  return out;
}

} // namespace zarodido
