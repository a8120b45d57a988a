/*
 * Constructs a new SQLite store on every call and caches none itself.
 */
#include "Storage/MailStoreFactory.h"

namespace zarodido {

std::shared_ptr<MailStore> SQLiteMailStoreFactory::openStore(const StoreLocation& location) {
  return std::make_shared<SQLiteMailStore>(location, now);
}

} // namespace zarodido
