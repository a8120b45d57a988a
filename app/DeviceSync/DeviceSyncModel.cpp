/*
 * Keeps the state of device sync for the screens, runs the coordinator's calls on a worker and
 * publishes what comes back. start() opens the coordinator; user operations then go through
 * perform(), which counts them and shows their errors, and step(), which chains one worker call to
 * the next. After construction the state is edited only through change(), which signals real
 * differences. While paired, a timer loop, settings changes and agent changes start background
 * work, and pairing and joining each have a poll of their own.
 */
#include "DeviceSync/DeviceSyncModel.h"

#include "AgentAccess/AgentAccessRuntime.h"
#include "Bridge/EngineBridge.h"
#include "Contracts/MailError.h"
#include "DeviceSync/AppSyncAccountHost.h"
#include "DeviceSync/AppSyncSettingsHost.h"
#include "DeviceSync/DeviceSyncOnboardingPort.h"
#include "DeviceSync/SyncCalls.h"
#include "MCPKit/MCPAgentsRecord.h"
#include "Platform/Crypto/CryptoError.h"
#include "Shell/Defaults.h"
#include "Shell/MainClock.h"
#include "Shell/SettingsStore.h"
#include "Support/Files/Files.h"
#include "Support/Time/Date.h"
#include "Sync/DeviceSync.h"
#include "Sync/PairingPayload.h"
#include "Sync/SyncError.h"
#include "Sync/SyncHTTPTransport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSysInfo>
#include <QUrl>

#include <chrono>
#include <cstdlib>

namespace brisvane {

using zarodido::SyncError;

namespace {

// Present only while the user's relay differs from the default; storeRelay() removes it otherwise.
constexpr const char* relayKey = "sync.relay";
constexpr const char* uploadDeclinedKey = "sync.uploadDeclined";
/// The refresh loop's interval, the settings' calm before a quiet round, the agent summary's calm
/// and the interval of the pairing and welcome polls, in seconds.
constexpr double loopSeconds = 15;
constexpr double settingsCalmSeconds = 2;
constexpr double agentsCalmSeconds = 5;
constexpr double pollSeconds = 1;

// A variable that is set but empty counts as unset, so the caller's fallback applies.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

/// Trims the Unicode space separators and tabs at both ends (not line breaks).
std::string trimmedSpaces(const std::string& text) {
  const QString q = QString::fromStdString(text);
  auto isSpace = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
  qsizetype start = 0, end = q.size();
  while (start < end && isSpace(q.at(start))) ++start;
  while (end > start && isSpace(q.at(end - 1))) --end;
  // Text made of spaces alone ends with start equal to end and gives an empty string, which
  // storeRelay() takes as a wish for the default relay.
  return q.mid(start, end - start).toStdString();
}

// Returns the text as given, not in QUrl's normalised form. A bare host name has no scheme and
// gives nullopt. Plain http passes here; when the coordinator objects to it, sentence() has the
// explanation.
std::optional<std::string> httpURL(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  if (url.scheme() != "https" && url.scheme() != "http") return std::nullopt;
  return text;
}

std::string hostOf(const std::string& url) { return QUrl(QString::fromStdString(url)).host().toStdString(); }

/// systemd-hostnamed's PrettyHostname, asked on the system bus with a short time-out.
std::optional<std::string> prettyHostname() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                                     "org.freedesktop.DBus.Properties", "Get");
  call << QString("org.freedesktop.hostname1") << QString("PrettyHostname");
  // Blocks for up to two seconds, which is why start() lets the worker ask for the device name.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  // Properties.Get wraps its answer in a D-Bus variant, so the value is unwrapped twice. A
  // computer without a pretty name answers with an empty text, and deviceName() goes on to the
  // host name.
  const QString name = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toString().trimmed();
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

/// The readable name of an error type that has no sentence of its own.
std::string typeName(std::exception_ptr error) {
  // Handlers are tried from top to bottom, so the general std::exception has to stay below the
  // specific types or it would hide them.
  try {
    std::rethrow_exception(error);
  } catch (const zarodido::MailError&) {
    return "MailError";
  } catch (const zarodido::files::FileError&) {
    return "FileError";
  } catch (const zarodido::crypto::CryptoError&) {
    return "CryptoError";
  } catch (const std::system_error&) {
    return "SystemError";
  } catch (const std::exception&) {
    return "Error";
  } catch (...) {
    return "UnknownError";
  }
}

// The relay and transport cases look at the error's text first, because a few texts call for
// advice the general sentence can't give. The return after the switch covers a value that matches
// no case.
std::string sentence(const SyncError& error) {
  switch (error.errorCase()) {
  case SyncError::Case::tampered: return "A sync message failed its integrity check and was ignored.";
  case SyncError::Case::relay:
    if (error.text() == "removal_too_soon")
      return "A device can remove one other device a day, and this computer already has. Remove it from another of "
             "your devices, wait a day, or turn off sync on that device itself.";
    if (error.text() == "device_too_new")
      return "This computer joined sync less than a day ago, so it can't remove other devices yet. Remove it from a "
             "device that was paired earlier, or turn off sync on that device itself.";
    // A status of 500 with the text "busy" reads as "The sync relay refused the request (500
    // busy)."
    return "The sync relay refused the request (" + std::to_string(error.status()) + " " + error.text() + ").";
  case SyncError::Case::transport:
    if (error.text() == zarodido::DeviceSync::insecureRelayDetail)
      return "This sync relay uses http, which isn't secure, so sync is paused. Stop syncing on this computer, then "
             "pair again through an https relay.";
    return "Could not reach the sync relay.";
  case SyncError::Case::badPairingCode: return "That code is not valid. Check it and try again.";
  case SyncError::Case::codeMismatch: return "The code did not match. Start pairing again on the other device.";
  case SyncError::Case::pairingExpired: return "The pairing code expired or was already used. Start again.";
  case SyncError::Case::replayed: return "A repeated sync message was ignored.";
  case SyncError::Case::notPaired: return "This device is not paired.";
  case SyncError::Case::revoked: return "This device was removed from sync.";
  }
  return "Could not reach the sync relay.";
}

} // namespace

