#pragma once

// Private to the coordinator's .cpp files: how its operations wait without holding the state
// lock, how the gated operations take the round gate, and the names and limits they share.

#include "Sync/DeviceSync.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zarodido {

namespace devicesync {

inline constexpr std::string_view signKeyItem = "sync.signKey";
inline constexpr std::string_view boxKeyItem = "sync.boxKey";
inline constexpr std::string_view stateKeyItem = "sync.stateKey";
inline constexpr std::string_view epochKeysItem = "sync.keys";

inline constexpr std::string_view staleApprovalText =
    "Another device changed this since it was shown. Review the list and try again.";

/// Writes of one record that meet version conflicts give up after this many.
inline constexpr int maxRecordWrites = 5;
inline constexpr int maxPublishWrites = 3;

inline constexpr double day = 86400;
/// Removal entries younger than this are listed in the status.
inline constexpr double recentRemovalAge = 90 * day;
/// After a rotation by this device, vouched devices are adopted for this long.
inline constexpr double vouchWindow = 7 * day;
inline constexpr std::size_t maxRemovalEntries = 20;
inline constexpr std::size_t maxRefusedKeyrings = 10;
inline constexpr std::size_t maxGoneDevices = 200;
inline constexpr double tombstoneAge = 5 * 365 * day;
inline constexpr std::size_t maxTombstones = 500;
/// Deletion records and tombstones live this long on the relay.
inline constexpr int64_t deletionRetentionDays = 90;
/// A pending account whose import failed is tried again after 60 s, then twice as long after
/// each further failure, but never waits more than six hours between tries.
inline constexpr double firstRetryDelay = 60;
inline constexpr double maxRetryDelay = 6 * 3600;

inline std::string accountKey(const std::string& syncId) {
  return "account." + syncId;
}

/// Record order of account records: a higher clock wins; on equal clocks the greater device
/// identifier (byte order). Equal clock and device: neither wins.
inline bool isNewerRecord(const SyncAccountRecord& record, const SyncAccountRecord& other) {
  if (record.clock != other.clock)
    return record.clock > other.clock;
  return other.device < record.device;
}

/// One above the highest clock among records (and floor), or 1 for none; at the largest value
/// the clock stays there rather than wrap.
inline int64_t nextAccountClock(const std::map<std::string, SyncAccountRecord>& records,
                                int64_t floor = 0) {
  int64_t highest = floor;
  for (const auto& [syncId, record] : records)
    highest = std::max(highest, record.clock);
  return highest == std::numeric_limits<int64_t>::max() ? highest : highest + 1;
}
inline std::string keyringKey(int64_t epoch) {
  return "keyring." + std::to_string(epoch);
}
inline std::string seenKey(const std::string& device, const std::string& key) {
  return device + "|" + key;
}
inline bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
/// The epoch of a record key "keyring." + decimal; none for any other key.
inline std::optional<int64_t> keyringEpoch(std::string_view key) {
  if (!startsWith(key, "keyring."))
    return std::nullopt;
  const std::string_view rest = key.substr(8);
  int64_t value = 0;
  const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (rest.empty() || result.ec != std::errc() || result.ptr != rest.data() + rest.size())
    return std::nullopt;
  return value;
}

} // namespace devicesync

template <class Body> decltype(auto) DeviceSync::awaiting(Body&& body) {
  struct Relock {
    ActorMutex& mutex;
    ~Relock() { mutex.lock(); }
  };
  mutex_.unlock();
  Relock relock{mutex_};
  return std::forward<Body>(body)();
}

template <class Body> decltype(auto) DeviceSync::exclusively(Body&& body) {
  awaiting([this] { roundGate_.acquireUninterruptibly(); });
  struct Release {
    DeviceSync& self;
    ~Release() {
      self.roundGate_.release();
      if (self.syncRequested_) {
        self.syncRequested_ = false;
        self.startFollowUp();
      }
    }
  };
  Release release{*this};
  return std::forward<Body>(body)();
}

} // namespace zarodido
