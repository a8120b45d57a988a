/*
 * Signs the client in over SMTP by picking the one exchange that suits both the credential kind
 * and the mechanisms in info_. Encoded answers come from sasl_, travel through sendCommand with a
 * mask for the trace, and the last reply goes to finishAuthentication, which either advances the
 * state or throws what authError makes of the code.
 */
#include "Net/SMTPClient.h"

namespace zarodido {

void SMTPClient::authenticate(const std::string& username, const Credentials& credentials) {
  run(false, [&] { doAuthenticate(username, credentials); });
}

void SMTPClient::doAuthenticate(const std::string& username, const Credentials& credentials) {
  if (state_.load() != State::connected) {
    throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                       "already authenticated");
  }
  const std::set<SASLMechanism>& offered = info_.authMechanisms;

  // A token goes only through XOAUTH2 and a password never does.
  if (const auto* oauth = credentials.as<Credentials::OAuth>()) {
    if (!offered.contains(SASLMechanism::xoauth2)) {
      throw MailError::unsupportedCapability("AUTH XOAUTH2");
    }
    // Built before the command goes out, so a throw from the builder leaves the wire untouched.
    std::string initial = sasl_->xoauth2(username, oauth->accessToken);
    SMTPReply reply = sendCommand("AUTH XOAUTH2 " + initial, "AUTH XOAUTH2 <masked>");
    // The challenge carries the server's error details; an empty line ends the exchange and the
    // next reply decides.
    if (reply.code == 334)
      reply = sendCommand("", "<masked>");
    finishAuthentication(reply);
    return;
  }

  std::string password;
  if (const auto* plain = credentials.as<Credentials::Password>())
    password = plain->password;
  if (const auto* app = credentials.as<Credentials::AppPassword>())
    password = app->password;

  // PLAIN is taken first when both are offered: it needs one round trip, where LOGIN needs three.
  if (offered.contains(SASLMechanism::plain)) {
    std::string initial = sasl_->plain(username, password);
    finishAuthentication(sendCommand("AUTH PLAIN " + initial, "AUTH PLAIN <masked>"));
    return;
  }
  if (offered.contains(SASLMechanism::login)) {
    // Both answers are encoded before anything is sent, so a refused input sends nothing.
    std::string user = sasl_->loginStep(username);
    std::string secret = sasl_->loginStep(password);
    SMTPReply reply = sendCommand("AUTH LOGIN");
    // A code other than 334 skips the remaining answers, so after a refused user name the password
    // is not sent.
    if (reply.code == 334) {
      reply = sendCommand(user, "<masked>");
      if (reply.code == 334)
        reply = sendCommand(secret, "<masked>");
    }
    finishAuthentication(reply);
    return;
  }
  throw MailError::unsupportedCapability("AUTH PLAIN/LOGIN");
}

void SMTPClient::finishAuthentication(const SMTPReply& reply) {
  // Only 235 counts as success. A leftover 334, say after the LOGIN password, ends up as
  // commandRejected.
  if (reply.code != 235)
    throw authError(reply);
  // Has no effect once the deadline has fired, so a late 235 cannot revive a closed connection.
  advanceState(State::authenticated);
}

MailError SMTPClient::authError(const SMTPReply& reply) {
  std::string text = reply.text();
  std::string code = std::to_string(reply.code);
  if (reply.code == 530 || reply.code == 534 || reply.code == 535) {
    return MailError::auth(true, "SMTP " + code + ": " + text);
  }
  if (reply.code == 421) {
    return MailError::protocolViolation(ProtocolIssueKind::serverClosed, "SMTP 421: " + text);
  }
  // The 421 test must come first, since 421 also lies in this range; 454, for example, gets here
  // and keeps the credentials.
  if (reply.code >= 400 && reply.code <= 499) {
    return MailError::auth(false, "SMTP " + code + ": " + text);
  }
  return MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                      "AUTH: " + code + " " + text);
}

} // namespace zarodido
