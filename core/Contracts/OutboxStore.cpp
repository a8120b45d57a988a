#include "Contracts/OutboxStore.h"

namespace zarodido {

int64_t OutboxStore::resumeSignInHolds(const AccountID&) { return 0; }

}  // namespace zarodido
