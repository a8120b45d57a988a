#pragma once

#include "Workflows/WorkflowDraft.h"

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace zarodido {

/// One change a workflow asks the app to make: a closed set of nine kinds. None sends, forwards,
/// moves or deletes mail; a draft is only saved. Equal when of the same kind with equal fields.
struct WorkflowEffect {
  struct ApplyLabel {
    std::string messageID;
    std::string label;
    friend bool operator==(const ApplyLabel&, const ApplyLabel&) = default;
  };
  struct MarkRead {
    std::string messageID;
    friend bool operator==(const MarkRead&, const MarkRead&) = default;
  };
  struct Star {
    std::string messageID;
    friend bool operator==(const Star&, const Star&) = default;
  };
  /// Tell the user `text`, tied to the message when one is named.
  struct Notify {
    std::optional<std::string> messageID;
    std::string text;
    friend bool operator==(const Notify&, const Notify&) = default;
  };
  struct ShowNotice {
    std::optional<std::string> messageID;
    std::string title;
    std::string body;
    friend bool operator==(const ShowNotice&, const ShowNotice&) = default;
  };
  /// Bring the message back to the top of the user's mail.
  struct Resurface {
    std::string messageID;
    friend bool operator==(const Resurface&, const Resurface&) = default;
  };
  struct AddToCollection {
    std::string messageID;
    std::string collection;
    friend bool operator==(const AddToCollection&, const AddToCollection&) = default;
  };
  struct CreateDraft {
    WorkflowDraft draft;
    friend bool operator==(const CreateDraft&, const CreateDraft&) = default;
  };
  /// Append one record (field name to value) to the record file `file` + ".jsonl".
  struct AppendRecord {
    std::string file;
    std::map<std::string, std::string> record;
    friend bool operator==(const AppendRecord&, const AppendRecord&) = default;
  };

  using Value = std::variant<ApplyLabel, MarkRead, Star, Notify, ShowNotice, Resurface,
                             AddToCollection, CreateDraft, AppendRecord>;
  Value value;

  static WorkflowEffect applyLabel(std::string messageID, std::string label) {
    return {ApplyLabel{std::move(messageID), std::move(label)}};
  }
  static WorkflowEffect markRead(std::string messageID) { return {MarkRead{std::move(messageID)}}; }
  static WorkflowEffect star(std::string messageID) { return {Star{std::move(messageID)}}; }
  static WorkflowEffect notify(std::optional<std::string> messageID, std::string text) {
    return {Notify{std::move(messageID), std::move(text)}};
  }
  static WorkflowEffect showNotice(std::optional<std::string> messageID, std::string title,
                                   std::string body) {
    return {ShowNotice{std::move(messageID), std::move(title), std::move(body)}};
  }
  static WorkflowEffect resurface(std::string messageID) {
    return {Resurface{std::move(messageID)}};
  }
  static WorkflowEffect addToCollection(std::string messageID, std::string collection) {
    return {AddToCollection{std::move(messageID), std::move(collection)}};
  }
  static WorkflowEffect createDraft(WorkflowDraft draft) { return {CreateDraft{std::move(draft)}}; }
  static WorkflowEffect appendRecord(std::string file, std::map<std::string, std::string> record) {
    return {AppendRecord{std::move(file), std::move(record)}};
  }

  /// The payload when the effect is of that kind, otherwise nullptr.
  template <class K> const K* as() const { return std::get_if<K>(&value); }

  /// The phrase the run record uses for this effect: "Labeled \"x\"", "Marked read", "Starred",
  /// "Notified you", "Showed a notice", "Moved back to the top", "Added to \"x\"", "Made a
  /// digest" or "Saved a draft", "Saved a record to x.jsonl".
  std::string phrase() const;

  friend bool operator==(const WorkflowEffect&, const WorkflowEffect&) = default;
};

/// An effect tagged with the workflow that planned it.
struct WorkflowPlannedEffect {
  std::string workflowID;
  WorkflowEffect effect;

  friend bool operator==(const WorkflowPlannedEffect&, const WorkflowPlannedEffect&) = default;
};

} // namespace zarodido
