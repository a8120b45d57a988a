// The coordinator's opening, its sealed state file, the status snapshot, the small setters and
// the serialised sync rounds.

#include "Sync/DeviceSync.h"

#include "Contracts/MailError.h"
#include "Platform/Crypto/ChaChaPoly.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/HTTP/HTTPClient.h"
#include "Support/Files/Files.h"
#include "Sync/Base64URL.h"
#include "Sync/DeviceSyncActor.h"
#include "Sync/SyncSettingsCatalog.h"

#include "Support/JSON/Coding.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>

namespace zarodido {

using namespace devicesync;

namespace {

// Absent text, bad base-64 and any length other than 32 bytes all give none, so callers handle a
// damaged key exactly like a missing one.
std::optional<crypto::Bytes> decodedKey(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  auto bytes = Base64URL::decode(*text);
  if (!bytes || bytes->size() != 32)
    return std::nullopt;
  return bytes;
}

// The whole text must be one number: "12" gives 12, while "", "12a", "+5" and a value outside the
// int64 range give none.
std::optional<int64_t> decimal(std::string_view text) {
  int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Reads what setEpochKeys() wrote. A member with a bad name or key is skipped on its own, so one
// damaged entry does not cost the other epochs; text that does not parse gives an empty map.
std::map<int64_t, crypto::SymmetricKey> readEpochKeys(const std::optional<std::string>& text) {
  std::map<int64_t, crypto::SymmetricKey> keys;
  if (!text)
    return keys;
  try {
    const json::Value value = json::parse(*text);
    if (!value.is_object())
      return keys;
    for (const auto& [name, member] : value.items()) {
      const auto epoch = decimal(name);
      if (!epoch || !member.is_string())
        continue;
      if (auto bytes = decodedKey(member.get<std::string>()))
        keys.emplace(*epoch, crypto::SymmetricKey(std::move(*bytes)));
    }
  } catch (const json::DecodeError&) {
  }
  return keys;
}

// openState() reverses this with the same key, so a change to the state's JSON form must stay
// readable there.
std::string sealState(const DeviceSyncState& state, const crypto::SymmetricKey& key) {
  json::Value value;
  to_json(value, state);
  json::WriteOptions options;
  options.escapeSlashes = false;
  const std::string text = json::write(value, options);
  const crypto::Bytes sealed = crypto::chachapoly::seal(key, crypto::bytesOf(text));
  return std::string(sealed.begin(), sealed.end());
}

// The state sealed in the file, or none when it cannot be opened or read.
std::optional<DeviceSyncState> openState(const std::string& sealed,
                                         const crypto::SymmetricKey& key) {
  // Too short to be a sealed box at all, as an empty or cut-off file is.
  if (sealed.size() < crypto::chachapoly::minimumCombinedSize)
    return std::nullopt;
  try {
    const crypto::Bytes text = crypto::chachapoly::open(key, crypto::bytesOf(sealed));
    return json::decode<DeviceSyncState>(
        json::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())));
  } catch (const crypto::CryptoError&) {
    // A different key or altered bytes fail the cipher's authentication and end here.
    return std::nullopt;
  } catch (const json::DecodeError&) {
    // The box opened but its text is not a readable state; open() treats both failures alike and
    // sets the file aside.
    return std::nullopt;
  }
}

} // namespace

// ---- Opening ----------------------------------------------------------------------------------

