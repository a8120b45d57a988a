#include "Net/IMAP/IMAPClient.h"

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Sleeper.h"
#include "Support/Concurrency/TimerThread.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

// IDLE: one task per idle() call holds the session gate, keeps an IDLE command running, renews it
// after idleRenewal seconds or once the server has been silent too long, and turns the server's
// pushes into events. It ends with DONE when its consumer goes away or logout() ends the stream.
//
// A connection that a NAT or firewall dropped without a reset looks exactly like a quiet mailbox:
// nothing arrives, and writes still go out. Servers send keep-alive notices while idling (a live
// Dovecot every two minutes), so a long silence is the sign: it ends the IDLE with DONE, which a
// live server answers at once, and a DONE left unanswered for a few seconds means the connection
// is gone. The session is then dropped and its owner connects again.

namespace zarodido {

namespace {

constexpr std::size_t idleBufferedEvents = 1000;
// How long the server may take to answer DONE, when the IDLE ends or is renewed.
constexpr double idleDoneAnswerSeconds = 15;
// Read time-outs in a row without a byte from the server after which the IDLE ends (renewed).
constexpr int idleSilentReads = 2;

std::string idleTagText(int64_t counter) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "A%04lld", static_cast<long long>(counter));
  return buffer;
}

bool idleIsTimeout(const MailError& error) {
  const auto* network = error.as<MailError::Network>();
  return network != nullptr && network->kind == NetworkFailureKind::timeout;
}

IMAPCommandResult idleCompletion(const IMAPResponse::Tagged& tagged) {
  IMAPCommandResult result;
  result.status = tagged.status;
  result.code = tagged.code;
  result.text = tagged.text;
  return result;
}

MailError idleUnexpectedTag() {
  return MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "unexpected tag");
}

} // namespace

std::shared_ptr<Channel<IMAPIdleEvent>> IMAPClient::idle() noexcept {
  auto events = Channel<IMAPIdleEvent>::make(ChannelBuffering::newest(idleBufferedEvents));
  IdleSender sender(events);
  TaskHandle task;
  try {
    std::weak_ptr<Channel<IMAPIdleEvent>> channel = events;
    task = TaskHandle::spawnDetached([this, sender, channel] {
      try {
        runIdle(sender, channel);
        sender.finish();
      } catch (...) {
        sender.finish(std::make_exception_ptr(MailError::wrapping(std::current_exception())));
      }
    });
  } catch (...) {
    events->finish(std::make_exception_ptr(MailError::wrapping(std::current_exception())));
    return events;
  }
  {
    std::lock_guard lock(idleLock_);
    std::erase_if(idleTasks_, [](const TaskHandle& done) { return done.isDone(); });
    idleTasks_.push_back(task);
  }
  // However the stream ends (the consumer left, logout() finished it), the IDLE winds down.
  events->onTermination([task](ChannelTermination) { task.cancel(); });
  return events;
}

void IMAPClient::finishIdleStream() noexcept {
  std::optional<IdleSender> running;
  {
    std::lock_guard lock(idleLock_);
    running = idleContinuation_;
  }
  if (running)
    running->finish();
}

void IMAPClient::stopIdleTasks() noexcept {
  std::vector<TaskHandle> tasks;
  {
    std::lock_guard lock(idleLock_);
    tasks.swap(idleTasks_);
  }
  for (const TaskHandle& task : tasks)
    task.cancel();
  for (const TaskHandle& task : tasks)
    task.wait();
}

double IMAPClient::idleSilenceLimit(const ConnectionTimeouts& timeouts) {
  return idleSilentReads * std::max(timeouts.read, 0.001);
}

namespace {

int64_t idleEventBytes(const IMAPIdleEvent& event) {
  constexpr int64_t eventBytes = 64;
  if (const auto* vanished = event.as<IMAPIdleEvent::Vanished>())
    return eventBytes + 4 * static_cast<int64_t>(vanished->uids.size());
  return eventBytes;
}

} // namespace

void IMAPClient::emitIdle(IMAPIdleEvent event, const IdleSender& sender) {
  // The events waiting in the stream are the ones added last, as many as it holds now; the rest
  // were taken or dropped.
  std::size_t waiting = 0;
  if (auto channel = idleChannel_.lock())
    waiting = channel->bufferedCount();
  while (idleEventBytes_.size() > waiting) {
    idleBufferedBytes_ -= idleEventBytes_.front();
    idleEventBytes_.pop_front();
  }
  auto add = [&](IMAPIdleEvent value) {
    int64_t bytes = idleEventBytes(value);
    YieldOutcome outcome = sender.yield(std::move(value));
    if (outcome == YieldOutcome::enqueued || outcome == YieldOutcome::droppedOldest) {
      idleEventBytes_.push_back(bytes);
      idleBufferedBytes_ += bytes;
    }
    return outcome == YieldOutcome::droppedOldest || outcome == YieldOutcome::dropped;
  };
  if (idleDropped_ && !add(IMAPIdleEvent::eventsDropped()))
    idleDropped_ = false;
  if (idleBufferedBytes_ + idleEventBytes(event) > maxIdleBufferedBytes) {
    // A consumer that lags behind a server reporting huge changes loses them; it learns so.
    idleDropped_ = true;
    if (!add(IMAPIdleEvent::eventsDropped()))
      idleDropped_ = false;
    return;
  }
  if (add(std::move(event)))
    idleDropped_ = true;
}

