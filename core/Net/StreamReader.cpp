/*
 * Cuts a byte stream into lines and counted blocks through one buffer, in which start_ marks the
 * first unread byte and scanned_ how far the search for a line feed has got. The keeping reads
 * wait until a whole line or block is buffered, copy it out and only then move start_, so a
 * failure leaves the buffered bytes in place. The discarding reads move start_ as the bytes go by,
 * which bounds memory but loses the place on failure. Refilling appends at the end, and compacting
 * shifts both marks together.
 */
#include "Net/StreamReader.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zarodido {

namespace {

constexpr int64_t streamReaderRefillBytes = 16384;
constexpr size_t streamReaderCompactThreshold = 65536;

MailError streamReaderLineTooLong() {
  return MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "line too long");
}

} // namespace

std::vector<uint8_t> StreamReader::readLine(int64_t maxBytes) {
  std::vector<uint8_t> line;
  readLineInto(maxBytes, line);
  return line;
}

std::size_t StreamReader::readLineInto(int64_t maxBytes, std::vector<uint8_t>& out) {
  // A negative maximum acts as 0, which lets only empty lines through, instead of turning into a
  // huge unsigned limit.
  const size_t limit = maxBytes < 0 ? 0 : static_cast<size_t>(maxBytes);
  for (;;) {
    size_t from = std::max(scanned_, start_);
    const uint8_t* base = buffer_.data();
    const void* found =
        from < buffer_.size() ? std::memchr(base + from, '\n', buffer_.size() - from) : nullptr;
    if (found) {
      size_t i = static_cast<size_t>(static_cast<const uint8_t*>(found) - base);
      // The test against start_ keeps the look back inside this line: in an empty line i equals
      // start_, and the byte before it is already consumed. With start_ at 0 and "ab", CR, LF
      // buffered, i is 3 and end is 2.
      size_t end = (i > start_ && buffer_[i - 1] == '\r') ? i - 1 : i;
      if (end - start_ > limit)
        throw streamReaderLineTooLong();
      size_t length = end - start_;
      out.insert(out.end(), buffer_.begin() + static_cast<ptrdiff_t>(start_),
                 buffer_.begin() + static_cast<ptrdiff_t>(end));
      start_ = i + 1;
      scanned_ = start_;
      compact();
      return length;
    }
    scanned_ = buffer_.size();
    if (buffer_.size() - start_ > limit)
      throw streamReaderLineTooLong();
    refill();
  }
}

std::vector<uint8_t> StreamReader::readBytes(int64_t count) {
  std::vector<uint8_t> out;
  readBytesInto(count, out);
  return out;
}