std::shared_ptr<DeviceSync>
DeviceSync::open(const std::filesystem::path& dataDirectory, std::shared_ptr<CredentialStore> store,
                 std::shared_ptr<SyncHTTPTransport> transport,
                 std::shared_ptr<SyncSettingsHost> settings,
                 std::shared_ptr<SyncAccountHost> accounts, const std::string& deviceName,
                 const std::string& platform, std::optional<std::string> defaultRelay,
                 std::shared_ptr<Clock> clock) {
  // Every read goes to the store and every failure of the store is thrown: a locked or
  // unreachable keyring must never look like missing keys, or the device would make itself a new
  // identity and void its membership.
  const auto signText = store->secret(SecretKey(std::string(signKeyItem)));
  // Without a signing key the pair is made anew anyway, so the second read is skipped.
  std::optional<std::string> boxText;
  if (signText)
    boxText = store->secret(SecretKey(std::string(boxKeyItem)));
  const auto signBytes = decodedKey(signText);
  const auto boxBytes = decodedKey(boxText);
  bool keysCreated = false;
  std::optional<SyncDeviceKeys> keys;
  // Both keys or neither: when one is missing or damaged, the pair is replaced as a whole.
  if (signBytes && boxBytes) {
    keys = SyncDeviceKeys{crypto::Ed25519PrivateKey::fromRawRepresentation(*signBytes),
                          crypto::X25519PrivateKey::fromRawRepresentation(*boxBytes)};
  } else {
    keys = SyncDeviceKeys::generate();
    keysCreated = true;
    // Stored before the state file is touched, so a store that refuses the write ends open() with
    // that file as it was.
    store->setSecret(Base64URL::encode(keys->sign.rawRepresentation().bytes()),
                     SecretKey(std::string(signKeyItem)));
    store->setSecret(Base64URL::encode(keys->box.rawRepresentation().bytes()),
                     SecretKey(std::string(boxKeyItem)));
  }
  std::optional<crypto::SymmetricKey> stateKey;
  if (auto bytes = decodedKey(store->secret(SecretKey(std::string(stateKeyItem))))) {
    stateKey = crypto::SymmetricKey(std::move(*bytes));
  } else {
    // A new state key cannot open an older state file, so such a file ends up as "state.lost"
    // further down.
    stateKey = crypto::SymmetricKey::random(32);
    store->setSecret(Base64URL::encode(stateKey->bytes()), SecretKey(std::string(stateKeyItem)));
  }
  auto epochKeys = readEpochKeys(store->secret(SecretKey(std::string(epochKeysItem))));

  const std::filesystem::path folder = dataDirectory / "sync";
  files::ensurePrivateDirectory(folder);
  const std::filesystem::path stateURL = folder / "state.bin";

  // This state stands unless a stored one is opened successfully below.
  DeviceSyncState state = DeviceSyncState::fresh(deviceName, platform);
  std::optional<std::string> sealed;
  try {
    sealed = files::readFile(stateURL, {.maxBytes = 256 * 1024 * 1024, .refuseSymlink = true});
  } catch (const files::FileError&) {
  }
  if (sealed) {
    auto decoded = openState(*sealed, *stateKey);
    // New device keys void a stored membership: the group knows this device by its old key.
    if (decoded && keysCreated && decoded->mailbox)
      decoded.reset();
    if (decoded) {
      state = std::move(*decoded);
      // The caller's name replaces the saved one, so a renamed device shows its new name; the
      // other fields, platform included, stay as saved.
      state.deviceName = deviceName;
    } else {
      // Failures to remove or rename are ignored, since the marker must not keep the coordinator
      // from opening. An earlier "state.lost" gives way to the newer file.
      std::error_code ignored;
      const std::filesystem::path lost = folder / "state.lost";
      std::filesystem::remove(lost, ignored);
      std::filesystem::rename(stateURL, lost, ignored);
    }
  }
  // The constructor is private, which rules out std::make_shared. A null clock is replaced by the
  // system clock here, so now() can use clock_ without a check.
  return std::shared_ptr<DeviceSync>(new DeviceSync(
      std::move(store), stateURL, std::move(transport), std::move(settings), std::move(accounts),
      std::move(defaultRelay), std::move(state), std::move(*keys), std::move(epochKeys),
      std::move(*stateKey), clock ? std::move(clock) : systemClock()));
}

// Only takes over what open() has loaded, without reading or writing anything. The initialisers
// follow the order in which the members are declared.
DeviceSync::DeviceSync(std::shared_ptr<CredentialStore> store, std::filesystem::path stateURL,
                       std::shared_ptr<SyncHTTPTransport> transport,
                       std::shared_ptr<SyncSettingsHost> settings,
                       std::shared_ptr<SyncAccountHost> accounts,
                       std::optional<std::string> defaultRelay, State state, SyncDeviceKeys keys,
                       std::map<int64_t, crypto::SymmetricKey> epochKeys,
                       crypto::SymmetricKey stateKey, std::shared_ptr<Clock> clock)
    : store_(std::move(store)), stateURL_(std::move(stateURL)), transport_(std::move(transport)),
      settingsHost_(std::move(settings)), accountHost_(std::move(accounts)), keys_(std::move(keys)),
      stateKey_(std::move(stateKey)), clock_(std::move(clock)),
      defaultRelay_(std::move(defaultRelay)), state_(std::move(state)),
      epochKeys_(std::move(epochKeys)) {}

