#pragma once

// A real OAuth authorization server for tests: tests/support/oauth_server.py on 127.0.0.1 at a
// port of its own choosing, over HTTPS with a certificate from a throw-away test authority
// (TLSServerHarness.h), or over plain HTTP when asked. It runs the authorization-code flow with
// PKCE S256 checks and the refresh grant, answers token requests from a script when a test gives
// one, and logs every request so that tests can check what was sent.

#include "support/ScriptServer.h"
#include "support/TLSServerHarness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zarodido::testsupport {

struct OAuthServerOptions {
  std::string clientID = "test-client";
  /// Required of token requests when present.
  std::optional<std::string> clientSecret;
  /// The granted-scope text of token answers; none leaves "scope" out.
  std::optional<std::string> scope;
  /// Put into code-exchange answers as "id_token".
  std::optional<std::string> idToken;
  /// The "expires_in" member of token answers.
  nlohmann::json expiresIn = 3600;
  /// Whether a refresh answer carries a new refresh token.
  bool rotateRefresh = false;
  /// Plain HTTP instead of HTTPS.
  bool plainHTTP = false;
};

/// One scripted token answer (see oauth_server.py).
struct OAuthScriptedAnswer {
  int status = 200;
  std::string body;
  int repeat = 1;
  std::vector<std::pair<std::string, std::string>> headers;
};

class OAuthServer {
public:
  explicit OAuthServer(const OAuthServerOptions& options = {}) : certificates_(folder_.path()) {
    nlohmann::json config;
    if (!options.plainHTTP) {
      const auto identity = certificates_.issue("oauth", "DNS:localhost,IP:127.0.0.1");
      config["cert"] = identity.certificate.string();
      config["key"] = identity.key.string();
    }
    scheme_ = options.plainHTTP ? "http" : "https";
    config["log"] = logPath().string();
    config["clientID"] = options.clientID;
    if (options.clientSecret)
      config["clientSecret"] = *options.clientSecret;
    if (options.scope)
      config["scope"] = *options.scope;
    if (options.idToken)
      config["idToken"] = *options.idToken;
    config["expiresIn"] = options.expiresIn;
    config["rotateRefresh"] = options.rotateRefresh;
    const auto configPath = folder_.path() / "config.json";
    std::ofstream(configPath) << config.dump();
    server_ = std::make_unique<ScriptServer>("tests/support/oauth_server.py", configPath);
  }

  uint16_t port() const { return server_->port(); }
  /// The test authority's certificate (PEM), to trust as an extra anchor.
  std::string authorityPEM() const { return certificates_.authorityPEM(); }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port()) + path;
  }
  std::string authorizationEndpoint() const { return url("/authorize"); }
  std::string tokenEndpoint() const { return url("/token"); }

  /// The next token requests get these answers, in order, instead of the normal handling.
  void script(const std::vector<OAuthScriptedAnswer>& answers) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& answer : answers) {
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [name, value] : answer.headers)
        headers.push_back({name, value});
      list.push_back({{"status", answer.status},
                      {"body", answer.body},
                      {"repeat", answer.repeat},
                      {"headers", headers}});
    }
    command({{"script", list}});
  }

  /// The next authorization answer: {"error": "..."}, {"omitCode": true} or {"state": "..."}.
  void nextAuthorization(const nlohmann::json& change) { command({{"authorize", change}}); }

  /// One object per request received so far (see oauth_server.py).
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> entries;
    std::ifstream in(logPath());
    for (std::string line; std::getline(in, line);)
      entries.push_back(nlohmann::json::parse(line));
    return entries;
  }

private:
  std::filesystem::path logPath() const { return folder_.path() / "requests.log"; }

  void command(const nlohmann::json& value) {
    if (server_->exchangeLine(value.dump()) != "OK\n")
      throw std::runtime_error("OAuth test server did not take the command");
  }

  TempFolder folder_;
  TestCertificates certificates_;
  std::string scheme_;
  std::unique_ptr<ScriptServer> server_;
};

} // namespace zarodido::testsupport
