#pragma once

#include "Workflows/WorkflowRisk.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// What a workflow does to a message it matched. No action sends, forwards, moves or deletes
/// mail. Only the payload of the action's kind is meaningful: the named constructors leave the
/// others empty and equality ignores them. Texts compare as Unicode text (canonically equivalent
/// forms are equal); lists in order.
struct WorkflowAction {
  enum class Kind {
    applyLabel,
    markRead,
    star,
    notify,
    showNotice,
    remind,
    addToCollection,
    draftReply,
    digest,
    extract,
  };

  Kind kind = Kind::star;
  /// The label of `applyLabel`.
  std::string label;
  /// The message of `notify`, when one is given (it may be present and empty).
  std::optional<std::string> message;
  /// The title of `showNotice` and `digest`.
  std::string title;
  /// The body of `showNotice`; empty when not given.
  std::string body;
  /// The collection of `addToCollection`.
  std::string collection;
  /// The template and the instruction of `draftReply`; the record allows both or neither,
  /// validation requires exactly one.
  std::optional<std::string> template_;
  std::optional<std::string> instruction;
  /// The field names and the record file name (without ".jsonl") of `extract`.
  std::vector<std::string> fields;
  std::string file;

  static WorkflowAction applyLabel(std::string label);
  static WorkflowAction markRead();
  static WorkflowAction star();
  static WorkflowAction notify(std::optional<std::string> message = std::nullopt);
  static WorkflowAction showNotice(std::string title, std::string body = {});
  static WorkflowAction remind();
  static WorkflowAction addToCollection(std::string collection);
  static WorkflowAction draftReply(std::optional<std::string> template_,
                                   std::optional<std::string> instruction);
  static WorkflowAction digest(std::string title);
  static WorkflowAction extract(std::vector<std::string> fields, std::string file);

  /// The JSON "type" of a kind ("apply_label", "draft_reply", ...).
  static std::string_view typeName(Kind kind);
  /// The kind whose JSON "type" is exactly text (letter case counts); nothing otherwise.
  static std::optional<Kind> kindFromTypeName(std::string_view text);
  /// The usual names of verbs that send, forward, move or delete mail (fourteen texts), which
  /// the action reader refuses with a message pointing to draft_reply. Built once, never changed.
  static const std::set<std::string, std::less<>>& forbiddenTypes();

  std::string_view typeName() const { return typeName(kind); }
  /// `medium` for draftReply, digest and extract; `low` for every other kind.
  WorkflowRisk risk() const;
  /// The agent permission this action needs (a WorkflowTool name): apply_label for labels, stars
  /// and collections; mark_read for marking read and reminders; create_draft for reply drafts and
  /// digests; read_message for notifications, notices and extraction.
  std::string_view requiredTool() const;

  friend bool operator==(const WorkflowAction& a, const WorkflowAction& b);
};

} // namespace zarodido
