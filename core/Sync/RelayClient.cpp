/*
 * Builds, signs and sends the relay's HTTP requests and turns the answers into records or a
 * SyncError. An operation checks its path pieces and goes through expect, which refuses unwanted
 * statuses, to raw, which forms the URL, adds the signature headers when given a signer and calls
 * the transport; readAnswer then decodes the body where one matters. removalNotice calls raw
 * directly because it wants a refusal's body, and putRecord decodes its two kinds of answer
 * itself. RelayRemoval::verify rebuilds the text made by requestText, so that format and the
 * removal path must change on both sides together.
 */
#include "Sync/RelayClient.h"

#include "Platform/Crypto/SHA256.h"
#include "Platform/HTTP/HTTPClient.h"
#include "Support/Text/Hex.h"
#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"

#include "Support/JSON/Coding.h"

#include <algorithm>
#include <cmath>

namespace zarodido {

namespace {

constexpr const char* unexpected = "unexpected relay response";

// A path piece must stay one piece: an identifier of the URL-safe characters, never "." or "..",
// so that no text from a peer or the relay can reach another endpoint.
const std::string& piece(const std::string& text) {
  // all_of is true for an empty range, so emptiness needs its own test: an empty piece would turn
  // "/devices/<id>" into "/devices/". "a/b", "a?x=1" and "a%2Fb" are refused too, which is why the
  // callers join pieces without any encoding. The throw comes while the path is being built,
  // before anything is sent.
  const bool plain = !text.empty() && text != "." && text != ".." &&
                     std::all_of(text.begin(), text.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                              c == '~';
                     });
  if (!plain)
    throw SyncError::transport("bad relay URL");
  // This is the caller's own string, not a copy, so the argument must outlive the use of the
  // result.
  return text;
}

std::string jsonBody(const std::map<std::string, std::string>& members) {
  json::Value value = json::Value::object();
  for (const auto& [name, text] : members)
    value[name] = text;
  return CanonicalJSON::encode(value);
}

// Malformed JSON and a wrong shape both end as the same transport error, so callers of the client
// never see a DecodeError from here.
template <class T> T readAnswer(const std::string& body) {
  try {
    return json::decode<T>(json::parse(body));
  } catch (const json::DecodeError&) {
    throw SyncError::transport(unexpected);
  }
}

std::string sha256Hex(std::string_view body) {
  const crypto::SHA256Digest digest = crypto::sha256(body);
  std::string out;
  out.reserve(64);
  for (uint8_t byte : digest) {
    out.push_back(text::hexDigit(byte >> 4));
    out.push_back(text::hexDigit(byte));
  }
  return out;
}

} // namespace

// The transport must not be null, since raw dereferences it unchecked. The clock is settled here,
// so raw needs no test for it.
RelayClient::RelayClient(std::string base, std::shared_ptr<SyncHTTPTransport> transport,
                         std::shared_ptr<Clock> clock)
    : base_(std::move(base)), transport_(std::move(transport)),
      clock_(clock ? std::move(clock) : systemClock()) {}

std::string RelayClient::basePath() const {
  // A base that does not parse gives the same "" as a relay at the root; the bad URL itself is
  // reported by raw when a request is made.
  const auto parts = http::parseURL(base_);
  if (!parts)
    return {};
  std::string path = parts->path;
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  return path;
}

std::string RelayClient::requestText(std::string_view method, std::string_view signedPath,
                                     int64_t timestamp, std::string_view nonce,
                                     std::string_view body) {
  std::string upper(method);
  // Only ASCII letters are changed, independent of the locale, so "delete" and "DELETE" give the
  // same signed text.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  std::string text = "brisvane-req-v1\n";
  text += upper;
  text += '\n';
  text += signedPath;
  text += '\n';
  text += std::to_string(timestamp);
  text += '\n';
  text += nonce;
  text += '\n';
  // The hash line is present even without a body: the empty text is hashed, so a GET still signs
  // six lines.
  text += sha256Hex(body);
  return text;
}

