/*
 * Builds a digest with its derived id and maps it to and from JSON under the same eight keys, so a
 * field added to one direction must be added to the other.
 */
#include "Desktop/WorkflowDigest.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

// The id is declared first in the class and so initialised first, while both parameters it reads
// are still intact; declared after workflowID or subject, it would read moved-from strings. "w1"
// and "Today" give "workflow.w1.digest.Today".
WorkflowDigest::WorkflowDigest(std::string workflowID, std::string title, std::string subject,
                               std::string body, int64_t count, std::string account, Date posted)
    : id("workflow." + workflowID + ".digest." + subject), workflowID(std::move(workflowID)),
      title(std::move(title)), subject(std::move(subject)), body(std::move(body)), count(count),
      account(std::move(account)), posted(posted) {}

void to_json(json::Value& value, const WorkflowDigest& digest) {
  // Starts a fresh object, so nothing the value held before remains.
  value = json::Value::object();
  value["id"] = digest.id;
  value["workflowID"] = digest.workflowID;
  value["title"] = digest.title;
  value["subject"] = digest.subject;
  value["body"] = digest.body;
  value["count"] = digest.count;
  value["account"] = digest.account;
  value["posted"] = json::encodeDate(digest.posted);
}

void from_json(const json::Value& value, WorkflowDigest& digest) {
  // Fields are filled in one by one; if a decode throws, those before it are already overwritten.
  digest.id = json::decodeField<std::string>(value, "id");
  digest.workflowID = json::decodeField<std::string>(value, "workflowID");
  digest.title = json::decodeField<std::string>(value, "title");
  digest.subject = json::decodeField<std::string>(value, "subject");
  digest.body = json::decodeField<std::string>(value, "body");
  digest.count = json::decodeField<int64_t>(value, "count");
  digest.account = json::decodeField<std::string>(value, "account");
  digest.posted = json::decodeField<Date>(value, "posted");
}

} // namespace zarodido
