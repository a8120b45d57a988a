/*
 * Feeds byte streams to FrameReader, mostly through a connected Unix socket pair, and checks the
 * frames and the kind of result that ends them. The tests that need several frames collect them
 * with readAll, which stops at the first result that is not a frame. Writing runs on a second
 * thread beside the reading one, and that thread must close its end, since the end of input is
 * what lets the reading finish.
 */
#include "MCPKit/FrameReader.h"
#include "MCPKit/Posix.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace mcpkit {
namespace {

// A connected socket pair; the test writes into `writer`, the reader reads `reader`.
struct Pair {
  int reader = -1;
  // Holds -1 once closed, so the destructor does not close a number that may by then belong to
  // another descriptor.
  int writer = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw std::runtime_error("socketpair");
    reader = fds[0];
    writer = fds[1];
  }
  ~Pair() {
    ::close(reader);
    if (writer >= 0)
      ::close(writer);
  }
  void closeWriter() {
    ::close(writer);
    writer = -1;
  }
};

// The last element is the result that stopped the loop, so a stream of two frames gives three
// elements. It blocks for as long as the writer stays open and silent.
std::vector<FrameReader::Next> readAll(int fd, std::size_t max) {
  FrameReader reader(fd, max);
  std::vector<FrameReader::Next> out;
  for (;;) {
    FrameReader::Next next = reader.next();
    out.push_back(next);
    if (next.kind != FrameReader::Kind::frame)
      return out;
  }
}

TEST(FrameReader, AFrameCutAtEveryByteComesOutWhole) {
  const std::string stream = "{\"op\":\"hello\"}\n\n{\"op\":\"bye\"}\r\n";
  // Runs to stream.size() inclusive: cut 0 leaves everything to the thread, the last cut leaves it
  // only the close.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Pair pair;
    ASSERT_TRUE(Posix::writeAll(pair.writer, stream.substr(0, cut)));
    std::thread rest([&] {
      Posix::writeAll(pair.writer, stream.substr(cut));
      pair.closeWriter();
    });
    const std::vector<FrameReader::Next> got = readAll(pair.reader, 1024);
    rest.join();
    ASSERT_EQ(got.size(), 3u) << "cut at " << cut;
    EXPECT_EQ(got[0].bytes, "{\"op\":\"hello\"}");
    // The empty line is skipped; a carriage return before the line feed stays in the frame.
    EXPECT_EQ(got[1].bytes, "{\"op\":\"bye\"}\r");
    EXPECT_EQ(got[2].kind, FrameReader::Kind::end);
  }
}

TEST(FrameReader, ASlowWriterOneByteAtATimeGivesTheSameFrames) {
  std::string frame(100000, 'a');
  frame += "\nsecond\n";
  Pair pair;
  std::thread writer([&] {
    // 100,008 separate writes, so the long frame has to be put together from many reads.
    for (char c : frame)
      Posix::writeAll(pair.writer, std::string(1, c));
    pair.closeWriter();
  });
  const std::vector<FrameReader::Next> got = readAll(pair.reader, 200000);
  writer.join();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].bytes.size(), 100000u);
  EXPECT_EQ(got[1].bytes, "second");
}

TEST(FrameReader, LimitsCountTheLineWithoutItsLineFeed) {
  struct Case {
    std::string stream;
    std::size_t max;
    FrameReader::Kind first;
  };
  const std::vector<Case> cases = {
      {std::string(64, 'x') + "\n", 64, FrameReader::Kind::frame},
      {std::string(65, 'x') + "\n", 64, FrameReader::Kind::tooLarge},
      // No line feed at all: refused once more than the limit is buffered, without waiting for it.
      {std::string(40000, 'x'), 20000, FrameReader::Kind::tooLarge},
      // A partial line at the end of input is dropped.
      {"partial", 64, FrameReader::Kind::end},
  };
  for (const Case& c : cases) {
    Pair pair;
    std::thread writer([&] {
      Posix::writeAll(pair.writer, c.stream);
      pair.closeWriter();
    });
    FrameReader reader(pair.reader, c.max);
    EXPECT_EQ(reader.next().kind, c.first) << c.stream.size() << " bytes, limit " << c.max;
    writer.join();
  }
}

TEST(FrameReader, GarbageBytesAreFramesLikeAnyOther) {
  // The fixed seed yields the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string garbage;
  for (int i = 0; i < 5000; ++i)
    garbage += static_cast<char>(random() % 256);
  Pair pair;
  std::thread writer([&] {
    Posix::writeAll(pair.writer, garbage + "\n");
    pair.closeWriter();
  });
  const std::vector<FrameReader::Next> got = readAll(pair.reader, 10000);
  writer.join();
  std::string joined;
  for (const auto& next : got)
    if (next.kind == FrameReader::Kind::frame)
      joined += next.bytes + "\n";
  std::string expected;
  std::size_t start = 0;
  const std::string all = garbage + "\n";
  // Splits the input independently of the reader, dropping empty lines: "a\n\nb\n" becomes
  // "a\nb\n".
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == '\n') {
      if (i > start)
        expected += all.substr(start, i - start) + "\n";
      start = i + 1;
    }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(got.back().kind, FrameReader::Kind::end);
}

TEST(FrameReader, AReadErrorEndsTheStream) {
  // Descriptor -1 makes read fail, which must be told apart from a normal end.
  FrameReader reader(-1, 100);
  EXPECT_EQ(reader.next().kind, FrameReader::Kind::readFailed);
}

} // namespace
} // namespace mcpkit
