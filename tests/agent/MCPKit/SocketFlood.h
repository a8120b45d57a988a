#pragma once

// A local peer that asks a lot of the app socket: many connections that each send a line and never
// end it, and many that send long lines at once; and this process's own memory and thread counts,
// as the kernel reports them, to see what the serving side holds meanwhile. Header-only; shared by
// the library's socket tests, the app's runtime tests and the benchmark.

#include "MCPKit/MCPSocketError.h"
#include "MCPKit/Posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace mcpkit::test {

/// A field of /proc/self/status: kB fields ("VmRSS", "VmHWM") in bytes, others ("Threads") as they
/// are; -1 when absent.
inline int64_t processStatus(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) {
      const int64_t value = std::stoll(line.substr(field.size() + 1));
      return line.find("kB") != std::string::npos ? value * 1024 : value;
    }
  return -1;
}

/// Starts the peak resident size (VmHWM) again from the present one.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// Raises this process's limit of open descriptors so that `count` more fit (up to the hard
/// limit); whether they do.
inline bool roomForDescriptors(std::size_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return false;
  const rlim_t wanted = std::max<rlim_t>(limit.rlim_cur, count + 256);
  if (wanted > limit.rlim_cur) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur >= count + 256;
}

class SocketFlood {
public:
  explicit SocketFlood(std::string path) : path_(std::move(path)) {}
  ~SocketFlood() { closeAll(); }
  SocketFlood(const SocketFlood&) = delete;
  SocketFlood& operator=(const SocketFlood&) = delete;

  /// Opens `count` connections one after another, each sending as much of a line of `bytes` bytes
  /// without its line feed as the socket takes at once; they stay open. Returns how many opened.
  std::size_t holdUnfinishedLines(std::size_t count, std::size_t bytes) {
    const std::string line(bytes, 'x');
    std::size_t opened = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = open();
      if (fd < 0)
        continue;
      ++opened;
      held_.push_back(fd);
      (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return opened;
  }

  /// Opens `count` connections at once, each sending `line` and a line feed, and drives them until
  /// each has been answered (a whole reply line) or closed by the app; `watch` runs between
  /// rounds. Returns how many were answered.
  std::size_t sendLines(std::size_t count, const std::string& line,
                        const std::function<void()>& watch = {}) {
    struct Sender {
      int fd;
      std::size_t sent = 0;
      std::string reply;
      bool done = false;
    };
    const std::string bytes = line + "\n";
    std::vector<Sender> senders;
    for (std::size_t i = 0; i < count; ++i)
      if (const int fd = open(); fd >= 0)
        senders.push_back({fd, 0, std::string(), false});
    std::size_t answered = 0;
    for (;;) {
      std::vector<pollfd> watched;
      std::vector<Sender*> owners;
      for (Sender& s : senders)
        if (!s.done) {
          watched.push_back({s.fd, static_cast<short>(s.sent < bytes.size() ? POLLOUT : POLLIN), 0});
          owners.push_back(&s);
        }
      if (watched.empty())
        break;
      if (watch)
        watch();
      if (::poll(watched.data(), watched.size(), 1000) < 0)
        continue;
      for (std::size_t i = 0; i < watched.size(); ++i) {
        Sender& s = *owners[i];
        if (watched[i].revents == 0)
          continue;
        if (s.sent < bytes.size()) {
          const ssize_t n = ::send(s.fd, bytes.data() + s.sent, bytes.size() - s.sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0)
            s.sent += static_cast<std::size_t>(n);
          else if (n < 0 && errno != EAGAIN && errno != EINTR)
            s.done = true; // closed by the app
          continue;
        }
        char chunk[4096];
        const ssize_t n = ::recv(s.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
          s.reply.append(chunk, static_cast<std::size_t>(n));
          if (s.reply.find('\n') != std::string::npos) {
            s.done = true;
            ++answered;
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          s.done = true;
        }
      }
    }
    for (Sender& s : senders)
      ::close(s.fd);
    return answered;
  }

  void closeAll() {
    for (const int fd : held_)
      ::close(fd);
    held_.clear();
  }

  std::size_t holding() const { return held_.size(); }

private:
  int open() {
    try {
      const int fd = Posix::connect(path_);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      return fd;
    } catch (const MCPSocketError&) {
      return -1;
    }
  }

  std::string path_;
  std::vector<int> held_;
};

} // namespace mcpkit::test
