// The in-place STARTTLS switch against a real TLS server stack on loopback: a small server thread
// that talks plain text, then runs OpenSSL's server handshake on the same socket.

#include "Net/BufferedByteStream.h"
#include "Net/SocketTLSTransport.h"
#include "support/TLSServerHarness.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>
#include <thread>
#include <vector>

namespace zarodido {
namespace {

using testsupport::TempFolder;
using testsupport::TestCertificates;

// Reads from a blocking socket until `marker` has arrived (or the peer closed).
std::string readPlainUntilMarker(int fd, const std::string& marker) {
  std::string seen;
  char buffer[256];
  while (seen.find(marker) == std::string::npos) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
      break;
    seen.append(buffer, static_cast<size_t>(got));
  }
  return seen;
}

void sendAllPlain(int fd, const std::string& text) {
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

std::string startTLSText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Greets in plain text, answers STARTTLS with "220 go" followed at once, in the same segment, by a
// line an attacker on the path could have injected, then switches to TLS and sends one line.
class InjectingStartTLSServer {
public:
  explicit InjectingStartTLSServer(const TestCertificates::Issued& identity) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 4);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // As the transport does: no exit-time clean-up under a connection thread still finishing.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context_, identity.certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context_, identity.key.c_str(), SSL_FILETYPE_PEM);
    thread_ = std::thread([this] { serveOne(); });
  }
  ~InjectingStartTLSServer() {
    ::shutdown(listenFd_, SHUT_RDWR);
    if (thread_.joinable())
      thread_.join();
    ::close(listenFd_);
    SSL_CTX_free(context_);
  }

  uint16_t port() const { return port_; }
  /// Waits for the server thread to end, then tells what it read over TLS.
  std::string finishAndTakeReceived() {
    thread_.join();
    return receivedOverTLS_;
  }

private:
  void serveOne() {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0)
      return;
    sendAllPlain(fd, "220 ready\r\n");
    readPlainUntilMarker(fd, "STARTTLS\r\n");
    sendAllPlain(fd, "220 go\r\nINJECTED\r\n");
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string line = "secure hello\r\n";
      SSL_write(ssl, line.data(), static_cast<int>(line.size()));
      char buffer[64];
      int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got > 0)
        receivedOverTLS_.assign(buffer, static_cast<size_t>(got));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  int listenFd_ = -1;
  uint16_t port_ = 0;
  SSL_CTX* context_ = nullptr;
  std::string receivedOverTLS_;
  std::thread thread_;
};

TEST(StartTLSPeerTest, PlaintextSentBeforeTheHandshakeIsNeverReadAsSecure) {
  TempFolder folder;
  TestCertificates certificates(folder.path());
  auto identity = certificates.issue("server", "DNS:localhost,IP:127.0.0.1");
  InjectingStartTLSServer server(identity);
  auto transport =
      std::make_shared<SocketTLSTransport>("127.0.0.1", server.port(), TransportSecurity::startTLS,
                                           std::vector<std::string>{certificates.authorityPEM()});
  BufferedByteStream stream(transport, {10, 10, 1500, 120, 600});

  stream.open();
  std::string greeting;
  while (greeting.size() < 11)
    greeting += startTLSText(stream.read(11 - static_cast<int64_t>(greeting.size())));
  EXPECT_EQ(greeting, "220 ready\r\n");
  std::string command = "STARTTLS\r\n";
  stream.write({command.begin(), command.end()});
  // Exactly the reply: the injected line stays behind in the stream's buffer.
  std::string reply;
  while (reply.size() < 8)
    reply += startTLSText(stream.read(8 - static_cast<int64_t>(reply.size())));
  EXPECT_EQ(reply, "220 go\r\n");

  stream.upgradeToTLS("localhost");
  std::string secure;
  while (secure.find('\n') == std::string::npos) {
    auto chunk = stream.read(100);
    ASSERT_FALSE(chunk.empty());
    secure += startTLSText(chunk);
  }
  EXPECT_EQ(secure, "secure hello\r\n");
  std::string answer = "PING\r\n";
  stream.write({answer.begin(), answer.end()});
  // The server's final read sees what went over TLS; its close then ends our stream.
  EXPECT_TRUE(stream.read(100).empty());
  EXPECT_EQ(server.finishAndTakeReceived(), "PING\r\n");
}

} // namespace
} // namespace zarodido
