/*
 * Counts the leaf locks and actor mutexes each thread holds, and aborts with a message on stderr
 * when a lock or a wait breaks the order between them. The mutexes report through the note
 * functions, and assertMayBlock() reads the counts. With NDEBUG there are no counters and the
 * checks do nothing.
 */
#include "Support/Concurrency/LockLevels.h"

#include <cstdio>
#include <cstdlib>

namespace zarodido {

namespace {
#ifndef NDEBUG
// Thread-local, so plain ints suffice; a lock must be released on the thread that took it, or the
// count does not return to 0.
thread_local int tlsLeafLocksHeld = 0;
thread_local int tlsActorLocksHeld = 0;
#endif

[[noreturn]] void lockLevelViolation(const char* what, const char* where) noexcept {
  std::fprintf(stderr, "lock-level rule broken: %s (%s)\n", what, where);
  std::abort();
}
}  // namespace

namespace locklevels {
#ifndef NDEBUG
void noteLeafLocked() noexcept { ++tlsLeafLocksHeld; }
void noteLeafUnlocked() noexcept { --tlsLeafLocksHeld; }
void noteActorLocked() noexcept {
  if (tlsLeafLocksHeld > 0) lockLevelViolation("actor mutex taken under a leaf lock", "ActorMutex");
  ++tlsActorLocksHeld;
}
void noteActorUnlocked() noexcept { --tlsActorLocksHeld; }
int leafLocksHeld() noexcept { return tlsLeafLocksHeld; }
int actorLocksHeld() noexcept { return tlsActorLocksHeld; }
#else
// Still defined here because the inline LeafMutex methods call them in either build.
void noteLeafLocked() noexcept {}
void noteLeafUnlocked() noexcept {}
void noteActorLocked() noexcept {}
void noteActorUnlocked() noexcept {}
int leafLocksHeld() noexcept { return 0; }
int actorLocksHeld() noexcept { return 0; }
#endif
}  // namespace locklevels

void assertMayBlock(const char* where) noexcept {
#ifndef NDEBUG
  if (tlsLeafLocksHeld > 0) lockLevelViolation("blocking wait under a leaf lock", where);
  if (tlsActorLocksHeld > 0) lockLevelViolation("blocking wait under an actor mutex", where);
#else
  (void)where;
  (void)&lockLevelViolation;
#endif
}

void ActorMutex::lock() {
  mutex_.lock();
  locklevels::noteActorLocked();
}

void ActorMutex::unlock() {
  locklevels::noteActorUnlocked();
  mutex_.unlock();
}

}  // namespace zarodido
