/*
 * Replaces the program's global new and delete and supplies ICU's allocation hooks, so both kinds
 * of memory pass through the same few helpers. While a scope has counting switched on, each helper
 * adds or subtracts a block's usable size in a running balance and raises the peak when the
 * balance passes it. The counters are shared by the whole process, so scopes must not overlap.
 */
#include "PeakMemory.h"

#include <unicode/uclean.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace zarodido::bench {
namespace {

std::atomic<bool> counting{false};
// Can go below zero: freeing a 300-byte block from before the scope gives -300, and a 500-byte
// allocation after it gives 200, which is then the peak.
std::atomic<int64_t> current{0};
std::atomic<int64_t> peak{0};

void noteAllocated(void* p) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed))
    return;
  // The usable size may exceed the requested one, but the same figure is read again on freeing, so
  // additions and subtractions cancel out.
  const int64_t now = current.fetch_add(static_cast<int64_t>(malloc_usable_size(p)),
                                        std::memory_order_relaxed) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this value is stored or another thread
  // has stored one at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void noteFreed(void* p) {
  if (p != nullptr && counting.load(std::memory_order_relaxed))
    current.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

void* countedAlloc(std::size_t size) {
  // malloc(0) may return null, which operator new would take for exhausted memory, so one byte is
  // requested instead.
  void* p = std::malloc(size == 0 ? 1 : size);
  noteAllocated(p);
  return p;
}

void* countedAlignedAlloc(std::size_t size, std::size_t alignment) {
  void* p = nullptr;
  // posix_memalign rejects alignments smaller than a pointer, so smaller ones are raised to that
  // size.
  if (posix_memalign(&p, std::max(alignment, sizeof(void*)), size == 0 ? 1 : size) != 0)
    return nullptr;
  noteAllocated(p);
  return p;
}

void countedFree(void* p) {
  // The size must be read while the block is still allocated, hence before free.
  noteFreed(p);
  std::free(p);
}

void* U_CALLCONV icuAlloc(const void*, size_t size) {
  return countedAlloc(size);
}
void* U_CALLCONV icuRealloc(const void*, void* p, size_t size) {
  // Uncounted before realloc, because afterwards p may no longer be a valid block to measure.
  noteFreed(p);
  void* q = std::realloc(p, size);
  noteAllocated(q);
  return q;
}
void U_CALLCONV icuFree(const void*, void* p) {
  countedFree(p);
}

} // namespace

void installICUAllocator() {
  UErrorCode status = U_ZERO_ERROR;
  u_setMemoryFunctions(nullptr, icuAlloc, icuRealloc, icuFree, &status);
  if (U_FAILURE(status))
    throw std::runtime_error("ICU was used before its allocator could be set");
}

PeakMemoryScope::PeakMemoryScope() {
  current.store(0);
  peak.store(0);
  // Switched on last, so counting begins from zeroed counters.
  counting.store(true);
}

PeakMemoryScope::~PeakMemoryScope() {
  counting.store(false);
}

std::size_t PeakMemoryScope::peakBytes() const {
  return static_cast<std::size_t>(std::max<int64_t>(0, peak.load()));
}

} // namespace zarodido::bench

void* operator new(std::size_t size) {
  if (void* p = zarodido::bench::countedAlloc(size))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return zarodido::bench::countedAlloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return zarodido::bench::countedAlloc(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = zarodido::bench::countedAlignedAlloc(size, static_cast<std::size_t>(alignment)))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void operator delete(void* p) noexcept {
  zarodido::bench::countedFree(p);
}
void operator delete[](void* p) noexcept {
  zarodido::bench::countedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
  zarodido::bench::countedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  zarodido::bench::countedFree(p);
}
// Memory from posix_memalign is released with plain free, so aligned deletes need no path of their
// own.
void operator delete(void* p, std::align_val_t) noexcept {
  zarodido::bench::countedFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  zarodido::bench::countedFree(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  zarodido::bench::countedFree(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  zarodido::bench::countedFree(p);
}
