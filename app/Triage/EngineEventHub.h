#pragma once

// The app's one fan-out point for the engine's events. The engine driver hands every event here
// before its own handling (AppHooks::publishEvent); observers register once and are held weakly,
// so an observer leaves by being destroyed. Events pass unchanged, in order, to every live
// observer in registration order, synchronously. Main thread only.

#include "Contracts/EngineEvent.h"

#include <memory>
#include <vector>

namespace brisvane {

class EngineEventObserver {
public:
  virtual ~EngineEventObserver() = default;
  virtual void engineDidEmit(const zarodido::EngineEvent& event) = 0;
};

class EngineEventHub {
public:
  static EngineEventHub& shared();

  /// Registers the observer (weakly); one already registered is not added again.
  void add(const std::shared_ptr<EngineEventObserver>& observer);
  /// Delivers the event to every live observer, in order, each returning before the next; an
  /// observer added during delivery hears only later events.
  void publish(const zarodido::EngineEvent& event);
  /// Live and dead registrations still listed (for tests).
  std::size_t listed() const { return boxes_.size(); }

private:
  void compact();
  std::vector<std::weak_ptr<EngineEventObserver>> boxes_;
};

} // namespace brisvane
