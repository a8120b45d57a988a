/*
 * Pins how system socket error numbers and TLS status codes become MailError values, including the
 * exact message text. Each test walks a table of code and expected error through one mapping
 * function, and a mismatch prints the code concerned.
 */
#include "Net/RawTransport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zarodido {
namespace {

struct ErrnoMappingCase {
  int32_t number;
  MailError expected;
};

TEST(ErrorTablesTest, SocketErrorsMapBySymbolicName) {
  // Symbolic names keep the table valid where platforms number these errors differently. EBADF
  // stands for codes without an entry of their own: it maps to the kind "other" with the number in
  // the message.
  const ErrnoMappingCase cases[] = {
      {EPIPE, MailError::network(NetworkFailureKind::connectionLost, "connection lost")},
      {ECONNRESET, MailError::network(NetworkFailureKind::connectionLost, "connection lost")},
      {EHOSTUNREACH, MailError::network(NetworkFailureKind::unreachable, "network unreachable")},
      {ENETDOWN, MailError::network(NetworkFailureKind::unreachable, "network unreachable")},
      {ETIMEDOUT, MailError::network(NetworkFailureKind::timeout, "connection timed out")},
      {ECONNREFUSED,
       MailError::network(NetworkFailureKind::connectionRefused, "connection refused")},
      {EBADF,
       MailError::network(NetworkFailureKind::other, "socket error " + std::to_string(EBADF))},
  };
  for (const auto& row : cases)
    EXPECT_EQ(mapErrno(row.number), row.expected) << row.number;
}

struct TLSStatusMappingCase {
  int64_t status;
  MailError expected;
};

TEST(ErrorTablesTest, TLSStatusesMapByMeaning) {
  // Not every status becomes a TLS error: -9816 is reported as a lost network connection. The
  // -9810 row shows a general handshake failure that carries its status in the message.
  const TLSStatusMappingCase cases[] = {
      {-9808, MailError::tls(TLSFailureKind::certificateInvalid, "certificate invalid")},
      {-9816, MailError::network(NetworkFailureKind::connectionLost,
                                 "connection closed during the TLS handshake")},
      {-67818, MailError::tls(TLSFailureKind::hostnameMismatch, "certificate does not match host")},
      {-9812, MailError::tls(TLSFailureKind::untrustedRoot, "certificate not trusted")},
      {-9836,
       MailError::tls(TLSFailureKind::protocolVersionTooLow, "protocol version not acceptable")},
      {-9815, MailError::tls(TLSFailureKind::certificateExpired, "certificate date invalid")},
      {-9810, MailError::tls(TLSFailureKind::handshakeFailed, "TLS handshake failed (-9810)")},
  };
  for (const auto& row : cases)
    EXPECT_EQ(mapTLSStatus(row.status), row.expected) << row.status;
}

} // namespace
} // namespace zarodido
