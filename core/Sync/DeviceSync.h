#pragma once

// DeviceSync: the device-sync coordinator. It makes this device a member of a sync group, pairs
// further devices through the relay, and replicates the user's synced settings, account
// configurations, account badges and keyrings between the members as signed, end-to-end
// encrypted records in the relay's mailbox. It keeps its state sealed in "<data>/sync/state.bin"
// and its keys in the credential store ("sync.signKey", "sync.boxKey", "sync.stateKey",
// "sync.keys"); it removes devices and rotates the group's keys, notices when this device or
// another has been removed, holds arriving accounts for the user's approval, settles account
// conflicts and keeps tombstones of deleted accounts. It reaches the app only through its two
// host interfaces.
//
// Concurrency. The coordinator behaves as an actor: every operation runs its state changes under
// one mutex, which it releases around every wait (a relay request, a credential-store or host
// call), so other operations interleave only there; after each wait the state is read afresh.
// Sync rounds and the operations that change the group or the replicated records one at a time
// share the round gate (first come, first served); syncNow() never waits for it: a request that
// finds it busy is served by one later round. Every method may be called from any thread. The
// destructor cancels and waits for the follow-up rounds it started.
//
// Errors are SyncError values, the credential store's and host's MailError values, file errors of
// the state file (files::FileError) and crypto::CryptoError when the random source fails.

#include "Contracts/CredentialStore.h"
#include "Support/Concurrency/AsyncGate.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/TaskGroup.h"
#include "Sync/DeviceSyncState.h"
#include "Sync/PairingInitiator.h"
#include "Sync/PairingJoiner.h"
#include "Sync/RelayClient.h"
#include "Sync/SyncEnvelope.h"
#include "Sync/SyncHTTPTransport.h"
#include "Sync/SyncHosts.h"
#include "Sync/SyncKeyring.h"
#include "Sync/SyncStatus.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

class DeviceSync {
public:
  using State = DeviceSyncState;

  /// The text of the transport error for a relay that is neither https nor http to this machine.
  static constexpr const char* insecureRelayDetail = "the sync relay must use https";

  /// Opens the coordinator on a data directory: loads the device keys, the state key and the
  /// epoch keys from the credential store (making and storing new device keys and a new state key
  /// when they are missing or unreadable), creates the "sync" folder, and reads the sealed state
  /// back (an unreadable one is set aside as "state.lost"). A credential store that fails (locked,
  /// unreachable) makes open throw its error and changes nothing: a missing key is only one the
  /// store reports as absent. Also throws the file system's error when the folder cannot be
  /// made. Writes no state file. clock gives "now" for schedules and dates (the system clock when
  /// null).
  static std::shared_ptr<DeviceSync>
  open(const std::filesystem::path& dataDirectory, std::shared_ptr<CredentialStore> store,
       std::shared_ptr<SyncHTTPTransport> transport, std::shared_ptr<SyncSettingsHost> settings,
       std::shared_ptr<SyncAccountHost> accounts, const std::string& deviceName,
       const std::string& platform, std::optional<std::string> defaultRelay,
       std::shared_ptr<Clock> clock = nullptr);

  ~DeviceSync();
  DeviceSync(const DeviceSync&) = delete;
  DeviceSync& operator=(const DeviceSync&) = delete;

  // ---- Small operations ----------------------------------------------------------------------

  /// This device's identifier (22 characters).
  std::string deviceId() const;
  /// A fresh snapshot of the state; never fails.
  SyncStatus status();
  /// Deletes the "state.lost" marker; never fails.
  void dismissLostPairing();
  void setDefaultRelay(std::optional<std::string> relay);
  /// Sets whether account records (and secret settings) carry this device's secrets, empties the
  /// account fingerprints so that every account is sent again, and saves the state.
  void setIncludePasswords(bool include);
  void setAddsAccountsUnasked(bool unasked);
  void setTimings(double deviceCheck, double removalGrace);
  /// The highest clock among the stored account records; 0 when there are none.
  int64_t maxAccountClock();

  /// Accepts an https URL with a host, or http to localhost, 127.0.0.1, ::1 or [::1]; anything
  /// else throws SyncError transport(insecureRelayDetail).
  static void requireSecureRelay(const std::string& url);
  /// The reason shown for an account that could not be added, from the error of the import.
  static std::string pendingReason(std::exception_ptr error);
  /// The map cut to the keep entries with the highest values.
  static std::map<std::string, int64_t> trimmed(const std::map<std::string, int64_t>& map,
                                                std::size_t keep);

  // ---- Pairing a new device (the inviting side) --------------------------------------------