void IMAPClient::yieldIdle(const IMAPUntagged& untagged, const IdleSender& sender) {
  if (const auto* status = untagged.as<IMAPUntagged::Status>()) {
    if (status->status == IMAPStatus::bye)
      throw MailError::protocolViolation(ProtocolIssueKind::serverClosed, "server said BYE");
  } else if (const auto* exists = untagged.as<IMAPUntagged::Exists>()) {
    emitIdle(IMAPIdleEvent::exists(exists->count), sender);
  } else if (const auto* expunge = untagged.as<IMAPUntagged::Expunge>()) {
    emitIdle(IMAPIdleEvent::expunged(expunge->sequence), sender);
  } else if (const auto* fetch = untagged.as<IMAPUntagged::Fetch>()) {
    IMAPFetchData data(fetch->sequence, fetch->attributes);
    if (data.flags)
      emitIdle(IMAPIdleEvent::flagsChanged(fetch->sequence, data.uid, *data.flags), sender);
  } else if (const auto* vanished = untagged.as<IMAPUntagged::Vanished>()) {
    std::vector<IMAPUID> uids;
    uids.reserve(vanished->uids.size());
    for (uint32_t uid : vanished->uids)
      uids.emplace_back(uid);
    emitIdle(IMAPIdleEvent::vanished(std::move(uids)), sender);
  }
}

std::string IMAPClient::issueIdle() {
  ++tagCounter_;
  std::string tag = idleTagText(tagCounter_);
  if (trace_)
    traceLine(ProtocolTraceDirection::clientToServer, tag + " IDLE");
  std::string line = tag + " IDLE\r\n";
  stream_->write(std::vector<uint8_t>(line.begin(), line.end()));
  return tag;
}

std::optional<IMAPCommandResult> IMAPClient::awaitIdleContinuation(const std::string& tag,
                                                                   const IdleSender& sender) {
  int64_t budget = limits_.maxResponseBytes;
  IMAPParseBudget parseBudget = IMAPParseBudget::forResponseBytes(limits_.maxResponseBytes);
  while (true) {
    IMAPResponse response = readParsed(limits_.maxLiteralBytes, budget, parseBudget);
    if (response.as<IMAPResponse::Continuation>() != nullptr)
      return std::nullopt;
    if (const auto* tagged = response.as<IMAPResponse::Tagged>()) {
      if (tagged->tag != tag)
        throw idleUnexpectedTag();
      return idleCompletion(*tagged);
    }
    yieldIdle(*response.as<IMAPUntagged>(), sender);
  }
}

void IMAPClient::completeIdle(const std::string& tag, const IdleSender& sender, bool& doneSent) {
  if (!doneSent) {
    if (trace_)
      traceLine(ProtocolTraceDirection::clientToServer, "DONE");
    static const std::vector<uint8_t> done = {'D', 'O', 'N', 'E', '\r', '\n'};
    stream_->write(done);
    doneSent = true; // only now: a write that never happened must be made by the quiet ending
  }
  int64_t budget = limits_.maxResponseBytes;
  IMAPParseBudget parseBudget = IMAPParseBudget::forResponseBytes(limits_.maxResponseBytes);
  while (true) {
    IMAPResponse response = readParsed(limits_.maxLiteralBytes, budget, parseBudget);
    if (response.as<IMAPResponse::Continuation>() != nullptr)
      continue;
    if (const auto* tagged = response.as<IMAPResponse::Tagged>()) {
      if (tagged->tag != tag)
        throw idleUnexpectedTag();
      if (tagged->status == IMAPStatus::ok)
        return;
      throw rejection(idleCompletion(*tagged), "IDLE");
    }
    yieldIdle(*response.as<IMAPUntagged>(), sender);
  }
}

void IMAPClient::completeIdleQuietly(const std::string& tag, const IdleSender& sender,
                                     bool awaitingContinuation, bool doneSent) noexcept {
  // The IDLE's own cancellation must not stop the goodbye.
  Uninterruptible uninterruptible;
  try {
    withDeadline(idleDoneAnswerSeconds, [&] {
      if (awaitingContinuation) {
        if (std::optional<IMAPCommandResult> refused = awaitIdleContinuation(tag, sender)) {
          MailError error = rejection(*refused, "IDLE");
          const auto* violation = error.as<MailError::ProtocolViolation>();
          if (violation != nullptr && violation->kind == ProtocolIssueKind::commandRejected)
            return; // the server refused the IDLE: nothing is running
          throw error;
        }
      }
      bool sent = doneSent;
      completeIdle(tag, sender, sent);
    });
  } catch (...) {
    teardown();
  }
}

