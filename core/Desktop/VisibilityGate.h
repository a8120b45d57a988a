#pragma once

#include <optional>

namespace zarodido {

/// Makes sure the menu-bar item's visibility is applied only when it changes and never twice at
/// the same time. A plain value; callers read the fields and change them only through begin and
/// finish.
struct VisibilityGate {
  /// The visibility last handed out to be applied; absent until the first.
  std::optional<bool> applied;
  /// An application is in progress.
  bool busy = false;

  /// Whether the caller should apply `visible` now: false while busy or when it equals the value
  /// last handed out (nothing changes); otherwise records it, marks the gate busy, and true.
  bool begin(bool visible) {
    if (busy || applied == visible)
      return false;
    busy = true;
    applied = visible;
    return true;
  }

  /// The application handed out by begin is done.
  void finish() { busy = false; }

  friend bool operator==(const VisibilityGate&, const VisibilityGate&) = default;
};

} // namespace zarodido
