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

/// A server that took the connection and then gave no greeting in the expected security: silent
/// (it waits for a TLS handshake the client does not start), gone, or a handshake that failed.
bool reachedButNotSpeaking(const MailError& error) {
  if (const auto* network = error.as<MailError::Network>()) {
    return network->kind == NetworkFailureKind::timeout ||
           network->kind == NetworkFailureKind::connectionLost;
  }
  if (const auto* tls = error.as<MailError::TLS>()) {
    return tls->kind == TLSFailureKind::handshakeFailed ||
           tls->kind == TLSFailureKind::startTLSUnavailable ||
           tls->kind == TLSFailureKind::protocolVersionTooLow;
  }
  return false;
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
  switch (step) {
  case SubmissionStep::connecting:
    if (network && tcpConnectFailure(*network))
      return withDetail(error, "Couldn't connect to " + server.host + " port " +
                                   std::to_string(server.port));
    if (reachedButNotSpeaking(error))
      return withDetail(error,
                        "The server's security doesn't match the setting (SSL/TLS or STARTTLS)");
    return error;
  case SubmissionStep::signingIn:
  case SubmissionStep::transferring:
    if (network && (network->kind == NetworkFailureKind::timeout ||
                    network->kind == NetworkFailureKind::connectionLost))
      return withDetail(error, "The server stopped answering after sign-in");
    return error;
  }
  return error;
}

} // namespace zarodido
