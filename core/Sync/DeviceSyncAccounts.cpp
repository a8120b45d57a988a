// Accounts: finding this device's changes, holding them back after joining, fingerprints, merging
// arriving records, applying them through the account host behind the approval gate, and the
// approvals and pending accounts the user settles.

#include "Sync/DeviceSync.h"

#include "Platform/Crypto/SHA256.h"
#include "Support/Text/Unicode.h"
#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/DeviceSyncActor.h"

#include "Support/JSON/Coding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace zarodido {

using namespace devicesync;

namespace {

// Strips spaces and tabs at both ends and lowercases the rest, so " IMAP.Example.org " and
// "imap.example.org" give the same string. A host made only of blanks becomes empty, because start
// then meets end.
std::string trimmedHost(const std::string& host) {
  std::size_t start = 0;
  std::size_t end = host.size();
  while (start < end && (host[start] == ' ' || host[start] == '\t'))
    ++start;
  while (end > start && (host[end - 1] == ' ' || host[end - 1] == '\t'))
    --end;
  return text::lowercased(std::string_view(host).substr(start, end - start));
}

// Host spelling is forgiven here, but port and security must match exactly.
bool sameServer(const SyncedAccountConfig::Server& a, const SyncedAccountConfig::Server& b) {
  return trimmedHost(a.host) == trimmedHost(b.host) && a.port == b.port && a.security == b.security;
}

// The map runs from sync id to local id, so asking whether a local account is already linked means
// a scan over its values.
bool mapsTo(const std::map<std::string, std::string>& accountMap, const std::string& localId) {
  return std::any_of(accountMap.begin(), accountMap.end(),
                     [&](const auto& entry) { return entry.second == localId; });
}

} // namespace

// ---- Local changes ----------------------------------------------------------------------------

std::map<std::string, SyncAccountRecord> DeviceSync::localAccountChanges() {
  // awaiting gives up the mutex while the host answers, so the list is a snapshot. The rest of
  // this method works from that one copy.
  const std::vector<AccountConfig> accounts =
      awaiting([&] { return accountHost_->syncAccounts(); });
  std::map<std::string, SyncAccountRecord> changes;
  std::set<std::string> seenIds;
  for (const AccountConfig& account : accounts) {
    std::optional<std::string> syncId;
    // Looks up the link backwards. The id found is copied out, since the steps below may change
    // the map.
    for (const auto& [id, localId] : state_.accountMap)
      if (localId == account.id.rawValue()) {
        syncId = id;
        break;
      }
    // An account the user added by hand may be one that already waits here under a sync id from
    // another device. Taking over that id keeps the account from getting a second identity.
    if (!syncId)
      syncId = adoptWaiting(account);
    if (!syncId) {
      syncId = Base64URL::encode(randomBytes(16));
      state_.accountMap[*syncId] = account.id.rawValue();
    }
    seenIds.insert(*syncId);
    // A retired id with its account still present is passed over. It was put in seenIds first, so
    // the second loop does not take it for a removed account.
    if (state_.retired && state_.retired->count(*syncId))
      continue;
    // Passing the list already fetched spares one host call per account and compares everything
    // against the same snapshot.
    const auto print = fingerprint(*syncId, &accounts);
    const auto stored = state_.accountFingerprints.find(*syncId);
    const std::optional<std::string> storedPrint = stored == state_.accountFingerprints.end()
                                                       ? std::nullopt
                                                       : std::optional<std::string>(stored->second);
    // An account without a stored fingerprint compares against nullopt, so it counts as changed
    // and is reported the first time.
    if (print == storedPrint)
      continue;
    std::optional<SyncedCredentials> credentials;
    if (state_.includePasswords)
      if (auto current = awaiting([&] { return accountHost_->syncCredentials(account.id); }))
        credentials = SyncedCredentials(*current);
    // The clock of 0 does not order this record. mergeRemoteAccount, for one, gives its copy a
    // fresh clock before comparing.
    changes[*syncId] = SyncAccountRecord{
        *syncId, 0, selfId(), false, SyncedAccountConfig(account), std::move(credentials)};
  }
  // Iterates over a copy because the loop body erases from state_.accountMap.
  const auto mapped = state_.accountMap;
  for (const auto& [syncId, localId] : mapped) {
    if (seenIds.count(syncId))
      continue;
    // The account of a retired id is gone as well, so both traces are dropped without reporting a
    // deletion to other devices.
    if (state_.retired && state_.retired->count(syncId)) {
      state_.accountMap.erase(syncId);
      state_.retired->erase(syncId);
      continue;
    }
    // A linked id whose account is no longer listed means the account was removed here, which is
    // reported as a deleted record without config or credentials.
    changes[syncId] = SyncAccountRecord{syncId, 0, selfId(), true, std::nullopt, std::nullopt};
  }
  return changes;
}

