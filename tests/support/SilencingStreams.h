#pragma once

// Byte streams that a test can cut off without a word, as a NAT or firewall does when it forgets
// a connection: from then on nothing the client writes reaches the server, nothing comes back,
// and each read ends with the stream's read time-out, counted on a test's ManualClock (so the
// client's wait for an answer passes in virtual time, however fast the machine is). The real
// connection underneath is closed at once, which also wakes a read that was waiting on it.
// Header-only.

#include "Contracts/ByteStream.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Clock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace zarodido::testsupport {

/// What a SilenceableStream and its factory share: the real stream and the switches.
struct SilenceableLine {
  std::unique_ptr<ByteStream> inner;
  std::shared_ptr<Clock> clock;
  double readTimeout = 0;
  ClockWakeup wakeup;
  std::atomic<bool> silenced{false};
  std::atomic<bool> closed{false};
  std::atomic<bool> idling{false};

  /// Cuts the connection off silently (see the file comment).
  void silence() {
    silenced = true;
    inner->close();
  }
};

class SilenceableStream final : public ByteStream {
public:
  explicit SilenceableStream(std::shared_ptr<SilenceableLine> line) : line_(std::move(line)) {}

  void open() override { line_->inner->open(); }
  void upgradeToTLS(const std::string& serverName) override {
    line_->inner->upgradeToTLS(serverName);
  }

  void write(const std::vector<uint8_t>& bytes) override {
    if (line_->closed) throw MailError::network(NetworkFailureKind::connectionLost, "stream closed");
    if (line_->silenced) return; // lost on the way
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.find(" IDLE\r\n") != std::string_view::npos) line_->idling = true;
    line_->inner->write(bytes);
  }

  std::vector<uint8_t> read(int64_t maxLength) override {
    const Date started = line_->clock->now();
    if (!line_->silenced) {
      try {
        return line_->inner->read(maxLength);
      } catch (...) {
        if (!line_->silenced || line_->closed) throw;
      }
    }
    switch (line_->clock->waitUntil(started.addingTimeInterval(line_->readTimeout), line_->wakeup,
                                    currentStopToken())) {
    case Clock::WaitResult::deadlineReached:
      throw MailError::network(NetworkFailureKind::timeout, "read timed out");
    case Clock::WaitResult::woken:
      throw MailError::network(NetworkFailureKind::connectionLost, "stream closed");
    case Clock::WaitResult::stopped:
      break;
    }
    throw MailError::cancelled();
  }

  void close() noexcept override {
    line_->closed = true;
    line_->wakeup.signal();
    line_->inner->close();
  }

private:
  std::shared_ptr<SilenceableLine> line_;
};

/// Makes SilenceableStreams over another factory's streams and remembers them, so that a test can
/// silence the connection it means. Set `clock` before the first stream is made.
class SilencingStreams final : public ByteStreamFactory {
public:
  explicit SilencingStreams(std::shared_ptr<const ByteStreamFactory> inner)
      : inner_(std::move(inner)) {}

  std::shared_ptr<Clock> clock;

  std::unique_ptr<ByteStream> makeStream(const ServerEndpoint& endpoint,
                                         const ConnectionTimeouts& timeouts) const override {
    auto line = std::make_shared<SilenceableLine>();
    line->inner = inner_->makeStream(endpoint, timeouts);
    line->clock = clock;
    line->readTimeout = timeouts.read;
    std::lock_guard lock(mutex_);
    std::erase_if(lines_, [](const std::weak_ptr<SilenceableLine>& kept) { return kept.expired(); });
    lines_.push_back(line);
    return std::make_unique<SilenceableStream>(std::move(line));
  }

  /// Silences every open stream on which the client has sent IDLE; returns how many.
  int silenceIdlers() const {
    std::lock_guard lock(mutex_);
    int silenced = 0;
    for (const std::weak_ptr<SilenceableLine>& kept : lines_) {
      const std::shared_ptr<SilenceableLine> line = kept.lock();
      if (line && line->idling && !line->closed) {
        line->silence();
        ++silenced;
      }
    }
    return silenced;
  }

private:
  std::shared_ptr<const ByteStreamFactory> inner_;
  mutable std::mutex mutex_;
  mutable std::vector<std::weak_ptr<SilenceableLine>> lines_;
};

} // namespace zarodido::testsupport
