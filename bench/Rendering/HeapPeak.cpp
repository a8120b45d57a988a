/*
 * Replaces the program's global operator new and delete so that the bytes they hand out are
 * counted, and reports how far the count rises while a piece of work runs. The allocating
 * operators pass their block through heapCounted() and the deleting ones through heapRelease(),
 * which keep a live total and its highest value in two shared atomics. Direct calls to malloc are
 * not counted.
 */
#include "HeapPeak.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

// Constant-initialized, so allocations made by other static constructors find it ready.
std::atomic<std::ptrdiff_t> heapLive{0};
std::atomic<std::ptrdiff_t> heapPeak{0};

void* heapCounted(void* block) {
  if (block != nullptr) {
    // Counts the usable size, not the requested one, because that is what heapRelease() can read
    // back; the two must match for the total to return to its start.
    std::ptrdiff_t now = heapLive.fetch_add(static_cast<std::ptrdiff_t>(malloc_usable_size(block)),
                                            std::memory_order_relaxed) +
                         static_cast<std::ptrdiff_t>(malloc_usable_size(block));
    std::ptrdiff_t peak = heapPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends when this thread stores its value or
    // another has stored one at least as high.
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  return block;
}

void heapRelease(void* block) {
  if (block != nullptr) {
    // The size has to be read before the block is freed.
    heapLive.fetch_sub(static_cast<std::ptrdiff_t>(malloc_usable_size(block)),
                       std::memory_order_relaxed);
    std::free(block);
  }
}

void* heapAllocate(std::size_t size) {
  // malloc(0) may return null, which would be taken for a failure, so one byte is requested.
  void* block = heapCounted(std::malloc(size == 0 ? 1 : size));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void* heapAllocateAligned(std::size_t size, std::align_val_t alignment) {
  void* block = nullptr;
  if (posix_memalign(&block, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) != 0) {
    throw std::bad_alloc();
  }
  return heapCounted(block);
}

} // namespace

void* operator new(std::size_t size) {
  return heapAllocate(size);
}
void* operator new[](std::size_t size) {
  return heapAllocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return heapCounted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return heapCounted(std::malloc(size == 0 ? 1 : size));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return heapAllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return heapAllocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
  heapRelease(block);
}
void operator delete[](void* block) noexcept {
  heapRelease(block);
}
void operator delete(void* block, std::size_t) noexcept {
  heapRelease(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  heapRelease(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  heapRelease(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  heapRelease(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  heapRelease(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  heapRelease(block);
}

namespace zarodido::bench {

// With 100 MB live at the start and 130 MB at the highest point, the result is 30 MB; work that
// never rises above its start gives 0. Allocations of other threads count too, and calls must not
// overlap or nest, since each resets the shared peak.
std::size_t peakHeapBytes(const std::function<void()>& work) {
  std::ptrdiff_t start = heapLive.load(std::memory_order_relaxed);
  heapPeak.store(start, std::memory_order_relaxed);
  work();
  std::ptrdiff_t peak = heapPeak.load(std::memory_order_relaxed);
  return peak > start ? static_cast<std::size_t>(peak - start) : 0;
}

} // namespace zarodido::bench
