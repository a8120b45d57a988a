/*
 * Builds workflow actions, maps their kinds to JSON names and back, rates them and compares them.
 * The named constructors start from actionOf and fill just the payload of their kind, and equality
 * relies on this by letting the kind choose which fields count. One name table serves both lookup
 * directions. Risk and required tool follow from the kind alone, whatever the payload holds.
 */
#include "Workflows/WorkflowAction.h"

#include "Workflows/WorkflowText.h"
#include "Workflows/WorkflowTool.h"

#include <array>
#include <utility>

namespace zarodido {

namespace {

using ActionKind = WorkflowAction::Kind;

// A new kind needs a row here and a larger array size: without the row typeName falls back to
// "star" and kindFromTypeName never finds the kind.
constexpr std::array<std::pair<ActionKind, std::string_view>, 10> actionTypeNames{{
    {ActionKind::applyLabel, "apply_label"},
    {ActionKind::markRead, "mark_read"},
    {ActionKind::star, "star"},
    {ActionKind::notify, "notify"},
    {ActionKind::showNotice, "show_notice"},
    {ActionKind::remind, "remind"},
    {ActionKind::addToCollection, "add_to_collection"},
    {ActionKind::draftReply, "draft_reply"},
    {ActionKind::digest, "digest"},
    {ActionKind::extract, "extract"},
}};

// The payload keeps its defaults: empty texts, an empty list and absent optionals.
WorkflowAction actionOf(ActionKind kind) {
  WorkflowAction action;
  action.kind = kind;
  return action;
}

} // namespace

WorkflowAction WorkflowAction::applyLabel(std::string label) {
  WorkflowAction action = actionOf(ActionKind::applyLabel);
  action.label = std::move(label);
  return action;
}
WorkflowAction WorkflowAction::markRead() {
  return actionOf(ActionKind::markRead);
}
WorkflowAction WorkflowAction::star() {
  return actionOf(ActionKind::star);
}
// An absent message stays absent and does not become an empty text.
WorkflowAction WorkflowAction::notify(std::optional<std::string> message) {
  WorkflowAction action = actionOf(ActionKind::notify);
  action.message = std::move(message);
  return action;
}
WorkflowAction WorkflowAction::showNotice(std::string title, std::string body) {
  WorkflowAction action = actionOf(ActionKind::showNotice);
  action.title = std::move(title);
  action.body = std::move(body);
  return action;
}
WorkflowAction WorkflowAction::remind() {
  return actionOf(ActionKind::remind);
}
WorkflowAction WorkflowAction::addToCollection(std::string collection) {
  WorkflowAction action = actionOf(ActionKind::addToCollection);
  action.collection = std::move(collection);
  return action;
}
WorkflowAction WorkflowAction::draftReply(std::optional<std::string> template_,
                                          std::optional<std::string> instruction) {
  WorkflowAction action = actionOf(ActionKind::draftReply);
  action.template_ = std::move(template_);
  action.instruction = std::move(instruction);
  return action;
}
WorkflowAction WorkflowAction::digest(std::string title) {
  WorkflowAction action = actionOf(ActionKind::digest);
  action.title = std::move(title);
  return action;
}
WorkflowAction WorkflowAction::extract(std::vector<std::string> fields, std::string file) {
  WorkflowAction action = actionOf(ActionKind::extract);
  action.fields = std::move(fields);
  action.file = std::move(file);
  return action;
}

std::string_view WorkflowAction::typeName(ActionKind kind) {
  for (const auto& [each, name] : actionTypeNames) {
    if (each == kind)
      return name;
  }
  // The table has a row for each enumerator, so this is reached just for a value outside the enum.
  return "star";
}

// The comparison is exact: "star" is found, "Star" is not.
std::optional<WorkflowAction::Kind> WorkflowAction::kindFromTypeName(std::string_view text) {
  for (const auto& [kind, name] : actionTypeNames) {
    if (name == text)
      return kind;
  }
  return std::nullopt;
}

// None of these names is in the name table, so a reader may look up the kind first and ask this
// set after that fails. std::less<> allows lookups without building a std::string.
const std::set<std::string, std::less<>>& WorkflowAction::forbiddenTypes() {
  static const std::set<std::string, std::less<>> names{
      "send",    "send_message", "reply", "forward",     "auto_forward", "move", "move_message",
      "archive", "delete",       "trash", "unsubscribe", "webhook",      "http", "run_command"};
  return names;
}

// The default case rates a newly added kind low, so a kind that deserves medium must be listed
// here.
WorkflowRisk WorkflowAction::risk() const {
  switch (kind) {
  case ActionKind::draftReply:
  case ActionKind::digest:
  case ActionKind::extract:
    return WorkflowRisk::medium;
  default:
    return WorkflowRisk::low;
  }
}

// There is no default case, which lets a compiler warn when a new kind has no tool assigned.
std::string_view WorkflowAction::requiredTool() const {
  switch (kind) {
  case ActionKind::applyLabel:
  case ActionKind::addToCollection:
  case ActionKind::star:
    return WorkflowTool::applyLabel;
  case ActionKind::markRead:
  case ActionKind::remind:
    return WorkflowTool::markRead;
  case ActionKind::draftReply:
  case ActionKind::digest:
    return WorkflowTool::createDraft;
  case ActionKind::notify:
  case ActionKind::showNotice:
  case ActionKind::extract:
    return WorkflowTool::readMessage;
  }
  return WorkflowTool::readMessage;
}

// Fields of other kinds are ignored: two star actions with different labels are equal. A field
// added to a kind's payload must be compared here, or changes to it go unnoticed.
bool operator==(const WorkflowAction& a, const WorkflowAction& b) {
  using workflow_text::same;
  if (a.kind != b.kind)
    return false;
  switch (a.kind) {
  case ActionKind::applyLabel:
    return same(a.label, b.label);
  case ActionKind::notify:
    return same(a.message, b.message);
  case ActionKind::showNotice:
    return same(a.title, b.title) && same(a.body, b.body);
  case ActionKind::addToCollection:
    return same(a.collection, b.collection);
  case ActionKind::draftReply:
    return same(a.template_, b.template_) && same(a.instruction, b.instruction);
  case ActionKind::digest:
    return same(a.title, b.title);
  case ActionKind::extract:
    return same(a.fields, b.fields) && same(a.file, b.file);
  case ActionKind::markRead:
  case ActionKind::star:
  case ActionKind::remind:
    return true;
  }
  return false;
}

} // namespace zarodido