SyncHTTPResponse RelayClient::raw(const std::string& method, const std::string& path,
                                  const std::optional<std::string>& body,
                                  const SyncDeviceKeys* signer) const {
  std::string url = base_;
  if (!url.empty() && url.back() == '/')
    url.pop_back();
  url += path;
  const auto parts = http::parseURL(url);
  if (!parts)
    throw SyncError::transport("bad relay URL");
  std::map<std::string, std::string> headers{{"accept", "application/json"}};
  if (body)
    headers["content-type"] = "application/json";
  if (signer) {
    std::string signedPath = parts->path;
    if (parts->query)
      signedPath += "?" + *parts->query;
    // Whole seconds, so 1000.9 becomes 1000. The same integer and the same nonce go into the text
    // and the headers below; computing either one twice would make the signature fail to match its
    // headers.
    const int64_t timestamp = static_cast<int64_t>(std::trunc(clock_->now().unixSeconds()));
    const std::string nonce = Base64URL::encode(randomBytes(16));
    const std::string text =
        requestText(method, signedPath, timestamp, nonce, body ? std::string_view(*body) : "");
    headers["x-brisvane-device"] = signer->deviceId();
    headers["x-brisvane-timestamp"] = std::to_string(timestamp);
    headers["x-brisvane-nonce"] = nonce;
    headers["x-brisvane-signature"] =
        Base64URL::encode(signer->sign.signature(crypto::bytesOf(text)));
  }
  // The body goes out as the very bytes hashed above; encoding it again at this point could break
  // the signature.
  return transport_->send(method, url, headers, body);
}

SyncHTTPResponse RelayClient::expect(const std::string& method, const std::string& path,
                                     const std::optional<std::string>& body,
                                     const SyncDeviceKeys* signer,
                                     std::initializer_list<int> accepted) const {
  SyncHTTPResponse response = raw(method, path, body, signer);
  // The accepted list is exact, not a 2xx range: a 200 answer to createRoom, which takes 201, is
  // thrown as a relay error.
  if (std::find(accepted.begin(), accepted.end(), response.status) == accepted.end())
    throw relayError(response.status, response.body);
  return response;
}

// A body that is not JSON, such as a proxy's HTML page with status 502, falls through the empty
// catch and gives "http_502". So does an "error" member that is not text.
SyncError RelayClient::relayError(int status, std::string_view body) {
  try {
    const json::Value value = json::parse(body);
    if (value.is_object() && !value.empty()) {
      const auto found = value.find("error");
      if (found != value.end() && found->is_string())
        return SyncError::relay(status, found->get<std::string>());
    }
  } catch (const json::DecodeError&) {
  }
  return SyncError::relay(status, "http_" + std::to_string(status));
}

void RelayClient::createRoom(const std::string& rid, crypto::ByteView initiatorKey) const {
  expect("POST", "/v1/pair/" + piece(rid),
         jsonBody({{"initiatorKey", Base64URL::encode(initiatorKey)}}), nullptr, {201});
}

RelayRoom RelayClient::room(const std::string& rid) const {
  try {
    return readAnswer<RelayRoom>(
        expect("GET", "/v1/pair/" + piece(rid), std::nullopt, nullptr, {200}).body);
  } catch (const SyncError& error) {
    // Only the refusal is translated. An unreadable 200 answer or a failed exchange is rethrown as
    // it was, so a network fault is not mistaken for an expired room.
    if (error.isRelay(404))
      throw SyncError::pairingExpired();
    throw;
  }
}

void RelayClient::deleteRoom(const std::string& rid) const {
  expect("DELETE", "/v1/pair/" + piece(rid), std::nullopt, nullptr, {204, 404});
}

void RelayClient::putJoin(const std::string& rid, const PairingMessage& message) const {
  expect("PUT", "/v1/pair/" + piece(rid) + "/join", jsonBody(message), nullptr, {200});
}

void RelayClient::putWelcome(const std::string& rid, const PairingMessage& message) const {
  expect("PUT", "/v1/pair/" + piece(rid) + "/welcome", jsonBody(message), nullptr, {200});
}

// The request is signed with the same key pair whose public key it registers.
void RelayClient::createMailbox(const std::string& mailbox, const SyncDeviceKeys& keys) const {
  expect("POST", "/v1/mailbox/" + piece(mailbox), jsonBody({{"signKey", keys.signKey()}}), &keys,
         {201});
}