/// Timers, polls, subscriptions and the stop source of the model's worker calls. A poll or the
/// loop is cancelled by raising its generation: an outcome that comes back for an older
/// generation is dropped.
struct DeviceSyncModel::Impl {
  // Its token goes with every worker call, so the single stop request in the destructor reaches
  // them all.
  std::stop_source stop;
  // True from start() until the open's outcome returns; sync_ is still null in that time and could
  // not hold off a second start.
  bool opening = false;
  std::shared_ptr<AppSyncSettingsHost> settingsHost;
  std::shared_ptr<AppSyncAccountHost> accountHost;

  bool loopActive = false;
  // Raised whenever the loop starts or stops, so a round that began under an earlier loop cannot
  // schedule a tick for the present one.
  uint64_t loopGeneration = 0;
  // The timer ids here are set only while their timer is pending: each callback clears its own
  // before doing anything else, so a cancel never names a timer that has already fired.
  std::optional<MainClock::TimerID> loopTimer;
  std::optional<MainClock::TimerID> quietTimer;
  std::optional<MainClock::TimerID> agentsTimer;
  uint64_t pairGeneration = 0;
  std::optional<MainClock::TimerID> pairTimer;
  uint64_t joinGeneration = 0;
  std::optional<MainClock::TimerID> joinTimer;

  QMetaObject::Connection settingsWatch;
  QMetaObject::Connection agentsWatch;
  // Empty until watchAgents() is called, and publishAgents() does nothing until then.
  std::function<std::optional<mcpkit::MCPAgentsRecord>()> agentsSource;
  /// The epoch and content fingerprint of the last agents record the coordinator accepted.
  std::optional<std::pair<int64_t, std::string>> lastAgents;
  /// The onboarding's view of the model, made on first use (a child of the model).
  DeviceSyncOnboardingPort* port = nullptr;
  /// A confirmation of the upload runs.
  bool confirmingUpload = false;
};

DeviceSyncModel::DeviceSyncModel(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), impl_(std::make_unique<Impl>()) {
  // An empty stored address counts as none. The constructor writes to state_ directly, so nothing
  // is published or signalled yet, and the host comes last because it may fall back to the relay
  // text.
  const auto stored = env_.defaults->string(relayKey);
  state_.relayText = stored && !stored->empty() ? *stored : defaultRelayText();
  state_.uploadDeclined = env_.defaults->boolean(uploadDeclinedKey).value_or(false);
  state_.relayHost = computeRelayHost();
}

DeviceSyncModel::~DeviceSyncModel() {
  impl_->stop.request_stop();
  // The timer callbacks hold a bare this, so any still pending must be cancelled before the model
  // goes.
  for (auto timer : {impl_->loopTimer, impl_->quietTimer, impl_->agentsTimer, impl_->pairTimer, impl_->joinTimer}) {
    if (timer) env_.clock->cancel(*timer);
  }
  // Cleared only when it names this model, so that destroying one model does not unregister
  // another.
  if (current() == this) current() = nullptr;
}

