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
  std::atomic<bool> started = false;
  std::atomic<bool> atWrite = false;
  std::atomic<bool> released = false;
  std::atomic<bool> written = false;
  std::atomic<std::thread::id> discarding;
  std::atomic<std::thread::id> acting;
  std::thread user;
  const std::string windowPoint =
      window == ListingWindow::beforeClaim ? "markInFlight" : "markedInFlight";
  store.setHook([&](const std::string& operation) {
    const std::thread::id self = std::this_thread::get_id();
    if (self == discarding && operation == "items" && !started.exchange(true)) {
      user = std::thread([&] {
        acting = std::this_thread::get_id();
        act();
        written = true;
      });
      EXPECT_TRUE(conctest::spinUntil([&] { return atWrite.load(); }))
          << "the act reached no write";
    } else if (self == acting && operation == "mutateLocally" && !atWrite.exchange(true)) {
      EXPECT_TRUE(conctest::spinUntil([&] { return released.load(); }))
          << "the discard made no claim";
    } else if (self == discarding && operation == windowPoint && started &&
               !released.exchange(true)) {
      EXPECT_TRUE(conctest::spinUntil([&] { return written.load(); })) << "the act did not write";
    }
  });
  std::thread discard([&] {
    discarding = std::this_thread::get_id();
    try {
      engine.discardOutboxItem(item);
    } catch (const MailError& error) {
      ADD_FAILURE() << "the discard failed: " << error;
    }
  });
  discard.join();
  if (user.joinable()) user.join();
  store.setHook({});
  EXPECT_TRUE(started.load()) << "the discard read no outbox";
  EXPECT_TRUE(released.load()) << "the discard made no claim";
  EXPECT_TRUE(written.load()) << "the act did not write";
}

} // namespace zarodido::testsupport
