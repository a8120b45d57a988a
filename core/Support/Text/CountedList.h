#pragma once

// For readers that make one record per token of outside text and hand back a vector of them.
// A vector that grows by doubling holds its old and its new buffer at once while it moves: half
// as much again as the records, three times their size just past a doubling. On a text of tiny
// tokens (a mailbox per "a@b,", a field per "X:\n") that is what puts a reader past a small
// multiple of its input. Such readers count first and make the vector once, at its size.

#include <cstddef>
#include <utility>
#include <vector>

namespace zarodido::text {

/// Texts up to this size are read once, the vector left to grow: what growing holds on the way
/// is a few times a small text.
inline constexpr std::size_t countedListTextBytes = 4096;

/// The records that forEach hands over, in order, in a vector without room to spare once the text
/// is over countedListTextBytes. forEach(visit) must call visit(T&&) once per record and hand over
/// the same records each time it runs: for a longer text it runs twice, the first time only to
/// count. Time: forEach's, twice; memory: the records, and what forEach holds for one.
template <class T, class ForEach>
std::vector<T> collectCounted(std::size_t textBytes, ForEach&& forEach) {
  std::vector<T> records;
  if (textBytes > countedListTextBytes) {
    std::size_t count = 0;
    forEach([&count](T&&) { ++count; });
    records.reserve(count);
  }
  forEach([&records](T&& record) { records.push_back(std::move(record)); });
  return records;
}

} // namespace zarodido::text
