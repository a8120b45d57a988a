#pragma once

// For the tests of a discard beside the user's act on the same message: the run of a discard on its
// own thread with the act's write held until the discard is past its listing of the item as being
// withdrawn (before its claim, or after it), over the store whose hooks are at the outbox reads,
// the claim and the actions' one-transaction write (OutboxHookedStore). Shared by the unit tests
// over the in-memory server and the peer tests over Dovecot. Header-only.

#include "Contracts/MailEngine.h"
#include "support/EngineOutboxFakes.h"
#include "core/Support/Concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zarodido::testsupport {

/// Where the act's write comes: after the discard listed the item and before its claim, or after
/// the claim and before the take-back.
enum class ListingWindow { beforeClaim, afterClaim };

/// Discards the item on a thread of its own. Its read of the outbox starts `act` on another
/// thread, held at its write until the discard is at the window's point; the discard waits there
/// until the act has written. Returns once both have ended (the worker may still be withdrawing
/// the item).
inline void discardBesideAct(OutboxHookedStore& store, MailEngine& engine,
                             const OutboxItemID& item, ListingWindow window,
                             const std::function<void()>& act) {
  // Shared with the hook, not on this frame: another thread of the engine (the outbox loop's
  // publication) may have taken the hook just before it is cleared and run it after this returns.
  struct State {
    std::atomic<bool> started = false;
    std::atomic<bool> atWrite = false;
    std::atomic<bool> released = false;
    std::atomic<bool> written = false;
    std::atomic<std::thread::id> discarding;
    std::atomic<std::thread::id> acting;
    std::thread user;
  };
  const auto state = std::make_shared<State>();
  const std::string windowPoint =
      window == ListingWindow::beforeClaim ? "markInFlight" : "markedInFlight";
  store.setHook([state, windowPoint, act](const std::string& operation) {
    State& s = *state;
    const std::thread::id self = std::this_thread::get_id();
    if (self == s.discarding && operation == "items" && !s.started.exchange(true)) {
      s.user = std::thread([state, act] {
        state->acting = std::this_thread::get_id();
        act();
        state->written = true;
      });
      EXPECT_TRUE(conctest::spinUntil([&] { return s.atWrite.load(); }))
          << "the act reached no write";
    } else if (self == s.acting && operation == "mutateLocally" && !s.atWrite.exchange(true)) {
      EXPECT_TRUE(conctest::spinUntil([&] { return s.released.load(); }))
          << "the discard made no claim";
    } else if (self == s.discarding && operation == windowPoint && s.started &&
               !s.released.exchange(true)) {
      EXPECT_TRUE(conctest::spinUntil([&] { return s.written.load(); }))
          << "the act did not write";
    }
  });
  std::thread discard([&] {
    state->discarding = std::this_thread::get_id();
    try {
      engine.discardOutboxItem(item);
    } catch (const MailError& error) {
      ADD_FAILURE() << "the discard failed: " << error;
    }
  });
  discard.join();
  if (state->user.joinable()) state->user.join();
  store.setHook({});
  EXPECT_TRUE(state->started.load()) << "the discard read no outbox";
  EXPECT_TRUE(state->released.load()) << "the discard made no claim";
  EXPECT_TRUE(state->written.load()) << "the act did not write";
}

} // namespace zarodido::testsupport
