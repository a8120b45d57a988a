#include "MCPKit/FrameReader.h"

#include <unistd.h>

#include <cerrno>

namespace mcpkit {

FrameReader::FrameReader(int fd, std::size_t maxBytes) : fd_(fd), maxBytes_(maxBytes) {}

FrameReader::Next FrameReader::next() {
  for (;;) {
    const std::size_t lineFeed = buffer_.find('\n', scanned_);
    if (lineFeed == std::string::npos) {
      scanned_ = buffer_.size();
      if (buffer_.size() > maxBytes_)
        return {Kind::tooLarge, {}};
      char chunk[readSize];
      ssize_t n;
      do {
        n = ::read(fd_, chunk, sizeof chunk);
      } while (n < 0 && errno == EINTR);
      if (n < 0)
        return {Kind::readFailed, {}, errno};
      if (n == 0)
        return {Kind::end, {}};
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    std::string line = buffer_.substr(0, lineFeed);
    buffer_.erase(0, lineFeed + 1);
    scanned_ = 0;
    if (line.size() > maxBytes_)
      return {Kind::tooLarge, {}};
    if (line.empty())
      continue;
    return {Kind::frame, std::move(line)};
  }
}

std::ostream& operator<<(std::ostream& out, FrameReader::Kind kind) {
  switch (kind) {
  case FrameReader::Kind::frame:
    return out << "frame";
  case FrameReader::Kind::end:
    return out << "end";
  case FrameReader::Kind::readFailed:
    return out << "readFailed";
  case FrameReader::Kind::tooLarge:
    return out << "tooLarge";
  }
  return out;
}

} // namespace mcpkit
