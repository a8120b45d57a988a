/*
 * Keeps recent message bodies, and the keys of those without HTML, for the whole process. Each
 * kind pairs a lookup with a queue of keys in the order they were stored, and the two must change
 * together, because eviction erases whatever key heads the queue. Reading does not renew a key.
 * Nothing here locks, so callers must stay on one thread.
 */
#include "Body/HTMLRenderCache.h"

#include <algorithm>

namespace brisvane {

namespace {

struct CacheState {
  std::map<QUuid, HTMLRenderCache::Entry> entries;
  std::deque<QUuid> order;
  std::set<QUuid> plainOnly;
  std::deque<QUuid> plainOrder;
};

CacheState& state() {
  static CacheState s;
  return s;
}

} // namespace

HTMLRenderCache::Entry* HTMLRenderCache::entry(const QUuid& key) {
  auto& s = state();
  auto found = s.entries.find(key);
  if (found == s.entries.end()) return nullptr;
  // Learned through an engine that has gone (a launch that quit in this process): loaded afresh.
  if (found->second.cidLoader && !found->second.cidLoader->live()) {
    s.entries.erase(found);
    std::erase(s.order, key);
    return nullptr;
  }
  // The pointer holds until this key is evicted, dropped or reset, so it should not be kept across
  // a wait.
  return &found->second;
}

void HTMLRenderCache::store(const QUuid& key, Entry entry) {
  auto& s = state();
  s.entries.insert_or_assign(key, std::move(entry));
  // Moves a key stored again to the back. Left in twice, its old place would evict the new entry.
  std::erase(s.order, key);
  s.order.push_back(key);
  while (s.order.size() > capacity) {
    s.entries.erase(s.order.front());
    s.order.pop_front();
  }
}

bool HTMLRenderCache::isPlainOnly(const QUuid& key) { return state().plainOnly.count(key) != 0; }

void HTMLRenderCache::insertPlainOnly(const QUuid& key) {
  auto& s = state();
  // A known key keeps its place in the queue.
  if (!s.plainOnly.insert(key).second) return;
  s.plainOrder.push_back(key);
  while (s.plainOrder.size() > plainOnlyCapacity) {
    s.plainOnly.erase(s.plainOrder.front());
    s.plainOrder.pop_front();
  }
}

void HTMLRenderCache::removePlainOnly(const QUuid& key) {
  auto& s = state();
  if (s.plainOnly.erase(key) != 0) std::erase(s.plainOrder, key);
}

void HTMLRenderCache::reset() { state() = CacheState{}; }

std::size_t HTMLRenderCache::size() { return state().entries.size(); }

} // namespace brisvane
