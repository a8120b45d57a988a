#pragma once

// The relay's wire records as the client reads them: pairing rooms, the mailbox's member list with
// its removal notices, mailbox records and the outcome of a record write. Their JSON members are
// the field names; members not listed are ignored; a missing required member or a value of the
// wrong JSON type makes the whole answer unreadable (json::DecodeError); an optional member that is
// missing or null is absent. Integers are signed 64-bit; relay times are milliseconds since 1970.

#include "Platform/Crypto/CryptoBytes.h"
#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace zarodido {

struct RelayRoom {
  struct Join {
    std::string joinerKey;
    std::string confirm;
    std::string hello;
    friend bool operator==(const Join&, const Join&) = default;
  };
  struct Welcome {
    std::string confirm;
    std::string welcome;
    friend bool operator==(const Welcome&, const Welcome&) = default;
  };

  std::string initiatorKey;
  /// The room's expiry, in the relay's unit; only read.
  double expiresAt = 0;
  std::optional<Join> join;
  std::optional<Welcome> welcome;

  friend bool operator==(const RelayRoom&, const RelayRoom&) = default;
};

/// One removal as the relay keeps it: a copy of the remover's signed removal request, which any
/// member can check with the remover's public key.
struct RelayRemoval {
  /// The removed device.
  std::string deviceId;
  /// The device whose signed request removed it (deviceId itself when it left on its own).
  std::string removedBy;
  /// When the relay says it happened, milliseconds since 1970. Not signed: never trusted.
  double removedAt = 0;
  /// "x-brisvane-timestamp" of the remover's signed request (seconds since 1970).
  int64_t ts = 0;
  /// "x-brisvane-nonce" of that request.
  std::string nonce;
  /// "x-brisvane-signature" of that request (base64url).
  std::string sig;

  /// When the removal happened as the remover signed it: ts. The relay's own removedAt is not
  /// covered by the signature, so a relay could move it to make a removal look older than it is.
  Date date() const { return Date::fromUnixSeconds(static_cast<double>(ts)); }

  /// Whether the notice is removerSignKey's valid signature of the removal of deviceId from the
  /// mailbox: the key's identifier must be removedBy, the key an Ed25519 key, sig base64url, and
  /// the signature must verify over the request text of that DELETE, rebuilt with the relay base
  /// URL's own path (pathPrefix, for example "/relay"; empty for a relay at the root) in front of
  /// "/v1/mailbox/...". Never throws.
  bool verify(const std::string& mailbox, crypto::ByteView removerSignKey,
              const std::string& pathPrefix = {}) const;

  friend bool operator==(const RelayRemoval&, const RelayRemoval&) = default;
};

struct RelayDeviceList {
  struct Member {
    std::string deviceId;
    std::optional<std::string> addedBy;
    std::optional<double> addedAt;
    friend bool operator==(const Member&, const Member&) = default;
  };
  std::vector<Member> devices;
  std::optional<std::vector<RelayRemoval>> removed;

  friend bool operator==(const RelayDeviceList&, const RelayDeviceList&) = default;
};

struct RelayRecord {
  std::string key;
  int64_t version = 0;
  int64_t seq = 0;
  /// The sealed envelope (or keyring) as JSON text; opaque to the relay.
  std::string blob;

  friend bool operator==(const RelayRecord&, const RelayRecord&) = default;
};

/// One page of the mailbox's records after a sequence number.
struct RelayRecordsPage {
  std::vector<RelayRecord> records;
  int64_t head = 0;
  bool more = false;
  /// The highest sequence number the relay has dropped; 0 when the page does not say.
  int64_t droppedSeq = 0;

  friend bool operator==(const RelayRecordsPage&, const RelayRecordsPage&) = default;
};

/// The outcome of a record write: stored with the new version and sequence number, or a version
/// conflict with the record the relay holds now (none when it holds none).
class RelayPutResult {
public:
  struct Stored {
    int64_t version = 0;
    int64_t seq = 0;
    friend bool operator==(const Stored&, const Stored&) = default;
  };
  struct Conflict {
    std::optional<RelayRecord> current;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };

  static RelayPutResult stored(int64_t version, int64_t seq) {
    return RelayPutResult(Stored{version, seq});
  }
  static RelayPutResult conflict(std::optional<RelayRecord> current) {
    return RelayPutResult(Conflict{std::move(current)});
  }

  bool isStored() const { return std::holds_alternative<Stored>(value_); }
  const Stored* storedValue() const { return std::get_if<Stored>(&value_); }
  const Conflict* conflictValue() const { return std::get_if<Conflict>(&value_); }

  friend bool operator==(const RelayPutResult&, const RelayPutResult&) = default;

private:
  explicit RelayPutResult(std::variant<Stored, Conflict> value) : value_(std::move(value)) {}
  std::variant<Stored, Conflict> value_;
};

std::ostream& operator<<(std::ostream& out, const RelayRecord& record);
std::ostream& operator<<(std::ostream& out, const RelayPutResult& result);

void to_json(json::Value& value, const RelayRoom& room);
void from_json(const json::Value& value, RelayRoom& room);
void to_json(json::Value& value, const RelayRemoval& removal);
void from_json(const json::Value& value, RelayRemoval& removal);
void from_json(const json::Value& value, RelayDeviceList& list);
void to_json(json::Value& value, const RelayRecord& record);
void from_json(const json::Value& value, RelayRecord& record);
void from_json(const json::Value& value, RelayRecordsPage& page);

} // namespace zarodido