// The follow-up tasks use this object through a plain pointer, so they must end here, while
// mutex_, state_ and the other members still exist.
DeviceSync::~DeviceSync() {
  followUps_.shutdown();
}

// ---- Helpers ----------------------------------------------------------------------------------

Date DeviceSync::now() const {
  return clock_->now();
}

// The task captures this without owning it and relies on the destructor's shutdown. It runs apart
// from the caller because syncNow() locks mutex_ itself, which the caller may be holding.
void DeviceSync::startFollowUp() {
  followUps_.spawn([this] {
    try {
      syncNow();
    } catch (...) {
      // A follow-up round's failure is recorded in the state; nobody waits for it.
    }
  });
}

// Every client made here has its address checked first, so a stored relay that is not acceptable
// throws before a request is sent.
RelayClient DeviceSync::relayClient(const std::string& url) const {
  requireSecureRelay(url);
  return RelayClient(url, transport_);
}

std::optional<std::string> DeviceSync::stateRelayURL() const {
  if (!state_.relay)
    return std::nullopt;
  return parsedURL(*state_.relay);
}

// The pointer leads into state_.devices and is good only until that list changes. Don't keep it
// across awaiting(), where other operations may run; look the member up again instead.
const SyncDeviceEntry* DeviceSync::member(const std::string& deviceId) const {
  for (const SyncDeviceEntry& entry : state_.devices)
    if (entry.deviceId == deviceId)
      return &entry;
  return nullptr;
}

// Clears the record, its error and its retry entry together, so that no reason or retry outlives
// the pending account. A retry map that becomes empty is made absent again.
void DeviceSync::forgetPending(const std::string& syncId) {
  state_.pending.erase(syncId);
  state_.pendingErrors.erase(syncId);
  if (state_.pendingRetries) {
    state_.pendingRetries->erase(syncId);
    if (state_.pendingRetries->empty())
      state_.pendingRetries.reset();
  }
}

// Seals and writes the whole state without releasing mutex_, so the file shows one moment of it.
// Mode 0600 limits access to the owner. Errors reach the caller.
void DeviceSync::saveState() {
  files::writeFileAtomically(stateURL_, sealState(state_, stateKey_), 0600);
}

// Carries over the device's name and platform, the deletion tombstones and the record counter;
// everything else starts again.
DeviceSync::State DeviceSync::freshState() const {
  State fresh = State::fresh(state_.deviceName, state_.platform);
  fresh.deletedAccounts = state_.deletedAccounts;
  // The record counter only grows, across leaving and joining too: the device keeps its keys, so
  // the other members still hold the counters it used before, and records sealed with a counter
  // that starts again at 1 would be dropped as replays.
  fresh.ctr = state_.ctr;
  return fresh;
}

// The map in memory changes first, so operations that run while the store is being written already
// see the new keys.
void DeviceSync::setEpochKeys(std::map<int64_t, crypto::SymmetricKey> keys) {
  epochKeys_ = std::move(keys);
  const SecretKey item{std::string(epochKeysItem)};
  if (epochKeys_.empty()) {
    // No keys means no item in the store, rather than one holding an empty object.
    awaiting([&] { store_->deleteSecret(item); });
    return;
  }
  json::Value value = json::Value::object();
  for (const auto& [epoch, key] : epochKeys_)
    value[std::to_string(epoch)] = Base64URL::encode(key.bytes());
  // Written out before the wait, because epochKeys_ may change once awaiting() releases the mutex.
  const std::string text = json::write(value);
  awaiting([&] { store_->setSecret(text, item); });
}

