/*
 * Exercises buffered reading over a transport that delivers its bytes through completions:
 * timeouts, end of stream, failures, closing, cancellation and the switch to TLS. Tests that need
 * exact control use HandCompletedTransport, where a read on one thread leaves a completion that
 * the test thread later fires. The others script a LoopbackByteStream from its server side. A
 * stream is opened before it is used, and counting started receives shows whether a read was
 * answered from state the stream already held.
 */
#include "Net/BufferedByteStream.h"
#include "Net/LoopbackByteStream.h"
#include "Support/Concurrency/TaskHandle.h"

#include "core/Net/NetTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// A transport whose receives the test completes by hand, counting how many the stream started.
class HandCompletedTransport final : public RawTransport {
public:
  void connect(double) override {}
  // Only stores the completion and wakes waiters; nothing is delivered until the test calls
  // complete, so a receive can stay outstanding as long as a test needs.
  void startReceive(int64_t, ReceiveCompletion completion) override {
    std::lock_guard guard(mutex_);
    ++receivesStarted_;
    pending_ = std::move(completion);
    changed_.notify_all();
  }
  void send(const std::vector<uint8_t>& bytes) override {
    std::lock_guard guard(mutex_);
    sent_.insert(sent_.end(), bytes.begin(), bytes.end());
  }
  void upgradeToTLS(const std::string&) override {}
  void cancel() noexcept override {
    std::lock_guard guard(mutex_);
    cancelled_ = true;
  }

  /// Blocks until the stream has a receive outstanding, then completes it with result.
  void complete(ReceiveResult result) {
    // The mutex is already released when the completion runs. Calling it under the lock would
    // deadlock if it came back into this transport, because the mutex is not recursive.
    ReceiveCompletion completion = waitForReceive();
    completion(std::move(result));
  }
  ReceiveCompletion waitForReceive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_ != nullptr; });
    // Emptying the slot makes each completion fire once, and the next wait blocks until the stream
    // starts another receive.
    return std::exchange(pending_, nullptr);
  }
  // Unlike waitForReceive, this leaves the completion in place, so the read under test keeps
  // waiting.
  void waitForReceiveStarted() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_ != nullptr; });
  }
  int receivesStarted() {
    std::lock_guard guard(mutex_);
    return receivesStarted_;
  }
  size_t bytesSent() {
    std::lock_guard guard(mutex_);
    return sent_.size();
  }
  bool cancelled() {
    std::lock_guard guard(mutex_);
    return cancelled_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  ReceiveCompletion pending_;
  int receivesStarted_ = 0;
  std::vector<uint8_t> sent_;
  bool cancelled_ = false;
};

// Only the read timeout varies; the remaining values are fixed.
ConnectionTimeouts bufferedTimeoutsWithRead(double seconds) {
  return {5, seconds, 1500, 120, 600};
}

// Lengths of 0 and -7 are raised to 1, so neither returns an empty result that would look like end
// of stream.
TEST(BufferedByteStreamTest, ReadLengthBelowOneReadsOneByte) {
  LoopbackByteStream stream(5);
  stream.open();
  stream.serverSend("abc");
  EXPECT_EQ(nettest::text(stream.read(0)), "a");
  EXPECT_EQ(nettest::text(stream.read(-7)), "b");
  EXPECT_EQ(nettest::text(stream.read(10)), "c");
}

TEST(BufferedByteStreamTest, TimedOutReadLeavesItsReceiveForTheNextRead) {
  auto transport = std::make_shared<HandCompletedTransport>();
  BufferedByteStream stream(transport, bufferedTimeoutsWithRead(0.05));
  stream.open();
  // This read starts the first receive and gives up after 0.05 seconds, leaving its completion
  // with the transport.
  auto failure = nettest::failureOf([&] { stream.read(100); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, MailError::network(NetworkFailureKind::timeout, "read timed out"));

  // The completion is still stored, so this returns without waiting, and the next read finds
  // "late" already delivered.
  transport->complete(nettest::bytesOf("late"));
  EXPECT_EQ(nettest::text(stream.read(100)), "late");
  EXPECT_EQ(transport->receivesStarted(), 1) << "the late bytes came through the first receive";
}

TEST(BufferedByteStreamTest, EndOfStreamIsStickyWithoutNewReceives) {
  auto transport = std::make_shared<HandCompletedTransport>();
  BufferedByteStream stream(transport, bufferedTimeoutsWithRead(5));
  stream.open();
  // The read needs its own thread because it blocks until complete, called below, hands it a
  // result.
  TaskHandle reader = TaskHandle::spawn([&] { EXPECT_TRUE(stream.read(100).empty()); });
  // An empty result without an error signals end of stream.
  transport->complete(std::vector<uint8_t>{});
  reader.wait();
  EXPECT_TRUE(stream.read(100).empty());
  // A count of 1 shows that the second read returned the remembered end without asking the
  // transport again.
  EXPECT_EQ(transport->receivesStarted(), 1);
}

TEST(BufferedByteStreamTest, ReceiveFailureRepeatsOnEveryLaterRead) {
  LoopbackByteStream stream(5);
  stream.open();
  const MailError lost = MailError::network(NetworkFailureKind::connectionLost, "connection lost");
  stream.serverFail(lost);
  // The server fails once, yet both reads must report the same error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failure = nettest::failureOf([&] { stream.read(10); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, lost);
  }
}

