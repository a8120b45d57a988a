#include "Net/SocketTLSTransport.h"

#include "Support/Concurrency/Cancellation.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace zarodido {

namespace {

using SocketSteadyTime = std::chrono::steady_clock::time_point;

constexpr double socketStartTLSHandshakeSeconds = 30;
constexpr int64_t socketMaxReadChunk = 65536;

SocketSteadyTime socketSteadyAfter(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

// Milliseconds left until deadline for poll(), at least 1 while time remains, 0 once it passed.
int socketPollMillisUntil(SocketSteadyTime deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0)
    return 0;
  return static_cast<int>(std::min<int64_t>(left.count() + 1, INT_MAX));
}

MailError socketConnectionClosedError() {
  return MailError::network(NetworkFailureKind::connectionLost, "connection closed");
}
MailError socketNotConnectedError() {
  return MailError::network(NetworkFailureKind::connectionLost, "not connected");
}
MailError socketWriteFailedError() {
  return MailError::network(NetworkFailureKind::connectionLost, "write failed");
}
MailError socketConfigureTLSError() {
  return MailError::tls(TLSFailureKind::handshakeFailed, "cannot configure TLS");
}

bool socketIsAddressLiteral(const std::string& name) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

// An I/O thread may still be inside OpenSSL when the process exits (a connection dropped just
// before exit finishes its teardown on its own thread); OpenSSL's exit-time clean-up would free the
// library's locks under it. Initialise without that clean-up, before any other OpenSSL use here.
void socketInitialiseOpenSSLOnce() {
  static const bool initialised = [] {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    return true;
  }();
  (void)initialised;
}

// --- A socket BIO that sends with MSG_NOSIGNAL: OpenSSL's own does not, and a peer that has gone
// away must surface as a write error, never as a signal that ends the process.

int socketBioFd(BIO* bio) {
  return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

bool socketErrnoIsRetry(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int socketBioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t sent = ::send(socketBioFd(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (sent < 0 && socketErrnoIsRetry(errno))
    BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int socketBioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t got = ::recv(socketBioFd(bio), data, static_cast<size_t>(length), 0);
  if (got < 0 && socketErrnoIsRetry(errno))
    BIO_set_retry_read(bio);
  return static_cast<int>(got);
}

int socketBioPuts(BIO* bio, const char* text) {
  return socketBioWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long socketBioCtrl(BIO*, int command, long, void*) {
  switch (command) {
  case BIO_CTRL_FLUSH:
  case BIO_CTRL_PUSH:
  case BIO_CTRL_POP:
  case BIO_CTRL_DUP:
    return 1;
  default:
    return 0;
  }
}

int socketBioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zarodido socket");
    if (m) {
      BIO_meth_set_write(m, socketBioWrite);
      BIO_meth_set_read(m, socketBioRead);
      BIO_meth_set_puts(m, socketBioPuts);
      BIO_meth_set_ctrl(m, socketBioCtrl);
      BIO_meth_set_create(m, socketBioCreate);
    }
    return m;
  }();
  return method;
}

// --- OpenSSL failures onto the TLS status table, by meaning.

int32_t socketStatusForVerifyResult(long result) {
  switch (result) {
  case X509_V_ERR_CERT_HAS_EXPIRED:
    return tlsstatus::certExpired;
  case X509_V_ERR_CERT_NOT_YET_VALID:
    return tlsstatus::certNotYetValid;
  case X509_V_ERR_HOSTNAME_MISMATCH:
  case X509_V_ERR_IP_ADDRESS_MISMATCH:
    return tlsstatus::hostNameMismatch;
  case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
  case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
  case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
  case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
  case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
  case X509_V_ERR_CERT_UNTRUSTED:
    return tlsstatus::unknownRootCert;
  default:
    return tlsstatus::badCertificate;
  }
}

MailError socketHandshakeFailure(SSL* ssl, int sslError, unsigned long queued) {
  long verify = SSL_get_verify_result(ssl);
  int reason = queued ? ERR_GET_REASON(queued) : 0;
  if (verify != X509_V_OK && (reason == SSL_R_CERTIFICATE_VERIFY_FAILED || reason == 0))
    return mapTLSStatus(socketStatusForVerifyResult(verify));
  if (queued && ERR_GET_LIB(queued) == ERR_LIB_SSL) {
    switch (reason) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
      return mapTLSStatus(tlsstatus::badProtocolVersion);
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
      return mapTLSStatus(tlsstatus::closedNoNotify);
    default:
      return mapTLSStatus(reason);
    }
  }
  if (sslError == SSL_ERROR_ZERO_RETURN)
    return mapTLSStatus(tlsstatus::closedGracefully);
  if (sslError == SSL_ERROR_SYSCALL)
    return mapTLSStatus(tlsstatus::closedAbort);
  return mapTLSStatus(queued ? reason : tlsstatus::internalError);
}

std::vector<X509*> socketParseAnchors(const std::vector<std::string>& pems) {
  std::vector<X509*> certificates;
  for (const std::string& pem : pems) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
      continue;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
      certificates.push_back(certificate);
    BIO_free(bio);
  }
  ERR_clear_error(); // the read loop ends with a "no start line" error on the queue
  return certificates;
}

} // namespace

