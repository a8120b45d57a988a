#pragma once

// What the agent-access benchmarks share: a bare Unix-socket server that answers every request
// line with a prepared reply, one raw round trip to it, and percentiles of latencies.

#include "MCPKit/FrameReader.h"
#include "MCPKit/MCP.h"
#include "MCPKit/Posix.h"
#include "agent/MCPKit/MCPKitTestSupport.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mcpkit::bench {

// The bare side: accepts, reads one line per request and writes the prepared reply.
struct BareServer {
  test::TempDir temp;
  std::string path;
  std::string reply;
  int listenFD = -1;
  std::thread acceptor;
  std::atomic<bool> running = true;
  std::vector<std::thread> connections;
  std::mutex lock;

  explicit BareServer(std::string replyLine) : reply(std::move(replyLine)) {
    path = (temp / "bare.sock").string();
    listenFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Posix::address(path);
    ::bind(listenFD, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listenFD, 128);
    acceptor = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
          return;
        std::lock_guard guard(lock);
        connections.emplace_back([this, fd] {
          FrameReader reader(fd, MCP::maxFrameBytes);
          while (reader.next().kind == FrameReader::Kind::frame)
            if (!Posix::writeAll(fd, reply))
              break;
          ::close(fd);
        });
      }
    });
  }
  ~BareServer() {
    ::shutdown(listenFD, SHUT_RDWR);
    ::close(listenFD);
    acceptor.join();
    for (auto& thread : connections)
      thread.join();
  }
};

// One round trip of raw bytes over a fresh connection, as the helper's link makes it.
inline void bareRoundTrip(const std::string& path, const std::string& request) {
  const int fd = Posix::connect(path);
  Posix::writeAll(fd, request);
  FrameReader reader(fd, MCP::maxReplyBytes);
  benchmark::DoNotOptimize(reader.next());
  ::close(fd);
}

struct Latencies {
  double p50 = 0;
  double p99 = 0;
};

inline Latencies percentiles(std::vector<double> all) {
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) {
    return all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))];
  };
  return {at(0.50), at(0.99)};
}

} // namespace mcpkit::bench
