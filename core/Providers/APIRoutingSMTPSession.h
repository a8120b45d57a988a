#pragma once

#include "Contracts/SMTPSession.h"

#include <functional>
#include <memory>
#include <mutex>

namespace zarodido {

/// The SMTPSession the engine gets for an endpoint a provider API can serve: authenticate builds an
/// API session for OAuth credentials and a fresh network client otherwise, and send goes to it.
/// connect, a new authenticate and quit each quit and drop the current inner session first.
///
/// Errors of its own: send with no inner session, network connectionLost "session is not
/// authenticated". The inner session's errors pass unchanged; when the candidate's connect or
/// authenticate fails, it has quit before its error is thrown.
class APIRoutingSMTPSession final : public SMTPSession {
public:
  /// Returns a new, unconnected session each call; callable from any thread.
  using Maker = std::function<std::unique_ptr<SMTPSession>()>;

  APIRoutingSMTPSession(Maker api, Maker fallback);

  /// No extensions, no size limit, XOAUTH2, PLAIN and LOGIN; no traffic; never throws.
  SMTPServerInfo connect() override;
  /// Accepted in any state.
  void authenticate(const std::string& username, const Credentials& credentials) override;
  using SMTPSession::send;
  SMTPSendReceipt send(const OutgoingMessage& message) override;
  SMTPSendReceipt send(const OutgoingMessage& message, const CommitAction& beforeCommit) override;
  void quit() noexcept override;

private:
  std::shared_ptr<SMTPSession> takeChosen();
  std::shared_ptr<SMTPSession> session() const;

  const Maker makeAPI_;
  const Maker makeFallback_;
  mutable std::mutex lock_; // guards chosen_; never held across a call of it
  std::shared_ptr<SMTPSession> chosen_;
};

} // namespace zarodido