std::map<std::string, SyncAccountRecord>
DeviceSync::heldBack(const std::map<std::string, SyncAccountRecord>& changes) {
  // Filtering applies only with a mailbox present and uploadConfirmed stored as false. In every
  // other case all changes pass and heldEmails stays as it was.
  if (!state_.mailbox || state_.uploadConfirmed != false)
    return changes;
  std::map<std::string, SyncAccountRecord> kept;
  std::vector<std::string> emails;
  for (const auto& [syncId, record] : changes) {
    // An id with an account record is already known to sync, so its change goes on. Others are
    // held back, and the emails of those with a config are collected.
    if (state_.accountRecords.count(syncId))
      kept.emplace(syncId, record);
    else if (record.config)
      emails.push_back(record.config->email);
  }
  std::sort(emails.begin(), emails.end());
  // Replaces the former list rather than adding to it, so it reflects just the changes of this
  // call.
  state_.heldEmails = std::move(emails);
  return kept;
}

std::optional<std::string> DeviceSync::adoptWaiting(const AccountConfig& account) {
  const std::string email = text::lowercased(account.email);
  // Works on a merged copy, because dropApproval and forgetPending change the originals. Where an
  // id is in both, the approval's record replaces the pending one.
  std::map<std::string, SyncAccountRecord> waiting = state_.pending;
  if (state_.approvals)
    for (const auto& [syncId, approval] : *state_.approvals)
      waiting.insert_or_assign(syncId, approval.record);
  for (const auto& [syncId, record] : waiting) {
    // A match needs the same email regardless of case and an id that is not linked yet. Otherwise
    // an existing link would be overwritten.
    if (!record.config || text::lowercased(record.config->email) != email ||
        state_.accountMap.count(syncId))
      continue;
    // From here the id belongs to the local account, so nothing may keep waiting under it. Both
    // queues are cleared before returning.
    state_.accountMap[syncId] = account.id.rawValue();
    dropApproval(syncId);
    forgetPending(syncId);
    return syncId;
  }
  return std::nullopt;
}

std::optional<std::string> DeviceSync::fingerprint(const std::string& syncId,
                                                   const std::vector<AccountConfig>* listed) {
  const auto mapped = state_.accountMap.find(syncId);
  if (mapped == state_.accountMap.end())
    return std::nullopt;
  // Copied rather than kept as an iterator, since the mutex may be released below while the host
  // is asked.
  const std::string localId = mapped->second;
  const std::vector<AccountConfig> accounts =
      listed ? *listed : awaiting([&] { return accountHost_->syncAccounts(); });
  const auto account = std::find_if(accounts.begin(), accounts.end(), [&](const AccountConfig& a) {
    return a.id.rawValue() == localId;
  });
  if (account == accounts.end())
    return std::nullopt;
  // The fingerprint is a SHA-256 over canonical JSON, so equal content gives equal text. Nullopt,
  // returned above, means the id is not linked or its account is not listed.
  json::Value value = json::Value::object();
  value["config"] = SyncedAccountConfig(*account);
  // Credentials count only while passwords are shared. Switching includePasswords therefore
  // changes the fingerprint of an account with credentials, and localAccountChanges reports it
  // again.
  if (state_.includePasswords)
    if (auto credentials = awaiting([&] { return accountHost_->syncCredentials(account->id); }))
      value["credentials"] = SyncedCredentials(*credentials);
  const crypto::SHA256Digest digest = crypto::sha256(CanonicalJSON::encode(value));
  return Base64URL::encode(digest);
}

// ---- Arriving records -------------------------------------------------------------------------

