#pragma once

// The undo window of one send, shared by the composer's send pipeline and sending a listed draft:
// a saved draft record handed to the engine with what is left of the window, withdrawn when Undo
// came first, and settled when the engine reports the send.

#include "Contracts/DraftRecord.h"
#include "Contracts/MailEngine.h"
#include "Operations/SendSettlement.h"

#include <QCoroTask>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>

namespace brisvane {

class AppStore;

struct HeldSendInput {
  std::shared_ptr<zarodido::MailEngine> engine;
  zarodido::DraftRecord record;
  /// Whole seconds of the window; 0 for none.
  int64_t undoSeconds = 0;
  /// When the user pressed Send, on the app's clock.
  double start = 0;
  std::shared_ptr<HeldSend> held;
  std::shared_ptr<SendSettlementOnce> once;
  /// The failure of the engine's send (the caller's toast and settlement).
  std::function<void(std::exception_ptr)> failed;
};

/// Runs on the main thread; see the file comment.
QCoro::Task<> heldSendTask(QPointer<AppStore> store, HeldSendInput in);

/// The countdown's Undo for a held send: before the engine queued it, it only marks Undo; after,
/// it withdraws the queued item.
std::function<void()> heldSendUndo(QPointer<AppStore> store, std::shared_ptr<HeldSend> held,
                                   std::shared_ptr<SendSettlementOnce> once);

} // namespace brisvane
