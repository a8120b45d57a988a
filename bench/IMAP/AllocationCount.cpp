/*
 * Replaces the global allocation operators, so ordinary new expressions pass through countedAlloc,
 * which bumps a per-thread and a process counter and takes the memory from the C heap. The
 * throwing forms add countedOrThrow on top. Both malloc and posix_memalign memory may go to free,
 * so each delete form ends there. Callers measure a stretch of work by subtracting two readings.
 */
#include "AllocationCount.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace zarodido::bench {
namespace {

// Both counters are constant-initialised, so allocations made by static constructors before main
// are counted correctly too.
thread_local uint64_t threadCount = 0;
std::atomic<uint64_t> processCount{0};

// Counts the request before trying it, so a failed allocation counts as well. Nothing in here may
// use new, or it would call itself without end.
void* countedAlloc(std::size_t size, std::size_t alignment) {
  ++threadCount;
  processCount.fetch_add(1, std::memory_order_relaxed);
  // malloc already meets alignments up to max_align_t. A size of 0 becomes 1 because malloc(0) may
  // return null, which countedOrThrow would take for exhausted memory.
  if (alignment <= alignof(std::max_align_t))
    return std::malloc(size == 0 ? 1 : size);
  void* p = nullptr;
  if (posix_memalign(&p, std::max(alignment, sizeof(void*)), size == 0 ? 1 : size) != 0)
    return nullptr;
  return p;
}

void* countedOrThrow(std::size_t size, std::size_t alignment) {
  if (void* p = countedAlloc(size, alignment))
    return p;
  throw std::bad_alloc();
}

} // namespace

uint64_t threadAllocations() {
  return threadCount;
}

uint64_t processAllocations() {
  return processCount.load(std::memory_order_relaxed);
}

} // namespace zarodido::bench

using zarodido::bench::countedAlloc;
using zarodido::bench::countedOrThrow;

void* operator new(std::size_t size) {
  return countedOrThrow(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
  return countedOrThrow(size, alignof(std::max_align_t));
}
// Calls countedAlloc directly, since an exception leaving a noexcept function would end the
// program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return countedAlloc(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return countedAlloc(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return countedOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return countedOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return countedAlloc(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return countedAlloc(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
// The nothrow forms of delete run when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