void DeviceSync::mergeRemoteAccount(const SyncAccountRecord& record,
                                    const std::optional<SyncAccountRecord>& local,
                                    int64_t version) {
  // A record judged a resurrection is not applied or stored. Just the highest clock seen for its
  // id is kept.
  if (isResurrection(record, version)) {
    if (!state_.resurrected)
      state_.resurrected.emplace();
    auto& highest = (*state_.resurrected)[record.syncId];
    highest = std::max(highest, record.clock);
    return;
  }
  // A record that passes the check above ends the retirement of its id, so later local changes to
  // it are reported again.
  if (state_.retired)
    state_.retired->erase(record.syncId);
  const auto known = state_.accountRecords.find(record.syncId);
  // An older record, or the same one arriving twice, stops here, because isNewerRecord is false
  // for equal clock and device.
  if (known != state_.accountRecords.end() && !isNewerRecord(record, known->second))
    return;
  // There is nothing to weigh when no local change exists, when this device has neither
  // fingerprint nor record for the id, or when both sides deleted the account. The arriving record
  // is then applied directly.
  if (!local ||
      (!state_.accountFingerprints.count(record.syncId) && known == state_.accountRecords.end()) ||
      (local->deleted && record.deleted)) {
    applyAndRecord(record, version);
    return;
  }
  SyncAccountRecord mine = *local;
  // The local change competes with a clock one above all stored account records. If the highest is
  // 7, mine gets 8: an arriving 9 wins, a 7 loses, and an 8 is settled by the greater device
  // identifier.
  mine.clock = nextAccountClock(state_.accountRecords);
  mine.device = selfId();
  // Keeps the losing version for the user. A losing deletion has no config, so its email comes
  // from the arriving record.
  const auto conflict = [&](const SyncAccountRecord& losing) {
    std::string email;
    if (losing.config)
      email = losing.config->email;
    else if (record.config)
      email = record.config->email;
    state_.conflicts.push_back(SyncConflict{Base64URL::encode(randomBytes(8)), record.syncId, email,
                                            losing.device, losing});
  };
  if (isNewerRecord(record, mine)) {
    // A losing deletion is not logged as a conflict, in either direction, since it has no content
    // to keep.
    if (!mine.deleted)
      conflict(mine);
    applyAndRecord(record, version);
    return;
  }
  if (!record.deleted)
    conflict(record);
  // The local side won, so the record is stored but not applied. The fingerprint is left alone,
  // which lets localAccountChanges go on reporting the local change, and the stored clock pushes
  // the next one higher.
  state_.accountRecords[record.syncId] = record;
}

void DeviceSync::applyAndRecord(const SyncAccountRecord& record, int64_t version) {
  // Applying comes first: if it throws, the record is not stored as known, and the same record is
  // not turned away as old next time.
  const bool tookEffect = applyRemoteAccount(record, false);
  state_.accountRecords[record.syncId] = record;
  // The fingerprint is taken after the account changed, so what just arrived is not mistaken for a
  // local edit. A record that only went to the approval queue leaves the old fingerprint in place.
  if (tookEffect) {
    if (auto print = fingerprint(record.syncId))
      state_.accountFingerprints[record.syncId] = *print;
    else
      state_.accountFingerprints.erase(record.syncId);
  }
  if (record.deleted)
    rememberDeletion(record, version);
  else
    forgetDeletion(record.syncId);
}

std::optional<AccountConfig> DeviceSync::target(const SyncAccountRecord& record,
                                                const std::vector<AccountConfig>& accounts) const {
  // The link decides first. If its account is no longer listed, the search goes on by email.
  if (const auto mapped = state_.accountMap.find(record.syncId); mapped != state_.accountMap.end())
    for (const AccountConfig& account : accounts)
      if (account.id.rawValue() == mapped->second)
        return account;
  if (!record.config)
    return std::nullopt;
  const std::string email = text::lowercased(record.config->email);
  // Accounts linked to a sync id are skipped, so two records with the same email cannot both claim
  // one local account.
  for (const AccountConfig& account : accounts)
    if (text::lowercased(account.email) == email &&
        !mapsTo(state_.accountMap, account.id.rawValue()))
      return account;
  return std::nullopt;
}

bool DeviceSync::sameDestination(const SyncedAccountConfig& a, const SyncedAccountConfig& b) {
  // Email and hosts ignore case, while the username must match exactly. A difference in any other
  // config field does not make a new destination.
  return text::lowercased(a.email) == text::lowercased(b.email) && sameServer(a.imap, b.imap) &&
         sameServer(a.smtp, b.smtp) && a.username == b.username && a.authKind == b.authKind;
}

