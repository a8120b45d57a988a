#pragma once

#include <memory>

#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/Resumption.h"

namespace zarodido {

/// A one-shot gate with a single waiter. The waiter makes a Resumption, installs it and waits on it;
/// whichever of several racing parties calls open() first resumes it (a task's end, a timer, the
/// waiter's own cancellation handler). Open is final. Make a new gate for each wait.
///
/// Typical use:
///   auto gate = std::make_shared<WaitGate>();
///   auto resumption = std::make_shared<Resumption>();
///   ... arrange for gate->open() from every party ...
///   gate->install(resumption);
///   resumption->wait();
class WaitGate {
 public:
  WaitGate() = default;
  WaitGate(const WaitGate&) = delete;
  WaitGate& operator=(const WaitGate&) = delete;

  /// Hands the gate its waiter. If the gate is already open, resumes `resumption` at once (on this
  /// thread); otherwise keeps it (replacing an earlier one) until open(). Never blocks or fails.
  void install(std::shared_ptr<Resumption> resumption);

  /// Opens the gate for good and resumes the installed waiter, if any. Later calls do nothing.
  void open();

  bool isOpen() const;

 private:
  mutable LeafMutex lock_;
  std::shared_ptr<Resumption> continuation_;
  bool opened_ = false;
};

}  // namespace zarodido
