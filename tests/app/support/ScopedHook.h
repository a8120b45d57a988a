#pragma once

// A test that replaces a process-wide hook (a planner, a link opener, a confirmation) gives it
// back when it ends, also when an assertion ends it early: the hook's earlier value is restored
// when the guard goes. Work a test starts that may still call the hook must be waited for before
// the guard goes; a hook that outlives its test then holds only what it owns (shared state, not
// references to the test's locals).

#include <utility>

namespace brisvane::testsupport {

template <class Hook>
class ScopedHook {
public:
  template <class Value>
  ScopedHook(Hook& hook, Value&& value) : hook_(hook), saved_(std::move(hook)) {
    hook_ = std::forward<Value>(value);
  }
  /// Keeps the hook as it is now and gives that back when the guard goes: for a test that changes
  /// the hook through the app's own installer.
  explicit ScopedHook(Hook& hook) : hook_(hook), saved_(hook) {}
  ~ScopedHook() { hook_ = std::move(saved_); }
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

private:
  Hook& hook_;
  Hook saved_;
};

template <class Hook, class Value>
ScopedHook(Hook&, Value&&) -> ScopedHook<Hook>;

} // namespace brisvane::testsupport
