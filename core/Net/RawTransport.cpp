/*
 * Sorts numeric failures into MailError values with two stateless switch tables, one for TLS
 * status codes and one for socket error numbers. Both are total: a number without a case of its
 * own still yields an error, with the number kept in its text.
 */
#include "Net/RawTransport.h"

#include <cerrno>

namespace zarodido {

// Closes during the handshake become network errors rather than tls ones, so a dropped line is not
// reported as a certificate problem. A code without a case, such as internalError, gives "TLS
// handshake failed (-9810)".
MailError mapTLSStatus(int64_t status) {
  switch (status) {
  case -9807:
  case -9808:
  case -9825:
  case -9826:
    return MailError::tls(TLSFailureKind::certificateInvalid, "certificate invalid");
  case -9805:
  case -9806:
  case -9816:
    return MailError::network(NetworkFailureKind::connectionLost,
                              "connection closed during the TLS handshake");
  case -9843:
  case -67818:
    return MailError::tls(TLSFailureKind::hostnameMismatch, "certificate does not match host");
  case -9812:
  case -9813:
  case -67843:
    return MailError::tls(TLSFailureKind::untrustedRoot, "certificate not trusted");
  case -9836:
  case -9847:
    return MailError::tls(TLSFailureKind::protocolVersionTooLow, "protocol version not acceptable");
  case -9814:
  case -9815:
    return MailError::tls(TLSFailureKind::certificateExpired, "certificate date invalid");
  default:
    return MailError::tls(TLSFailureKind::handshakeFailed,
                          "TLS handshake failed (" + std::to_string(status) + ")");
  }
}

// Expects a number already known to be a failure: 0 is not treated as success but becomes "socket
// error 0".
MailError mapErrno(int32_t errorNumber) {
  switch (errorNumber) {
  case EPIPE:
  case ECONNABORTED:
  case ECONNRESET:
  case ENOTCONN:
    return MailError::network(NetworkFailureKind::connectionLost, "connection lost");
  case ENETDOWN:
  case ENETUNREACH:
  case EHOSTDOWN:
  case EHOSTUNREACH:
    return MailError::network(NetworkFailureKind::unreachable, "network unreachable");
  case ETIMEDOUT:
    return MailError::network(NetworkFailureKind::timeout, "connection timed out");
  case ECONNREFUSED:
    return MailError::network(NetworkFailureKind::connectionRefused, "connection refused");
  default:
    return MailError::network(NetworkFailureKind::other,
                              "socket error " + std::to_string(errorNumber));
  }
}

} // namespace zarodido
