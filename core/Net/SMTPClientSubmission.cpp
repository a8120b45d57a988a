#include "Net/SMTPClient.h"

#include "Net/InternationalMail.h"
#include "Net/SMTPDataEncoder.h"
#include "Support/Concurrency/Cancellation.h"

#include <algorithm>

namespace zarodido {

SMTPSendReceipt SMTPClient::send(const OutgoingMessage& message) {
  return send(message, CommitAction{});
}

SMTPSendReceipt SMTPClient::send(const OutgoingMessage& message, const CommitAction& beforeCommit) {
  BuiltMessage built;
  try {
    built = builder_->build(message, mimeLimits_);
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
  // UTF-8 in an envelope address or in the header makes the message internationalised: it may go
  // out only with SMTPUTF8 (checked once the server's extensions are known).
  const bool international =
      internationalmail::hasUTF8Header(built.data) ||
      !internationalmail::isASCII(built.envelopeFrom) ||
      std::any_of(built.envelopeRecipients.begin(), built.envelopeRecipients.end(),
                  [](const std::string& address) { return !internationalmail::isASCII(address); });
  const auto safeAddress = [international](const std::string& address) {
    return isSafeAddress(address, international);
  };
  bool safe = safeAddress(built.envelopeFrom) && !built.envelopeRecipients.empty() &&
              std::all_of(built.envelopeRecipients.begin(), built.envelopeRecipients.end(),
                          safeAddress);
  if (!safe) {
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid envelope address");
  }
  std::vector<uint8_t> body = SMTPDataEncoder::encode(built.data);
  // The commit action belongs to the caller: it sees the caller's cancellation, never the
  // deadline's, which only tells the transfer to stop.
  std::stop_token callerToken = currentStopToken();

  SMTPSendReceipt receipt;
  run(true, [&] { receipt = doSend(built, body, international, beforeCommit, callerToken); });
  return receipt;
}

SMTPSendReceipt SMTPClient::doSend(const BuiltMessage& message, const std::vector<uint8_t>& body,
                                   bool international, const CommitAction& beforeCommit,
                                   const std::stop_token& callerToken) {
  auto size = static_cast<int64_t>(message.data.size());
  if (info_.maxMessageSize && *info_.maxMessageSize < size) {
    throw ConnectionIntact(MailError::protocolViolation(
        ProtocolIssueKind::responseTooLarge, "message larger than the server's SIZE limit"));
  }
  // A local part in UTF-8 has no ASCII form: without SMTPUTF8 the server cannot take it.
  if (international && !info_.extensions.contains("SMTPUTF8"))
    throw ConnectionIntact(MailError::unsupportedCapability("SMTPUTF8"));
  inOutcomeWindow_ = false;
  // Between DATA's 354 and the end marker the server reads everything as message text: an RSET
  // there would only become part of the message, so a failure in that stretch closes instead.
  bool inMessageText = false;

  try {
    std::string mailFrom = "MAIL FROM:<" + message.envelopeFrom + ">";
    if (info_.extensions.contains("SIZE"))
      mailFrom += " SIZE=" + std::to_string(size);
    if (international) {
      // The UTF-8 header makes the content 8-bit (RFC 6152); SMTPUTF8 servers offer 8BITMIME.
      if (info_.extensions.contains("8BITMIME") && internationalmail::hasUTF8Header(message.data))
        mailFrom += " BODY=8BITMIME";
      mailFrom += " SMTPUTF8";
    }
    SMTPReply reply = sendCommand(mailFrom);
    if (reply.code != 250)
      throw error(reply, "MAIL FROM");

    std::vector<std::string> accepted;
    std::vector<SMTPSendReceipt::Rejection> rejected;
    std::optional<SMTPReply> firstRefusal;
    std::optional<SMTPReply> firstTemporaryRefusal;
    for (const std::string& recipient : message.envelopeRecipients) {
      reply = sendCommand("RCPT TO:<" + recipient + ">");
      if (reply.code == 250 || reply.code == 251) {
        accepted.push_back(recipient);
      } else if (reply.code == 421) {
        throw error(reply, "RCPT TO");
      } else {
        rejected.push_back({recipient, reply.code, reply.text()});
        if (!firstRefusal)
          firstRefusal = reply;
        if (reply.code >= 400 && reply.code <= 499 && !firstTemporaryRefusal) {
          firstTemporaryRefusal = reply;
        }
      }
    }
    if (accepted.empty()) {
      // A temporary refusal must stay retryable even when another recipient was refused for good.
      throw error(firstTemporaryRefusal ? *firstTemporaryRefusal : *firstRefusal, "RCPT TO");
    }

    reply = sendCommand("DATA");
    if (reply.code != 354)
      throw error(reply, "DATA");
    inMessageText = true;

    traceLine(ProtocolTraceDirection::clientToServer,
              "<message data " + std::to_string(body.size()) + " bytes>");
    constexpr std::size_t endMarkerLength = 5; // CR LF "." CR LF
    std::size_t split = body.size() >= endMarkerLength ? body.size() - endMarkerLength : 0;
    if (split > 0) {
      stream_->write(std::vector<uint8_t>(body.begin(), body.begin() + static_cast<long>(split)));
    }
    if (beforeCommit) {
      try {
        StopTokenScope callerScope(callerToken);
        beforeCommit();
      } catch (...) {
        // The server has the message without its end marker; only closing the connection makes
        // it drop what it has.
        tearDown();
        throw;
      }
    }

    inOutcomeWindow_ = true;
    stream_->write(std::vector<uint8_t>(body.begin() + static_cast<long>(split), body.end()));
    reply = readReply();
    inOutcomeWindow_ = false;
    inMessageText = false;
    if (reply.code != 250)
      throw error(reply, "end of DATA");

    return SMTPSendReceipt{message.messageID, std::move(accepted), std::move(rejected),
                           reply.text(), message};
  } catch (...) {
    if (!inMessageText)
      resetTransaction();
    throw;
  }
}

void SMTPClient::resetTransaction() noexcept {
  if (inOutcomeWindow_ || isCancelled() || state_.load() == State::disconnected)
    return;
  try {
    traceLine(ProtocolTraceDirection::clientToServer, "RSET");
    stream_->write({'R', 'S', 'E', 'T', '\r', '\n'});
    readReply();
  } catch (...) {
    // The reset only tidies up; the error that caused it is the one reported.
  }
}

} // namespace zarodido