// Returned by reference so that the slot can be set as well as read. It does not own the model and
// is null while none is registered.
DeviceSyncModel*& DeviceSyncModel::current() {
  static DeviceSyncModel* model = nullptr;
  return model;
}

// ---- publishing ---------------------------------------------------------------------------------

void DeviceSyncModel::change(const std::function<void(DeviceSyncModelState&)>& edit) {
  DeviceSyncModelState next = state_;
  edit(next);
  // The host is derived from the rest of the state and the stored relay, so whatever an edit puts
  // there is overwritten. This also lets an empty edit publish a new host after the stored relay
  // has changed.
  next.relayHost = computeRelayHost(next);
  if (next == state_) return;
  // Replaced before the callbacks and the signal, so a listener that reads the model or calls back
  // into it meets the new state.
  state_ = std::move(next);
  if (env_.publish) env_.publish(state_);
  // Reported with each published change for which guardedRelayHost() gives a host, not just the
  // first.
  if (env_.builtInRelayInUse) {
    if (const auto host = guardedRelayHost(state_)) env_.builtInRelayInUse(*host);
  }
  Q_EMIT changed();
}

// The continuation receives an EngineOutcome with either an error or a value; for work that
// returns nothing the value is a std::monostate.
template <class F, class Then> void DeviceSyncModel::onWorker(F work, Then then) {
  syncCalls::runOnWorker(this, impl_->stop.get_token(), std::move(work), std::move(then));
}

// ---- start and refresh --------------------------------------------------------------------------

void DeviceSyncModel::start(std::shared_ptr<EngineBridge> bridge) {
  // Calls during or after a successful open do nothing. After a failed open both sync_ and opening
  // are unset, so start() may be tried again.
  if (sync_ || impl_->opening || !bridge) return;
  impl_->opening = true;
  impl_->settingsHost = std::make_shared<AppSyncSettingsHost>(*env_.settings, this);
  impl_->accountHost = std::make_shared<AppSyncAccountHost>(bridge->engine(), bridge->accountStore(),
                                                            bridge->credentialStore(), env_.markers, this);
  auto transport = env_.transport ? env_.transport : std::make_shared<zarodido::URLSessionSyncTransport>();
  // The relay is read from the defaults here, on the main thread, and captured as a value. The
  // device name is asked for inside the closure, on the worker, because its D-Bus call can block.
  auto open = [dataDir = bridge->dataDir(), store = bridge->credentialStore(), transport,
               settings = impl_->settingsHost, accounts = impl_->accountHost, relay = configuredRelay(*env_.defaults),
               clock = env_.syncClock] {
    return zarodido::DeviceSync::open(dataDir, store, transport, settings, accounts, deviceName(), platformLabel,
                                      relay, clock);
  };
  onWorker(std::move(open), [this](EngineOutcome<std::shared_ptr<zarodido::DeviceSync>> opened) {
    impl_->opening = false;
    if (opened.error) {
      change([](DeviceSyncModelState& s) { s.message = "Device sync is unavailable on this computer."; });
      return;
    }
    sync_ = *opened.value;
    change([](DeviceSyncModelState& s) { s.available = true; });
    // Watched only once there is a coordinator to sync with. The status read that follows starts
    // the loop when this computer was already paired.
    watchSettings();
    refreshStatus();
  });
}

// Calls `then` without a coordinator and after a failed read too, because perform() relies on it
// to lower its running count. A failed read leaves the previous status in place.
void DeviceSyncModel::refreshStatus(std::function<void()> then) {
  if (!sync_) {
    if (then) then();
    return;
  }
  onWorker([sync = sync_] { return sync->status(); },
           [this, then = std::move(then)](EngineOutcome<zarodido::SyncStatus> read) {
             if (read.value) {
               change([&](DeviceSyncModelState& s) { s.status = *read.value; });
               updateLoop();
             }
             if (then) then();
           });
}

// Runs after every successful status read, so it must be harmless to repeat: a loop that is
// already active keeps its timer and its phase.
void DeviceSyncModel::updateLoop() {
  if (state_.isPaired()) {
    if (impl_->loopActive) return;
    impl_->loopActive = true;
    scheduleLoopTick(++impl_->loopGeneration);
    return;
  }
  impl_->loopActive = false;
  // Cancelling the timer is not enough when a round is already on the worker; the new generation
  // keeps that round's continuation from scheduling another tick.
  ++impl_->loopGeneration;
  if (impl_->loopTimer) env_.clock->cancel(*impl_->loopTimer);
  impl_->loopTimer.reset();
}

void DeviceSyncModel::scheduleLoopTick(uint64_t generation) {
  impl_->loopTimer = env_.clock->schedule(loopSeconds, [this, generation] { loopTick(generation); });
}

