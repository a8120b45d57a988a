/*
 * Converts a whole parsed message to and from JSON and computes its hash. Headers, attachments and
 * the part tree are handed to the conversions and hashes of their own types, so a change to one of
 * those types shows up here too. The writer and the reader share key names and must change
 * together.
 */
#include "Contracts/ParsedMessage.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

namespace {

size_t parsedMessageHashMix(size_t seed, size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Keeps a missing body apart from a present but empty one, which equality also treats as
// different.
size_t parsedMessageHashOptional(const std::optional<std::string>& text) {
  return text ? parsedMessageHashMix(1, std::hash<std::string>{}(*text)) : 0;
}

}  // namespace

void to_json(json::Value& value, const ParsedMessage& message) {
  value = json::Value::object();
  value["headers"] = message.headers;
  json::putOptional(value, "textBody", message.textBody);
  json::putOptional(value, "htmlBody", message.htmlBody);
  // The array is created before the loop, so a message without attachments still writes the key.
  // The reference is last used before the next key is added.
  auto& attachments = value["attachments"] = json::Value::array();
  for (const auto& attachment : message.attachments) attachments.push_back(attachment);
  value["structure"] = message.structure;
  value["sizeBytes"] = message.sizeBytes;
  value["bodyTruncated"] = message.bodyTruncated;
  value["partsTruncated"] = message.partsTruncated;
}

void from_json(const json::Value& value, ParsedMessage& message) {
  message.headers = json::decodeField<ParsedHeaders>(value, "headers");
  message.textBody = json::decodeOptionalField<std::string>(value, "textBody");
  message.htmlBody = json::decodeOptionalField<std::string>(value, "htmlBody");
  message.attachments = json::decodeArray<AttachmentInfo>(json::field(value, "attachments"));
  message.structure = json::decodeField<BodyPart>(value, "structure");
  message.sizeBytes = json::decodeField<int64_t>(value, "sizeBytes");
  message.bodyTruncated = json::decodeField<bool>(value, "bodyTruncated");
  message.partsTruncated = json::decodeField<bool>(value, "partsTruncated");
}

}  // namespace zarodido

std::size_t std::hash<zarodido::ParsedMessage>::operator()(
    const zarodido::ParsedMessage& message) const noexcept {
  using zarodido::parsedMessageHashMix;
  std::size_t seed = std::hash<zarodido::ParsedHeaders>{}(message.headers);
  seed = parsedMessageHashMix(seed, zarodido::parsedMessageHashOptional(message.textBody));
  seed = parsedMessageHashMix(seed, zarodido::parsedMessageHashOptional(message.htmlBody));
  // Attachments are mixed straight into the seed, one step each and in order; an empty list leaves
  // the seed as it was.
  for (const auto& attachment : message.attachments) {
    seed = parsedMessageHashMix(seed, std::hash<zarodido::AttachmentInfo>{}(attachment));
  }
  seed = parsedMessageHashMix(seed, std::hash<zarodido::BodyPart>{}(message.structure));
  seed = parsedMessageHashMix(seed, std::hash<int64_t>{}(message.sizeBytes));
  // Both flags take a mixing step even when false, so the number of steps after the attachments is
  // fixed.
  seed = parsedMessageHashMix(seed, message.bodyTruncated ? 1 : 0);
  seed = parsedMessageHashMix(seed, message.partsTruncated ? 2 : 0);
  return seed;
}