bool DeviceSync::approvalNeeded(const SyncAccountRecord& record) {
  // Deletions never wait for approval. A record without config passes too, and applyRemoteAccount
  // then rejects it as tampered unless it is a deletion.
  if (addsAccountsUnasked_ || record.deleted || !record.config)
    return false;
  const std::vector<AccountConfig> accounts =
      awaiting([&] { return accountHost_->syncAccounts(); });
  // Changes to an account this device has go through at once, its servers and login name too:
  // the group's devices are the user's own, and the account is the one this device already uses
  // (asking again would leave it on the old servers and offer it as a new account).
  if (target(record, accounts))
    return false;
  // A pending account with the same destination has already passed this gate, so retries do not
  // ask again. A changed server or username does.
  const auto pending = state_.pending.find(record.syncId);
  if (pending != state_.pending.end() && pending->second.config &&
      sameDestination(*pending->second.config, *record.config))
    return false;
  return true;
}

void DeviceSync::queueApproval(const SyncAccountRecord& record) {
  if (!record.config)
    return;
  std::optional<SyncAccountApproval> existing;
  if (state_.approvals)
    if (const auto found = state_.approvals->find(record.syncId); found != state_.approvals->end())
      existing = found->second;
  // A repeat for the same destination keeps its first time and the user's refusal. A new
  // destination gets a new time and is offered again even after a refusal.
  const bool unchanged = existing && existing->record.config &&
                         sameDestination(*existing->record.config, *record.config);
  SyncAccountApproval approval;
  approval.record = record;
  approval.email = record.config->email;
  approval.fromDevice = record.device;
  approval.at = unchanged ? existing->at : now();
  if (unchanged && existing->declined == true)
    approval.declined = true;
  if (!state_.approvals)
    state_.approvals.emplace();
  (*state_.approvals)[record.syncId] = std::move(approval);
  // An id waits either for approval or as pending, so queueing it here takes it off the pending
  // side.
  forgetPending(record.syncId);
}

void DeviceSync::dropApproval(const std::string& syncId) {
  if (!state_.approvals)
    return;
  state_.approvals->erase(syncId);
  // The last removal resets the optional, so an emptied map is not left behind.
  if (state_.approvals->empty())
    state_.approvals.reset();
}

bool DeviceSync::applyRemoteAccount(const SyncAccountRecord& record, bool approved) {
  // False is returned just for a queued record. True also covers an account left pending or an
  // import that failed, so callers look at accountMap to learn whether an account is linked.
  if (!approved && approvalNeeded(record)) {
    queueApproval(record);
    return false;
  }
  dropApproval(record.syncId);
  std::optional<std::string> localId;
  if (const auto mapped = state_.accountMap.find(record.syncId); mapped != state_.accountMap.end())
    localId = mapped->second;
  if (record.deleted) {
    forgetPending(record.syncId);
    if (localId)
      awaiting([&] {
        try {
          accountHost_->removeSyncedAccount(AccountID(*localId));
        } catch (...) {
        }
      });
    // The link must go with the account. Otherwise localAccountChanges would find the id unseen
    // and report a deletion of its own.
    state_.accountMap.erase(record.syncId);
    state_.accountFingerprints.erase(record.syncId);
    return true;
  }
  if (!record.config)
    throw SyncError::tampered("account config");
  const SyncedAccountConfig config = *record.config;
  const std::optional<Credentials> incoming =
      record.credentials ? record.credentials->credentials() : std::nullopt;
  const std::vector<AccountConfig> accounts =
      awaiting([&] { return accountHost_->syncAccounts(); });
  const auto existing = target(record, accounts);
  if (!existing) {
    // An import needs credentials and a config that yields a request. Lacking either, the record
    // waits in pending, without an error or a retry delay.
    const auto request = incoming ? config.request(*incoming) : std::nullopt;
    if (!request) {
      state_.pending[record.syncId] = record;
      return true;
    }
    try {
      const AccountID added = awaiting([&] { return accountHost_->importSyncedAccount(*request); });
      state_.accountMap[record.syncId] = added.rawValue();
      forgetPending(record.syncId);
    } catch (...) {
      // A failed import is not passed on to the caller. The record, its reason and a delay are
      // kept so that retryPending can try again.
      state_.pending[record.syncId] = record;
      state_.pendingErrors[record.syncId] = pendingReason(std::current_exception());
      notePendingFailure(record.syncId);
    }
    return true;
  }
  forgetPending(record.syncId);
  // Sets or renews the link, which matters when target found the account by email.
  state_.accountMap[record.syncId] = existing->id.rawValue();
  const std::optional<Credentials> stored =
      awaiting([&] { return accountHost_->syncCredentials(existing->id); });
  // Arriving credentials come first, then those stored here. The empty password merely lets a
  // request be built, and credentialsChanged stays false in that case.
  const Credentials effective = incoming ? *incoming : stored ? *stored : Credentials::password("");
  const auto request = config.request(effective);
  if (!request)
    throw SyncError::tampered("account config");
  // Skips the host update when the config is equal and the record brings no credentials or the
  // same ones.
  if (SyncedAccountConfig(*existing) == config && (!incoming || incoming == stored))
    return true;
  const bool credentialsChanged = incoming && incoming != stored;
  awaiting([&] { accountHost_->updateSyncedAccount(existing->id, *request, credentialsChanged); });
  return true;
}

