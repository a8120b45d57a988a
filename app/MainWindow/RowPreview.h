#pragma once

// The one-line preview of a message row: the fresh (unquoted) part of the body joined into one
// line (SeedText::preview), derived once per message and reused while the message's paragraphs
// stay the same. The cache holds at most `capacity` messages and forgets the least recently used
// one beyond that, so a long session over a large mailbox does not keep every preview it ever
// showed. Main thread only.

#include "Contracts/Email.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace brisvane {

class RowPreview {
public:
  static constexpr std::size_t defaultCapacity = 4096;

  explicit RowPreview(std::size_t capacity = defaultCapacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  /// The app's cache.
  static RowPreview& shared();

  /// The preview of e's body (the cached text while e.body is unchanged).
  const std::string& text(const zarodido::Email& e);
  /// The row's preview line: text(e) for a known body, else the snippet.
  std::string line(const zarodido::Email& e);
  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }
  /// How many previews were derived (not served from the cache).
  std::size_t derived() const { return derived_; }

private:
  struct Entry {
    std::vector<std::string> body;
    std::string text;
    std::list<int64_t>::iterator age;
  };
  std::size_t capacity_;
  std::size_t derived_ = 0;
  std::unordered_map<int64_t, Entry> entries_;
  std::list<int64_t> ages_;
};

} // namespace brisvane