// Two keys take part: signKey belongs to the device being added and travels in the body, while
// keys belongs to the member who signs the request.
void RelayClient::addDevice(const std::string& mailbox, const std::string& deviceId,
                            const std::string& signKey, const SyncDeviceKeys& keys) const {
  expect("PUT", "/v1/mailbox/" + piece(mailbox) + "/devices/" + piece(deviceId),
         jsonBody({{"signKey", signKey}}), &keys, {200});
}

RelayDeviceList RelayClient::devices(const std::string& mailbox, const SyncDeviceKeys& keys) const {
  return readAnswer<RelayDeviceList>(
      expect("GET", "/v1/mailbox/" + piece(mailbox) + "/devices", std::nullopt, &keys, {200}).body);
}

// This signed request is what a RelayRemoval later proves. Its method, path and empty body are
// rebuilt in RelayRemoval::verify, so adding a body or a query here would make the notices of new
// removals fail there.
void RelayClient::removeDevice(const std::string& mailbox, const std::string& deviceId,
                               const SyncDeviceKeys& keys) const {
  expect("DELETE", "/v1/mailbox/" + piece(mailbox) + "/devices/" + piece(deviceId), std::nullopt,
         &keys, {204, 404});
}

std::optional<RelayRemoval> RelayClient::removalNotice(const std::string& mailbox,
                                                       const SyncDeviceKeys& keys) const noexcept {
  try {
    // expect would throw on the 403 and keep only its "error" text, losing the "removal" member.
    const SyncHTTPResponse response =
        raw("GET", "/v1/mailbox/" + piece(mailbox) + "/devices", std::nullopt, &keys);
    if (response.status != 403)
      return std::nullopt;
    const json::Value value = json::parse(response.body);
    if (!value.is_object())
      return std::nullopt;
    // The value is dropped on purpose of the type check alone: an "error" that is present but not
    // text throws, and the catch turns the whole answer into none.
    json::decodeOptionalField<std::string>(value, "error");
    return json::decodeOptionalField<RelayRemoval>(value, "removal");
  } catch (...) {
    // Also covers a bad mailbox piece and transport failures; an exception leaving a noexcept
    // function would end the program. None therefore does not show that the device is still a
    // member.
    return std::nullopt;
  }
}

RelayRecordsPage RelayClient::records(const std::string& mailbox, int64_t since,
                                      const SyncDeviceKeys& keys) const {
  return readAnswer<RelayRecordsPage>(
      expect("GET", "/v1/mailbox/" + piece(mailbox) + "/records?since=" + std::to_string(since),
             std::nullopt, &keys, {200})
          .body);
}

RelayPutResult RelayClient::putRecord(const std::string& mailbox, const std::string& key,
                                      const std::string& blob, int64_t ifVersion,
                                      std::optional<int64_t> expiresInDays,
                                      const SyncDeviceKeys& keys) const {
  json::Value body = json::Value::object();
  body["blob"] = blob;
  // Presence is tested, not the value, so an explicit 0 is sent as 0.
  if (expiresInDays)
    body["expiresInDays"] = *expiresInDays;
  body["ifVersion"] = ifVersion;
  // 409 is accepted here because a version conflict is an ordinary outcome that the caller
  // resolves, not an exception.
  const SyncHTTPResponse response =
      expect("PUT", "/v1/mailbox/" + piece(mailbox) + "/records/" + piece(key),
             CanonicalJSON::encode(body), &keys, {200, 409});
  try {
    const json::Value answer = json::parse(response.body);
    if (response.status == 200)
      return RelayPutResult::stored(json::decodeField<int64_t>(answer, "version"),
                                    json::decodeField<int64_t>(answer, "seq"));
    // A 409 answer of {} is a conflict with no current record, but an array or bare text is
    // unreadable and becomes the transport error below.
    if (!answer.is_object())
      throw json::DecodeError("not an object");
    return RelayPutResult::conflict(json::decodeOptionalField<RelayRecord>(answer, "current"));
  } catch (const json::DecodeError&) {
    throw SyncError::transport(unexpected);
  }
}

} // namespace zarodido
