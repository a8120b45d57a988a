#pragma once

// SyncAccountMarker: the plaintext of a badge record "marker." + syncId. Last writer wins by
// updatedAt, then by the greater device identifier. JSON members are the field names, written as
// canonical JSON; emoji and image are left out when absent (neither present means no badge).

#include "Support/JSON/JSON.h"
#include "Sync/AccountMarker.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zarodido {

struct SyncAccountMarker {
  static constexpr std::string_view keyPrefix = "marker.";

  /// The identifier of the device that made the change.
  std::string device;
  std::optional<std::string> emoji;
  /// Base64url (no padding) of the picture's bytes.
  std::optional<std::string> image;
  std::string syncId;
  /// When the badge was last changed, whole seconds since 1970 (set by the app).
  int64_t updatedAt = 0;
  int64_t v = 1;

  SyncAccountMarker() = default;
  /// The record of a badge; the inputs are not checked.
  SyncAccountMarker(std::string syncId, const AccountMarker& marker, int64_t updatedAt,
                    std::string device);

  /// "marker." + syncId.
  std::string key() const { return std::string(keyPrefix) + syncId; }
  /// The badge: emoji when present (whatever image says), else the decoded picture, else none
  /// (also for an image that is not base64url).
  AccountMarker marker() const;
  /// Whether this record wins over other: true without other, the larger updatedAt, or on equal
  /// times when other's device sorts before this one's.
  bool isNewer(const std::optional<SyncAccountMarker>& other) const;

  /// The canonical JSON plaintext. Never fails.
  std::string encoded() const;
  /// Reads and checks a plaintext. Throws SyncError tampered: "marker" for a read failure, v not 1,
  /// an empty syncId, a negative updatedAt, or both emoji and image; "marker emoji" for an emoji
  /// that is empty or not exactly one emoji; "marker image" for an image that is not base64url of
  /// an acceptable picture.
  static SyncAccountMarker decode(std::string_view plaintext);

  friend bool operator==(const SyncAccountMarker&, const SyncAccountMarker&) = default;
};

std::ostream& operator<<(std::ostream& out, const SyncAccountMarker& marker);

void to_json(json::Value& value, const SyncAccountMarker& marker);
void from_json(const json::Value& value, SyncAccountMarker& marker);

} // namespace zarodido
