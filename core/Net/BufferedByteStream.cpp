/*
 * Gives callers blocking reads and writes over a RawTransport that may deliver bytes on the
 * calling thread or later through a callback. read serves the inbox first, then reports a close, a
 * failure or the end of the stream, and otherwise claims the single receive and waits for its
 * result. The callback and close both work through the shared State, whose lock is never held
 * during a transport call. open comes first, upgradeToTLS only while no receive is outstanding,
 * and close is final.
 */
#include "Net/BufferedByteStream.h"

#include "Support/Concurrency/Cancellation.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace zarodido {

namespace {

// Asked of the transport whatever length the caller of read wants; any surplus waits in the inbox.
constexpr int64_t bufferedReceiveChunkBytes = 16384;

MailError bufferedStreamClosedError() {
  return MailError::network(NetworkFailureKind::connectionLost, "stream closed");
}

} // namespace

// Shared with the receive callback, which may outlive the stream object itself.
struct BufferedByteStream::State {
  std::mutex lock;
  // The _any variant is needed because only it has waits that take a std::stop_token.
  std::condition_variable_any activity;
  std::vector<uint8_t> inbox;
  // True from the moment read claims a receive until its outcome is known, so that at most one is
  // outstanding.
  bool receiving = false;
  bool eof = false;
  std::optional<MailError> failure;
  // Never reset, so a closed stream can't be opened again.
  bool closed = false;

  // The wait condition: true exactly when read can finish without a new receive. The caller must
  // hold lock.
  bool hasActivityLocked() const { return !inbox.empty() || eof || failure || closed; }

  // Files the outcome of one receive. An empty byte vector stands for the end of the stream.
  // Waiters are notified after the lock is released, so they don't wake only to block on it.
  void received(ReceiveResult result) {
    {
      std::lock_guard guard(lock);
      receiving = false;
      if (auto* bytes = std::get_if<std::vector<uint8_t>>(&result)) {
        if (bytes->empty())
          eof = true;
        else
          inbox.insert(inbox.end(), bytes->begin(), bytes->end());
      } else {
        failure = std::get<MailError>(std::move(result));
      }
    }
    activity.notify_all();
  }
};

BufferedByteStream::BufferedByteStream(std::shared_ptr<RawTransport> transport,
                                       ConnectionTimeouts timeouts)
    : transport_(std::move(transport)), timeouts_(timeouts), state_(std::make_shared<State>()) {}

BufferedByteStream::~BufferedByteStream() {
  close();
}

void BufferedByteStream::open() {
  {
    std::lock_guard guard(state_->lock);
    if (state_->closed)
      throw bufferedStreamClosedError();
  }
  try {
    transport_->connect(timeouts_.connect);
  } catch (const std::exception& error) {
    // A failed connect closes the stream for good; a later open throws the closed error.
    close();
    throw MailError::wrapping(error);
  }
}

void BufferedByteStream::upgradeToTLS(const std::string& serverName) {
  bool wasReceiving = false;
  {
    std::lock_guard guard(state_->lock);
    wasReceiving = state_->receiving;
    // Bytes that arrived in plain text before the handshake could have been injected by anyone on
    // the path; none of them may be read as if they came over TLS.
    state_->inbox.clear();
    state_->eof = false;
    state_->failure.reset();
  }
  // The result of a receive still under way would land in the inbox just cleared, so the stream is
  // given up instead of upgraded.
  if (wasReceiving) {
    close();
    throw MailError::tls(TLSFailureKind::handshakeFailed, "receive outstanding during STARTTLS");
  }
  try {
    transport_->upgradeToTLS(serverName);
  } catch (const std::exception& error) {
    close();
    throw MailError::wrapping(error);
  }
}

void BufferedByteStream::write(const std::vector<uint8_t>& bytes) {
  if (isCancelled())
    throw MailError::cancelled();
  {
    std::lock_guard guard(state_->lock);
    if (state_->closed)
      throw bufferedStreamClosedError();
  }
  try {
    // When sendNow returns false, the whole buffer goes to send.
    if (!transport_->sendNow(bytes))
      transport_->send(bytes);
  } catch (const std::exception& error) {
    throw MailError::wrapping(error);
  }
}