namespace sockettls {

// A send or an upgrade handed to the I/O thread; done and error are guarded by Core::mutex.
struct PendingOperation {
  std::vector<uint8_t> bytes;
  std::string serverName;
  SocketSteadyTime deadline{};
  bool done = false;
  std::optional<MailError> error;
};

struct PendingReceive {
  int64_t maxLength = 0;
  RawTransport::ReceiveCompletion completion;
  uint64_t id = 0;
};

struct ConnectAttempt {
  bool finished = false;
  bool abandoned = false;
  int fd = -1;
  std::optional<MailError> error;
};

enum class ReadOutcomeKind { data, failure, endOfStream, nothingYet };

struct ReadOutcome {
  ReadOutcomeKind kind = ReadOutcomeKind::nothingYet;
  std::vector<uint8_t> bytes;
  std::optional<MailError> error;
  short waitEvents = POLLIN;
};

} // namespace sockettls

struct SocketTLSTransport::Core {
  std::string host;
  uint16_t port = 0;
  TransportSecurity security = TransportSecurity::startTLS;
  std::vector<std::string> extraAnchors;
  NameResolver resolver;

  std::mutex mutex;
  std::condition_variable_any changed;
  int fd = -1;
  std::atomic<bool> stopped{false};
  bool threadStarted = false;
  bool tlsActive = false;
  std::optional<sockettls::PendingReceive> receive;
  uint64_t nextReceiveID = 0;
  std::deque<std::shared_ptr<sockettls::PendingOperation>> sends;
  std::shared_ptr<sockettls::PendingOperation> upgrade;
  // Signalled by every request and by cancel(), so a poll of the I/O thread or of the connect
  // worker wakes at once.
  int wakeFd = -1;
  // For callers that read or write on their own thread: stopFd is signalled once by cancel() and
  // never drained; tokenFd is signalled when such a caller's task is cancelled (the caller drains
  // it). directUsers counts those callers; the socket and the TLS session are released only when
  // none is left. ioMutex serialises every use of the socket and the TLS session between them
  // and the I/O thread.
  int stopFd = -1;
  int tokenFd = -1;
  int directUsers = 0;
  std::mutex ioMutex;

  // Used under ioMutex only (or by the destructor, when no thread ever ran).
  SSL* ssl = nullptr;
  std::vector<uint8_t> readBuffer;

