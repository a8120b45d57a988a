// The connection factory builds sessions without traffic and gives each connect a fresh stream.

#include "Net/LoopbackByteStream.h"
#include "Net/Connections/NetConnectionFactory.h"
#include "support/SMTPServerHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace zarodido {
namespace {

// Answers an SMTP client: accepts EHLO and says goodbye to everything else.
void answerSMTP(const std::string& line, LoopbackByteStream& s) {
  s.serverSend(line.rfind("EHLO", 0) == 0 ? "250 smtp.test\r\n" : "221 bye\r\n");
}

// Answers an IMAP client: capabilities on request, a BYE before the LOGOUT's completion, OK to
// anything else.
void answerIMAP(const std::string& line, LoopbackByteStream& s) {
  std::string tag = line.substr(0, line.find(' '));
  if (line.find(" CAPABILITY") != std::string::npos)
    s.serverSend("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n");
  if (line.find(" LOGOUT") != std::string::npos)
    s.serverSend("* BYE logging out\r\n");
  s.serverSend(tag + " OK done\r\n");
}

// A stream whose server side greets in the stream's protocol and answers the client through
// the factory's test responder; it remembers whether it was opened.
class GreetingStream final : public ByteStream {
public:
  explicit GreetingStream(bool imap) {
    inner_->serverSend(imap ? "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] imap.test ready\r\n"
                            : "220 smtp.test ready\r\n");
    inner_->setOnLine(imap ? answerIMAP : answerSMTP);
  }
  void open() override {
    *opened = true;
    inner_->open();
  }
  void upgradeToTLS(const std::string& name) override { inner_->upgradeToTLS(name); }
  void write(const std::vector<uint8_t>& bytes) override { inner_->write(bytes); }
  std::vector<uint8_t> read(int64_t max) override { return inner_->read(max); }
  void close() noexcept override { inner_->close(); }

  // Shared with the factory's record, which outlives the stream.
  std::shared_ptr<std::atomic<bool>> opened = std::make_shared<std::atomic<bool>>(false);

private:
  std::shared_ptr<LoopbackByteStream> inner_ = std::make_shared<LoopbackByteStream>(2.0);
};

// Makes IMAP-speaking streams for port 993 and SMTP-speaking ones for every other port.
class RecordingStreamFactory final : public ByteStreamFactory {
public:
  struct Made {
    ServerEndpoint endpoint;
    ConnectionTimeouts timeouts;
    std::shared_ptr<std::atomic<bool>> opened;
  };

  std::unique_ptr<ByteStream> makeStream(const ServerEndpoint& endpoint,
                                         const ConnectionTimeouts& timeouts) const override {
    auto stream = std::make_unique<GreetingStream>(endpoint.port == 993);
    std::lock_guard lock(mutex_);
    made_.push_back({endpoint, timeouts, stream->opened});
    return stream;
  }
  std::vector<Made> made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }

private:
  mutable std::mutex mutex_;
  mutable std::vector<Made> made_;
};

class NetConnectionFactoryTest : public ::testing::Test {
protected:
  std::shared_ptr<RecordingStreamFactory> streams = std::make_shared<RecordingStreamFactory>();
  NetConnectionFactory factory{streams,
                               nullptr,
                               std::make_shared<testsupport::FixedMessageBuilder>(),
                               std::make_shared<testsupport::TestSASLResponses>(),
                               MIMELimits::standard(),
                               "[127.0.0.1]",
                               nullptr};
  ServerEndpoint endpoint{"smtp.example.test", 465, TransportSecurity::implicitTLS};
  ServerEndpoint imapEndpoint{"imap.example.test", 993, TransportSecurity::implicitTLS};
  ProtocolLimits limits{65536, 67108864, 100663296, 100000, 500, 16777216};
  ConnectionTimeouts timeouts{20, 60, 1500, 120, 600};
};

TEST_F(NetConnectionFactoryTest, MakingASessionOpensNothing) {
  auto first = factory.makeSMTPSession(endpoint, limits, timeouts);
  auto second = factory.makeSMTPSession(endpoint, limits, timeouts);
  auto third = factory.makeIMAPSession(imapEndpoint, limits, timeouts);
  EXPECT_EQ(third->state(), IMAPSessionState::disconnected);
  auto made = streams->made();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].endpoint, endpoint);
  EXPECT_EQ(made[1].endpoint, endpoint);
  EXPECT_EQ(made[2].endpoint, imapEndpoint);
  for (const auto& entry : made) {
    EXPECT_EQ(entry.timeouts, timeouts);
    EXPECT_FALSE(*entry.opened);
  }
}

// The first stream is made with the session; each connect asks the provider for a new one.
TEST_F(NetConnectionFactoryTest, EverySMTPConnectRunsOnAFreshStreamForTheSameEndpoint) {
  auto session = factory.makeSMTPSession(endpoint, limits, timeouts);
  session->connect();
  session->quit();
  session->connect();
  auto made = streams->made();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_FALSE(*made[0].opened);
  EXPECT_TRUE(*made[1].opened);
  EXPECT_TRUE(*made[2].opened);
  for (const auto& entry : made)
    EXPECT_EQ(entry.endpoint, endpoint);
  session->quit();
}

TEST_F(NetConnectionFactoryTest, EveryIMAPConnectRunsOnAFreshStreamForTheSameEndpoint) {
  auto session = factory.makeIMAPSession(imapEndpoint, limits, timeouts);
  session->connect();
  EXPECT_NE(session->state(), IMAPSessionState::disconnected);
  session->logout();
  EXPECT_EQ(session->state(), IMAPSessionState::loggedOut);
  session->connect();
  auto made = streams->made();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_FALSE(*made[0].opened);
  EXPECT_TRUE(*made[1].opened);
  EXPECT_TRUE(*made[2].opened);
  for (const auto& entry : made)
    EXPECT_EQ(entry.endpoint, imapEndpoint);
  session->logout();
}

} // namespace
} // namespace zarodido
