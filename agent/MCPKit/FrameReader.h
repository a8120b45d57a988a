#pragma once

// Splits a stream connection into lines: the frames of the app socket. Reads 16384 bytes at a
// time and keeps what follows a line for the next call. Memory is bounded by the limit plus one
// read.

#include <cstddef>
#include <ostream>
#include <string>

namespace mcpkit {

class FrameReader {
public:
  enum class Kind {
    /// One line without its line feed; never empty (empty lines are skipped).
    frame,
    /// The peer closed; a partial line is dropped.
    end,
    /// A read failed (a receive time-out included).
    readFailed,
    /// A line, or buffered bytes without a line feed, longer than the limit.
    tooLarge,
  };

  struct Next {
    Kind kind = Kind::end;
    std::string bytes;
    /// For readFailed: the error number of the read (EAGAIN for a receive time-out).
    int error = 0;
  };

  static constexpr std::size_t readSize = 16384;

  /// Reads from fd (not owned) lines of at most maxBytes bytes, the line feed not counted. A
  /// carriage return before the line feed stays in the frame.
  FrameReader(int fd, std::size_t maxBytes);

  /// The next line. Reads interrupted by a signal are repeated. Blocks in read(2) as the
  /// descriptor does (its receive time-out, if any, gives readFailed).
  Next next();

  /// Bytes read past the last line returned (the start of another line).
  std::size_t buffered() const { return buffer_.size(); }

private:
  int fd_;
  std::size_t maxBytes_;
  std::string buffer_;
  /// Bytes of buffer_ already searched for a line feed.
  std::size_t scanned_ = 0;
};

std::ostream& operator<<(std::ostream& out, FrameReader::Kind kind);

} // namespace mcpkit