  Core() {
    socketInitialiseOpenSSLOnce();
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    tokenFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~Core() {
    if (ssl)
      SSL_free(ssl);
    if (fd >= 0)
      ::close(fd);
    for (int event : {wakeFd, stopFd, tokenFd}) {
      if (event >= 0)
        ::close(event);
    }
  }

  static void signal(int event) {
    if (event < 0)
      return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(event, &one, sizeof one);
  }

  // Registers a caller that uses the socket on its own thread; false when it must not (stopped,
  // not connected, or work for the I/O thread pending, which must stay in order).
  bool enterDirect(std::optional<MailError>& refusal) {
    std::lock_guard guard(mutex);
    if (stopped) {
      refusal = MailError::network(NetworkFailureKind::connectionLost, "connection closed");
      return false;
    }
    if (!threadStarted) {
      refusal = MailError::network(NetworkFailureKind::connectionLost, "not connected");
      return false;
    }
    if (receive || upgrade || !sends.empty())
      return false;
    ++directUsers;
    return true;
  }
  void leaveDirect() {
    {
      std::lock_guard guard(mutex);
      --directUsers;
    }
    changed.notify_all();
  }

  // A direct caller's wait for `events` on the socket (never while holding ioMutex is needed:
  // the socket stays open while directUsers counts the caller). False when timeoutMs passed.
  // Throws cancelled when the caller's task is cancelled; returns true at once after cancel().
  bool directWait(short events, int timeoutMs, const std::stop_token& token) const {
    if (token.stop_requested())
      throw MailError::cancelled();
    pollfd fds[3] = {{stopFd, POLLIN, 0}, {tokenFd, POLLIN, 0}, {fd, events, 0}};
    int result = ::poll(fds, 3, timeoutMs);
    if (result < 0)
      return errno == EINTR;
    if (fds[1].revents & POLLIN) {
      uint64_t value = 0;
      while (::read(tokenFd, &value, sizeof value) > 0) {
      }
      if (token.stop_requested())
        throw MailError::cancelled();
    }
    return result > 0;
  }

  void wake() const {
    if (wakeFd < 0)
      return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd, &one, sizeof one);
  }

  void drainWake() const {
    uint64_t value = 0;
    while (::read(wakeFd, &value, sizeof value) > 0) {
    }
  }

  // Waits until the socket has `events`, a request or a stop signals, or timeoutMs passes (-1:
  // no limit). socketFd -1 waits for signals only. Returns false on a poll error other than EINTR
  // (errno kept).
  bool waitFor(int socketFd, short events, int timeoutMs) const {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {socketFd, events, 0}};
    int result = ::poll(fds, socketFd >= 0 ? 2 : 1, timeoutMs);
    if (result < 0)
      return errno == EINTR;
    if (fds[0].revents & POLLIN)
      drainWake();
    return true;
  }

  void complete(const std::shared_ptr<sockettls::PendingOperation>& operation,
                std::optional<MailError> error) {
    {
      std::lock_guard guard(mutex);
      operation->done = true;
      operation->error = std::move(error);
    }
    changed.notify_all();
  }

  // Blocks until the I/O thread completed operation. On the caller's cancellation the connection
  // stops (what was half sent cannot be continued) and cancelled is thrown.
  void awaitOperation(const std::shared_ptr<sockettls::PendingOperation>& operation) {
    std::stop_token token = currentStopToken();
    std::unique_lock lock(mutex);
    changed.wait(lock, token, [&] { return operation->done; });
    if (!operation->done) {
      lock.unlock();
      stop();
      throw MailError::cancelled();
    }
    if (operation->error)
      throw *operation->error;
  }

  void stop() noexcept {
    {
      std::lock_guard guard(mutex);
      stopped = true;
    }
    changed.notify_all();
    wake();
    signal(stopFd);
  }

  int openSocket(SocketSteadyTime deadline);
  void runConnectWorker(const std::shared_ptr<sockettls::ConnectAttempt>& attempt,
                        SocketSteadyTime deadline);
  void startThread(const std::shared_ptr<Core>& self);
  void ioLoop();
  std::optional<MailError> performHandshake(const std::string& serverName,
                                            SocketSteadyTime deadline);
  // `wait` blocks until the socket may have `events` (the I/O thread's wait, or a direct
  // caller's).
  std::optional<MailError> writeAll(const std::vector<uint8_t>& bytes,
                                    const std::function<void(short)>& wait);
  sockettls::ReadOutcome tryRead(int64_t max);
  void releaseConnection();
};

std::vector<ResolvedAddress> resolveWithSystem(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list)
    throw MailError::network(NetworkFailureKind::dnsFailure, "host not found");
  std::vector<ResolvedAddress> addresses;
  for (addrinfo* entry = list; entry; entry = entry->ai_next) {
    const auto* raw = reinterpret_cast<const uint8_t*>(entry->ai_addr);
    addresses.push_back({entry->ai_family, entry->ai_socktype, entry->ai_protocol,
                         std::vector<uint8_t>(raw, raw + entry->ai_addrlen)});
  }
  freeaddrinfo(list);
  return addresses;
}

