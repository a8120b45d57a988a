#pragma once

// The demo mailbox as an engine: demo mode runs the same engine driver as a real account, over an
// in-memory engine (InMemoryMailEngine) seeded from the demo messages and accounts, with an adapter
// that shows the engine's records exactly as the demo seed writes them (its fixed time texts,
// conversations, reply suggestions and attachment chips). Messages made during the run (drafts,
// sent replies) are shown the way the engine's own adapter words them, with "Just now" as their
// time.
//
// How the seed becomes engine records: each demo account gets an inbox, sent, drafts, trash,
// archive and junk folder; each demo message is a message of its own thread in its box's folder,
// and the earlier entries of its conversation are older messages of that thread in the same
// folder (so a move takes the whole conversation along). The demo's "snoozed" box is a second
// inbox-role folder whose box key is "snoozed". Message ids are the demo ids; conversation
// entries take ids from 1000 up. Thread-safe as the engine is; the adapter is immutable.

#include "Contracts/AccountDef.h"
#include "Contracts/Email.h"

#include <memory>
#include <vector>

namespace brisvane {

class EngineBridge;

struct DemoMailbox {
  DemoMailbox() = delete;

  /// A bridge over a new demo engine holding `emails` (the demo messages, as the app's initial
  /// list shows them) in `accounts`. The engine is not started; the bridge says it is the demo.
  static std::shared_ptr<EngineBridge> bridge(const std::vector<zarodido::Email>& emails,
                                              const std::vector<zarodido::AccountDef>& accounts);
};

} // namespace brisvane
