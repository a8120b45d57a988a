#pragma once

#include "Contracts/InternetMessageID.h"
#include "Contracts/MessageBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarodido {

/// The result of a successful submission.
struct SMTPSendReceipt {
  /// One recipient the server refused while accepting others.
  struct Rejection {
    /// The envelope address.
    std::string address;
    /// The server's reply code.
    int64_t code = 0;
    /// The reply text, cleaned of control characters and cut to at most 200 characters.
    std::string text;

    friend bool operator==(const Rejection&, const Rejection&) = default;
  };

  /// The Message-ID of the message as sent.
  InternetMessageID messageID;
  /// Envelope addresses the server accepted, in the order offered.
  std::vector<std::string> acceptedRecipients;
  /// Envelope addresses refused; empty when all were accepted.
  std::vector<Rejection> rejectedRecipients;
  /// The final reply, lines joined with single spaces, cleaned and cut to at most 200 characters.
  std::string serverReply;
  /// The built message that was submitted (bytes before dot-stuffing, Message-ID, envelope); the
  /// engine files it as the copy in the Sent folder.
  BuiltMessage transmitted;

  friend bool operator==(const SMTPSendReceipt&, const SMTPSendReceipt&) = default;
};

} // namespace zarodido
