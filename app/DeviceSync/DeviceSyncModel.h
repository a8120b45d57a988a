#pragma once

// DeviceSyncModel: the app's one model of device sync. It opens and keeps the process's
// DeviceSync coordinator, publishes what the Devices screen and the onboarding's pairing step
// show (DeviceSyncModelState, copied into the app state after every change) and offers every user
// operation of device sync as a named action. It also keeps sync going in the background: a round
// every 15 s while this computer is paired and no user operation runs, a quiet round 2 s after the
// settings stop changing, and a republish of the agent-access summary 5 s after agent access stops
// changing. All timing runs on the app's MainClock, so tests move virtual time.
//
// Threads. Every call into the coordinator (a status read included) runs on a worker of the engine
// pool; its outcome comes back to the main thread through a queued call, and the main thread never
// waits for one (a round may log in to mail servers for minutes). Actions return at once. An
// action's failure becomes `message` (describe()); the pairing and joining polls show theirs in
// `pairing`/`joining`. Background rounds drop their errors: the status's lastError shows them.
// Destroying the model stops its timers, drops outcomes still on their way and cancels the
// coordinator calls it started (the coordinator writes its state file atomically, so a round cut
// short leaves the previous state). Main thread only.

// moc cannot read the library's JSON headers (C++20 concepts); it needs none of these.
#ifndef Q_MOC_RUN
#include "Shell/DeviceSyncModelState.h"
#include "Sync/SyncStatus.h"
#endif

#include <QObject>

#include <cstdint>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
class Clock;
class DeviceSync;
class SyncHTTPTransport;
} // namespace zarodido

namespace brisvane {

class AccountMarkers;
class AgentAccessRuntime;
class Defaults;
class DeviceSyncPort;
class EngineBridge;
class MainClock;
class SettingsStore;

class DeviceSyncModel final : public QObject {
  Q_OBJECT
public:
  /// The platform label this build reports to the other devices.
  static constexpr const char* platformLabel = "linux";
  /// The relay used when neither the user nor BRISVANE_SYNC_RELAY names one: no relay is run for
  /// this build, so nothing leaves the computer until one is configured.
  static constexpr const char* builtInRelay = "https://relay.brisvane.invalid/";

  struct Environment {
    /// "sync.relay" and "sync.uploadDeclined"; required.
    Defaults* defaults = nullptr;
    /// The settings the settings host reads and writes and whose changes start quiet rounds;
    /// required.
    SettingsStore* settings = nullptr;
    /// The timers; required.
    MainClock* clock = nullptr;
    /// The account badges the account host shares; none: no badges travel.
    AccountMarkers* markers = nullptr;
    /// The relay transport; none: URLSessionSyncTransport. Tests put fault injection here.
    std::shared_ptr<zarodido::SyncHTTPTransport> transport;
    /// The coordinator's clock for schedules and dates; none: the system clock.
    std::shared_ptr<zarodido::Clock> syncClock;
    /// Receives a copy of the state after every change (the app state's writer); may be empty.
    std::function<void(const DeviceSyncModelState&)> publish;
    /// Told the built-in relay's host while this computer is paired through the built-in relay
    /// (after every change of state; see guardedRelayHost): the app's DNS guard checks that host
    /// and no other. May be empty.
    std::function<void(const std::string& builtInHost)> builtInRelayInUse;
  };

  /// Reads "sync.relay" and "sync.uploadDeclined"; opens nothing yet.
  explicit DeviceSyncModel(Environment environment, QObject* parent = nullptr);
  ~DeviceSyncModel() override;

  /// The process's model, set by the app's services (the Devices screen reaches it here).
  static DeviceSyncModel*& current();

  const DeviceSyncModelState& state() const { return state_; }
  /// The coordinator once opened (tests and diagnostics).
  std::shared_ptr<zarodido::DeviceSync> coordinator() const { return sync_; }

  // ---- start and refresh ------------------------------------------------------------------------

  /// Opens the coordinator on the bridge's data folder, credential store, engine and account store
  /// (on a worker), then watches the settings and refreshes the status, which starts the 15 s loop
  /// when paired. A failed open leaves `available` false with "Device sync is unavailable on this
  /// computer."; a later start tries again. Nothing while a coordinator is set or an open runs.
  void start(std::shared_ptr<EngineBridge> bridge);
  /// The sentence for an error of device sync (the table of fixed sentences; never empty).
  static std::string describe(std::exception_ptr error);

  // ---- pairing and joining ----------------------------------------------------------------------

  /// Saves the relay, ends a join under way and shows a new invitation; polls every second.
  void startPairing();
  /// Admits the device that answered (only in `confirm`), then runs a quiet round.
  void approvePairing();
  /// Stops inviting (also on the coordinator); not counted as an operation.
  void cancelPairing();
  /// Stops joining; not counted as an operation.
  void cancelJoining();
  /// Saves the relay, ends an invitation under way and answers the invitation given as the typed
  /// code or the scanned "brisvane-pair" URI; polls every second for the welcome.
  void join(const std::string& code);

