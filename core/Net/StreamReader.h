#pragma once

#include "Contracts/ByteStream.h"
#include "Support/Concurrency/LockLevels.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zarodido {

/// Reads CRLF- or LF-terminated lines and exact byte counts from a ByteStream, refilling 16384
/// bytes at a time. The stream must outlive the reader. One caller at a time.
class StreamReader {
public:
  explicit StreamReader(ByteStream& stream) : stream_(stream) {}

  /// One line without its terminator: a line feed ends a line, and one carriage return right before
  /// it is dropped; a carriage return elsewhere is data. Throws protocolViolation responseTooLarge
  /// "line too long" when the line, or the unterminated bytes buffered so far, exceed maxBytes (the
  /// buffer is left as it was); network connectionLost "connection closed by server" when the
  /// stream ends first; and whatever the stream's read throws.
  std::vector<uint8_t> readLine(int64_t maxBytes);

  /// Exactly count bytes (none for a count of 0 or below). Throws as readLine does when the stream
  /// ends or fails first. The caller bounds count.
  std::vector<uint8_t> readBytes(int64_t count);

  /// readLine() appending the line to out (one copy, no allocation of its own); returns the
  /// line's length. On any failure out is left as it was and nothing is consumed.
  std::size_t readLineInto(int64_t maxBytes, std::vector<uint8_t>& out);
  /// readBytes() appending to out; on failure out is left as it was and nothing is consumed.
  void readBytesInto(int64_t count, std::vector<uint8_t>& out);

  /// Reads one line as readLine() does and drops it, holding no more of it than the reader's
  /// buffer already does (bytes are let go as they are scanned): for a line too long to keep.
  /// Returns the line's length without its terminator; head gets its first `keep` bytes and tail
  /// its last `keep` (each all of the line when it is shorter). Throws "line too long" once more
  /// than maxBytes bytes have gone by without a line feed, and as readLine() when the stream ends
  /// or fails; what was read before such a failure is gone, so the stream is then out of step.
  int64_t discardLine(int64_t maxBytes, std::size_t keep, std::vector<uint8_t>& head,
                      std::vector<uint8_t>& tail);
  /// Reads and drops exactly count bytes (none for 0 or below), holding at most one refill.
  /// Throws as readBytes() does; the bytes read before a failure are gone.
  void discardBytes(int64_t count);

  /// Every byte received from the stream so far.
  int64_t totalBytesRead() const { return totalBytesRead_; }

private:
  void refill();
  void compact();

  ByteStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  // Where the line-feed scan resumes, so that no byte is scanned twice.
  size_t scanned_ = 0;
  int64_t totalBytesRead_ = 0;
};

/// Readies a protocol session's stream and reader for a new connect. With a provider: a fresh,
/// unopened stream from it and a reader over that, swapped in under streamLock so that a close
/// from another thread meets either the old stream or the new one. Without: a new reader over the
/// old stream (which refuses to reopen once closed). Whatever the provider throws passes through.
void renewSessionStream(const std::function<std::unique_ptr<ByteStream>()>& provider,
                        LeafMutex& streamLock, std::shared_ptr<ByteStream>& stream,
                        std::unique_ptr<StreamReader>& reader);

} // namespace zarodido
