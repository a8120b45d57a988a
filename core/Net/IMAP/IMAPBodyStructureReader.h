#pragma once

// Reads the BODYSTRUCTURE (or BODY) value of a FETCH response into the shared MIME tree, numbering
// parts as IMAP section specifiers do ("1", "2.1", "3.1.2"). Work is bounded by a nesting depth and
// a part count; parts beyond either become placeholders instead of failing the read.

#include "Contracts/BodyPart.h"
#include "Contracts/MIMEParser.h"
#include "Net/IMAP/IMAPTokenizer.h"

#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// One reader per message; it counts the parts it visits, so do not reuse it for another message.
class IMAPBodyStructureReader {
public:
  /// parser decodes parameter lists only (RFC 2231, encoded words); it must outlive the reader.
  explicit IMAPBodyStructureReader(const MIMEParser& parser, int maxDepth = 16, int maxParts = 512)
      : parser_(&parser), maxDepth_(maxDepth), maxParts_(maxParts) {}

  /// Reads the part in value, numbered number (absent only at the top: a single part then gets
  /// "1", a multipart root "") at depth (0 at the top). A part deeper than maxDepth, or visited
  /// after maxParts parts, is a placeholder application/octet-stream with its number and nothing
  /// else. Throws MailError protocolViolation(malformedResponse, "bad BODYSTRUCTURE") when a
  /// part's value (at any depth) is not a non-empty list; missing optional fields never fail.
  BodyPart node(const IMAPValue& value, const std::optional<std::string>& number, int depth);

  /// Parts visited so far, placeholders and enclosed multipart containers included.
  int partCount() const { return partCount_; }

private:
  BodyPart multipart(std::span<const IMAPValue> elements,
                     const std::optional<std::string>& number, int depth);
  BodyPart single(std::span<const IMAPValue> elements, const std::string& number, int depth);
  /// The leading list elements read as children, and the index of the first element after them.
  std::pair<std::vector<BodyPart>, std::size_t>
  multipartChildren(std::span<const IMAPValue> elements, const std::string& prefix, int depth);

  const MIMEParser* parser_;
  int maxDepth_;
  int maxParts_;
  int partCount_ = 0;
};

} // namespace zarodido
