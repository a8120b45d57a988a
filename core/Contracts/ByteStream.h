#pragma once

#include "Contracts/ConnectionTimeouts.h"
#include "Contracts/MailError.h"
#include "Contracts/ServerEndpoint.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarodido {

/// One bidirectional, ordered byte connection to a server. One session uses a stream at a time;
/// only close() may be called from another thread (it wakes a blocked read). Every blocking call
/// wakes when the current task's stop token fires and then throws MailError cancelled; all
/// failures are MailError.
class ByteStream {
public:
  virtual ~ByteStream() = default;

  /// Connects to the stream's endpoint within ConnectionTimeouts::connect. A stream that was
  /// closed throws network / connectionLost "stream closed". On any other failure the stream
  /// closes itself and throws: refused, unreachable and timed-out connections as network errors,
  /// certificate and handshake problems as tls errors.
  virtual void open() = 0;

  /// Starts TLS on the open plain connection (STARTTLS), verifying the certificate against
  /// serverName. Bytes received but not yet read are discarded first. With a read outstanding the
  /// stream closes and throws tls / handshakeFailed "receive outstanding during STARTTLS".
  virtual void upgradeToTLS(const std::string& serverName) = 0;

  /// Sends all of bytes in order. A closed stream throws network / connectionLost "stream closed".
  virtual void write(const std::vector<uint8_t>& bytes) = 0;

  /// Returns 1...maxLength bytes as soon as any are there (maxLength below 1 counts as 1), or an
  /// empty result once the peer closed and everything received was read. Throws network / timeout
  /// "read timed out" when nothing arrives within ConnectionTimeouts::read, and the transport
  /// failure seen while waiting.
  virtual std::vector<uint8_t> read(int64_t maxLength) = 0;

  /// Closes the connection and wakes a waiting reader. Harmless when repeated; every later
  /// operation fails as on a closed stream. Never throws.
  virtual void close() noexcept = 0;
};

/// Builds byte streams; it only makes the object, and no traffic happens before open().
class ByteStreamFactory {
public:
  virtual ~ByteStreamFactory() = default;

  /// A new, unopened stream for endpoint: encrypted from the first byte for implicit TLS, plain
  /// (to be upgraded by the session) for STARTTLS. Never throws.
  virtual std::unique_ptr<ByteStream> makeStream(const ServerEndpoint& endpoint,
                                                 const ConnectionTimeouts& timeouts) const = 0;
};

} // namespace zarodido
