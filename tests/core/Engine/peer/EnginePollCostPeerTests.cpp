// What one poll of an account of many folders costs a real Dovecot (CONDSTORE) when nothing
// changed: the poll syncs every folder, so each unchanged folder must stay cheap (a command or
// two on the connection the pass already holds), never a sign-in of its own.
//
// The server hides IDLE, so the engine polls on its virtual clock, far beyond the test; the
// account is stored rather than added, so the only sync runs are the test's own (one such run
// is what a poll does).

#include "support/EngineSyncPeer.h"

#include <gtest/gtest.h>

namespace zarodido::engine_poll_cost_peer {

using testsupport::EngineHarness;
using testsupport::syncAll;

class EnginePollCostPeerTest : public testsupport::PollingServersTest {};

TEST_F(EnginePollCostPeerTest, AnUnchangedPassOverOneHundredTwentyFoldersIsOneSessionAndFewCommands) {
  constexpr int folders = 120;
  EngineHarness harness(*servers_, testsupport::noBackgroundBodies());
  for (int i = 0; i < folders; ++i)
    servers_->dovecot().doveadm({"mailbox", "create", "-u", "u1", "Folder" + std::to_string(i)});
  testsupport::appendDated(harness, "u1", "Folder7",
                           {{testsupport::plainMessage("seven", "seven@poll.test"), 1}});
  const AccountID id = testsupport::storedAccount(harness, "u1");
  harness.engine->start();
  ASSERT_FALSE(syncAll(harness, id));
  ASSERT_FALSE(syncAll(harness, id)); // settled: every folder's cursor stored

  const std::size_t lines = harness.trace->count("");
  const std::size_t sessions = harness.trace->count("SELECT") + harness.trace->count("EXAMINE");
  const std::size_t signIns = harness.trace->count("AUTHENTICATE") + harness.trace->count("LOGIN");
  ASSERT_FALSE(syncAll(harness, id));
  const std::size_t sent = harness.trace->count("") - lines;
  const std::size_t opened =
      harness.trace->count("SELECT") + harness.trace->count("EXAMINE") - sessions;
  const std::size_t signedIn =
      harness.trace->count("AUTHENTICATE") + harness.trace->count("LOGIN") - signIns;
  std::cout << "unchanged pass over " << folders + 1 << " folders: " << sent << " lines, "
            << opened << " folders opened, " << signedIn << " sign-ins\n";
  EXPECT_LE(signedIn, 2u);
  EXPECT_LE(sent, static_cast<std::size_t>(3 * (folders + 1)));
}

} // namespace zarodido::engine_poll_cost_peer
