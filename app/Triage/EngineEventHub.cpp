/*
 * Keeps weak references to observers and passes each event synchronously to those still alive,
 * dropping expired entries at the start of add and publish.
 */
#include "Triage/EngineEventHub.h"

#include <algorithm>

namespace brisvane {

EngineEventHub& EngineEventHub::shared() {
  static EngineEventHub hub;
  return hub;
}

void EngineEventHub::compact() {
  boxes_.erase(std::remove_if(boxes_.begin(), boxes_.end(), [](const auto& box) { return box.expired(); }),
               boxes_.end());
}

void EngineEventHub::add(const std::shared_ptr<EngineEventObserver>& observer) {
  compact();
  if (!observer) return;
  for (const auto& box : boxes_) {
    if (box.lock() == observer) return;
  }
  boxes_.push_back(observer);
}

void EngineEventHub::publish(const zarodido::EngineEvent& event) {
  compact();
  // A copy, so an observer that calls add or publish while handling the event cannot invalidate
  // this loop.
  const auto snapshot = boxes_;
  for (const auto& box : snapshot) {
    if (auto observer = box.lock()) observer->engineDidEmit(event);
  }
}

} // namespace brisvane
