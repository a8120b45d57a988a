/*
 * Builds the log text of a decoding failure once, at construction, from the kind, the path, the
 * missing key and the description, so that what() just hands out a stored string.
 */
#include "Workflows/WorkflowDecodeError.h"

namespace zarodido {

namespace {

const char* kindName(WorkflowDecodeError::Kind kind) {
  switch (kind) {
  case WorkflowDecodeError::Kind::missingKey:
    return "keyNotFound";
  case WorkflowDecodeError::Kind::nullValue:
    return "valueNotFound";
  case WorkflowDecodeError::Kind::typeMismatch:
    return "typeMismatch";
  case WorkflowDecodeError::Kind::corruptedData:
    return "dataCorrupted";
  }
  return "dataCorrupted";
}

} // namespace

WorkflowDecodeError::WorkflowDecodeError(Kind kind, WorkflowCodingPath path,
                                         std::string description, std::string key)
    : kind_(kind), path_(std::move(path)), description_(std::move(description)),
      key_(std::move(key)) {
  // Reads the members, because the parameters have already been moved from. A missing "label" in
  // the first action starts as: keyNotFound: spec.actions[0]: "label", followed by the
  // description.
  summary_ = std::string(kindName(kind_)) + ": ";
  const std::string at = pathText(path_);
  if (!at.empty())
    summary_ += at + ": ";
  if (kind_ == Kind::missingKey)
    summary_ += "\"" + key_ + "\" ";
  summary_ += description_;
}

std::string WorkflowDecodeError::pathText(const WorkflowCodingPath& path) {
  std::string out;
  for (const WorkflowCodingKey& key : path) {
    if (key.index)
      out += "[" + std::to_string(*key.index) + "]";
    else
      out += "." + key.name;
  }
  // A path that begins with a member starts with a dot, so ".spec.actions[0]" becomes
  // "spec.actions[0]". The root path gives no text at all and returns empty.
  const std::size_t start = out.find_first_not_of('.');
  if (start == std::string::npos)
    return {};
  const std::size_t end = out.find_last_not_of('.');
  return out.substr(start, end - start + 1);
}

} // namespace zarodido
