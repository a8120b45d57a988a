/*
 * Queues requests for the user's answer and runs a countdown for the head alone. Answers,
 * time-outs and mass declines all go through finish, which removes the item, has it call its
 * continuation, then starts the next head's clock. Destroying the center bypasses finish and
 * resolves the waiting items directly.
 */
#include "AgentAccess/MCPConfirmationCenter.h"

#include <QPointer>

#include <algorithm>

namespace brisvane {
using mcpkit::MCPConfirmOutcome;

MCPPendingSend::MCPPendingSend(MainClock& clock, mcpkit::MCPConfirmationDisplay display,
                               double timeout, Continuation continuation)
    : clock_(clock), id_(QUuid::createUuid()), display_(std::move(display)), timeout_(timeout),
      deadline_(clock.now() + timeout), continuation_(std::move(continuation)) {}

MCPPendingSend::~MCPPendingSend() { stopClock(); }

void MCPPendingSend::stopClock() {
  if (timer_) clock_.cancel(*timer_);
  timer_.reset();
}

void MCPPendingSend::startClock(std::function<void()> onTimeout) {
  stopClock();
  deadline_ = clock_.now() + timeout_;
  // A zero or negative time-out still gives the user one second.
  timer_ = clock_.schedule(std::max(timeout_, 1.0), [this, onTimeout = std::move(onTimeout)] {
    // The timer has fired, so its id is dropped first; otherwise the stopClock reached through
    // onTimeout would cancel a spent id.
    timer_.reset();
    onTimeout();
  });
}

void MCPPendingSend::resolve(MCPConfirmOutcome outcome) {
  stopClock();
  Continuation continuation = std::move(continuation_);
  // Cleared before the call, since a moved-from std::function need not be empty: a nested resolve
  // then finds nothing to call.
  continuation_ = nullptr;
  if (continuation) continuation(outcome);
}

MCPConfirmationCenter::MCPConfirmationCenter(MainClock& clock, QObject* parent)
    : QObject(parent), clock_(clock) {}

MCPConfirmationCenter::~MCPConfirmationCenter() {
  // Callers still waiting hear that nobody answered; nothing is done for them.
  for (const auto& item : std::vector(queue_)) item->resolve(MCPConfirmOutcome::timedOut);
}

QUuid MCPConfirmationCenter::enqueue(mcpkit::MCPConfirmationDisplay display, double timeout,
                                     MCPPendingSend::Continuation continuation) {
  auto item = std::make_shared<MCPPendingSend>(clock_, std::move(display), timeout,
                                               std::move(continuation));
  queue_.push_back(item);
  if (queue_.size() == 1) startClock(item);
  if (onArrival) onArrival(*item);
  Q_EMIT queueChanged();
  return item->id();
}

void MCPConfirmationCenter::startClock(const std::shared_ptr<MCPPendingSend>& item) {
  QPointer<MCPConfirmationCenter> self(this);
  // Held weakly so that a pending timer does not keep a removed item alive.
  std::weak_ptr<MCPPendingSend> weak = item;
  item->startClock([self, weak] {
    auto alive = weak.lock();
    if (self && alive) self->finish(alive->id(), MCPConfirmOutcome::timedOut);
  });
}

void MCPConfirmationCenter::finish(const QUuid& id, MCPConfirmOutcome outcome) {
  auto found = std::find_if(queue_.begin(), queue_.end(),
                            [&](const auto& item) { return item->id() == id; });
  if (found == queue_.end()) return;
  // This copy keeps the item alive once erase drops the queue's reference and invalidates the
  // iterator.
  const std::shared_ptr<MCPPendingSend> item = *found;
  if (item->resolved()) return;
  const bool wasHead = found == queue_.begin();
  queue_.erase(found);
  item->resolve(outcome);
  // With two 30-second items queued at 0 and the first answered at 20, the second times out at 50.
  if (wasHead && !queue_.empty()) startClock(queue_.front());
  Q_EMIT queueChanged();
}

void MCPConfirmationCenter::declineAll() {
  // Iterates over a copy because finish erases from queue_.
  for (const auto& item : std::vector(queue_)) finish(item->id(), MCPConfirmOutcome::declined);
}

} // namespace brisvane
