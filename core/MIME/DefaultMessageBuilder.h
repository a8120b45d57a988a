#pragma once

// The message builder: an OutgoingMessage into the bytes of an Internet message (RFC 5322 with
// MIME) and its SMTP envelope, and the header formatting it is made of.

#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAddress.h"
#include "Contracts/MessageBuilder.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Stateless; any number of threads may build at once. Every input is checked before anything is
/// written, so no caller text can put a line break or NUL into a header field. The output depends
/// only on the input: building the same message twice (with unchanged attachment files) gives the
/// same bytes. Every line written ends with CR LF; no header line of the top-level block exceeds
/// 998 bytes of text.
class DefaultMessageBuilder final : public MessageBuilder {
public:
  /// maxMessageBytes of build(message) without limits: 64 MiB.
  static constexpr int64_t defaultMaxMessageBytes = 67'108'864;

  DefaultMessageBuilder() = default;

  /// Checks, converts internationalised domains to ASCII, chooses the structure (text/plain,
  /// alternative, related, mixed or a disposition-notification report) and writes the message.
  /// An address whose local part is not ASCII (isInternationalAddrSpec) is written in UTF-8 in
  /// the header and the envelope (RFC 6532): the only 8-bit bytes a built message can hold, all
  /// in its header block; the body is always 7-bit. Reads attachment files (file: URLs) and
  /// limits.maxMessageBytes only. Throws MailError: protocolViolation/invalidInput ("invalid
  /// address", "invalid " + label for NUL/CR/LF in a text, "invalid media type",
  /// "invalid content id", "invalid message id", "invalid read receipt", "invalid header name",
  /// "invalid boundary", "invalid header length"); protocolViolation/responseTooLarge
  /// ("attachment exceeds size limit", "message exceeds size limit", checked before files are
  /// read and before encoding where possible); storage/ioError ("attachment unreadable").
  BuiltMessage build(const OutgoingMessage& message, const MIMELimits& limits) const override;
  /// build with maxMessageBytes = defaultMaxMessageBytes.
  BuiltMessage build(const OutgoingMessage& message) const;

  /// Whether text is "type/subtype": exactly one "/", both sides non-empty and made of token
  /// characters (printable ASCII other than ()<>@,;:\"/[]?=).
  static bool isMediaType(std::string_view text);

  // ---- Header formatting ----------------------------------------------------------------------

  /// The field "name:" + value folded at spaces into lines of at most 78 bytes where words allow,
  /// each line ended by CR LF; a word is never split, so a long word makes a longer line. A value
  /// that does not begin with a space gets one after the colon. The first word stays on the
  /// name's line unless the two together would pass 998 bytes: then the name's line ends at the
  /// colon and the word (with its leading spaces) starts the next line, so any word that fits a
  /// line of its own (a message id of up to 997 bytes with its brackets) can be carried in any
  /// field. Removing the CR LFs gives back "name:" and the value.
  static std::string fold(std::string_view name, std::string_view value);

  /// The address as header text: the bare address without a display name; otherwise the name as
  /// is (atom characters and spaces), as a quoted string, or as encoded words (non-ASCII, controls
  /// or "=?"), then " <address>".
  static std::string format(const MailAddress& address);

  /// Unstructured header text: unchanged when it is printable ASCII or TAB without "=?",
  /// otherwise UTF-8 encoded words joined by spaces.
  static std::string encodeText(std::string_view text);

  /// RFC 5322 date in UTC, for example "Thu, 1 Jan 1970 00:00:00 +0000"; the time is rounded down
  /// to the second. No locale or time zone setting takes part.
  static std::string formatDate(Date date);

  /// A new identifier: a random lower-case UUID, "@", and the sender's domain in lower case (or
  /// "localhost" when it is missing or not plain ASCII letters, digits, "." and "-"). Throws only
  /// when the system's random source fails.
  static InternetMessageID generateMessageID(const MailAddress& sender);

  /// Throws MailError protocolViolation/invalidInput "invalid " + label when text holds NUL, CR
  /// or LF; every other character passes.
  static void checkClean(std::string_view text, std::string_view label);

  /// text's UTF-8 bytes with every CR, LF and CR LF written as CR LF.
  static std::vector<uint8_t> normalizeNewlines(std::string_view text);

  /// A MIME parameter as texts to join with "; ": the quoted plain form when the value is
  /// printable ASCII of at most 100 characters, then always the RFC 2231 extended form (one
  /// piece, or chunks of at most 60 characters numbered from 0).
  static std::vector<std::string> parameter(std::string_view name, std::string_view value);
};

} // namespace zarodido