int SocketTLSTransport::Core::openSocket(SocketSteadyTime deadline) {
  std::vector<ResolvedAddress> addresses =
      resolver ? resolver(host, port) : resolveWithSystem(host, port);
  if (addresses.empty())
    throw MailError::network(NetworkFailureKind::dnsFailure, "host not found");
  MailError last = MailError::network(NetworkFailureKind::other, "connect failed");
  if (stopped)
    throw MailError::cancelled();
  for (const ResolvedAddress& address : addresses) {
    int socketFd = ::socket(address.family, address.socketType | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.protocol);
    if (socketFd < 0)
      continue;
    const auto* raw = reinterpret_cast<const sockaddr*>(address.address.data());
    if (::connect(socketFd, raw, static_cast<socklen_t>(address.address.size())) == 0)
      return socketFd;
    if (errno != EINPROGRESS) {
      last = mapErrno(errno);
      ::close(socketFd);
      continue;
    }
    bool nextAddress = false;
    while (!nextAddress) {
      if (stopped) {
        ::close(socketFd);
        throw MailError::cancelled();
      }
      int timeoutMs = socketPollMillisUntil(deadline);
      if (timeoutMs == 0) {
        ::close(socketFd);
        throw MailError::network(NetworkFailureKind::timeout, "connect timed out");
      }
      pollfd fds[2] = {{socketFd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
      int result = ::poll(fds, 2, timeoutMs);
      if (result < 0) {
        if (errno == EINTR)
          continue;
        last = mapErrno(errno);
        ::close(socketFd);
        nextAddress = true;
      } else if (fds[0].revents != 0) {
        int pending = 0;
        socklen_t length = sizeof pending;
        if (getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
          pending = errno;
        if (pending == 0)
          return socketFd;
        last = mapErrno(pending);
        ::close(socketFd);
        nextAddress = true;
      }
    }
    if (stopped)
      throw MailError::cancelled();
  }
  throw last;
}

void SocketTLSTransport::Core::runConnectWorker(
    const std::shared_ptr<sockettls::ConnectAttempt>& attempt, SocketSteadyTime deadline) {
  int socketFd = -1;
  std::optional<MailError> error;
  try {
    socketFd = openSocket(deadline);
    // Commands go out as they are written: a short write after a longer one (the end of a
    // command after its literal, the end marker after a message) must not wait for the peer's
    // delayed acknowledgement.
    int one = 1;
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  } catch (const std::exception& failure) {
    error = MailError::wrapping(failure);
  }
  {
    std::lock_guard guard(mutex);
    if (attempt->abandoned) {
      // The caller gave up (time-out or cancellation): nobody will take this descriptor.
      if (socketFd >= 0)
        ::close(socketFd);
      return;
    }
    attempt->finished = true;
    attempt->fd = socketFd;
    attempt->error = std::move(error);
  }
  changed.notify_all();
}

void SocketTLSTransport::Core::startThread(const std::shared_ptr<Core>& self) {
  // The thread keeps the core alive until its loop has released the connection.
  std::thread thread([self] { self->ioLoop(); });
  pthread_setname_np(thread.native_handle(), "zarodido.net.so");
  thread.detach();
}

void SocketTLSTransport::Core::ioLoop() {
  for (;;) {
    std::optional<sockettls::PendingReceive> currentReceive;
    std::deque<std::shared_ptr<sockettls::PendingOperation>> currentSends;
    std::shared_ptr<sockettls::PendingOperation> currentUpgrade;
    {
      std::lock_guard guard(mutex);
      if (stopped)
        break;
      // An upgrade goes first and alone: sends queued beside it are written after the handshake.
      currentUpgrade = std::exchange(upgrade, nullptr);
      if (!currentUpgrade) {
        currentSends.swap(sends);
        currentReceive = receive;
      }
    }
    if (currentUpgrade) {
      std::optional<MailError> error;
      {
        std::lock_guard io(ioMutex);
        error = performHandshake(currentUpgrade->serverName, currentUpgrade->deadline);
      }
      complete(currentUpgrade, std::move(error));
      continue;
    }
    auto ioWait = [this](short events) { waitFor(fd, events, -1); };
    for (auto& send : currentSends) {
      std::optional<MailError> error = socketConnectionClosedError();
      if (!stopped) {
        std::lock_guard io(ioMutex);
        error = writeAll(send->bytes, ioWait);
      }
      complete(send, std::move(error));
    }
    short readEvents = 0;
    if (currentReceive) {
      sockettls::ReadOutcome outcome;
      {
        std::lock_guard io(ioMutex);
        outcome = tryRead(currentReceive->maxLength);
      }
      if (outcome.kind != sockettls::ReadOutcomeKind::nothingYet) {
        {
          std::lock_guard guard(mutex);
          if (receive && receive->id == currentReceive->id)
            receive.reset();
        }
        if (outcome.kind == sockettls::ReadOutcomeKind::data)
          currentReceive->completion(std::move(outcome.bytes));
        else if (outcome.kind == sockettls::ReadOutcomeKind::endOfStream)
          currentReceive->completion(std::vector<uint8_t>{});
        else
          currentReceive->completion(std::move(*outcome.error));
        continue;
      }
      readEvents = outcome.waitEvents;
    }
    if (!currentSends.empty())
      continue; // look for new work before sleeping
    waitFor(readEvents ? fd : -1, readEvents, -1);
  }
  releaseConnection();
}

void SocketTLSTransport::Core::releaseConnection() {
  std::optional<sockettls::PendingReceive> pendingReceive;
  std::deque<std::shared_ptr<sockettls::PendingOperation>> pendingSends;
  std::shared_ptr<sockettls::PendingOperation> pendingUpgrade;
  int socketFd = -1;
  {
    // Callers reading or writing on their own thread have been woken by the stop; the socket
    // and the TLS session go only once they have left.
    std::unique_lock guard(mutex);
    changed.wait(guard, [&] { return directUsers == 0; });
    pendingReceive = std::exchange(receive, std::nullopt);
    pendingSends.swap(sends);
    pendingUpgrade = std::exchange(upgrade, nullptr);
    socketFd = std::exchange(fd, -1);
  }
  if (pendingReceive)
    pendingReceive->completion(socketConnectionClosedError());
  for (auto& send : pendingSends)
    complete(send, socketConnectionClosedError());
  if (pendingUpgrade)
    complete(pendingUpgrade, socketConnectionClosedError());
  if (ssl) {
    ERR_clear_error();
    SSL_shutdown(ssl); // one try at the close alert; the socket is non-blocking
    SSL_free(ssl);
    ssl = nullptr;
    ERR_clear_error();
  }
  if (socketFd >= 0) {
    ::shutdown(socketFd, SHUT_RDWR);
    ::close(socketFd);
  }
}

std::optional<MailError> SocketTLSTransport::Core::performHandshake(const std::string& serverName,
                                                                    SocketSteadyTime deadline) {
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context)
    return MailError::tls(TLSFailureKind::handshakeFailed, "cannot create TLS context");
  bool configured = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1;
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Read what the socket has, not one record at a time: fewer system calls per response.
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (extraAnchors.empty()) {
    configured = configured && SSL_CTX_set_default_verify_paths(context) == 1;
  } else {
    // Only the given anchors count: the store starts empty and gets nothing but them.
    std::vector<X509*> anchors = socketParseAnchors(extraAnchors);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    configured = configured && !anchors.empty();
    for (X509* anchor : anchors) {
      configured = configured && X509_STORE_add_cert(store, anchor) == 1;
      X509_free(anchor);
    }
  }
  SSL* session = configured ? SSL_new(context) : nullptr;
  SSL_CTX_free(context); // the session keeps its own reference
  if (!session) {
    ERR_clear_error();
    return socketConfigureTLSError();
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(session);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named = false;
  if (serverName.empty()) {
    named = false; // a certificate must always be checked against a name
  } else if (socketIsAddressLiteral(serverName)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) == 1;
  } else {
    named = SSL_set1_host(session, serverName.c_str()) == 1 &&
            SSL_set_tlsext_host_name(session, serverName.c_str()) == 1;
  }
  BIO* bio = named && socketBioMethod() ? BIO_new(socketBioMethod()) : nullptr;
  if (!bio) {
    SSL_free(session);
    ERR_clear_error();
    return socketConfigureTLSError();
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  SSL_set_bio(session, bio, bio);

  for (;;) {
    ERR_clear_error();
    int result = SSL_connect(session);
    if (result == 1)
      break;
    int error = SSL_get_error(session, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      std::optional<MailError> giveUp;
      if (stopped)
        giveUp = socketConnectionClosedError();
      else if (socketPollMillisUntil(deadline) == 0)
        giveUp = MailError::network(NetworkFailureKind::timeout, "TLS handshake timed out");
      if (giveUp) {
        SSL_free(session);
        return giveUp;
      }
      waitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, socketPollMillisUntil(deadline));
      continue;
    }
    MailError failure = stopped ? socketConnectionClosedError()
                                : socketHandshakeFailure(session, error, ERR_peek_last_error());
    SSL_free(session);
    ERR_clear_error();
    return failure;
  }
  if (SSL_version(session) < TLS1_2_VERSION) {
    SSL_shutdown(session);
    SSL_free(session);
    ERR_clear_error();
    return MailError::tls(TLSFailureKind::protocolVersionTooLow,
                          "negotiated protocol below TLS 1.2");
  }
  ssl = session;
  std::lock_guard guard(mutex);
  tlsActive = true;
  return std::nullopt;
}

std::optional<MailError>
SocketTLSTransport::Core::writeAll(const std::vector<uint8_t>& bytes,
                                   const std::function<void(short)>& wait) {
  size_t written = 0;
  while (written < bytes.size()) {
    if (stopped)
      return ssl ? socketConnectionClosedError() : socketWriteFailedError();
    const uint8_t* rest = bytes.data() + written;
    size_t restLength = bytes.size() - written;
    if (ssl) {
      ERR_clear_error();
      size_t processed = 0;
      if (SSL_write_ex(ssl, rest, restLength, &processed) == 1) {
        written += processed;
        continue;
      }
      int error = SSL_get_error(ssl, 0);
      ERR_clear_error();
      if (error == SSL_ERROR_WANT_WRITE)
        wait(POLLOUT);
      else if (error == SSL_ERROR_WANT_READ)
        wait(POLLIN);
      else
        return socketWriteFailedError();
    } else {
      ssize_t sent = ::send(fd, rest, restLength, MSG_NOSIGNAL);
      if (sent > 0) {
        written += static_cast<size_t>(sent);
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait(POLLOUT);
      } else {
        return socketWriteFailedError();
      }
    }
  }
  return std::nullopt;
}

sockettls::ReadOutcome SocketTLSTransport::Core::tryRead(int64_t max) {
  sockettls::ReadOutcome outcome;
  const auto capacity = static_cast<size_t>(std::clamp<int64_t>(max, 1, socketMaxReadChunk));
  // One reusable buffer (only used under ioMutex), filled with as many records or segments as are
  // there, up to capacity: a server that answers in many small pieces costs one pass through the
  // stream for all that has arrived, not one per piece.
  if (readBuffer.size() < capacity)
    readBuffer.resize(capacity);
  size_t filled = 0;
  auto data = [&] {
    outcome.kind = sockettls::ReadOutcomeKind::data;
    outcome.bytes.assign(readBuffer.begin(), readBuffer.begin() + static_cast<ptrdiff_t>(filled));
    return outcome;
  };
  if (ssl) {
    while (filled < capacity) {
      ERR_clear_error();
      size_t got = 0;
      if (SSL_read_ex(ssl, readBuffer.data() + filled, capacity - filled, &got) == 1 && got > 0) {
        filled += got;
        if (!SSL_has_pending(ssl))
          break; // nothing more received yet: no read that would only say so
        continue;
      }
      int error = SSL_get_error(ssl, 0);
      unsigned long queued = ERR_peek_last_error();
      ERR_clear_error();
      if (filled > 0)
        return data(); // an end or a failure shows at the next read
      switch (error) {
      case SSL_ERROR_WANT_READ:
        return outcome;
      case SSL_ERROR_WANT_WRITE:
        outcome.waitEvents = POLLOUT;
        return outcome;
      case SSL_ERROR_ZERO_RETURN:
        outcome.kind = sockettls::ReadOutcomeKind::endOfStream;
        return outcome;
      case SSL_ERROR_SYSCALL:
        outcome.kind = sockettls::ReadOutcomeKind::failure;
        outcome.error = MailError::network(NetworkFailureKind::connectionLost, "connection lost");
        return outcome;
      default:
        outcome.kind = sockettls::ReadOutcomeKind::failure;
        outcome.error = mapTLSStatus(queued ? ERR_GET_REASON(queued) : tlsstatus::internalError);
        return outcome;
      }
    }
    return data();
  }
  ssize_t got = ::recv(fd, readBuffer.data(), capacity, 0);
  if (got > 0) {
    filled = static_cast<size_t>(got);
    return data();
  }
  if (got == 0) {
    outcome.kind = sockettls::ReadOutcomeKind::endOfStream;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    outcome.kind = sockettls::ReadOutcomeKind::failure;
    outcome.error = mapErrno(errno);
  }
  return outcome;
}

SocketTLSTransport::SocketTLSTransport(std::string host, uint16_t port, TransportSecurity security,
                                       std::vector<std::string> extraAnchors, NameResolver resolver)
    : core_(std::make_shared<Core>()) {
  core_->host = std::move(host);
  core_->port = port;
  core_->security = security;
  core_->extraAnchors = std::move(extraAnchors);
  core_->resolver = std::move(resolver);
}

SocketTLSTransport::~SocketTLSTransport() {
  cancel();
}

void SocketTLSTransport::connect(double timeout) {
  std::shared_ptr<Core> core = core_;
  // Nothing can be reached without a name or at port 0; refused before any lookup or socket.
  if (core->host.empty() || core->port == 0)
    throw MailError::network(NetworkFailureKind::other, "invalid endpoint");
  const SocketSteadyTime deadline = socketSteadyAfter(std::max(timeout, 0.001));
  std::stop_token token = currentStopToken();
  if (token.stop_requested() || core->stopped)
    throw MailError::cancelled();
  if (core->wakeFd < 0)
    throw MailError::network(NetworkFailureKind::other, "connect failed");

  // Name lookup cannot be interrupted, so it runs with the TCP connect on a worker of its own; this
  // thread waits for it only until the deadline or a cancellation.
  auto attempt = std::make_shared<sockettls::ConnectAttempt>();
  try {
    std::thread([core, attempt, deadline] { core->runConnectWorker(attempt, deadline); }).detach();
  } catch (const std::system_error&) {
    throw MailError::network(NetworkFailureKind::other, "connect failed");
  }
  int socketFd = -1;
  {
    std::unique_lock lock(core->mutex);
    core->changed.wait_until(lock, token, deadline,
                             [&] { return attempt->finished || core->stopped.load(); });
    if (!attempt->finished || core->stopped) {
      attempt->abandoned = true;
      if (attempt->finished && attempt->fd >= 0)
        ::close(attempt->fd);
      bool cancelledNow = core->stopped || token.stop_requested();
      lock.unlock();
      if (cancelledNow) {
        core->stop();
        throw MailError::cancelled();
      }
      throw MailError::network(NetworkFailureKind::timeout, "connect timed out");
    }
    if (attempt->error)
      throw *attempt->error;
    socketFd = attempt->fd;
    core->fd = socketFd;
    core->threadStarted = true;
  }
  try {
    core->startThread(core);
  } catch (const std::system_error&) {
    {
      std::lock_guard guard(core->mutex);
      core->fd = -1;
      core->threadStarted = false;
    }
    ::close(socketFd);
    throw MailError::network(NetworkFailureKind::other, "connect failed");
  }
  if (core->security != TransportSecurity::implicitTLS)
    return;
  auto handshake = std::make_shared<sockettls::PendingOperation>();
  handshake->serverName = core->host;
  handshake->deadline = deadline;
  {
    std::lock_guard guard(core->mutex);
    if (core->stopped)
      throw MailError::cancelled();
    core->upgrade = handshake;
  }
  core->wake();
  core->awaitOperation(handshake);
}

void SocketTLSTransport::startReceive(int64_t maxLength, ReceiveCompletion completion) {
  std::optional<MailError> refusal;
  {
    std::lock_guard guard(core_->mutex);
    if (core_->stopped)
      refusal = socketConnectionClosedError();
    else if (!core_->threadStarted)
      refusal = socketNotConnectedError();
    else
      core_->receive =
          sockettls::PendingReceive{maxLength, std::move(completion), ++core_->nextReceiveID};
  }
  if (refusal) {
    completion(std::move(*refusal));
    return;
  }
  core_->wake();
}

void SocketTLSTransport::send(const std::vector<uint8_t>& bytes) {
  auto operation = std::make_shared<sockettls::PendingOperation>();
  operation->bytes = bytes;
  {
    std::lock_guard guard(core_->mutex);
    if (core_->stopped)
      throw socketConnectionClosedError();
    if (!core_->threadStarted)
      throw socketNotConnectedError();
    core_->sends.push_back(operation);
  }
  core_->wake();
  core_->awaitOperation(operation);
}

void SocketTLSTransport::upgradeToTLS(const std::string& serverName) {
  auto operation = std::make_shared<sockettls::PendingOperation>();
  operation->serverName = serverName;
  operation->deadline = socketSteadyAfter(socketStartTLSHandshakeSeconds);
  {
    std::lock_guard guard(core_->mutex);
    if (core_->security == TransportSecurity::implicitTLS || core_->tlsActive)
      throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "connection is already TLS");
    if (core_->stopped)
      throw socketConnectionClosedError();
    if (!core_->threadStarted)
      throw socketNotConnectedError();
    if (core_->upgrade || core_->receive)
      throw MailError::tls(TLSFailureKind::handshakeFailed,
                           "cannot upgrade with a receive outstanding");
    core_->upgrade = operation;
  }
  core_->wake();
  core_->awaitOperation(operation);
}

void SocketTLSTransport::cancel() noexcept {
  core_->stop();
}

RawTransport::DirectReceive SocketTLSTransport::receiveNow(int64_t maxLength, double timeout,
                                                           ReceiveResult& result) {
  Core& core = *core_;
  std::optional<MailError> refusal;
  if (!core.enterDirect(refusal)) {
    if (!refusal)
      return DirectReceive::unsupported;
    result = std::move(*refusal);
    return DirectReceive::received;
  }
  struct Leave {
    Core& core;
    ~Leave() { core.leaveDirect(); }
  } leave{core};
  const SocketSteadyTime deadline = socketSteadyAfter(std::max(timeout, 0.001));
  const std::stop_token token = currentStopToken();
  std::stop_callback onCancel(token, [&core] { Core::signal(core.tokenFd); });
  while (true) {
    if (core.stopped) {
      result = socketConnectionClosedError();
      return DirectReceive::received;
    }
    sockettls::ReadOutcome outcome;
    {
      std::lock_guard io(core.ioMutex);
      outcome = core.tryRead(maxLength);
    }
    switch (outcome.kind) {
    case sockettls::ReadOutcomeKind::data:
      result = std::move(outcome.bytes);
      return DirectReceive::received;
    case sockettls::ReadOutcomeKind::endOfStream:
      result = std::vector<uint8_t>{};
      return DirectReceive::received;
    case sockettls::ReadOutcomeKind::failure:
      result = std::move(*outcome.error);
      return DirectReceive::received;
    case sockettls::ReadOutcomeKind::nothingYet:
      break;
    }
    int left = socketPollMillisUntil(deadline);
    if (left == 0 || !core.directWait(outcome.waitEvents, left, token)) {
      if (socketPollMillisUntil(deadline) == 0)
        return DirectReceive::timedOut;
    }
  }
}

bool SocketTLSTransport::sendNow(const std::vector<uint8_t>& bytes) {
  Core& core = *core_;
  std::optional<MailError> refusal;
  if (!core.enterDirect(refusal)) {
    if (refusal)
      throw *refusal;
    return false;
  }
  struct Leave {
    Core& core;
    ~Leave() { core.leaveDirect(); }
  } leave{core};
  const std::stop_token token = currentStopToken();
  std::stop_callback onCancel(token, [&core] { Core::signal(core.tokenFd); });
  std::optional<MailError> error;
  try {
    std::lock_guard io(core.ioMutex);
    error = core.writeAll(bytes, [&](short events) { core.directWait(events, -1, token); });
  } catch (const MailError&) {
    // Cancelled in the middle of a write: what was half sent cannot be continued.
    core.stop();
    throw;
  }
  if (error)
    throw *error;
  return true;
}

} // namespace zarodido
