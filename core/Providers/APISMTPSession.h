#pragma once

#include "Contracts/MIMELimits.h"
#include "Contracts/MessageBuilder.h"
#include "Contracts/SMTPSession.h"
#include "Providers/APIMailBackend.h"
#include "Support/Concurrency/AsyncGate.h"

#include <atomic>
#include <memory>

namespace zarodido {

/// An SMTPSession that hands the built message to a provider API's send call: connecting reports
/// fixed capabilities, authenticating hands the OAuth token to the backend's client and lets the
/// backend check it, sending builds the message, adds the Bcc line, checks the provider's size
/// limit, runs the commit action and submits the bytes. Operations run one at a time (each holds
/// the session's gate); quit does not wait for a running send.
///
/// Errors of its own (MailError):
///   credentials that are not OAuth        auth, needsReauth, "the provider API adapter needs an OAuth token"
///   send before authenticate              network connectionLost "session is not authenticated"
///   no envelope recipients                protocolViolation invalidInput "message has no recipients"
///   raw bytes over maxSendBytes           protocolViolation responseTooLarge "message is <N> bytes; the provider API takes at most <M>"
///   the send request failed with network, cancelled or offline
///                                         network outcomeUnknown "the provider API send did not answer"
/// The builder's and validate's errors, and the send request's other errors, pass unchanged (the
/// builder refuses unusable addresses, Bcc included, so the Bcc line cannot carry other fields).
class APISMTPSession final : public SMTPSession {
public:
  /// Not authenticated.
  APISMTPSession(std::shared_ptr<APIMailBackend> backend,
                 std::shared_ptr<const MessageBuilder> builder, MIMELimits mimeLimits);

  /// Resets to not authenticated and returns the extensions "X-PROVIDER-API" and "SIZE", the
  /// backend's maxSendBytes and XOAUTH2 alone. Never throws.
  SMTPServerInfo connect() override;
  /// Resets to not authenticated first; OAuth only; sets the client's user name and token, then
  /// validate; authenticated only when that succeeds.
  void authenticate(const std::string& username, const Credentials& credentials) override;
  using SMTPSession::send;
  SMTPSendReceipt send(const OutgoingMessage& message) override;
  /// The commit action runs exactly once, after every check passed and before anything is handed
  /// to the provider; an action that throws stops the send (nothing handed over) with its error.
  /// The receipt lists every envelope recipient as accepted, the provider's acceptance text as the
  /// reply, and the message as built (without the Bcc line) as transmitted. A failed send leaves
  /// nothing behind and may be retried.
  SMTPSendReceipt send(const OutgoingMessage& message, const CommitAction& beforeCommit) override;
  /// Not authenticated; clears the client's token (the user name stays). Nothing is sent; never
  /// waits for a running send (its request was already handed over, or fails unauthenticated).
  void quit() noexcept override;

  bool isAuthenticated() const { return authenticated_.load(); }

private:
  template <class Body> decltype(auto) exclusive(Body&& body);

  const std::shared_ptr<APIMailBackend> backend_;
  const std::shared_ptr<const MessageBuilder> builder_;
  const MIMELimits mimeLimits_;
  AsyncGate gate_;
  std::atomic<bool> authenticated_{false};
};

} // namespace zarodido
