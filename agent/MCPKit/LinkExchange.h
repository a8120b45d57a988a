#pragma once

// One request and its reply over a connected stream socket, shared by the helper's links.

#include <cstddef>
#include <string>
#include <string_view>

namespace mcpkit {

struct LinkExchange {
  enum class Kind {
    /// A reply line came back (never empty).
    reply,
    /// The request could not be written and no reply was waiting.
    writeFailed,
    /// The request was written; no complete reply line came (end, read error, time-out, or a
    /// line over the limit).
    noReply,
  };
  Kind kind = Kind::noReply;
  std::string bytes;
  /// For writeFailed and noReply: the error number of the failed write or read, 0 for an end.
  int error = 0;
  /// For reply: bytes that followed the reply line, which a well-behaved app never sends.
  bool trailing = false;

  /// Writes `frame` (one line with its line feed) to fd and reads one reply line of at most
  /// maxReplyBytes. When the write fails because the app closed its end (EPIPE, ECONNRESET), the
  /// reply it may have sent before closing is still read: the app refuses a request over its
  /// limit ("Request too large.") and closes without reading the rest. Blocks as the socket's
  /// time-outs allow; never throws.
  static LinkExchange run(int fd, std::string_view frame, std::size_t maxReplyBytes);
};

} // namespace mcpkit
