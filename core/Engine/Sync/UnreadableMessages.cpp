// The records of messages the engine could not read whole, one JSON value per folder in the
// store's settings.

#include "Engine/Sync/UnreadableMessages.h"

#include "Engine/EngineSupport.h"
#include "Support/JSON/Coding.h"

#include <algorithm>

namespace zarodido {

namespace {

constexpr std::string_view unreadableKeyPrefix = "unreadable:";

std::string unreadableAccountPrefix(const AccountID& accountID) {
  return std::string(unreadableKeyPrefix) + accountID.rawValue() + ":";
}

std::set<IMAPUID> decodeUIDs(const json::Value& object, std::string_view key) {
  std::set<IMAPUID> uids;
  if (const json::Value* list = json::optionalField(object, key)) {
    for (uint32_t uid : json::decodeArray<uint32_t>(*list)) uids.insert(IMAPUID(uid));
  }
  return uids;
}

json::Value encodeUIDs(const std::set<IMAPUID>& uids) {
  json::Value list = json::Value::array();
  for (const IMAPUID& uid : uids) list.push_back(uid.rawValue());
  return list;
}

std::set<IMAPUID>& partOf(UnreadableMessages& record, UnreadablePart part) {
  return part == UnreadablePart::summary ? record.summaries : record.bodies;
}

} // namespace

std::size_t UnreadableMessages::count() const {
  std::size_t both = summaries.size();
  for (const IMAPUID& uid : bodies) both += summaries.contains(uid) ? 0 : 1;
  return both;
}

std::string UnreadableBook::key(const AccountID& accountID, const FolderID& folderID) {
  return unreadableAccountPrefix(accountID) + std::to_string(folderID.rawValue());
}

std::optional<UnreadableMessages> UnreadableBook::storedLocked(const std::string& key) const {
  std::optional<std::vector<uint8_t>> bytes;
  try {
    bytes = store_.settingData(key);
  } catch (...) {
    return std::nullopt;
  }
  UnreadableMessages record;
  if (!bytes) return record;
  try {
    const json::Value value = json::parse(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    record.summaries = decodeUIDs(value, "summaries");
    record.bodies = decodeUIDs(value, "bodies");
    record.retries = json::decodeOptionalField<int64_t>(value, "retries").value_or(0);
    if (const json::Value* next = json::optionalField(value, "next"))
      record.nextRetry = json::decodeDate(*next);
  } catch (...) {
    engine::log().notice("an unreadable-messages record could not be read; it starts again");
    return UnreadableMessages();
  }
  return record;
}

UnreadableMessages UnreadableBook::readLocked(const std::string& key) const {
  return storedLocked(key).value_or(UnreadableMessages());
}

void UnreadableBook::writeLocked(const std::string& key, const UnreadableMessages& record) {
  // "unreadable:<account id>:<folder id>" (folder ids have no colon): the account's counts are
  // read afresh next time, also when this write fails.
  const std::size_t folderAt = key.rfind(':');
  if (folderAt != std::string::npos && folderAt > unreadableKeyPrefix.size())
    counted_.erase(key.substr(unreadableKeyPrefix.size(), folderAt - unreadableKeyPrefix.size()));
  engine::quietly([&] {
    if (record.empty()) {
      store_.setSettingData(std::nullopt, key);
      return;
    }
    json::Value value = json::Value::object();
    value["summaries"] = encodeUIDs(record.summaries);
    value["bodies"] = encodeUIDs(record.bodies);
    value["retries"] = record.retries;
    if (record.nextRetry) value["next"] = json::encodeDate(*record.nextRetry);
    store_.setSettingData(engine::bytesOf(json::write(value)), key);
  });
}

UnreadableMessages UnreadableBook::read(const AccountID& accountID,
                                        const FolderID& folderID) const {
  Uninterruptible bookkeeping;
  std::lock_guard lock(mutex_);
  return readLocked(key(accountID, folderID));
}

std::size_t UnreadableBook::add(const AccountID& accountID, const FolderID& folderID,
                                UnreadablePart part, const std::vector<IMAPUID>& uids,
                                Date firstRetry) {
  if (uids.empty()) return 0;
  Uninterruptible bookkeeping;
  std::lock_guard lock(mutex_);
  const std::string at = key(accountID, folderID);
  UnreadableMessages record = readLocked(at);
  const bool wasEmpty = record.empty();
  std::size_t added = 0;
  for (const IMAPUID& uid : uids) {
    const bool known = record.summaries.contains(uid) || record.bodies.contains(uid);
    if (partOf(record, part).insert(uid).second && !known) ++added;
  }
  if (wasEmpty) {
    record.retries = 0;
    record.nextRetry = firstRetry;
  }
  writeLocked(at, record);
  return added;
}

void UnreadableBook::remove(const AccountID& accountID, const FolderID& folderID,
                            UnreadablePart part, const std::vector<IMAPUID>& uids) {
  if (uids.empty()) return;
  Uninterruptible bookkeeping;
  std::lock_guard lock(mutex_);
  const std::string at = key(accountID, folderID);
  UnreadableMessages record = readLocked(at);
  if (record.empty()) return;
  for (const IMAPUID& uid : uids) partOf(record, part).erase(uid);
  writeLocked(at, record);
}

void UnreadableBook::keepOnly(const AccountID& accountID, const FolderID& folderID,
                              const std::set<IMAPUID>& stored) {
  Uninterruptible bookkeeping;
  std::lock_guard lock(mutex_);
  const std::string at = key(accountID, folderID);
  UnreadableMessages record = readLocked(at);
  if (record.empty()) return;
  const UnreadableMessages before = record;
  for (std::set<IMAPUID>* part : {&record.summaries, &record.bodies})
    std::erase_if(*part, [&](const IMAPUID& uid) { return !stored.contains(uid); });
  if (!(record == before)) writeLocked(at, record);
}

void UnreadableBook::retried(const AccountID& accountID, const FolderID& folderID, Date next) {
  Uninterruptible bookkeeping;
  std::lock_guard lock(mutex_);
  const std::string at = key(accountID, folderID);
  UnreadableMessages record = readLocked(at);
  if (record.empty()) return;
  ++record.retries;
  record.nextRetry = next;
  writeLocked(at, record);
}

void UnreadableBook::forget(const AccountID& accountID, const FolderID& folderID) {
  Uninterruptible bookkeeping;
  std::lock_guard lock(mutex_);
  writeLocked(key(accountID, folderID), UnreadableMessages());
}

std::vector<std::pair<FolderID, std::size_t>>
UnreadableBook::counts(const AccountID& accountID) const {
  const std::string prefix = unreadableAccountPrefix(accountID);
  Uninterruptible bookkeeping;
  std::lock_guard lock(mutex_);
  if (auto known = counted_.find(accountID.rawValue()); known != counted_.end())
    return known->second;
  std::vector<std::pair<FolderID, std::size_t>> found;
  std::vector<std::string> keys;
  bool whole = true; // only what the store gave whole is kept: a failure is asked again next time
  try {
    keys = store_.settingKeys(prefix);
  } catch (...) {
    whole = false;
  }
  for (const std::string& key : keys) {
    int64_t folder = 0;
    try {
      std::size_t used = 0;
      folder = std::stoll(key.substr(prefix.size()), &used);
      if (used != key.size() - prefix.size()) continue;
    } catch (...) {
      continue;
    }
    const std::optional<UnreadableMessages> record = storedLocked(key);
    if (!record) whole = false;
    const std::size_t count = record ? record->count() : 0;
    if (count > 0) found.emplace_back(FolderID(folder), count);
  }
  if (whole) counted_[accountID.rawValue()] = found;
  return found;
}

void UnreadableBook::forgetAccount(const AccountID& accountID) {
  const std::string prefix = unreadableAccountPrefix(accountID);
  Uninterruptible bookkeeping;
  std::lock_guard lock(mutex_);
  counted_.erase(accountID.rawValue()); // also when the keys cannot be listed
  for (const std::string& key :
       engine::orFallback(std::vector<std::string>(), [&] { return store_.settingKeys(prefix); }))
    writeLocked(key, UnreadableMessages());
}

} // namespace zarodido