std::vector<uint8_t> BufferedByteStream::read(int64_t maxLength) {
  // Zero or a negative length counts as 1, so an empty result from read can only mean the end of
  // the stream.
  const auto n = static_cast<size_t>(std::max<int64_t>(maxLength, 1));
  std::stop_token token = currentStopToken();
  for (;;) {
    if (token.stop_requested())
      throw MailError::cancelled();
    bool startReceive = false;
    {
      std::lock_guard guard(state_->lock);
      State& s = *state_;
      // Checked before closed, failure and eof, so bytes that arrived earlier are still delivered.
      // With 10 bytes held, reads of 4 return 4, 4 and 2.
      if (!s.inbox.empty()) {
        size_t count = std::min(n, s.inbox.size());
        std::vector<uint8_t> out(s.inbox.begin(), s.inbox.begin() + static_cast<ptrdiff_t>(count));
        s.inbox.erase(s.inbox.begin(), s.inbox.begin() + static_cast<ptrdiff_t>(count));
        return out;
      }
      if (s.closed)
        throw bufferedStreamClosedError();
      if (s.failure)
        throw *s.failure;
      if (s.eof)
        return {};
      // Testing and claiming under one lock keeps two concurrent readers from both starting a
      // receive.
      startReceive = !s.receiving;
      s.receiving = true;
    }
    if (startReceive) {
      // Where the transport can, it receives on this thread: no hand-off to its I/O thread and
      // back for every chunk. A time-out then leaves nothing outstanding.
      ReceiveResult result;
      RawTransport::DirectReceive direct = RawTransport::DirectReceive::unsupported;
      try {
        direct = transport_->receiveNow(bufferedReceiveChunkBytes,
                                        std::max(timeouts_.read, 0.001), result);
      } catch (...) {
        // Gives the claim back; otherwise the next read would wait for a receive that was never
        // started.
        std::lock_guard guard(state_->lock);
        state_->receiving = false;
        throw MailError::wrapping(std::current_exception());
      }
      if (direct == RawTransport::DirectReceive::received) {
        // Only a chunk that fits the request can skip the inbox. If 16384 bytes arrive for a read
        // of 1000, the next pass returns 1000 and leaves 15384. Empty results and errors also go
        // through received.
        if (auto* bytes = std::get_if<std::vector<uint8_t>>(&result);
            bytes && !bytes->empty() && bytes->size() <= n) {
          std::lock_guard guard(state_->lock);
          // If bytes were filed in the meantime, these have to queue behind them to keep the
          // order.
          if (state_->inbox.empty()) {
            state_->receiving = false;
            return std::move(*bytes); // straight through, without the inbox
          }
        }
        // The guard above has ended by now, as it must: received locks the same non-recursive
        // mutex.
        state_->received(std::move(result));
        continue;
      }
      if (direct == RawTransport::DirectReceive::timedOut) {
        {
          std::lock_guard guard(state_->lock);
          state_->receiving = false;
        }
        throw MailError::network(NetworkFailureKind::timeout, "read timed out");
      }
      // The callback keeps only the shared state, so a transport that completes late finds it
      // still there even after the stream object is gone.
      std::shared_ptr<State> state = state_;
      transport_->startReceive(bufferedReceiveChunkBytes, [state](ReceiveResult result) {
        state->received(std::move(result));
      });
    }
    waitForActivity(token);
  }
}

void BufferedByteStream::waitForActivity(const std::stop_token& token) {
  const double seconds = std::max(timeouts_.read, 0.001);
  // One fixed deadline on the steady clock, so neither early wake-ups nor changes to the system
  // time move it.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  std::unique_lock guard(state_->lock);
  bool active = state_->activity.wait_until(guard, token, deadline,
                                            [&] { return state_->hasActivityLocked(); });
  if (active)
    return;
  if (token.stop_requested())
    throw MailError::cancelled();
  // The receive stays outstanding after this time-out, so the next read waits for it and starts no
  // second one.
  throw MailError::network(NetworkFailureKind::timeout, "read timed out");
}

std::size_t BufferedByteStream::bufferedByteCount() const {
  std::lock_guard guard(state_->lock);
  return state_->inbox.size();
}

void BufferedByteStream::close() noexcept {
  {
    std::lock_guard guard(state_->lock);
    state_->closed = true;
  }
  // Called without the lock, since a callback run from inside cancel would need it. A waiting
  // reader then wakes, takes what the inbox holds, or throws the closed error.
  transport_->cancel();
  state_->activity.notify_all();
}

} // namespace zarodido
