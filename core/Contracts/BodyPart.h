#pragma once

// One node of a message's MIME tree, with its transfer encoding and disposition.

#include "Contracts/ParameterMap.h"
#include "Contracts/PartID.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Text form of an enumeration with text raw values (declared with MailError's kinds as well).
template <class E>
std::optional<E> fromString(std::string_view text);

/// A part's Content-Transfer-Encoding. Raw values: "7bit", "8bit", "binary", "base64",
/// "quoted-printable".
enum class ContentTransferEncoding { sevenBit, eightBit, binary, base64, quotedPrintable };

std::string_view toString(ContentTransferEncoding encoding);
/// The encoding whose raw value is exactly text, letter case included ("BASE64" gives none). The
/// producers trim and lower-case a header value first, and take sevenBit when it is missing and
/// binary when it names no known encoding.
template <>
std::optional<ContentTransferEncoding> fromString<ContentTransferEncoding>(std::string_view text);
/// JSON: the raw value; any other string fails to decode.
void to_json(json::Value& value, const ContentTransferEncoding& encoding);
void from_json(const json::Value& value, ContentTransferEncoding& encoding);

/// A part's Content-Disposition type. Raw values: "inline", "attachment".
enum class ContentDisposition { inline_, attachment };

std::string_view toString(ContentDisposition disposition);
/// The disposition whose raw value is exactly text, letter case included; none otherwise.
template <>
std::optional<ContentDisposition> fromString<ContentDisposition>(std::string_view text);
/// JSON: the raw value; any other string fails to decode.
void to_json(json::Value& value, const ContentDisposition& disposition);
void from_json(const json::Value& value, ContentDisposition& disposition);

/// One node of a MIME tree, as the IMAP client builds it from BODYSTRUCTURE and the parser from
/// raw bytes. Equality covers every field, recursively through children; the parameter map
/// compares as a map.
struct BodyPart {
  PartID partID;
  /// Top-level media type, lower case as the producers store it ("text", "multipart", ...).
  std::string mediaType;
  /// Media subtype, lower case ("plain", "html", "mixed", ...).
  std::string mediaSubtype;
  /// The Content-Type parameters: names in lower case, values decoded.
  ParameterMap parameters;
  /// The Content-ID without its angle brackets and surrounding white space.
  std::optional<std::string> contentID;
  ContentTransferEncoding transferEncoding = ContentTransferEncoding::sevenBit;
  /// Size of the part's body in bytes as transferred (still encoded), when known.
  std::optional<int64_t> encodedSize;
  /// The Content-Disposition type, when given and recognised.
  std::optional<ContentDisposition> disposition;
  /// The file name from the disposition's "filename" or else the type's "name" parameter.
  std::optional<std::string> filename;
  /// The sub-parts of a multipart node in order; for message/rfc822, the parts of the enclosed
  /// message (its single body as the one child p.1); empty for any other leaf.
  std::vector<BodyPart> children;
  /// On the root of a parsed message: how many parts the part bound (MIMELimits::maxParts) left
  /// out of the tree (a part left out counts once, whatever it holds); 0 everywhere else.
  int64_t droppedParts = 0;

  /// mediaType + "/" + mediaSubtype, letter case unchanged.
  std::string mimeType() const;
  /// The "charset" parameter (exact, lower-case key); none when there is none.
  std::optional<std::string> charset() const;
  /// Whether mediaType is exactly "multipart" (case-sensitive: the producers store lower case).
  bool isMultipart() const;
  /// The expected size once the transfer encoding is undone: none without encodedSize;
  /// encodedSize itself unless the encoding is base64; for base64, the size without two bytes of
  /// line break per started 78-byte line, times 3/4, rounded down (a negative remainder gives 0).
  /// Never fails or overflows, whatever the encoded size.
  std::optional<int64_t> estimatedDecodedSize() const;

  friend bool operator==(const BodyPart&, const BodyPart&) = default;
};

// JSON (the stored form of a body's structure): keys named as the fields; "contentID",
// "encodedSize", "disposition" and "filename" are left out when absent and "droppedParts" when 0
// (absent reads as 0), every other key is required. An unknown encoding or disposition text fails the whole tree.
void to_json(json::Value& value, const BodyPart& part);
void from_json(const json::Value& value, BodyPart& part);

}  // namespace zarodido

template <>
struct std::hash<zarodido::BodyPart> {
  std::size_t operator()(const zarodido::BodyPart& part) const noexcept;
};
