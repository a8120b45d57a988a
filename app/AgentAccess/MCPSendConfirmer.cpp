#include "AgentAccess/MCPSendConfirmer.h"

#include "AgentAccess/MCPConfirmationCenter.h"
#include "AgentAccess/MCPMainThread.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPConfirmationDisplay.h"

#include <QUuid>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brisvane {
using mcpkit::MCPConfirmOutcome;

namespace {

/// The outcome of one item, handed from the GUI thread to the waiting caller.
struct Answer {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<MCPConfirmOutcome> outcome;
  void deliver(MCPConfirmOutcome value) {
    std::lock_guard hold(lock);
    if (!outcome) outcome = value;
    ready.notify_all();
  }
};

} // namespace

MCPSendConfirmer::MCPSendConfirmer(MCPConfirmationCenter& center) : center_(&center) {}

MCPConfirmOutcome MCPSendConfirmer::confirmSend(const mcpkit::MCPSendRequest& request,
                                                double timeout) {
  return ask(mcpkit::MCPConfirmationDisplay::send(request), timeout);
}

MCPConfirmOutcome MCPSendConfirmer::confirmWrite(const mcpkit::MCPWriteRequest& request,
                                                 double timeout) {
  return ask(mcpkit::MCPConfirmationDisplay::write(request), timeout);
}

MCPConfirmOutcome MCPSendConfirmer::ask(mcpkit::MCPConfirmationDisplay display, double timeout) {
  const std::stop_token stop = zarodido::currentStopToken();
  if (stop.stop_requested()) return MCPConfirmOutcome::timedOut;
  timeout = std::min(timeout, static_cast<double>(mcpkit::MCP::maxConfirmTimeoutSeconds));
  QPointer<MCPConfirmationCenter> center = center_;
  auto answer = std::make_shared<Answer>();
  // The item's id, once the GUI thread has queued it (an expiry must name it).
  auto queued = std::make_shared<std::optional<QUuid>>();
  auto expired = std::make_shared<bool>(false);
  if (!center) return MCPConfirmOutcome::timedOut;
  QMetaObject::invokeMethod(
      center.data(),
      [center, display = std::move(display), timeout, answer, queued, expired]() mutable {
        if (*expired) {
          answer->deliver(MCPConfirmOutcome::timedOut);
          return;
        }
        *queued = center->enqueue(std::move(display), timeout,
                                  [answer](MCPConfirmOutcome outcome) { answer->deliver(outcome); });
      },
      Qt::QueuedConnection);
  {
    // Made before the lock is taken: the callback may run at once and posts to the GUI thread
    // only (it never waits for it).
    std::stop_callback onStop(stop, [center, queued, expired] {
      if (!center) return;
      QMetaObject::invokeMethod(
          center.data(),
          [center, queued, expired] {
            *expired = true;
            if (center && *queued) center->expire(**queued);
          },
          Qt::QueuedConnection);
    });
    std::unique_lock hold(answer->lock);
    answer->ready.wait(hold, [&] { return answer->outcome || stop.stop_requested(); });
    if (answer->outcome) return *answer->outcome;
    // The request stopped: give the GUI thread a moment to take the item down (so the user does
    // not answer a request nobody waits for), but never hang on a GUI thread that has quit.
    answer->ready.wait_for(hold, std::chrono::seconds(5), [&] { return answer->outcome.has_value(); });
  }
  return MCPConfirmOutcome::timedOut;
}

} // namespace brisvane
