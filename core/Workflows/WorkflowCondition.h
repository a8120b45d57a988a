#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Which messages a workflow concerns. Nine kinds carry a list of values (the value conditions),
/// `classified` carries a category and a description for the user's AI provider, and
/// `hasAttachment` and `unread` carry nothing. Only the payload of the condition's kind is
/// meaningful: the named constructors leave the others empty and equality ignores them. Texts
/// compare as Unicode text (canonically equivalent forms are equal); lists in order.
struct WorkflowCondition {
  enum class Kind {
    from,
    fromDomain,
    senderOutside,
    to,
    subject,
    body,
    text,
    hasAttachment,
    attachmentKind,
    unread,
    inThread,
    classified,
  };

  Kind kind = Kind::hasAttachment;
  /// The values of a value condition; empty for the three other kinds.
  std::vector<std::string> values;
  /// The category of a `classified` condition.
  std::string category;
  /// The guidance of a `classified` condition; empty when not given.
  std::string description;

  static WorkflowCondition from(std::vector<std::string> values);
  static WorkflowCondition fromDomain(std::vector<std::string> values);
  static WorkflowCondition senderOutside(std::vector<std::string> values);
  static WorkflowCondition to(std::vector<std::string> values);
  static WorkflowCondition subject(std::vector<std::string> values);
  static WorkflowCondition body(std::vector<std::string> values);
  static WorkflowCondition text(std::vector<std::string> values);
  static WorkflowCondition hasAttachment();
  static WorkflowCondition attachmentKind(std::vector<std::string> values);
  static WorkflowCondition unread();
  static WorkflowCondition inThread(std::vector<std::string> values);
  static WorkflowCondition classified(std::string category, std::string description = {});
  /// A value condition of the given kind (kind must be one of the nine value kinds).
  static WorkflowCondition withValues(Kind kind, std::vector<std::string> values);

  /// True for the nine kinds that carry values.
  static bool isValueKind(Kind kind);
  /// The JSON "type" of a kind ("from_domain", "has_attachment", ...).
  static std::string_view typeName(Kind kind);
  /// The kind whose JSON "type" is exactly text (letter case counts); nothing otherwise.
  static std::optional<Kind> kindFromTypeName(std::string_view text);

  std::string_view typeName() const { return typeName(kind); }
  /// True only for `classified`, the one condition that needs the AI provider.
  bool usesAssistant() const { return kind == Kind::classified; }

  friend bool operator==(const WorkflowCondition& a, const WorkflowCondition& b);
};

} // namespace zarodido
