#pragma once

#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <string>

namespace zarodido {

/// A digest card a workflow posted. Equal when all eight fields are equal; identified by `id`.
struct WorkflowDigest {
  /// "workflow." + workflowID + ".digest." + subject; one workflow's digests with the same subject
  /// share it.
  std::string id;
  std::string workflowID;
  std::string title;
  /// The digest text's subject line.
  std::string subject;
  /// The digest text.
  std::string body;
  /// The number of messages it covers.
  int64_t count = 0;
  /// The key of the account it belongs to.
  std::string account;
  Date posted;

  WorkflowDigest() = default;
  /// Takes the seven fields other than id and builds id from them.
  WorkflowDigest(std::string workflowID, std::string title, std::string subject, std::string body,
                 int64_t count, std::string account, Date posted);

  friend bool operator==(const WorkflowDigest&, const WorkflowDigest&) = default;
};

/// JSON: an object with the eight field names as keys, all required when read ("posted" as
/// seconds since 2001-01-01 UTC); read as written, the id is not rebuilt. Unknown keys ignored.
void to_json(json::Value& value, const WorkflowDigest& digest);
void from_json(const json::Value& value, WorkflowDigest& digest);

} // namespace zarodido