// ---- Approvals --------------------------------------------------------------------------------

void DeviceSync::reconcileApprovals() {
  if (!state_.approvals)
    return;
  // applyRemoteAccount drops or replaces entries of state_.approvals, so the loop needs its own
  // copy.
  const auto snapshot = *state_.approvals;
  for (const auto& [syncId, approval] : snapshot) {
    try {
      // Runs each waiting record through the gate again. It takes effect if, say, a matching
      // account now exists here; otherwise it is queued again with its time and refusal kept.
      const bool tookEffect = applyRemoteAccount(approval.record, false);
      if (tookEffect && state_.accountMap.count(syncId)) {
        if (auto print = fingerprint(syncId))
          state_.accountFingerprints[syncId] = *print;
        else
          state_.accountFingerprints.erase(syncId);
      }
    } catch (const SyncError& error) {
      if (error.is(SyncError::Case::tampered))
        dropApproval(syncId);
    } catch (...) {
    }
  }
}

void DeviceSync::approveAccounts(
    const std::vector<std::pair<std::string, std::string>>& approvals) {
  std::lock_guard lock(mutex_);
  exclusively([&] { approveAccountsLocked(approvals); });
}

void DeviceSync::approveAccountsLocked(
    const std::vector<std::pair<std::string, std::string>>& approvals) {
  int stale = 0;
  for (const auto& [id, token] : approvals) {
    if (!state_.approvals)
      continue;
    const auto found = state_.approvals->find(id);
    if (found == state_.approvals->end())
      continue;
    // The token ties the user's consent to the entry as it was shown. A mismatch is counted and
    // skipped, and the remaining approvals are still handled.
    if (found->second.token() != token) {
      ++stale;
      continue;
    }
    // A copy, because dropApproval erases the entry that found points to, and the catch block
    // needs it to put the approval back.
    const SyncAccountApproval approval = found->second;
    dropApproval(id);
    try {
      applyRemoteAccount(approval.record, true);
    } catch (...) {
      if (!state_.approvals)
        state_.approvals.emplace();
      (*state_.approvals)[id] = approval;
      // The state is saved before leaving, since earlier approvals in this batch have already
      // taken effect. A failing save is swallowed so that the caller gets the first error.
      try {
        saveState();
      } catch (...) {
      }
      throw;
    }
    try {
      // An account that ended up pending has no link, so fingerprint gives nullopt and any old
      // value is erased.
      if (auto print = fingerprint(id))
        state_.accountFingerprints[id] = *print;
      else
        state_.accountFingerprints.erase(id);
    } catch (...) {
      try {
        saveState();
      } catch (...) {
      }
      throw;
    }
  }
  saveState();
  // Reported after saving, so the approvals that did match are kept even though the call ends in
  // an error.
  if (stale > 0)
    throw SyncError::transport(std::string(staleApprovalText));
}

void DeviceSync::declineAccount(const std::string& id) {
  std::lock_guard lock(mutex_);
  exclusively([&] {
    if (!state_.approvals)
      return;
    const auto found = state_.approvals->find(id);
    if (found == state_.approvals->end())
      return;
    // The entry stays in the queue, marked, because queueApproval reads the mark when the same
    // record arrives again.
    found->second.declined = true;
    saveState();
  });
}