  /// Creates a pairing room on the relay and returns the invitation to show.
  PairingPayload startPairing();
  /// None while nobody answered; the verified request once a join verified (then every further
  /// poll returns it without asking the relay). A join that fails verification deletes the room,
  /// drops the invitation and throws.
  std::optional<PairingRequest> pollPairing();
  /// Admits the device of the verified join: registers it in the mailbox (creating the group
  /// first when this device has none), writes the keyring for the new member list and puts the
  /// sealed welcome into the room. SyncError notPaired when there is nothing to approve.
  void approvePairing();
  /// Drops any invitation, verified join or own join, and deletes their rooms; never throws.
  void cancelPairing();

  // ---- Joining a group (the new device) ------------------------------------------------------

  /// Reads the scanned or typed invitation, answers it in the room and returns the comparison
  /// code to show.
  std::string join(const std::string& invitation);
  /// False until the welcome arrived; true once it was opened, checked and adopted.
  bool pollWelcome();
  /// Lets the rounds upload this device's own accounts to the group.
  void confirmUpload();
  /// Keeps this device's own accounts held back.
  void declineUpload();

  // ---- Membership --------------------------------------------------------------------------

  /// Removes a device from the group and rotates the keys without it; this device's own id
  /// leaves the group.
  void revoke(const std::string& deviceId);
  /// Leaves the group, telling the relay when it can, and clears the local sync state.
  SyncLeaveResult leave();
  /// Settles a conflict: useCopy adopts the conflict's copy; otherwise the account stays.
  void resolveConflict(const std::string& id, bool useCopy);

  // ---- Replication -------------------------------------------------------------------------

  /// Runs sync rounds until no request is outstanding. Returns at once when not paired or when
  /// the gate is busy (the request is then served by a later round). Throws a failed round's
  /// error.
  void syncNow();
  /// Applies the approvals the user accepted, each given by its sync id and the token shown.
  /// SyncError transport("Another device changed this since it was shown. Review the list and
  /// try again.") when any token no longer matches (the others are applied).
  void approveAccounts(const std::vector<std::pair<std::string, std::string>>& approvals);
  /// Marks an approval declined (it stays listed).
  void declineAccount(const std::string& id);
  /// Adds a pending account with the credentials the user typed. SyncError transport with the
  /// reason when the import fails again.
  void completePendingAccount(const std::string& email, const Credentials& credentials);
  /// Writes a record of the app's own under key (not "settings", "account.*" or "keyring.*":
  /// SyncError tampered("key")); returns the epoch it was written under, or none when this device
  /// is in no group or was removed.
  std::optional<int64_t> publish(const std::string& key, const std::string& plaintext);

  /// A copy of the state, for tests and diagnostics.
  State stateSnapshot();

private:
  DeviceSync(std::shared_ptr<CredentialStore> store, std::filesystem::path stateURL,
             std::shared_ptr<SyncHTTPTransport> transport,
             std::shared_ptr<SyncSettingsHost> settings, std::shared_ptr<SyncAccountHost> accounts,
             std::optional<std::string> defaultRelay, State state, SyncDeviceKeys keys,
             std::map<int64_t, crypto::SymmetricKey> epochKeys, crypto::SymmetricKey stateKey,
             std::shared_ptr<Clock> clock);

  /// The outcome of reading a relay record met in a version conflict.
  struct ConflictRead {
    enum class Kind { opened, unreadable, missingKey };
    Kind kind = Kind::unreadable;
    crypto::Bytes plaintext;
  };

  // Actor discipline: every public operation holds mutex_; awaiting() releases it around a wait
  // and takes it back (also when the wait throws).
  template <class Body> decltype(auto) awaiting(Body&& body);
  template <class Body> decltype(auto) exclusively(Body&& body);
  void startFollowUp();
  Date now() const;
  RelayClient relayClient(const std::string& url) const;
  std::optional<std::string> stateRelayURL() const;

  // State file and keys.
  void saveState();
  State freshState() const;
  void setEpochKeys(std::map<int64_t, crypto::SymmetricKey> keys);
  bool paired() const { return state_.mailbox && !state_.revoked; }
  std::string selfId() const { return keys_.deviceId(); }
  const SyncDeviceEntry* member(const std::string& deviceId) const;
  void forgetPending(const std::string& syncId);

  // Pairing.
  bool pollWelcomeLocked();
  void registerDevice(const SyncDeviceEntry& entry);

  // Membership, checks and rotation.
  void revokeLocked(const std::string& deviceId);
  SyncLeaveResult leaveLocked();
  void resolveConflictLocked(const std::string& id, bool useCopy);
  void checkDevices(bool force);
  void noteRemoval(const SyncRemovalEntry& entry);
  std::optional<SyncRemovalNotice> fetchRemovalNotice();
  bool removalVerifies(const RelayRemoval& removal, const std::string& signKey) const;
  bool knownRemoved(const std::string& deviceId) const;
  void rotate(const std::set<std::string>& removing);
  void resealRecords();

