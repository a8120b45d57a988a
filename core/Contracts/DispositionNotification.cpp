/*
 * Writes the report of a read receipt to JSON and reads it back, with only the original Message-ID
 * optional.
 */
#include "Contracts/DispositionNotification.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

void to_json(json::Value& value, const DispositionNotification& notification) {
  value = json::Value::object();
  value["finalRecipient"] = notification.finalRecipient;
  json::putOptional(value, "originalMessageID", notification.originalMessageID);
  value["reportingUA"] = notification.reportingUA;
}

void from_json(const json::Value& value, DispositionNotification& notification) {
  // Fields are assigned one at a time, so a missing "reportingUA" throws after the first two have
  // already been replaced.
  notification.finalRecipient = json::decodeField<std::string>(value, "finalRecipient");
  notification.originalMessageID =
      json::decodeOptionalField<InternetMessageID>(value, "originalMessageID");
  notification.reportingUA = json::decodeField<std::string>(value, "reportingUA");
}

}  // namespace zarodido
