#pragma once

// What every unit of the mail engine shares: the dependencies and tuning, the actor mutex and the
// state it guards (lifecycle flags, the account runtimes and their order), the event stream, the
// background tasks, the IMAP lanes, and the units themselves, which reach each other through it.
//
// Concurrency. The engine is an actor: its state (the fields below, every AccountRuntime and the
// units' own guarded fields) is guarded by one mutex that an operation holds only for the
// stretches between two waits (`isolated`), never while it waits on a lane, joins a task, does I/O
// (store, server, files) or hands something to a subscriber. So operations interleave at every
// wait and re-read the state afterwards. Guarded state is reached only through accessors that take
// the proof that the mutex is held (`const ActorMutex::Held&`, which only `isolated` makes).
// Background work runs on tasks (TaskHandle threads) that hold the core weakly; the engine's stop
// and account removal cancel an account's tasks and wait for them outside the mutex.
//
// Server work goes through withIMAP on one of an account's two lanes (sync and fetch), each a
// pooled session behind an AsyncGate; the push task's IDLE connection and the verification logins
// of account setup own their sessions. An account's shutdown fires its lane stop source, so a body
// blocked on a slow server (and callers queued for the lane) end with cancelled at once.
//
// Every operation that can fail throws MailError (foreign errors pass through
// MailError::wrapping); an account id without a runtime gives storage/notFound "unknown account".

#include "Contracts/EngineDependencies.h"
#include "Contracts/EngineEvent.h"
#include "Engine/AccountRuntime.h"
#include "Engine/EngineTuning.h"
#include "Support/Concurrency/Broadcaster.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/TaskHandle.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarodido {

class AccountsUnit;
class OutboxUnit;
class PushUnit;
class ReadUnit;
class SendUnit;
class SyncUnit;

class EngineCore : public std::enable_shared_from_this<EngineCore> {
public:
  using Held = ActorMutex::Held;

  /// A session opened for one caller: connected and signed in, with its capabilities.
  struct OpenedSession {
    std::shared_ptr<IMAPSession> session;
    IMAPCapabilities capabilities;
  };

  /// The engine's units, which the core owns.
  struct Units {
    std::unique_ptr<AccountsUnit> accounts;
    std::unique_ptr<PushUnit> push;
    std::unique_ptr<SyncUnit> sync;
    std::unique_ptr<ReadUnit> read;
    std::unique_ptr<OutboxUnit> outbox;
    std::unique_ptr<SendUnit> send;
  };

  /// A core with no account and no units; reads nothing and starts nothing.
  EngineCore(EngineDependencies dependencies, EngineTuning tuning);
  /// Cancels the background tasks still running (without waiting: they hold the core weakly and
  /// end on their own); an engine that was stopped has none.
  ~EngineCore();
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  /// Hands the core its units, once, before anything runs.
  void install(Units units);

  AccountsUnit& accounts() const { return *units_.accounts; }
  PushUnit& push() const { return *units_.push; }
  SyncUnit& sync() const { return *units_.sync; }
  ReadUnit& read() const { return *units_.read; }
  OutboxUnit& outbox() const { return *units_.outbox; }
  SendUnit& send() const { return *units_.send; }

  const EngineDependencies& deps() const { return deps_; }
  const EngineTuning& tuning() const { return tuning_; }
  MailStore& store() const { return *deps_.store; }

  /// Runs body with the actor mutex held (see the file comment); body may take a
  /// `const ActorMutex::Held&`. Never call it from inside itself.
  template <class Body> decltype(auto) isolated(Body&& body) const {
    return mutex_.isolated(std::forward<Body>(body));
  }

  /// Hands one event to every events() stream. Never blocks or fails.
  void emit(const EngineEvent& event) { eventHub_.yield(event); }
  /// A new stream of the engine's events (the newest 256 kept while the reader lags).
  std::shared_ptr<Channel<EngineEvent>> events() { return eventHub_.stream(); }

  // ---- Engine state (guarded by the actor mutex) ----

  /// Between start() and stop().
  bool& started(const Held&) { return started_; }
  /// Set by stop() until the next start().
  bool& stopped(const Held&) { return stopped_; }
  /// The engine's own view of the network, which the reachability watcher keeps.
  bool& online(const Held&) { return online_; }
  /// Counts starts and stops, so that a start that a stop overtook leaves off.
  int64_t& lifecycleEpoch(const Held&) { return lifecycleEpoch_; }
  std::unordered_map<AccountID, std::shared_ptr<AccountRuntime>>& runtimes(const Held&) {
    return runtimes_;
  }
  /// The accounts in the order they were added.
  std::vector<AccountID>& accountOrder(const Held&) { return accountOrder_; }

  // ---- Reads of that state, each in one isolated stretch ----

  /// The account's runtime; throws storage/notFound "unknown account".
  std::shared_ptr<AccountRuntime> runtime(const AccountID& accountID) const;
  std::shared_ptr<AccountRuntime> runtimeLocked(const Held& held, const AccountID& accountID) const;
  /// The account's runtime, or null when it has none.
  std::shared_ptr<AccountRuntime> findRuntime(const AccountID& accountID) const;
  std::shared_ptr<AccountRuntime> findRuntimeLocked(const Held& held,
                                                    const AccountID& accountID) const;
  /// The lower-cased addresses of every account that has a runtime.
  std::set<std::string> userAddresses() const;
  bool isStarted() const;
  bool isStopped() const;
  bool isOnline() const;
  /// The ids of accountOrder in order.
  std::vector<AccountID> accountOrder() const;
  /// Whether the reachability provider reports a usable network (true without one).
  bool networkReachable() const;

  // ---- Tasks ----

