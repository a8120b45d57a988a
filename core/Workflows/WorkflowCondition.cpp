/*
 * Builds workflow conditions, translates their kinds to and from JSON type names, and compares
 * conditions. The named constructors start from a blank condition and fill in just the payload
 * their kind uses, the list-carrying ones by way of one shared helper. A single table serves both
 * directions of the name lookup, so the two cannot disagree. Equality checks the kind first and
 * then that kind's own payload.
 */
#include "Workflows/WorkflowCondition.h"

#include "Workflows/WorkflowText.h"

#include <array>
#include <utility>

namespace zarodido {

namespace {

using ConditionKind = WorkflowCondition::Kind;

// Holds one row per kind, and the size is part of the type. A new kind needs a new row and a
// larger size together: an extra row without the size does not compile, and a larger size without
// the row leaves a value-initialised entry that pairs `from` with an empty name.
constexpr std::array<std::pair<ConditionKind, std::string_view>, 12> conditionTypeNames{{
    {ConditionKind::from, "from"},
    {ConditionKind::fromDomain, "from_domain"},
    {ConditionKind::senderOutside, "sender_outside"},
    {ConditionKind::to, "to"},
    {ConditionKind::subject, "subject"},
    {ConditionKind::body, "body"},
    {ConditionKind::text, "text"},
    {ConditionKind::hasAttachment, "has_attachment"},
    {ConditionKind::attachmentKind, "attachment_kind"},
    {ConditionKind::unread, "unread"},
    {ConditionKind::inThread, "in_thread"},
    {ConditionKind::classified, "classified"},
}};

// Starts from a default-constructed condition, so the values, category and description stay empty
// until a constructor sets them.
WorkflowCondition conditionOf(ConditionKind kind) {
  WorkflowCondition condition;
  condition.kind = kind;
  return condition;
}

} // namespace

// The kind is not checked here. With a kind such as `unread` the values would be stored, yet
// equality would still treat the result as equal to unread().
WorkflowCondition WorkflowCondition::withValues(ConditionKind kind,
                                                std::vector<std::string> values) {
  WorkflowCondition condition = conditionOf(kind);
  condition.values = std::move(values);
  return condition;
}

WorkflowCondition WorkflowCondition::from(std::vector<std::string> values) {
  return withValues(ConditionKind::from, std::move(values));
}
WorkflowCondition WorkflowCondition::fromDomain(std::vector<std::string> values) {
  return withValues(ConditionKind::fromDomain, std::move(values));
}
WorkflowCondition WorkflowCondition::senderOutside(std::vector<std::string> values) {
  return withValues(ConditionKind::senderOutside, std::move(values));
}
WorkflowCondition WorkflowCondition::to(std::vector<std::string> values) {
  return withValues(ConditionKind::to, std::move(values));
}
WorkflowCondition WorkflowCondition::subject(std::vector<std::string> values) {
  return withValues(ConditionKind::subject, std::move(values));
}
WorkflowCondition WorkflowCondition::body(std::vector<std::string> values) {
  return withValues(ConditionKind::body, std::move(values));
}
WorkflowCondition WorkflowCondition::text(std::vector<std::string> values) {
  return withValues(ConditionKind::text, std::move(values));
}
WorkflowCondition WorkflowCondition::hasAttachment() {
  return conditionOf(ConditionKind::hasAttachment);
}
WorkflowCondition WorkflowCondition::attachmentKind(std::vector<std::string> values) {
  return withValues(ConditionKind::attachmentKind, std::move(values));
}
WorkflowCondition WorkflowCondition::unread() {
  return conditionOf(ConditionKind::unread);
}
WorkflowCondition WorkflowCondition::inThread(std::vector<std::string> values) {
  return withValues(ConditionKind::inThread, std::move(values));
}
WorkflowCondition WorkflowCondition::classified(std::string category, std::string description) {
  WorkflowCondition condition = conditionOf(ConditionKind::classified);
  condition.category = std::move(category);
  condition.description = std::move(description);
  return condition;
}

// Written as a list of exceptions: a kind added to the enum counts as a value kind, and has its
// values compared by equality, until it is excluded here.
bool WorkflowCondition::isValueKind(ConditionKind kind) {
  return kind != ConditionKind::hasAttachment && kind != ConditionKind::unread &&
         kind != ConditionKind::classified;
}

std::string_view WorkflowCondition::typeName(ConditionKind kind) {
  for (const auto& [each, name] : conditionTypeNames) {
    if (each == kind)
      return name;
  }
  // Reached when a kind has no row in the table; the name matches the default of the `kind` field.
  return "has_attachment";
}

// Compares the whole text exactly: "from_domain" gives fromDomain, while "From_Domain" gives
// nothing.
std::optional<WorkflowCondition::Kind> WorkflowCondition::kindFromTypeName(std::string_view text) {
  for (const auto& [kind, name] : conditionTypeNames) {
    if (name == text)
      return kind;
  }
  return std::nullopt;
}

bool operator==(const WorkflowCondition& a, const WorkflowCondition& b) {
  if (a.kind != b.kind)
    return false;
  if (a.kind == ConditionKind::classified) {
    return workflow_text::same(a.category, b.category) &&
           workflow_text::same(a.description, b.description);
  }
  // Lists must agree in order as well as content, so {"a", "b"} and {"b", "a"} make different
  // conditions.
  if (WorkflowCondition::isValueKind(a.kind))
    return workflow_text::same(a.values, b.values);
  // The kinds left here carry no payload, so equal kinds are enough, whatever the other fields
  // hold.
  return true;
}

} // namespace zarodido
