#pragma once

// The flat record of one attachment of a message.

#include "Contracts/PartID.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zarodido {

/// One attachment or inline resource, filled from its BodyPart by the parser or the engine.
struct AttachmentInfo {
  /// The part this attachment is.
  PartID partID;
  /// The name to show and save under. When the part names no file the producers use "invite.ics"
  /// for text/calendar and application/ics, else "attachment-" followed by the part number.
  std::string filename;
  /// Media type and subtype joined by "/".
  std::string mimeType;
  /// Estimated decoded size in bytes (BodyPart::estimatedDecodedSize, 0 when unknown).
  int64_t size = 0;
  /// The part's Content-ID, without angle brackets.
  std::optional<std::string> contentID;
  /// Shown inside the HTML body rather than listed as an attachment (the producer decides).
  bool isInline = false;
  /// Path of the downloaded copy in the engine's attachment cache, once fetched.
  std::optional<std::string> cachedPath;

  /// True when mimeType, lower-cased, is "text/calendar" or "application/ics", or else the
  /// lower-cased filename ends with ".ics".
  bool isCalendarInvite() const;

  friend bool operator==(const AttachmentInfo&, const AttachmentInfo&) = default;
};

// JSON: keys named as the fields; "contentID" and "cachedPath" left out when absent, every other
// key required. No store keeps this form (the store uses columns).
void to_json(json::Value& value, const AttachmentInfo& info);
void from_json(const json::Value& value, AttachmentInfo& info);

}  // namespace zarodido

template <>
struct std::hash<zarodido::AttachmentInfo> {
  std::size_t operator()(const zarodido::AttachmentInfo& info) const noexcept;
};
