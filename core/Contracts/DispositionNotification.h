#pragma once

// The machine-readable report a read receipt carries. Its report lines and the composing of a
// whole receipt come with the MIME area.

#include "Contracts/InternetMessageID.h"
#include "Support/JSON/JSON.h"

#include <optional>
#include <string>

namespace zarodido {

struct DispositionNotification {
  /// The address of the user who received the original message.
  std::string finalRecipient;
  /// The Message-ID of the original message, when known.
  std::optional<InternetMessageID> originalMessageID;
  /// The name of the reporting user agent.
  std::string reportingUA;

  friend bool operator==(const DispositionNotification&, const DispositionNotification&) = default;
};

/// JSON (stored inside outgoing messages): {"finalRecipient": text, "originalMessageID":
/// {"value": text}, "reportingUA": text}; "originalMessageID" left out when absent and optional
/// when read, the other two required.
void to_json(json::Value& value, const DispositionNotification& notification);
void from_json(const json::Value& value, DispositionNotification& notification);

}  // namespace zarodido
