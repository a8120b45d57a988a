/*
 * Submits mail through a provider backend behind the SMTP session interface. authenticate loads
 * the user name and token into the backend's client and sets authenticated_ once validate returns;
 * send requires that flag before it builds, measures and submits a message. Both run inside the
 * gate, while connect and quit change the flag without it, which is why it is atomic.
 */
#include "Providers/APISMTPSession.h"

#include "Providers/APIErrors.h"
#include "Providers/APIMessageData.h"

namespace zarodido {

APISMTPSession::APISMTPSession(std::shared_ptr<APIMailBackend> backend,
                               std::shared_ptr<const MessageBuilder> builder, MIMELimits mimeLimits)
    : backend_(std::move(backend)), builder_(std::move(builder)), mimeLimits_(mimeLimits) {}

// Runs body through holdingGate on gate_ and passes its result on, so send can return the receipt
// straight from its lambda.
template <class Body> decltype(auto) APISMTPSession::exclusive(Body&& body) {
  return apierrors::holdingGate(gate_, std::forward<Body>(body));
}

SMTPServerInfo APISMTPSession::connect() {
  authenticated_ = false;
  SMTPServerInfo info;
  info.extensions = {"X-PROVIDER-API", "SIZE"};
  info.maxMessageSize = backend_->maxSendBytes();
  info.authMechanisms = {SASLMechanism::xoauth2};
  return info;
}

void APISMTPSession::authenticate(const std::string& username, const Credentials& credentials) {
  exclusive([&] {
    // Cleared before the credentials are looked at, so a failed second sign-in does not leave the
    // session authenticated from the first.
    authenticated_ = false;
    const auto* oauth = credentials.as<Credentials::OAuth>();
    if (!oauth)
      throw MailError::auth(true, "the provider API adapter needs an OAuth token");
    backend_->client()->setUsername(username);
    backend_->client()->setToken(oauth->accessToken);
    backend_->validate();
    authenticated_ = true;
  });
}

SMTPSendReceipt APISMTPSession::send(const OutgoingMessage& message) {
  return send(message, CommitAction());
}

SMTPSendReceipt APISMTPSession::send(const OutgoingMessage& message,
                                     const CommitAction& beforeCommit) {
  return exclusive([&] {
    if (!authenticated_.load())
      throw MailError::network(NetworkFailureKind::connectionLost, "session is not authenticated");
    BuiltMessage built = builder_->build(message, mimeLimits_);
    if (built.envelopeRecipients.empty())
      throw MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                         "message has no recipients");
    const std::vector<uint8_t> raw = APIMessageData::withBcc(built, message.bcc);
    // Measured with the Bcc line added, since these are the bytes sendRaw gets. With a limit of
    // 35,000,000, a message of exactly that size passes and one byte more is refused.
    const int64_t size = static_cast<int64_t>(raw.size());
    const int64_t limit = backend_->maxSendBytes();
    if (size > limit)
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "message is " + std::to_string(size) +
                                             " bytes; the provider API takes at most " +
                                             std::to_string(limit));
    // An empty action, as the one-argument send passes, is skipped.
    if (beforeCommit)
      beforeCommit();
    std::string reply;
    try {
      reply = backend_->sendRaw(raw);
    } catch (const MailError& error) {
      // These cases mean that no answer came, not that the provider refused: it may already have
      // taken the message. Reporting the outcome as unknown keeps a caller from treating it as a
      // plain failure. Other errors are rethrown as they are.
      const auto kind = error.errorCase();
      if (kind == MailError::Case::network || kind == MailError::Case::cancelled ||
          kind == MailError::Case::offline)
        throw MailError::network(NetworkFailureKind::outcomeUnknown,
                                 "the provider API send did not answer");
      throw;
    } catch (const CancellationError&) {
      throw MailError::network(NetworkFailureKind::outcomeUnknown,
                               "the provider API send did not answer");
    }
    SMTPSendReceipt receipt;
    receipt.messageID = built.messageID;
    receipt.acceptedRecipients = built.envelopeRecipients;
    receipt.serverReply = std::move(reply);
    // Moved last, because messageID and envelopeRecipients are copied out of built just above.
    receipt.transmitted = std::move(built);
    return receipt;
  });
}

void APISMTPSession::quit() noexcept {
  // Never waits behind a running send; both fields are safe to change from any thread.
  authenticated_ = false;
  backend_->client()->setToken(std::nullopt);
}

} // namespace zarodido
