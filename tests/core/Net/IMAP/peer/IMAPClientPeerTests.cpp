// The IMAP client against a real Dovecot on 127.0.0.1, over the system's TLS transport with a test
// certificate authority: STARTTLS and implicit TLS, sign-in with AUTHENTICATE PLAIN and with the
// LOGIN command (quoted and literal arguments), a refused password, reconnecting, and the folder
// commands (LIST with special use, SELECT after ENABLE, STATUS, CREATE, RENAME, DELETE).

#include "Net/IMAP/IMAPClient.h"
#include "Net/NWByteStreamFactory.h"
#include "support/DovecotHarness.h"
#include "support/SMTPServerHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>

namespace zarodido {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::DovecotHarness;
using testsupport::RecordingTracer;

// Holds a double quote, a backslash and a space. Inside an IMAP quoted string the first two each
// need a backslash in front, so the argument has to travel as "q\"uo\\te d".
const std::string quotingPassword = "q\"uo\\te d";
// The second letter is not ASCII, and a quoted string in IMAP4rev1 carries 7-bit characters only,
// so this password has to go as a literal, announced by its byte count.
const std::string literalPassword = "t\u00fcrkis blau";

// Dovecot always offers AUTH=PLAIN (its LOGIN command rides on that mechanism), so the LOGIN path
// is reached by renaming the token, same length, in what the client reads.
class PlainHidingStream final : public ByteStream {
public:
  explicit PlainHidingStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
  void open() override { inner_->open(); }
  void upgradeToTLS(const std::string& serverName) override { inner_->upgradeToTLS(serverName); }
  void write(const std::vector<uint8_t>& bytes) override { inner_->write(bytes); }
  // Only what is read gets altered; writes and the TLS upgrade go straight to the inner stream.
  // "AUTH=PLAIN SASL-IR" comes out as "XAUTH=NONE SASL-IR", and an empty read stays empty.
  std::vector<uint8_t> read(int64_t maxLength) override {
    std::vector<uint8_t> bytes = inner_->read(maxLength);
    std::string text(bytes.begin(), bytes.end());
    // The search can go on from the same offset because the replacement does not contain the
    // token, so the loop ends.
    for (std::size_t at = text.find("AUTH=PLAIN"); at != std::string::npos;
         at = text.find("AUTH=PLAIN", at))
      text.replace(at, 10, "XAUTH=NONE");
    return {text.begin(), text.end()};
  }
  void close() noexcept override { inner_->close(); }

private:
  std::unique_ptr<ByteStream> inner_;
};

class IMAPClientPeerTest : public ::testing::Test {
protected:
  // Runs once for the whole suite, so the tests share one server and its accounts, and a folder
  // left behind by one test is there for the next. GoogleTest calls this without a fixture object,
  // hence the static pointers.
  static void SetUpTestSuite() {
    folder_ = new testsupport::TempFolder();
    testsupport::TestCertificates authority(folder_->path());
    // The client connects by address, so the certificate needs the IP entry; a DNS name alone
    // would not match 127.0.0.1. The authority itself is local to this function, so the identity
    // and the PEM text are kept on the heap for the tests.
    identity_ = new testsupport::TestCertificates::Issued(
        authority.issue("imap-server", "DNS:localhost,IP:127.0.0.1"));
    authorityPEM_ = new std::string(authority.authorityPEM());
    const std::vector<DovecotHarness::User> users = {
        {"alice", "alice-secret"}, {"quoter", quotingPassword}, {"literal", literalPassword}};
    // Dovecot normally holds back its answer to a refused password; with a delay of 0 the
    // wrong-password test gets it at once.
    server_ = new DovecotHarness(*identity_, users,
                                 "auth_failure_delay = 0\nlogin_trusted_networks = 127.0.0.1/32\n");
  }
  static void TearDownTestSuite() {
    // The log has to be read while the server object still exists. The variable only needs to be
    // set; its value is not looked at.
    if (std::getenv("BRISVANE_DOVECOT_LOG") != nullptr)
      std::cerr << server_->log();
    // Deleted in reverse order of creation, so the server goes before the identity and the folder
    // it was started with.
    delete server_;
    delete authorityPEM_;
    delete identity_;
    delete folder_;
  }