void DeviceSyncModel::loopTick(uint64_t generation) {
  impl_->loopTimer.reset();
  if (!impl_->loopActive || generation != impl_->loopGeneration) return;
  // No round while a user operation runs: it has the coordinator's attention.
  if (!state_.isPaired() || state_.running > 0 || !sync_) {
    // Skips this turn but keeps the loop going under the same generation, so the next attempt
    // comes 15 seconds later.
    scheduleLoopTick(generation);
    return;
  }
  roundQuietly([this, generation] {
    // The round's own status read may have stopped or restarted the loop. Only an unchanged
    // generation with no timer pending schedules the next tick, so the loop never has two timers,
    // and the interval counts from the end of the round.
    if (impl_->loopActive && generation == impl_->loopGeneration && !impl_->loopTimer) scheduleLoopTick(generation);
  });
}

// A background round: it neither raises the running count nor sets a message. The status is read
// even when syncing failed, since the failure is reported there.
void DeviceSyncModel::roundQuietly(std::function<void()> then) {
  if (!sync_) {
    if (then) then();
    return;
  }
  onWorker(
      [sync = sync_] {
        try {
          sync->syncNow();
        } catch (...) {
          // A background round's failure shows as the status's last error.
        }
        return sync->status();
      },
      [this, then = std::move(then)](EngineOutcome<zarodido::SyncStatus> read) {
        if (read.value) {
          change([&](DeviceSyncModelState& s) { s.status = *read.value; });
          updateLoop();
        }
        // The round may have brought a new epoch, for which publishAgents() sends the summary
        // again even if its content is unchanged.
        publishAgents(false, nullptr);
        if (then) then();
      });
}

void DeviceSyncModel::watchSettings() {
  if (impl_->settingsWatch) return;
  impl_->settingsWatch = connect(env_.settings, &SettingsStore::changed, this, [this](const QString& key) {
    if (!key.startsWith("settings.")) return;
    if (impl_->quietTimer) env_.clock->cancel(*impl_->quietTimer);
    // Each change restarts the wait: changes at 0, 1 and 1.5 seconds lead to one round at 3.5.
    // Whether the computer is paired is checked when the timer fires, not when the setting
    // changes.
    impl_->quietTimer = env_.clock->schedule(settingsCalmSeconds, [this] {
      impl_->quietTimer.reset();
      if (state_.isPaired()) roundQuietly(nullptr);
    });
  });
}

// ---- the operation runner -----------------------------------------------------------------------

void DeviceSyncModel::perform(std::function<void(Done)> operation) {
  change([](DeviceSyncModelState& s) { ++s.running; });
  QPointer<DeviceSyncModel> self(this);
  operation([self](std::exception_ptr error) {
    if (!self) return;
    if (error) self->change([&](DeviceSyncModelState& s) { s.message = describe(error); });
    // The count falls only after the status is refreshed, so the operation still shows as running
    // until its result can be seen.
    self->refreshStatus([self] {
      if (self) self->change([](DeviceSyncModelState& s) { --s.running; });
    });
  });
}

// Runs one worker call of an operation. An error ends the chain through `done`; on success `then`
// takes the value and must itself lead to `done`. An exception from `then` also goes to `done`, so
// `then` must not throw once it has called it, or the running count would drop twice.
template <class F, class Then> void DeviceSyncModel::step(Done done, F work, Then then) {
  onWorker(std::move(work), [done, then = std::move(then)](auto outcome) mutable {
    if (outcome.error) {
      done(outcome.error);
      return;
    }
    try {
      then(std::move(*outcome.value));
    } catch (...) {
      done(std::current_exception());
    }
  });
}

// For operations that need nothing back from the coordinator. `after` runs on success only, before
// the status is refreshed. The call runs later on a worker, so callers capture their arguments by
// value.
void DeviceSyncModel::forward(std::function<void(zarodido::DeviceSync&)> call, std::function<void()> after) {
  if (!sync_) return;
  perform([this, call = std::move(call), after = std::move(after)](Done done) {
    step(done, [sync = sync_, call] { call(*sync); }, [done, after](std::monostate) {
      if (after) after();
      done(nullptr);
    });
  });
}

// Only a SyncError has a sentence of its own. Other errors show their type and not their text, as
// in "Sync failed: FileError".
std::string DeviceSyncModel::describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const SyncError& sync) {
    return sentence(sync);
  } catch (...) {
    return "Sync failed: " + typeName(error);
  }
}

// ---- pairing and joining ------------------------------------------------------------------------