  // ---- sync, membership and accounts ------------------------------------------------------------

  /// A round now, a status refresh and a forced publish of the agent-access summary.
  void syncNow();
  /// Removes another device and rotates the keys.
  void revoke(const std::string& deviceId);
  /// Stops syncing on this computer.
  void leave();
  /// Copies this computer's accounts to the other devices; nothing while a confirmation runs.
  void confirmUpload();
  /// Keeps this computer's accounts to itself.
  void declineUpload();
  void dismissLostPairing();
  void resolveConflict(const std::string& conflictId, bool useCopy);
  /// Adds an account that arrived without a password; nothing for an empty password.
  void completePending(const std::string& email, const std::string& password);
  /// Adds the arriving accounts, in the given order, with the tokens they were shown with.
  void approveAccounts(const std::vector<zarodido::SyncAccountApprovalView>& approvals);
  void declineAccount(const std::string& approvalId);
  void setIncludePasswords(bool include);
  /// "Mail server: host" or "Mail servers: incoming, outgoing"; standard ports left out.
  static std::string serversLine(const zarodido::SyncAccountApprovalView& approval);

  /// Replaces the message (the onboarding clears it when it moves on).
  void setMessage(std::optional<std::string> message);
  /// The onboarding's device step over this model; made on first use, owned by the model.
  DeviceSyncPort& onboardingPort();

  // ---- relay, device name, agents ---------------------------------------------------------------

  /// The Options card's edit of the relay address (kept as typed; saveRelay stores it).
  void setRelayText(const std::string& text);
  /// Stores the trimmed relay text under "sync.relay" (removed when empty or the default) and
  /// hands the configured relay to the coordinator.
  void saveRelay();
  /// BRISVANE_SYNC_RELAY when set and non-empty, else builtInRelay.
  static std::string defaultRelayText();
  /// The host the DNS guard may look up for this state: the built-in relay's, while this computer
  /// is paired through it; none before device sync is set up, and none for a relay that the user
  /// or BRISVANE_SYNC_RELAY named (a self-hosted relay's name never goes to a public resolver).
  static std::optional<std::string> guardedRelayHost(const DeviceSyncModelState& state);
  /// The stored relay text (else the default), trimmed of spaces and tabs, when it is an http or
  /// https URL; none otherwise.
  static std::optional<std::string> configuredRelay(const Defaults& defaults);
  /// BRISVANE_DEVICE_NAME when set and non-empty; else systemd-hostnamed's PrettyHostname (over
  /// the system bus); else the host name; else "Linux computer".
  static std::string deviceName();
  /// Publishes the runtime's agent-access summary as the record "agents" after its changes settle
  /// (5 s), while paired. A later call replaces the earlier runtime.
  void watchAgents(AgentAccessRuntime& runtime);
  /// Reads the status on a worker, stores it and starts or stops the loop; then `then`.
  void refreshStatus(std::function<void()> then = nullptr);

Q_SIGNALS:
  /// After every change of state().
  void changed();

private:
  struct Impl;
  /// Told once when an operation's steps end: none, or the error that ended them.
  using Done = std::function<void(std::exception_ptr)>;

  /// Applies an edit to the state; publishes and signals when anything changed.
  void change(const std::function<void(DeviceSyncModelState&)>& edit);
  /// Runs `work` on a worker; `then` gets its outcome on the main thread unless the model went.
  template <class F, class Then> void onWorker(F work, Then then);
  void updateLoop();
  void scheduleLoopTick(uint64_t generation);
  void loopTick(uint64_t generation);
  /// A round whose failure is dropped, a status refresh and an unforced agents publish.
  void roundQuietly(std::function<void()> then);
  void watchSettings();
  /// The runner: counts the operation in `running`, turns its failure into `message`, refreshes
  /// the status when it ends.
  void perform(std::function<void(Done)> operation);
  /// One worker step of an operation: its failure (or one of `then`) ends the operation.
  template <class F, class Then> void step(Done done, F work, Then then);
  /// An operation of one coordinator call, then `after` on the main thread.
  void forward(std::function<void(zarodido::DeviceSync&)> call, std::function<void()> after);
  void stopPairPoll();
  void stopJoinPoll();
  void pollPairing();
  void pollWelcome();
  /// saveRelay's storing half; the relay the coordinator should now fall back on.
  std::optional<std::string> storeRelay();
  std::string computeRelayHost() const;
  std::string computeRelayHost(const DeviceSyncModelState& shown) const;
  /// Publishes the agents record unless unchanged since the last accepted one (force: always).
  void publishAgents(bool force, Done done);

  Environment env_;
  DeviceSyncModelState state_;
  std::shared_ptr<zarodido::DeviceSync> sync_;
  std::unique_ptr<Impl> impl_;
};

} // namespace brisvane
