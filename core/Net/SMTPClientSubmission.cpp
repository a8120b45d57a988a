#include "Net/SMTPClient.h"

#include "Net/InternationalMail.h"
#include "Net/SMTPDataEncoder.h"
#include "Support/Concurrency/Cancellation.h"

#include <algorithm>

namespace zarodido {

SMTPSendReceipt SMTPClient::send(const OutgoingMessage& message) {
  return send(message, CommitAction{});
}

namespace {

// UTF-8 in an envelope address or in the header makes a built message internationalised: it may
// go out only with SMTPUTF8 (checked once the server's extensions are known).
bool submissionIsInternational(const BuiltMessage& built) {
  return internationalmail::hasUTF8Header(built.data) ||
         !internationalmail::isASCII(built.envelopeFrom) ||
         std::any_of(built.envelopeRecipients.begin(), built.envelopeRecipients.end(),
                     [](const std::string& address) { return !internationalmail::isASCII(address); });
}

bool submissionHasUTF8LocalPart(const std::string& email) {
  const std::size_t at = email.rfind('@');
  return !internationalmail::isASCII(std::string_view(email).substr(0, at == std::string::npos ? email.size() : at));
}

// What the message itself holds that has no ASCII form: an address whose part before the "@" is
// UTF-8 (domains are written in ASCII), or its own Message-ID. None when only ids it refers to
// (In-Reply-To, References) are UTF-8.
std::optional<std::string> submissionOwnUTF8(const OutgoingMessage& message) {
  std::vector<const MailAddress*> addresses{&message.from};
  if (message.sender)
    addresses.push_back(&*message.sender);
  for (const auto* list : {&message.to, &message.cc, &message.bcc, &message.replyTo})
    for (const auto& address : *list)
      addresses.push_back(&address);
  for (const MailAddress* address : addresses)
    if (submissionHasUTF8LocalPart(address->email))
      return address->email;
  if (!internationalmail::isASCII(message.messageID.value()))
    return std::string(internationalmail::ownMessageIDNeed);
  return std::nullopt;
}

// The message without the UTF-8 ids among those it refers to: a reply to a message whose id is
// UTF-8 still threads by the others, and goes to a server without SMTPUTF8.
OutgoingMessage submissionWithoutUTF8References(const OutgoingMessage& message) {
  OutgoingMessage plain = message;
  const auto utf8 = [](const InternetMessageID& id) { return !internationalmail::isASCII(id.value()); };
  if (plain.inReplyTo && utf8(*plain.inReplyTo))
    plain.inReplyTo.reset();
  std::erase_if(plain.references, utf8);
  return plain;
}

} // namespace

SMTPSendReceipt SMTPClient::send(const OutgoingMessage& message, const CommitAction& beforeCommit) {
  const auto build = [&](const OutgoingMessage& source) {
    try {
      return builder_->build(source, mimeLimits_);
    } catch (...) {
      throw MailError::wrapping(std::current_exception());
    }
  };
  Submission submission;
  submission.built = build(message);
  submission.international = submissionIsInternational(submission.built);
  if (submission.international) {
    submission.needsUTF8 = submissionOwnUTF8(message);
    if (!submission.needsUTF8) {
      BuiltMessage plain = build(submissionWithoutUTF8References(message));
      if (!submissionIsInternational(plain)) {
        submission.asciiBody = SMTPDataEncoder::encode(plain.data);
        submission.ascii = std::move(plain);
      }
    }
  }
  const auto safeAddress = [international = submission.international](const std::string& address) {
    return isSafeAddress(address, international);
  };
  const BuiltMessage& built = submission.built;
  bool safe = safeAddress(built.envelopeFrom) && !built.envelopeRecipients.empty() &&
              std::all_of(built.envelopeRecipients.begin(), built.envelopeRecipients.end(),
                          safeAddress);
  if (!safe) {
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid envelope address");
  }
  submission.body = SMTPDataEncoder::encode(built.data);
  // The commit action belongs to the caller: it sees the caller's cancellation, never the
  // deadline's, which only tells the transfer to stop.
  std::stop_token callerToken = currentStopToken();

  SMTPSendReceipt receipt;
  run(true, [&] { receipt = doSend(submission, beforeCommit, callerToken); });
  return receipt;
}

SMTPSendReceipt SMTPClient::doSend(const Submission& submission, const CommitAction& beforeCommit,
                                   const std::stop_token& callerToken) {
  bool international = submission.international;
  const BuiltMessage* chosen = &submission.built;
  const std::vector<uint8_t>* encoded = &submission.body;
  // Without SMTPUTF8 the server cannot take UTF-8: a message whose only UTF-8 is in the ids it
  // refers to goes without those; anything else of its own is refused, naming what needs it.
  if (international && !info_.extensions.contains("SMTPUTF8")) {
    if (!submission.ascii)
      throw ConnectionIntact(internationalmail::smtputf8Refusal(submission.needsUTF8));
    chosen = &*submission.ascii;
    encoded = &submission.asciiBody;
    international = false;
  }
  const BuiltMessage& message = *chosen;
  const std::vector<uint8_t>& body = *encoded;
  auto size = static_cast<int64_t>(message.data.size());
  if (info_.maxMessageSize && *info_.maxMessageSize < size) {
    throw ConnectionIntact(MailError::protocolViolation(
        ProtocolIssueKind::responseTooLarge, "message larger than the server's SIZE limit"));
  }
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
