#pragma once

#include "Contracts/ByteStream.h"
#include "Contracts/ConnectionTimeouts.h"
#include "Net/RawTransport.h"

#include <cstddef>
#include <memory>
#include <stop_token>

namespace zarodido {

/// The ByteStream over a RawTransport: turns the transport's callback receive into a blocking read
/// with the read time-out, keeps at most one receive outstanding and buffers what arrives.
/// read() is for one caller at a time; write() may run while a read waits; close() may be called
/// from any thread and wakes a waiting read at once. Blocking calls wake on the current task's
/// cancellation and then throw cancelled.
class BufferedByteStream final : public ByteStream {
public:
  BufferedByteStream(std::shared_ptr<RawTransport> transport, ConnectionTimeouts timeouts);
  /// Closes the stream (cancels the transport).
  ~BufferedByteStream() override;
  BufferedByteStream(const BufferedByteStream&) = delete;
  BufferedByteStream& operator=(const BufferedByteStream&) = delete;

  /// Connects the transport within timeouts.connect. A closed stream throws network connectionLost
  /// "stream closed"; a failed connect closes the stream and throws the transport's error.
  void open() override;
  /// Discards every buffered byte and a sticky end of stream or failure, then upgrades the
  /// transport. With a receive outstanding (a read timed out before) the stream closes and throws
  /// tls handshakeFailed "receive outstanding during STARTTLS"; a failed upgrade closes it too.
  void upgradeToTLS(const std::string& serverName) override;
  /// A failed write does not close the stream.
  void write(const std::vector<uint8_t>& bytes) override;
  /// Buffered bytes are handed out first, even after close() or a failure. On an empty buffer:
  /// closed throws "stream closed", a receive failure is thrown again on every later read, end of
  /// stream returns empty at once. Waits at most timeouts.read (network timeout "read timed out";
  /// the receive stays outstanding and its bytes go to the next read).
  std::vector<uint8_t> read(int64_t maxLength) override;
  void close() noexcept override;

  /// Bytes received and not yet handed to a reader.
  std::size_t bufferedByteCount() const;

private:
  struct State;
  void waitForActivity(const std::stop_token& token);

  std::shared_ptr<RawTransport> transport_;
  ConnectionTimeouts timeouts_;
  std::shared_ptr<State> state_;
};

} // namespace zarodido