  // With hidePlain the client never sees AUTH=PLAIN and signs in with the LOGIN command.
  std::unique_ptr<IMAPClient> makeClient(const DovecotHarness& server, TransportSecurity security,
                                         bool hidePlain = false) {
    auto streams = std::make_shared<NWByteStreamFactory>();
    // The test authority is in no system root store, so without this the TLS handshake would fail
    // on an unknown issuer.
    streams->testRoots = {*authorityPEM_};
    ServerEndpoint endpoint{"127.0.0.1",
                            security == TransportSecurity::startTLS ? server.startTLSPort()
                                                                    : server.implicitTLSPort(),
                            security};
    // Captures copies and not the fixture: the client keeps this function and may call it after
    // makeClient has returned. The shared pointer keeps the factory alive for as long.
    auto make = [streams, endpoint, timeouts = timeouts,
                 hidePlain]() -> std::unique_ptr<ByteStream> {
      std::unique_ptr<ByteStream> stream = streams->makeStream(endpoint, timeouts);
      if (hidePlain)
        return std::make_unique<PlainHidingStream>(std::move(stream));
      return stream;
    };
    // The client gets a first stream and also the function that makes more, each wrapped in the
    // same way, so hidePlain holds after a reconnect too.
    std::shared_ptr<ByteStream> first = make();
    return std::make_unique<IMAPClient>(first, endpoint, nullptr,
                                        std::make_shared<testsupport::TestSASLResponses>(), limits,
                                        timeouts, tracer, make);
  }

  // Gives the MailError that the body throws, or nullopt when it throws nothing. Any other
  // exception passes through and fails the test.
  static std::optional<MailError> failureOf(const std::function<void()>& body) {
    try {
      body();
    } catch (const MailError& error) {
      return error;
    }
    return std::nullopt;
  }

  ProtocolLimits limits{65536, 67108864, 100663296, 100000, 500, 16777216};
  ConnectionTimeouts timeouts{10, 10, 1500, 10, 20};
  // GoogleTest builds a new fixture for each test, so the trace starts empty and then collects the
  // lines of every client made in that test.
  std::shared_ptr<RecordingTracer> tracer = std::make_shared<RecordingTracer>();

  static testsupport::TempFolder* folder_;
  static testsupport::TestCertificates::Issued* identity_;
  static std::string* authorityPEM_;
  static DovecotHarness* server_;
};

testsupport::TempFolder* IMAPClientPeerTest::folder_ = nullptr;
testsupport::TestCertificates::Issued* IMAPClientPeerTest::identity_ = nullptr;
std::string* IMAPClientPeerTest::authorityPEM_ = nullptr;
DovecotHarness* IMAPClientPeerTest::server_ = nullptr;

TEST_F(IMAPClientPeerTest, PlainSignInOverBothTransports) {
  for (TransportSecurity security : {TransportSecurity::startTLS, TransportSecurity::implicitTLS}) {
    auto client = makeClient(*server_, security);
    IMAPCapabilities caps = client->connect();
    EXPECT_TRUE(caps.has("IMAP4rev1"));
    EXPECT_TRUE(caps.supports(SASLMechanism::plain)) << server_->log();
    EXPECT_FALSE(caps.supportsStartTLS()); // the set was read again over TLS
    client->authenticate("alice", Credentials::password("alice-secret"));
    EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
    // After sign-in the server lists its extensions.
    IMAPCapabilities after = client->capabilities();
    EXPECT_TRUE(after.supportsIdle());
    EXPECT_TRUE(after.supportsUIDPlus());
    client->noop();
    client->logout();
    EXPECT_EQ(client->state(), IMAPSessionState::loggedOut);
  }
  // Checked after the loop, so it covers the sign-ins over both transports.
  EXPECT_THAT(tracer->all(), Not(HasSubstr("alice-secret")));
}

TEST_F(IMAPClientPeerTest, LoginCommandQuotesAndSendsLiterals) {
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"alice", "alice-secret"}, {"quoter", quotingPassword}, {"literal", literalPassword}}) {
    auto client = makeClient(*server_, TransportSecurity::implicitTLS, true);
    IMAPCapabilities caps = client->connect();
    // Guards the premise: if PLAIN were still on offer, the client would not have to use LOGIN and
    // the rest would prove nothing about quoting.
    ASSERT_FALSE(caps.supports(SASLMechanism::plain));
    SCOPED_TRACE(user);
    client->authenticate(user, Credentials::password(password));
    EXPECT_EQ(client->state(), IMAPSessionState::authenticated) << user;
    client->logout();
  }
  // The trace must show the command but neither argument. Contains is met by one matching line out
  // of those the three clients sent.
  EXPECT_THAT(tracer->sent(), ::testing::Contains("A0001 LOGIN <masked>"));
}