  // Rounds and pulling.
  void syncRound();
  void failRound(std::exception_ptr error);
  void pull(const std::map<std::string, SyncAccountRecord>& localChanges);
  std::optional<crypto::Bytes> openEnvelope(const SyncEnvelope& envelope, const std::string& key,
                                            const std::string& mailbox, bool commit);
  ConflictRead readConflicting(const RelayRecord& record, const std::string& key);

  // Tombstones, retired and skipped records.
  void rememberDeletion(const SyncAccountRecord& record, int64_t version);
  void forgetDeletion(const std::string& syncId);
  bool isResurrection(const SyncAccountRecord& record, int64_t version) const;
  void buryResurrected();
  void pruneDeletedAccounts();
  void retireVanishedAccounts(const RelayClient& client, const std::string& mailbox);
  void markSkipped(const std::string& key, bool skipped);

  // Keyrings, the mailbox and epoch keys.
  bool acceptKeyring(const RelayRecord& record);
  void noteVouches(const SyncKeyring& keyring);
  void refuseKeyring(const SyncKeyring& keyring, std::vector<std::string> leftOut,
                     std::optional<std::vector<std::string>> broughtBack);
  SyncRemovalEntry removalEntry(const SyncDeviceEntry& device,
                                const std::vector<RelayRemoval>& notices,
                                const std::map<std::string, std::string>& names,
                                const std::optional<std::string>& fallbackBy) const;
  void createMailbox(const std::string& relay);
  bool writeKeyring(int64_t epoch, const crypto::SymmetricKey& key, bool fresh);

  // Settings.
  static SyncJSONMap catalogOnly(const SyncJSONMap& values);
  SyncSettingsDocument shareableSettings(const SyncSettingsDocument& document) const;
  void applySettings();
  void pushSettings(bool force);

  // Accounts.
  std::map<std::string, SyncAccountRecord> localAccountChanges();
  std::map<std::string, SyncAccountRecord>
  heldBack(const std::map<std::string, SyncAccountRecord>& changes);
  std::optional<std::string> adoptWaiting(const AccountConfig& account);
  /// accounts: the host's list when the caller has just read it (one scan, one listing).
  std::optional<std::string> fingerprint(const std::string& syncId,
                                         const std::vector<AccountConfig>* accounts = nullptr);
  void mergeRemoteAccount(const SyncAccountRecord& record,
                          const std::optional<SyncAccountRecord>& local, int64_t version);
  void applyAndRecord(const SyncAccountRecord& record, int64_t version);
  bool applyRemoteAccount(const SyncAccountRecord& record, bool approved);
  std::optional<AccountConfig> target(const SyncAccountRecord& record,
                                      const std::vector<AccountConfig>& accounts) const;
  bool approvalNeeded(const SyncAccountRecord& record);
  void queueApproval(const SyncAccountRecord& record);
  void dropApproval(const std::string& syncId);
  static bool sameDestination(const SyncedAccountConfig& a, const SyncedAccountConfig& b);
  void reconcileApprovals();
  void retryPending();
  void notePendingFailure(const std::string& syncId);
  void approveAccountsLocked(const std::vector<std::pair<std::string, std::string>>& approvals);
  void completePendingAccountLocked(const std::string& email, const Credentials& credentials);

  // Record writes.
  void pushAccount(SyncAccountRecord record, const std::string& syncId);
  void syncMarkers();
  bool writeMarker(const SyncAccountMarker& marker);
  RelayPutResult put(const std::string& key, const std::string& plaintext,
                     std::optional<int64_t> expiresInDays);

  // Immutable after open.
  const std::shared_ptr<CredentialStore> store_;
  const std::filesystem::path stateURL_;
  const std::shared_ptr<SyncHTTPTransport> transport_;
  const std::shared_ptr<SyncSettingsHost> settingsHost_;
  const std::shared_ptr<SyncAccountHost> accountHost_;
  const SyncDeviceKeys keys_;
  const crypto::SymmetricKey stateKey_;
  const std::shared_ptr<Clock> clock_;

  // Guarded by mutex_.
  mutable ActorMutex mutex_;
  double deviceCheckInterval_ = 900;
  double removalGrace_ = 600;
  bool addsAccountsUnasked_ = false;
  std::optional<std::string> defaultRelay_;
  State state_;
  std::map<int64_t, crypto::SymmetricKey> epochKeys_;
  std::optional<PairingInitiator> initiator_;
  std::optional<PairingInitiator::Join> pendingJoin_;
  std::optional<PairingJoiner> joiner_;
  bool syncRequested_ = false;
  std::optional<SyncJSONMap> roundLocal_;
  /// The devices a rotation in progress is taking out of the group.
  std::set<std::string> leaving_;

  AsyncGate roundGate_;
  TaskGroup followUps_;
};

} // namespace zarodido
