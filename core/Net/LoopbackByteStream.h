#pragma once

#include "Contracts/ByteStream.h"
#include "Contracts/MailError.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

class BufferedByteStream;
class LoopbackTransport;

/// An in-memory ByteStream whose server side is scripted by the owner in the same process. Reads,
/// time-outs, end of stream and the STARTTLS rules are those of BufferedByteStream, over an
/// in-memory transport. Every member may be called from any thread.
class LoopbackByteStream final : public ByteStream {
public:
  /// Called once for every complete line the session writes (terminator removed, one final CR
  /// dropped, invalid UTF-8 replaced), on the writing thread before the write returns.
  using LineHandler = std::function<void(const std::string& line, LoopbackByteStream& stream)>;

  /// readTimeout in seconds; the connect time-out is 5 s (unused by the in-memory transport).
  explicit LoopbackByteStream(double readTimeout);
  ~LoopbackByteStream() override;
  LoopbackByteStream(const LoopbackByteStream&) = delete;
  LoopbackByteStream& operator=(const LoopbackByteStream&) = delete;

  void open() override;
  void upgradeToTLS(const std::string& serverName) override;
  void write(const std::vector<uint8_t>& bytes) override;
  std::vector<uint8_t> read(int64_t maxLength) override;
  void close() noexcept override;

  LineHandler onLine() const;
  void setOnLine(LineHandler handler);

  /// Delivers bytes as one chunk to the session; empty bytes deliver nothing.
  void serverSend(const std::vector<uint8_t>& bytes);
  void serverSend(std::string_view text);
  /// Ends the stream: a read on an empty buffer then returns empty.
  void serverClose();
  /// Makes the next receive fail with error (for good, as a transport failure does).
  void serverFail(const MailError& error);
  /// A quiet spell: once everything sent before it was read, one read fails with network /
  /// timeout "read timed out" at once, as when the read time-out passes; the stream stays usable
  /// and what is sent after it is read next.
  void serverStall();
  /// The next write whose own bytes contain pattern fails with error (its bytes still count as
  /// written, and no line handler sees them); replaces an armed failure.
  void failNextWrite(std::string_view pattern, const MailError& error);

  /// When set, every open() fails with it.
  std::optional<MailError> openError() const;
  void setOpenError(std::optional<MailError> error);
  /// When set, every upgradeToTLS() fails with it.
  std::optional<MailError> upgradeError() const;
  void setUpgradeError(std::optional<MailError> error);

  /// Every byte the session wrote, in order.
  std::vector<uint8_t> written() const;
  /// written() as UTF-8, invalid sequences replaced.
  std::string writtenString() const;
  bool didUpgrade() const;
  /// The server name of the last successful upgrade.
  std::optional<std::string> upgradeServerName() const;
  /// True once the stream closed (close(), or a failed open or upgrade).
  bool isClosed() const;

private:
  std::shared_ptr<LoopbackTransport> transport_;
  std::unique_ptr<BufferedByteStream> stream_;
};

} // namespace zarodido
