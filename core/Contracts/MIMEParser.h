#pragma once

// The MIME parser interface: raw bytes into parsed messages, headers, decoded parts and text.

#include "Contracts/BodyPart.h"
#include "Contracts/MIMELimits.h"
#include "Contracts/MessageHeaders.h"
#include "Contracts/ParameterMap.h"
#include "Contracts/ParsedHeaders.h"
#include "Contracts/ParsedMessage.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Turns raw message bytes into records. Implementations keep no state between calls and serve
/// any number of threads at once. Every failure is MailError protocolViolation of kind
/// responseTooLarge with one of three fixed details; limits that cut instead of failing (header
/// stretch, depth, part count, text length) are reported through the truncation flags.
class MIMEParser {
public:
  virtual ~MIMEParser() = default;

  /// Parses a whole message. Throws MailError (responseTooLarge, "message exceeds size limit")
  /// when data is longer than maxMessageBytes, before reading it; otherwise never fails: broken
  /// structure still gives a result. Keeps at most maxHeaderBytes of each header block (a field
  /// that does not fit is dropped by itself; the others are read), expands the tree within
  /// maxDepth and maxParts, and cuts each body part at maxDecodedTextBytes.
  virtual ParsedMessage parse(const std::vector<uint8_t>& data, const MIMELimits& limits) const = 0;

  /// Reads data as one header block, keeping at most maxHeaderBytes of it as parse does. Throws
  /// MailError (responseTooLarge, "header block exceeds size limit") when data is longer than
  /// maxMessageBytes. The bytes are read where they are (a fetched literal is parsed in place).
  virtual ParsedHeaders parseHeaders(std::span<const uint8_t> data,
                                     const MIMELimits& limits) const = 0;

  /// Undoes the transfer encoding named by structure (base64 and quoted-printable; the others
  /// pass unchanged). Throws MailError (responseTooLarge, "part exceeds size limit") when data is
  /// longer than maxMessageBytes.
  virtual std::vector<uint8_t> decodePartBytes(const std::vector<uint8_t>& data,
                                               const BodyPart& structure,
                                               const MIMELimits& limits) const = 0;

  /// As decodePartBytes, then the bytes become text in the part's charset (for HTML without one,
  /// a charset declared in the document; else the default), CR LF and lone CR become LF, and the
  /// text is cut to at most maxDecodedTextBytes UTF-8 bytes without splitting a character
  /// (a limit below 1 cuts to nothing). Fails as decodePartBytes does.
  virtual DecodedText decodePartText(const std::vector<uint8_t>& data, const BodyPart& structure,
                                     const MIMELimits& limits) const = 0;

  /// Decodes RFC 2047 encoded words when value contains "=?", then turns control characters other
  /// than tab (U+0000-U+0008, U+000A-U+001F, U+007F-U+009F) and U+2028, U+2029 into blanks. Never
  /// fails.
  virtual std::string decodeEncodedWords(std::string_view value) const = 0;

  /// Lower-cases parameter names, joins RFC 2231 continuations in order and decodes RFC 2231
  /// charset values; maps each name to its value. Never fails.
  virtual ParameterMap decodeParameters(const std::vector<HeaderField>& parameters) const = 0;

  /// decodePartBytes with MIMELimits::standard(); fails as it does.
  std::vector<uint8_t> decodePartBytes(const std::vector<uint8_t>& data,
                                       const BodyPart& structure) const;
  /// decodePartText with MIMELimits::standard(), giving the text only (the truncation flag is
  /// dropped); fails as it does.
  std::string decodePartText(const std::vector<uint8_t>& data, const BodyPart& structure) const;
};

}  // namespace zarodido
