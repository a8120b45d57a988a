#pragma once

// Internal to the MIME area: the bounded memo behind QuotedHistory's cached functions, and the
// text helpers its plain-text and HTML halves share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zarodido::QuotedHistory {

/// A thread-safe memo from whole texts to values, bounded by an entry count and a total cost.
/// When either bound is exceeded the least recently used entries leave first; an entry whose own
/// cost exceeds the total bound is not kept. Values are shared, immutable boxes.
template <class Value> class QuotedHistoryMemo {
public:
  QuotedHistoryMemo(std::size_t maxEntries, std::size_t maxCost)
      : maxEntries_(maxEntries), maxCost_(maxCost) {}

  std::shared_ptr<const Value> find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end())
      return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->value;
  }

  void store(const std::string& key, std::shared_ptr<const Value> value, std::size_t cost) {
    const std::lock_guard lock(mutex_);
    if (const auto found = index_.find(key); found != index_.end()) {
      totalCost_ -= found->second->cost;
      order_.erase(found->second);
      index_.erase(found);
    }
    if (cost > maxCost_ || maxEntries_ == 0)
      return;
    order_.push_front(Entry{key, std::move(value), cost});
    index_.emplace(key, order_.begin());
    totalCost_ += cost;
    while (order_.size() > maxEntries_ || totalCost_ > maxCost_) {
      totalCost_ -= order_.back().cost;
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

  std::size_t count() const {
    const std::lock_guard lock(mutex_);
    return order_.size();
  }
  std::size_t totalCost() const {
    const std::lock_guard lock(mutex_);
    return totalCost_;
  }

private:
  struct Entry {
    std::string key;
    std::shared_ptr<const Value> value;
    std::size_t cost = 0;
  };

  const std::size_t maxEntries_;
  const std::size_t maxCost_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
  std::size_t totalCost_ = 0;
};

namespace qhtext {

/// The prefixes a header block's first line starts with (lower case).
inline constexpr std::array<std::string_view, 6> headerBlockFirstPrefixes = {
    "from:", "from :", "de :", "de:", "von:", "van:"};

/// Adds to the calling thread's work counter (QuotedHistory::workUnits).
void addWork(uint64_t units);

/// Trimmed of white space (general category Zs and tab). A view into text.
std::string_view trimmed(std::string_view text);

/// Full Unicode lower case, then normalisation form C, so that byte comparisons with the tables
/// compare under canonical equivalence. ASCII text takes a fast path.
std::string folded(std::string_view text);

/// User-perceived characters of text.
std::size_t characterCount(std::string_view text);

/// Whether text has at most limit user-perceived characters, reading only a bounded prefix
/// unless its characters are unusually long.
bool atMostCharacters(std::string_view text, std::size_t limit);

/// folded() of the first few characters only: enough for comparing against short prefixes,
/// at a cost that does not grow with the text.
std::string foldedHead(std::string_view text);

/// Whether folded(text) contains needle (a lower-case ASCII needle): an ASCII text is searched
/// ignoring ASCII case without a copy.
bool containsFolded(std::string_view text, std::string_view needle);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

} // namespace qhtext
} // namespace zarodido::QuotedHistory
