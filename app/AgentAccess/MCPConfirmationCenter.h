#pragma once

// The queue of agent requests waiting for the user's answer: every agent send, and every write the
// tool service wants approved, becomes one MCPPendingSend here. First in, first out; the first item
// is the one the confirmation sheet shows, and only its clock runs: an item's time-out counts from
// the moment it is shown. An item leaves the queue when it is resolved: by the user (confirmed or
// declined), by its clock (timed out), by `declineAll` (access switched off), or by `expire` when
// the request it stands for can no longer be answered (the agent's link went away or its deadline
// passed) — then its caller is told it timed out and nothing is done for it.
//
// GUI thread only. Times are the app's MainClock seconds (virtual in tests).

#include "MCPKit/MCPConfirmationDisplay.h"
#include "MCPKit/MCPSendConfirming.h"
#include "Shell/MainClock.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brisvane {

/// One request waiting for the user.
class MCPPendingSend {
public:
  using Continuation = std::function<void(mcpkit::MCPConfirmOutcome)>;

  /// A new item with a new id; its deadline is now + timeout, no clock runs yet.
  MCPPendingSend(MainClock& clock, mcpkit::MCPConfirmationDisplay display, double timeout,
                 Continuation continuation);
  ~MCPPendingSend();
  MCPPendingSend(const MCPPendingSend&) = delete;
  MCPPendingSend& operator=(const MCPPendingSend&) = delete;

  const QUuid& id() const { return id_; }
  const mcpkit::MCPConfirmationDisplay& display() const { return display_; }
  double timeout() const { return timeout_; }
  /// When the item times out, on the clock; restarts whenever its clock starts.
  double deadline() const { return deadline_; }
  bool clockRunning() const { return timer_.has_value(); }
  bool resolved() const { return !continuation_; }

  /// (Re)starts the countdown: deadline = now + timeout; `onTimeout` runs max(timeout, 1) seconds
  /// later unless the clock is stopped first.
  void startClock(std::function<void()> onTimeout);
  /// Stops the countdown and answers the caller, once; later calls do nothing.
  void resolve(mcpkit::MCPConfirmOutcome outcome);

private:
  void stopClock();
  MainClock& clock_;
  QUuid id_;
  mcpkit::MCPConfirmationDisplay display_;
  double timeout_;
  double deadline_;
  std::optional<MainClock::TimerID> timer_;
  Continuation continuation_;
};

class MCPConfirmationCenter final : public QObject {
  Q_OBJECT
public:
  explicit MCPConfirmationCenter(MainClock& clock, QObject* parent = nullptr);
  ~MCPConfirmationCenter() override;

  /// The waiting items in arrival order; the first is shown.
  const std::vector<std::shared_ptr<MCPPendingSend>>& queue() const { return queue_; }
  std::shared_ptr<MCPPendingSend> head() const { return queue_.empty() ? nullptr : queue_.front(); }
  MainClock& clock() { return clock_; }

  /// Appends an item, calls the arrival hook (which brings the app forward), and starts its clock
  /// when it is the only one. Returns the item's id.
  QUuid enqueue(mcpkit::MCPConfirmationDisplay display, double timeout,
                MCPPendingSend::Continuation continuation);
  /// Resolves the item with the outcome and takes it out; when it was the head, the next head's
  /// clock starts from its full time-out. An item resolved already: nothing happens.
  void finish(const QUuid& id, mcpkit::MCPConfirmOutcome outcome);
  /// The request behind the item can no longer be answered: resolves it as timed out.
  void expire(const QUuid& id) { finish(id, mcpkit::MCPConfirmOutcome::timedOut); }
  /// Declines every item, in queue order.
  void declineAll();

  /// Called after each enqueue, with the new item (the sheet's presenter raises the window and
  /// posts a desktop notification here).
  std::function<void(const MCPPendingSend&)> onArrival;

Q_SIGNALS:
  /// The queue changed (an item came or went); the head may be another one.
  void queueChanged();

private:
  void startClock(const std::shared_ptr<MCPPendingSend>& item);
  MainClock& clock_;
  std::vector<std::shared_ptr<MCPPendingSend>> queue_;
};

} // namespace brisvane