std::optional<IMAPResponse> IMAPClient::readIdleResponse() {
  const std::shared_ptr<Clock>& clock = timers_.clock();
  const Date started = clock->now();
  try {
    int64_t budget = limits_.maxResponseBytes;
    IMAPParseBudget parseBudget = IMAPParseBudget::forResponseBytes(limits_.maxResponseBytes);
    return readParsed(limits_.maxLiteralBytes, budget, parseBudget);
  } catch (const MailError& error) {
    if (!idleIsTimeout(error))
      throw;
  }
  const double waited = clock->now().timeIntervalSince(started);
  const double readTimeout = std::max(timeouts_.read, 0.001);
  if (waited >= 0 && waited < readTimeout) {
    try {
      ClockSleeper(clock).sleep(readTimeout - waited);
    } catch (const CancellationError&) {
      throw MailError::cancelled();
    }
  }
  return std::nullopt;
}

void IMAPClient::runIdle(const IdleSender& sender, std::weak_ptr<Channel<IMAPIdleEvent>> channel) {
  AsyncGate::Guard guard;
  try {
    guard = gate_.acquireGuard();
  } catch (...) {
    throw MailError::cancelled();
  }
  if (!caps_.supportsIdle())
    throw MailError::unsupportedCapability("IDLE");
  checkState(IMAPSessionState::selected);

  {
    std::lock_guard lock(idleLock_);
    idleContinuation_ = sender;
  }
  idleDropped_ = false;
  idleChannel_ = std::move(channel);
  idleEventBytes_.clear();
  idleBufferedBytes_ = 0;
  struct ClearContinuation {
    IMAPClient& client;
    ~ClearContinuation() {
      std::lock_guard lock(client.idleLock_);
      client.idleContinuation_.reset();
    }
  } clearContinuation{*this};

  std::optional<std::string> outstanding; // the tag of an IDLE the server has not completed
  bool awaitingContinuation = false;
  bool doneSent = false;
  try {
    while (!isCancelled()) {
      outstanding = issueIdle();
      awaitingContinuation = true;
      doneSent = false;
      std::optional<IMAPCommandResult> refused;
      withDeadline(timeouts_.command,
                   [&] { refused = awaitIdleContinuation(*outstanding, sender); });
      awaitingContinuation = false;
      if (refused) {
        outstanding.reset(); // the server completed the IDLE instead of starting it
        throw rejection(*refused, "IDLE");
      }

      const std::shared_ptr<Clock>& clock = timers_.clock();
      const Date started = clock->now();
      Date heard = started; // when the last byte came from the server
      bool idling = true;
      while (idling) {
        const int64_t bytesBefore = reader_->totalBytesRead();
        std::optional<IMAPResponse> response = readIdleResponse();
        if (reader_->totalBytesRead() != bytesBefore)
          heard = clock->now();
        if (!response) {
          // A quiet read time-out checks the renewal and the silence. A live server answers DONE
          // at once; one that does not within seconds is gone, and the deadline drops it.
          const Date now = clock->now();
          if (now.timeIntervalSince(started) >= timeouts_.idleRenewal ||
              now.timeIntervalSince(heard) >= idleSilenceLimit(timeouts_)) {
            withDeadline(std::min(timeouts_.command, idleDoneAnswerSeconds),
                         [&] { completeIdle(*outstanding, sender, doneSent); });
            outstanding.reset();
            idling = false;
          }
          continue;
        }
        if (response->as<IMAPResponse::Continuation>() != nullptr)
          continue;
        if (const auto* tagged = response->as<IMAPResponse::Tagged>()) {
          if (tagged->tag != *outstanding)
            throw idleUnexpectedTag();
          if (tagged->status != IMAPStatus::ok)
            throw rejection(idleCompletion(*tagged), "IDLE");
          outstanding.reset(); // the server ended the IDLE by itself
          idling = false;
          continue;
        }
        yieldIdle(*response->as<IMAPUntagged>(), sender);
      }
    }
  } catch (...) {
    MailError error = MailError::wrapping(std::current_exception());
    if (!isCancelled() && error.errorCase() != MailError::Case::cancelled)
      throw failure(std::current_exception());
  }

  // Cancelled: end a running IDLE with DONE, unless the connection is already gone.
  if (outstanding && state_.load() != IMAPSessionState::disconnected)
    completeIdleQuietly(*outstanding, sender, awaitingContinuation, doneSent);
  if (state_.load() == IMAPSessionState::disconnected)
    throw MailError::cancelled();
}

} // namespace zarodido
