#pragma once

// The callback-style transport under a BufferedByteStream, and the two tables that turn socket
// error numbers and TLS failures into MailError values for every transport.

#include "Contracts/MailError.h"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace zarodido {

/// What one receive brings: 1...maxLength bytes, an empty byte string (the peer ended the stream),
/// or the failure that ended the receive.
using ReceiveResult = std::variant<std::vector<uint8_t>, MailError>;

/// One connection as a BufferedByteStream drives it. All failures are MailError.
class RawTransport {
public:
  using ReceiveCompletion = std::function<void(ReceiveResult)>;

  virtual ~RawTransport() = default;

  /// Returns once the connection is usable (for a transport that is TLS from the start: after the
  /// handshake), within timeout seconds (values below 0.001 count as 0.001), or throws. Throws
  /// cancelled when the current task is cancelled while connecting.
  virtual void connect(double timeout) = 0;

  /// Registers one receive and returns at once. completion is called exactly once, on a thread of
  /// the transport's choosing (possibly right here when the transport is stopped), with a
  /// ReceiveResult. The caller never registers a second receive while one is outstanding.
  virtual void startReceive(int64_t maxLength, ReceiveCompletion completion) = 0;

  /// Returns when bytes were handed to the connection, or throws.
  virtual void send(const std::vector<uint8_t>& bytes) = 0;

  /// Performs the TLS handshake in place on the open connection, naming serverName for SNI and
  /// checking the certificate against it, or throws. Only called while no receive is outstanding.
  virtual void upgradeToTLS(const std::string& serverName) = 0;

  /// Releases the connection; outstanding and later operations fail or end. May be called at any
  /// time, from any thread, more than once; never blocks.
  virtual void cancel() noexcept = 0;

  /// What receiveNow() did.
  enum class DirectReceive { received, timedOut, unsupported };

  /// An optional fast path for a caller that would start a receive and then wait for it: receives
  /// on the calling thread, so that no bytes pass between threads. Waits at most timeout seconds
  /// (below 0.001: 0.001); wakes at once on cancel() and on the current task's cancellation (then
  /// throws cancelled). received: `result` holds what one receive would have brought (1 to
  /// maxLength bytes, empty at the end of the stream, or the failure); timedOut: nothing came in
  /// time, and nothing is left outstanding; unsupported: no such path now (then startReceive).
  /// Never called while a receive is outstanding. The default has no such path.
  virtual DirectReceive receiveNow(int64_t maxLength, double timeout, ReceiveResult& result) {
    (void)maxLength;
    (void)timeout;
    (void)result;
    return DirectReceive::unsupported;
  }

  /// An optional fast path for send(): writes on the calling thread, with the failures of send().
  /// False, with nothing written, when there is no such path now (then send). The default has
  /// none.
  virtual bool sendNow(const std::vector<uint8_t>& bytes) {
    (void)bytes;
    return false;
  }
};

/// TLS status codes understood by mapTLSStatus. The numbers are the classic TLS-engine status
/// values; the OpenSSL transport maps its own failures onto them by meaning.
namespace tlsstatus {
inline constexpr int32_t badCertificate = -9808;
inline constexpr int32_t closedGracefully = -9805;
inline constexpr int32_t closedAbort = -9806;
inline constexpr int32_t internalError = -9810;
inline constexpr int32_t unknownRootCert = -9812;
inline constexpr int32_t noRootCert = -9813;
inline constexpr int32_t certExpired = -9814;
inline constexpr int32_t certNotYetValid = -9815;
inline constexpr int32_t closedNoNotify = -9816;
inline constexpr int32_t badProtocolVersion = -9836;
inline constexpr int32_t hostNameMismatch = -9843;
inline constexpr int32_t wouldBlock = -9803;
} // namespace tlsstatus

/// A TLS status code as a MailError: bad or unsupported certificates give tls certificateInvalid,
/// the three closes network connectionLost "connection closed during the TLS handshake", name
/// mismatches tls hostnameMismatch, unknown or missing roots tls untrustedRoot, refused protocol
/// versions tls protocolVersionTooLow, expired or not-yet-valid certificates tls
/// certificateExpired; any other code tls handshakeFailed "TLS handshake failed (<code>)".
MailError mapTLSStatus(int64_t status);

/// A socket error number as a MailError: EPIPE, ECONNABORTED, ECONNRESET, ENOTCONN give network
/// connectionLost; ENETDOWN, ENETUNREACH, EHOSTDOWN, EHOSTUNREACH network unreachable; ETIMEDOUT
/// network timeout; ECONNREFUSED network connectionRefused; any other number network other
/// "socket error <number>".
MailError mapErrno(int32_t errorNumber);

} // namespace zarodido
