#pragma once

// A real device-sync relay for tests: tests/support/sync_relay.py on 127.0.0.1, speaking plain
// HTTP (which the sync client allows to loopback) or HTTPS with a certificate from a throw-away
// test authority. It checks signatures, timestamps and nonces as a relay must, and offers fault
// switches (forced statuses, dropped, replayed and planted records, reordered pages, an advanced
// clock) through commands on its standard input.

#include "support/ScriptServer.h"
#include "support/TLSServerHarness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido::testsupport {

struct SyncRelayOptions {
  /// A path in front of every endpoint, such as "/relay"; empty for the root.
  std::string prefix;
  /// Speak HTTPS with a certificate from the test authority (trust authorityPEM()).
  bool tls = false;
  int pageSize = 50;
  double roomSeconds = 600;
  double window = 300;
  double removalCooldown = 0;
  double minimumAge = 0;
};

class SyncRelay {
public:
  explicit SyncRelay(SyncRelayOptions options = {})
      : certificates_(folder_.path()), options_(std::move(options)) {
    nlohmann::json config;
    if (options_.tls) {
      const auto identity = certificates_.issue("relay", "DNS:localhost,IP:127.0.0.1");
      config["cert"] = identity.certificate.string();
      config["key"] = identity.key.string();
    }
    config["prefix"] = options_.prefix;
    config["pageSize"] = options_.pageSize;
    config["roomSeconds"] = options_.roomSeconds;
    config["window"] = options_.window;
    config["removalCooldown"] = options_.removalCooldown;
    config["minimumAge"] = options_.minimumAge;
    const auto configPath = folder_.path() / "relay.json";
    std::ofstream(configPath) << config.dump();
    server_ = std::make_unique<ScriptServer>("tests/support/sync_relay.py", configPath,
                                             folder_.path() / "relay.log");
  }

  /// The relay's base URL: "http://127.0.0.1:<port>" (or https), followed by the prefix and "/".
  std::string url() const {
    return std::string(options_.tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(server_->port()) + options_.prefix + "/";
  }
  std::string authorityPEM() const { return certificates_.authorityPEM(); }

  /// Sends one command (see sync_relay.py) and returns its answer.
  nlohmann::json command(const nlohmann::json& request) {
    std::lock_guard lock(mutex_);
    const std::string line = server_->exchangeLine(request.dump());
    if (line.empty())
      throw std::runtime_error("the relay did not answer");
    return nlohmann::json::parse(line);
  }

  /// The next `count` requests containing `match` ("PUT /v1/mailbox", "records/settings") are
  /// answered with status (and body, when given).
  void fail(const std::string& match, int status, int count = 1,
            const nlohmann::json& body = nullptr) {
    nlohmann::json request = {
        {"cmd", "fail"}, {"match", match}, {"status", status}, {"count", count}};
    if (!body.is_null())
      request["body"] = body;
    command(request);
  }

  /// Every blob the relay has ever stored, and every pairing room it holds, as text.
  std::vector<std::string> storedTexts() {
    const nlohmann::json dump = command({{"cmd", "dump"}});
    std::vector<std::string> texts;
    for (const auto& blob : dump.at("blobs"))
      texts.push_back(blob.get<std::string>());
    for (const auto& room : dump.at("rooms"))
      texts.push_back(room.get<std::string>());
    return texts;
  }

  nlohmann::json dump() { return command({{"cmd", "dump"}}); }

  /// Requests received so far whose "METHOD target" contains match.
  int count(const std::string& match) {
    return command({{"cmd", "count"}, {"match", match}}).at("count").get<int>();
  }

private:
  TempFolder folder_;
  TestCertificates certificates_;
  SyncRelayOptions options_;
  std::mutex mutex_;
  std::unique_ptr<ScriptServer> server_;
};

} // namespace zarodido::testsupport
