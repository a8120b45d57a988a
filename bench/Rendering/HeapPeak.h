#pragma once

// The peak of live heap memory while a piece of work runs, for the memory figures of the rendering
// benchmark. This program replaces the global operator new and delete to count the bytes our code
// holds (through the C++ allocator; the C library's own allocations, such as ICU's short-lived
// buffers, are not counted). Counting is on for the whole program and costs two relaxed atomic
// operations per allocation.

#include <cstddef>
#include <functional>

namespace zarodido::bench {

/// The most heap bytes that were live at once while work ran, above what was live when it began.
std::size_t peakHeapBytes(const std::function<void()>& work);

} // namespace zarodido::bench