void StreamReader::readBytesInto(int64_t count, std::vector<uint8_t>& out) {
  if (count <= 0)
    return;
  const auto n = static_cast<size_t>(count);
  // One allocation for a long literal instead of one per doubling, but never much ahead of the
  // bytes a server actually sends: an announced size alone reserves at most 4 MiB.
  constexpr size_t reserveAhead = 4u << 20;
  // The extra refill of room is for the last chunk, which can run past the block. A count of 10
  // MiB on an empty buffer reserves 4 MiB plus 16384 bytes, and the vector grows by itself beyond
  // that.
  if (buffer_.size() - start_ < n)
    buffer_.reserve(start_ + std::min(n, reserveAhead) + streamReaderRefillBytes);
  while (buffer_.size() - start_ < n)
    refill();
  out.insert(out.end(), buffer_.begin() + static_cast<ptrdiff_t>(start_),
             buffer_.begin() + static_cast<ptrdiff_t>(start_ + n));
  start_ += n;
  // An earlier line search may have passed the end of this block without finding a line feed, so
  // the further mark stays valid.
  scanned_ = std::max(scanned_, start_);
  compact();
}
int64_t StreamReader::discardLine(int64_t maxBytes, std::size_t keep, std::vector<uint8_t>& head,
                                  std::vector<uint8_t>& tail) {
  head.clear();
  tail.clear();
  // The bytes of the line gone by so far (a final carriage return included until the line feed
  // shows whether it ends the line) and the last keep + 1 of them.
  int64_t length = 0;
  std::vector<uint8_t> window;
  // Records a span before it is let go. The window holds one byte more than keep because its last
  // byte may turn out to be the terminator's carriage return: with keep 3, "abcdef" and CR leave
  // "abc" in head and "def" plus CR in the window, still three bytes once the CR is popped.
  auto take = [&](std::size_t from, std::size_t to) {
    const std::size_t count = to - from;
    if (head.size() < keep) {
      const std::size_t more = std::min(keep - head.size(), count);
      head.insert(head.end(), buffer_.begin() + static_cast<ptrdiff_t>(from),
                  buffer_.begin() + static_cast<ptrdiff_t>(from + more));
    }
    const std::size_t last = std::min(count, keep + 1);
    window.insert(window.end(), buffer_.begin() + static_cast<ptrdiff_t>(to - last),
                  buffer_.begin() + static_cast<ptrdiff_t>(to));
    if (window.size() > keep + 1)
      window.erase(window.begin(), window.end() - static_cast<ptrdiff_t>(keep + 1));
    length += static_cast<int64_t>(count);
  };
  for (;;) {
    const std::size_t from = std::max(scanned_, start_);
    const uint8_t* base = buffer_.data();
    const void* found =
        from < buffer_.size() ? std::memchr(base + from, '\n', buffer_.size() - from) : nullptr;
    if (found) {
      const auto i = static_cast<size_t>(static_cast<const uint8_t*>(found) - base);
      // This has to come before compact(), which erases the bytes these indexes refer to.
      take(start_, i);
      start_ = i + 1;
      scanned_ = start_;
      compact();
      if (!window.empty() && window.back() == '\r') {
        window.pop_back();
        --length;
      }
      if (length > maxBytes)
        throw streamReaderLineTooLong();
      // A short line can leave its carriage return in head too: with keep 8, "hi" and CR put 3
      // bytes there while length is 2.
      if (head.size() > static_cast<std::size_t>(length))
        head.resize(static_cast<std::size_t>(length));
      const std::size_t kept = std::min(window.size(), keep);
      tail.assign(window.end() - static_cast<ptrdiff_t>(kept), window.end());
      return length;
    }
    take(start_, buffer_.size());
    start_ = buffer_.size();
    scanned_ = start_;
    compact();
    // One byte over: it may be the carriage return of a line exactly maxBytes long.
    if (length > maxBytes + 1)
      throw streamReaderLineTooLong();
    refill();
  }
}

void StreamReader::discardBytes(int64_t count) {
  while (count > 0) {
    // Refilling only once the buffer is used up keeps bytes already read ahead in order and memory
    // small.
    if (start_ == buffer_.size())
      refill();
    const auto n = std::min(static_cast<size_t>(count), buffer_.size() - start_);
    start_ += n;
    scanned_ = std::max(scanned_, start_);
    count -= static_cast<int64_t>(n);
    compact();
  }
}

// An empty chunk means the stream has ended. Both that and a throwing read leave buffer_ and the
// marks untouched.
void StreamReader::refill() {
  std::vector<uint8_t> chunk = stream_.read(streamReaderRefillBytes);
  if (chunk.empty())
    throw MailError::network(NetworkFailureKind::connectionLost, "connection closed by server");
  totalBytesRead_ += static_cast<int64_t>(chunk.size());
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
}

// Erasing moves the unread rest to the front, so it waits until that rest is empty or more than
// 65536 consumed bytes have piled up. Marks of 70000 and 70010 become 0 and 10.
void StreamReader::compact() {
  if (start_ > streamReaderCompactThreshold || start_ == buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
    scanned_ -= std::min(scanned_, start_);
    start_ = 0;
  }
}

void renewSessionStream(const std::function<std::unique_ptr<ByteStream>()>& provider,
                        LeafMutex& streamLock, std::shared_ptr<ByteStream>& stream,
                        std::unique_ptr<StreamReader>& reader) {
  if (!provider) {
    reader = std::make_unique<StreamReader>(*stream);
    return;
  }
  // Provider and reader construction run before the lock is taken, so a throw leaves the old pair
  // in place and other threads are not held up.
  std::shared_ptr<ByteStream> fresh = provider();
  auto freshReader = std::make_unique<StreamReader>(*fresh);
  std::lock_guard lock(streamLock);
  // The old reader refers to the old stream, so it is replaced first, before the stream can be
  // released.
  reader = std::move(freshReader);
  stream = std::move(fresh);
}

} // namespace zarodido