TEST_F(IMAPClientPeerTest, WrongPasswordNeedsNewCredentialsAndKeepsTheConnection) {
  // Both ways of signing in have to report a refusal alike.
  for (bool hidePlain : {false, true}) {
    auto client = makeClient(*server_, TransportSecurity::startTLS, hidePlain);
    client->connect();
    auto error = failureOf([&] { client->authenticate("alice", Credentials::password("wrong")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), MailError::Case::auth) << *error;
    EXPECT_TRUE(error->needsReauth());
    EXPECT_EQ(client->state(), IMAPSessionState::connected);
    // There is no second connect() here: the refusal left the session in the connected state, and
    // the new attempt runs on the same connection.
    client->authenticate("alice", Credentials::password("alice-secret"));
    EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
    client->logout();
  }
}

TEST_F(IMAPClientPeerTest, ReconnectsAfterLogout) {
  auto client = makeClient(*server_, TransportSecurity::implicitTLS);
  client->connect();
  client->authenticate("alice", Credentials::password("alice-secret"));
  client->logout();
  // Logging out ended the first connection, so this needs a fresh stream. The sign-in does not
  // carry over: the state is connected, and authenticate() has to be called again.
  client->connect();
  EXPECT_EQ(client->state(), IMAPSessionState::connected);
  client->authenticate("alice", Credentials::password("alice-secret"));
  client->noop();
  client->logout();
}

TEST_F(IMAPClientPeerTest, FolderLifecycle) {
  auto client = makeClient(*server_, TransportSecurity::implicitTLS);
  client->connect();
  client->authenticate("alice", Credentials::password("alice-secret"));

  std::map<std::string, FolderRole> roles;
  for (const IMAPFolder& folder : client->listFolders())
    roles[folder.path] = folder.role;
  EXPECT_EQ(roles["INBOX"], FolderRole::inbox);
  EXPECT_EQ(roles["Sent"], FolderRole::sent);
  EXPECT_EQ(roles["Trash"], FolderRole::trash);
  EXPECT_EQ(roles["Drafts"], FolderRole::drafts);

  FolderStatus inbox = client->select("INBOX", false);
  EXPECT_EQ(client->state(), IMAPSessionState::selected);
  // IMAP defines UIDVALIDITY as a non-zero number, so 0 would mean that the server's value was not
  // picked up.
  EXPECT_NE(inbox.uidValidity, UIDValidity(0));
  EXPECT_TRUE(inbox.highestModSeq.has_value()); // QRESYNC was enabled first
  EXPECT_TRUE(inbox.permanentFlags.has_value());

  // A non-ASCII name travels in modified UTF-7 and comes back decoded.
  const std::string name = "Projekt/\u00c4rger";
  // The last part of the name goes out as &AMQ-rger: U+00C4 is 00000000 11000100 in bits, which in
  // groups of six, padded with zeros, gives A, M and Q.
  client->createFolder(name);
  client->createFolder(name); // already there: still fine
  // Without this, entries from the first listing would still be in the map and could hide a folder
  // missing from the second.
  roles.clear();
  for (const IMAPFolder& folder : client->listFolders())
    roles[folder.path] = folder.role;
  EXPECT_EQ(roles.count(name), 1u);
  // STATUS asks about a folder without selecting it, so INBOX stays selected, as the state check
  // below confirms.
  FolderStatus status = client->status(name);
  EXPECT_EQ(status.exists, 0);
  EXPECT_EQ(status.unseen, 0);
  EXPECT_TRUE(status.highestModSeq.has_value());
  EXPECT_EQ(client->state(), IMAPSessionState::selected);

  // INBOX was selected until now; after the rename the client has no folder selected and is back
  // in the authenticated state.
  client->renameFolder(name, "Projekt/Neu");
  EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
  client->deleteFolder("Projekt/Neu");
  client->deleteFolder("Projekt/Neu"); // already gone: still fine
  // The deleted folder must really be gone, since deleteFolder() also succeeds when there is
  // nothing to delete.
  auto error = failureOf([&] { client->select("Projekt/Neu", true); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->as<MailError::ProtocolViolation>()->kind, ProtocolIssueKind::commandRejected);
  // A refused SELECT leaves no folder selected but keeps the session, so logout() can still run
  // normally.
  EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
  client->logout();
}

} // namespace
} // namespace zarodido
