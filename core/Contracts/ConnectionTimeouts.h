#pragma once

namespace zarodido {

/// The time-outs of one connection, each a duration in seconds. All five are required.
struct ConnectionTimeouts {
  /// Opening a connection (TCP connect, plus the handshake for implicit TLS). An IMAP session
  /// allows connect + read for its whole connect step (greeting, STARTTLS, capabilities).
  double connect;
  /// Longest wait for incoming bytes; past it a read fails with network / timeout.
  double read;
  /// After this long an IMAP IDLE is ended and issued again on the same connection.
  double idleRenewal;
  /// Deadline of one ordinary command exchange; past it the command fails with network /
  /// timeout and the session drops the connection.
  double command;
  /// Deadline of bulk exchanges (IMAP copy, move and append; the SMTP message transfer).
  double bulkCommand;

  friend bool operator==(const ConnectionTimeouts&, const ConnectionTimeouts&) = default;
};

} // namespace zarodido
