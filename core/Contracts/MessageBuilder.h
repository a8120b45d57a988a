#pragma once

// The message builder interface and its result.

#include "Contracts/InternetMessageID.h"
#include "Contracts/MIMELimits.h"
#include "Contracts/OutgoingMessage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarodido {

/// A message turned into bytes plus its SMTP envelope. Never stored; handed from the builder to
/// whoever transmits or appends it.
struct BuiltMessage {
  /// The whole message in RFC 5322 form with CRLF line ends; Bcc appears in no header field.
  std::vector<uint8_t> data;
  /// The Message-ID written into data: the outgoing message's own.
  InternetMessageID messageID;
  /// For MAIL FROM: the sender's address when present, else the From address, an
  /// internationalised domain in ASCII form.
  std::string envelopeFrom;
  /// For RCPT TO: the addresses of allRecipients() in order, domains in ASCII form.
  std::vector<std::string> envelopeRecipients;

  friend bool operator==(const BuiltMessage&, const BuiltMessage&) = default;
};

/// Turns an OutgoingMessage into a BuiltMessage. Implementations keep no state and may be called
/// from several threads at once. The layout of data (header order, multipart structure,
/// boundaries, folding) is the implementation's; callers rely only on what BuiltMessage states.
class MessageBuilder {
public:
  virtual ~MessageBuilder() = default;

  /// Reads only limits.maxMessageBytes. Throws MailError, returning nothing partial:
  /// protocolViolation/invalidInput when a value cannot be written (CR, LF or NUL in a header
  /// value; an unusable address, Message-ID or Content-ID; an extra header that is empty,
  /// malformed, one the builder writes itself or begins with "Content-"; an invalid read receipt);
  /// protocolViolation/responseTooLarge when the message or a file attachment exceeds
  /// maxMessageBytes; storage/ioError when an attachment file cannot be read.
  virtual BuiltMessage build(const OutgoingMessage& message, const MIMELimits& limits) const = 0;
};

}  // namespace zarodido
