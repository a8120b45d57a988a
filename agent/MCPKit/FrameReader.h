#pragma once

// Splits a stream connection into lines: the frames of the app socket. FrameBuffer holds the bytes
// read and not yet returned and cuts lines out of them, for whoever reads the bytes (the app's
// socket server reads without blocking, many connections on one thread); FrameReader reads them
// itself, 16384 bytes at a time, blocking as its descriptor does. Memory is bounded by the limit
// plus one read.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

namespace mcpkit {

struct FrameNext {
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
  Kind kind = Kind::end;
  std::string bytes;
  /// For readFailed: the error number of the read (EAGAIN for a receive time-out).
  int error = 0;
};

class FrameBuffer {
public:
  /// Lines of at most maxBytes bytes, the line feed not counted. A carriage return before the line
  /// feed stays in the frame.
  explicit FrameBuffer(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  /// Room for `count` more bytes at the end, to read into; commit() then keeps the bytes read.
  char* prepare(std::size_t count);
  void commit(std::size_t count);

  /// The next line (kind frame), tooLarge, or none while the bytes held make no whole line yet.
  std::optional<FrameNext> take();

  /// Bytes held past the last line returned (the start of another line).
  std::size_t size() const { return buffer_.size(); }
  /// Makes room for `bytes` in all, so that reading up to them allocates nothing more.
  void reserve(std::size_t bytes) { buffer_.reserve(bytes); }
  /// Gives the memory back while nothing is held.
  void releaseIfEmpty();

private:
  std::size_t maxBytes_;
  std::string buffer_;
  /// Bytes of buffer_ already searched for a line feed.
  std::size_t scanned_ = 0;
  /// The room the last prepare() added.
  std::size_t prepared_ = 0;
};

class FrameReader {
public:
  using Kind = FrameNext::Kind;
  using Next = FrameNext;

  static constexpr std::size_t readSize = 16384;

  /// Reads from fd (not owned) lines of at most maxBytes bytes, the line feed not counted. A
  /// carriage return before the line feed stays in the frame.
  FrameReader(int fd, std::size_t maxBytes) : fd_(fd), buffer_(maxBytes) {}

  /// The next line. Reads interrupted by a signal are repeated. Blocks in read(2) as the
  /// descriptor does (its receive time-out, if any, gives readFailed).
  Next next();

  /// Bytes read past the last line returned (the start of another line).
  std::size_t buffered() const { return buffer_.size(); }

private:
  int fd_;
  FrameBuffer buffer_;
};

std::ostream& operator<<(std::ostream& out, FrameNext::Kind kind);

} // namespace mcpkit
