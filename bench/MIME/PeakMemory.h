#pragma once

// Peak heap memory of one stretch of work in this benchmark program: every C++ allocation and
// every ICU allocation (routed here by installICUAllocator) is counted while a PeakMemoryScope
// is alive. Allocations of other C libraries (GMime, glib) are not counted.

#include <cstddef>
#include <cstdint>

namespace zarodido::bench {

/// Routes ICU's allocations through the counting allocator. Must run before ICU is first used.
void installICUAllocator();

/// Counts allocations from construction to destruction; peakBytes() is the largest amount of
/// memory allocated within the scope and not yet freed at any moment (memory freed within the
/// scope that was allocated before it lowers the count, so the peak never counts it). One scope
/// at a time; not for use from several threads.
class PeakMemoryScope {
public:
  PeakMemoryScope();
  ~PeakMemoryScope();
  PeakMemoryScope(const PeakMemoryScope&) = delete;
  PeakMemoryScope& operator=(const PeakMemoryScope&) = delete;

  std::size_t peakBytes() const;
};

} // namespace zarodido::bench
