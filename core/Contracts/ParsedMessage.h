#pragma once

// The result of parsing one whole message, and the decoded text of one part.

#include "Contracts/AttachmentInfo.h"
#include "Contracts/BodyPart.h"
#include "Contracts/ParsedHeaders.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// One message as the MIME parser understood it. Which parts become the bodies and which the
/// attachments is the parser's choice.
struct ParsedMessage {
  /// The top-level header.
  ParsedHeaders headers;
  /// The decoded plain-text body; none when the message has none.
  std::optional<std::string> textBody;
  /// The decoded HTML body; none when the message has none.
  std::optional<std::string> htmlBody;
  /// The parts offered as attachments or inline content.
  std::vector<AttachmentInfo> attachments;
  /// The root of the part tree.
  BodyPart structure;
  /// Length of the raw input in bytes.
  int64_t sizeBytes = 0;
  /// The text or HTML body was cut at maxDecodedTextBytes.
  bool bodyTruncated = false;
  /// maxDepth or maxParts kept part of the tree from being expanded.
  bool partsTruncated = false;

  friend bool operator==(const ParsedMessage&, const ParsedMessage&) = default;
};

// JSON: keys named as the fields, "textBody" and "htmlBody" left out when absent, every other key
// required. No store keeps this form.
void to_json(json::Value& value, const ParsedMessage& message);
void from_json(const json::Value& value, ParsedMessage& message);

/// The decoded text of one part.
struct DecodedText {
  std::string text;
  /// text was cut at maxDecodedTextBytes.
  bool wasTruncated = false;

  friend bool operator==(const DecodedText&, const DecodedText&) = default;
};

}  // namespace zarodido

template <>
struct std::hash<zarodido::ParsedMessage> {
  std::size_t operator()(const zarodido::ParsedMessage& message) const noexcept;
};
