// The connection factory builds sessions without traffic and gives each connect a fresh stream.

#include "Net/LoopbackByteStream.h"
#include "Net/NetConnectionFactory.h"
#include "support/SMTPServerHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace zarodido {
namespace {

// A stream whose server side greets and accepts EHLO; it remembers whether it was opened.
class GreetingStream final : public ByteStream {
public:
  // The 220 is queued at construction, so connect() finds a greeting to read at once. An EHLO line
  // gets a 250 and any other line, QUIT for one, gets the 221.
  GreetingStream() {
    inner_->serverSend("220 smtp.test ready\r\n");
    inner_->setOnLine([](const std::string& line, LoopbackByteStream& s) {
      s.serverSend(line.rfind("EHLO", 0) == 0 ? "250 smtp.test\r\n" : "221 bye\r\n");
    });
  }
  // The flag goes up before the inner stream is opened, so an attempt counts even if the inner
  // open() throws.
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

class RecordingStreamFactory final : public ByteStreamFactory {
public:
  struct Made {
    ServerEndpoint endpoint;
    ConnectionTimeouts timeouts;
    std::shared_ptr<std::atomic<bool>> opened;
  };

  // Runs once for each stream asked for, so made_ lists the streams in the order they were made,
  // which the tests rely on when they index it.
  std::unique_ptr<ByteStream> makeStream(const ServerEndpoint& endpoint,
                                         const ConnectionTimeouts& timeouts) const override {
    auto stream = std::make_unique<GreetingStream>();
    std::lock_guard lock(mutex_);
    // Recorded before the return gives the stream away; afterwards the factory has no pointer to
    // it and learns of an open() through this flag alone.
    made_.push_back({endpoint, timeouts, stream->opened});
    return stream;
  }
  std::vector<Made> made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }

private:
  // Both members are mutable because makeStream() is const yet has to add to the record.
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
  ProtocolLimits limits{65536, 67108864, 100663296, 100000, 500, 16777216};
  ConnectionTimeouts timeouts{20, 60, 1500, 120, 600};
};

// Two sessions give two records with opened still false: a stream is asked for when the session is
// made, but open() waits for connect().
TEST_F(NetConnectionFactoryTest, MakingASessionOpensNothing) {
  auto first = factory.makeSMTPSession(endpoint, limits, timeouts);
  auto second = factory.makeSMTPSession(endpoint, limits, timeouts);
  auto made = streams->made();
  ASSERT_EQ(made.size(), 2u);
  for (const auto& entry : made) {
    EXPECT_EQ(entry.endpoint, endpoint);
    EXPECT_EQ(entry.timeouts, timeouts);
    EXPECT_FALSE(*entry.opened);
  }
}

TEST_F(NetConnectionFactoryTest, EveryConnectRunsOnAFreshStreamForTheSameEndpoint) {
  auto session = factory.makeSMTPSession(endpoint, limits, timeouts);
  session->connect();
  session->quit();
  session->connect();
  auto made = streams->made();
  // One stream comes from making the session and one from each of the two connects, 1 + 2 = 3. The
  // first stays unopened, so entries 1 and 2 are the ones that ran.
  ASSERT_EQ(made.size(), 3u);
  EXPECT_FALSE(*made[0].opened);
  EXPECT_TRUE(*made[1].opened);
  EXPECT_TRUE(*made[2].opened);
  for (const auto& entry : made)
    EXPECT_EQ(entry.endpoint, endpoint);
  session->quit();
}

TEST_F(NetConnectionFactoryTest, IMAPSessionsReportThemselvesUnavailable) {
  auto session = factory.makeIMAPSession(endpoint, limits, timeouts);
  EXPECT_EQ(session->state(), IMAPSessionState::disconnected);
  EXPECT_THROW(session->connect(), MailError);
  // logout() must return quietly on a session whose connect() failed, and the empty record shows
  // that no stream was even asked for.
  session->logout();
  EXPECT_TRUE(streams->made().empty());
}

} // namespace
} // namespace zarodido