// With keep 2, {a: 5, b: 9, c: 5} sorts to b, a, c and gives {a: 5, b: 9}. The stable sort leaves
// equal values in key order, so the result does not vary between runs.
std::map<std::string, int64_t> DeviceSync::trimmed(const std::map<std::string, int64_t>& map,
                                                   std::size_t keep) {
  if (map.size() <= keep)
    return map;
  std::vector<std::pair<std::string, int64_t>> entries(map.begin(), map.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  entries.resize(keep);
  return std::map<std::string, int64_t>(entries.begin(), entries.end());
}

// Lower-cases the host by hand, for ASCII letters only, so that "LocalHost" matches whatever the
// locale.
void DeviceSync::requireSecureRelay(const std::string& url) {
  if (const auto parts = http::parseURL(url)) {
    std::string host = parts->host;
    for (char& c : host)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    if (parts->scheme == "https" && !host.empty())
      return;
    // Plain http is accepted only where the traffic stays on this machine. The host is compared
    // whole, so a longer name that merely begins with "localhost" does not pass.
    if (parts->scheme == "http" &&
        (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]"))
      return;
  }
  // Also reached when the text does not parse as a URL.
  throw SyncError::transport(insecureRelayDetail);
}

// An exception_ptr shows its type only by being rethrown. A null pointer, a mail error not listed
// below and any other exception all give the general sentence at the end.
std::string DeviceSync::pendingReason(std::exception_ptr error) {
  try {
    if (error)
      std::rethrow_exception(error);
  } catch (const MailError& mail) {
    switch (mail.errorCase()) {
    case MailError::Case::network:
      return "Could not reach the server.";
    case MailError::Case::tls:
      return "The server's certificate could not be verified.";
    case MailError::Case::auth:
      return "The server did not accept that password.";
    case MailError::Case::rateLimited:
      return "The server asked us to slow down. Try again in a minute.";
    case MailError::Case::offline:
      return "You appear to be offline.";
    default:
      break;
    }
  } catch (...) {
  }
  return "Could not add the account.";
}

// ---- Small operations -------------------------------------------------------------------------

std::string DeviceSync::deviceId() const {
  // Needs no lock, as keys_ never changes after construction.
  return keys_.deviceId();
}

// The copy is finished before the lock is released, so it never mixes two moments of the state.
DeviceSync::State DeviceSync::stateSnapshot() {
  std::lock_guard lock(mutex_);
  return state_;
}

// Touches only the marker file and the constant stateURL_, so it needs no lock. A marker that is
// already gone is no error.
void DeviceSync::dismissLostPairing() {
  std::error_code ignored;
  std::filesystem::remove(stateURL_.parent_path() / "state.lost", ignored);
}

// Kept in memory only, so it has to be set again after each open unless passed to open(). status()
// shows it only while the state names no relay.
void DeviceSync::setDefaultRelay(std::optional<std::string> relay) {
  std::lock_guard lock(mutex_);
  defaultRelay_ = std::move(relay);
}

// Starts no round itself; the accounts go out again with a later one.
void DeviceSync::setIncludePasswords(bool include) {
  std::lock_guard lock(mutex_);
  state_.includePasswords = include;
  state_.accountFingerprints.clear();
  saveState();
}

// Not part of the saved state: it is false again after each open.
void DeviceSync::setAddsAccountsUnasked(bool unasked) {
  std::lock_guard lock(mutex_);
  addsAccountsUnasked_ = unasked;
}

// Not saved either; a newly opened coordinator starts with 900 and 600.
void DeviceSync::setTimings(double deviceCheck, double removalGrace) {
  std::lock_guard lock(mutex_);
  deviceCheckInterval_ = deviceCheck;
  removalGrace_ = removalGrace;
}

// Undoes the step of nextAccountClock(): a next clock of 8 gives 7. A next clock at the int64
// maximum is returned as it is.
int64_t DeviceSync::maxAccountClock() {
  std::lock_guard lock(mutex_);
  const int64_t next = nextAccountClock(state_.accountRecords);
  return next == std::numeric_limits<int64_t>::max() ? next : next - 1;
}

// ---- Status -----------------------------------------------------------------------------------

SyncStatus DeviceSync::status() {
  // Held for the whole snapshot, with no wait in between, so the fields agree with each other and
  // the pointers taken below stay good.
  std::lock_guard lock(mutex_);
  const Date current = now();
  SyncStatus status;
  status.isPaired = paired();
  status.isRevoked = state_.revoked;
  if (state_.relay)
    status.relay = state_.relay;
  else
    status.relay = defaultRelay_;
  status.deviceId = selfId();
  status.deviceName = state_.deviceName;
  status.epoch = state_.epoch;
  status.devices = state_.devices;
  status.lastSyncAt = state_.lastSyncAt;
  status.lastError = state_.lastError;
  for (const auto& [syncId, record] : state_.pending) {
    // Without a configuration there is no address to list the account under.
    if (!record.config)
      continue;
    const auto reason = state_.pendingErrors.find(syncId);
    // The list is keyed by address, and emplace keeps the first entry when two pending records
    // share one.
    status.pendingAccounts.emplace(record.config->email, reason != state_.pendingErrors.end()
                                                             ? reason->second
                                                             : "needs password");
  }
  if (state_.approvals) {
    std::vector<std::pair<std::string, const SyncAccountApproval*>> ordered;
    for (const auto& [syncId, approval] : *state_.approvals)
      ordered.emplace_back(syncId, &approval);
    // Oldest first, with equal times ordered by sync id, so the list does not jump between
    // snapshots.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      if (a.second->at != b.second->at)
        return a.second->at < b.second->at;
      return a.first < b.first;
    });
    for (const auto& [syncId, approval] : ordered) {
      if (!approval->record.config)
        continue;
      const SyncedAccountConfig& config = *approval->record.config;
      SyncAccountApprovalView view;
      view.id = syncId;
      view.email = approval->email;
      view.fromDevice = approval->fromDevice;
      // The sender may have left the member list since; the view then carries its id without a
      // name.
      if (const SyncDeviceEntry* from = member(approval->fromDevice))
        view.fromDeviceName = from->name;
      view.declined = approval->declined == true;
      // approveAccounts() takes this token back and applies the approval only while it still
      // matches, which ties the user's consent to what was shown.
      view.token = approval->token();
      view.imapHost = config.imap.host;
      view.imapPort = config.imap.port;
      view.smtpHost = config.smtp.host;
      view.smtpPort = config.smtp.port;
      status.accountApprovals.push_back(std::move(view));
    }
  }
  status.conflicts = state_.conflicts;
  status.rejectedRecords = state_.rejected;
  status.includePasswords = state_.includePasswords;
  // The file itself is the record of a lost pairing: open() creates it and dismissLostPairing()
  // deletes it.
  status.pairingLost = std::filesystem::exists(stateURL_.parent_path() / "state.lost");
  const bool held = state_.uploadConfirmed == false;
  status.awaitingUploadConfirmation = paired() && held;
  if (held && state_.heldEmails)
    status.heldAccounts = *state_.heldEmails;
  // A removed device without a stored notice gets an empty one, so the status carries a removal
  // whenever isRevoked is set.
  if (state_.revoked)
    status.removal = state_.removal.value_or(SyncRemovalNotice{});
  if (state_.removals) {
    const Date cutoff = current.addingTimeInterval(-recentRemovalAge);
    // Walks the stored list backwards, last entry first. Each entry is tested by its own date, and
    // one exactly at the cutoff is left out.
    for (auto it = state_.removals->rbegin(); it != state_.removals->rend(); ++it)
      if (it->at > cutoff)
        status.recentRemovals.push_back(*it);
  }
  if (state_.refused)
    status.refusedKeyrings = *state_.refused;
  if (state_.retired) {
    for (const auto& [syncId, email] : *state_.retired)
      status.unsyncedAccounts.push_back(email);
    // The map is walked by sync id, so the addresses need an order of their own.
    std::sort(status.unsyncedAccounts.begin(), status.unsyncedAccounts.end());
  }
  if (state_.unlisted)
    for (const std::string& id : *state_.unlisted)
      if (const SyncDeviceEntry* entry = member(id))
        status.unlistedDevices.push_back(*entry);
  // Only an address that parses and is then refused counts as insecure; one that does not parse
  // leaves the flag unset.
  if (paired() && state_.relay) {
    if (parsedURL(*state_.relay)) {
      try {
        requireSecureRelay(*state_.relay);
      } catch (const SyncError&) {
        status.insecureRelay = true;
      }
    }
  }
  return status;
}

