// TLS verification against `openssl s_server` on loopback, with a certificate authority made by the
// test itself; both ways into TLS: implicit (handshake inside open) and STARTTLS (plain open, then
// upgradeToTLS on the same connection).

#include "Net/NWByteStreamFactory.h"
#include "Net/StreamReader.h"
#include "support/TLSServerHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using testsupport::OpenSSLServer;
using testsupport::TempFolder;
using testsupport::TestCertificates;

// The order is load-bearing: tests cast an enumerator to an index into identities_, so it must
// match the order in which SetUpTestSuite issues the certificates. For example, expired has the
// value 2 and picks the third entry. A new identity goes at the same position in both places.
enum class ServerIdentity { good, goodNameOnly, expired, wrongHost, selfSigned };

struct VerificationCase {
  const char* label;
  ServerIdentity identity;
  std::string host;
  // When false, factory.testRoots stays unset and the server is judged without the test's own
  // authority.
  bool useTestAuthority;
  std::vector<std::string> serverArgs;
  std::optional<TLSFailureKind> expected; // none: the connection works
};

// One certificate authority and its server identities for every test of a suite.
class TLSPeerFixture : public ::testing::Test {
protected:
  // GoogleTest runs this once before the first test of each suite derived from the fixture, so the
  // certificates are made once per suite and not once per test.
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    certificates_ = new TestCertificates(folder_->path());
    identities_ = new std::vector<TestCertificates::Issued>{
        certificates_->issue("good", "DNS:localhost,IP:127.0.0.1"),
        certificates_->issue("name-only", "DNS:localhost"),
        certificates_->issue("expired", "DNS:localhost,IP:127.0.0.1", -1),
        certificates_->issue("wrong-host", "DNS:mail.wrong.example"),
        certificates_->selfSigned("self-signed", "DNS:localhost,IP:127.0.0.1"),
    };
  }
  // Deletes in the reverse order of creation; the certificates were made with the folder's path,
  // so the folder goes last.
  static void TearDownTestSuite() {
    delete identities_;
    delete certificates_;
    delete folder_;
  }

  // Static because GoogleTest builds a new fixture object for each test, while these must live as
  // long as the suite.
  static TempFolder* folder_;
  static TestCertificates* certificates_;
  static std::vector<TestCertificates::Issued>* identities_;
};

TempFolder* TLSPeerFixture::folder_ = nullptr;
TestCertificates* TLSPeerFixture::certificates_ = nullptr;
std::vector<TestCertificates::Issued>* TLSPeerFixture::identities_ = nullptr;

// A parameter pairs one table row with one way into TLS, so each certificate rule is checked on
// both paths.
class TLSVerificationPeerTest
    : public TLSPeerFixture,
      public ::testing::WithParamInterface<std::tuple<VerificationCase, TransportSecurity>> {};

const ConnectionTimeouts tlsPeerTimeouts{10, 10, 1500, 120, 600};

// Starts a server with the row's certificate, connects, and compares the outcome with the row. The
// 8 rows and 2 security modes give 16 tests.
TEST_P(TLSVerificationPeerTest, VerdictMatchesCertificate) {
  const auto& [row, security] = GetParam();
  OpenSSLServer server((*identities_)[static_cast<size_t>(row.identity)], row.serverArgs);
  NWByteStreamFactory factory;
  if (row.useTestAuthority)
    factory.testRoots = {certificates_->authorityPEM()};
  auto stream = factory.makeStream({row.host, server.port(), security}, tlsPeerTimeouts);

  std::optional<MailError> failure;
  // One try block covers both paths: a refusal comes out of open() for implicit TLS and out of
  // upgradeToTLS() for STARTTLS. Storing the error lets the same checks below serve both.
  try {
    stream->open();
    if (security == TransportSecurity::startTLS)
      stream->upgradeToTLS(row.host);
  } catch (const MailError& error) {
    failure = error;
  }

  // This tests whether a failure kind is present, not its value, so an enumerator equal to zero
  // would still count as an expected failure.
  if (!row.expected) {
    ASSERT_FALSE(failure) << *failure;
    // A full request and reply proves that data flows both ways after the handshake, not just that
    // no error was thrown.
    std::string request = "GET / HTTP/1.0\r\n\r\n";
    stream->write(std::vector<uint8_t>(request.begin(), request.end()));
    StreamReader reader(*stream);
    std::vector<uint8_t> status = reader.readLine(1000);
    EXPECT_EQ(std::string(status.begin(), status.end()), "HTTP/1.0 200 ok");
  } else {
    // ASSERT is needed here, because the next statement dereferences the optional.
    ASSERT_TRUE(failure) << "the handshake should have been refused";
    // The pointer is null when the error is not a TLS one, so a timeout or a refused connection
    // cannot pass for a rejected certificate.
    const auto* tls = failure->as<MailError::TLS>();
    ASSERT_NE(tls, nullptr) << *failure;
    EXPECT_EQ(tls->kind, *row.expected) << *failure;
  }
  stream->close();
}