void DeviceSyncModel::startPairing() {
  if (!sync_) return;
  const auto relay = storeRelay();
  perform([this, relay](Done done) {
    // Inviting and joining exclude each other. A join in any state but idle, a failed one
    // included, is ended here on the screen and then in the coordinator, before the new invitation
    // starts.
    const bool endJoin = state_.joining.kind != DeviceSyncJoining::Kind::idle;
    if (endJoin) {
      stopJoinPoll();
      change([](DeviceSyncModelState& s) { s.joining = DeviceSyncJoining::idle(); });
    }
    step(
        done,
        [sync = sync_, relay, endJoin] {
          // The relay is set first so that the invitation is made with the address just stored.
          sync->setDefaultRelay(relay);
          if (endJoin) sync->cancelPairing();
          return sync->startPairing();
        },
        [this, done](zarodido::PairingPayload payload) {
          // The state must be `showing` before the poll begins, because the poll drops itself in
          // any other state.
          change([&](DeviceSyncModelState& s) { s.pairing = DeviceSyncPairing::showing(payload.uri(), payload.code()); });
          pollPairing();
          done(nullptr);
        });
  });
}

void DeviceSyncModel::stopPairPoll() {
  // Cancelling the timer can't reach a poll that is already on the worker; the raised generation
  // makes its outcome be ignored.
  ++impl_->pairGeneration;
  if (impl_->pairTimer) env_.clock->cancel(*impl_->pairTimer);
  impl_->pairTimer.reset();
}

void DeviceSyncModel::stopJoinPoll() {
  ++impl_->joinGeneration;
  if (impl_->joinTimer) env_.clock->cancel(*impl_->joinTimer);
  impl_->joinTimer.reset();
}

// Schedules a single poll and calls itself again while no request has arrived. Stopping the
// previous poll first keeps at most one alive, and the generation is read after that stop, so it
// belongs to the new poll.
void DeviceSyncModel::pollPairing() {
  stopPairPoll();
  const uint64_t generation = impl_->pairGeneration;
  impl_->pairTimer = env_.clock->schedule(pollSeconds, [this, generation] {
    impl_->pairTimer.reset();
    // Checked when the timer fires and again when the worker answers, as the user may cancel or
    // start anew in between.
    auto live = [this, generation] {
      return generation == impl_->pairGeneration && state_.pairing.kind == DeviceSyncPairing::Kind::showing && sync_;
    };
    if (!live()) return;
    onWorker([sync = sync_] { return sync->pollPairing(); },
             [this, live, generation](EngineOutcome<std::optional<zarodido::PairingRequest>> polled) {
               if (!live()) return;
               if (polled.error) {
                 change([&](DeviceSyncModelState& s) { s.pairing = DeviceSyncPairing::failed(describe(polled.error)); });
               } else if (*polled.value) {
                 change([&](DeviceSyncModelState& s) { s.pairing = DeviceSyncPairing::confirm(**polled.value); });
               } else if (generation == impl_->pairGeneration) {
                 pollPairing();
               }
             });
  });
}

void DeviceSyncModel::approvePairing() {
  if (!sync_ || state_.pairing.kind != DeviceSyncPairing::Kind::confirm) return;
  // Copied now, because the edit below replaces the pairing state before the device's name goes
  // into the message.
  const zarodido::PairingRequest request = state_.pairing.request;
  perform([this, request](Done done) {
    step(done, [sync = sync_] { sync->approvePairing(); }, [this, done, request](std::monostate) {
      change([&](DeviceSyncModelState& s) {
        s.pairing = DeviceSyncPairing::idle();
        s.message = request.deviceName + " is now paired.";
      });
      // `done` waits for this first round, so the operation counts as running until the round
      // ends. The round's own failure does not turn the approval into an error.
      roundQuietly([done] { done(nullptr); });
    });
  });
}

// Bypasses perform(): the screen goes idle at once and the coordinator's outcome is ignored.
void DeviceSyncModel::cancelPairing() {
  stopPairPoll();
  change([](DeviceSyncModelState& s) { s.pairing = DeviceSyncPairing::idle(); });
  if (sync_) onWorker([sync = sync_] { sync->cancelPairing(); }, [](EngineOutcome<std::monostate>) {});
}

void DeviceSyncModel::cancelJoining() {
  stopJoinPoll();
  change([](DeviceSyncModelState& s) { s.joining = DeviceSyncJoining::idle(); });
}