// ---- Rounds -----------------------------------------------------------------------------------

void DeviceSync::syncNow() {
  std::lock_guard lock(mutex_);
  if (!paired())
    return;
  // The request is only noted here. Three requests during one running round set the same flag and
  // lead to a single further round.
  if (!roundGate_.tryAcquire()) {
    syncRequested_ = true;
    return;
  }
  // Frees the gate on a throw as well. It is declared after the lock and so destroyed before it:
  // mutex_ stays held from the loop's last look at syncRequested_ to the release, and no request
  // can slip in between unnoticed.
  struct Release {
    AsyncGate& gate;
    ~Release() { gate.release(); }
  } release{roundGate_};
  do {
    // Cleared before the round, not after it, so that a request arriving during one of the round's
    // waits is still seen by the loop condition.
    syncRequested_ = false;
    syncRound();
  } while (syncRequested_ && paired());
}

// Pulls before it pushes, so that local changes are sent with knowledge of what the group holds.
// Each awaiting() inside lets other operations change the state, so nothing read before a wait may
// be relied on after it.
void DeviceSync::syncRound() {
  try {
    roundLocal_.reset();
    // While the group's settings are still to be adopted, local values are not recorded as
    // changes; otherwise they would compete with the ones about to arrive.
    if (!state_.adoptRemoteSettings) {
      const SyncJSONMap local =
          catalogOnly(awaiting([&] { return settingsHost_->syncedSettings(); }));
      SyncJSONMap recordable = local;
      // Secret settings leave this device only while it shares its passwords.
      if (!state_.includePasswords)
        std::erase_if(recordable, [](const auto& entry) {
          return SyncSettingsCatalog::rule(entry.first) == SyncSettingRule::lwwSecret;
        });
      state_.settings.recordLocalChanges(recordable, state_.settingsSnapshot, selfId());
      // Keeps the unfiltered values, secret settings included, while only the filtered ones were
      // recorded above.
      roundLocal_ = local;
    }
    // The local changes are collected first and handed in, so that arriving records can be
    // compared with them.
    pull(heldBack(localAccountChanges()));
    // The pull may have found that this device was removed; nothing more may be sent then, and
    // failRound() records the error.
    if (state_.revoked)
      throw SyncError::revoked();
    applySettings();
    // Cleared only once the settings have been applied. If the pull or applySettings() throws, the
    // next round adopts them again.
    state_.adoptRemoteSettings = false;
    pushSettings(false);
    buryResurrected();
    reconcileApprovals();
    retryPending();
    // Collected afresh, because the pull, the approvals and the retries may have changed accounts
    // since the first call.
    for (auto& [syncId, change] : heldBack(localAccountChanges())) {
      SyncAccountRecord record = change;
      // Computed inside the loop, after the previous change was stored: with 7 as the highest
      // clock, two changes get 8 and 9.
      record.clock = nextAccountClock(state_.accountRecords);
      state_.accountRecords[syncId] = record;
      pushAccount(record, syncId);
      // Looked up again, because the stored record may have been replaced during the push. What is
      // stored now decides, not what was sent.
      const auto stored = state_.accountRecords.find(syncId);
      if (stored != state_.accountRecords.end() && stored->second.deleted) {
        state_.accountMap.erase(syncId);
        state_.accountFingerprints.erase(syncId);
      } else if (auto print = fingerprint(syncId)) {
        // Remembers the account as sent, so that the next round does not take it for a change.
        state_.accountFingerprints[syncId] = *print;
      } else {
        state_.accountFingerprints.erase(syncId);
      }
    }
    syncMarkers();
    checkDevices(false);
    // checkDevices() can find the removal too; stopping here keeps a removed device from noting a
    // successful sync.
    if (state_.revoked)
      throw SyncError::revoked();
    pruneDeletedAccounts();
    // Reached only when every step succeeded, so the date and the cleared error are saved together
    // for a complete round.
    state_.lastSyncAt = now();
    state_.lastError.reset();
    saveState();
    roundLocal_.reset();
  } catch (...) {
    // The error is noted in the state first, then the same exception goes on to the caller of
    // syncNow().
    failRound(std::current_exception());
    throw;
  }
}

void DeviceSync::failRound(std::exception_ptr error) {
  roundLocal_.reset();
  state_.lastError = errorText(error);
  try {
    std::rethrow_exception(error);
  } catch (const SyncError& sync) {
    // A relay that refuses this device is believed only with the remover's signed removal of this
    // device; a bare 403 (a faulty or lying relay) is an error like any other, never a permanent
    // exit from the group.
    if (sync.isRelay(403)) {
      if (auto notice = fetchRemovalNotice()) {
        state_.revoked = true;
        // The removal takes the place of the error text set above, so the status reports the
        // removal and not a failed request.
        state_.lastError.reset();
        // A notice recorded earlier is kept.
        if (!state_.removal)
          state_.removal = *notice;
      }
    }
  } catch (...) {
  }
  // A failed save is swallowed, so the caller gets the round's own error and not the file's.
  try {
    saveState();
  } catch (...) {
  }
}

} // namespace zarodido
