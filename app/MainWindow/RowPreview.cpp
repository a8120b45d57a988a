/*
 * Serves previews from a map of entries, with a list of ids, newest use first, choosing which to
 * evict.
 */
#include "MainWindow/RowPreview.h"

#include "Contracts/Demo/SeedText.h"

namespace brisvane {

RowPreview& RowPreview::shared() {
  static RowPreview cache;
  return cache;
}

const std::string& RowPreview::text(const zarodido::Email& e) {
  auto found = entries_.find(e.id);
  if (found != entries_.end()) {
    // Splicing moves the node without invalidating the iterator kept in the entry.
    ages_.splice(ages_.begin(), ages_, found->second.age);
    if (found->second.body == e.body) return found->second.text;
    found->second.body = e.body;
    found->second.text = zarodido::SeedText::preview(e.body);
    ++derived_;
    return found->second.text;
  }
  ++derived_;
  ages_.push_front(e.id);
  Entry entry{e.body, zarodido::SeedText::preview(e.body), ages_.begin()};
  auto& stored = entries_[e.id] = std::move(entry);
  // Each miss adds one entry, so one eviction is enough; the new id is at the front and capacity
  // is at least 1, so `stored` survives.
  if (entries_.size() > capacity_) {
    entries_.erase(ages_.back());
    ages_.pop_back();
  }
  return stored.text;
}

std::string RowPreview::line(const zarodido::Email& e) { return e.body.empty() ? e.snippet : text(e); }

} // namespace brisvane
