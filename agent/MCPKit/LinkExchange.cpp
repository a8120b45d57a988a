#include "MCPKit/LinkExchange.h"

#include "MCPKit/FrameReader.h"
#include "MCPKit/Posix.h"

#include <cerrno>

namespace mcpkit {

LinkExchange LinkExchange::run(int fd, std::string_view frame, std::size_t maxReplyBytes) {
  const bool written = Posix::writeAll(fd, frame);
  const int writeError = written ? 0 : errno;
  // A write that timed out or failed otherwise leaves the app's end open: nothing is waiting.
  if (!written && writeError != EPIPE && writeError != ECONNRESET)
    return {Kind::writeFailed, {}, writeError, false};
  FrameReader reader(fd, maxReplyBytes);
  FrameReader::Next next = reader.next();
  if (next.kind == FrameReader::Kind::frame)
    return {Kind::reply, std::move(next.bytes), 0, reader.buffered() > 0};
  if (!written)
    return {Kind::writeFailed, {}, writeError, false};
  return {Kind::noReply, {}, next.kind == FrameReader::Kind::readFailed ? next.error : 0, false};
}

} // namespace mcpkit
