#include "Net/LoopbackByteStream.h"
#include "Net/StreamReader.h"

#include "core/Net/NetTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

struct ReaderLineCase {
  const char* label;
  std::vector<std::string> chunks; // as the server sends them
  std::vector<std::string> lines;  // what readLine returns, in order
};

class StreamReaderLineTest : public ::testing::TestWithParam<ReaderLineCase> {};

TEST_P(StreamReaderLineTest, SplitsLines) {
  LoopbackByteStream stream(5);
  stream.open();
  for (const std::string& chunk : GetParam().chunks)
    stream.serverSend(chunk);
  StreamReader reader(stream);
  for (const std::string& expected : GetParam().lines)
    EXPECT_EQ(nettest::text(reader.readLine(100)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamReaderLineTest,
    ::testing::Values(
        ReaderLineCase{"BareLineFeed", {"a\n"}, {"a"}}, ReaderLineCase{"CRLF", {"a\r\n"}, {"a"}},
        ReaderLineCase{"EmptyLine", {"\r\n"}, {""}},
        ReaderLineCase{"InnerCarriageReturnIsData", {"a\rb\n"}, {"a\rb"}},
        ReaderLineCase{"OnlyOneCarriageReturnDropped", {"a\r\r\n"}, {"a\r"}},
        ReaderLineCase{"SplitAcrossChunks", {"ab", "c\r", "\nnext\r\n"}, {"abc", "next"}},
        ReaderLineCase{
            "SeveralLinesInOneChunk", {"one\r\ntwo\nthree\r\n"}, {"one", "two", "three"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StreamReaderTest, LineOfExactlyTheLimitIsReturnedOneMoreFails) {
  LoopbackByteStream stream(5);
  stream.open();
  stream.serverSend("abcd\r\nabcde\r\n");
  StreamReader reader(stream);
  EXPECT_EQ(nettest::text(reader.readLine(4)), "abcd");
  auto failure = nettest::failureOf([&] { reader.readLine(4); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure,
            MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "line too long"));
  // The buffer was left as it was.
  EXPECT_EQ(nettest::text(reader.readBytes(7)), "abcde\r\n");
}

TEST(StreamReaderTest, UnterminatedBytesOverTheLimitFailWithoutWaiting) {
  // Nothing more will come: a reader that waited for a line feed would end in the read time-out.
  LoopbackByteStream stream(5);
  stream.open();
  stream.serverSend("abcd\r");
  StreamReader reader(stream);
  auto failure = nettest::failureOf([&] { reader.readLine(4); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure,
            MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "line too long"));
}

TEST(StreamReaderTest, ReadBytesTakesExactCountsAcrossChunks) {
  LoopbackByteStream stream(0.05);
  stream.open();
  StreamReader reader(stream);
  EXPECT_TRUE(reader.readBytes(0).empty()) << "a count of 0 must not read (or it times out)";
  stream.serverSend("{5}\r\nab");
  stream.serverSend("cde)\r\n");
  EXPECT_EQ(nettest::text(reader.readLine(100)), "{5}");
  EXPECT_EQ(nettest::text(reader.readBytes(5)), "abcde");
  EXPECT_EQ(nettest::text(reader.readLine(100)), ")");
  EXPECT_EQ(reader.totalBytesRead(), 13);
}

TEST(StreamReaderTest, EndOfStreamIsTheServerClosing) {
  LoopbackByteStream stream(5);
  stream.open();
  stream.serverSend("partial");
  stream.serverClose();
  StreamReader reader(stream);
  auto failure = nettest::failureOf([&] { reader.readLine(100); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure,
            MailError::network(NetworkFailureKind::connectionLost, "connection closed by server"));
}

TEST(StreamReaderTest, LongRunsOfLinesSurviveCompaction) {
  // More than the compaction threshold of consumed bytes, arriving in one chunk.
  LoopbackByteStream stream(5);
  stream.open();
  std::string chunk;
  for (int i = 0; i < 20000; ++i)
    chunk += "* " + std::to_string(i) + " EXISTS\r\n";
  stream.serverSend(chunk);
  StreamReader reader(stream);
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(nettest::text(reader.readLine(100)), "* " + std::to_string(i) + " EXISTS");
}

} // namespace
} // namespace zarodido
