/*
 * Plays the server end of a mail connection in memory. What the session writes passes through
 * BufferedByteStream into the transport's send, which records the bytes and hands finished lines
 * to the line handler. Scripted server output goes to a receive that already waits, or into a
 * queue that startReceive drains. One mutex in the transport guards the state both sides share,
 * and completions and handlers run after it is released, so that they can call back in. A read
 * checks for a due stall before it turns to the buffered stream.
 */
#include "Net/LoopbackByteStream.h"

#include "Net/BufferedByteStream.h"
#include "Support/Text/UTF8.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace zarodido {

namespace {

std::string loopbackText(const std::vector<uint8_t>& bytes) {
  return text::repairedUTF8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

class LoopbackTransport final : public RawTransport {
public:
  // Not recursive: code holding it must not run a completion or line handler, since either may
  // call a method that locks it again.
  mutable std::mutex state;
  // Back pointer without ownership, set and cleared by the LoopbackByteStream under state; null
  // means no line handler is called.
  LoopbackByteStream* owner = nullptr;
  std::vector<uint8_t> writtenData;
  std::optional<std::string> upgradedTo;
  bool cancelled = false;
  // Byte pattern and the error to throw. It fires once, whereas openFailure and upgradeFailure
  // stay set until replaced.
  std::optional<std::pair<std::vector<uint8_t>, MailError>> writeFailure;
  std::optional<MailError> openFailure;
  std::optional<MailError> upgradeFailure;
  // Bytes since the last LF. A line may span writes: "NO" followed by "OP\r\n" yields the one line
  // "NOOP".
  std::vector<uint8_t> pendingLine;
  // Everything the server sent, in order; nullopt marks a quiet spell (serverStall).
  std::deque<std::optional<ReceiveResult>> queue;
  // The receive that found nothing to take; empty when none waits.
  ReceiveCompletion receiver;
  LoopbackByteStream::LineHandler onLine;

  void deliver(ReceiveResult result) {
    ReceiveCompletion parked;
    {
      std::lock_guard guard(state);
      // Behind a quiet spell nothing overtakes it, not even for a receive that already waits.
      if (!receiver || !queue.empty()) {
        queue.emplace_back(std::move(result));
        return;
      }
      // Exchanging with nullptr leaves receiver reliably empty, so this completion cannot be
      // called a second time.
      parked = std::exchange(receiver, nullptr);
    }
    parked(std::move(result));
  }

  void stall() {
    std::lock_guard guard(state);
    // A receive already waiting stays waiting; the quiet spell is for the read after it.
    queue.emplace_back(std::nullopt);
  }

  // Takes a quiet spell that is due: first in line, and the stream holds no unread bytes (none of
  // the bytes sent before it are waiting). A receive left waiting by an earlier time-out then
  // gets what was sent after the spell, so that the next read finds it.
  bool takeDueStall(std::size_t unread) {
    ReceiveCompletion parked;
    ReceiveResult next;
    {
      std::lock_guard guard(state);
      if (queue.empty() || queue.front().has_value() || unread > 0)
        return false;
      queue.pop_front();
      // With only the stall queued, a waiting receive stays parked for a later deliver. With two
      // stalls in a row, the second stays in the queue and fails a read of its own.
      if (!receiver || queue.empty() || !queue.front().has_value())
        return true;
      parked = std::exchange(receiver, nullptr);
      // For a queue of stall, A and a parked receive, both entries go: A completes the receive,
      // and the caller still reports this read as timed out.
      next = std::move(*queue.front());
      queue.pop_front();
    }
    parked(std::move(next));
    return true;
  }

  void connect(double) override {
    std::lock_guard guard(state);
    if (openFailure)
      throw *openFailure;
  }

  void startReceive(int64_t, ReceiveCompletion completion) override {
    ReceiveResult next;
    {
      std::lock_guard guard(state);
      if (queue.empty() || !queue.front().has_value()) {
        // Nothing sent yet, or a quiet spell first (which the next read takes): wait.
        receiver = std::move(completion);
        return;
      }
      next = std::move(*queue.front());
      queue.pop_front();
    }
    completion(std::move(next));
  }


  void send(const std::vector<uint8_t>& bytes) override {
    std::vector<std::string> lines;
    {
      std::lock_guard guard(state);
      // Only this call's bytes are searched, so a pattern split over two writes does not match. An
      // empty pattern matches the next non-empty write.
      if (writeFailure && std::search(bytes.begin(), bytes.end(), writeFailure->first.begin(),
                                      writeFailure->first.end()) != bytes.end()) {
        MailError error = writeFailure->second;
        writeFailure.reset();
        writtenData.insert(writtenData.end(), bytes.begin(), bytes.end());
        throw error;
      }
      writtenData.insert(writtenData.end(), bytes.begin(), bytes.end());
      pendingLine.insert(pendingLine.end(), bytes.begin(), bytes.end());
      // The search restarts after each erase, which invalidates the iterators. "A\r\nB\nC" gives
      // the lines "A" and "B" and leaves "C" pending.
      for (auto lf = std::find(pendingLine.begin(), pendingLine.end(), uint8_t('\n'));
           lf != pendingLine.end();
           lf = std::find(pendingLine.begin(), pendingLine.end(), uint8_t('\n'))) {
        auto end = lf;
        if (end != pendingLine.begin() && *(end - 1) == '\r')
          --end;
        lines.push_back(loopbackText(std::vector<uint8_t>(pendingLine.begin(), end)));
        pendingLine.erase(pendingLine.begin(), lf + 1);
      }
    }
    // Owner and handler are fetched anew for each line, so a handler replaced while one line is
    // handled takes effect from the next. The copy keeps the running handler alive even if it
    // replaces itself.
    for (const std::string& line : lines) {
      LoopbackByteStream* stream = nullptr;
      LoopbackByteStream::LineHandler handler;
      {
        std::lock_guard guard(state);
        stream = owner;
        handler = onLine;
      }
      if (stream && handler)
        handler(line, *stream);
    }
  }

  void upgradeToTLS(const std::string& serverName) override {
    std::lock_guard guard(state);
    if (upgradeFailure)
      throw *upgradeFailure;
    // Reached only when no failure is set, so a failed upgrade keeps the earlier server name, or
    // none. Clearing the queue also drops stalls, errors and an end of stream scripted before the
    // handshake.
    upgradedTo = serverName;
    queue.clear(); // what the server sent before the handshake is never read
  }

  void cancel() noexcept override {
    ReceiveCompletion parked;
    {
      std::lock_guard guard(state);
      cancelled = true;
      // A waiting receive is completed with an error instead of being left parked for good.
      parked = std::exchange(receiver, nullptr);
    }
    if (parked)
      parked(MailError::network(NetworkFailureKind::connectionLost, "stream closed"));
  }
};

LoopbackByteStream::LoopbackByteStream(double readTimeout)
    : transport_(std::make_shared<LoopbackTransport>()) {
  stream_ = std::make_unique<BufferedByteStream>(
      transport_, ConnectionTimeouts{5, readTimeout, 1500, 120, 600});
  std::lock_guard guard(transport_->state);
  transport_->owner = this;
}

LoopbackByteStream::~LoopbackByteStream() {
  {
    // The owner is cleared before the stream goes, so a send that looks it up later finds null.
    // The lock ends with this block because the transport's methods, cancel among them, take it
    // themselves.
    std::lock_guard guard(transport_->state);
    transport_->owner = nullptr;
  }
  stream_.reset();
}

void LoopbackByteStream::open() {
  stream_->open();
}
void LoopbackByteStream::upgradeToTLS(const std::string& serverName) {
  stream_->upgradeToTLS(serverName);
}
void LoopbackByteStream::write(const std::vector<uint8_t>& bytes) {
  stream_->write(bytes);
}
std::vector<uint8_t> LoopbackByteStream::read(int64_t maxLength) {
  // Unread bytes postpone the stall: with 3 bytes buffered this read goes on to the stream, and
  // the stall waits for a read that finds the buffer empty. The exception comes at once, without
  // waiting out the read time-out.
  if (transport_->takeDueStall(stream_->bufferedByteCount()))
    throw MailError::network(NetworkFailureKind::timeout, "read timed out");
  return stream_->read(maxLength);
}
void LoopbackByteStream::close() noexcept {
  stream_->close();
}

LoopbackByteStream::LineHandler LoopbackByteStream::onLine() const {
  std::lock_guard guard(transport_->state);
  return transport_->onLine;
}

void LoopbackByteStream::setOnLine(LineHandler handler) {
  std::lock_guard guard(transport_->state);
  transport_->onLine = std::move(handler);
}

void LoopbackByteStream::serverSend(const std::vector<uint8_t>& bytes) {
  // An empty chunk means end of stream to the receiver, so sending nothing must not reach deliver.
  if (bytes.empty())
    return;
  transport_->deliver(bytes);
}

void LoopbackByteStream::serverSend(std::string_view text) {
  serverSend(std::vector<uint8_t>(text.begin(), text.end()));
}

void LoopbackByteStream::serverClose() {
  // The empty chunk queues behind earlier data, which is therefore received before the end.
  transport_->deliver(std::vector<uint8_t>{});
}

void LoopbackByteStream::serverFail(const MailError& error) {
  transport_->deliver(error);
}

void LoopbackByteStream::serverStall() {
  transport_->stall();
}

void LoopbackByteStream::failNextWrite(std::string_view pattern, const MailError& error) {
  std::lock_guard guard(transport_->state);
  transport_->writeFailure.emplace(std::vector<uint8_t>(pattern.begin(), pattern.end()), error);
}

std::optional<MailError> LoopbackByteStream::openError() const {
  std::lock_guard guard(transport_->state);
  return transport_->openFailure;
}

void LoopbackByteStream::setOpenError(std::optional<MailError> error) {
  std::lock_guard guard(transport_->state);
  transport_->openFailure = std::move(error);
}

std::optional<MailError> LoopbackByteStream::upgradeError() const {
  std::lock_guard guard(transport_->state);
  return transport_->upgradeFailure;
}

void LoopbackByteStream::setUpgradeError(std::optional<MailError> error) {
  std::lock_guard guard(transport_->state);
  transport_->upgradeFailure = std::move(error);
}

std::vector<uint8_t> LoopbackByteStream::written() const {
  std::lock_guard guard(transport_->state);
  return transport_->writtenData;
}

std::string LoopbackByteStream::writtenString() const {
  // written() takes the lock itself and returns a copy, so the conversion runs unlocked.
  return loopbackText(written());
}

bool LoopbackByteStream::didUpgrade() const {
  std::lock_guard guard(transport_->state);
  return transport_->upgradedTo.has_value();
}

std::optional<std::string> LoopbackByteStream::upgradeServerName() const {
  std::lock_guard guard(transport_->state);
  return transport_->upgradedTo;
}

bool LoopbackByteStream::isClosed() const {
  std::lock_guard guard(transport_->state);
  // Set by cancel and not reset by a later connect.
  return transport_->cancelled;
}

} // namespace zarodido
