/*
 * Pins down how a scripted stream behaves when one test plays both client and server. Bytes the
 * client writes are recorded and cut into lines for a handler, while what the server side sends
 * waits in order for read(). Stalls, an empty send, and failures of open, write and upgrade are
 * scripted in advance and must surface at the right call. The number given to the constructor
 * limits how long a read waits, so tests that run into a real time-out use a small one.
 */
#include "Net/LoopbackByteStream.h"

#include "core/Net/NetTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// One run of the line splitter: the chunks written, and the lines the handler must get from them.
// The label becomes part of the test name, so it has to be unique and free of spaces.
struct LoopbackHandlerCase {
  const char* label;
  std::vector<std::string> writes;
  std::vector<std::string> lines;
};

class LoopbackLineTest : public ::testing::TestWithParam<LoopbackHandlerCase> {};

// A line is complete at its line feed, and one carriage return just before that is dropped.
// Writing "A\r\nB" yields "A" and holds "B" back until the next write brings "\n"; "a\r\r\n"
// yields "a\r".
TEST_P(LoopbackLineTest, HandlerSeesEachCompleteLine) {
  LoopbackByteStream stream(5);
  std::vector<std::string> seen;
  stream.setOnLine([&](const std::string& line, LoopbackByteStream&) { seen.push_back(line); });
  stream.open();
  for (const std::string& write : GetParam().writes)
    stream.write(nettest::bytesOf(write));
  EXPECT_EQ(seen, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackLineTest,
    ::testing::Values(
        LoopbackHandlerCase{"LineCompletedByALaterWrite", {"A\r\nB", "\n"}, {"A", "B"}},
        LoopbackHandlerCase{"BareLineFeed", {"x\n"}, {"x"}},
        LoopbackHandlerCase{"InnerCarriageReturnKept", {"a\rb\r\n"}, {"a\rb"}},
        LoopbackHandlerCase{"OnlyOneFinalCarriageReturnRemoved", {"a\r\r\n"}, {"a\r"}},
        LoopbackHandlerCase{"NoLineYet", {"partial"}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LoopbackByteStreamTest, ReplyFromTheHandlerIsThereWhenTheWriteReturns) {
  LoopbackByteStream stream(0.05);
  stream.setOnLine([](const std::string& line, LoopbackByteStream& server) {
    server.serverSend("OK " + line + "\r\n");
  });
  stream.open();
  stream.write(nettest::bytesOf("HELLO\r\n"));
  // The read asks for up to 100 bytes but returns the 10 that are there. The handler ran inside
  // write(), so no wait is needed.
  EXPECT_EQ(nettest::text(stream.read(100)), "OK HELLO\r\n");
  EXPECT_EQ(stream.writtenString(), "HELLO\r\n");
}

TEST(LoopbackByteStreamTest, StallsTimeOutOnceInTheirPlace) {
  const MailError timedOut = MailError::network(NetworkFailureKind::timeout, "read timed out");
  // A quiet spell comes after everything sent before it and before everything sent after it; it
  // costs one read, and the stream goes on. The second case stalls while a receive that an
  // earlier (real) time-out left waiting is still outstanding.
  for (bool receiveWaiting : {false, true}) {
    SCOPED_TRACE(receiveWaiting);
    LoopbackByteStream stream(receiveWaiting ? 0.01 : 5);
    stream.open();
    // Nothing has been sent yet, so this read runs into the real limit of 0.01 seconds and leaves
    // its receive outstanding.
    if (receiveWaiting) {
      EXPECT_EQ(nettest::failureOf([&] { stream.read(10); }), timedOut);
    }
    stream.serverSend("before\r\n");
    stream.serverStall();
    stream.serverSend("after\r\n");
    // All three items are already queued, yet the read stops at the stall and does not join
    // "before" and "after".
    EXPECT_EQ(nettest::text(stream.read(100)), "before\r\n");
    EXPECT_EQ(nettest::failureOf([&] { stream.read(100); }), timedOut);
    EXPECT_EQ(nettest::text(stream.read(100)), "after\r\n");
  }
}

TEST(LoopbackByteStreamTest, EmptyServerSendIsNotTheEndOfTheStream) {
  LoopbackByteStream stream(0.05);
  stream.open();
  stream.serverSend("");
  // An empty read result is how the end of the stream is reported, so an empty send must not
  // produce one; the read times out as if nothing had been sent.
  auto failure = nettest::failureOf([&] { stream.read(10); });
  ASSERT_TRUE(failure) << "an empty send must not end the stream";
  EXPECT_EQ(*failure, MailError::network(NetworkFailureKind::timeout, "read timed out"));
  stream.serverClose();
  EXPECT_TRUE(stream.read(10).empty());
}

TEST(LoopbackByteStreamTest, ArmedWriteFailureFiresOnlyForItsOwnWrite) {
  LoopbackByteStream stream(5);
  std::vector<std::string> seen;
  stream.setOnLine([&](const std::string& line, LoopbackByteStream&) { seen.push_back(line); });
  stream.open();
  const MailError refused = MailError::network(NetworkFailureKind::connectionLost, "write failed");
  stream.failNextWrite("DATA", refused);

  stream.write(nettest::bytesOf("DA")); // the pattern split over two writes never fires
  stream.write(nettest::bytesOf("TA\r\n"));
  auto failure = nettest::failureOf([&] { stream.write(nettest::bytesOf("DATA\r\n")); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, refused);
  stream.write(
      nettest::bytesOf("DATA\r\n")); // disarmed, and the failed write did not close the stream

  // Three copies are recorded but the handler saw two lines: the failed write still counts as
  // written, while its line never reaches the handler.
  EXPECT_EQ(stream.writtenString(), "DATA\r\nDATA\r\nDATA\r\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"DATA", "DATA"}));
  EXPECT_FALSE(stream.isClosed());
}

TEST(LoopbackByteStreamTest, OpenErrorClosesTheStream) {
  LoopbackByteStream stream(5);
  const MailError refused =
      MailError::network(NetworkFailureKind::connectionRefused, "connection refused");
  stream.setOpenError(refused);
  auto first = nettest::failureOf([&] { stream.open(); });
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, refused);
  EXPECT_TRUE(stream.isClosed());
  // Clearing the error does not revive the stream. The second open() fails because the stream is
  // closed, not with the earlier refusal.
  stream.setOpenError(std::nullopt);
  auto second = nettest::failureOf([&] { stream.open(); });
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, MailError::network(NetworkFailureKind::connectionLost, "stream closed"));
}

TEST(LoopbackByteStreamTest, UpgradeDropsWhatTheServerSentBefore) {
  LoopbackByteStream stream(5);
  stream.open();
  stream.serverSend("sent in plain text");
  // Bytes that arrived before the handshake must not be read as if they had come over TLS, so the
  // upgrade discards them.
  stream.upgradeToTLS("imap.example.com");
  stream.serverSend("sent over TLS");
  EXPECT_EQ(nettest::text(stream.read(100)), "sent over TLS");
  EXPECT_TRUE(stream.didUpgrade());
  EXPECT_EQ(stream.upgradeServerName(), "imap.example.com");
}

TEST(LoopbackByteStreamTest, FailedUpgradeClosesTheStream) {
  LoopbackByteStream stream(5);
  const MailError broken =
      MailError::tls(TLSFailureKind::handshakeFailed, "TLS handshake failed (-9810)");
  stream.setUpgradeError(broken);
  stream.open();
  auto failure = nettest::failureOf([&] { stream.upgradeToTLS("imap.example.com"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, broken);
  EXPECT_TRUE(stream.isClosed());
  // A failed handshake must not count as an upgrade, even though it was attempted.
  EXPECT_FALSE(stream.didUpgrade());
}

} // namespace
} // namespace zarodido
