/*
 * Answers whether increased contrast is on from one process-wide cache, which colours consult when
 * resolved without an explicit setting. A read fills the cache through the installed hooks, and a
 * change notification empties it.
 */
#include "Desktop/DesignTokens.h"

#include <mutex>

namespace zarodido {

namespace design_tokens_detail {

/// The cached contrast setting and the platform hooks, behind one lock.
struct ContrastState {
  std::mutex lock;
  std::optional<bool> cached;
  bool observing = false;
  DSContrast::Reader reader;
  DSContrast::Observer observer;
};

ContrastState& contrastState() {
  static ContrastState state;
  return state;
}

} // namespace design_tokens_detail

void DSContrast::install(Reader reader, Observer observer) {
  auto& state = design_tokens_detail::contrastState();
  const std::lock_guard guard(state.lock);
  state.reader = std::move(reader);
  state.observer = std::move(observer);
  // Both resets are needed for the next read to ask the new reader and register the new observer.
  state.cached.reset();
  state.observing = false;
}

bool DSContrast::isIncreased() {
  auto& state = design_tokens_detail::contrastState();
  const std::lock_guard guard(state.lock);
  if (state.cached)
    return *state.cached;
  const bool value = state.reader ? state.reader() : false;
  if (!state.observing && state.observer) {
    state.observer([] {
      auto& shared = design_tokens_detail::contrastState();
      // Takes the lock afresh, as this runs later, when a change is notified.
      const std::lock_guard clear(shared.lock);
      shared.cached.reset();
    });
    state.observing = true;
  }
  state.cached = value;
  return value;
}

DSResolvedColor DSColor::resolve(DSAppearance appearance) const {
  return resolve(appearance, DSContrast::isIncreased());
}

} // namespace zarodido
