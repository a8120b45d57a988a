#include "Auth/DefaultCredentialProvider.h"

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/Log/Log.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarodido {
namespace {

MailError noStoredCredentialsError() {
  return MailError::auth(true, "no stored credentials");
}

const Logger& credentialProviderLog() {
  static const Logger logger("app.brisvane", "credentials");
  return logger;
}

// The error in flight when it is a sign-in-required MailError.
std::optional<MailError> signInRequiredError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const MailError& mailError) {
    if (mailError.needsReauth())
      return mailError;
  } catch (...) {
  }
  return std::nullopt;
}

} // namespace

// One refresh of one account, awaited by everyone who asked while it ran. Waiters block through
// the provider's clock, without a deadline, so that a test's manual clock sees them wait.
class CredentialRefreshFlight {
public:
  explicit CredentialRefreshFlight(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  void complete(std::optional<Credentials> value, std::exception_ptr error) {
    // A MailError is handed over as a copy, so that no exception object is shared between the
    // refresh's thread and its waiters.
    std::optional<MailError> mailError;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const MailError& failure) {
        mailError = failure;
        error = nullptr;
      } catch (...) {
      }
    }
    std::vector<std::shared_ptr<ClockWakeup>> waiting;
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      mailError_ = std::move(mailError);
      error_ = std::move(error);
      done_ = true;
      waiting.swap(waiters_);
    }
    for (const auto& wakeup : waiting)
      wakeup->signal();
  }

  // The refresh's result; MailError cancelled when the current task is cancelled first.
  Credentials wait() {
    assertMayBlock("credential refresh");
    const std::stop_token token = currentStopToken();
    const auto wakeup = std::make_shared<ClockWakeup>();
    {
      std::lock_guard lock(mutex_);
      if (!done_)
        waiters_.push_back(wakeup);
    }
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (done_)
          break;
      }
      // There is no deadline: a wait that the clock carries past its far-off end is re-armed.
      const Date farOff = clock_->now().addingTimeInterval(365 * 86'400.0);
      if (clock_->waitUntil(farOff, *wakeup, token) == Clock::WaitResult::stopped) {
        std::lock_guard lock(mutex_);
        if (done_)
          break;
        std::erase(waiters_, wakeup);
        throw MailError::cancelled();
      }
    }
    std::lock_guard lock(mutex_);
    if (mailError_)
      throw MailError(*mailError_);
    if (error_)
      std::rethrow_exception(error_);
    return *value_;
  }

  TaskHandle task; // guarded by the provider's mutex

private:
  const std::shared_ptr<Clock> clock_;
  LeafMutex mutex_;
  bool done_ = false;
  std::vector<std::shared_ptr<ClockWakeup>> waiters_;
  std::optional<Credentials> value_;
  std::optional<MailError> mailError_;
  std::exception_ptr error_;
};

struct DefaultCredentialProvider::Core : std::enable_shared_from_this<Core> {
  // Refreshed credentials that the store refused, with the stored ones they were refreshed from:
  // a later save replaces only those, never credentials that someone stored meanwhile.
  struct Unsaved {
    Credentials credentials;
    Credentials refreshedFrom;
  };

  std::shared_ptr<CredentialStore> store;
  std::shared_ptr<TokenRefresher> refresher;
  std::shared_ptr<const OAuthProviderRegistry> registry;
  std::shared_ptr<Clock> clock;
  SaveFailureReporter reportSaveFailure;

  ActorMutex mutex;
  std::unordered_map<AccountID, std::shared_ptr<CredentialRefreshFlight>> inFlight;
  std::unordered_map<AccountID, MailError> failed;
  std::unordered_map<AccountID, Date> lastRefresh;
  std::unordered_map<AccountID, uint64_t> generation;
  std::unordered_map<AccountID, Unsaved> unsaved;

  uint64_t generationLocked(const AccountID& id, const ActorMutex::Held&) const {
    const auto found = generation.find(id);
    return found == generation.end() ? 0 : found->second;
  }

  std::optional<Unsaved> unsavedLocked(const AccountID& id, const ActorMutex::Held&) const {
    const auto found = unsaved.find(id);
    if (found == unsaved.end())
      return std::nullopt;
    return found->second;
  }

  // Forgets the account's unsaved credentials when they are still `pending` and the account's
  // credentials did not change since generation g; true when it did.
  bool dropUnsaved(const AccountID& id, const Credentials& pending, uint64_t g) {
    return mutex.isolated([&](const ActorMutex::Held& held) {
      const auto found = unsaved.find(id);
      if (generationLocked(id, held) != g || found == unsaved.end() ||
          !(found->second.credentials == pending))
        return false;
      unsaved.erase(found);
      return true;
    });
  }

  Credentials storedOrThrow(const AccountID& id) {
    auto stored = store->credentials(id);
    if (!stored)
      throw noStoredCredentialsError();
    return *stored;
  }

