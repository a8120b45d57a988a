// The failure a submission reports names where it stopped and the server, keeping the error's
// case and kind (which decide what becomes of the send); errors the step does not explain, and
// a lost outcome after the message went, pass unchanged.

#include "Engine/Send/SubmissionFailure.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

const ServerEndpoint server{"smtp.example.org", 30399, TransportSecurity::startTLS};
const std::string unreached = "Couldn't connect to smtp.example.org port 30399";
const std::string mismatch = "The server's security doesn't match the setting (SSL/TLS or STARTTLS)";
const std::string silent = "The server stopped answering after sign-in";

TEST(SubmissionFailure, TheStepAndTheServerAreNamedWhereTheyExplainTheFailure) {
  using Step = SubmissionStep;
  using Kind = NetworkFailureKind;
  struct Case {
    MailError error;
    Step step;
    MailError named;
  } cases[] = {
      // Reaching the server.
      {MailError::network(Kind::connectionRefused, "connection refused"), Step::connecting,
       MailError::network(Kind::connectionRefused, unreached)},
      {MailError::network(Kind::dnsFailure, "host not found"), Step::connecting,
       MailError::network(Kind::dnsFailure, unreached)},
      {MailError::network(Kind::unreachable, "network unreachable"), Step::connecting,
       MailError::network(Kind::unreachable, unreached)},
      {MailError::network(Kind::timeout, "connect timed out"), Step::connecting,
       MailError::network(Kind::timeout, unreached)},
      {MailError::network(Kind::other, "connect failed"), Step::connecting, MailError::network(Kind::other, unreached)},
      // Reached, but no greeting in the expected security.
      {MailError::network(Kind::timeout, "read timed out"), Step::connecting, MailError::network(Kind::timeout, mismatch)},
      {MailError::network(Kind::timeout, "command deadline exceeded"), Step::connecting,
       MailError::network(Kind::timeout, mismatch)},
      {MailError::network(Kind::connectionLost, "connection closed by server"), Step::connecting,
       MailError::network(Kind::connectionLost, mismatch)},
      {MailError::tls(TLSFailureKind::handshakeFailed, "wrong version number"), Step::connecting,
       MailError::tls(TLSFailureKind::handshakeFailed, mismatch)},
      {MailError::tls(TLSFailureKind::startTLSUnavailable, "STARTTLS not offered"), Step::connecting,
       MailError::tls(TLSFailureKind::startTLSUnavailable, mismatch)},
      // Greeted in the set security, then silent or gone before sign-in (EHLO, the STARTTLS
      // exchange); STARTTLS not offered or its handshake failing is the setting again.
      {MailError::network(Kind::timeout, "command deadline exceeded"), Step::greeted,
       MailError::network(Kind::timeout, "The server stopped answering before sign-in")},
      {MailError::network(Kind::connectionLost, "connection lost"), Step::greeted,
       MailError::network(Kind::connectionLost, "The server stopped answering before sign-in")},
      {MailError::tls(TLSFailureKind::startTLSUnavailable, "server does not offer STARTTLS"), Step::greeted,
       MailError::tls(TLSFailureKind::startTLSUnavailable, mismatch)},
      {MailError::tls(TLSFailureKind::handshakeFailed, "TLS handshake failed (-9800)"), Step::greeted,
       MailError::tls(TLSFailureKind::handshakeFailed, mismatch)},
      {MailError::protocolViolation(ProtocolIssueKind::commandRejected, "EHLO: 550 no"), Step::greeted,
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "EHLO: 550 no")},
      // A certificate the client refuses names the server, with the transport's reason.
      {MailError::tls(TLSFailureKind::untrustedRoot, "certificate not trusted"), Step::connecting,
       MailError::tls(TLSFailureKind::untrustedRoot,
                      "Couldn't verify the security certificate of smtp.example.org: certificate not trusted")},
      {MailError::tls(TLSFailureKind::hostnameMismatch, "certificate does not match host"), Step::greeted,
       MailError::tls(TLSFailureKind::hostnameMismatch,
                      "Couldn't verify the security certificate of smtp.example.org: certificate does not "
                      "match host")},
      // The server's own refusals say it themselves.
      {MailError::protocolViolation(ProtocolIssueKind::serverClosed, "greeting: 421 busy"), Step::connecting,
       MailError::protocolViolation(ProtocolIssueKind::serverClosed, "greeting: 421 busy")},
      {MailError::network(Kind::other, "greeting: 450 try later"), Step::connecting,
       MailError::network(Kind::other, "greeting: 450 try later")},
      // Silent or gone after the connection was made.
      {MailError::network(Kind::timeout, "read timed out"), Step::signingIn, MailError::network(Kind::timeout, silent)},
      {MailError::network(Kind::connectionLost, "stream closed"), Step::signingIn,
       MailError::network(Kind::connectionLost, silent)},
      {MailError::network(Kind::timeout, "command deadline exceeded"), Step::transferring,
       MailError::network(Kind::timeout, silent)},
      {MailError::auth(true, "535 5.7.8 invalid"), Step::signingIn, MailError::auth(true, "535 5.7.8 invalid")},
      {MailError::rateLimited(60), Step::transferring, MailError::rateLimited(60)},
      {MailError::cancelled(), Step::connecting, MailError::cancelled()},
      // The message may have gone: the outcome's own error is kept.
      {MailError::network(Kind::outcomeUnknown, "the message may have been delivered"), Step::transferring,
       MailError::network(Kind::outcomeUnknown, "the message may have been delivered")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.errorDescription());
    EXPECT_EQ(namedSubmissionFailure(c.error, c.step, server), c.named);
  }
  EXPECT_EQ(namedSubmissionFailure(MailError::network(Kind::connectionRefused, "connection refused"),
                                   SubmissionStep::connecting, server)
                .errorDescription(),
            "Network error (connectionRefused): Couldn't connect to smtp.example.org port 30399");
}

} // namespace
} // namespace zarodido
