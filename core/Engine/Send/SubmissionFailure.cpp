#include "Engine/Send/SubmissionFailure.h"

#include <string>

namespace zarodido {

namespace {

/// The transport's own failures of the TCP connection itself (SocketTLSTransport's texts).
bool tcpConnectFailure(const MailError::Network& network) {
  switch (network.kind) {
  case NetworkFailureKind::dnsFailure:
  case NetworkFailureKind::connectionRefused:
  case NetworkFailureKind::unreachable:
    return true;
  case NetworkFailureKind::timeout:
    return network.detail == "connect timed out" || network.detail == "connection timed out";
  case NetworkFailureKind::other:
    return network.detail == "connect failed" || network.detail == "invalid endpoint";
  default:
    return false;
  }
}

/// The server silent (a time-out) or gone (the connection lost).
bool stoppedAnswering(const MailError& error) {
  const auto* network = error.as<MailError::Network>();
  return network && (network->kind == NetworkFailureKind::timeout ||
                     network->kind == NetworkFailureKind::connectionLost);
}

/// A secure connection that could not be made in the set security: a handshake that failed, an
/// old TLS version, STARTTLS not offered or refused.
bool securityRefused(const MailError& error) {
  const auto* tls = error.as<MailError::TLS>();
  return tls && (tls->kind == TLSFailureKind::handshakeFailed ||
                 tls->kind == TLSFailureKind::startTLSUnavailable ||
                 tls->kind == TLSFailureKind::protocolVersionTooLow);
}

/// The server's certificate, which the client does not accept.
bool certificateRefused(const MailError& error) {
  const auto* tls = error.as<MailError::TLS>();
  return tls && (tls->kind == TLSFailureKind::certificateInvalid ||
                 tls->kind == TLSFailureKind::hostnameMismatch ||
                 tls->kind == TLSFailureKind::untrustedRoot ||
                 tls->kind == TLSFailureKind::certificateExpired);
}

MailError withDetail(const MailError& error, std::string detail) {
  if (const auto* network = error.as<MailError::Network>())
    return MailError::network(network->kind, std::move(detail));
  if (const auto* tls = error.as<MailError::TLS>()) return MailError::tls(tls->kind, std::move(detail));
  return error;
}

} // namespace

MailError namedSubmissionFailure(const MailError& error, SubmissionStep step,
                                 const ServerEndpoint& server) {
  const auto* network = error.as<MailError::Network>();
  const std::string mismatch = "The server's security doesn't match the setting (SSL/TLS or STARTTLS)";
  switch (step) {
  case SubmissionStep::connecting:
  case SubmissionStep::greeted:
    if (certificateRefused(error))
      return withDetail(error, "Couldn't verify the security certificate of " + server.host + ": " +
                                   error.as<MailError::TLS>()->detail);
    if (securityRefused(error)) return withDetail(error, mismatch);
    if (step == SubmissionStep::greeted)
      return stoppedAnswering(error) ? withDetail(error, "The server stopped answering before sign-in")
                                     : error;
    if (network && tcpConnectFailure(*network))
      return withDetail(error, "Couldn't connect to " + server.host + " port " +
                                   std::to_string(server.port));
    // Reached, but no greeting in the set security: silent (it waits for a TLS handshake the
    // client does not start) or gone.
    if (stoppedAnswering(error)) return withDetail(error, mismatch);
    return error;
  case SubmissionStep::signingIn:
  case SubmissionStep::transferring:
    if (stoppedAnswering(error)) return withDetail(error, "The server stopped answering after sign-in");
    return error;
  }
  return error;
}

} // namespace zarodido
