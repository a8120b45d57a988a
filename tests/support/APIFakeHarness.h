#pragma once

// Stateful fakes of the two provider REST services, for tests of the provider API layer:
// tests/support/gmail_server.py and tests/support/graph_server.py, each an HTTPS server on
// 127.0.0.1 with a certificate of a throw-away test authority. They keep a mailbox in memory,
// check bearer tokens, log every request, and take commands (seeding, faults, expiry of history
// and delta links, latency, state dumps); see the scripts for the commands.

#include "support/ScriptServer.h"
#include "support/TLSServerHarness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido::testsupport {

class APIFakeServer {
public:
  enum class Kind { gmail, graph };

  /// Starts the fake of kind accepting the given bearer tokens.
  explicit APIFakeServer(Kind kind, const std::vector<std::string>& tokens = {"token-1"})
      : kind_(kind), certificates_(folder_.path()) {
    const auto identity = certificates_.issue("api-fake", "DNS:localhost,IP:127.0.0.1");
    nlohmann::json config;
    config["cert"] = identity.certificate.string();
    config["key"] = identity.key.string();
    config["log"] = logPath().string();
    config["dump"] = (folder_.path() / "state.json").string();
    config["tokens"] = tokens;
    const auto configPath = folder_.path() / "config.json";
    std::ofstream(configPath) << config.dump();
    server_ = std::make_unique<ScriptServer>(kind == Kind::gmail ? "tests/support/gmail_server.py"
                                                                 : "tests/support/graph_server.py",
                                             configPath, folder_.path() / "errors.log");
  }

  uint16_t port() const { return server_->port(); }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
  /// The API base URL (the root of the signed-in user's mailbox), ending in "/".
  std::string baseURL() const {
    return origin() + (kind_ == Kind::gmail ? "/gmail/v1/users/me/" : "/v1.0/me/");
  }
  /// The test authority's certificate (PEM), to trust as an extra anchor.
  std::string authorityPEM() const { return certificates_.authorityPEM(); }

  /// Runs one command; throws when the fake refuses it. Returns its answer.
  nlohmann::json command(const nlohmann::json& request) {
    const std::string line = server_->exchangeLine(request.dump());
    const nlohmann::json answer = nlohmann::json::parse(line);
    if (!answer.value("ok", false))
      throw std::runtime_error("the fake refused " + request.dump() + ": " + line);
    return answer;
  }

  /// Queues one injected answer (see api_fake_common.py).
  void fault(const nlohmann::json& fault) { command({{"faults", nlohmann::json::array({fault})}}); }

  /// The fake's mailbox (see the "dumpState" command of each script).
  nlohmann::json state() {
    command({{"dumpState", true}});
    std::ifstream in(folder_.path() / "state.json");
    return nlohmann::json::parse(in);
  }

  /// Every request so far: {"method", "path" (below the base path), "query" (name to list of
  /// values), "headers", "body"}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(logPath());
    for (std::string line; std::getline(in, line);)
      records.push_back(nlohmann::json::parse(line));
    return records;
  }

  /// Forgets the logged requests.
  void clearRequests() { std::ofstream(logPath(), std::ios::trunc); }

  /// The requests whose method is method and whose path starts with prefix.
  std::vector<nlohmann::json> requestsTo(const std::string& method, const std::string& prefix) const {
    std::vector<nlohmann::json> found;
    for (const auto& record : requests())
      if (record["method"] == method && record["path"].get<std::string>().rfind(prefix, 0) == 0)
        found.push_back(record);
    return found;
  }

private:
  std::filesystem::path logPath() const { return folder_.path() / "requests.jsonl"; }

  Kind kind_;
  TempFolder folder_;
  TestCertificates certificates_;
  std::unique_ptr<ScriptServer> server_;
};

} // namespace zarodido::testsupport