const std::vector<VerificationCase> tlsVerificationCases = {
    {"TrustedByName", ServerIdentity::good, "localhost", true, {}, std::nullopt},
    {"TrustedByAddress", ServerIdentity::good, "127.0.0.1", true, {}, std::nullopt},
    {"Expired", ServerIdentity::expired, "localhost", true, {}, TLSFailureKind::certificateExpired},
    {"WrongHost",
     ServerIdentity::wrongHost,
     "localhost",
     true,
     {},
     TLSFailureKind::hostnameMismatch},
    {"AddressNotInCertificate",
     ServerIdentity::goodNameOnly,
     "127.0.0.1",
     true,
     {},
     TLSFailureKind::hostnameMismatch},
    {"SelfSigned",
     ServerIdentity::selfSigned,
     "localhost",
     true,
     {},
     TLSFailureKind::untrustedRoot},
    // The system store does not know the test authority: no silent fallback to "any certificate".
    {"UnknownToSystemStore",
     ServerIdentity::good,
     "localhost",
     false,
     {},
     TLSFailureKind::untrustedRoot},
    {"OnlyTLS11",
     ServerIdentity::good,
     "localhost",
     true,
     {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"},
     TLSFailureKind::protocolVersionTooLow},
};

INSTANTIATE_TEST_SUITE_P(Cases, TLSVerificationPeerTest,
                         ::testing::Combine(::testing::ValuesIn(tlsVerificationCases),
                                            ::testing::Values(TransportSecurity::implicitTLS,
                                                              TransportSecurity::startTLS)),
                         [](const auto& info) {
                           // Gives names such as Expired_StartTLS. GoogleTest requires them to be
                           // unique and made of letters, digits and underscores, so the labels
                           // have to keep to that.
                           return std::string(std::get<0>(info.param).label) +
                                  (std::get<1>(info.param) == TransportSecurity::implicitTLS
                                       ? "_Implicit"
                                       : "_StartTLS");
                         });

class TLSServerNamePeerTest : public TLSPeerFixture {};

TEST_F(TLSServerNamePeerTest, HostNameIsSentAsServerName) {
  // The server shows the right certificate only to a client that names "localhost" by SNI.
  const auto& good = (*identities_)[static_cast<size_t>(ServerIdentity::good)];
  // The default certificate is the wrong-host one. A client that sent no server name would receive
  // it and fail the host check, so a handshake without an error proves that the name was sent.
  OpenSSLServer server((*identities_)[static_cast<size_t>(ServerIdentity::wrongHost)],
                       {"-servername", "localhost", "-cert2", good.certificate.string(), "-key2",
                        good.key.string()});
  for (TransportSecurity security : {TransportSecurity::implicitTLS, TransportSecurity::startTLS}) {
    NWByteStreamFactory factory;
    factory.testRoots = {certificates_->authorityPEM()};
    auto stream = factory.makeStream({"localhost", server.port(), security}, tlsPeerTimeouts);
    EXPECT_NO_THROW({
      stream->open();
      if (security == TransportSecurity::startTLS)
        stream->upgradeToTLS("localhost");
    });
    // s_server handles one connection at a time, so this one must end before the next pass
    // connects.
    stream->close();
  }
}

// Atomic because the handler runs on the thread whose send failed, which need not be the test's
// own thread.
std::atomic<int> tlsBrokenPipeSignals{0};
void countTLSBrokenPipe(int) {
  tlsBrokenPipeSignals.fetch_add(1);
}

class TLSWriteAfterPeerClosedTest : public TLSPeerFixture {};

TEST_F(TLSWriteAfterPeerClosedTest, FailsAsAnErrorWithoutABrokenPipeSignal) {
  // The test program ignores SIGPIPE; count it instead, so that a send without MSG_NOSIGNAL shows.
  struct sigaction counting {};
  counting.sa_handler = countTLSBrokenPipe;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &counting, &previous);
  // Starts from zero again, so that repeated runs in one process do not add up.
  tlsBrokenPipeSignals = 0;

  OpenSSLServer server((*identities_)[static_cast<size_t>(ServerIdentity::good)]);
  NWByteStreamFactory factory;
  factory.testRoots = {certificates_->authorityPEM()};
  auto stream = factory.makeStream({"localhost", server.port(), TransportSecurity::implicitTLS},
                                   tlsPeerTimeouts);
  stream->open();
  std::string request = "GET / HTTP/1.0\r\n\r\n";
  stream->write(std::vector<uint8_t>(request.begin(), request.end()));
  // An empty read means end of stream. Draining the reply first makes sure that the server has
  // finished sending before the writes begin.
  while (!stream->read(16384).empty()) {
  }
  server.stop(); // the server has closed its end; every further write meets a dead peer
  std::optional<MailError> failure;
  // The first writes may succeed, because the kernel accepts bytes until the peer's reset arrives.
  // The loop therefore retries, up to 100 times 4096 bytes, and stops at the first error.
  for (int attempt = 0; attempt < 100 && !failure; ++attempt) {
    try {
      stream->write(std::vector<uint8_t>(4096, 'x'));
    } catch (const MailError& error) {
      failure = error;
    }
  }
  ::sigaction(SIGPIPE, &previous, nullptr);

  // The checks come after the old handler is back: a failing ASSERT returns at once and would
  // otherwise leave the counting handler installed for the rest of the process.
  ASSERT_TRUE(failure) << "writes to a closed peer must fail";
  const auto* network = failure->as<MailError::Network>();
  ASSERT_NE(network, nullptr) << *failure;
  EXPECT_EQ(network->kind, NetworkFailureKind::connectionLost);
  EXPECT_EQ(tlsBrokenPipeSignals.load(), 0);
}

} // namespace
} // namespace zarodido
