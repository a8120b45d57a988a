#pragma once

// Counts the C++ heap allocations of this benchmark program (operator new in every form): on the
// calling thread, where the IMAP client reads and tokenises, and in the whole process, where the
// summary fetch also parses headers on helper threads. Counting is always on and costs one
// thread-local and one relaxed atomic increment per allocation.

#include <cstdint>

namespace zarodido::bench {

/// Allocations made so far by the calling thread.
uint64_t threadAllocations();
/// Allocations made so far by every thread.
uint64_t processAllocations();

} // namespace zarodido::bench
