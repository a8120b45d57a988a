/*
 * Picks the inner mail session by the kind of credentials and forwards sending to it. connect
 * contacts nobody and answers with fixed capabilities, because the choice needs the credentials
 * that only authenticate receives. send and quit then work on the session stored there. The mutex
 * covers just the pointer; callers use their own shared_ptr copy, so a quit can drop the session
 * while a send is still running in it.
 */
#include "Providers/APIRoutingSMTPSession.h"

namespace zarodido {

APIRoutingSMTPSession::APIRoutingSMTPSession(Maker api, Maker fallback)
    : makeAPI_(std::move(api)), makeFallback_(std::move(fallback)) {}

// Empties chosen_ and hands out the old pointer in one locked step, so of two concurrent callers
// only one gets the session to quit.
std::shared_ptr<SMTPSession> APIRoutingSMTPSession::takeChosen() {
  std::lock_guard guard(lock_);
  return std::exchange(chosen_, nullptr);
}

std::shared_ptr<SMTPSession> APIRoutingSMTPSession::session() const {
  std::lock_guard guard(lock_);
  if (!chosen_)
    throw MailError::network(NetworkFailureKind::connectionLost, "session is not authenticated");
  return chosen_;
}

SMTPServerInfo APIRoutingSMTPSession::connect() {
  if (auto previous = takeChosen())
    previous->quit();
  SMTPServerInfo info;
  info.authMechanisms = {SASLMechanism::xoauth2, SASLMechanism::plain, SASLMechanism::login};
  return info;
}

void APIRoutingSMTPSession::authenticate(const std::string& username,
                                         const Credentials& credentials) {
  if (auto previous = takeChosen())
    previous->quit();
  std::shared_ptr<SMTPSession> candidate = credentials.isOAuth() ? makeAPI_() : makeFallback_();
  try {
    candidate->connect();
    candidate->authenticate(username, credentials);
  } catch (...) {
    candidate->quit();
    throw;
  }
  // Stored only after connect and authenticate both returned, so session() never yields a
  // candidate that failed to sign in.
  std::lock_guard guard(lock_);
  chosen_ = std::move(candidate);
}

SMTPSendReceipt APIRoutingSMTPSession::send(const OutgoingMessage& message) {
  return session()->send(message);
}

SMTPSendReceipt APIRoutingSMTPSession::send(const OutgoingMessage& message,
                                            const CommitAction& beforeCommit) {
  return session()->send(message, beforeCommit);
}

void APIRoutingSMTPSession::quit() noexcept {
  if (auto previous = takeChosen())
    previous->quit();
}

} // namespace zarodido