// ---- Pending accounts -------------------------------------------------------------------------

void DeviceSync::notePendingFailure(const std::string& syncId) {
  // A failing import (a wrong password, a server that refuses) is tried again with a growing
  // delay, never every round: a wrong password sent every few seconds can lock the account.
  if (!state_.pendingRetries)
    state_.pendingRetries.emplace();
  SyncPendingRetry& retry = (*state_.pendingRetries)[syncId];
  // The cap keeps the counter and the exponent below bounded however often an import fails.
  retry.failures = std::min<int64_t>(retry.failures + 1, 62);
  // The delay doubles from 60 s: failure 1 gives 60, failure 2 gives 120 and failure 9 gives
  // 15360. Failure 10 would give 30720 and is cut to 21600, six hours.
  const double delay = std::min(
      maxRetryDelay, firstRetryDelay * std::ldexp(1.0, static_cast<int>(retry.failures - 1)));
  retry.notBefore = now().addingTimeInterval(delay);
}

void DeviceSync::retryPending() {
  // Applying a record can add or remove pending entries, so the loop runs over a copy.
  const auto snapshot = state_.pending;
  for (const auto& [syncId, record] : snapshot) {
    // With credentials the import can be tried again, but not before notBefore. An id without a
    // retry entry is tried at once.
    if (record.credentials) {
      if (state_.pendingRetries)
        if (const auto retry = state_.pendingRetries->find(syncId);
            retry != state_.pendingRetries->end() && now() < retry->second.notBefore)
          continue;
      applyRemoteAccount(record, false);
    } else {
      if (!record.config)
        continue;
      const std::string email = text::lowercased(record.config->email);
      const std::vector<AccountConfig> accounts =
          awaiting([&] { return accountHost_->syncAccounts(); });
      // Without credentials nothing can be imported, so the record is applied just when an
      // unlinked local account has its email. applyRemoteAccount then links the two.
      const bool present =
          std::any_of(accounts.begin(), accounts.end(), [&](const AccountConfig& a) {
            return text::lowercased(a.email) == email &&
                   !mapsTo(state_.accountMap, a.id.rawValue());
          });
      if (!present)
        continue;
      applyRemoteAccount(record, false);
    }
    // Still unlinked means still pending, and then there is no account to fingerprint.
    if (state_.accountMap.count(syncId)) {
      if (auto print = fingerprint(syncId))
        state_.accountFingerprints[syncId] = *print;
      else
        state_.accountFingerprints.erase(syncId);
    }
  }
}

void DeviceSync::completePendingAccount(const std::string& email, const Credentials& credentials) {
  std::lock_guard lock(mutex_);
  exclusively([&] { completePendingAccountLocked(email, credentials); });
}

void DeviceSync::completePendingAccountLocked(const std::string& email,
                                              const Credentials& credentials) {
  const std::string wanted = text::lowercased(email);
  std::optional<SyncAccountRecord> record;
  // Compares emails without case. If several pending records share one, the first in sync id order
  // is taken.
  for (const auto& [syncId, candidate] : state_.pending)
    if (candidate.config && text::lowercased(candidate.config->email) == wanted) {
      record = candidate;
      break;
    }
  if (!record)
    return;
  record->credentials = SyncedCredentials(credentials);
  // The user's own try starts the schedule afresh.
  if (state_.pendingRetries) {
    state_.pendingRetries->erase(record->syncId);
    if (state_.pendingRetries->empty())
      state_.pendingRetries.reset();
  }
  // Passed as approved, because the user supplied the credentials for this account.
  applyRemoteAccount(*record, true);
  const auto reason = state_.pendingErrors.find(record->syncId);
  // applyRemoteAccount does not throw when an import fails, so failure is recognised by a recorded
  // reason together with a missing link.
  if (reason != state_.pendingErrors.end() && !state_.accountMap.count(record->syncId)) {
    const std::string text = reason->second;
    // Saved before throwing, or the new reason and retry time would miss the save at the end.
    saveState();
    throw SyncError::transport(text);
  }
  if (auto print = fingerprint(record->syncId))
    state_.accountFingerprints[record->syncId] = *print;
  else
    state_.accountFingerprints.erase(record->syncId);
  saveState();
}

} // namespace zarodido
