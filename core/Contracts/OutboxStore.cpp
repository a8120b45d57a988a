/*
 * Default bodies for the store's optional operations: four report that nothing changed, and
 * itemsWithIDs filters what items() returns.
 */
#include "Contracts/OutboxStore.h"

#include <algorithm>

namespace zarodido {

int64_t OutboxStore::resumeSignInHolds(const AccountID&) { return 0; }

int64_t OutboxStore::bringForward(const std::vector<OutboxItemID>&, Date) { return 0; }

bool OutboxStore::withdrawInto(const OutboxItemID&, const OutboxItemID&, const OutboxOperation&) {
  return false;
}

OutboxHandOver OutboxStore::handOver(const OutboxItemID&, const std::vector<OutboxItemID>&) {
  return OutboxHandOver::none;
}

std::vector<OutboxItem> OutboxStore::itemsWithIDs(const std::vector<OutboxItemID>& ids) {
  std::vector<OutboxItem> found = items(std::nullopt);
  // Filtering keeps the order of items(), not of ids. Unknown ids drop out and a repeated id
  // yields its item once.
  std::erase_if(found, [&](const OutboxItem& item) {
    return std::find(ids.begin(), ids.end(), item.id) == ids.end();
  });
  return found;
}

}  // namespace zarodido