void DeviceSyncModel::join(const std::string& code) {
  if (!sync_) return;
  const auto relay = storeRelay();
  perform([this, relay, code](Done done) {
    // The mirror of startPairing(): an open invitation is ended here and in the coordinator before
    // the code is used.
    const bool endInvitation = state_.pairing.kind != DeviceSyncPairing::Kind::idle;
    if (endInvitation) {
      stopPairPoll();
      change([](DeviceSyncModelState& s) { s.pairing = DeviceSyncPairing::idle(); });
    }
    step(
        done,
        [sync = sync_, relay, endInvitation, code] {
          sync->setDefaultRelay(relay);
          if (endInvitation) sync->cancelPairing();
          return sync->join(code);
        },
        [this, done](std::string sas) {
          change([&](DeviceSyncModelState& s) { s.joining = DeviceSyncJoining::waiting(sas); });
          pollWelcome();
          done(nullptr);
        });
  });
}

// Works like pollPairing() but with its own generation and timer, so stopping one poll leaves the
// other alone.
void DeviceSyncModel::pollWelcome() {
  stopJoinPoll();
  const uint64_t generation = impl_->joinGeneration;
  impl_->joinTimer = env_.clock->schedule(pollSeconds, [this, generation] {
    impl_->joinTimer.reset();
    auto live = [this, generation] {
      return generation == impl_->joinGeneration && state_.joining.kind == DeviceSyncJoining::Kind::waiting && sync_;
    };
    if (!live()) return;
    onWorker([sync = sync_] { return sync->pollWelcome(); }, [this, live, generation](EngineOutcome<bool> polled) {
      if (!live()) return;
      if (polled.error) {
        change([&](DeviceSyncModelState& s) { s.joining = DeviceSyncJoining::failed(describe(polled.error)); });
      } else if (*polled.value) {
        change([](DeviceSyncModelState& s) {
          s.joining = DeviceSyncJoining::idle();
          s.message = "This computer is now paired.";
        });
        // Syncs at once instead of waiting for a tick. The status read in this round also starts
        // the loop, which does not run before the computer is paired.
        roundQuietly(nullptr);
      } else if (generation == impl_->joinGeneration) {
        pollWelcome();
      }
    });
  });
}

// ---- sync, membership and accounts --------------------------------------------------------------

void DeviceSyncModel::syncNow() {
  if (!sync_) return;
  perform([this](Done done) {
    step(done, [sync = sync_] { sync->syncNow(); }, [this, done](std::monostate) {
      // The status comes first so that it is current when the agents are published. The summary is
      // forced out even if unchanged, and an error from it becomes the operation's error.
      refreshStatus([this, done] { publishAgents(true, done); });
    });
  });
}

void DeviceSyncModel::revoke(const std::string& deviceId) {
  forward([deviceId](zarodido::DeviceSync& sync) { sync.revoke(deviceId); },
          [this] { change([](DeviceSyncModelState& s) { s.message = "Device removed. Sync keys were rotated."; }); });
}

void DeviceSyncModel::leave() {
  if (!sync_) return;
  perform([this](Done done) {
    step(done, [sync = sync_] { return sync->leave(); }, [this, done](zarodido::SyncLeaveResult result) {
      // The refusal is forgotten in the defaults and in the state, so it does not carry over to a
      // later pairing.
      env_.defaults->set(uploadDeclinedKey, false);
      change([&](DeviceSyncModelState& s) {
        s.uploadDeclined = false;
        // Leaving counts as done even when the relay was not told; the message then names the step
        // left to the user.
        s.message = result.relayNotified
                        ? "This computer no longer syncs."
                        : "This computer no longer syncs, but the sync relay could not be reached. Remove this "
                          "computer on one of your other devices so its old keys stop working.";
      });
      done(nullptr);
    });
  });
}

void DeviceSyncModel::confirmUpload() {
  // One answer to the question at a time: a caller that asks again while it is being answered
  // (from this model's own change signal, say) adds nothing.
  if (!sync_ || impl_->confirmingUpload) return;
  impl_->confirmingUpload = true;
  // What the question offered to copy: with no account held back, nothing goes out, and the
  // message must not say otherwise.
  const bool nothingHeld = !state_.status || state_.status->heldAccounts.empty();
  QPointer<DeviceSyncModel> self(this);
  perform([this, self, nothingHeld](Done outer) {
    // Wraps the outer Done so that the flag is lowered on every outcome, an error in either step
    // included; otherwise the question could not be answered again.
    Done done = [self, outer](std::exception_ptr error) {
      if (self) self->impl_->confirmingUpload = false;
      outer(error);
    };
    step(done, [sync = sync_] { sync->confirmUpload(); }, [this, done, nothingHeld](std::monostate) {
      // Cleared as soon as the confirmation succeeds, so it stays cleared if the sync in the next
      // step fails.
      env_.defaults->set(uploadDeclinedKey, false);
      change([](DeviceSyncModelState& s) { s.uploadDeclined = false; });
      step(done, [sync = sync_] { sync->syncNow(); }, [this, done, nothingHeld](std::monostate) {
        change([nothingHeld](DeviceSyncModelState& s) {
          s.message = nothingHeld ? "This computer has no accounts to copy."
                                  : "This computer's accounts were copied to your other devices.";
        });
        done(nullptr);
      });
    });
  });
}