  void reportFailedSave(const AccountID& id, const MailError& error) {
    credentialProviderLog().error(
        "refreshed credentials for account " + id.rawValue() +
        " could not be saved and are held in memory only: " + error.errorDescription());
    if (reportSaveFailure)
      reportSaveFailure(id, error);
  }

  // Saves credentials refreshed under generation g from the stored `refreshedFrom`, and returns
  // what the refresh yields. The store replaces only `refreshedFrom`: when someone stored other
  // credentials meanwhile (a new sign-in, whose credentialsDidChange may still be on its way),
  // those are kept and yielded instead. A refusal keeps the refreshed credentials for the next
  // request (unless the account's credentials changed meanwhile) and is reported once.
  Credentials saveRefreshed(const AccountID& id, const Credentials& fresh,
                            const Credentials& refreshedFrom, uint64_t g) {
    const bool stillCurrent = mutex.isolated(
        [&](const ActorMutex::Held& held) { return generationLocked(id, held) == g; });
    if (!stillCurrent)
      return fresh; // not saved; the refresh's waiters get the store's credentials
    std::optional<MailError> failure;
    bool replaced = false;
    try {
      replaced = store->replaceCredentials(refreshedFrom, fresh, id);
    } catch (...) {
      failure = MailError::wrapping(std::current_exception());
    }
    if (!failure && !replaced) {
      mutex.isolated([&](const ActorMutex::Held& held) {
        if (generationLocked(id, held) == g)
          unsaved.erase(id);
      });
      return storedOrThrow(id);
    }
    const bool newlyUnsaved = mutex.isolated([&](const ActorMutex::Held& held) {
      if (generationLocked(id, held) != g)
        return false;
      if (!failure) {
        unsaved.erase(id);
        return false;
      }
      const bool wasUnsaved = unsaved.count(id) > 0;
      unsaved.insert_or_assign(id, Unsaved{fresh, refreshedFrom});
      return !wasUnsaved;
    });
    if (failure && newlyUnsaved)
      reportFailedSave(id, *failure);
    return fresh;
  }

  // Another try at saving credentials that the store refused earlier: the credentials current
  // now, or none when the store holds newer ones than those refreshed (read the store). A
  // refusal is ignored.
  std::optional<Credentials> retryUnsaved(const AccountID& id, const Unsaved& pending,
                                          uint64_t g) {
    bool replaced = false;
    try {
      replaced = store->replaceCredentials(pending.refreshedFrom, pending.credentials, id);
    } catch (...) {
      return pending.credentials;
    }
    const bool dropped = dropUnsaved(id, pending.credentials, g);
    if (!replaced)
      return std::nullopt;
    if (dropped)
      credentialProviderLog().notice("refreshed credentials for account " + id.rawValue() +
                                     " saved after an earlier failure");
    return pending.credentials;
  }

  Credentials performRefresh(const AccountID& id, const std::string& providerKey, bool force,
                             uint64_t g) {
    const auto pending =
        mutex.isolated([&](const ActorMutex::Held& held) { return unsavedLocked(id, held); });
    const Credentials stored = pending ? pending->refreshedFrom : storedOrThrow(id);
    const Credentials current = pending ? pending->credentials : stored;
    const auto* oauth = current.as<Credentials::OAuth>();
    if (!oauth)
      return current;
    // Another refresh may have renewed the token while this one waited.
    if (!force && !current.needsRefresh(clock->now(), skew))
      return current;
    if (!oauth->refreshToken || oauth->refreshToken->empty())
      throw MailError::auth(true, "no refresh token");
    const auto config = registry->config(providerKey);
    if (!config)
      throw MailError::auth(true, "no OAuth configuration for provider");

    const OAuthTokens tokens = refresher->refresh(*oauth->refreshToken, *config);
    const bool hasNewRefreshToken = tokens.refreshToken && !tokens.refreshToken->empty();
    const Credentials fresh = Credentials::oauth(
        tokens.accessToken, hasNewRefreshToken ? tokens.refreshToken : oauth->refreshToken,
        tokens.expiresAt);
    return saveRefreshed(id, fresh, stored, g);
  }

  void finishRefreshLocked(const AccountID& id, const CredentialRefreshFlight* flight,
                           const std::exception_ptr& error, const ActorMutex::Held&) {
    if (const auto found = inFlight.find(id);
        found != inFlight.end() && found->second.get() == flight)
      inFlight.erase(found);
    if (!error) {
      lastRefresh.insert_or_assign(id, clock->now());
    } else if (auto signIn = signInRequiredError(error)) {
      failed.insert_or_assign(id, *signIn);
    }
  }

