/*
 * Collects raw bytes in one string and cuts lines from its front, reading from the descriptor only
 * when no whole line is held. Each prepare() is paired with a commit(), and take() is called
 * between such pairs, not inside one.
 */
#include "MCPKit/FrameReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mcpkit {

char* FrameBuffer::prepare(std::size_t count) {
  const std::size_t held = buffer_.size();
  buffer_.resize(held + count);
  prepared_ = count;
  return buffer_.data() + held;
}

// With 10 bytes held, prepare(16384) grows the buffer to 16394 and commit(100) leaves 110. A count
// of 0 restores the old size.
void FrameBuffer::commit(std::size_t count) {
  // prepare() grew the buffer by the room asked for; the part not read goes again.
  buffer_.resize(buffer_.size() - prepared_ + std::min(count, prepared_));
  prepared_ = 0;
}

std::optional<FrameNext> FrameBuffer::take() {
  for (;;) {
    const std::size_t lineFeed = buffer_.find('\n', scanned_);
    if (lineFeed == std::string::npos) {
      // The next search starts at the new bytes, so a long line arriving in pieces is not
      // rescanned. An oversized unfinished line stays in the buffer, and tooLarge is returned
      // again on the next call.
      scanned_ = buffer_.size();
      if (buffer_.size() > maxBytes_)
        return FrameNext{FrameNext::Kind::tooLarge, {}, 0};
      return std::nullopt;
    }
    std::string line;
    if (lineFeed + 1 == buffer_.size()) {
      // The line is all there is: it takes the buffer's memory instead of a copy.
      line = std::move(buffer_);
      line.resize(lineFeed);
      buffer_ = std::string();
    } else {
      line.assign(buffer_, 0, lineFeed);
      buffer_.erase(0, lineFeed + 1);
    }
    scanned_ = 0;
    // This oversized line has already been cut out, so the following call goes on with the line
    // after it.
    if (line.size() > maxBytes_)
      return FrameNext{FrameNext::Kind::tooLarge, {}, 0};
    if (line.empty())
      continue;
    return FrameNext{FrameNext::Kind::frame, std::move(line), 0};
  }
}

void FrameBuffer::releaseIfEmpty() {
  if (buffer_.empty())
    std::string().swap(buffer_);
}

FrameReader::Next FrameReader::next() {
  for (;;) {
    if (std::optional<Next> line = buffer_.take())
      return std::move(*line);
    char* room = buffer_.prepare(readSize);
    ssize_t n;
    do {
      n = ::read(fd_, room, readSize);
    } while (n < 0 && errno == EINTR);
    // Saved before commit(), since later calls may change errno.
    const int error = errno;
    buffer_.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n < 0)
      return {Kind::readFailed, {}, error};
    if (n == 0)
      return {Kind::end, {}};
  }
}

std::ostream& operator<<(std::ostream& out, FrameNext::Kind kind) {
  switch (kind) {
  case FrameNext::Kind::frame:
    return out << "frame";
  case FrameNext::Kind::end:
    return out << "end";
  case FrameNext::Kind::readFailed:
    return out << "readFailed";
  case FrameNext::Kind::tooLarge:
    return out << "tooLarge";
  }
  return out;
}

} // namespace mcpkit
