/*
 * Carries an account's marker (an emoji, a picture or none) between devices as canonical JSON, and
 * decides which of two versions wins. The constructor and encoded form the sending side; decode is
 * the checked way in, and marker turns the result back into an AccountMarker. from_json checks
 * JSON types alone, so the rules on version, time and content hold only for values that came
 * through decode.
 */
#include "Sync/SyncAccountMarker.h"

#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/SyncError.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

SyncAccountMarker::SyncAccountMarker(std::string syncIdValue, const AccountMarker& marker,
                                     int64_t updatedAtValue, std::string deviceValue)
    : device(std::move(deviceValue)), syncId(std::move(syncIdValue)), updatedAt(updatedAtValue),
      v(1) {
  // At most one of emoji and image is set; neither means that the account has no marker, which is
  // itself a state to sync.
  if (const auto* emojiMarker = marker.emojiValue())
    emoji = emojiMarker->text;
  else if (const auto* picture = marker.pictureValue())
    image = Base64URL::encode(picture->bytes);
}

AccountMarker SyncAccountMarker::marker() const {
  if (emoji)
    return AccountMarker::emoji(*emoji);
  if (image) {
    if (auto bytes = Base64URL::decode(*image))
      return AccountMarker::picture(std::move(*bytes));
  }
  // Reached with neither field set, and also when image is not valid base64url, which decode would
  // have refused.
  return AccountMarker::none();
}

bool SyncAccountMarker::isNewer(const std::optional<SyncAccountMarker>& other) const {
  if (!other)
    return true;
  if (updatedAt != other->updatedAt)
    return updatedAt > other->updatedAt;
  // Equal times are settled by the greater device text, so two devices comparing the same pair
  // choose the same winner: at time 100, "b" beats "a" on both. With time and device both equal,
  // neither is newer.
  return other->device < device;
}

std::string SyncAccountMarker::encoded() const {
  json::Value value;
  to_json(value, *this);
  return CanonicalJSON::encode(value);
}

SyncAccountMarker SyncAccountMarker::decode(std::string_view plaintext) {
  SyncAccountMarker marker;
  try {
    marker = json::decode<SyncAccountMarker>(json::parse(plaintext));
  } catch (const json::DecodeError&) {
    throw SyncError::tampered("marker");
  }
  // Time 0 is allowed, a negative time is not.
  if (marker.v != 1 || marker.syncId.empty() || marker.updatedAt < 0)
    throw SyncError::tampered("marker");
  // Having both is refused, since marker would silently prefer the emoji.
  if (marker.emoji) {
    if (marker.image)
      throw SyncError::tampered("marker");
    if (marker.emoji->empty() || !AccountMarkerRules::isEmoji(*marker.emoji))
      throw SyncError::tampered("marker emoji");
  }
  if (marker.image) {
    const auto bytes = Base64URL::decode(*marker.image);
    // The null test must come first, as isPicture reads the decoded bytes.
    if (!bytes || !AccountMarkerRules::isPicture(*bytes))
      throw SyncError::tampered("marker image");
  }
  return marker;
}

std::ostream& operator<<(std::ostream& out, const SyncAccountMarker& marker) {
  return out << "SyncAccountMarker(" << marker.syncId << ", " << marker.marker() << ", at "
             << marker.updatedAt << ", by " << marker.device << ")";
}

void to_json(json::Value& value, const SyncAccountMarker& marker) {
  value = json::Value::object();
  value["device"] = marker.device;
  json::putOptional(value, "emoji", marker.emoji);
  json::putOptional(value, "image", marker.image);
  value["syncId"] = marker.syncId;
  value["updatedAt"] = marker.updatedAt;
  value["v"] = marker.v;
}

void from_json(const json::Value& value, SyncAccountMarker& marker) {
  marker.device = json::decodeField<std::string>(value, "device");
  marker.emoji = json::decodeOptionalField<std::string>(value, "emoji");
  marker.image = json::decodeOptionalField<std::string>(value, "image");
  marker.syncId = json::decodeField<std::string>(value, "syncId");
  marker.updatedAt = json::decodeField<int64_t>(value, "updatedAt");
  marker.v = json::decodeField<int64_t>(value, "v");
}

} // namespace zarodido
