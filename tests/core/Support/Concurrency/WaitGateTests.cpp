/*
 * Tests the handover between a waiter and whoever lets it go on: a gate resumes the installed
 * resumption whether it is opened before or after the installation, and a resumption keeps its
 * first outcome until someone waits for it.
 */
#include "Support/Concurrency/WaitGate.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Support/Concurrency/TaskHandle.h"
#include "core/Support/Concurrency/ConcurrencyTestSupport.h"

namespace zarodido {
namespace {

TEST(WaitGate, OpenResumesTheInstalledWaiterOnce) {
  WaitGate gate;
  auto resumption = std::make_shared<Resumption>();
  gate.install(resumption);
  EXPECT_FALSE(resumption->isResumed());
  gate.open();
  EXPECT_TRUE(resumption->isResumed());
  gate.open();  // second open finds the slot empty
  // The resumption came before this wait, which must still see it and return.
  resumption->wait();
  EXPECT_TRUE(gate.isOpen());
}

TEST(WaitGate, InstallOnAnOpenGateResumesAtOnce) {
  WaitGate gate;
  gate.open();
  auto resumption = std::make_shared<Resumption>();
  gate.install(resumption);
  EXPECT_TRUE(resumption->isResumed());
  resumption->wait();
}

TEST(WaitGate, RacingOpenersResumeTheBlockedWaiterExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    auto gate = std::make_shared<WaitGate>();
    auto resumption = std::make_shared<Resumption>();
    // Either opener may run before, during or after the installation. A lost wake-up would leave
    // wait() hanging, and each task holds its own reference to the gate.
    TaskHandle first = TaskHandle::spawnDetached([gate] { gate->open(); });
    TaskHandle second = TaskHandle::spawnDetached([gate] { gate->open(); });
    gate->install(resumption);
    resumption->wait();
    first.wait();
    second.wait();
    ASSERT_TRUE(gate->isOpen());
  }
}

TEST(Resumption, ErrorReachesTheWaiterAndLaterResumesAreIgnored) {
  Resumption resumption;
  // The error is stored before anyone waits, and the plain resume after it must not replace it
  // with success.
  resumption.resume(std::make_exception_ptr(std::runtime_error("refused")));
  resumption.resume();
  EXPECT_THROW(resumption.wait(), std::runtime_error);
}

}  // namespace
}  // namespace zarodido
