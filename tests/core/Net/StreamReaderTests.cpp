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

// A line too long to keep is read through and let go: its length, first and last bytes come back
// and the next line reads as usual; the reader never holds the line, however it arrives. Bytes
// of a literal are dropped the same way.
TEST(StreamReaderTest, LinesAndBytesTooLongToKeepAreReadThroughAndLetGo) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    int64_t length;
    std::string head;
    std::string tail;
  };
  const std::string big = "* 1 FETCH (FLAGS (" + std::string(200000, 'k') + ") UID 5 {12}";
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < big.size(); at += 7001)
    pieces.push_back(big.substr(at, 7001));
  pieces.back() += "\r";
  pieces.push_back("\nnext\r\n");
  const std::vector<Case> cases = {
      {"in one chunk",
       {big + "\r\nnext\r\n"},
       static_cast<int64_t>(big.size()),
       "* 1 FETCH ",
       "UID 5 {12}"},
      {"in many chunks, the CR and LF apart", pieces, static_cast<int64_t>(big.size()),
       "* 1 FETCH ", "UID 5 {12}"},
      {"shorter than the ends kept", {"ab\r\nnext\n"}, 2, "ab", "ab"},
      {"empty", {"\nnext\n"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackByteStream stream(5);
    stream.open();
    for (const std::string& chunk : c.chunks)
      stream.serverSend(chunk);
    StreamReader reader(stream);
    std::vector<uint8_t> head;
    std::vector<uint8_t> tail;
    EXPECT_EQ(reader.discardLine(1 << 20, 10, head, tail), c.length);
    EXPECT_EQ(nettest::text(head), c.head);
    EXPECT_EQ(nettest::text(tail), c.tail);
    EXPECT_EQ(nettest::text(reader.readLine(100)), "next");
  }

  LoopbackByteStream stream(5);
  stream.open();
  stream.serverSend(std::string(100000, 'x'));
  stream.serverSend("tail)\r\n");
  StreamReader reader(stream);
  reader.discardBytes(100002);
  EXPECT_EQ(nettest::text(reader.readLine(100)), "il)");
  EXPECT_EQ(reader.totalBytesRead(), 100007);
}

// A line longer than the bound fails once the bound has gone by, without waiting for its end (a
// line of exactly the bound passes, its CR LF split from it).
TEST(StreamReaderTest, ALineDroppedPastItsBoundFails) {
  LoopbackByteStream stream(5);
  stream.open();
  stream.serverSend("abcd\r");
  stream.serverSend("\nabcdef");
  StreamReader reader(stream);
  std::vector<uint8_t> head;
  std::vector<uint8_t> tail;
  EXPECT_EQ(reader.discardLine(4, 8, head, tail), 4);
  auto failure = nettest::failureOf([&] { reader.discardLine(4, 8, head, tail); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure,
            MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "line too long"));
}

} // namespace
} // namespace zarodido
