#pragma once

// The small socket functions both ends of the app socket share.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>

namespace mcpkit {

struct Posix {
  /// The longest socket path, in UTF-8 bytes.
  static constexpr std::size_t maxSocketPathBytes = 103;

  /// The Unix-domain address of path. Throws MCPSocketError::pathTooLong for more than 103 bytes.
  static sockaddr_un address(std::string_view path);

  /// A connected, close-on-exec stream socket to path whose peer runs as this process's effective
  /// user. Throws MCPSocketError: pathTooLong; system "socket" or "connect" with the error number;
  /// system "peer" with 1 when the peer's credentials cannot be read or name another user.
  static int connect(std::string_view path);

  /// Writes every byte, repeating writes interrupted by a signal. A socket never raises SIGPIPE.
  /// False on any other error or when a write writes nothing; true at once for empty data.
  static bool writeAll(int fd, std::string_view bytes);

  /// The user id of the process at the other end of a Unix-domain socket; none when the kernel
  /// cannot say.
  static std::optional<uid_t> peerUID(int fd);

  /// Sets both the send and the receive time-out of a socket to whole seconds (0 waits forever).
  static void setTimeouts(int fd, long seconds);
};

} // namespace mcpkit