  /// Starts body on a detached task that holds the core weakly and does nothing when the engine
  /// is gone.
  TaskHandle spawn(std::function<void(EngineCore&)> body);
  /// spawn, kept among the account's other tasks so that its shutdown cancels and awaits it;
  /// nothing starts while the account is closing.
  void spawnAccountTask(const std::shared_ptr<AccountRuntime>& runtime,
                        std::function<void(EngineCore&)> body);

  // ---- Lanes (EngineLanes.cpp) ----

  /// A new session for the account, connected and signed in; the caller owns it and logs it out.
  /// With supplied credentials they are used as they are; otherwise the credential provider's,
  /// and an OAuth login the server refuses gets exactly one more attempt with a forced refresh.
  /// A failing capability query after login falls back to the greeting's capabilities. On
  /// failure the session is logged out and the error thrown as MailError.
  OpenedSession openIMAP(const AccountConfig& config, const std::optional<Credentials>& supplied);
  /// Connects and signs in session (disconnected or logged out) as openIMAP does; the same rules,
  /// the same failures (the session then logged out).
  IMAPCapabilities signIn(IMAPSession& session, const AccountConfig& config,
                          const std::optional<Credentials>& supplied);
  /// From inside a withIMAP body whose request cost the session its connection: the same session
  /// object (so the body's reference stays good) connected and signed in again for the account,
  /// its capabilities recorded for the lane that holds it. Nothing is selected. Throws
  /// "unknown account" and what signIn throws.
  IMAPCapabilities reconnect(const AccountID& accountID, IMAPSession& session);

  /// Runs body(session, capabilities) with the lane's pooled session while holding the lane's
  /// gate, and returns its result. The session is opened on first use and reused while signed
  /// in; a failure that makes it doubtful drops it. The body runs under a token that fires when
  /// the caller is cancelled or the account shuts down. Throws MailError only: "unknown account"
  /// without taking a gate, cancelled when cancelled while queued or once the gate is held, and
  /// the body's or the login's errors (converted). Never retries.
  template <class Body>
  auto withIMAP(const AccountID& accountID, IMAPLane lane, Body&& body)
      -> std::invoke_result_t<Body&, IMAPSession&, const IMAPCapabilities&> {
    using Result = std::invoke_result_t<Body&, IMAPSession&, const IMAPCapabilities&>;
    if constexpr (std::is_void_v<Result>) {
      withLane(accountID, lane, [&](IMAPSession& session, const IMAPCapabilities& caps) {
        body(session, caps);
      });
    } else {
      std::optional<Result> result;
      withLane(accountID, lane, [&](IMAPSession& session, const IMAPCapabilities& caps) {
        result.emplace(body(session, caps));
      });
      return std::move(*result);
    }
  }

  /// Logs out and forgets both pooled sessions of the account (sync lane first), taking each
  /// gate uninterruptibly. Never fails.
  void dropSessions(const std::shared_ptr<AccountRuntime>& runtime) noexcept;

private:
  void withLane(const AccountID& accountID, IMAPLane lane,
                const std::function<void(IMAPSession&, const IMAPCapabilities&)>& body);
  OpenedSession ensureSession(const std::shared_ptr<AccountRuntime>& runtime, IMAPLane lane);
  void noteSessionError(const std::shared_ptr<AccountRuntime>& runtime, IMAPLane lane,
                        const MailError& error);
  void dropSession(const std::shared_ptr<AccountRuntime>& runtime, IMAPLane lane);

  const EngineDependencies deps_;
  const EngineTuning tuning_;

  mutable ActorMutex mutex_;
  // ---- guarded by mutex_ ----
  bool started_ = false;
  bool stopped_ = false;
  bool online_ = true;
  int64_t lifecycleEpoch_ = 0;
  std::unordered_map<AccountID, std::shared_ptr<AccountRuntime>> runtimes_;
  std::vector<AccountID> accountOrder_;
  // ---- thread-safe on their own ----
  Broadcaster<EngineEvent> eventHub_{256, false};
  Units units_;
};

/// A field of a unit that the engine's actor mutex guards: reached only with the mutex's proof.
template <class T> class Guarded {
public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T& operator()(const ActorMutex::Held&) { return value_; }

private:
  T value_{};
};

/// What every unit builds on: the core it works in, and short names for what units use most.
class EngineUnit {
protected:
  using Held = ActorMutex::Held;

  explicit EngineUnit(EngineCore& core) : core_(core) {}
  ~EngineUnit() = default;

  EngineCore& core() const { return core_; }
  const EngineDependencies& deps() const { return core_.deps(); }
  const EngineTuning& tuning() const { return core_.tuning(); }
  MailStore& store() const { return core_.store(); }
  template <class Body> decltype(auto) isolated(Body&& body) const {
    return core_.isolated(std::forward<Body>(body));
  }
  void emit(const EngineEvent& event) const { core_.emit(event); }
  template <class Body>
  auto withIMAP(const AccountID& accountID, IMAPLane lane, Body&& body) const {
    return core_.withIMAP(accountID, lane, std::forward<Body>(body));
  }
  std::shared_ptr<AccountRuntime> runtime(const AccountID& accountID) const {
    return core_.runtime(accountID);
  }
  std::shared_ptr<AccountRuntime> findRuntime(const AccountID& accountID) const {
    return core_.findRuntime(accountID);
  }

  AccountsUnit& accountsUnit() const { return core_.accounts(); }
  PushUnit& pushUnit() const { return core_.push(); }
  SyncUnit& syncUnit() const { return core_.sync(); }
  ReadUnit& readUnit() const { return core_.read(); }
  OutboxUnit& outboxUnit() const { return core_.outbox(); }
  SendUnit& sendUnit() const { return core_.send(); }

private:
  EngineCore& core_;
};

} // namespace zarodido