void DeviceSyncModel::declineUpload() {
  forward([](zarodido::DeviceSync& sync) { sync.declineUpload(); }, [this] {
    // Kept in the defaults as well, from which the constructor restores the answer at the next
    // start.
    env_.defaults->set(uploadDeclinedKey, true);
    change([](DeviceSyncModelState& s) { s.uploadDeclined = true; });
  });
}

void DeviceSyncModel::dismissLostPairing() {
  forward([](zarodido::DeviceSync& sync) { sync.dismissLostPairing(); }, nullptr);
}

void DeviceSyncModel::resolveConflict(const std::string& conflictId, bool useCopy) {
  forward([conflictId, useCopy](zarodido::DeviceSync& sync) { sync.resolveConflict(conflictId, useCopy); }, nullptr);
}

void DeviceSyncModel::completePending(const std::string& email, const std::string& password) {
  // An empty password is ignored before any operation starts, so no message or running state
  // appears.
  if (password.empty()) return;
  forward([email, password](zarodido::DeviceSync& sync) {
    sync.completePendingAccount(email, zarodido::Credentials::password(password));
  }, nullptr);
}

void DeviceSyncModel::approveAccounts(const std::vector<zarodido::SyncAccountApprovalView>& approvals) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& approval : approvals) pairs.emplace_back(approval.id, approval.token);
  forward([pairs](zarodido::DeviceSync& sync) { sync.approveAccounts(pairs); }, nullptr);
}

void DeviceSyncModel::declineAccount(const std::string& approvalId) {
  forward([approvalId](zarodido::DeviceSync& sync) { sync.declineAccount(approvalId); }, nullptr);
}

void DeviceSyncModel::setIncludePasswords(bool include) {
  forward([include](zarodido::DeviceSync& sync) { sync.setIncludePasswords(include); }, nullptr);
}

std::string DeviceSyncModel::serversLine(const zarodido::SyncAccountApprovalView& approval) {
  auto server = [](const std::string& host, int64_t port) {
    // These ports are left out of the text, whichever server uses them. With host h, ports 993 and
    // 587 give "h" twice and so "Mail server: h", while 993 and 8025 give "Mail servers: h, h
    // (port 8025)".
    for (int64_t standard : {143, 993, 25, 465, 587}) {
      if (port == standard) return host;
    }
    return host + " (port " + std::to_string(port) + ")";
  };
  const std::string incoming = server(approval.imapHost, approval.imapPort);
  const std::string outgoing = server(approval.smtpHost, approval.smtpPort);
  if (incoming == outgoing) return "Mail server: " + incoming;
  return "Mail servers: " + incoming + ", " + outgoing;
}

void DeviceSyncModel::setMessage(std::optional<std::string> message) {
  change([&](DeviceSyncModelState& s) { s.message = std::move(message); });
}

DeviceSyncPort& DeviceSyncModel::onboardingPort() {
  if (!impl_->port) impl_->port = new DeviceSyncOnboardingPort(*this);
  return *impl_->port;
}

// ---- relay, device name, agents -----------------------------------------------------------------

void DeviceSyncModel::setRelayText(const std::string& text) {
  change([&](DeviceSyncModelState& s) { s.relayText = text; });
}

std::optional<std::string> DeviceSyncModel::storeRelay() {
  const std::string trimmed = trimmedSpaces(state_.relayText);
  // The default is never stored: without the key the app follows the default, even if the
  // environment later supplies a different one.
  if (!trimmed.empty() && trimmed != defaultRelayText()) {
    env_.defaults->set(relayKey, trimmed);
  } else {
    env_.defaults->remove(relayKey);
    change([](DeviceSyncModelState& s) { s.relayText = defaultRelayText(); });
  }
  change([](DeviceSyncModelState&) {}); // the relay host may follow the stored address
  // Read back through the same check as at start, so text that is not an http or https URL gives
  // nullopt.
  return configuredRelay(*env_.defaults);
}

