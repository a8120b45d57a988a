/*
 * Sends one request frame and returns the parsed reply, preferring a kept connection to a new one.
 * send() takes a descriptor from takeIdle() or connect(), runs the exchange on it and hands it to
 * keep() only after a clean reply; every other way out closes it. The lock covers just the idle
 * list, so exchanges on different connections can run at once.
 */
#include "MCPKit/MCPSocketLink.h"

#include "MCPKit/Frame.h"
#include "MCPKit/JSON.h"
#include "MCPKit/LinkExchange.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPLinkError.h"
#include "MCPKit/MCPSocketError.h"
#include "MCPKit/Posix.h"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace mcpkit {
namespace {

// Closes the descriptor however the exchange ends, unless it is kept.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0)
      ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Open and quiet: the app has neither closed its end nor sent anything unasked.
bool quiet(int fd) {
  // The zero wait makes this a snapshot: a hang-up, an error or unread bytes all count as not
  // quiet, and so does a failed poll (-1).
  pollfd watched{fd, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

} // namespace

MCPSocketLink::MCPSocketLink(std::string path, double timeout)
    : path_(std::move(path)), timeout_(timeout) {}

MCPSocketLink::~MCPSocketLink() {
  for (const Idle& idle : idle_)
    ::close(idle.fd);
}

int MCPSocketLink::connect() const {
  int fd;
  try {
    fd = Posix::connect(path_);
  } catch (const MCPSocketError& error) {
    if (error.kind() == MCPSocketError::Case::system && error.text() == "connect" &&
        (error.errorNumber() == ENOENT || error.errorNumber() == ENOTDIR ||
         error.errorNumber() == ECONNREFUSED))
      throw MCPLinkError::appNotRunning(path_);
    throw MCPLinkError::transport(error.what());
  }
  Posix::setTimeouts(fd, static_cast<long>(timeout_));
  return fd;
}

int MCPSocketLink::takeIdle() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<int> stale;
  int found = -1;
  {
    std::lock_guard guard(lock_);
    // Takes the newest first; a connection idle for exactly maxIdleSeconds is already stale.
    // Rejected ones leave the list here and are closed after the lock is released.
    while (found < 0 && !idle_.empty()) {
      const Idle idle = idle_.back();
      idle_.pop_back();
      if (now - idle.since < std::chrono::seconds(maxIdleSeconds) && quiet(idle.fd))
        found = idle.fd;
      else
        stale.push_back(idle.fd);
    }
  }
  for (const int fd : stale)
    ::close(fd);
  return found;
}

void MCPSocketLink::keep(int fd) {
  {
    std::lock_guard guard(lock_);
    if (idle_.size() < maxIdleConnections) {
      idle_.push_back(Idle{fd, std::chrono::steady_clock::now()});
      return;
    }
  }
  ::close(fd);
}

json::Value MCPSocketLink::send(const json::Value& request) {
  const std::string frame = Frame::encode(request);
  while (true) {
    const int kept = takeIdle();
    const bool reused = kept >= 0;
    // Owns the descriptor for this round, so a throw or a continue closes it. Only a reused
    // connection leads to another round; a failure on a fresh one throws.
    Descriptor connection{reused ? kept : connect()};
    const LinkExchange exchange = LinkExchange::run(connection.fd, frame, MCP::maxReplyBytes);
    switch (exchange.kind) {
    case LinkExchange::Kind::reply: {
      std::optional<json::Value> object = JSON::object(exchange.bytes);
      if (!object)
        throw MCPLinkError::malformedReply();
      // Bytes beyond the reply line mean the stream no longer pairs one reply with one request, so
      // such a connection is closed.
      if (!exchange.trailing)
        keep(connection.release());
      return std::move(*object);
    }
    case LinkExchange::Kind::writeFailed:
      // The app had closed a kept connection before this request reached it.
      if (reused && (exchange.error == EPIPE || exchange.error == ECONNRESET))
        continue;
      throw MCPLinkError::transport("write failed");
    case LinkExchange::Kind::noReply:
      // The app closed a kept connection with the request unread.
      if (reused && exchange.error == ECONNRESET)
        continue;
      throw MCPLinkError::transport("no reply from the app");
    }
  }
}

} // namespace mcpkit