  // Registers and starts the account's refresh; the caller holds the mutex.
  std::shared_ptr<CredentialRefreshFlight>
  startRefreshLocked(const AccountConfig& account, bool force, const ActorMutex::Held& held) {
    const AccountID id = account.id;
    const uint64_t g = generationLocked(id, held);
    auto flight = std::make_shared<CredentialRefreshFlight>(clock);
    inFlight.insert_or_assign(id, flight);
    auto self = shared_from_this();
    auto body = [self, id, providerKey = account.providerKey, force, g, flight] {
      std::optional<Credentials> value;
      std::exception_ptr error;
      try {
        value = self->performRefresh(id, providerKey, force, g);
      } catch (...) {
        error = std::current_exception();
      }
      const bool current = self->mutex.isolated([&](const ActorMutex::Held& inner) {
        if (self->generationLocked(id, inner) != g)
          return false;
        self->finishRefreshLocked(id, flight.get(), error, inner);
        return true;
      });
      if (!current) {
        // The credentials changed while this refresh ran: its waiters get the new ones.
        value.reset();
        error = nullptr;
        try {
          value = self->storedOrThrow(id);
        } catch (...) {
          error = std::current_exception();
        }
      }
      flight->complete(std::move(value), std::move(error));
    };
    try {
      flight->task = TaskHandle::spawnDetached(std::move(body));
    } catch (...) {
      inFlight.erase(id);
      throw MailError::wrapping(std::current_exception());
    }
    return flight;
  }
};

DefaultCredentialProvider::DefaultCredentialProvider(
    std::shared_ptr<CredentialStore> store, std::shared_ptr<TokenRefresher> refresher,
    std::shared_ptr<const OAuthProviderRegistry> registry, std::shared_ptr<Clock> clock,
    SaveFailureReporter reportSaveFailure)
    : core_(std::make_shared<Core>()) {
  core_->store = std::move(store);
  core_->refresher = std::move(refresher);
  core_->registry = std::move(registry);
  core_->clock = clock ? std::move(clock) : systemClock();
  core_->reportSaveFailure = std::move(reportSaveFailure);
}

DefaultCredentialProvider::~DefaultCredentialProvider() {
  std::vector<TaskHandle> running = core_->mutex.isolated([&] {
    std::vector<TaskHandle> tasks;
    for (const auto& [id, flight] : core_->inFlight)
      tasks.push_back(flight->task);
    return tasks;
  });
  for (const auto& task : running)
    task.cancel();
}

Credentials DefaultCredentialProvider::credentials(const AccountConfig& account,
                                                   bool forceRefresh) {
  Core& core = *core_;
  const AccountID& id = account.id;

  struct Pending {
    std::optional<Core::Unsaved> unsaved;
    uint64_t generation = 0;
  };
  const Pending pending = core.mutex.isolated([&](const ActorMutex::Held& held) {
    if (const auto found = core.failed.find(id); found != core.failed.end())
      throw found->second;
    return Pending{core.unsavedLocked(id, held), core.generationLocked(id, held)};
  });

  std::optional<Credentials> retried;
  if (pending.unsaved)
    retried = core.retryUnsaved(id, *pending.unsaved, pending.generation);
  const Credentials current = retried ? *retried : core.storedOrThrow(id);
  if (!current.isOAuth())
    return current;

  enum class Next { returnCurrent, returnStored, await };
  std::shared_ptr<CredentialRefreshFlight> flight;
  std::optional<Credentials> heldUnsaved;
  const Next next = core.mutex.isolated([&](const ActorMutex::Held& held) {
    if (const auto found = core.inFlight.find(id); found != core.inFlight.end()) {
      flight = found->second;
      return Next::await;
    }
    // A refresh may have failed while the store was read.
    if (const auto found = core.failed.find(id); found != core.failed.end())
      throw found->second;
    const Date now = core.clock->now();
    if (!forceRefresh) {
      if (!current.needsRefresh(now, skew))
        return Next::returnCurrent;
    } else if (const auto last = core.lastRefresh.find(id);
               last != core.lastRefresh.end() &&
               now.timeIntervalSince(last->second) < forceRefreshCooldown) {
      if (const auto refused = core.unsavedLocked(id, held))
        heldUnsaved = refused->credentials;
      return Next::returnStored;
    }
    flight = core.startRefreshLocked(account, forceRefresh, held);
    return Next::await;
  });

  switch (next) {
  case Next::returnCurrent:
    return current;
  case Next::returnStored: {
    // Credentials the store refused are newer than what it holds.
    if (heldUnsaved)
      return *heldUnsaved;
    auto stored = core.store->credentials(id);
    return stored ? *stored : current;
  }
  case Next::await:
    break;
  }
  return flight->wait();
}

void DefaultCredentialProvider::credentialsDidChange(const AccountID& account) noexcept {
  core_->mutex.isolated([&] {
    core_->failed.erase(account);
    core_->lastRefresh.erase(account);
    core_->unsaved.erase(account);
    core_->inFlight.erase(account);
    ++core_->generation[account];
  });
}

bool DefaultCredentialProvider::hasUnsavedCredentials(const AccountID& account) const {
  return core_->mutex.isolated([&] { return core_->unsaved.count(account) > 0; });
}

} // namespace zarodido
