#pragma once

// How one send ended, delivered at most once, and one send during its undo window: the small
// shared objects through which a send pipeline, the countdown toast's Undo and the settle timer
// meet. Main thread only (no locks).

#include "Contracts/Identifiers.h"

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

namespace brisvane {

enum class SendSettlement { sent, undone, failed };

/// Delivers one settlement: the first settle takes the callback out and calls it; later ones do
/// nothing.
class SendSettlementOnce {
public:
  explicit SendSettlementOnce(std::function<void(SendSettlement)> callback) : callback_(std::move(callback)) {}
  void settle(SendSettlement outcome) {
    auto callback = std::move(callback_);
    callback_ = nullptr;
    if (callback) callback(outcome);
  }
  bool settled() const { return !callback_; }

private:
  std::function<void(SendSettlement)> callback_;
};

/// One send during its undo window.
struct HeldSend {
  /// Undo was pressed before the engine had queued the send.
  bool undoPressed = false;
  struct Queued {
    zarodido::OutboxItemID outbox;
    zarodido::DraftID draft;
    zarodido::AccountID account;
  };
  /// Set once the engine queued the send.
  std::optional<Queued> queued;
};

} // namespace brisvane