void DeviceSyncModel::saveRelay() {
  const auto relay = storeRelay();
  // Without a coordinator, storing is enough, since start() passes the configured relay when it
  // opens one.
  if (sync_) onWorker([sync = sync_, relay] { sync->setDefaultRelay(relay); }, [](EngineOutcome<std::monostate>) {});
}

std::string DeviceSyncModel::defaultRelayText() { return environmentValue("BRISVANE_SYNC_RELAY").value_or(builtInRelay); }

// Gives the built-in relay's host only while this computer is paired and that host is the one in
// use; with a relay of the user's own it gives nothing.
std::optional<std::string> DeviceSyncModel::guardedRelayHost(const DeviceSyncModelState& state) {
  static const std::string builtInHost = hostOf(builtInRelay);
  if (!state.isPaired() || state.relayHost != builtInHost) return std::nullopt;
  return builtInHost;
}

std::optional<std::string> DeviceSyncModel::configuredRelay(const Defaults& defaults) {
  const auto stored = defaults.string(relayKey);
  return httpURL(trimmedSpaces(stored && !stored->empty() ? *stored : defaultRelayText()));
}

std::string DeviceSyncModel::computeRelayHost() const { return computeRelayHost(state_); }

std::string DeviceSyncModel::computeRelayHost(const DeviceSyncModelState& shown) const {
  // The relay named by the status wins over the configured one, so editing the field does not
  // change the host shown while there is such a relay. An address without a recognisable host is
  // shown as it is.
  if (shown.status && shown.status->relay) {
    const std::string host = hostOf(*shown.status->relay);
    return host.empty() ? *shown.status->relay : host;
  }
  if (auto relay = configuredRelay(*env_.defaults)) {
    const std::string host = hostOf(*relay);
    if (!host.empty()) return host;
  }
  return shown.relayText;
}

// Takes the first name available: environment, hostnamed, machine host name, then a fixed text.
// The result is never empty.
std::string DeviceSyncModel::deviceName() {
  if (auto named = environmentValue("BRISVANE_DEVICE_NAME")) return *named;
  if (auto pretty = prettyHostname()) return *pretty;
  const std::string host = QSysInfo::machineHostName().toStdString();
  if (!host.empty()) return host;
  return "Linux computer";
}

void DeviceSyncModel::watchAgents(AgentAccessRuntime& runtime) {
  // The source is kept in the model and may be asked after the runtime has gone; it then gives no
  // record.
  QPointer<AgentAccessRuntime> held(&runtime);
  impl_->agentsSource = [held]() -> std::optional<mcpkit::MCPAgentsRecord> {
    if (!held) return std::nullopt;
    return mcpkit::MCPAgentsRecord(held->state(), held->log(), zarodido::Date::now());
  };
  // A second call moves the watch to the new runtime; without this the old one would go on
  // restarting the timer.
  if (impl_->agentsWatch) disconnect(impl_->agentsWatch);
  impl_->agentsWatch = connect(&runtime, &AgentAccessRuntime::changed, this, [this] {
    if (impl_->agentsTimer) env_.clock->cancel(*impl_->agentsTimer);
    impl_->agentsTimer = env_.clock->schedule(agentsCalmSeconds, [this] {
      impl_->agentsTimer.reset();
      if (state_.isPaired()) publishAgents(false, nullptr);
    });
  });
}

void DeviceSyncModel::publishAgents(bool force, Done done) {
  auto finish = [done](std::exception_ptr error) {
    if (done) done(error);
  };
  if (!sync_ || !impl_->agentsSource) return finish(nullptr);
  std::optional<mcpkit::MCPAgentsRecord> record;
  std::string fingerprint, bytes;
  try {
    record = impl_->agentsSource();
    if (!record) return finish(nullptr);
    fingerprint = record->contentFingerprint();
    // Skipped only when content and epoch both match the last accepted record. After one accepted
    // at epoch 4, the same content is skipped while the status says 4 and sent again once it says
    // 5.
    if (!force && impl_->lastAgents && impl_->lastAgents->second == fingerprint && state_.status &&
        state_.status->epoch == impl_->lastAgents->first)
      return finish(nullptr);
    bytes = record->encoded();
  } catch (...) {
    return finish(std::current_exception());
  }
  onWorker([sync = sync_, bytes] { return sync->publish(std::string(mcpkit::MCPAgentsRecord::key), bytes); },
           [this, fingerprint, finish](EngineOutcome<std::optional<int64_t>> published) {
             if (published.error) return finish(published.error);
             // Without a value the record was not accepted. lastAgents then keeps its old entry,
             // so a later round tries again.
             if (*published.value) impl_->lastAgents = std::make_pair(**published.value, fingerprint);
             finish(nullptr);
           });
}

} // namespace brisvane
