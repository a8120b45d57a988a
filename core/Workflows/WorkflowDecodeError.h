#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// One step of a coding path: a member name, or an array index.
struct WorkflowCodingKey {
  std::string name;
  std::optional<int64_t> index;

  static WorkflowCodingKey member(std::string name) { return {std::move(name), std::nullopt}; }
  static WorkflowCodingKey element(int64_t index) {
    return {"Index " + std::to_string(index), index};
  }
  friend bool operator==(const WorkflowCodingKey&, const WorkflowCodingKey&) = default;
};

using WorkflowCodingPath = std::vector<WorkflowCodingKey>;

/// A failure to read a workflow record: one of four kinds, with the coding path from the document
/// root and a description. For missingKey the path leads to the object that lacks `key`; for the
/// others it leads to the failing value itself. Nothing is ever partly read.
class WorkflowDecodeError : public std::exception {
public:
  enum class Kind { missingKey, nullValue, typeMismatch, corruptedData };

  WorkflowDecodeError(Kind kind, WorkflowCodingPath path, std::string description,
                      std::string key = {});

  Kind kind() const { return kind_; }
  const WorkflowCodingPath& path() const { return path_; }
  /// The missing key's name (missingKey only).
  const std::string& key() const { return key_; }
  const std::string& description() const { return description_; }

  /// The path as text: "[i]" for an index, "." + name for a member, joined, with "." trimmed at
  /// both ends ("spec.actions[0].label"); empty for the root.
  static std::string pathText(const WorkflowCodingPath& path);

  /// "<kind>: <path>: <description>", for logs.
  const char* what() const noexcept override { return summary_.c_str(); }

private:
  Kind kind_;
  WorkflowCodingPath path_;
  std::string description_;
  std::string key_;
  std::string summary_;
};

} // namespace zarodido
