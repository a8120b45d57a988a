#pragma once

// The heap the process holds, counted at every allocation: the hostile benchmark's memory column.
// Every allocation of the program goes through the C allocator (operator new included), which
// HeapMeter.cpp wraps; the count is of usable bytes (what the allocator hands out, its rounding
// included), so two runs of one reader on one input give the same figure.

#include <cstddef>

namespace zarodido::bench::heap {

/// Bytes allocated and not yet freed.
std::size_t live();
/// The most bytes live at once since the last restartPeak.
std::size_t peak();
/// Starts a new peak at what is live now.
void restartPeak();

} // namespace zarodido::bench::heap
