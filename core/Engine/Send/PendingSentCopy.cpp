/*
 * Converts a pending record to JSON bytes and back; the two directions share their key names only
 * by spelling, so a key changed in one must change in the other.
 */
#include "Engine/Send/PendingSentCopy.h"

#include "Support/JSON/Coding.h"

#include <string_view>

namespace zarodido {

std::vector<uint8_t> PendingSentCopy::encoded() const {
  json::Value object = json::Value::object();
  object["messageID"] = messageID;
  // JSON strings hold text, while these bytes may not be valid UTF-8, hence the encoding.
  object["data"] = json::encodeBytes(data);
  object["attempts"] = attempts;
  object["nextAt"] = json::encodeDate(nextAt);
  object["firstAt"] = json::encodeDate(firstAt);
  object["warned"] = warned;
  const std::string text = json::write(object);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<PendingSentCopy> PendingSentCopy::decoded(const std::vector<uint8_t>& bytes) {
  try {
    const json::Value object = json::parse(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Filled locally, so a failure midway discards it whole: without "attempts" the result is
    // none, not a record with the default 0.
    PendingSentCopy record;
    record.messageID = json::decodeString(json::field(object, "messageID"));
    record.data = json::decodeBytes(json::field(object, "data"));
    record.attempts = json::decodeInteger<int64_t>(json::field(object, "attempts"));
    record.nextAt = json::decodeDate(json::field(object, "nextAt"));
    record.firstAt = json::decodeDate(json::field(object, "firstAt"));
    record.warned = json::decodeBool(json::field(object, "warned"));
    return record;
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

} // namespace zarodido
