// Copies of sent messages in the account's Sent folder: filed by APPEND after the server accepted
// the message (except at providers that file sent mail themselves); a copy that could not be filed
// waits as a pending record among the store's settings and is retried by later sync passes, one
// record at a time, each retry looking in the Sent folder first; a warning after the third failed
// attempt, the record dropped after the 25th.

#include "Engine/Send/DefaultSendUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/Send/PendingSentCopy.h"

#include <algorithm>

namespace zarodido {

namespace {

constexpr std::string_view sentCopyKeyPrefix = "sentpending:";
/// The largest message kept for a retry.
constexpr std::size_t maxRecordedBytes = 16'777'216;
/// Failed attempts after which the user is warned, and after which the copy is given up.
constexpr int64_t warnAfter = 3;
constexpr int64_t giveUpAfter = 24;

std::string sentCopyAccountPrefix(const AccountID& accountID) {
  return std::string(sentCopyKeyPrefix) + accountID.description() + ":";
}

std::string pendingKey(const AccountID& accountID, const InternetMessageID& messageID) {
  return sentCopyAccountPrefix(accountID) + messageID.normalizedKey();
}

std::optional<PendingSentCopy> readRecord(SettingsStore& store, const std::string& key) {
  try {
    const std::optional<std::vector<uint8_t>> bytes = store.settingData(key);
    if (!bytes) return std::nullopt;
    return PendingSentCopy::decoded(*bytes);
  } catch (...) {
    return std::nullopt;
  }
}

} // namespace

void DefaultSendUnit::saveSentCopy(const std::shared_ptr<AccountRuntime>& runtime,
                                   const OutgoingMessage& message, const std::vector<uint8_t>& data,
                                   bool checkFirst) {
  const AccountConfig config = isolated([&](const Held& held) { return runtime->config(held); });
  if (providerFilesSentMail(config.providerKey)) return;
  const std::string key = pendingKey(config.id, message.messageID);
  const Date now = deps().now();
  PendingSentCopy record{message.messageID.value(), data, 0, now, now, false};
  // While this attempt runs, a sync pass's retry leaves the record alone (the two would append
  // the same copy twice); while a retry of it runs, that retry files it.
  if (!isolated([&](const Held& held) { return sentCopiesInFlight_(held).insert(key).second; }))
    return;
  // Written before any server work, so that a crash during the attempt leaves it for a retry.
  const bool recorded = data.size() <= maxRecordedBytes;
  if (recorded) savePendingSent(key, &record);
  const bool filed = attemptSentAppend(runtime, message, data, checkFirst, true);
  if (filed) {
    savePendingSent(key, nullptr);
  } else if (recorded) {
    recordFailedSentAttempt(config.id, key, record);
  }
  isolated([&](const Held& held) { sentCopiesInFlight_(held).erase(key); });
}

bool DefaultSendUnit::attemptSentAppend(const std::shared_ptr<AccountRuntime>& runtime,
                                        const OutgoingMessage& message,
                                        const std::vector<uint8_t>& data, bool checkFirst,
                                        bool adopt) {
  const AccountID accountID = isolated([&](const Held& held) { return runtime->config(held).id; });
  const std::optional<FolderRecord> sent =
      engine::storedRoleFolder(store(), accountID, FolderRole::sent);
  if (!sent) return false;
  if (checkFirst) {
    const SentPresence presence = sentFolderPresence(accountID, message.messageID);
    if (presence == SentPresence::present) return true;
    if (presence == SentPresence::unknown) return false;
  }
  std::optional<IMAPUIDMapping> mapping;
  try {
    mapping = withIMAP(accountID, IMAPLane::fetch, [&](IMAPSession& session, const IMAPCapabilities&) {
      return session.append(data, sent->path, MessageFlags(MessageFlags::System::seen, {}),
                            deps().now());
    });
  } catch (...) {
    return false;
  }
  // Without APPENDUID the copy is confirmed by the next retry's look in the folder.
  if (!mapping) return false;
  if (adopt && !mapping->destinationUIDs.empty()) {
    // The local Sent row takes the copy's UID when the folder's stored UIDVALIDITY vouches for it.
    const auto current = engine::orFallback<std::optional<FolderRecord>>(
        std::nullopt, [&] { return store().folder(sent->id); });
    if (current && current->cursor.uidValidity &&
        *current->cursor.uidValidity == mapping->destinationUIDValidity)
      insertOptimisticSentRow(runtime, message, mapping->destinationUIDs.front());
  }
  return true;
}

void DefaultSendUnit::recordFailedSentAttempt(const AccountID& accountID, const std::string& key,
                                              PendingSentCopy& record) {
  record.attempts += 1;
  record.nextAt =
      deps().now().addingTimeInterval(tuning().delay(tuning().outboxRetryDelays, record.attempts));
  if (record.attempts >= warnAfter && !record.warned) {
    record.warned = true;
    emit(EngineEvent::syncError(
        accountID, MailError::network(NetworkFailureKind::other, std::string(sentCopyFailedDetail))));
  }
  savePendingSent(key, record.attempts > giveUpAfter ? nullptr : &record);
}

void DefaultSendUnit::retryPendingSentCopies(const AccountID& accountID) {
  const auto runtime = findRuntime(accountID);
  if (!runtime) return;
  if (!core().networkReachable()) return;
  const std::vector<std::string> keys = engine::orFallback<std::vector<std::string>>(
      {}, [&] { return store().settingKeys(sentCopyAccountPrefix(accountID)); });
  for (const std::string& key : keys) {
    if (isCancelled()) return;
    std::optional<PendingSentCopy> record = readRecord(store(), key);
    if (!record || record->nextAt > deps().now()) continue;
    const bool claimed =
        isolated([&](const Held& held) { return sentCopiesInFlight_(held).insert(key).second; });
    if (!claimed) continue; // its first attempt (or another retry) is running
    const AccountConfig config = isolated([&](const Held& held) { return runtime->config(held); });
    const std::optional<InternetMessageID> messageID =
        InternetMessageID::normalizing(record->messageID);
    if (providerFilesSentMail(config.providerKey) || record->data.empty() || !messageID) {
      savePendingSent(key, nullptr);
    } else {
      OutgoingMessage message;
      message.messageID = *messageID;
      message.from = MailAddress(config.email);
      if (attemptSentAppend(runtime, message, record->data, true, false)) {
        savePendingSent(key, nullptr);
      } else {
        recordFailedSentAttempt(accountID, key, *record);
      }
    }
    isolated([&](const Held& held) { sentCopiesInFlight_(held).erase(key); });
  }
}

std::vector<SentCopyStatus>
DefaultSendUnit::pendingSentCopies(const std::optional<AccountID>& account) {
  const std::string prefix =
      account ? sentCopyAccountPrefix(*account) : std::string(sentCopyKeyPrefix);
  const std::vector<std::string> keys = engine::orFallback<std::vector<std::string>>(
      {}, [&] { return store().settingKeys(prefix); });
  std::vector<SentCopyStatus> statuses;
  for (const std::string& key : keys) {
    const std::optional<PendingSentCopy> record = readRecord(store(), key);
    if (!record) continue;
    const std::optional<InternetMessageID> messageID =
        InternetMessageID::normalizing(record->messageID);
    if (!messageID) continue;
    // The account is the first non-empty piece of the key after the prefix, up to a ":".
    std::string_view rest =
        std::string_view(key).substr(std::min(key.size(), sentCopyKeyPrefix.size()));
    while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    const std::string accountText(rest.substr(0, rest.find(':')));
    statuses.push_back(SentCopyStatus{AccountID(accountText), *messageID, record->attempts,
                                      record->nextAt});
  }
  std::stable_sort(statuses.begin(), statuses.end(),
                   [](const SentCopyStatus& a, const SentCopyStatus& b) {
                     return a.willRetryAt < b.willRetryAt;
                   });
  return statuses;
}

void DefaultSendUnit::savePendingSent(const std::string& key, const PendingSentCopy* record) {
  std::optional<std::vector<uint8_t>> bytes;
  if (record) {
    try {
      bytes = record->encoded();
    } catch (...) {
      bytes.reset(); // a record that cannot be encoded is removed instead
    }
  }
  engine::quietly([&] { store().setSettingData(bytes, key); });
}

} // namespace zarodido
