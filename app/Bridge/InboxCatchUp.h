#pragma once

// Brings every account's inbox up to date for work that must start from the mail as it stands on
// the servers (approving a new-mail workflow marks what is there as seen first), without letting a
// slow or unreachable server hold that work for long. Main thread.

#include <QCoroTask>

namespace brisvane {

class AppStore;

/// With an engine running outside demo mode: syncs the inbox of every account at once and returns
/// when all of them have ended and the rows have been reloaded, or after `limit` seconds of the
/// app's clock, whichever comes first. Otherwise returns at once, without suspending. Never fails;
/// the syncs carry on after a return at the limit.
QCoro::Task<> catchUpInboxes(AppStore& store, double limit);

} // namespace brisvane
