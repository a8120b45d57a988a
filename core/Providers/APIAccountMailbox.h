#pragma once

#include "Contracts/MailError.h"
#include "Providers/APIAccountState.h"
#include "Providers/APIAdapterStateStore.h"
#include "Support/Concurrency/AsyncGate.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/LockLevels.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace zarodido {

/// The shared owner of one provider API account's state: every session and backend of the account
/// reads and changes it here, under one lock, and it is saved to the account's state file only by
/// an explicit persist. One per account, made by APIMailboxRegistry and kept for its lifetime.
///
/// Locks: `lock` (an actor mutex) guards the state and the revision counters and is held only for
/// a read or mutate body, which must not wait, do I/O or call out. `saveLock` orders saves, taken
/// before `lock` (the only order in which the two nest). The gate serialises refreshes of the
/// account across its sessions and is held across network waits, never while `lock` is held.
class APIAccountMailbox {
public:
  /// Loads the state stored under key: bytes that decode as format version 1 and, when the file
  /// names its owner, name this key. Anything else (no file, unreadable or damaged bytes, another
  /// version, another owner) gives a fresh state (version 1, no folders, modSeq 1), reported
  /// nowhere; the file stays until the next successful save replaces it.
  APIAccountMailbox(std::string key, std::shared_ptr<APIAdapterStateStore> store);
  APIAccountMailbox(const APIAccountMailbox&) = delete;
  APIAccountMailbox& operator=(const APIAccountMailbox&) = delete;

  /// The provider key, "-" and the lower-cased login name.
  const std::string& key() const { return key_; }

  /// body(const APIAccountState&) with the lock held; its result.
  template <class Body> decltype(auto) read(Body&& body) const {
    return lock_.isolated([&]() -> decltype(auto) {
      return std::forward<Body>(body)(static_cast<const APIAccountState&>(state_));
    });
  }

  /// Counts one change, then body(APIAccountState&) with the lock held; its result. The change is
  /// counted before body runs, so a body that changes nothing still marks the mailbox dirty.
  template <class Body> decltype(auto) mutate(Body&& body) {
    return lock_.isolated([&]() -> decltype(auto) {
      ++revision_;
      return std::forward<Body>(body)(state_);
    });
  }

  /// Waits for the refresh gate (first come, first served), runs body, and releases the gate
  /// however body ends; body's result or error. A cancellation while waiting throws MailError
  /// cancelled without running body.
  template <class Body> decltype(auto) serialized(Body&& body) {
    AsyncGate::Guard guard;
    try {
      guard = gate_.acquireGuard();
    } catch (const CancellationError&) {
      throw MailError::cancelled();
    }
    return std::forward<Body>(body)();
  }

  /// Saves the state when it changed since the last successful save: copies it under the lock,
  /// then encodes and writes the copy outside it (changes made meanwhile stay pending). True when
  /// nothing needed saving or the store took the copy; false when the write failed (the mailbox
  /// stays dirty and the next persist writes again). Saves of one mailbox never overlap, so an
  /// older copy never overwrites a newer one.
  bool persist();

  /// For tests and diagnostics.
  uint64_t revision() const;
  uint64_t savedRevision() const;

private:
  const std::string key_;
  const std::shared_ptr<APIAdapterStateStore> store_;
  AsyncGate gate_;
  mutable ActorMutex lock_;
  APIAccountState state_;
  uint64_t revision_ = 0;
  uint64_t savedRevision_ = 0;
  std::mutex saveLock_;
};

} // namespace zarodido
