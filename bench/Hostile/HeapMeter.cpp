// Wraps glibc's allocator: the program's own malloc family counts each block's usable size and
// hands the work to glibc's internal entry points.

#include "HeapMeter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <malloc.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace zarodido::bench::heap {

namespace {
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* counted(void* block) {
  if (block != nullptr) {
    std::size_t now = liveBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed) +
                      malloc_usable_size(block);
    std::size_t seen = peakBytes.load(std::memory_order_relaxed);
    while (now > seen && !peakBytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }
  return block;
}

void resized(std::size_t before, void* block) {
  liveBytes.fetch_sub(before, std::memory_order_relaxed);
  counted(block);
}

void uncounted(void* block) {
  if (block != nullptr) {
    liveBytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
  }
}

} // namespace

std::size_t live() { return liveBytes.load(std::memory_order_relaxed); }
std::size_t peak() { return peakBytes.load(std::memory_order_relaxed); }
void restartPeak() { peakBytes.store(live(), std::memory_order_relaxed); }

} // namespace zarodido::bench::heap

using zarodido::bench::heap::counted;
using zarodido::bench::heap::resized;
using zarodido::bench::heap::uncounted;

extern "C" {

void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }

void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }

void* realloc(void* block, std::size_t size) {
  if (block == nullptr) {
    return malloc(size);
  }
  if (size == 0) {
    free(block);
    return nullptr;
  }
  std::size_t before = malloc_usable_size(block);
  void* moved = __libc_realloc(block, size);
  if (moved != nullptr) { // else the old block stays, and so does its count
    resized(before, moved);
  }
  return moved;
}

void free(void* block) {
  uncounted(block);
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* block = counted(__libc_memalign(alignment, size));
  if (block == nullptr) {
    return ENOMEM;
  }
  *out = block;
  return 0;
}

} // extern "C"
