#pragma once

#include "Contracts/ServerEndpoint.h"
#include "Net/RawTransport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarodido {

/// One address a host name resolved to, ready for socket() and connect().
struct ResolvedAddress {
  int family = 0;
  int socketType = 0;
  int protocol = 0;
  /// The raw socket address (a sockaddr_in or sockaddr_in6).
  std::vector<uint8_t> address;
};

/// Resolves host and port to addresses in the order to try; throws MailError (network dnsFailure
/// "host not found" when nothing is found). May block; the transport runs it on a worker thread
/// and stops waiting for it at the connect time-out or on cancellation.
using NameResolver =
    std::function<std::vector<ResolvedAddress>(const std::string& host, uint16_t port)>;

/// The system resolver (getaddrinfo, any family, stream sockets, TCP).
std::vector<ResolvedAddress> resolveWithSystem(const std::string& host, uint16_t port);

/// The RawTransport of every server connection: a non-blocking POSIX socket with one I/O thread
/// that does every read, write and handshake, and OpenSSL for TLS. With implicitTLS the handshake
/// is part of connect() (the connect time-out covers name lookup, TCP and the handshake); with
/// startTLS the connection starts plain and upgradeToTLS() switches it in place (30 s handshake
/// limit). TLS is 1.2 or newer, names the host by SNI (not for address literals) and checks the
/// certificate against the host name or address, trusting the system store or, when extraAnchors
/// (PEM texts) is not empty, those certificates only. Nothing raises SIGPIPE.
///
/// Every wait wakes at once on cancel() from any thread and on the current task's cancellation;
/// cancelling a send or an upgrade stops the connection (a half-written command cannot be
/// continued) and throws cancelled.
class SocketTLSTransport final : public RawTransport {
public:
  /// Connects nothing; never fails. An empty resolver means resolveWithSystem.
  SocketTLSTransport(std::string host, uint16_t port, TransportSecurity security,
                     std::vector<std::string> extraAnchors, NameResolver resolver = {});
  /// Cancels the connection; the I/O thread releases it on its own.
  ~SocketTLSTransport() override;
  SocketTLSTransport(const SocketTLSTransport&) = delete;
  SocketTLSTransport& operator=(const SocketTLSTransport&) = delete;

  /// Tries each resolved address in order within one deadline of timeout seconds. Throws network
  /// other "invalid endpoint" for an empty host or port 0 (before any lookup), network
  /// dnsFailure, the last address's mapped socket error, network timeout "connect timed out",
  /// cancelled (also after cancel()), or, for implicit TLS, the handshake's error.
  void connect(double timeout) override;
  /// Before connect(): completes at once with network connectionLost "not connected"; after
  /// cancel(): with "connection closed".
  void startReceive(int64_t maxLength, ReceiveCompletion completion) override;
  /// Queued sends are written in order. Throws network connectionLost "write failed" (socket or
  /// TLS write error), "connection closed" (stopped), "not connected" (before connect()).
  void send(const std::vector<uint8_t>& bytes) override;
  /// Implicit TLS: throws protocolViolation unexpectedResponse "connection is already TLS". With a
  /// receive or another upgrade pending: tls handshakeFailed "cannot upgrade with a receive
  /// outstanding". Handshake failures map by meaning (expired, name mismatch, untrusted root,
  /// protocol version, peer closed); past 30 s network timeout "TLS handshake timed out".
  void upgradeToTLS(const std::string& serverName) override;
  void cancel() noexcept override;
  /// Reads (and writes) on the calling thread while no receive, send or upgrade waits for the I/O
  /// thread: a whole request and answer then costs no thread hand-off.
  DirectReceive receiveNow(int64_t maxLength, double timeout, ReceiveResult& result) override;
  bool sendNow(const std::vector<uint8_t>& bytes) override;

  struct Core;

private:
  std::shared_ptr<Core> core_;
};

} // namespace zarodido
