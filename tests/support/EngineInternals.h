#pragma once

// The implementations behind the engine's unit interfaces, for the tests that drive a unit's own
// steps (one folder step, one side record, the credential deletions to retry). Only those tests
// include it: a change to a unit's private header rebuilds them and that unit, nothing else.

#include "Engine/Accounts/DefaultAccountsUnit.h"
#include "Engine/DefaultMailEngine.h"
#include "Engine/Outbox/DefaultOutboxUnit.h"
#include "Engine/Read/DefaultReadUnit.h"
#include "Engine/Sync/DefaultSyncUnit.h"

namespace zarodido::testsupport {

inline DefaultSyncUnit& defaultSyncUnit(DefaultMailEngine& engine) {
  return static_cast<DefaultSyncUnit&>(engine.core().sync());
}
inline DefaultReadUnit& defaultReadUnit(DefaultMailEngine& engine) {
  return static_cast<DefaultReadUnit&>(engine.core().read());
}
inline DefaultOutboxUnit& defaultOutboxUnit(DefaultMailEngine& engine) {
  return static_cast<DefaultOutboxUnit&>(engine.core().outbox());
}
inline DefaultAccountsUnit& defaultAccountsUnit(DefaultMailEngine& engine) {
  return static_cast<DefaultAccountsUnit&>(engine.core().accounts());
}

} // namespace zarodido::testsupport
