#pragma once

// RelayClient: the client of the sync relay, an outside HTTPS service with a JSON API that keeps
// pairing rooms (unsigned, under "/v1/pair/"), each sync group's mailbox with its member devices,
// and the group's sealed records (signed by the requesting member, under "/v1/mailbox/"). Each
// operation is one HTTP exchange through the transport; nothing is retried, cached or kept.
//
// Signed requests carry "x-brisvane-device", "x-brisvane-timestamp" (whole seconds since 1970),
// "x-brisvane-nonce" (16 random bytes, base64url) and "x-brisvane-signature": the Ed25519
// signature, base64url, over the request text
//   "brisvane-req-v1" \n METHOD \n path[?query] \n timestamp \n nonce \n sha256-hex(body)
// where the path is the request URL's full path, the base URL's own path included.
//
// Failures: a status the operation does not accept is SyncError relay with the status and the
// answer's "error" text (or "http_" and the status); an accepted answer that cannot be read is
// SyncError transport("unexpected relay response"); a URL that does not form, or a path piece that
// is not a plain identifier, is transport("bad relay URL"); the transport's failures pass
// unchanged. The client does not check the URL's scheme: the coordinator does.
//
// A value: copies are cheap and independent, and calls may run on any thread at once.

#include "Platform/Crypto/CryptoBytes.h"
#include "Support/Concurrency/Clock.h"
#include "Sync/PairingMessages.h"
#include "Sync/RelayRecords.h"
#include "Sync/SyncDeviceKeys.h"
#include "Sync/SyncError.h"
#include "Sync/SyncHTTPTransport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

class RelayClient {
public:
  using PutResult = RelayPutResult;

  /// clock gives the timestamps of signed requests; the system clock when null.
  RelayClient(std::string base, std::shared_ptr<SyncHTTPTransport> transport,
              std::shared_ptr<Clock> clock = nullptr);

  const std::string& base() const { return base_; }

  /// The percent-encoded path of the base URL without a trailing "/" ("" for a relay at the root,
  /// "/relay" for "https://host/relay/"): what every signed path begins with.
  std::string basePath() const;

  // ---- Pairing rooms (unsigned) ----------------------------------------------------------------

  /// POST /v1/pair/<rid> {"initiatorKey"}; accepts 201.
  void createRoom(const std::string& rid, crypto::ByteView initiatorKey) const;
  /// GET /v1/pair/<rid>; accepts 200. A refusal with 404 (any code) is SyncError pairingExpired.
  RelayRoom room(const std::string& rid) const;
  /// DELETE /v1/pair/<rid>; accepts 204 and 404 (a room already gone counts as deleted).
  void deleteRoom(const std::string& rid) const;
  /// PUT /v1/pair/<rid>/join with the message; accepts 200.
  void putJoin(const std::string& rid, const PairingMessage& message) const;
  /// PUT /v1/pair/<rid>/welcome with the message; accepts 200.
  void putWelcome(const std::string& rid, const PairingMessage& message) const;

  // ---- The mailbox (signed with keys) ----------------------------------------------------------

  /// POST /v1/mailbox/<mailbox> {"signKey": keys' public signing key}; accepts 201.
  void createMailbox(const std::string& mailbox, const SyncDeviceKeys& keys) const;
  /// PUT /v1/mailbox/<mailbox>/devices/<deviceId> {"signKey"}; accepts 200.
  void addDevice(const std::string& mailbox, const std::string& deviceId,
                 const std::string& signKey, const SyncDeviceKeys& keys) const;
  /// GET /v1/mailbox/<mailbox>/devices; accepts 200. A removed device is refused with 403.
  RelayDeviceList devices(const std::string& mailbox, const SyncDeviceKeys& keys) const;
  /// DELETE /v1/mailbox/<mailbox>/devices/<deviceId>; accepts 204 and 404.
  void removeDevice(const std::string& mailbox, const std::string& deviceId,
                    const SyncDeviceKeys& keys) const;
  /// The same request as devices; only a 403 answer is read, and its "removal" member returned.
  /// Every other status, an unreadable body and every failure give none. Never throws.
  std::optional<RelayRemoval> removalNotice(const std::string& mailbox,
                                            const SyncDeviceKeys& keys) const noexcept;
  /// GET /v1/mailbox/<mailbox>/records?since=<since>; accepts 200. One page: continuing while
  /// "more" is true is the caller's.
  RelayRecordsPage records(const std::string& mailbox, int64_t since,
                           const SyncDeviceKeys& keys) const;
  /// PUT /v1/mailbox/<mailbox>/records/<key> {"blob", "expiresInDays" (only when given),
  /// "ifVersion"}; 200 gives stored, 409 gives conflict (with the relay's current record, or none).
  RelayPutResult putRecord(const std::string& mailbox, const std::string& key,
                           const std::string& blob, int64_t ifVersion,
                           std::optional<int64_t> expiresInDays, const SyncDeviceKeys& keys) const;

  /// The SyncError for a refused status: relay with the body's "error" text when the body is a
  /// non-empty JSON object whose "error" member is text, else with "http_" and the status.
  static SyncError relayError(int status, std::string_view body);

  /// The six-line text a signed request's signature covers (no final line feed).
  static std::string requestText(std::string_view method, std::string_view signedPath,
                                 int64_t timestamp, std::string_view nonce, std::string_view body);

  /// One exchange: the URL is the base (one trailing "/" removed) followed by path; the headers
  /// are "accept", "content-type" with a body, and the signature headers with a signer. Returns
  /// the status and body unchanged, whatever the status.
  SyncHTTPResponse raw(const std::string& method, const std::string& path,
                       const std::optional<std::string>& body, const SyncDeviceKeys* signer) const;

private:
  SyncHTTPResponse expect(const std::string& method, const std::string& path,
                          const std::optional<std::string>& body, const SyncDeviceKeys* signer,
                          std::initializer_list<int> accepted) const;

  std::string base_;
  std::shared_ptr<SyncHTTPTransport> transport_;
  std::shared_ptr<Clock> clock_;
};

} // namespace zarodido
