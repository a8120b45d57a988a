// What a parsed tree holds on the heap, counted through the sanitizer's allocator hooks (every
// allocation of the process, in the bytes asked for): the count is the same on every run, so the
// test does not depend on the machine. Only a sanitised tree builds this file (the tests' folders
// named "sanitized"): a tree without the hooks has nothing to count with.

#include "Support/JSON/JSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#error "the heap count needs the sanitizer's allocator hooks: build this file in a sanitised tree only"
#endif

// The sanitizers' allocator interface (their runtime has it; its header is not installed here).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}

namespace zarodido::json {
namespace {

std::atomic<bool> jsonHeapCounting{false};
std::atomic<std::int64_t> jsonHeapLive{0};
std::atomic<std::int64_t> jsonHeapPeak{0};

void jsonHeapOnMalloc(const volatile void*, std::size_t size) {
  if (!jsonHeapCounting.load(std::memory_order_relaxed)) return;
  const std::int64_t now =
      jsonHeapLive.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
  std::int64_t seen = jsonHeapPeak.load();
  while (now > seen && !jsonHeapPeak.compare_exchange_weak(seen, now)) {
  }
}

void jsonHeapOnFree(const volatile void* block) {
  if (!jsonHeapCounting.load(std::memory_order_relaxed)) return;
  jsonHeapLive.fetch_sub(static_cast<std::int64_t>(
      __sanitizer_get_allocated_size(block)));
}

/// Whether the hooks are in (the runtime takes a few sets of hooks; installed once).
bool heapHooksInstalled() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(jsonHeapOnMalloc, jsonHeapOnFree) != 0;
  return installed;
}

// The most heap held at once while run ran, above what was held before it.
template <class Run>
std::size_t heapPeakOf(const Run& run) {
  jsonHeapLive = 0;
  jsonHeapPeak = 0;
  jsonHeapCounting = true;
  run();
  jsonHeapCounting = false;
  return static_cast<std::size_t>(std::max<std::int64_t>(jsonHeapPeak.load(), 0));
}

std::string repeatedTo(std::string_view unit, std::size_t size) {
  std::string out;
  while (out.size() < size) out += unit;
  return out;
}

// The densest texts of each kind of value, and ordinary ones beside them: from the first byte to
// the last free, through the tree's build and the destructor that takes it down (or, for a
// refused text, what was built of it), the heap never holds more than the reader's budget, nor
// more than twenty times the text.
TEST(JSONParse, ATreeNeverHoldsMoreThanItsBudgetWhileBuiltOrTakenDown) {
  constexpr std::size_t size = 64 << 10;
  const std::string twentyDeep = std::string(20, '[') + std::string(20, ']');
  const struct {
    const char* name;
    std::string text;
    bool reads;
  } cases[] = {
      {"numbers", "[" + repeatedTo("0,", size) + "0]", true},
      {"records", "[" + repeatedTo(R"({"type":"subject","values":["x"]},)", size) + "{}]", true},
      {"one long string", "[\"" + repeatedTo("a\\\"\\u00e9", size) + "\"]", true},
      {"empty strings", "[" + repeatedTo("\"\",", size) + "\"\"]", false},
      {"empty strings in a member", "{\"a\":[" + repeatedTo("\"\",", size) + "\"\"]}", false},
      {"empty objects", "[" + repeatedTo("{},", size) + "{}]", false},
      {"empty arrays", "[" + repeatedTo("[],", size) + "[]]", false},
      {"arrays nested twenty deep", "[" + repeatedTo(twentyDeep + ",", size) + "[]]", false},
  };
  ASSERT_TRUE(heapHooksInstalled()) << "the sanitizer's runtime took no allocator hooks";
  for (const auto& c : cases) {
    bool read = false;
    const std::size_t peak = heapPeakOf([&] {
      try {
        const Value tree = parse(c.text);
        read = true;
      } catch (const DecodeError&) {
      }
    });
    // Every one of these texts makes the reader hold at least a quarter of it: the count sees it.
    EXPECT_GE(peak, c.text.size() / 4) << c.name;
    EXPECT_EQ(read, c.reads) << c.name;
    const double times = static_cast<double>(peak) / static_cast<double>(c.text.size());
    EXPECT_LE(peak, parseBudget(c.text.size())) << c.name << ": " << times << " times its text";
    EXPECT_LE(times, 20) << c.name;
  }
}

}  // namespace
}  // namespace zarodido::json
