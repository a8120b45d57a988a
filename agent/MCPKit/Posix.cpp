/*
 * Opens and checks Unix-domain stream sockets and writes to descriptors. connect builds its target
 * with address and accepts the connection only after peerUID reports this process's effective
 * user. Setup failures are thrown, while writeAll and peerUID report theirs in the return value.
 */
#include "MCPKit/Posix.h"

#include "MCPKit/MCPSocketError.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mcpkit {

sockaddr_un Posix::address(std::string_view path) {
  // Checked before the copy, whose length it bounds: 103 bytes and the ending NUL take 104 of
  // sun_path.
  if (path.size() > maxSocketPathBytes)
    throw MCPSocketError::pathTooLong();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  address.sun_path[path.size()] = '\0';
  return address;
}

int Posix::connect(std::string_view path) {
  const sockaddr_un target = address(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw MCPSocketError::system("socket", errno);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw MCPSocketError::system("connect", error);
  }
  const std::optional<uid_t> peer = peerUID(fd);
  // An unreadable peer counts as a foreign one; either way the descriptor is closed here, since
  // the caller never receives it.
  if (!peer || *peer != ::geteuid()) {
    ::close(fd);
    throw MCPSocketError::system("peer", 1);
  }
  return fd;
}

bool Posix::writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  bool socket = true;
  while (done < bytes.size()) {
    ssize_t n;
    if (socket) {
      n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) {
        // Not a socket: the same bytes go out again through write, as done has not moved.
        socket = false;
        continue;
      }
    } else {
      n = ::write(fd, bytes.data() + done, bytes.size() - done);
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    // A short write moves done on and the loop sends the rest; after a false return, part of the
    // data may already be written.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<uid_t> Posix::peerUID(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

void Posix::setTimeouts(int fd, long seconds) {
  timeval value{};
  value.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

} // namespace mcpkit
