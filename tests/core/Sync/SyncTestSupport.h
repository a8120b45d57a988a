#pragma once

// Small helpers of the device-sync tests: byte and text conversions, a fixed device key set made
// from a seed, and a transport that records requests and answers from a script.

#include "Platform/Crypto/CryptoBytes.h"
#include "Sync/SyncDeviceKeys.h"
#include "Sync/SyncError.h"
#include "Sync/SyncHTTPTransport.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::synctest {

inline crypto::Bytes bytes(std::initializer_list<uint8_t> list) {
  return crypto::Bytes(list);
}

inline crypto::Bytes bytesOfText(std::string_view text) {
  return crypto::Bytes(text.begin(), text.end());
}

inline std::string textOf(const crypto::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

/// A key set whose private keys are the seed byte repeated: stable across runs, distinct per seed.
inline SyncDeviceKeys keysFromSeed(uint8_t seed) {
  const crypto::Bytes signSeed(32, seed);
  crypto::Bytes boxSeed(32, static_cast<uint8_t>(seed ^ 0x5A));
  return SyncDeviceKeys{crypto::Ed25519PrivateKey::fromRawRepresentation(signSeed),
                        crypto::X25519PrivateKey::fromRawRepresentation(boxSeed)};
}

/// The SyncError a call throws; fails the test when it throws nothing or something else.
template <class Body> std::optional<SyncError> syncErrorOf(Body&& body) {
  try {
    body();
  } catch (const SyncError& error) {
    return error;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "threw another error: " << other.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "threw nothing";
  return std::nullopt;
}

/// One request as the transport received it.
struct SentRequest {
  std::string method;
  std::string url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
};

/// A transport that records every request and answers from a queue (or a handler); an empty queue
/// answers 500.
class ScriptedTransport final : public SyncHTTPTransport {
public:
  SyncHTTPResponse send(const std::string& method, const std::string& url,
                        const std::map<std::string, std::string>& headers,
                        const std::optional<std::string>& body) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(SentRequest{method, url, headers, body});
    if (handler_)
      return handler_(sent_.back());
    if (answers_.empty())
      return SyncHTTPResponse{500, ""};
    SyncHTTPResponse answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  void answer(int status, std::string body = "") {
    std::lock_guard lock(mutex_);
    answers_.push_back(SyncHTTPResponse{status, std::move(body)});
  }
  void handle(std::function<SyncHTTPResponse(const SentRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<SentRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  SentRequest last() const {
    std::lock_guard lock(mutex_);
    return sent_.back();
  }

private:
  mutable std::mutex mutex_;
  std::deque<SyncHTTPResponse> answers_;
  std::function<SyncHTTPResponse(const SentRequest&)> handler_;
  std::vector<SentRequest> sent_;
};

/// A transport whose every exchange fails as an unreachable relay does.
class UnreachableTransport final : public SyncHTTPTransport {
public:
  SyncHTTPResponse send(const std::string&, const std::string&,
                        const std::map<std::string, std::string>&,
                        const std::optional<std::string>&) override {
    throw SyncError::transport("Could not connect to the server.");
  }
};

} // namespace zarodido::synctest
