/*
 * Supplies defaults for the optional operations; the size one calls the store's own bodyBytes().
 */
#include "Contracts/BodyStore.h"

namespace zarodido {

void BodyStore::touchBodies(const std::vector<MessageID>&, Date) {}

void BodyStore::clearAttachmentCachedPath(const std::string&) {}

int64_t BodyStore::evictableBodyBytes() { return bodyBytes(); }

}  // namespace zarodido