TEST(BufferedByteStreamTest, BufferedBytesAreStillReadAfterClose) {
  LoopbackByteStream stream(5);
  stream.open();
  stream.serverSend("abcdef");
  EXPECT_EQ(nettest::text(stream.read(2)), "ab");
  stream.close();
  // Closing keeps the four bytes left after "ab"; the closed error appears only once they are
  // drained. Writes fail after the close as well.
  EXPECT_EQ(nettest::text(stream.read(100)), "cdef");
  auto failure = nettest::failureOf([&] { stream.read(100); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, MailError::network(NetworkFailureKind::connectionLost, "stream closed"));
  auto writeFailure = nettest::failureOf([&] { stream.write(nettest::bytesOf("x")); });
  ASSERT_TRUE(writeFailure);
  EXPECT_EQ(*writeFailure, MailError::network(NetworkFailureKind::connectionLost, "stream closed"));
}

TEST(BufferedByteStreamTest, CloseFromAnotherThreadEndsAWaitingRead) {
  auto transport = std::make_shared<HandCompletedTransport>();
  BufferedByteStream stream(transport, bufferedTimeoutsWithRead(60));
  stream.open();
  std::optional<MailError> failure;
  TaskHandle reader =
      TaskHandle::spawn([&] { failure = nettest::failureOf([&] { stream.read(100); }); });
  // Waiting here makes sure the read is really blocked before the close; otherwise the close could
  // come first and the test would cover a different path.
  transport->waitForReceiveStarted();
  stream.close();
  // The reader thread writes failure without a lock, so it may be examined only after this wait.
  reader.wait();
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, MailError::network(NetworkFailureKind::connectionLost, "stream closed"));
  EXPECT_TRUE(transport->cancelled());
}

TEST(BufferedByteStreamTest, CancellationEndsAWaitingReadAndStopsWrites) {
  auto transport = std::make_shared<HandCompletedTransport>();
  BufferedByteStream stream(transport, bufferedTimeoutsWithRead(60));
  stream.open();
  std::optional<MailError> readFailure;
  std::optional<MailError> writeFailure;
  // Both calls run in one task, showing that cancellation persists: it ends the read and then also
  // refuses the later write before a byte reaches the transport.
  TaskHandle task = TaskHandle::spawn([&] {
    readFailure = nettest::failureOf([&] { stream.read(100); });
    writeFailure =
        nettest::failureOf([&] { stream.write(nettest::bytesOf("after cancellation")); });
  });
  transport->waitForReceiveStarted();
  task.cancel();
  task.wait();
  ASSERT_TRUE(readFailure);
  EXPECT_EQ(*readFailure, MailError::cancelled());
  ASSERT_TRUE(writeFailure);
  EXPECT_EQ(*writeFailure, MailError::cancelled());
  EXPECT_EQ(transport->bytesSent(), 0u);
}

TEST(BufferedByteStreamTest, UpgradeDiscardsBufferedPlainBytes) {
  for (bool upgradeFails : {false, true}) {
    SCOPED_TRACE(upgradeFails ? "failing upgrade" : "successful upgrade");
    LoopbackByteStream stream(0.05);
    if (upgradeFails)
      stream.setUpgradeError(
          MailError::tls(TLSFailureKind::untrustedRoot, "certificate not trusted"));
    stream.open();
    stream.serverSend("220 go\r\nINJECTED\r\n");
    // "220 go" with its line break is exactly 8 bytes, which leaves the 10 bytes of the second
    // line buffered.
    EXPECT_EQ(nettest::text(stream.read(8)), "220 go\r\n"); // the rest waits in the stream's buffer
    auto upgrade = nettest::failureOf([&] { stream.upgradeToTLS("smtp.example.com"); });
    EXPECT_EQ(upgrade.has_value(), upgradeFails);
    // With the buffer discarded, the next read must end in a network error whether or not the
    // upgrade succeeded. The inner check matters only if bytes do come back, and it then names the
    // wrong ones.
    auto next = nettest::failureOf([&] {
      std::vector<uint8_t> bytes = stream.read(100);
      EXPECT_NE(nettest::text(bytes), "INJECTED\r\n");
    });
    ASSERT_TRUE(next) << "nothing may be read: the plain bytes are gone";
    EXPECT_EQ(next->errorCase(), MailError::Case::network) << *next;
  }
}

TEST(BufferedByteStreamTest, UpgradeWithAReceiveOutstandingClosesTheStream) {
  LoopbackByteStream stream(0.05);
  stream.open();
  ASSERT_TRUE(
      nettest::failureOf([&] { stream.read(10); })); // times out, the receive stays outstanding
  // The earlier read timed out but its receive is still pending, so the upgrade is refused and the
  // stream is closed instead of staying usable in plain text.
  auto failure = nettest::failureOf([&] { stream.upgradeToTLS("smtp.example.com"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure,
            MailError::tls(TLSFailureKind::handshakeFailed, "receive outstanding during STARTTLS"));
  EXPECT_TRUE(stream.isClosed());
  EXPECT_FALSE(stream.didUpgrade());
}

TEST(BufferedByteStreamTest, EndOfStreamIsClearedByUpgrade) {
  auto transport = std::make_shared<HandCompletedTransport>();
  BufferedByteStream stream(transport, bufferedTimeoutsWithRead(5));
  stream.open();
  TaskHandle reader = TaskHandle::spawn([&] { stream.read(100); });
  transport->complete(std::vector<uint8_t>{});
  // The first receive must be finished before the upgrade, since an outstanding one makes the
  // upgrade fail.
  reader.wait();
  stream.upgradeToTLS("imap.example.com");
  TaskHandle secureReader =
      TaskHandle::spawn([&] { EXPECT_EQ(nettest::text(stream.read(100)), "tls"); });
  transport->complete(nettest::bytesOf("tls"));
  secureReader.wait();
  // One receive ran before the upgrade and one after it, so the remembered end of stream did not
  // answer the second read.
  EXPECT_EQ(transport->receivesStarted(), 2);
}

} // namespace
} // namespace zarodido
